/*
 * Provides the shared tools for the application-library tests. It builds page-aligned user buffers
 * with a null-ended destination list. A callback fetches, copies and releases each ready buffer
 * into a locked list that tests wait on. A reference path builds a camera frame and converts it
 * with the conversion library. The fixture opens cameras through QVA_Create and starts them with
 * user format, ring size, destination list and callback context set in that order. It then sends
 * frames one at a time, waiting for each delivery, and at teardown aborts, closes and destroys any
 * camera still open before the base fixture tears down.
 */
#include "applib_fixture.h"

#include <cstdlib>
#include <cstring>

#include "qvi.h"

namespace applib_test {

UserBuffers::UserBuffers(u32 count, size_t bytes) : tags(count)
{
    // Each buffer is rounded up to whole 4096-byte pages, since aligned_alloc wants a size that is
    // a multiple of the alignment: 6144 bytes become 8192, and 4096 stays 4096.
    const size_t rounded = (bytes + 4095) / 4096 * 4096;
    for (u32 b = 0; b < count; ++b) {
        // Memory from aligned_alloc is released with std::free, so that is the deleter each
        // unique_ptr carries.
        memory.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, rounded)), std::free);
        // The whole rounded area, padding included, starts as kUserFill, so bytes that no delivery
        // writes hold a known value to compare against.
        std::memset(memory.back().get(), kUserFill, rounded);
        // tags was sized to count before the loop and never grows, so each &tags[b] stays valid as
        // the entry's context for the buffers' lifetime.
        entries.push_back({memory.back().get(), &tags[b]});
    }
    // The null entry ends the list; StartInto counts the ring as the entries minus this one.
    entries.push_back({nullptr, nullptr});
}

void Deliveries::Callback(hQvl handle, u32 events, void* context)
{
    // Events without a ready buffer carry nothing to fetch and are ignored.
    if ((events & QVL_INTRPT_BUFFER_READY) == 0) return;
    auto* d = static_cast<Deliveries*>(context);
    Delivery got;
    // A failed get leaves bytes empty, but the delivery is still recorded so a test can check its
    // status.
    got.status = QVA_Acquire(handle, QVL_BUFFER_GET, &got.entry);
    if (got.status == QVL_OK) {
        const auto* at = static_cast<const uint8_t*>(got.entry.pAddress);
        // Copies d->bytes from the start of the named buffer; that count must not exceed the
        // buffer's size.
        got.bytes.assign(at, at + d->bytes);
    }
    // The release is issued whether or not the get succeeded.
    QVA_Acquire(handle, QVL_BUFFER_RELEASE, nullptr);
    {
        std::lock_guard<std::mutex> hold(d->lock);
        d->all.push_back(std::move(got));
    }
    // Notifies after the lock is dropped; Await rechecks the count under the lock, so no wake-up
    // is lost.
    d->changed.notify_all();
}

bool Deliveries::Await(size_t count)
{
    std::unique_lock<std::mutex> hold(lock);
    // False only when fewer than count deliveries arrived within e2e::kEventWait.
    return changed.wait_for(hold, e2e::kEventWait, [&] { return all.size() >= count; });
}

Delivery Deliveries::At(size_t k)
{
    std::lock_guard<std::mutex> hold(lock);
    // Returns a copy, so the caller holds nothing that points into all while the callback appends;
    // an index not yet delivered gives QVL_ERR_INTERNAL with an empty entry and bytes.
    return k < all.size() ? all[k] : Delivery{QVL_ERR_INTERNAL, {}, {}};
}

std::vector<uint8_t> CameraFrame(const Scene& s, u32 f)
{
    std::vector<uint8_t> frame(size_t(s.Width()) * s.Height());
    for (u32 y = 0; y < s.Height(); ++y)
        for (u32 x = 0; x < s.Width(); ++x) {
            const u32 cx = s.roiX + x, cy = s.roiY + y;
            const size_t cameraByte = size_t(cy) * s.camera.width + cx;
            // The first four camera bytes carry the frame number, low byte first: frame 0x01020304
            // starts 04 03 02 01. They appear in the frame only when the region covers them, as
            // with a region at 0,0.
            frame[size_t(y) * s.Width() + x] = cameraByte < 4
                                                   ? (f >> (8 * cameraByte)) & 0xFF
                                                   : qvl::sim::Camera::PatternSample(s.camera, cx, cy, 0, f) & 0xFF;
        }
    return frame;
}

namespace {

eStat Wrap(hQvbBuf* buffer, void* address, const Scene& s, u32 line, u32 formatNumber)
{
    eStat status = QVB_BufferCreate(buffer, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, nullptr);
    // The format word is formatNumber ORed into a fixed upper part.
    u32 width = s.Width(), height = s.Height(), format = 0xC0022600u | formatNumber;
    if (status == QVL_OK) status = QVB_BufferParameterSet(*buffer, QVB_BUF_ADDRESS, address);
    const std::pair<etQvbParam, u32*> params[] = {
        {QVB_BUF_WIDTH, &width}, {QVB_BUF_HEIGHT, &height}, {QVB_BUF_STRIDE, &line}, {QVB_BUF_FORMAT, &format}};
    // Stops at the first failing step; the buffer may already exist by then, so the caller
    // destroys it whenever it is non-null.
    for (const auto& [id, value] : params)
        if (status == QVL_OK) status = QVB_BufferParameterSet(*buffer, id, value);
    return status;
}

} // namespace

