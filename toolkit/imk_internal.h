// Internal interface shared by the toolkit's source files: record lookup,
// reporting, the library lock, and the services that the toolkit's later
// pieces (JPEG, sequence files, drawing, chroma key, displays) plug into the
// image records.
#pragma once

#include "imk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace imk {

constexpr uint32_t kChannel = IMK_ERR_CHANNEL;

// ---------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------

// Reports a failure under the operation's name and returns the code, so that
// a failing path reads `return fail(name, code, "message");`.
uint32_t fail(const char* function, uint32_t code, const char* message = "");

inline bool isError(uint32_t code) { return IMK_IS_ERROR(code); }

// ---------------------------------------------------------------------------
// Library lock and initialisation
// ---------------------------------------------------------------------------

// Creates the lock once per process (thread-safe); every lock user calls it.
void ensureLock();
// Runs the library's initialisation once per process (thread-safe).
void ensureInitialised();

// Holds the library lock for a scope. `ok()` is false when entering failed
// (reported by IMK_CriticalSectionBegin); the holder must then not touch the
// guarded tables.
class LockGuard {
public:
    LockGuard();
    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Allocates pixel or working memory (at least one byte, so that null always
// means failure); the caller reports a failure as its operation requires.
// Released with std::free.
void* allocate(size_t bytes);

// A block from allocate() that frees itself; null when the allocation failed.
struct FreeMemory {
    void operator()(void* block) const { std::free(block); }
};
using Memory = std::unique_ptr<uint8_t[], FreeMemory>;
inline Memory allocateMemory(size_t bytes) { return Memory(static_cast<uint8_t*>(allocate(bytes))); }

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The record behind a handle, or null for a handle outside 1..65535 or an
// empty slot.
tIMK_Image* record(uint32_t handle);

// IMK_image_free_data then IMK_image_malloc_a_strip, except that an unlocked
// image keeps its toolkit buffer when that already holds a strip and is not
// more than twice the size (its bytes are then not cleared either).
uint32_t renewStrip(uint32_t handle);
// True when an unlocked image's toolkit buffer already holds a strip of its
// geometry and is not more than twice the size: the buffer is then kept.
bool keepsOwnStrip(uint32_t handle);

// Tells one image apart from a later one under the same handle: a number
// given at creation, never given twice in a process; 0 for no image.
uint64_t creationOf(uint32_t handle);

// Bytes of one pixel as the check counts them: (depth + 1) / 8.
inline uint32_t bytesPerPixel(uint32_t depth) { return (depth + 1) / 8; }

// Bytes of the pixels of one line, padding left out. Bilevel lines (depth 1)
// hold eight pixels to a byte, the first pixel in the high bit.
inline uint64_t lineDataBytes(uint64_t width, uint32_t depth)
{
    return depth == 1 ? (width + 7) / 8 : width * bytesPerPixel(depth);
}

// Sets the format the way IMK_PARAM_FORMAT does (depth, data width, DIB bit).
uint32_t setFormat(uint32_t handle, uint16_t format);

// The strip protocol's per-operation state (one per strip operation).
struct StripState {
    bool running = false;
    uint32_t linesDone = 0;
};

// A new colour-map information record (cells 0xAA, 4/4/4/8 bits), or null.
tIMK_CmapInfo* createCmapInfo();

// Nearest entry of a colour map (`size` entries in use) to a colour; ties go
// to the lowest index, an empty map gives 0.
uint8_t closestEntry(const uint8_t* cmap, uint32_t size, uint8_t r, uint8_t g, uint8_t b);

// ---------------------------------------------------------------------------
// Services supplied by other pieces of the toolkit
// ---------------------------------------------------------------------------
//
// The image records own a JPEG structure pointer, and the library's
// initialisation and global clean-up reach pieces built on top of the
// records. Those pieces register what they supply here, from a static
// registrar in their own source file, e.g.
//
//     static const bool registered = [] {
//         imk::services().jpegDestroy = &destroyJpegOf;
//         return true;
//     }();
//
// A service left null is skipped (or, where an operation needs it, the
// operation reports 0x10070000).
struct Services {
    // JPEG structure of a record: free its compressed data (IMK_image_free_data).
    void (*jpegFreeData)(tIMK_Image* image) = nullptr;
    // JPEG structure of a record: free the whole structure (IMK_image_destroy).
    void (*jpegDestroy)(tIMK_Image* image) = nullptr;
    // Fields of the JPEG structure behind IMK_PARAM_JPEG_LENGTH, the pointers
    // IMK_PTR_JPEG_DATA / IMK_PTR_JPEG_POSITION, and the 32-byte comment
    // (IMK_PTR_JPEG_BLOCK). Called only for records whose jpeg is not null.
    uint32_t* (*jpegLengthField)(tIMK_Image* image) = nullptr;
    uint8_t** (*jpegPointerField)(tIMK_Image* image, uint16_t id) = nullptr;
    uint8_t* (*jpegCommentBlock)(tIMK_Image* image) = nullptr;
    // IMK_JPEG_copy_parameters(source, destination).
    uint32_t (*jpegCopyParameters)(uint32_t source, uint32_t destination) = nullptr;
    // IMK_JPEG_build_image(source, destination, mode).
    uint32_t (*jpegBuildImage)(uint32_t source, uint32_t destination, int16_t mode) = nullptr;
    // Initialisation, under the lock: clear the MJPEG and MRAW contexts.
    void (*clearSequenceContexts)() = nullptr;
    // Initialisation, after the lock: build the JPEG Huffman tables.
    void (*buildJpegTables)() = nullptr;
    // IMK_ALL_IMAGES: destroy chroma-key records and toolkit displays.
    void (*destroyChromaKeys)() = nullptr;
    void (*destroyDisplays)() = nullptr;
    // Global tables freed by IMK_ALL_IMAGES / IMK_TIDY_UP (under the lock).
    void (*freeHueTable)() = nullptr;
    void (*freeJpegDecodeTables)() = nullptr;
    // IMK_convert_to_DIB_w31(source, destination, flags, mode), reached by
    // IMK_image_convert for IMK_FLAG_DIB.
    uint32_t (*convertToDib)(uint32_t source, uint32_t destination, uint32_t flags, uint16_t mode) = nullptr;
    // IMK_DrawPixel(image, colour, x, y), used by IMK_ImageMake.
    uint32_t (*drawPixel)(uint32_t image, uint32_t colour, int32_t x, int32_t y) = nullptr;
    // The UV-to-hue table (65536 entries, index U x 256 + V), built when
    // absent; returns 0 and the table, or the build's error code.
    uint32_t (*uvToHueTable)(const uint16_t** table) = nullptr;
};

Services& services();

// Frees this piece's global conversion tables (IMK_ALL_IMAGES, IMK_TIDY_UP).
void freeConversionTables();

} // namespace imk

// For tests only: makes the nth toolkit allocation from now (through
// imk::allocate) fail; 0 disarms.
IMK_EXTERN_C __attribute__((visibility("default"))) void imk_test_fail_allocation(uint32_t nth);
