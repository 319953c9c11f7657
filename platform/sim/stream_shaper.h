// The board's data path as the simulated board applies it: turns one
// camera frame into the byte stream a channel's DMA engine receives, from
// the channel's region, sub-sampling, data-path and tap registers.
//
// The camera frame is the camera's image, left to right and top to bottom;
// the board model reads it the way the registers describe and packs it as
// the destination format lays pixels out in memory. What the board does,
// register by register:
//
// base + 0x14/0x18  Region: first line << 16 | first pixel, lines << 16 |
//           pixels. The first pixel counts camera pixels; the size counts
//           what the board counts: clocks (pixels per tap) and lines per
//           vertical tap. A size of 0 sends the whole frame. Pixels and
//           lines outside the frame are not sent.
// base + 0x08  Sub-sampling: bits 16..17 keep every 2nd, 4th or 8th pixel,
//           bits 24..25 every 2nd, 4th or 8th line (ceil(n / step) of them);
//           bit 18 keeps pixel pairs and bit 26 line pairs instead (Bayer
//           and YUV data keep their 2 x 2 phase).
//           Interlace, bits 1..3: the frame is sent as two fields, first the
//           one that starts at the region's first line, then the other; with
//           bit 1 only one field, the first when bit 3 is set, else the
//           second. The size register then counts lines per field.
// base + 0x20  Data path (0, or a kind below that has no meaning: the
//           camera's bytes pass as they are):
//           bits 3..5   depth code: 0 or 2 = 8 bits, 1 = 10, 3 = 12, 5 = 14,
//                       7 = 16; samples are read at that depth;
//           bits 0,7,8  source colour: none = mono or Bayer; 0 and 8 = RGB;
//                       7 (or 0 alone) = YUV. The simulated cameras are
//                       mono, Bayer or RGB: on a YUV path the board gets
//                       their Y, U and V (BT.601, 8 bits); on an RGB path
//                       a mono camera's three taps (three neighbouring
//                       pixels) are R, G and B;
//           bits 16..18 bits per bus word (8, 16, 24, 32, 48, 64): with the
//                       pixel size of the format they give the taps the
//                       channel receives per clock (divided by the combined
//                       tap factor of bits 20..21, which the word includes);
//           bits 9, 11..14 destination format (bit 9 colour output, bit 11
//                       components in B/R-swapped order, bits 12..14 kind):
//                       colour: 0 15-bit, 1 16-bit, 3 10-10-10, 4 24-bit
//                       (24 bits per pixel) or X + three bytes (32), 5 three
//                       bytes + X, 6 three 16-bit words; grey: 0 one sample
//                       of 8 bits (8-bit depth or an 8-bit bus word) or 16
//                       (YUV: 4:2:2 pairs), 4 packed 12-bit pairs, 6 8-bit
//                       samples of several taps;
//           bit 1, bit 2 tap order: the taps of one clock land in image
//                       order except where the order bit of their depth
//                       (bit 1 at 8 bits, bit 2 deeper) says otherwise;
//                       the 8-bit multi-tap packer of grey data (kind 6 at
//                       depth 8) lays taps in reverse unless bit 1 is set;
//           bits 24..25 byte order: 24 swaps the bytes of each 16-bit word,
//                       25 reverses each 32-bit word;
//           bits 28..31 (Bayer phase, LUT routing) leave the bytes alone.
// board 0x13C bits 8..10 of the channel's half (designs 0x110000 and later,
//           board 0x100): the taps of a clock, laid out by the board's own
//           design: code 1 two taps, 3 four, 7 eight (0 one: nothing to lay
//           out). The board takes each clock's taps, in clock order or
//           reversed where the tap-order bit of the depth is set (bit 1 at
//           8 bits, bit 2 deeper), and lays tap t's k-th pixel at t n + k
//           of the line (n = width / taps; pixels past taps x n stay where
//           they are): every tap its own part of the line, left to right.
//           The region and the rest of the path then see the line so laid
//           out. With board 0x38 bit 7 set and two taps a clock, the taps
//           are a camera's two vertical taps, which the channel takes both:
//           the board lays each clock's two pixels out as the two taps'
//           lines (the camera's frame lists them so, see Camera), in clock
//           order or reversed by the tap-order bit of the depth; the region
//           registers count lines per vertical tap, and the channel sends
//           two lines for each.
// board 0x38  bit 7: the camera spreads over both channels' inputs; on a
//           design before 0x110000 a channel then carries one vertical tap
//           (channel 0 the even lines of the camera, channel 1 the odd
//           ones), counted by the region registers in lines per vertical
//           tap.
//
// Samples are converted to the destination's width by keeping their top
// bits when it is narrower and their value when it is wider. Each line is
// padded with zero bytes to the board's packing unit (the line length the
// DMA programs lay out for the transfer size); X bytes are 0.
#pragma once

