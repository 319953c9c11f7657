// The first-family board's LUT memory and the LUT stage of its data path.
//
// The memory holds 262144 16-bit entries in four slices of 65536. It is the
// memory behind the 0x800000 window while register 0x1C holds the LUT load
// mode 0x23A (bit 15 set): a window write at index i stores the low half of
// the word as entry i (the library writes the entry in both halves, a
// 16-bit bus keeps the low one). The index is the window's alone: the page
// register pages the flash and the on-board RAM, not the LUT. On four-lane
// boards the same mode reaches the 32-bit on-board RAM, which shares its
// chips with the LUT: whatever is written in that mode lands in both.
//
// Register 0x1C sets the data path up while the LUT's state machine runs
// (bit 15) in the mapped mode (bit 0; the load, flash and RAM modes of the
// port leave it clear); bit 13 then bypasses the LUT. Before that (power-up
// and every FPGA reload leave 0) the camera's samples pass as they are.
//
// The data path carries 16-bit words. A sample of d bits (the channel's
// data-path depth, base + 0x20 bits 3..5) becomes the word
// sample << (16 - d), which indexes its slice of the LUT directly:
// - with the LUT in the data path the word W read there goes on;
// - with the LUT bypassed the word itself goes on;
// the data path then keeps the word's top bits for a narrower destination
// and the whole word for a 16-bit one, but bits 15..4 for three 16-bit
// words of colour (the model hands the shaper those bits as samples of 16
// or 12 bits for depths above 8: stream_shaper.h). At 8 bits the data path
// carries a byte: W's high byte, or its low byte where a packed table sits
// in the low byte (see below); bypassed, the sample itself. So a bypassed
// 8- or 16-bit sample passes untouched, and no pixel is touched then.
// Slices and bytes, as the board library places its curves:
// - mono and Bayer samples (one per pixel): tap k of the channel's
//   h x v taps (h from the channel's half of 0x13C bits 8..10, v the
//   combined tap factor of base + 0x20 bits 20..21 over h) reads, at
//   depths above 8, channel A slice k (2k with two taps) and channel B
//   slice 1 (tap 0) or 1 + h x v; at 8 bits channel A slice 0 and channel
//   B slice 1, whose high bytes hold the curve packed or not. Pixel (x, y)
//   is tap (x mod h) + h x (y mod v). Taps the board's design lays out
//   itself (stream_shaper.h) count as one tap (h = v = 1): the layout
//   gives one stream, which the library's one table serves.
// - RGB samples: deeper than 8 bits r, g and b read slices 0, 1 and 2; at 8
//   bits (tables packed in bytes) r the high byte of slice c (c the
//   channel), g the high byte of slice 2 + c and b the low byte of slice c.
// - a channel whose destination the library marks as a Bayer mosaic
//   (base + 0x20 bit 31) reads by the colour of each site. The mosaic's
//   phase is base + 0x20 bits 28..29 (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR: the
//   colours of the camera's first two pixels on its first line, then of
//   the two below them), counted from the camera's first pixel and line,
//   whatever the region. Red, green and blue read slices 0, 3 and 2 (the
//   high byte of the entry at 8 bits). At 8 bits with more than one tap the
//   tables sit packed in bytes, a pixel pair per word, the even pixel in
//   the low byte: with red on even columns (RGGB, GBRG) red reads slice 0
//   low, green slice 0 high on red lines and slice 3 low on blue lines, and
//   blue slice 3 high; with red on odd columns (GRBG, BGGR) red reads slice
//   3 high, green slice 3 low on red lines and slice 2 high on blue lines,
//   and blue slice 2 low. The sites are those of the line as the board
//   receives it (the image's own order for a one-tap camera).
#pragma once

#include "camera.h"
#include "stream_shaper.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qvl::sim {

class QVL_PLAT_CXX Family1Lut {
public:
    static constexpr uint32_t kEntries = 0x40000;
    static constexpr uint32_t kSliceEntries = 0x10000;
    static constexpr uint32_t kLoadMode = 0x23A;
    static constexpr uint32_t kEnable = 0x1;
    static constexpr uint32_t kBypass = 0x2000;
    static constexpr uint32_t kRunning = 0x8000;

    Family1Lut() : entries_(kEntries, 0) { }

    // Register 0x1C as written (the board's hook on it).
    void SetControl(uint32_t value) { control_ = value; }
    uint32_t Control() const { return control_; }
    // Whether a control value sets the data path up (the LUT in it, or bypassed).
    static bool Mapped(uint32_t control) { return (control & (kEnable | kRunning)) == (kEnable | kRunning); }
    // A window write at index: stored while the load mode is on.
    void WindowWrite(uint32_t index, uint32_t value);
    uint16_t Entry(uint32_t index);
    // Counts the stores: tables built from the memory stay good while it stays.
    uint64_t Stores() const { return stores_; }
    // Copies count entries from index on into out (under the memory's lock).
    void Copy(uint32_t index, uint32_t count, uint16_t* out);

private:
    std::mutex lock_;
    std::vector<uint16_t> entries_;
    std::atomic<uint32_t> control_{0};
    std::atomic<uint64_t> stores_{0};
};

// The LUT stage of one channel: the frame through the LUT, in storage the
// stage keeps and reuses, and the tables of the channel's slices, kept
// while the memory and the registers they come from stay the same.
class QVL_PLAT_CXX LutStage {
public:
    // The lines the data path receives: frame itself where its samples pass
    // as they are (see above; also a channel whose samples have no place in
    // the LUT, and 8- or 16-bit samples through tables that give every
    // sample back), else the frame through the LUT or aligned to 16 bits,
    // with regs' depth raised to the bits carried for samples deeper than 8.
    const FrameLines& Apply(Family1Lut& lut, const FrameLines& frame, StreamRegisters& regs);

private:
    // Where one sample reads its output: a slice and the byte it takes
    // (or the whole word).
    enum class Take { Word, High, Low };
    struct Source {
        uint32_t slice;
        Take take;
        bool operator==(const Source&) const = default;
    };
    struct Plan {
        uint32_t depth = 0;
        uint32_t carry = 16;         // bits of the word carried on (8 at a depth of 8)
        uint32_t h = 1, v = 1;       // taps of a mono channel
        std::vector<Source> sources; // mono: per tap; RGB: r, g, b; Bayer: per site of the 2 x 2 cell
        bool rgb = false;
        bool bayer = false;  // sources by site: (x & 1) + 2 (y & 1) in camera pixels
        bool bypass = false; // the samples aligned, the LUT not read
        bool operator==(const Plan&) const = default;
    };
    bool MakePlan(const FrameLines& frame, const StreamRegisters& regs, bool bypass, Plan& plan) const;
    static void PlanMosaic(const StreamRegisters& regs, Plan& plan);
    void BuildTables(Family1Lut& lut, const Plan& plan);
    // Whether the tables give every 8- or 16-bit sample back unchanged.
    bool Identity() const;
    void Transform(const FrameLines& frame);

    Plan plan_;
    uint64_t stores_ = ~uint64_t(0);            // of the memory the tables come from
    std::vector<std::vector<uint16_t>> tables_; // per source: sample -> output
    bool identity_ = false;
    std::vector<uint8_t> storage_;
    FrameLines out_;
};

} // namespace qvl::sim
