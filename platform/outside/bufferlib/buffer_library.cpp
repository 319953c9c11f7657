// Stand-in for the outside buffer library: image buffers behind handles, each
// described by numbered parameters.
//
// Handles are numbers handed out from a counter (never reused) and looked up
// in a table under one lock, so that a stale or forged handle is answered
// with a status instead of being dereferenced.
#include "qvb.h"
#include "qvb_fault.h"

#include "directdraw.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Memory of the buffer's own is aligned to this size and rounded up to a whole number of pages.
constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kOwnLineAlignment = 8; // as a display buffer's line is aligned
// Cap on stride times height for memory of our own; larger sizes are reported as an allocation
// failure before any allocation is tried.
constexpr uint64_t kMaxAllocation = uint64_t(1) << 40;

// One record per handle; it owns ownMemory, which its destructor frees, and the one surface
// reference held in surface.
struct Buffer {
    etQvbType type = 0;
    void* owner = nullptr;
    hQvl camera = 0;
    tQvlErrHandler errHandler = nullptr;

    u32 width = 0;
    u32 height = 0;
    u32 stride = 0;
    u32 format = 0;
    u32 bayerMethod = 0;
    u32 bayerColour = 0;
    void* address = nullptr;     // what the caller set, or the own memory after init
    void* userAddress = nullptr; // the caller's memory, when QVB_BUF_ADDRESS was set
    u32 strideSet = 0;           // the stride the caller set (0: derive at init)
    // 1 after a successful init; cleared by setting any geometry parameter and at the start of
    // each init.
    u32 ready = 0;
    void* directDraw = nullptr;
    std::array<unsigned char, QVB_DD_PIXEL_FORMAT_SIZE> ddPixelFormat{};

    void* ownMemory = nullptr;
    IDirectDrawSurface* surface = nullptr; // one reference, for a DirectDraw buffer
    // 0 means no fault; otherwise gets of this id fail.
    etQvbParam failingGet = 0;             // fault injection

    // The pointer is nulled after Release, so init and the destructor can both call this without
    // releasing twice.
    void releaseSurface()
    {
        if (surface != nullptr) surface->Release();
        surface = nullptr;
    }
    ~Buffer()
    {
        releaseSurface();
        std::free(ownMemory);
    }
};

class BufferTable {
public:
    std::mutex lock;
    std::unordered_map<uintptr_t, std::unique_ptr<Buffer>> buffers;
    // Taken and incremented under the lock; handles are never reused, so a destroyed handle stays
    // unknown.
    uintptr_t nextHandle = 0x0B000001;

    // The caller must hold lock; an unknown handle yields null.
    Buffer* find(hQvbBuf h)
    {
        auto it = buffers.find(reinterpret_cast<uintptr_t>(h));
        return it == buffers.end() ? nullptr : it->second.get();
    }
};

BufferTable& table()
{
    // A function-local static, constructed on first use; C++ makes that construction thread safe.
    static BufferTable t;
    return t;
}

// Without a record the message goes to stderr. With a record it goes to that record's handler, and
// nothing is printed if the record has none. The code is returned so callers can write return
// report(...).
eStat report(const Buffer* b, const char* function, eStat code, const char* message)
{
    if (b == nullptr) {
        std::fprintf(stderr, "%s: %s (status %u)\n", function, message, code);
    } else if (b->errHandler != nullptr) {
        b->errHandler(function, code, message);
    }
    return code;
}

// Bits per pixel of each format number (the low byte of an etQvlDstFormat).
u32 bitsPerPixel(u32 format)
{
    static constexpr std::array<u8, 0x21> kBits = {0,  8,  16, 32, 64, 16, 16, 32, 32, 48, 16, 16, 32, 32, 48, 32, 32,
                                                   24, 24, 16, 16, 16, 8,  16, 16, 16, 16, 12, 48, 48, 16, 12, 24};
    // The format's upper 24 bits must match those of QVL_DST_FORMAT_MONO8, otherwise 0; a low byte
    // past the end of the table also gives 0.
    if ((format & 0xFFFFFF00u) != (QVL_DST_FORMAT_MONO8 & 0xFFFFFF00u)) return 0;
    u32 number = format & 0xFFu;
    return number < kBits.size() ? kBits[number] : 0;
}

