// Shared frame of the image-processing and drawing operations: the strip walk
// every strip operation follows, the destination handling they have in
// common (parameter copy, strip allocation) and small record helpers.
#pragma once

#include "barrier.h"
#include "imk_internal.h"
#include "strip_protocol.h"

#include <cstddef>
#include <cstdint>

// Marks a hot per-pixel loop function whose loops are to be vectorised even
// where the build's optimisation level would judge it not worth the checks.
#if defined(__GNUC__) && !defined(__clang__)
#define IMK_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define IMK_VECTORISE
#endif

namespace imk::proc {

// Runs the record check of an image; a failure is reported with the message.
uint32_t checkOrReport(uint32_t image, const char* function, const char* message);

// Bytes one pixel takes in memory for the formats the operations move whole
// (0 for formats without a whole-byte pixel).
uint32_t pixelBytes(uint16_t format);

inline uint8_t* lineOf(const tIMK_Image* image, uint32_t y) { return image->data + size_t(y) * image->bytes_per_line; }

// What a destination's memory is at the start of an operation: toolkit memory
// that the operation replaces, or a caller's locked buffer of a known size
// that it writes in place.
struct DestMemory {
    bool callerOwned = false;
    size_t capacity = 0;
};
DestMemory probeDestination(uint32_t destination);

// Parameter copy from source to destination that keeps the destination's own
// locked flag: an output never becomes a locked wrapper of memory it does not
// own just because its source is locked. Errors are returned (reported by
// the copy).
uint32_t copyParametersKeepLock(uint32_t source, uint32_t destination);

// Gives the destination a strip of `lines` lines in its own layout (lines in
// strip set to `lines`). A caller-owned destination keeps its buffer and is
// written only when the strip fits it; otherwise the call is refused and
// nothing is written. A failed allocation is reported by
// IMK_image_malloc_a_strip, or, when `noMemory` is given, under `function`
// as 0x10060000 with that message.
uint32_t allocDestination(uint32_t destination, uint32_t lines, const DestMemory& memory, const char* function,
                          const char* noMemory = nullptr);

// The image copy of the processing operations: the source's description
// and current strip into the destination, the destination keeping its own
// locked flag (and a locked destination written only when the strip fits
// it). Images holding JPEG data go through IMK_image_copy.
uint32_t copyImageKeepLock(uint32_t source, uint32_t destination, const char* function);

// One strip of a walk, as the step sees it.
struct StripPos {
    uint32_t first = 0; // first source line of the strip in the whole image
    uint32_t lines = 0; // lines of the strip (cut to the lines left on the last)
    bool last = false;
};

// The process-wide walk state of one strip operation: the strip protocol's
// state and what the destination's memory was when the walk began.
struct StripWalk {
    StripState state;
    DestMemory dest;
};

// The strip protocol for the processing operations. On the first call of an
// image (walk idle) the destination's memory is probed and `prepare` runs;
// `step` processes one strip (the source's lines in strip already cut on the
// last strip); `reset` drops what the operation carries between strips,
// whenever the walk is idle again.
template <class Prepare, class Step, class Reset>
uint32_t walkStrips(StripWalk& walk, uint32_t source, uint32_t destination, int mode, Prepare&& prepare, Step&& step,
                    Reset&& reset)
{
    tIMK_Image* src = record(source);
    uint32_t rc = runStripProtocol(
        walk.state, *src, mode,
        [&]() -> uint32_t {
            reset();
            walk.dest = destination ? probeDestination(destination) : DestMemory{};
            return prepare();
        },
        [&]() -> uint32_t {
            const uint32_t first = walk.state.linesDone, lines = src->lines_in_strip;
            return step(StripPos{first, lines, uint64_t(first) + lines >= src->height});
        },
        [] { return uint32_t(0); });
    if (!walk.state.running) reset();
    return rc;
}

// Runs an operation's call (the export `call`) inside the barrier; a refused
// or failed call ends the walk, so that nothing is left running for the next
// image.
template <class Reset, class Body> uint32_t guardWalk(const char* call, StripWalk& walk, Reset&& reset, Body&& body)
{
    const uint32_t rc = Guarded(call, body);
    if (isError(rc)) {
        walk.state = StripState{};
        reset();
    }
    return rc;
}

inline void noReset() { }

} // namespace imk::proc
