// JPEG sequences: several frames' entropy-coded data in one JPEG image,
// separated by FF D0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "barrier.h"
#include "jpeg_internal.h"

namespace imk::jpeg {
namespace {

// Written between frames; the walkers below count it.
constexpr uint8_t kSeparator[2] = {0xFF, 0xD0};

// Appends one frame after an FF D0 separator, or without one while the sequence is still empty:
// 100 bytes plus a 50-byte frame need 152, with the separator at 100..101 and the frame from 102.
// The sum is formed in size_t so a total beyond 32 bits is refused instead of wrapping the stored
// length.
uint32_t append(const char* fn, tIMK_Image& seq, const Tjpeg& frame)
{
    Tjpeg& s = *seq.jpeg;
    if (frame.length && !frame.data) return fail(fn, IMK_ERR_CORRUPT_IMAGE, "Frame holds no data");
    const size_t separator = s.length ? 2 : 0;
    const size_t needed = size_t{s.length} + separator + frame.length;
    if (needed > UINT32_MAX) return fail(fn, IMK_ERR_NO_MEMORY, "Sequence too long");
    if (needed > dataCapacity(s)) {
        // A toolkit buffer grows; a caller's buffer is never written beyond.
        if (!mayReplaceData(seq)) return fail(fn, IMK_ERR_NO_MEMORY, "Frame does not fit the sequence buffer");
        // Grows to at least double the capacity so repeated appends do not reallocate each time:
        // capacity 1000 with 1200 needed gives 2000.
        const size_t size = std::max(needed, size_t{dataCapacity(s)} * 2);
        if (!replaceData(seq, size, s.length))
            return fail(fn, IMK_ERR_NO_MEMORY | static_cast<uint32_t>(size & 0xFFFF));
    }
    if (separator) std::memcpy(s.data + s.length, kSeparator, 2);
    if (frame.length) std::memcpy(s.data + s.length + separator, frame.data, frame.length);
    s.length = static_cast<uint32_t>(needed);
    seq.frame_count += 1;
    return 0;
}

// Shrinks a toolkit-owned buffer to exactly the data length and rewinds the read position; used
// when a sequence or built image is finished.
uint32_t trim(const char* fn, tIMK_Image& seq)
{
    // A buffer the caller gave a locked sequence is kept as it is.
    if (!mayReplaceData(seq)) return 0;
    Tjpeg& s = *seq.jpeg;
    if (s.length && !s.data) return fail(fn, IMK_ERR_CORRUPT_IMAGE, "Sequence holds no data");
    if (!replaceData(seq, s.length, s.length)) return fail(fn, IMK_ERR_NO_MEMORY | (s.length & 0xFFFF));
    s.position = s.data;
    return 0;
}

// Walks the data (or the file) from its start over FF D0 separators until
// frame n; returns the offset just after the separator, or -1.
long walkMemory(const Tjpeg& tj, uint32_t n, uint32_t& current)
{
    // Frame 1 has no separator before it, so the count starts at 1 and n = 1 is never found;
    // callers handle frame 1 themselves.
    current = 1;
    const uint8_t* d = tj.data;
    for (size_t i = 0; i + 1 < tj.length; ++i) {
        if (d[i] != 0xFF) continue;
        if (d[i + 1] == 0xD0 && ++current == n) return static_cast<long>(i + 2);
        // Each FF is taken together with the byte after it, so a pair that is not FF D0 is stepped
        // over whole.
        ++i;
    }
    return -1;
}

// Walks from the file's current position; on success the file is left just after the separator of
// frame n, and current holds the frame number reached either way.
bool walkFile(FILE* file, uint32_t n, uint32_t& current)
{
    current = 1;
    int c = std::fgetc(file);
    while (c != EOF) {
        if (c != 0xFF) {
            c = std::fgetc(file);
            continue;
        }
        const int next = std::fgetc(file);
        if (next == 0xD0 && ++current == n) return true;
        c = std::fgetc(file);
    }
    return false;
}

} // namespace
} // namespace imk::jpeg

using namespace imk::jpeg;

