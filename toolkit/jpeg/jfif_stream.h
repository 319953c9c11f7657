// JFIF streams: the headers the toolkit writes in front of a JPEG image's
// entropy-coded data, and the marker parser of the three stream readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imk.h"

namespace imk::jpeg {

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

enum class StreamKind { File, Buffer };

// Appends SOI, APP0, COM, DQT, SOF0, DHT (unless left out) and SOS.
void writeHeaders(const Tjpeg& tj, uint32_t width, uint32_t height, StreamKind kind, bool omitDht,
                  std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Bytes of a stream, from memory or from an open file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int get() = 0;                     // next byte, or -1 at the end
    virtual bool skip(size_t count) = 0;       // false when the input ends first
    virtual size_t offset() const = 0;         // bytes consumed so far
    virtual bool hasAtLeast(size_t count) = 0; // that many bytes remain
    // The rest of the input in memory (null for a file).
    virtual const uint8_t* memory(size_t& remaining)
    {
        remaining = 0;
        return nullptr;
    }
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t length) : data_(data), length_(length) { }
    int get() override { return pos_ < length_ ? data_[pos_++] : -1; }
    bool skip(size_t count) override;
    size_t offset() const override { return pos_; }
    bool hasAtLeast(size_t count) override { return length_ - pos_ >= count; }
    const uint8_t* memory(size_t& remaining) override
    {
        remaining = length_ - pos_;
        return data_ + pos_;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(FILE* file);
    int get() override;
    bool skip(size_t count) override;
    size_t offset() const override { return pos_; }
    bool hasAtLeast(size_t count) override;

private:
    FILE* file_;
    size_t pos_;
    size_t size_;
};

// The three readers differ in a few markers and codes.
enum class ReaderKind { Buffer, FileOpen, FileRead };

// What the frame header says about the image record.
struct FrameInfo {
    bool haveFrame = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t format = 0;     // IMK_Y8, IMK_YUV422, IMK_YUV411 or IMK_RGB24
    uint32_t frameCount = 0; // frame separators in the data + 1
    bool dataCopied = false;
};

// The reader's hooks into the image record.
class ParseTarget {
public:
    virtual ~ParseTarget() = default;
    virtual Tjpeg& jpeg() = 0;
    // Frees the image's compressed data and allocates a buffer for at least
    // `needed` bytes; returns 0 or a reported error code.
    virtual uint32_t allocateData(size_t needed) = 0;
    virtual void freeData() = 0;
};

struct ParseResult {
    uint32_t code = 0;
    const char* message = "";   // to report under the reader's name
    bool setJpegFlag = false;   // the parse completed (IMK_FLAG_JPEG)
    bool stoppedAtScan = false; // file opened at its first entropy-coded byte
    bool metEoi = false;
};

ParseResult parseStream(ByteSource& in, ReaderKind kind, ParseTarget& target, FrameInfo& frame);

} // namespace imk::jpeg
