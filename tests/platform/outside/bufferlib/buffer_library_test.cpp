// Contract tests of the buffer library stand-in: life cycle, every parameter,
// the memory QVB_BufferInit gives, and the answers to bad input.
#include "qvb.h"
#include "qvb_fault.h"

#include "directdraw.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// There is one Report for each call to recordReport. The message text is not kept.
struct Report {
    std::string function;
    eStat code;
};
std::vector<Report> g_reports;

void recordReport(const char* function, eStat code, const char*) { g_reports.push_back({function, code}); }

class BufferTest : public ::testing::Test {
protected:
    void SetUp() override { g_reports.clear(); }
    // Handles that a test destroyed through a copy are refused again here. TearDown ignores that
    // status.
    void TearDown() override
    {
        for (hQvbBuf& h : handles_)
            if (h != nullptr) QVB_BufferDestroy(&h);
    }

    // Every buffer made here sends its errors to recordReport, so tests can count reports.
    hQvbBuf create(etQvbType type = QVB_TYPE_SYSTEM_SOFTWARE, void* owner = nullptr)
    {
        hQvbBuf h = nullptr;
        EXPECT_EQ(QVB_BufferCreate(&h, type, owner, 0, recordReport), QVL_OK);
        handles_.push_back(h);
        return h;
    }

    static void setWord(hQvbBuf h, etQvbParam id, u32 v) { ASSERT_EQ(QVB_BufferParameterSet(h, id, &v), QVL_OK); }
    static u32 getWord(hQvbBuf h, etQvbParam id)
    {
        // The start value is one no test expects, so a Get that returns OK without writing would
        // show up.
        u32 v = 0xDEADBEEF;
        EXPECT_EQ(QVB_BufferParameterGet(h, id, &v), QVL_OK);
        return v;
    }
    static void* getPointer(hQvbBuf h, etQvbParam id)
    {
        // Same idea: a Get that returns OK but writes nothing leaves 1, which fails a null or
        // pointer check.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(QVB_BufferParameterGet(h, id, &p), QVL_OK);
        return p;
    }
    void geometry(hQvbBuf h, u32 width, u32 height, u32 format)
    {
        setWord(h, QVB_BUF_WIDTH, width);
        setWord(h, QVB_BUF_HEIGHT, height);
        setWord(h, QVB_BUF_FORMAT, format);
    }

    std::vector<hQvbBuf> handles_;
};

TEST_F(BufferTest, EachTypeIsCreatedAndReadBackWithItsOwner)
{
    int owner = 0;
    std::vector<hQvbBuf> seen;
    // Types 0 to 3 each give a distinct handle. Each reads back its kind and owner and is not
    // ready before QVB_BufferInit.
    for (etQvbType type = 0; type <= 3; ++type) {
        hQvbBuf h = create(type, &owner);
        ASSERT_NE(h, nullptr);
        for (hQvbBuf other : seen) EXPECT_NE(h, other);
        seen.push_back(h);
        EXPECT_EQ(getWord(h, QVB_BUF_KIND), type);
        EXPECT_EQ(getPointer(h, QVB_BUF_OWNER), &owner);
        EXPECT_EQ(getWord(h, QVB_BUF_READY), 0u);
    }
}

TEST_F(BufferTest, UnknownTypeIsRefusedAndReported)
{
    hQvbBuf h = reinterpret_cast<hQvbBuf>(1);
    // A refused create sets the handle to null and sends one report. With a null handle pointer,
    // the status is INVALID_POINTER.
    EXPECT_EQ(QVB_BufferCreate(&h, 4, nullptr, 0, recordReport), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].function, "QVB_BufferCreate");
    EXPECT_EQ(QVB_BufferCreate(nullptr, 0, nullptr, 0, nullptr), QVL_ERR_INVALID_POINTER);
}

TEST_F(BufferTest, WordParametersRoundTrip)
{
    hQvbBuf h = create();
    const std::array<std::pair<etQvbParam, u32>, 6> cases = {{
        {QVB_BUF_WIDTH, 640},
        {QVB_BUF_HEIGHT, 480},
        {QVB_BUF_STRIDE, 1024},
        {QVB_BUF_FORMAT, QVL_DST_FORMAT_BAYER12},
        {QVB_BUF_BAYER_METHOD, QVB_BAYER_MEDIAN},
        {QVB_BUF_BAYER_COLOUR, QVB_BAYER_GBRG},
    }};
    for (auto [id, value] : cases) {
        setWord(h, id, value);
        EXPECT_EQ(getWord(h, id), value) << "parameter " << id;
    }
}