// Geometry parameters: changing one of them on a ready buffer invalidates it.
bool isGeometry(etQvbParam id)
{
    switch (id) {
    case QVB_BUF_WIDTH:
    case QVB_BUF_HEIGHT:
    case QVB_BUF_ADDRESS:
    case QVB_BUF_STRIDE:
    case QVB_BUF_FORMAT:
    case QVB_BUF_DD_PIXEL_FORMAT:
    case QVB_BUF_DIRECTDRAW:
        return true;
    default:
        return false;
    }
}

// QVB_BUF_STRIDE maps to strideSet, not stride, so a set stride takes effect only at the next
// init.
u32* wordParameter(Buffer& b, etQvbParam id)
{
    switch (id) {
    case QVB_BUF_WIDTH:
        return &b.width;
    case QVB_BUF_HEIGHT:
        return &b.height;
    case QVB_BUF_STRIDE:
        return &b.strideSet;
    case QVB_BUF_FORMAT:
        return &b.format;
    case QVB_BUF_BAYER_METHOD:
        return &b.bayerMethod;
    case QVB_BUF_BAYER_COLOUR:
        return &b.bayerColour;
    default:
        return nullptr;
    }
}

eStat setParameter(Buffer& b, etQvbParam id, void* value)
{
    static const char* const kFn = "QVB_BufferParameterSet";
    // Read-only ids are rejected before anything is stored.
    if (id == QVB_BUF_READY || id == QVB_BUF_OWNER || id == QVB_BUF_KIND || id == QVB_BUF_SURFACE)
        return report(&b, kFn, QVL_ERR_READ_ONLY_PARAMETER, "Parameter is read only");
    // The address is the value pointer itself, so null is accepted and means the buffer uses
    // memory of its own at init.
    if (id == QVB_BUF_ADDRESS) {
        b.userAddress = value;
    } else if (value == nullptr) {
        return report(&b, kFn, QVL_ERR_INVALID_POINTER, "Null value pointer");
    } else if (u32* word = wordParameter(b, id)) {
        std::memcpy(word, value, sizeof(u32));
    } else if (id == QVB_BUF_DD_PIXEL_FORMAT) {
        std::memcpy(b.ddPixelFormat.data(), value, b.ddPixelFormat.size());
    } else if (id == QVB_BUF_DIRECTDRAW) {
        // value points at the pointer to keep; that pointer is stored, not value.
        std::memcpy(&b.directDraw, value, sizeof(void*));
    } else {
        return report(&b, kFn, QVL_ERR_BAD_PARAMETER, "Unknown buffer parameter");
    }
    // Only geometry clears ready; setting the Bayer parameters keeps a buffer ready.
    if (isGeometry(id)) b.ready = 0;
    return QVL_OK;
}

eStat getParameter(const Buffer& b, etQvbParam id, void* out)
{
    // out must have room for each field's full size, including the whole DirectDraw pixel format
    // record.
    auto put = [out](const auto& v) {
        std::memcpy(out, &v, sizeof(v));
        return QVL_OK;
    };
    switch (id) {
    case QVB_BUF_WIDTH:
        return put(b.width);
    case QVB_BUF_HEIGHT:
        return put(b.height);
    case QVB_BUF_ADDRESS:
        // While ready, the address and stride are the ones in effect; before that, they are what
        // the caller set.
        return put(b.ready ? b.address : b.userAddress);
    case QVB_BUF_STRIDE:
        return put(b.ready ? b.stride : b.strideSet);
    case QVB_BUF_FORMAT:
        return put(b.format);
    case QVB_BUF_BAYER_METHOD:
        return put(b.bayerMethod);
    case QVB_BUF_BAYER_COLOUR:
        return put(b.bayerColour);
    case QVB_BUF_READY:
        return put(b.ready);
    case QVB_BUF_OWNER:
        return put(b.owner);
    case QVB_BUF_KIND:
        return put(b.type);
    case QVB_BUF_SURFACE:
        return put(static_cast<void*>(b.ready ? b.surface : nullptr));
    case QVB_BUF_DD_PIXEL_FORMAT:
        return put(b.ddPixelFormat);
    case QVB_BUF_DIRECTDRAW:
        return put(b.directDraw);
    default:
        return report(&b, "QVB_BufferParameterGet", QVL_ERR_BAD_PARAMETER, "Unknown buffer parameter");
    }
}

// The stride QVB_BufferInit settles on, or 0 when none can be derived.
uint64_t settleStride(const Buffer& b)
{
    // A set stride always wins. Otherwise the line is width times bits rounded up to bytes: 3
    // pixels at 12 bits give (36+7)/8 = 5 bytes, used as is for the caller's memory and rounded to
    // 8 for memory of our own.
    if (b.strideSet != 0) return b.strideSet;
    uint64_t bits = bitsPerPixel(b.format);
    uint64_t line = (uint64_t(b.width) * bits + 7) / 8;
    if (b.userAddress != nullptr) return line;
    return (line + kOwnLineAlignment - 1) / kOwnLineAlignment * kOwnLineAlignment;
}

