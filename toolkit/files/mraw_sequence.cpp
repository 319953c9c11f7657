// MRAW sequence files: a 64-byte file header describing the image, then per
// frame a 320-byte frame header and the image's data as it lies in memory.
// Numbers are big-endian. Up to 8 files are open at a time, each behind a
// handle 1..8.
#include "barrier.h"
#include "image_file.h"
#include "sequence_files.h"

#include <cstring>

namespace {

using imk::fail;

// Written and compared without its terminating zero, as the first kSignatureLength bytes of the
// file header.
constexpr char kSignature[] = "MRAW image sequence format ";
constexpr uint32_t kSignatureLength = 27;
constexpr uint32_t kFileHeaderLength = 64;
// Frame header layout: its length 0, frame number 2, time stamp 6, stride 10, three user words
// 14..25, text1 at 26, text2 at 154.
constexpr uint32_t kFrameHeaderLength = 320;

// Frame k starts at firstFrameAt + (k - 1) × info.frame_stride. position records the frame
// boundary the file is at, so reads in order need no seek.
struct MrawContext {
    tIMK_MrawInfo info;
    bool writing;
    uint32_t stripSize;     // data bytes of every frame
    uint64_t firstFrameAt;  // the file header's length
    uint32_t position;      // frames before the file position
    uint16_t format;        // the first frame's pixel format
    uint64_t imageCreation; // reading: the creation of the image Open made
};

// Indexed directly by handle after takeContext.
imk::ContextTable<MrawContext> g_contexts;

MrawContext* context(uint32_t handle) { return imk::findContext(g_contexts, handle); }

// Takes the lowest free context under the lock: 0 or the reported code.

bool writeAll(FILE* file, const void* bytes, size_t n) { return n == 0 || std::fwrite(bytes, 1, n, file) == n; }

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Every frame has the geometry of the first.
bool sameGeometry(const MrawContext& c, const tIMK_Image& image)
{
    // The format, width, height and strip size of every later frame must equal the first frame's.
    return image.format == c.format && image.width == c.info.width && image.height == c.info.height &&
           image.strip_size == c.stripSize;
}

// The whole image must be in one strip. A lines_in_strip above the height is clamped in the
// caller's own record; one below it is refused.
uint32_t checkFrame(MrawContext& c, uint32_t image, const char* name)
{
    uint32_t code = IMK_image_check(image);
    if (code) return fail(name, code, "Invalid IMK image");
    tIMK_Image& rec = *imk::record(image);
    if (rec.lines_in_strip > rec.height) rec.lines_in_strip = rec.height;
    if (rec.lines_in_strip < rec.height) return fail(name, IMK_ERR_NOT_SUPPORTED, imk::kWholeImageOnly);
    if (rec.data == nullptr && rec.strip_size) return fail(name, IMK_ERR_CORRUPT_IMAGE, "No image data");
    // frame_stride is stored as a 32-bit word, so the strip size plus the 320-byte header must fit
    // in 32 bits.
    if (uint64_t(rec.strip_size) + kFrameHeaderLength > 0xFFFFFFFFu)
        return fail(name, IMK_ERR_NOT_SUPPORTED, "Image too large");
    if (c.info.current_frame && !sameGeometry(c, rec)) {
        return fail(name, IMK_ERR_NOT_SUPPORTED, "Image differs from the first image of the sequence");
    }
    return 0;
}

// Fixes the geometry for the whole file; a strip of 307200 bytes, for example, gives a stride of
// 307520. A short write of the file header gives IMK_ERR_SYSTEM_CALL.
uint32_t writeFirstHeader(MrawContext& c, uint32_t image_handle, tIMK_Image& image)
{
    c.info.image = &image;
    IMK_MRAW_HeaderPerFile_Generate(&c.info);
    c.stripSize = image.strip_size;
    c.info.frame_stride = image.strip_size + kFrameHeaderLength;
    c.info.width = image.width;
    c.info.height = image.height;
    c.info.is_colour = IMK_image_is_colour(image_handle);
    c.format = image.format;
    c.firstFrameAt = kFileHeaderLength;
    return writeAll(c.info.file, c.info.file_header, kFileHeaderLength) ? 0 : IMK_ERR_SYSTEM_CALL;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Reads `length` - `already` further header bytes into `buffer` (zeroed
// first, so that fields a short header lacks read as 0).
bool readHeaderBytes(FILE* file, uint8_t* buffer, uint32_t already, uint32_t length)
{
    // Needs already ≤ length ≤ IMK_MRAW_HEADER_BUFFER, which both header readers check before
    // calling.
    std::memset(buffer + already, 0, IMK_MRAW_HEADER_BUFFER - already);
    size_t n = length - already;
    return std::fread(buffer + already, 1, n, file) == n;
}

// The file size is measured at the end and the position restored. Only whole strides count, so 64
// + 3 × 307520 + 100 bytes gives 3 frames. The count is capped at 32 bits.
uint32_t frameCount(MrawContext& c, const char* name)
{
    FILE* f = c.info.file;
    off_t here = ftello(f);
    fseeko(f, 0, SEEK_END);
    uint64_t size = uint64_t(ftello(f));
    fseeko(f, here, SEEK_SET);
    uint64_t frames = size > c.firstFrameAt ? (size - c.firstFrameAt) / c.info.frame_stride : 0;
    if (frames == 0) return fail(name, IMK_ERR_UNEXPECTED, "No complete frame in the file");
    c.info.frames = frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(frames);
    return 0;
}

// The stride read must step over a frame header and the image's data.
uint32_t checkStride(MrawContext& c, const char* name)
{
    // Without this, the rest ImageRead skips (stride - header - strip) would wrap as an unsigned
    // value.
    uint64_t needed = uint64_t(c.info.frame_header_length) + c.stripSize;
    if (c.info.frame_stride < needed) return fail(name, IMK_ERR_UNEXPECTED, "Frame stride smaller than a frame");
    return 0;
}

// The frame to read for a request n after frame c of F.
uint32_t targetFrame(const MrawContext& c, int32_t n)
{
    // With 4 frames: n = -1 or 9 gives 4; n = 2 gives 2; n = 0 gives 3 at position 2 and 4 at
    // position 4. ImageRead ensures frames > 0.
    uint32_t frames = c.info.frames;
    if (n < 0 || uint32_t(n) >= frames) return frames;
    if (n > 0) return uint32_t(n);
    return c.position >= frames ? frames : c.position + 1;
}

// Gives the destination the sequence's description and a strip; a locked
// destination keeps its memory.
uint32_t prepareDestination(MrawContext& c, uint32_t image, const char* name)
{
    tIMK_Image* dst = imk::record(image);
    if (dst == nullptr) return fail(name, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
    // The reader's image never carries IMK_FLAG_LOCKED, because HeaderPerFile_Read clears it, so a
    // destination's own lock is put back after the copy.
    bool locked = dst->flags & IMK_FLAG_LOCKED;
    if (uint32_t code = IMK_image_copy_parameters(c.info.image_handle, image)) return code;
    if (locked) dst->flags |= IMK_FLAG_LOCKED;
    if (uint32_t code = IMK_image_check(image)) return fail(name, code, "Invalid IMK image");
    // The destination's data is freed and one strip allocated to take the frame.
    IMK_image_free_data(image);
    return IMK_image_malloc_a_strip(image);
}

// A reading context's image (made by Open) goes with the context, unless it
// was destroyed already and its handle now names another image.
void destroyReadImage(MrawContext& c)
{
    // Destroyed only if the handle still carries the creation stamp taken at Open.
    if (c.writing || c.info.image_handle == 0) return;
    if (imk::creationOf(c.info.image_handle) == c.imageCreation) IMK_image_destroy(c.info.image_handle);
    c.info.image = nullptr;
    c.info.image_handle = 0;
}

} // namespace

namespace imk {

// Closes every in-use file and resets each slot. Nothing is written, since an MRAW frame is
// complete once ImageWrite returns.
void clearMrawContexts()
{
    for (MrawContext& c : g_contexts) {
        if (c.info.in_use && c.info.file) std::fclose(c.info.file);
        c = MrawContext{};
    }
}

} // namespace imk

namespace {
// Runs during static initialisation and installs one callback in imk::services that clears both
// the MRAW and MJPEG tables.
const bool registered = [] {
    imk::services().clearSequenceContexts = [] {
        imk::clearMrawContexts();
        imk::clearMjpegContexts();
    };
    return true;
}();
} // namespace

IMK_API uint32_t IMK_MRAW_InitLibrary(void)
{
    return imk::Guarded("IMK_MRAW_InitLibrary", [&]() -> uint32_t {
        imk::ensureLock();
        imk::LockGuard lock;
        imk::clearMrawContexts();
        return 0;
    });
}

// info->image must point at the image. The buffer is zeroed first, so every byte past the field at
// 61..62 stays 0.
IMK_API uint32_t IMK_MRAW_HeaderPerFile_Generate(tIMK_MrawInfo* info)
{
    return imk::Guarded("IMK_MRAW_HeaderPerFile_Generate", [&]() -> uint32_t {
        const tIMK_Image& image = *info->image;
        uint8_t* h = info->file_header;
        std::memset(h, 0, IMK_MRAW_HEADER_BUFFER);
        std::memcpy(h, kSignature, kSignatureLength);
        IMK_mput_ui16m(h + 27, kFileHeaderLength);
        IMK_mput_ui16m(h + 29, image.format);
        IMK_mput_ui16m(h + 31, image.data_width);
        IMK_mput_ui32m(h + 33, image.width);
        IMK_mput_ui32m(h + 37, image.height);
        IMK_mput_ui32m(h + 41, image.depth);
        IMK_mput_ui32m(h + 45, image.alignment);
        IMK_mput_ui32m(h + 49, image.skip_bytes);
        IMK_mput_ui32m(h + 53, image.flags);
        IMK_mput_ui32m(h + 57, image.bytes_per_line);
        IMK_mput_ui16m(h + 61, image.field);
        info->file_header_length = kFileHeaderLength;
        return 0;
    });
}

// Takes the frame number, time stamp, stride, user words and texts from info. ImageWrite sets
// current_frame and time_stamp before calling. The time stamp is cut to 32 bits.
IMK_API uint32_t IMK_MRAW_HeaderPerImage_Generate(tIMK_MrawInfo* info)
{
    return imk::Guarded("IMK_MRAW_HeaderPerImage_Generate", [&]() -> uint32_t {
        uint8_t* h = info->frame_header;
        std::memset(h, 0, IMK_MRAW_HEADER_BUFFER);
        IMK_mput_ui16m(h, kFrameHeaderLength);
        IMK_mput_ui32m(h + 2, info->current_frame);
        IMK_mput_ui32m(h + 6, uint32_t(info->time_stamp));
        IMK_mput_ui32m(h + 10, info->frame_stride);
        for (int i = 0; i < 3; ++i) IMK_mput_ui32m(h + 14 + 4 * i, info->user_word[i]);
        std::memcpy(h + 26, info->text1, IMK_SEQUENCE_TEXT_LENGTH);
        std::memcpy(h + 154, info->text2, IMK_SEQUENCE_TEXT_LENGTH);
        info->frame_header_length = kFrameHeaderLength;
        return 0;
    });
}

// Expects the file at its start, with info->image and image_handle set.
IMK_API uint32_t IMK_MRAW_HeaderPerFile_Read(tIMK_MrawInfo* info)
{
    return imk::Guarded("IMK_MRAW_HeaderPerFile_Read", [&]() -> uint32_t {
        static const char* const kName = "IMK_MRAW_HeaderPerFile_Read";
        uint8_t* h = info->file_header;
        if (std::fread(h, 1, kSignatureLength, info->file) != kSignatureLength ||
            std::memcmp(h, kSignature, kSignatureLength) != 0) {
            return fail(kName, IMK_ERR_OPEN_FAILED, "The file is not recognised as a valid IMK MRAW file.");
        }
        uint32_t length = IMK_fget_ui16m(info->file);
        // The header must cover the signature and its own length (29 bytes) and fit the buffer. A
        // header shorter than 64 bytes is accepted, and its missing fields read as 0.
        if (length < kSignatureLength + 2 || length > IMK_MRAW_HEADER_BUFFER) {
            return fail(kName, IMK_ERR_OPEN_FAILED, "MRAW file header length out of range");
        }
        // Stored back so the buffer matches the layout HeaderPerFile_Generate produces.
        IMK_mput_ui16m(h + 27, uint16_t(length));
        if (!readHeaderBytes(info->file, h, kSignatureLength + 2, length)) {
            return fail(kName, IMK_ERR_OPEN_FAILED, "Unexpected end of file in the MRAW file header");
        }
        info->file_header_length = length;
        tIMK_Image& image = *info->image;
        image.format = uint16_t(IMK_mget_ui16m(h + 29));
        image.data_width = uint16_t(IMK_mget_ui16m(h + 31));
        image.width = IMK_mget_ui32m(h + 33);
        image.height = IMK_mget_ui32m(h + 37);
        // The 32-bit depth at 41 is big-endian, so its low 16 bits are the two bytes at 43.
        image.depth = uint16_t(IMK_mget_ui16m(h + 43));
        image.alignment = IMK_mget_ui32m(h + 45);
        image.skip_bytes = IMK_mget_ui32m(h + 49);
        image.flags = IMK_mget_ui32m(h + 53) & ~IMK_FLAG_LOCKED;
        image.bytes_per_line = IMK_mget_ui32m(h + 57);
        image.field = uint16_t(IMK_mget_ui16m(h + 61));
        // The whole image is one strip, as checkFrame requires when writing.
        image.lines_in_strip = image.height;
        info->width = image.width;
        info->height = image.height;
        if (!imk::geometryFits(image.width, image.height, image.depth, image.alignment)) {
            return fail(kName, IMK_ERR_NOT_SUPPORTED, "Image too large");
        }
        if (uint32_t code = IMK_image_check(info->image_handle)) return fail(kName, code, "Invalid IMK image");
        info->is_colour = IMK_image_is_colour(info->image_handle);
        return 0;
    });
}

IMK_API uint32_t IMK_MRAW_HeaderPerImage_Read(tIMK_MrawInfo* info)
{
    return imk::Guarded("IMK_MRAW_HeaderPerImage_Read", [&]() -> uint32_t {
        static const char* const kName = "IMK_MRAW_HeaderPerImage_Read";
        uint8_t* h = info->frame_header;
        uint32_t length = IMK_fget_ui16m(info->file);
        // A value of 0xFFFFFFFF from the read is taken as end of file.
        if (length == 0xFFFFFFFFu) return fail(kName, IMK_ERR_UNEXPECTED, "Unexpected end of file");
        if (length < 2 || length > IMK_MRAW_HEADER_BUFFER) {
            return fail(kName, IMK_ERR_UNEXPECTED, "MRAW frame header length out of range");
        }
        IMK_mput_ui16m(h, uint16_t(length));
        if (!readHeaderBytes(info->file, h, 2, length))
            return fail(kName, IMK_ERR_UNEXPECTED, "Unexpected end of file");
        info->frame_header_length = length;
        info->current_frame = IMK_mget_ui32m(h + 2);
        info->time_stamp = IMK_mget_ui32m(h + 6);
        info->frame_stride = IMK_mget_ui32m(h + 10);
        for (int i = 0; i < 3; ++i) info->user_word[i] = IMK_mget_ui32m(h + 14 + 4 * i);
        imk::copyText(info->text1, reinterpret_cast<const char*>(h + 26), IMK_SEQUENCE_TEXT_LENGTH);
        imk::copyText(info->text2, reinterpret_cast<const char*>(h + 154), IMK_SEQUENCE_TEXT_LENGTH);
        return 0;
    });
}

namespace {

// Reads the file header and the first frame header, counts the frames,
// then reads the last frame and the first into the context's image.
uint32_t startReading(uint32_t handle, MrawContext& c, const char* name)
{
    // IMK_MRAW_HeaderPerFile_Read's own error code is replaced by IMK_ERR_OPEN_FAILED. The first
    // frame starts after the header length the file gives, which need not be 64.
    uint32_t image = IMK_image_create();
    if (imk::isError(image)) return image;
    c.info.image_handle = image;
    c.info.image = imk::record(image);
    c.imageCreation = imk::creationOf(image);
    c.info.file = std::fopen(c.info.file_name, "rb");
    if (c.info.file == nullptr) return fail(name, IMK_ERR_OPEN_FAILED, "Failed to open MRAW file");
    if (IMK_MRAW_HeaderPerFile_Read(&c.info)) return IMK_ERR_OPEN_FAILED;
    c.firstFrameAt = c.info.file_header_length;
    // Taken from the image record after the file header filled it in and IMK_image_check accepted
    // it.
    c.stripSize = c.info.image->strip_size;
    // The first frame header supplies the stride that frameCount divides by.
    if (uint32_t code = IMK_MRAW_HeaderPerImage_Read(&c.info)) return code;
    if (uint32_t code = checkStride(c, name)) return code;
    if (uint32_t code = frameCount(c, name)) return code;
    if (uint32_t code = IMK_MRAW_ImageRead(handle, image, -1)) return code;
    // After the last frame the position is at the end, so reading frame 1 seeks back.
    return IMK_MRAW_ImageRead(handle, image, 1);
}

// Create and Open: a context under the lock, then the file. After a
// failure of the file the handle stays in use until closed.
uint32_t openContext(uint32_t* handle, const char* path, bool writing, const char* name)
{
    imk::ensureInitialised();
    imk::LockGuard lock;
    if (uint32_t code = imk::takeContext(g_contexts, handle, path, name, "Run out of MRAW handles")) return code;
    MrawContext& c = g_contexts[*handle];
    c.writing = writing;
    if (!writing) return startReading(*handle, c, name);
    c.info.file = std::fopen(path, "wb");
    if (c.info.file == nullptr) return fail(name, IMK_ERR_OPEN_FAILED, "Failed to create file");
    return 0;
}

} // namespace

IMK_API uint32_t IMK_MRAW_Create(uint32_t* handle, const char* path)
{
    return imk::Guarded("IMK_MRAW_Create",
                        [&]() -> uint32_t { return openContext(handle, path, true, "IMK_MRAW_Create"); });
}

// start is taken before the file header of frame 1. A failed frame write then rewinds over the
// header too, and with current_frame back at 0 the next call writes the header again.
IMK_API uint32_t IMK_MRAW_ImageWrite(uint32_t handle, uint32_t image)
{
    return imk::Guarded("IMK_MRAW_ImageWrite", [&]() -> uint32_t {
        static const char* const kName = "IMK_MRAW_ImageWrite";
        MrawContext* c = context(handle);
        if (c == nullptr) return IMK_ERR_BAD_PARAMETER;
        if (!c->writing || c->info.file == nullptr)
            return fail(kName, IMK_ERR_INVALID_STATE, "File not open for writing");
        if (uint32_t code = checkFrame(*c, image, kName)) return code;
        tIMK_Image& rec = *imk::record(image);
        off_t start = ftello(c->info.file);
        if (c->info.current_frame == 0 && writeFirstHeader(*c, image, rec)) {
            return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
        }
        // HeaderPerImage_Generate and later calls read the image through info.image.
        c->info.image = &rec;
        c->info.current_frame += 1;
        if (!c->info.keep_time_stamp) c->info.time_stamp = imk::secondsNow();
        IMK_MRAW_HeaderPerImage_Generate(&c->info);
        if (!writeAll(c->info.file, c->info.frame_header, kFrameHeaderLength) ||
            !writeAll(c->info.file, rec.data, rec.strip_size)) {
            // The frame is taken back: the next write starts at the same place.
            c->info.current_frame -= 1;
            fseeko(c->info.file, start, SEEK_SET);
            return fail(kName, IMK_ERR_SYSTEM_CALL, "Failed to write file");
        }
        c->info.frames = c->info.current_frame;
        return 0;
    });
}

IMK_API uint32_t IMK_MRAW_Open(uint32_t* handle, const char* path)
{
    return imk::Guarded("IMK_MRAW_Open",
                        [&]() -> uint32_t { return openContext(handle, path, false, "IMK_MRAW_Open"); });
}

// Seeks only when the file is not already at the start of the target frame, so reads with n = 0
// just continue. With a 64-byte header and stride 307520, target 3 lies at 615104.
IMK_API uint32_t IMK_MRAW_ImageRead(uint32_t handle, uint32_t image, int32_t frame)
{
    return imk::Guarded("IMK_MRAW_ImageRead", [&]() -> uint32_t {
        static const char* const kName = "IMK_MRAW_ImageRead";
        MrawContext* c = context(handle);
        if (c == nullptr) return IMK_ERR_BAD_PARAMETER;
        if (c->writing || c->info.file == nullptr || c->info.frames == 0) {
            return fail(kName, IMK_ERR_INVALID_STATE, "File not open for reading");
        }
        uint32_t target = targetFrame(*c, frame);
        if (c->position != target - 1) {
            uint64_t at = c->firstFrameAt + uint64_t(target - 1) * c->info.frame_stride;
            if (fseeko(c->info.file, off_t(at), SEEK_SET) != 0) return fail(kName, IMK_ERR_INTERNAL, "fseek failed");
        }
        c->position = target - 1;
        // Each frame's own header supplies the stride and header length used by the check and the
        // skip below.
        if (uint32_t code = IMK_MRAW_HeaderPerImage_Read(&c->info)) return code;
        if (uint32_t code = checkStride(*c, kName)) return code;
        if (uint32_t code = prepareDestination(*c, image, kName)) return code;
        tIMK_Image& dst = *imk::record(image);
        if (std::fread(dst.data, 1, c->stripSize, c->info.file) != c->stripSize) {
            return fail(kName, IMK_ERR_UNEXPECTED, "Unexpected end of file in the image data");
        }
        // Step over the rest of the stride so that the next frame follows.
        uint64_t rest = c->info.frame_stride - c->info.frame_header_length - c->stripSize;
        if (rest) fseeko(c->info.file, off_t(rest), SEEK_CUR);
        c->position = target;
        return 0;
    });
}

// Moves from position by whole strides, backwards for negative counts. Reading allows 0..frames;
// writing checks only the lower bound. Position 2 with frames = -3 gives -1, which is refused.
IMK_API uint32_t IMK_MRAW_SkipFrames(uint32_t handle, int32_t frames)
{
    return imk::Guarded("IMK_MRAW_SkipFrames", [&]() -> uint32_t {
        MrawContext* c = context(handle);
        if (c == nullptr || c->info.file == nullptr) return IMK_ERR_BAD_PARAMETER;
        int64_t to = int64_t(c->position) + frames;
        if (to < 0 || (!c->writing && to > int64_t(c->info.frames))) {
            return fail("IMK_MRAW_SkipFrames", IMK_ERR_BAD_PARAMETER, "Skip beyond the frames of the file");
        }
        if (fseeko(c->info.file, off_t(int64_t(frames) * c->info.frame_stride), SEEK_CUR) != 0) {
            return fail("IMK_MRAW_SkipFrames", IMK_ERR_INTERNAL, "fseek failed");
        }
        c->position = uint32_t(to);
        return 0;
    });
}

IMK_API uint32_t IMK_MRAW_GetInfo(uint32_t handle, tIMK_MrawInfo* info)
{
    return imk::Guarded("IMK_MRAW_GetInfo", [&]() -> uint32_t { return imk::copyInfoOut(g_contexts, handle, info); });
}

IMK_API uint32_t IMK_MRAW_SetInfo(uint32_t handle, const tIMK_MrawInfo* info)
{
    return imk::Guarded("IMK_MRAW_SetInfo", [&]() -> uint32_t {
        MrawContext* c = context(handle);
        if (c == nullptr || info == nullptr) return IMK_ERR_BAD_PARAMETER;
        imk::copyFrameFields(c->info, *info);
        // The user words are copied in addition to copyFrameFields.
        std::memcpy(c->info.user_word, info->user_word, sizeof info->user_word);
        return 0;
    });
}

IMK_API uint32_t IMK_MRAW_Close(uint32_t handle)
{
    return imk::Guarded("IMK_MRAW_Close", [&]() -> uint32_t {
        imk::LockGuard lock;
        MrawContext* c = context(handle);
        if (c == nullptr) return IMK_ERR_BAD_PARAMETER;
        // The pointer is cleared before fclose so the file is never closed twice. A failed fclose
        // returns with the slot still in use and its image kept.
        FILE* file = c->info.file;
        c->info.file = nullptr;
        if (file && std::fclose(file) != 0) return fail("IMK_MRAW_Close", IMK_ERR_CLOSE_FAILED, "Failed to close file");
        destroyReadImage(*c);
        *c = MrawContext{};
        return 0;
    });
}