// Buffer memory is made by QVB_BufferInit itself. The stride is width times bytes per pixel,
// rounded up to a multiple of 8. For example, 1001 * 1 gives 1008, 5 * 3 = 15 gives 16, and 3 * 6
// = 18 gives 24.
TEST_F(BufferTest, OwnMemoryIsZeroedPageAlignedWithAStrideAlignedTo8)
{
    struct Case {
        u32 width;
        u32 format;
        u32 stride;
    };
    const Case cases[] = {
        {1001, QVL_DST_FORMAT_MONO8, 1008}, {5, QVL_DST_FORMAT_RGB24, 16}, {5, QVL_DST_FORMAT_MONO12X2, 8},
        {4, QVL_DST_FORMAT_BGRX32, 16},     {3, QVL_DST_FORMAT_RGB48, 24},
    };
    for (const Case& c : cases) {
        hQvbBuf h = create(QVB_TYPE_SYSTEM_CAPTURE);
        geometry(h, c.width, 3, c.format);
        ASSERT_EQ(QVB_BufferInit(h), QVL_OK);
        EXPECT_EQ(getWord(h, QVB_BUF_READY), 1u);
        EXPECT_EQ(getWord(h, QVB_BUF_STRIDE), c.stride) << "width " << c.width;
        auto* p = static_cast<unsigned char*>(getPointer(h, QVB_BUF_ADDRESS));
        ASSERT_NE(p, nullptr);
        // The address must be aligned to a 4096-byte page.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
        for (u32 i = 0; i < 3 * c.stride; ++i) ASSERT_EQ(p[i], 0) << i;
        // Writing the last byte of height times stride shows that the whole area belongs to the
        // buffer.
        p[3 * c.stride - 1] = 1; // the whole stride x height is the buffer's
    }
}

TEST_F(BufferTest, CallerMemoryAndAStrideSetAreKept)
{
    std::vector<unsigned char> memory(4096);
    hQvbBuf packed = create();
    geometry(packed, 5, 2, QVL_DST_FORMAT_RGB24);
    ASSERT_EQ(QVB_BufferParameterSet(packed, QVB_BUF_ADDRESS, memory.data()), QVL_OK);
    ASSERT_EQ(QVB_BufferInit(packed), QVL_OK);
    // Memory the caller gives is kept as it is. The stride stays packed at 5 * 3 = 15 with no
    // rounding to 8.
    EXPECT_EQ(getPointer(packed, QVB_BUF_ADDRESS), memory.data());
    EXPECT_EQ(getWord(packed, QVB_BUF_STRIDE), 15u);

    hQvbBuf strided = create(QVB_TYPE_SYSTEM_CAPTURE);
    geometry(strided, 640, 2, QVL_DST_FORMAT_MONO8);
    // A stride set before Init is kept even though 640 would need less.
    setWord(strided, QVB_BUF_STRIDE, 1024);
    ASSERT_EQ(QVB_BufferInit(strided), QVL_OK);
    EXPECT_EQ(getWord(strided, QVB_BUF_STRIDE), 1024u);
    EXPECT_NE(getPointer(strided, QVB_BUF_ADDRESS), nullptr);
}

TEST_F(BufferTest, InitRefusesWhatItCannotLayOut)
{
    hQvbBuf narrow = create();
    geometry(narrow, 100, 2, QVL_DST_FORMAT_MONO16);
    // Width 100 at two bytes per pixel needs 200, so a stride of 199 is refused and the buffer
    // stays not ready.
    setWord(narrow, QVB_BUF_STRIDE, 199);
    EXPECT_EQ(QVB_BufferInit(narrow), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(getWord(narrow, QVB_BUF_READY), 0u);

    hQvbBuf unknown = create();
    geometry(unknown, 100, 2, 0x1234);
    EXPECT_EQ(QVB_BufferInit(unknown), QVL_ERR_BAD_PARAMETER_VALUE);

    // A DirectDraw object that refuses the surface (no pixel-format record set).
    hQvbBuf surface = create(QVB_TYPE_VIDEO_CAPTURE);
    geometry(surface, 100, 2, QVL_DST_FORMAT_BGRX32);
    IDirectDraw* directDraw = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &directDraw, nullptr), DD_OK);
    ASSERT_EQ(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    void* object = directDraw;
    // The parameter takes the address of a pointer, not the pointer itself.
    ASSERT_EQ(QVB_BufferParameterSet(surface, QVB_BUF_DIRECTDRAW, &object), QVL_OK);
    EXPECT_EQ(getPointer(surface, QVB_BUF_DIRECTDRAW), directDraw);
    EXPECT_EQ(QVB_BufferInit(surface), QVL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(getPointer(surface, QVB_BUF_SURFACE), nullptr);
    // There are three reports, one for each refused Init above, and the last comes from
    // QVB_BufferInit.
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[2].function, "QVB_BufferInit");
    // The count drops to 0 while the buffer still exists, so the failed Init kept no reference to
    // the DirectDraw object.
    EXPECT_EQ(directDraw->Release(), 0u);
}