// Frame handle 0 finishes the sequence by trimming its buffer; any other handle appends that
// frame's data. Both change the buffer only while holding the lock.
IMK_API uint32_t IMK_JPEG_sequence_build(uint32_t frameHandle, uint32_t sequenceHandle)
{
    return imk::Guarded("IMK_JPEG_sequence_build", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_sequence_build";
        JpegImage s = findJpeg(fn, sequenceHandle);
        if (s.code) return s.code;
        if (frameHandle == 0) {
            imk::LockGuard lock;
            return trim(fn, *s.image);
        }
        JpegImage f = findJpeg(fn, frameHandle);
        if (f.code) return f.code;
        imk::LockGuard lock;
        return append(fn, *s.image, *f.tj);
    });
}

IMK_API uint32_t IMK_JPEG_sequence_calc_length(uint32_t handle)
{
    return imk::Guarded("IMK_JPEG_sequence_calc_length", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_sequence_calc_length";
        JpegImage j = findJpeg(fn, handle);
        if (j.code) return j.code;
        FILE* file = j.tj->file;
        if (!file) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "JPEG file not opened");
        const long here = std::ftell(file);
        std::fseek(file, static_cast<long>(j.tj->data_offset), SEEK_SET);
        uint32_t frames = 1;
        for (;;) {
            if (std::fgetc(file) != 0xFF) {
                if (std::feof(file)) break;
                continue;
            }
            const int b = std::fgetc(file);
            if (b == 0x00) continue;
            if (b != EOF && (b & 0xD8) == 0xD0) {
                ++frames;
                continue;
            }
            break; // any other marker (or the end of the file) ends the data
        }
        j.image->frame_count = frames;
        std::clearerr(file);
        std::fseek(file, here, SEEK_SET);
        return 0;
    });
}

// Frame must be 1..frame_count. A file is walked from its data offset; memory is walked to the
// byte just past the separator before the frame, which becomes position. current_frame is updated
// even when the separators run out, to the frame number actually reached.
IMK_API uint32_t IMK_JPEG_sequence_set_start_frame(uint32_t handle, uint32_t frame)
{
    return imk::Guarded("IMK_JPEG_sequence_set_start_frame", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_sequence_set_start_frame";
        JpegImage j = findJpeg(fn, handle, "Input image does not exist");
        if (j.code) return j.code;
        tIMK_Image& image = *j.image;
        Tjpeg& tj = *j.tj;
        if (frame == 0 || frame > image.frame_count)
            return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "starting frame > number of frames");
        uint32_t current = 1;
        // Frame 1 always starts at the data, whether the sequence is read from memory or from its
        // file.
        if (frame == 1) tj.position = tj.data;
        if (tj.file) {
            std::fseek(tj.file, static_cast<long>(tj.data_offset), SEEK_SET);
            const bool found = frame == 1 || walkFile(tj.file, frame, current);
            if (!found) std::clearerr(tj.file);
            image.current_frame = frame == 1 ? 1 : current;
            if (!found) return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "starting frame > number of frames");
            return 0;
        }
        if (frame == 1) {
            image.current_frame = 1;
            return 0;
        }
        const long offset = tj.data ? walkMemory(tj, frame, current) : -1;
        image.current_frame = current;
        // Fewer separators than frames: the position is not moved to a frame
        // that does not exist.
        if (offset < 0) return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "starting frame > number of frames");
        tj.position = tj.data + offset;
        return 0;
    });
}

