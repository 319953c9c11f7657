// MJPEG sequence files: baseline JPEG frames of one geometry. The first
// frame is a complete JFIF image; every later frame is a comment segment
// with the 296-byte index block, a bare scan marker, the compressed data
// and an end marker. Numbers are big-endian. Up to 8 files are open at a
// time, each behind a handle 1..8.
#include "barrier.h"
#include "image_file.h"
#include "sequence_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using imk::fail;

// Taken as 296 bytes by the fixed offsets below. buildFrame puts the scan marker at 4 + 296 = 300.
// CommentStringGenerate fills ten words at 0..39 and text fields starting at 40 and 168.
constexpr uint32_t kBlock = IMK_MJPEG_INDEX_BLOCK;
// The 4-byte comment marker and length, the 296-byte block and two 2-byte markers: 4 + 296 + 2 + 2
// bytes around a later frame's compressed data.
constexpr uint32_t kLaterFrameOverhead = 304; // FF FE 01 2A, block, FF DA, FF D9
// Equal to the size of the prefix BufferWrite emits before copying the block, so frame 1's block
// lies 24 bytes into the file.
constexpr uint32_t kFirstBlockAt = 24;        // after SOI, APP0 and the comment marker
// A later frame's block follows its comment marker and the marker's length field.
constexpr uint32_t kLaterBlockAt = 4;
// Word 4 of the block, which is forward_link in CommentStringGenerate's order. From a later
// frame's start it lies at 4 + 16 = 20, where SkipForwards reads it.
constexpr uint32_t kForwardLinkAt = 16; // inside the block
// Word 7, backward_link. From a later frame's start it lies at 4 + 28 = 32, the place
// SkipBackwards steps to.
constexpr uint32_t kBackwardLinkAt = 28;
// ImageWrite refuses data within 1024 bytes of the buffer size. The largest first-frame header
// BufferWrite makes (colour, four tables) is 24 + 296 + 264 DQT + 19 SOF + 14 SOS + 2 EOI = 619
// bytes.
constexpr uint32_t kHeaderRoom = 1024; // what a first frame adds to its data, at most

const char* const kNoHandles = "Run out of MJPEG handles";

// Where one frame of a file opened for reading lies.
struct FrameIndex {
    uint64_t blockAt; // its index block
    uint64_t dataAt;  // its compressed data
    uint32_t length;  // bytes of compressed data
};

// While writing, the two buffers alternate so the previous frame stays held, and can be patched
// with the next frame's link, before it is written. While reading, index lists the frames found
// and buffer 0 holds the frame last read.
struct MjpegContext {
    tIMK_MjpegInfo info;
    bool writing;
    tIMK_Image* image;      // the record of info.jpeg_image
    uint64_t imageCreation; // its creation, to notice its loss
    // Filled once by buildIndex when the file is opened for reading. Its size is the frame count,
    // and entry k - 1 describes frame k.
    std::vector<FrameIndex> index;
};

// Indexed directly by handle: openContext uses g_contexts[*handle] after takeContext.
imk::ContextTable<MjpegContext> g_contexts;

// Callers treat a null result as IMK_ERR_BAD_PARAMETER.
MjpegContext* context(uint32_t handle) { return imk::findContext(g_contexts, handle); }

// The context's JPEG image while it still exists.
tIMK_Image* contextImage(const MjpegContext& c)
{
    // The handle alone is not enough, because the image may have been destroyed and its handle
    // reused. The record address and the creation stamp must both match what createImage stored,
    // and the record must still have its JPEG part.
    tIMK_Image* image = imk::record(c.info.jpeg_image);
    bool same = image && image == c.image && imk::creationOf(c.info.jpeg_image) == c.imageCreation;
    return same && image->jpeg ? image : nullptr;
}

void put32(uint8_t* p, uint32_t v) { IMK_mput_ui32m(p, v); }

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

uint32_t createImage(MjpegContext& c)
{
    // Makes the context's own JPEG image and stores its record and creation stamp for
    // contextImage. An error value from the create call is returned unchanged, and the context's
    // fields are then left untouched.
    uint32_t image = IMK_JPEG_image_create();
    if (imk::isError(image)) return image;
    c.info.jpeg_image = image;
    c.image = imk::record(image);
    c.imageCreation = imk::creationOf(image);
    IMK_JPEG_set_default_H_tables(image);
    return 0;
}

// Both buffers get the same size. A size above kMaxStripBytes is refused before anything is freed
// or allocated.
uint32_t allocateBuffers(MjpegContext& c, uint64_t size, const char* function)
{
    if (size > imk::kMaxStripBytes) return fail(function, IMK_ERR_NO_MEMORY, "Failed to allocate JPEG memory buffer");
    c.info.buffer_size = uint32_t(size);
    // Existing buffers are freed first, so a context that already has buffers gets new ones of the
    // new size.
    for (uint32_t i = 0; i < 2; ++i) {
        std::free(c.info.buffers[i]);
        c.info.buffers[i] = static_cast<uint8_t*>(std::malloc(size));
        c.info.buffer_length[i] = 0;
        if (c.info.buffers[i] == nullptr) {
            // The index of the failing buffer is ORed into the code. buffer_size already holds the
            // new size, and for index 1 buffer 0 stays allocated.
            return fail(function, IMK_ERR_NO_MEMORY | i, "Failed to allocate JPEG memory buffer");
        }
    }
    return 0;
}