eStat ReferenceConversion(const Scene& s, std::vector<uint8_t> frame, u32 captureFormat, u32 bayerColour,
                          u32 userFormat, u32 line, std::vector<uint8_t>* out)
{
    // Prefilled with kUserFill so bytes the conversion leaves untouched match what the user
    // buffers hold before delivery.
    out->assign(size_t(line) * s.Height(), kUserFill);
    hQvbBuf source = nullptr, destination = nullptr;
    // The source is packed 8-bit, so its stride is the width; frame is held by value, so its data
    // lives through the conversion.
    eStat status = Wrap(&source, frame.data(), s, s.Width(), captureFormat);
    if (status == QVL_OK) status = Wrap(&destination, out->data(), s, line, userFormat);
    u32 method = QVB_BAYER_DUPLICATE;
    // The Bayer method and first colour are set only for a Bayer source; 0 means mono.
    if (status == QVL_OK && bayerColour != 0) {
        status = QVB_BufferParameterSet(source, QVB_BUF_BAYER_METHOD, &method);
        if (status == QVL_OK) status = QVB_BufferParameterSet(source, QVB_BUF_BAYER_COLOUR, &bayerColour);
    }
    if (status == QVL_OK) status = QVB_BufferInit(source);
    if (status == QVL_OK) status = QVB_BufferInit(destination);
    if (status == QVL_OK) status = QVI_Convert(source, destination);
    // Both buffers are destroyed whenever they were created, even after a failed step.
    if (source != nullptr) QVB_BufferDestroy(&source);
    if (destination != nullptr) QVB_BufferDestroy(&destination);
    return status;
}

void AppLib::TearDown()
{
    // The cameras end through the library, which frees their buffers.
    for (hQvl& camera : cameras_)
        if (camera != 0) CloseQva(&camera);
    EndToEnd::TearDown();
}

void AppLib::CloseQva(hQvl* camera)
{
    // Kept because QVA_Destroy clears *camera; the saved handle finds entries of cameras_ holding
    // it, and zeroing them makes TearDown skip them.
    const hQvl ended = *camera;
    // Abort first so no acquisition runs while the camera closes.
    QVA_Acquire(ended, QVL_ABORT, nullptr);
    QVA_Close(camera);
    EXPECT_EQ(QVA_Destroy(camera), QVL_OK);
    for (hQvl& held : cameras_)
        if (held == ended) held = 0;
    *camera = 0;
}

void AppLib::OpenQva(u32 channel, const Scene& s, hQvl* camera)
{
    // An ASSERT in a void helper only returns from the helper; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(Open(channel, camera, QVA_Create), QVL_OK) << e2e::ErrorLog::All();
    ASSERT_EQ(Configure(*camera, channel, s), QVL_OK) << e2e::ErrorLog::All();
    ASSERT_EQ(Set(*camera, QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT), QVL_OK) << e2e::ErrorLog::All();
}

eStat AppLib::StartInto(hQvl camera, u32 userFormat, UserBuffers& buffers, Deliveries& d)
{
    d.camera = camera;
    // The format number travels ORed with the QVL_USER_FORMAT selector itself.
    u32 value = QVL_USER_FORMAT | userFormat;
    // Leaves out the null terminator: three buffers give a ring of 3.
    u32 ring = static_cast<u32>(buffers.entries.size() - 1);
    // The user format goes in before the list, because a format set after the list does not
    // rebuild it.
    eStat status = userFormat != 0 ? QVA_ParameterSet(camera, QVL_USER_FORMAT, &value) : eStat(QVL_OK);
    if (status == QVL_OK) status = QVA_ParameterSet(camera, QVL_ACQ_NUM_IMAGES, &ring);
    if (status == QVL_OK) status = QVA_ParameterSet(camera, QVL_DST_PTRS_VIRT, buffers.entries.data());
    // d's address becomes the callback's context, so d must outlive the acquisition; NewDeliveries
    // keeps it owned by the fixture.
    if (status == QVL_OK) status = QVA_ParameterSet(camera, QVL_EVENT_CONTEXT, &d);
    if (status == QVL_OK) status = QVA_Acquire(camera, QVL_START, reinterpret_cast<void*>(&Deliveries::Callback));
    return status;
}

u32 AppLib::SendFrame(Deliveries& d, u32 channel)
{
    size_t before = 0;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        // Counted before the push so that a delivery arriving right after the push is not missed.
        before = d.all.size();
    }
    // Read before the push, this is the number of the frame about to be sent.
    const u32 f = Dma().CameraOf(channel).FramesSent();
    Dma().PushFrame(channel);
    // EXPECT rather than ASSERT, so a timeout fails the test yet f is still returned.
    EXPECT_TRUE(d.Await(before + 1)) << "frame " << f << " not delivered\n" << e2e::ErrorLog::All();
    return f;
}

// Held through unique_ptr so each Deliveries keeps its address while the vector grows, as the
// context pointer handed over in StartInto requires.
Deliveries& AppLib::NewDeliveries() { return *deliveries_.emplace_back(std::make_unique<Deliveries>()); }

} // namespace applib_test