TEST_F(BufferTest, DirectDrawBuffersAreSurfacesWithFixedMemory)
{
    IDirectDraw* directDraw = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &directDraw, nullptr), DD_OK);
    ASSERT_EQ(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    // This is a 16-bit RGB 5-6-5 format, the record whose absence made Init fail in the test
    // above.
    DDPIXELFORMAT format{};
    format.dwSize = sizeof format;
    format.dwFlags = DDPF_RGB;
    format.dwRGBBitCount = 16;
    format.dwRBitMask = 0xF800;
    format.dwGBitMask = 0x07E0;
    format.dwBBitMask = 0x001F;
    struct Case {
        etQvbType type;
        DWORD memory;
    } cases[] = {{QVB_TYPE_VIDEO_CAPTURE, DDSCAPS_VIDEOMEMORY},
                 {QVB_TYPE_VIDEO_SOFTWARE, DDSCAPS_VIDEOMEMORY},
                 {QVB_TYPE_SYSTEM_CAPTURE, DDSCAPS_SYSTEMMEMORY},
                 {QVB_TYPE_SYSTEM_SOFTWARE, DDSCAPS_SYSTEMMEMORY}};
    for (const Case& c : cases) {
        hQvbBuf h = create(c.type);
        geometry(h, 101, 3, QVL_DST_FORMAT_MONO16);
        void* object = directDraw;
        ASSERT_EQ(QVB_BufferParameterSet(h, QVB_BUF_DIRECTDRAW, &object), QVL_OK);
        ASSERT_EQ(QVB_BufferParameterSet(h, QVB_BUF_DD_PIXEL_FORMAT, &format), QVL_OK);
        ASSERT_EQ(QVB_BufferInit(h), QVL_OK);
        auto* surface = static_cast<IDirectDrawSurface*>(getPointer(h, QVB_BUF_SURFACE));
        ASSERT_NE(surface, nullptr);
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        // Locking gives the surface's own address and pitch, which the buffer must report as its
        // address and stride.
        ASSERT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
        surface->Unlock(nullptr);
        EXPECT_EQ(getPointer(h, QVB_BUF_ADDRESS), desc.lpSurface);
        EXPECT_EQ(getWord(h, QVB_BUF_STRIDE), static_cast<u32>(desc.lPitch));
        // 101 pixels at two bytes each need at least 202 bytes per row.
        EXPECT_GE(desc.lPitch, 202);
        EXPECT_EQ(desc.dwWidth, 101u);
        EXPECT_EQ(desc.ddsCaps.dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY), c.memory);
        // The buffer holds the one reference: destroying it releases the surface.
        surface->AddRef();
        ASSERT_EQ(QVB_BufferDestroy(&h), QVL_OK);
        EXPECT_EQ(surface->Release(), 0u);
    }
    EXPECT_EQ(directDraw->Release(), 0u);
}

TEST_F(BufferTest, DirectDrawPixelFormatRecordRoundTrips)
{
    hQvbBuf h = create(QVB_TYPE_VIDEO_SOFTWARE);
    // Bytes numbered 1 to n make a partial or shifted copy show up.
    std::array<unsigned char, QVB_DD_PIXEL_FORMAT_SIZE> in{}, out{};
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i + 1);
    ASSERT_EQ(QVB_BufferParameterSet(h, QVB_BUF_DD_PIXEL_FORMAT, in.data()), QVL_OK);
    ASSERT_EQ(QVB_BufferParameterGet(h, QVB_BUF_DD_PIXEL_FORMAT, out.data()), QVL_OK);
    EXPECT_EQ(in, out);
}