// Frees what the context holds and marks it free; false when closing the
// file failed (the context is then kept, without its buffers).
bool releaseContext(MjpegContext& c)
{
    // data is cleared before the destroy so the image no longer points at a context buffer, which
    // is freed just below. When the image was already destroyed elsewhere, contextImage gives null
    // and nothing is destroyed.
    if (tIMK_Image* image = contextImage(c)) {
        image->jpeg->data = nullptr;
        IMK_image_destroy(c.info.jpeg_image);
    }
    c.image = nullptr;
    for (uint8_t*& buffer : c.info.buffers) {
        std::free(buffer);
        buffer = nullptr;
    }
    // The pointer is cleared before fclose so the file cannot be closed twice. When fclose fails,
    // the context is not reset and stays in use.
    FILE* file = c.info.file;
    c.info.file = nullptr;
    if (file && std::fclose(file) != 0) return false;
    // Value-initialising resets every field, including in_use, so the slot is free again.
    c = MjpegContext{};
    return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Writes the frame held in the current buffer; its forward link says 0
// (no next frame) unless a later frame has patched it.
bool writeHeldFrame(MjpegContext& c, bool last)
{
    uint32_t s = c.info.buffer_selector;
    uint8_t* frame = c.info.buffers[s];
    // blockAt matters only when last is set, and then current_frame is the held frame's own
    // number: frame 1's block lies at 24, any later one at 4. When ImageWrite writes the previous
    // frame, last is false and the link stays as IndexesAdd patched it.
    uint32_t blockAt = c.info.current_frame == 1 ? kFirstBlockAt : kLaterBlockAt;
    // The final frame's block was generated with the previous frame's length as its forward link,
    // so it is zeroed to end the chain.
    if (last) put32(frame + blockAt + kForwardLinkAt, 0);
    size_t n = c.info.buffer_length[s];
    return std::fwrite(frame, 1, n, c.info.file) == n;
}

// On the first frame (current_frame still 0) this fixes the sequence's width, height and colour
// and sizes both buffers. For example, 1920 bytes per line × 480 lines + 10000 gives 931600 bytes.
// Later frames must match all three values.
uint32_t checkFrameImage(MjpegContext& c, uint32_t jpeg, const char* name, Tjpeg** tj)
{
    tIMK_Image* image = imk::record(jpeg);
    if (image == nullptr || image->jpeg == nullptr) return fail(name, IMK_ERR_INVALID_HANDLE, "Not a JPEG image");
    *tj = image->jpeg;
    if ((*tj)->data == nullptr || (*tj)->length == 0) return fail(name, IMK_ERR_CORRUPT_IMAGE, "No compressed data");
    if ((*tj)->component_count != 1 && (*tj)->component_count != 3) {
        return fail(name, IMK_ERR_CORRUPT_IMAGE, "Not a JPEG image");
    }
    // Only 1 or 3 components pass the check above, so colour is 1 for three components and 0 for
    // one.
    uint32_t colour = (*tj)->component_count == 3;
    // BufferWrite stores height and width as 16-bit SOF fields, so larger values are refused here.
    if (image->width > 0xFFFF || image->height > 0xFFFF) {
        return fail(name, IMK_ERR_NOT_SUPPORTED, "Image too large for JPEG (width or height above 65535)");
    }
    if (c.info.current_frame == 0) {
        c.info.width = image->width;
        c.info.height = image->height;
        c.info.is_colour = colour;
        return allocateBuffers(c, uint64_t(image->bytes_per_line) * image->lines_in_strip + 10000, name);
    }
    if (image->width != c.info.width || image->height != c.info.height || colour != c.info.is_colour) {
        return fail(name, IMK_ERR_NOT_SUPPORTED, "Image differs from the first image of the sequence");
    }
    return 0;
}

// The frame into the buffer that is not holding the previous frame.
void buildFrame(MjpegContext& c, uint32_t jpeg, const Tjpeg& tj)
{
    // GetNextMemoryBuffer flips buffer_selector and returns that buffer. The frame therefore goes
    // into the buffer not holding the previous frame, and buffer_selector names it from here on.
    uint8_t* buffer = IMK_MJPEG_GetNextMemoryBuffer(c.info.handle);
    uint32_t length = 0;
    if (c.info.current_frame == 1) {
        // Frame 1 is a full JFIF image built by BufferWrite, with the index block in its comment
        // segment.
        IMK_MJPEG_BufferWrite(jpeg, buffer, &length, c.info.index_block);
    } else {
        const uint8_t head[4] = {0xFF, 0xFE, 0x01, 0x2A};
        std::memcpy(buffer, head, 4);
        std::memcpy(buffer + 4, c.info.index_block, kBlock);
        // The scan marker follows the block at 4 + 296. A later frame carries no tables or frame
        // header, so 5000 data bytes make a frame of 5304 bytes.
        buffer[300] = 0xFF;
        buffer[301] = 0xDA;
        std::memcpy(buffer + 302, tj.data, tj.length);
        buffer[302 + tj.length] = 0xFF;
        buffer[303 + tj.length] = 0xD9;
        length = kLaterFrameOverhead + tj.length;
    }
    // Stored under the flipped selector, so this is the length of the frame just built.
    c.info.buffer_length[c.info.buffer_selector] = length;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

bool readAt(FILE* file, uint64_t at, void* bytes, size_t n)
{
    // Seeks to an absolute offset and reads exactly n bytes. It gives false on a failed seek or a
    // short read.
    return fseeko(file, off_t(at), SEEK_SET) == 0 && std::fread(bytes, 1, n, file) == n;
}

bool endMarkerAt(FILE* file, uint64_t at)
{
    uint8_t end[2];
    return readAt(file, at, end, 2) && end[0] == 0xFF && end[1] == 0xD9;
}

// The index block of the first frame: the comment segment of 298 bytes
// among the segments before the scan.
bool findFirstBlock(FILE* file, uint64_t size, uint64_t* blockAt)
{
    // Starts after the 2-byte SOI and steps from segment to segment by their lengths. For example,
    // APP0 at 2 with length 16 leads to 20, where a comment segment of length 298 gives a block at
    // 24. A byte other than 0xFF, the scan marker, a length under 2 or the end of the file ends
    // the search with false.
    uint64_t pos = 2;
    uint8_t m[4];
    while (pos + 4 <= size && readAt(file, pos, m, 4) && m[0] == 0xFF) {
        uint32_t length = uint32_t(m[2] << 8 | m[3]);
        if (m[1] == 0xDA || length < 2) return false;
        if (m[1] == 0xFE && length == kBlock + 2) {
            *blockAt = pos + 4;
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

// Walks the file frame by frame by the lengths of their index blocks; a
// frame that does not fit the file or lacks its markers ends the walk.
void buildIndex(MjpegContext& c, uint64_t size, uint64_t firstBlockAt, uint64_t firstDataAt)
{
    // The data length comes from word 1 of each block (offset 4). For example, data at 1000 with
    // length 5000 puts the end marker at 6000. The next frame then starts at 6002, with its block
    // at 6006 and its data at 6304.
    FILE* f = c.info.file;
    uint8_t block[kBlock];
    uint64_t blockAt = firstBlockAt, dataAt = firstDataAt;
    while (readAt(f, blockAt, block, kBlock)) {
        uint32_t length = IMK_mget_ui32m(block + 4);
        // Data longer than buffer_size could not be read into buffer 0 by readFrame, so such a
        // frame ends the index.
        if (length > c.info.buffer_size || dataAt + length + 2 > size || !endMarkerAt(f, dataAt + length)) {
            break;
        }
        c.index.push_back({blockAt, dataAt, length});
        uint64_t next = dataAt + length + 2;
        uint8_t head[4], scan[2];
        // Only the comment marker at the next frame's start and the scan marker 300 bytes in are
        // checked. A file that ends right after an end marker stops the walk with that frame
        // indexed.
        if (next + kLaterFrameOverhead > size || !readAt(f, next, head, 4) || head[0] != 0xFF || head[1] != 0xFE ||
            !readAt(f, next + 300, scan, 2) || scan[0] != 0xFF || scan[1] != 0xDA) {
            break;
        }
        blockAt = next + kLaterBlockAt;
        dataAt = next + 302;
    }
}

// Gives the destination the sequence's JPEG description and buffer 0.
uint32_t handOver(MjpegContext& c, uint32_t jpeg, const char* name)
{
    // The destination takes the parameters of the context's image and borrows buffer 0 as its
    // data. That memory is overwritten by the next readFrame on this handle and freed when the
    // context is released.
    tIMK_Image* dst = imk::record(jpeg);
    if (dst == nullptr || dst->jpeg == nullptr) return fail(name, IMK_ERR_INVALID_HANDLE, "Not a JPEG image");
    if (uint32_t code = IMK_image_copy_parameters(c.info.jpeg_image, jpeg)) return code;
    IMK_JPEG_set_default_H_tables(jpeg);
    dst->jpeg->data = dst->jpeg->position = c.info.buffers[0];
    dst->jpeg->length = c.info.data_length;
    return 0;
}

// target is 1-based and must lie in 1..index.size(), which ImageRead ensures. The block is parsed
// into info first, then data_length is replaced by the index's length, which buildIndex checked
// against the buffer size.
uint32_t readFrame(MjpegContext& c, uint32_t target, const char* name)
{
    const FrameIndex& frame = c.index[target - 1];
    FILE* f = c.info.file;
    if (!readAt(f, frame.blockAt, c.info.index_block, kBlock))
        return fail(name, IMK_ERR_UNEXPECTED, "Unexpected end of file");
    IMK_MJPEG_CommentStringParse(&c.info);
    c.info.data_length = frame.length;
    if (!readAt(f, frame.dataAt, c.info.buffers[0], frame.length))
        return fail(name, IMK_ERR_UNEXPECTED, "Unexpected end of file");
    // The end marker is read straight after the data. A wrong byte is ORed into the code, and end
    // of file (EOF, -1) contributes 0xFF.
    int first = std::fgetc(f), second = std::fgetc(f);
    if (first != 0xFF) return fail(name, IMK_ERR_UNEXPECTED | uint32_t(first & 0xFF), "Expecting 0xFF marker");
    if (second != 0xD9) return fail(name, IMK_ERR_UNEXPECTED | uint32_t(second & 0xFF), "Expecting EOI marker");
    // Replaces the frame number CommentStringParse took from the block, so current_frame matches
    // the index position.
    c.info.current_frame = target;
    return 0;
}

// Opens the file through the JPEG reader to learn the first frame's geometry and the offset of its
// data. It then takes over the FILE, indexes every frame, and leaves frame 1 current.
uint32_t startReading(MjpegContext& c, const char* name)
{
    if (uint32_t code = createImage(c)) return code;
    IMK_image_set_infilename(c.info.jpeg_image, c.info.file_name);
    if (uint32_t code = IMK_JPEG_file_open(c.info.jpeg_image)) return code;
    Tjpeg& tj = *c.image->jpeg;
    // The FILE moves into the context, which closes it in releaseContext.
    c.info.file = tj.file;
    tj.file = nullptr;
    // A stream that ends before its scan leaves no file open.
    if (c.info.file == nullptr) return fail(name, IMK_ERR_UNEXPECTED, "No complete MJPEG frame in the file");
    c.info.width = c.image->width;
    c.info.height = c.image->height;
    c.info.is_colour = tj.component_count == 3;
    // Three bytes per pixel plus 10000, so 640 × 480 gives 931600 bytes. buildIndex stops at any
    // frame whose data exceeds this.
    uint64_t size = uint64_t(c.info.width) * c.info.height * 3 + 10000;
    if (uint32_t code = allocateBuffers(c, size, name)) return code;
    fseeko(c.info.file, 0, SEEK_END);
    uint64_t fileSize = uint64_t(ftello(c.info.file));
    uint64_t firstBlockAt = 0;
    // Without a block or a complete first frame the index stays empty, and the open fails below.
    if (findFirstBlock(c.info.file, fileSize, &firstBlockAt)) buildIndex(c, fileSize, firstBlockAt, tj.data_offset);
    if (c.index.empty()) return fail(name, IMK_ERR_UNEXPECTED, "No complete MJPEG frame in the file");
    // Reading frame -1 goes to the last indexed frame, so frames becomes its number, which equals
    // the index size.
    if (uint32_t code = IMK_MJPEG_ImageRead(c.info.handle, c.info.jpeg_image, -1); imk::isError(code)) return code;
    c.info.frames = c.info.current_frame;
    // Frame 1 is read back so that reading starts at the beginning. Any code imk::isError does not
    // flag, such as the 1 ImageRead gives for the last frame, becomes 0.
    uint32_t code = IMK_MJPEG_ImageRead(c.info.handle, c.info.jpeg_image, 1);
    // This image only describes the sequence, so its data pointer into buffer 0, set by handOver,
    // is cleared.
    c.image->jpeg->data = c.image->jpeg->position = nullptr;
    return imk::isError(code) ? code : 0;
}

// Runs under the lock for both Create and Open. A failure after takeContext returns without
// releasing the slot, so the handle stays in use until Close.
uint32_t openContext(uint32_t* handle, const char* path, bool writing, uint32_t blockWord, uint32_t contextWord,
                     const char* name)
{
    imk::ensureInitialised();
    imk::LockGuard lock;
    if (uint32_t code = imk::takeContext(g_contexts, handle, path, name, kNoHandles)) return code;
    MjpegContext& c = g_contexts[*handle];
    c.writing = writing;
    c.info.block_word = blockWord;
    c.info.context_word = contextWord;
    if (!writing) return startReading(c, name);
    if (uint32_t code = createImage(c)) return code;
    c.info.file = std::fopen(path, "wb");
    if (c.info.file == nullptr) return fail(name, IMK_ERR_OPEN_FAILED, "Failed to create file");
    return 0;
}

// Stepping over the file: one byte at a time, bounded by its ends.
bool stepBack(FILE* f, off_t bytes) { return fseeko(f, -bytes, SEEK_CUR) == 0; }

} // namespace

namespace imk {

// A writing context still holding a frame writes it as the last, as Close does. Write and close
// failures are ignored, and every slot is reset, even one whose release failed.
void clearMjpegContexts()
{
    for (MjpegContext& c : g_contexts) {
        if (c.info.in_use && c.writing && c.info.file && c.info.current_frame) writeHeldFrame(c, true);
        if (c.info.in_use) releaseContext(c);
        c = MjpegContext{};
    }
}

} // namespace imk

IMK_API uint32_t IMK_MJPEG_InitLibrary(void)
{
    return imk::Guarded("IMK_MJPEG_InitLibrary", [&]() -> uint32_t {
        imk::ensureLock();
        imk::LockGuard lock;
        imk::clearMjpegContexts();
        return 0;
    });
}

IMK_API uint32_t IMK_MJPEG_Create(uint32_t* handle, const char* path, uint32_t blockWord, uint32_t contextWord)
{
    return imk::Guarded("IMK_MJPEG_Create", [&]() -> uint32_t {
        return openContext(handle, path, true, blockWord, contextWord, "IMK_MJPEG_Create");
    });
}

IMK_API uint32_t IMK_MJPEG_Open(uint32_t* handle, const char* path)
{
    return imk::Guarded("IMK_MJPEG_Open",
                        [&]() -> uint32_t { return openContext(handle, path, false, 0, 0, "IMK_MJPEG_Open"); });
}

// Frames are written one behind. Each call builds the new frame into the free buffer, links it
// with the held previous frame and writes that one. The new frame is kept until the next call or
// Close.
IMK_API uint32_t IMK_MJPEG_ImageWrite(uint32_t handle, uint32_t jpeg)
{
    return imk::Guarded("IMK_MJPEG_ImageWrite", [&]() -> uint32_t {
        static const char* const kName = "IMK_MJPEG_ImageWrite";
        MjpegContext* c = context(handle);
        if (c == nullptr) return IMK_ERR_BAD_PARAMETER;
        if (!c->writing || c->info.file == nullptr)
            return fail(kName, IMK_ERR_INVALID_STATE, "File not open for writing");
        Tjpeg* tj = nullptr;
        if (uint32_t code = checkFrameImage(*c, jpeg, kName, &tj)) return code;
        // See kHeaderRoom. The low 16 bits of the data length are ORed into the code.
        if (uint64_t(tj->length) + kHeaderRoom > c->info.buffer_size) {
            return fail(kName, IMK_ERR_NO_MEMORY | (tj->length & 0xFFFF),
                        "Internal: IMK_MJPEG_DATA_BUFFER_SIZE not large enough.");
        }
        // A frame is numbered only once it is accepted.
        bool later = c->info.current_frame != 0;
        // Incremented before the block is generated, so the block carries the new frame's number.
        c->info.current_frame += 1;
        c->info.data_length = tj->length;
        if (!c->info.keep_time_stamp) c->info.time_stamp = imk::secondsNow();
        IMK_MJPEG_CommentStringGenerate(&c->info);
        buildFrame(*c, jpeg, *tj);
        if (later) {
            // Patches the forward link of the held frame and the backward link of the new one.
            IMK_MJPEG_IndexesAdd(handle);
            // The selector turns to the previous frame only for the write. Afterwards it again
            // names the new frame.
            c->info.buffer_selector ^= 1;
            bool written = writeHeldFrame(*c, false);
            c->info.buffer_selector ^= 1;
            if (!written) {
                // The new frame is dropped: the count goes back, and the selector returns to the
                // previous frame, which stays held for the next call or Close.
                c->info.current_frame -= 1;
                c->info.buffer_selector ^= 1;
                return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
            }
        }
        // Both links become the length of the frame now held, for example 5304 for a later frame
        // with 5000 data bytes. The next frame's block records it as its backward link, and
        // IndexesAdd writes it into this frame's forward link.
        c->info.forward_link = c->info.backward_link = c->info.buffer_length[c->info.buffer_selector];
        c->info.frames = c->info.current_frame;
        return 0;
    });
}

// n = -1 reads the last frame, a positive n that frame (counts above the total mean the last), and
// 0 the next one. Any n below -1 becomes 1. The result is 1 when the frame read is the last, else
// 0.
IMK_API uint32_t IMK_MJPEG_ImageRead(uint32_t handle, uint32_t jpeg, int32_t n)
{
    return imk::Guarded("IMK_MJPEG_ImageRead", [&]() -> uint32_t {
        static const char* const kName = "IMK_MJPEG_ImageRead";
        MjpegContext* c = context(handle);
        if (c == nullptr) return IMK_ERR_BAD_PARAMETER;
        if (c->writing || c->info.file == nullptr || c->index.empty() || contextImage(*c) == nullptr) {
            return fail(kName, IMK_ERR_INVALID_STATE, "File not open for reading");
        }
        uint32_t frames = uint32_t(c->index.size());
        uint32_t current = c->info.current_frame;
        if (n < -1) n = 1;
        if (n > int64_t(frames) || (n == 0 && current == frames)) n = int32_t(frames);
        // Asking for the frame already in buffer 0 skips the read and returns 0, even for the last
        // frame. For example, with 5 frames and current 5, n = 0 becomes 5 and ends here.
        if (n == int32_t(current) && n != 0) return handOver(*c, jpeg, kName);
        // With 5 frames and current 2: n = 0 gives 3; n = 9 was clamped to 5 and returns 1.
        uint32_t target = n == -1 ? frames : n > 0 ? uint32_t(n) : std::min(current + 1, frames);
        if (uint32_t code = readFrame(*c, target, kName)) return code;
        if (uint32_t code = handOver(*c, jpeg, kName)) return code;
        return target == frames ? 1 : 0;
    });
}

// The held frame is written as the last, with forward link 0. A failed fclose is reported first
// and leaves the context in use. A failed write still releases the context.
IMK_API uint32_t IMK_MJPEG_Close(uint32_t handle)
{
    return imk::Guarded("IMK_MJPEG_Close", [&]() -> uint32_t {
        imk::LockGuard lock;
        MjpegContext* c = context(handle);
        if (c == nullptr) return IMK_ERR_BAD_PARAMETER;
        bool written = !(c->writing && c->info.file && c->info.current_frame) || writeHeldFrame(*c, true);
        if (!releaseContext(*c)) return fail("IMK_MJPEG_Close", IMK_ERR_CLOSE_FAILED, "Failed to close file");
        if (!written) return fail("IMK_MJPEG_Close", IMK_ERR_SYSTEM_CALL, "Failed to write file");
        return 0;
    });
}

IMK_API uint32_t IMK_MJPEG_GetInfo(uint32_t handle, tIMK_MjpegInfo* info)
{
    return imk::Guarded("IMK_MJPEG_GetInfo", [&]() -> uint32_t { return imk::copyInfoOut(g_contexts, handle, info); });
}

// Besides copyFrameFields, the five extra words that the index block carries are copied.
IMK_API uint32_t IMK_MJPEG_SetInfo(uint32_t handle, const tIMK_MjpegInfo* info)
{
    return imk::Guarded("IMK_MJPEG_SetInfo", [&]() -> uint32_t {
        MjpegContext* c = context(handle);
        if (c == nullptr || info == nullptr) return IMK_ERR_BAD_PARAMETER;
        imk::copyFrameFields(c->info, *info);
        c->info.block_word = info->block_word;
        c->info.word2 = info->word2;
        c->info.word3 = info->word3;
        c->info.word4 = info->word4;
        c->info.word5 = info->word5;
        return 0;
    });
}

// Only the time stamp settings, block_word and both texts pass over. Links, frame numbers and
// geometry stay as they were.
IMK_API uint32_t IMK_MJPEG_CopyParams(uint32_t source, uint32_t destination)
{
    return imk::Guarded("IMK_MJPEG_CopyParams", [&]() -> uint32_t {
        MjpegContext* s = context(source);
        MjpegContext* d = context(destination);
        if (s == nullptr || d == nullptr) return IMK_ERR_BAD_PARAMETER;
        d->info.keep_time_stamp = s->info.keep_time_stamp;
        d->info.time_stamp = s->info.time_stamp;
        d->info.block_word = s->info.block_word;
        imk::copyText(d->info.text1, s->info.text1, IMK_SEQUENCE_TEXT_LENGTH);
        imk::copyText(d->info.text2, s->info.text2, IMK_SEQUENCE_TEXT_LENGTH);
        return 0;
    });
}

// Reads byte by byte from the current position and counts 0xFF 0xFE pairs. It stops just after the
// 0xFE of the last pair wanted, or at end of file, and returns 0 either way. markers ≤ 0 reads
// nothing.
IMK_API uint32_t IMK_MJPEG_ScanForwards(uint32_t handle, int32_t markers)
{
    return imk::Guarded("IMK_MJPEG_ScanForwards", [&]() -> uint32_t {
        MjpegContext* c = context(handle);
        if (c == nullptr || c->info.file == nullptr) return IMK_ERR_BAD_PARAMETER;
        // Starting at -1 means the first byte read cannot complete a pair with bytes before the
        // start position.
        int previous = -1;
        for (int32_t found = 0; found < markers;) {
            int b = std::fgetc(c->info.file);
            if (b == EOF) break;
            if (previous == 0xFF && b == 0xFE) ++found;
            previous = b;
        }
        return 0;
    });
}

IMK_API uint32_t IMK_MJPEG_ScanBackwards(uint32_t handle, int32_t markers)
{
    return imk::Guarded("IMK_MJPEG_ScanBackwards", [&]() -> uint32_t {
        MjpegContext* c = context(handle);
        if (c == nullptr || c->info.file == nullptr) return IMK_ERR_BAD_PARAMETER;
        FILE* f = c->info.file;
        for (int32_t found = 0; found < markers;) {
            if (ftello(f) < 2 || !stepBack(f, 2)) break;
            int before = std::fgetc(f), here = std::fgetc(f);
            stepBack(f, 1);
            if (before == 0xFF && here == 0xFE) {
                stepBack(f, 1);
                ++found;
            }
        }
        return 0;
    });
}

// Expects the position at the start of a later frame. The forward link is read 20 bytes in,
// leaving the position at 24, so seeking link - 24 lands at start + link, the next frame. A link
// of 5304, for example, moves 5280 further.
IMK_API uint32_t IMK_MJPEG_SkipForwards(uint32_t handle, int32_t frames)
{
    return imk::Guarded("IMK_MJPEG_SkipForwards", [&]() -> uint32_t {
        MjpegContext* c = context(handle);
        if (c == nullptr || c->info.file == nullptr) return IMK_ERR_BAD_PARAMETER;
        FILE* f = c->info.file;
        for (int32_t i = 0; i < frames; ++i) {
            fseeko(f, 20, SEEK_CUR);
            uint32_t link = IMK_fget_ui32m(f);
            // A missing or impossible link falls back to scanning for the marker.
            if (link == 0 || link == 0xFFFFFFFFu || link < kLaterFrameOverhead) {
                stepBack(f, 24);
                return IMK_MJPEG_ScanForwards(handle, frames - i);
            }
            fseeko(f, off_t(link) - 24, SEEK_CUR);
        }
        return 0;
    });
}

// Expects the position at the end of a later frame whose data length is info.data_length. Such a
// frame spans 304 + data_length bytes, so stepping back one frame means moving back that far, to
// its start.
IMK_API uint32_t IMK_MJPEG_SkipBackwards(uint32_t handle, int32_t frames)
{
    return imk::Guarded("IMK_MJPEG_SkipBackwards", [&]() -> uint32_t {
        MjpegContext* c = context(handle);
        if (c == nullptr || c->info.file == nullptr) return IMK_ERR_BAD_PARAMETER;
        FILE* f = c->info.file;
        // With no backward link known, the frames are counted by comment markers instead.
        if (c->info.backward_link == 0) return IMK_MJPEG_ScanBackwards(handle, frames);
        if (frames <= 1) return stepBack(f, off_t(kLaterFrameOverhead) + c->info.data_length) ? 0 : IMK_ERR_INTERNAL;
        // 272 + data_length back from the end is the frame's start + 32, its backward link. Each
        // pass reads a link (+4) and steps back 4 + link, reaching the previous frame's start +
        // 32, and the final 32 reaches that frame's start. With frames = 2 this ends at the start
        // of the frame before.
        stepBack(f, 272 + off_t(c->info.data_length));
        for (int32_t i = 1; i < frames; ++i) {
            uint32_t link = IMK_fget_ui32m(f);
            if (link == 0xFFFFFFFFu || !stepBack(f, 4 + off_t(link))) return IMK_ERR_INTERNAL;
        }
        return stepBack(f, 32) ? 0 : IMK_ERR_INTERNAL;
    });
}

// Each call flips the selector, so two calls return the same buffer. buildFrame makes exactly one
// call per frame.
IMK_API uint8_t* IMK_MJPEG_GetNextMemoryBuffer(uint32_t handle)
{
    return imk::Guarded("IMK_MJPEG_GetNextMemoryBuffer", [&]() -> uint8_t* {
        MjpegContext* c = context(handle);
        if (c == nullptr) return nullptr;
        c->info.buffer_selector ^= 1;
        return c->info.buffers[c->info.buffer_selector];
    });
}

// The held buffer gets the forward link only from frame 3 on. For frame 2 the held frame is frame
// 1, whose block lies at 24 rather than kLaterBlockAt, so its block keeps the value it was
// generated with.
IMK_API uint32_t IMK_MJPEG_IndexesAdd(uint32_t handle)
{
    return imk::Guarded("IMK_MJPEG_IndexesAdd", [&]() -> uint32_t {
        MjpegContext* c = context(handle);
        if (c == nullptr || c->info.buffers[0] == nullptr || c->info.buffers[1] == nullptr)
            return IMK_ERR_BAD_PARAMETER;
        uint8_t* current = c->info.buffers[c->info.buffer_selector];
        uint8_t* previous = c->info.buffers[c->info.buffer_selector ^ 1];
        if (c->info.current_frame > 2) put32(previous + kLaterBlockAt + kForwardLinkAt, c->info.forward_link);
        put32(current + kLaterBlockAt + kBackwardLinkAt, c->info.backward_link);
        return 0;
    });
}

// Ten big-endian words in this order fill offsets 0..39, then text1 goes to 40 and text2 to 168.
// time_stamp is cut to 32 bits.
IMK_API uint32_t IMK_MJPEG_CommentStringGenerate(tIMK_MjpegInfo* c)
{
    return imk::Guarded("IMK_MJPEG_CommentStringGenerate", [&]() -> uint32_t {
        uint8_t* b = c->index_block;
        const uint32_t words[10] = {
            c->current_frame, c->data_length, uint32_t(c->time_stamp), c->block_word, c->forward_link,
            c->word2,         c->word3,       c->backward_link,        c->word4,      c->word5};
        for (uint32_t i = 0; i < 10; ++i) put32(b + 4 * i, words[i]);
        std::memcpy(b + 40, c->text1, IMK_SEQUENCE_TEXT_LENGTH);
        std::memcpy(b + 168, c->text2, IMK_SEQUENCE_TEXT_LENGTH);
        return 0;
    });
}

// The null entry skips word 2, which is read into time_stamp separately, matching the conversion
// CommentStringGenerate applies when writing it.
IMK_API uint32_t IMK_MJPEG_CommentStringParse(tIMK_MjpegInfo* c)
{
    return imk::Guarded("IMK_MJPEG_CommentStringParse", [&]() -> uint32_t {
        const uint8_t* b = c->index_block;
        uint32_t* const words[10] = {&c->current_frame, &c->data_length, nullptr,   &c->block_word,
                                     &c->forward_link,  &c->word2,       &c->word3, &c->backward_link,
                                     &c->word4,         &c->word5};
        for (uint32_t i = 0; i < 10; ++i) {
            if (words[i]) *words[i] = IMK_mget_ui32m(b + 4 * i);
        }
        c->time_stamp = IMK_mget_ui32m(b + 8);
        imk::copyText(c->text1, reinterpret_cast<const char*>(b + 40), IMK_SEQUENCE_TEXT_LENGTH);
        imk::copyText(c->text2, reinterpret_cast<const char*>(b + 168), IMK_SEQUENCE_TEXT_LENGTH);
        return 0;
    });
}

// Builds a complete baseline JPEG: the 24-byte prefix, the block, one DQT, SOF0, SOS, the data and
// EOI. length receives the total. The buffer must hold the data plus at most 619 header bytes (see
// kHeaderRoom).
IMK_API uint32_t IMK_MJPEG_BufferWrite(uint32_t jpeg, uint8_t* buffer, uint32_t* length, const uint8_t* block)
{
    return imk::Guarded("IMK_MJPEG_BufferWrite", [&]() -> uint32_t {
        tIMK_Image* image = imk::record(jpeg);
        if (image == nullptr || image->jpeg == nullptr || buffer == nullptr || length == nullptr)
            return IMK_ERR_BAD_PARAMETER;
        const Tjpeg& tj = *image->jpeg;
        static const uint8_t kStart[24] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I',  'F',  0,    1,
                                           1,    0,    0,    0,    0, 0,    0,   0,   0xFF, 0xFE, 0x01, 0x2A};
        uint8_t* p = buffer;
        auto put = [&p](const void* bytes, size_t n) { std::memcpy(p, bytes, n), p += n; };
        auto put16 = [&p](uint32_t v) { IMK_mput_ui16m(p, uint16_t(v)), p += 2; };
        auto byte = [&p](uint32_t v) { *p++ = uint8_t(v); };
        put(kStart, sizeof kStart);
        put(block, kBlock);
        // At most four tables are written, each 65 bytes (its index and 64 values), so two tables
        // give a segment length of 132.
        uint32_t tables = tj.quant_count < 4 ? tj.quant_count : 4;
        byte(0xFF), byte(0xDB), put16(2 + 65 * tables);
        for (uint32_t i = 0; i < tables; ++i) byte(i), put(tj.quant_tables[i], 64);
        uint32_t n = tj.component_count == 3 ? 3 : 1;
        // The SOF length is 8 + 3n, 17 for colour. Components are numbered from 1, with horizontal
        // and vertical sampling packed into one byte.
        byte(0xFF), byte(0xC0), put16(8 + 3 * n), byte(tj.precision), put16(image->height), put16(image->width),
            byte(n);
        for (uint32_t k = 0; k < n; ++k) byte(k + 1), byte(tj.h[k] * 16 + tj.v[k]), byte(tj.quant_selectors[k]);
        byte(0xFF), byte(0xDA), put16(6 + 2 * n), byte(n);
        // Component 1 selects table 0 for both DC and AC; the others select table 1 (0x11).
        for (uint32_t k = 0; k < n; ++k) byte(k + 1), byte(k == 0 ? 0x00 : 0x11);
        byte(tj.spectral_start), byte(tj.spectral_end), byte(tj.approximation);
        put(tj.data, tj.length);
        byte(0xFF), byte(0xD9);
        *length = uint32_t(p - buffer);
        return 0;
    });
}

IMK_API uint32_t IMK_MJPEG_DEBUG_DumpData(tIMK_MjpegInfo*, const char*)
{
    return imk::Guarded("IMK_MJPEG_DEBUG_DumpData", [&]() -> uint32_t { return 0; });
}