// Frame n runs from the position of frame n to two bytes before that of frame n + 1 (dropping its
// separator), or to the end for the last frame: with one separator at 100, frame 1 is bytes 0..99.
// The sequence is left positioned at frame n + 1 (or n). The output image takes the sequence's
// parameters, is unlocked, counts one frame and receives a fresh copy of the bytes.
IMK_API uint32_t IMK_JPEG_sequence_extract_frame(uint32_t sequenceHandle, uint32_t frameHandle, uint32_t frame)
{
    return imk::Guarded("IMK_JPEG_sequence_extract_frame", [&]() -> uint32_t {
        const char* fn = "IMK_sequence_JPEG_extract_frame";
        JpegImage s = findJpeg(fn, sequenceHandle, "Input image does not exist");
        if (s.code) return s.code;
        JpegImage g = findJpeg(fn, frameHandle, "Output image does not exist");
        if (g.code) return g.code;
        if (frame == 0 || frame > s.image->frame_count)
            return imk::fail(fn, IMK_ERR_BAD_PARAMETER, "frame number > number of frames");
        // Frames are copied from data held in memory; a sequence opened in its
        // file has none (its buffer was freed when the file was opened).
        if (!s.tj->data || s.tj->file) return imk::fail(fn, IMK_ERR_INVALID_STATE, "Sequence data not in memory");
        uint32_t rc = IMK_JPEG_sequence_set_start_frame(sequenceHandle, frame);
        if (imk::isError(rc)) return rc;
        const uint8_t* start = s.tj->position;
        const uint8_t* end = s.tj->data + s.tj->length;
        if (frame < s.image->frame_count) {
            rc = IMK_JPEG_sequence_set_start_frame(sequenceHandle, frame + 1);
            if (imk::isError(rc)) return rc;
            end = s.tj->position - 2;
        }
        IMK_JPEG_free_data(frameHandle);
        rc = IMK_image_copy_parameters(sequenceHandle, frameHandle);
        if (imk::isError(rc)) return rc;
        g.image->flags &= ~IMK_FLAG_LOCKED;
        g.image->frame_count = 1;
        const size_t size = static_cast<size_t>(end - start);
        if (!allocateData(*g.tj, size)) return imk::fail(fn, IMK_ERR_NO_MEMORY | static_cast<uint32_t>(size & 0xFFFF));
        std::memcpy(g.tj->data, start, size);
        g.tj->length = static_cast<uint32_t>(size);
        return 0;
    });
}

// Gives the destination the source's parameters and the whole height as one strip, then copies in
// the source's compressed data. A source with no lines in its strip changes nothing.
// IMK_STRIP_PROCESS copies and stops unless the strip reaches the full height; IMK_STRIP_FINISH
// goes straight to finishing; other modes stop after the buffer is reallocated. Finishing rewinds
// the position and trims an unlocked destination.
IMK_API uint32_t IMK_JPEG_build_image(uint32_t source, uint32_t destination, int16_t mode)
{
    return imk::Guarded("IMK_JPEG_build_image", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_build_image";
        JpegImage a = findJpeg(fn, source, "Input image does not exist");
        if (a.code) return a.code;
        JpegImage b = findJpeg(fn, destination, "Output image does not exist");
        if (b.code) return b.code;
        uint32_t rc = IMK_image_check(source);
        if (imk::isError(rc)) return imk::fail(fn, rc, "Corrupt image");
        if (a.image->lines_in_strip == 0) return 0;
        rc = IMK_image_copy_parameters(source, destination);
        if (imk::isError(rc)) return rc;
        b.tj->length = 0;
        rc = IMK_image_check(destination);
        if (imk::isError(rc)) return imk::fail(fn, rc, "Corrupt image");
        b.image->lines_in_strip = b.image->height;
        IMK_JPEG_free_data(destination);
        rc = IMK_JPEG_malloc_data(destination);
        if (imk::isError(rc)) return rc;
        if (mode == IMK_STRIP_PROCESS) {
            const Tjpeg& src = *a.tj;
            if (src.length && !src.data) return imk::fail(fn, IMK_ERR_CORRUPT_IMAGE, "Source holds no data");
            // A locked destination's buffer is never replaced, so data larger than it is refused.
            if (src.length > dataCapacity(*b.tj)) {
                if (!mayReplaceData(*b.image))
                    return imk::fail(fn, IMK_ERR_NO_MEMORY, "Compressed data does not fit the locked data buffer");
                imk::LockGuard lock;
                if (!replaceData(*b.image, src.length, 0))
                    return imk::fail(fn, IMK_ERR_NO_MEMORY | (src.length & 0xFFFF));
            }
            if (src.length) std::memcpy(b.tj->data, src.data, src.length);
            b.tj->length += src.length;
            if (a.image->lines_in_strip < a.image->height) return 0;
        } else if (mode != IMK_STRIP_FINISH) {
            return 0;
        }
        b.tj->position = b.tj->data;
        if (isLocked(*b.image)) return 0;
        imk::LockGuard lock;
        return trim(fn, *b.image);
    });
}