TEST_F(BufferTest, ChangingGeometryOfAReadyBufferMakesItNotReady)
{
    hQvbBuf h = create();
    geometry(h, 8, 8, QVL_DST_FORMAT_MONO8);
    ASSERT_EQ(QVB_BufferInit(h), QVL_OK);
    // A Bayer colour change keeps the buffer ready, but a height change makes it not ready until
    // Init runs again.
    setWord(h, QVB_BUF_BAYER_COLOUR, QVB_BAYER_RGGB);
    EXPECT_EQ(getWord(h, QVB_BUF_READY), 1u);
    setWord(h, QVB_BUF_HEIGHT, 16);
    EXPECT_EQ(getWord(h, QVB_BUF_READY), 0u);
    ASSERT_EQ(QVB_BufferInit(h), QVL_OK);
    EXPECT_EQ(getWord(h, QVB_BUF_READY), 1u);
}

TEST_F(BufferTest, BadParametersAndPointersGiveAStatusAndAReport)
{
    hQvbBuf h = create();
    u32 v = 1;
    EXPECT_EQ(QVB_BufferParameterSet(h, QVB_BUF_READY, &v), QVL_ERR_READ_ONLY_PARAMETER);
    EXPECT_EQ(QVB_BufferParameterSet(h, QVB_BUF_KIND, &v), QVL_ERR_READ_ONLY_PARAMETER);
    EXPECT_EQ(QVB_BufferParameterSet(h, 5, &v), QVL_ERR_BAD_PARAMETER);
    EXPECT_EQ(QVB_BufferParameterSet(h, QVB_BUF_WIDTH, nullptr), QVL_ERR_INVALID_POINTER);
    v = 77;
    EXPECT_EQ(QVB_BufferParameterGet(h, 99, &v), QVL_ERR_BAD_PARAMETER);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(QVB_BufferParameterGet(h, QVB_BUF_WIDTH, nullptr), QVL_ERR_INVALID_POINTER);
    // There are six reports, one for each refused call above. A refused Get leaves the caller's
    // value (77) unchanged.
    EXPECT_EQ(g_reports.size(), 6u);
}

TEST_F(BufferTest, DestroyNullsTheHandleAndDeadHandlesAreRefused)
{
    hQvbBuf h = nullptr;
    // This creates a buffer with no report callback, so the refused calls below add nothing to
    // g_reports.
    ASSERT_EQ(QVB_BufferCreate(&h, 2, nullptr, 0, nullptr), QVL_OK);
    hQvbBuf stale = h;
    ASSERT_EQ(QVB_BufferDestroy(&h), QVL_OK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(QVB_BufferDestroy(&h), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(QVB_BufferDestroy(&stale), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(QVB_BufferDestroy(nullptr), QVL_ERR_INVALID_POINTER);
    u32 v = 5;
    EXPECT_EQ(QVB_BufferParameterGet(stale, QVB_BUF_READY, &v), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(QVB_BufferParameterSet(stale, QVB_BUF_WIDTH, &v), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(QVB_BufferInit(stale), QVL_ERR_INVALID_POINTER);

    hQvbBuf next = create();
    // A new buffer gets a handle different from the destroyed one, so a stale handle never names
    // it.
    EXPECT_NE(next, stale); // handles are not reused
}

TEST_F(BufferTest, InjectedGetFaultWritesNothing)
{
    hQvbBuf h = create();
    setWord(h, QVB_BUF_STRIDE, 64);
    ASSERT_EQ(QVB_FaultFailGet(h, QVB_BUF_STRIDE), QVL_OK);
    u32 v = 3;
    // An injected fault on the stride fails only that Get and leaves v unchanged, while other
    // parameters still read.
    EXPECT_EQ(QVB_BufferParameterGet(h, QVB_BUF_STRIDE, &v), QVL_ERR_INTERNAL);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(getWord(h, QVB_BUF_WIDTH), 0u);
    // After this call with 0, the stride reads its stored 64 again.
    ASSERT_EQ(QVB_FaultFailGet(h, 0), QVL_OK);
    EXPECT_EQ(getWord(h, QVB_BUF_STRIDE), 64u);
}

} // namespace