#include "camera.h"

#include <cstdint>
#include <vector>

namespace qvl::sim {

// Register values of one channel at the moment a frame arrives.
struct StreamRegisters {
    uint32_t channel = 0;
    uint32_t roiStart = 0;      // base + 0x14: first line << 16 | first pixel
    uint32_t roiSize = 0;       // base + 0x18: lines << 16 | pixels (0: the whole frame)
    uint32_t control = 0;       // base + 0x08: sub-sampling and interlace bits
    uint32_t dataPath = 0;      // base + 0x20: depth, colour, packing and tap-order bits
    uint32_t tapConfig = 0;     // board 0x13C, the channel's half
    uint32_t inputConfig = 0;   // board 0x38 as written: input configuration
    uint32_t transferBytes = 0; // the board's DMA transfer size (bus width, 4 or 8); 0: lines not padded
    uint32_t design = 0;        // board 0x100: the running design's revision
};

// The first board design that lays out the taps of a clock itself.
constexpr uint32_t kFirstTapLayoutDesign = 0x110000;

// A shaped frame's bytes as runs, in order: camera bytes where the camera
// keeps them (lines the board passes on as they are), bytes the shaper made,
// and zeros. Reading it copies each byte once, into its destination.
class QVL_PLAT_CXX ShapedStream {
public:
    void Clear();
    uint64_t Size() const { return size_; }
    // Appends the stream's bytes to out.
    void AppendTo(std::vector<uint8_t>& out) const;

    // Reads the stream from its start.
    class Reader {
    public:
        explicit Reader(const ShapedStream& stream) : stream_(stream) { }
        // The next length bytes into data; zeros past the stream's end.
        void Read(uint8_t* data, size_t length);

    private:
        const ShapedStream& stream_;
        size_t run_ = 0;
        uint64_t offset_ = 0; // into the run
    };

    // Building (the shaper): camera bytes that stay where they are (valid
    // while the stream is read), zeros, and bytes appended to Storage()
    // from `from` on.
    void Borrow(const uint8_t* bytes, uint64_t length);
    void Zeros(uint64_t length);
    std::vector<uint8_t>& Storage() { return storage_; }
    void Take(size_t from);
    // The lines of a frame whose taps the board laid out (kept until the
    // stream is shaped again, so that runs may borrow from them).
    std::vector<uint8_t>& TapLines() { return tapLines_; }

private:
    struct Run {
        const uint8_t* borrowed; // or null: storage from `at`, or zeros
        uint64_t at;
        uint64_t length;
        bool zeros;
    };
    void Add(const Run& run);

    std::vector<Run> runs_;
    std::vector<uint8_t> storage_;
    std::vector<uint8_t> tapLines_;
    uint64_t size_ = 0;
};

// Taps of a clock that the board's design lays out itself (board 0x13C,
// above): 1 when it lays out none.
QVL_PLAT_CXX uint32_t LaidOutTaps(const StreamRegisters& regs);
// Whether the channel takes both vertical taps of the camera (above).
QVL_PLAT_CXX bool BothVerticalTaps(const StreamRegisters& regs);

QVL_PLAT_CXX std::vector<uint8_t> ShapeStream(const CameraFrame& frame, const StreamRegisters& regs);
// The same into a stream whose storage is reused from frame to frame.
QVL_PLAT_CXX void ShapeStream(const CameraFrame& frame, const StreamRegisters& regs, std::vector<uint8_t>& stream);
// The same as runs: lines the board passes on unchanged are not copied.
QVL_PLAT_CXX void ShapeStream(const FrameLines& frame, const StreamRegisters& regs, ShapedStream& stream);

} // namespace qvl::sim