// A DirectDraw buffer: an off-screen surface of the buffer's size and
// DirectDraw pixel format, in video memory for the video types and system
// memory for the others, whose memory (fixed until its release) the board
// captures into.
eStat initSurface(Buffer& b)
{
    static const char* const kFn = "QVB_BufferInit";
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    // Only the two video types ask for video memory.
    const bool video = b.type == QVB_TYPE_VIDEO_CAPTURE || b.type == QVB_TYPE_VIDEO_SOFTWARE;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (video ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
    desc.dwWidth = b.width;
    desc.dwHeight = b.height;
    static_assert(sizeof(DDPIXELFORMAT) == QVB_DD_PIXEL_FORMAT_SIZE, "the record QVB_BUF_DD_PIXEL_FORMAT carries");
    std::memcpy(&desc.ddpfPixelFormat, b.ddPixelFormat.data(), sizeof(DDPIXELFORMAT));
    auto* directDraw = static_cast<IDirectDraw*>(b.directDraw);
    IDirectDrawSurface* surface = nullptr;
    if (directDraw->CreateSurface(&desc, &surface, nullptr) != DD_OK || surface == nullptr)
        return report(&b, kFn, QVL_ERR_NOT_SUPPORTED, "Failed to create the DirectDraw surface");
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    // The surface is locked only to learn its address and pitch, and is unlocked at once.
    if (surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr) != DD_OK) {
        // The only reference is dropped on failure, and b.surface stays null, so nothing leaks.
        surface->Release();
        return report(&b, kFn, QVL_ERR_NOT_SUPPORTED, "Failed to lock the DirectDraw surface");
    }
    surface->Unlock(nullptr);
    b.surface = surface;
    b.address = locked.lpSurface;
    // For a DirectDraw buffer the stride is the surface pitch; strideSet and format are not used.
    b.stride = static_cast<u32>(locked.lPitch);
    b.ready = 1;
    return QVL_OK;
}

eStat initBuffer(Buffer& b)
{
    static const char* const kFn = "QVB_BufferInit";
    // Clearing ready and the surface first leaves a failed init not ready. The old memory of our
    // own stays allocated until the free below.
    b.ready = 0;
    b.releaseSurface();
    if (b.directDraw != nullptr) return initSurface(b);
    uint64_t bits = bitsPerPixel(b.format);
    // Width 0 is allowed with an unknown format; it leads to a zero stride and one page.
    if (b.strideSet == 0 && bits == 0 && b.width != 0)
        return report(&b, kFn, QVL_ERR_BAD_PARAMETER_VALUE, "Stride not set and format unknown");
    uint64_t stride = settleStride(b);
    // The caller lays out its own memory; memory of our own holds whole lines.
    if (b.userAddress == nullptr && bits != 0 && stride * 8 < uint64_t(b.width) * bits)
        return report(&b, kFn, QVL_ERR_BAD_PARAMETER_VALUE, "Stride is smaller than one line");
    // A derived line can exceed 32 bits for a very wide image at many bits per pixel.
    if (stride > 0xFFFFFFFFu) return report(&b, kFn, QVL_ERR_BAD_PARAMETER_VALUE, "Line too long");

    std::free(b.ownMemory);
    b.ownMemory = nullptr;
    if (b.userAddress != nullptr) {
        b.address = b.userAddress;
    } else {
        // Both factors fit in 32 bits, so the product cannot overflow 64.
        uint64_t bytes = stride * b.height;
        if (bytes > kMaxAllocation) return report(&b, kFn, QVL_ERR_MALLOC_FAILED, "Buffer too large");
        // 5000 bytes round to 8192. A zero size becomes one page, so aligned_alloc, which needs a
        // size that is a multiple of the alignment, still gets a nonzero one.
        uint64_t rounded = (bytes + kPageSize - 1) / kPageSize * kPageSize;
        if (rounded == 0) rounded = kPageSize;
        b.ownMemory = std::aligned_alloc(kPageSize, rounded);
        if (b.ownMemory == nullptr) return report(&b, kFn, QVL_ERR_MALLOC_FAILED, "Failed to allocate buffer memory");
        std::memset(b.ownMemory, 0, rounded);
        b.address = b.ownMemory;
    }
    b.stride = static_cast<u32>(stride);
    b.ready = 1;
    return QVL_OK;
}

// Runs `work` on the buffer behind `h` under the table lock, or reports an
// unknown handle.
template <class Work> eStat withBuffer(hQvbBuf h, const char* function, Work work)
{
    BufferTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Buffer* b = t.find(h);
    if (b == nullptr) return report(nullptr, function, QVL_ERR_INVALID_POINTER, "Unknown buffer handle");
    return work(*b);
}

} // namespace

QVL_EXPORT eStat QVB_BufferCreate(hQvbBuf* phBuffer, etQvbType type, void* owner, hQvl camera,
                                  tQvlErrHandler errHandler)
{
    static const char* const kFn = "QVB_BufferCreate";
    if (phBuffer == nullptr) return report(nullptr, kFn, QVL_ERR_INVALID_POINTER, "Null handle pointer");
    *phBuffer = nullptr;
    if (type > QVB_TYPE_SYSTEM_SOFTWARE) {
        // A temporary record carries the caller's handler, so an unknown type reaches that handler
        // instead of stderr.
        Buffer probe;
        probe.errHandler = errHandler;
        return report(&probe, kFn, QVL_ERR_BAD_PARAMETER_VALUE, "Unknown buffer type");
    }
    auto b = std::unique_ptr<Buffer>(new (std::nothrow) Buffer);
    if (!b) return report(nullptr, kFn, QVL_ERR_MALLOC_FAILED, "Failed to allocate buffer record");
    b->type = type;
    b->owner = owner;
    b->camera = camera;
    b->errHandler = errHandler;
    BufferTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // The number is consumed even if the insert below fails.
    uintptr_t handle = t.nextHandle++;
    try {
        t.buffers.emplace(handle, std::move(b));
    } catch (...) {
        return report(nullptr, kFn, QVL_ERR_MALLOC_FAILED, "Failed to allocate buffer record");
    }
    *phBuffer = reinterpret_cast<hQvbBuf>(handle);
    return QVL_OK;
}

QVL_EXPORT eStat QVB_BufferParameterSet(hQvbBuf hBuffer, etQvbParam id, void* value)
{
    return withBuffer(hBuffer, "QVB_BufferParameterSet", [&](Buffer& b) { return setParameter(b, id, value); });
}

QVL_EXPORT eStat QVB_BufferInit(hQvbBuf hBuffer)
{
    return withBuffer(hBuffer, "QVB_BufferInit", [](Buffer& b) { return initBuffer(b); });
}

QVL_EXPORT eStat QVB_BufferParameterGet(hQvbBuf hBuffer, etQvbParam id, void* out)
{
    static const char* const kFn = "QVB_BufferParameterGet";
    return withBuffer(hBuffer, kFn, [&](Buffer& b) {
        // A null out is checked before the injected fault; the injected failure returns
        // QVL_ERR_INTERNAL without calling report.
        if (out == nullptr) return report(&b, kFn, QVL_ERR_INVALID_POINTER, "Null output pointer");
        if (b.failingGet != 0 && b.failingGet == id) return eStat(QVL_ERR_INTERNAL);
        return getParameter(b, id, out);
    });
}

QVL_EXPORT eStat QVB_BufferDestroy(hQvbBuf* phBuffer)
{
    static const char* const kFn = "QVB_BufferDestroy";
    if (phBuffer == nullptr) return report(nullptr, kFn, QVL_ERR_INVALID_POINTER, "Null handle pointer");
    BufferTable& t = table();
    std::unique_ptr<Buffer> doomed;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.buffers.find(reinterpret_cast<uintptr_t>(*phBuffer));
        if (it == t.buffers.end()) return report(nullptr, kFn, QVL_ERR_INVALID_POINTER, "Unknown buffer handle");
        // The record is moved out under the lock but destroyed when doomed goes out of scope,
        // after the lock is released, so the surface release and free run unlocked.
        doomed = std::move(it->second);
        t.buffers.erase(it);
    }
    *phBuffer = nullptr;
    // *phBuffer is nulled only on success.
    return QVL_OK;
}

QVL_EXPORT eStat QVB_FaultFailGet(hQvbBuf hBuffer, etQvbParam id)
{
    return withBuffer(hBuffer, "QVB_FaultFailGet", [id](Buffer& b) {
        // Storing 0 clears the fault, since the get tests failingGet != 0.
        b.failingGet = id;
        return eStat(QVL_OK);
    });
}
