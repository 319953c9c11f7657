// LUT memory and LUT stage of the first-family board's data path.
#include "board_family1_lut.h"

#include <algorithm>
#include <cstdio>

namespace qvl::sim {

namespace {

// Four slices (0x40000 entries over 0x10000 per slice); MakePlan reduces mono tap slice numbers
// modulo this count so that every source stays inside the memory.
constexpr uint32_t kSlices = Family1Lut::kEntries / Family1Lut::kSliceEntries;
constexpr uint32_t kBayerPlanes = 1u << 31; // base + 0x20: colour planes from a mosaic

// Bits of the word the data path carries on: 12 (bits 15..4) into three
// 16-bit words of colour (base + 0x20 bit 9, kind 6 in bits 12..14), else 16.
uint32_t CarriedBits(uint32_t dataPath) { return (dataPath & (1u << 9)) && ((dataPath >> 12) & 7) == 6 ? 12 : 16; }

// The data path's sample depth, by base + 0x20 bits 3..5.
uint32_t PathDepth(uint32_t dataPath)
{
    // Indexed by bits 3..5 of the data-path register, so eight codes map onto six depths. For
    // example, code 3 gives 12 bits, and Apply writes code 3 or 7 back when it raises the depth.
    static constexpr uint32_t kDepth[8] = {8, 10, 8, 12, 12, 14, 14, 16};
    return kDepth[(dataPath >> 3) & 7];
}

} // namespace

// Stores only when the low 15 bits equal the load mode and bit 15 (running) is set, and the index
// is inside the memory. The value keeps its low 16 bits. Each store bumps stores_, which tells
// LutStage::Apply to rebuild its tables.
void Family1Lut::WindowWrite(uint32_t index, uint32_t value)
{
    if ((control_ & 0x7FFF) != kLoadMode || !(control_ & kRunning) || index >= kEntries) return;
    std::lock_guard<std::mutex> hold(lock_);
    entries_[index] = static_cast<uint16_t>(value);
    ++stores_;
}

// An index past the memory reads 0 rather than failing.
uint16_t Family1Lut::Entry(uint32_t index)
{
    std::lock_guard<std::mutex> hold(lock_);
    return index < kEntries ? entries_[index] : 0;
}

// BuildTables calls this with one whole, slice-aligned range at a time, so a slice is read in one
// piece under the lock.
void Family1Lut::Copy(uint32_t index, uint32_t count, uint16_t* out)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::copy_n(entries_.begin() + index, count, out);
}

// A false result makes Apply hand the frame on untouched. For example, depth code 3 (12 bits) with
// 6 bytes per pixel gives an RGB plan with 2-byte samples.
bool LutStage::MakePlan(const FrameLines& frame, const StreamRegisters& regs, bool bypass, Plan& plan) const
{
    if (regs.dataPath == 0 || frame.bytesPerPixel == 0) return false;
    plan = Plan{};
    plan.depth = PathDepth(regs.dataPath);
    // CarriedBits gives 12 for three-word colour (bit 9 with kind 6) and 16 otherwise; a depth of
    // 8 always carries a byte.
    plan.carry = plan.depth == 8 ? 8 : CarriedBits(regs.dataPath);
    plan.rgb = frame.bytesPerPixel % 3 == 0;
    const uint32_t sampleBytes = frame.bytesPerPixel / (plan.rgb ? 3 : 1);
    // The sample width must match the depth: 1 byte at 8 bits and 2 above. A 12-bit path with
    // 1-byte pixels is refused.
    if (sampleBytes != (plan.depth == 8 ? 1u : 2u)) return false;
    if (bypass) {
        // One table for every sample: the word itself.
        plan.bypass = true;
        plan.sources = {{0, Take::Word}};
        // At 8 or 16 bits the aligned word is the sample itself, so false lets the frame pass. At
        // 10, 12 or 14 bits the single table shifts each sample into place.
        return plan.depth != 8 && plan.depth != 16;
    }
    const bool bytes = plan.depth == 8;
    // Only bit 0 of the channel register chooses between channel A (0) and channel B (1).
    const uint32_t channel = regs.channel & 1;
    if (regs.dataPath & kBayerPlanes) {
        // A mosaic expects one sample per pixel, so a three-sample pixel gets no plan.
        if (plan.rgb) return false;
        PlanMosaic(regs, plan);
        return true;
    }
    if (plan.rgb) {
        if (bytes)
            plan.sources = {{channel, Take::High}, {2 + channel, Take::High}, {channel, Take::Low}};
        else
            plan.sources = {{0, Take::Word}, {1, Take::Word}, {2, Take::Word}};
        return true;
    }
    if (bytes) {
        plan.sources = {{channel, Take::High}};
        return true;
    }
    // Taps the board's design lays out itself leave the layout as one
    // stream, which one table serves.
    const bool laidOut = LaidOutTaps(regs) > 1;
    // h is tapConfig bits 8..10 plus one, so it runs from 1 to 8.
    plan.h = laidOut ? 1 : ((regs.tapConfig >> 8) & 7) + 1;
    const uint32_t combined = laidOut ? 1 : 1u << ((regs.dataPath >> 20) & 3);
    // The combined factor (1, 2, 4 or 8) divided by h. The max keeps v at 1 when h is larger:
    // combined 2 with h 4 gives 0, raised to 1.
    plan.v = std::max(1u, combined / plan.h);
    const uint32_t taps = plan.h * plan.v;
    for (uint32_t k = 0; k < taps; ++k) {
        // Channel A with two taps reads slices 0 and 2; with more taps, tap k reads slice k.
        // Channel B reads slice 1 for tap 0 and 1 + taps for the rest. With two taps that is
        // slices 1 and 3.
        uint32_t slice = channel == 0 ? (taps == 2 ? 2 * k : k) : (k == 0 ? 1 : 1 + taps);
        plan.sources.push_back({slice % kSlices, Take::Word});
    }
    return true;
}

// The source of each site of the 2 x 2 cell, by the mosaic's phase.
void LutStage::PlanMosaic(const StreamRegisters& regs, Plan& plan)
{
    const uint32_t phase = (regs.dataPath >> 28) & 3;
    // For example, phase 2 gives redX 0 and redY 1: red sits in the even column of odd lines.
    const uint32_t redX = phase & 1, redY = phase >> 1;
    plan.bayer = true;
    plan.h = ((regs.tapConfig >> 8) & 7) + 1;
    // Packing applies only to bytes with more than one tap, counted either horizontally (h) or
    // through the combined factor.
    const bool packed = plan.depth == 8 && (plan.h > 1 || ((regs.dataPath >> 20) & 3) != 0);
    const Take whole = plan.depth == 8 ? Take::High : Take::Word;
    plan.sources.clear();
    for (uint32_t site = 0; site < 4; ++site) {
        const bool redLine = (site >> 1) == redY;
        const bool redColumn = (site & 1) == redX;
        if (!packed) {
            // Red sites read slice 0, blue sites (neither the red line nor the red column) read
            // slice 2, and green sites read slice 3.
            const uint32_t slice = redLine && redColumn ? 0 : !redLine && !redColumn ? 2 : 3;
            plan.sources.push_back({slice, whole});
            continue;
        }
        // A pair's even pixel is the word's low byte.
        const Take take = (site & 1) == 0 ? Take::Low : Take::High;
        // For RGGB (phase 0), sites 0 to 3 read slice 0 low, slice 0 high, slice 3 low and slice 3
        // high. That is red, green, green, blue.
        const uint32_t slice = redX == 0 ? (redLine ? 0 : 3) : (redLine ? 3 : 2);
        plan.sources.push_back({slice, take});
    }
}

void LutStage::BuildTables(Family1Lut& lut, const Plan& plan)
{
    // One table entry per possible sample value, for example 4096 at 12 bits.
    const uint32_t inputs = 1u << plan.depth;
    std::vector<uint16_t> slice(Family1Lut::kSliceEntries);
    tables_.resize(plan.sources.size());
    for (size_t n = 0; n < plan.sources.size(); ++n) {
        const Source& s = plan.sources[n];
        std::vector<uint16_t>& table = tables_[n];
        table.resize(inputs);
        if (plan.bypass) {
            for (uint32_t i = 0; i < inputs; ++i)
                table[i] = static_cast<uint16_t>((i << (16 - plan.depth)) >> (16 - plan.carry));
            continue;
        }
        lut.Copy(s.slice * Family1Lut::kSliceEntries, Family1Lut::kSliceEntries, slice.data());
        for (uint32_t i = 0; i < inputs; ++i) {
            switch (s.take) {
            case Take::Word:
                // The aligned word indexes the slice. For example, a 10-bit sample 3 reads entry
                // 192, and the shift keeps the top carry bits.
                table[i] = slice[i << (16 - plan.depth)] >> (16 - plan.carry);
                break;
            case Take::High:
                table[i] = slice[i << 8] >> 8;
                break;
            case Take::Low:
                // A packed table is indexed by the byte itself, not by the aligned word.
                table[i] = slice[i] & 0xFF;
                break;
            }
        }
    }
}

bool LutStage::Identity() const
{
    // Only an unshifted 8- or 16-bit plan can equal its input. A bypass plan at those depths was
    // already refused by MakePlan.
    if (plan_.bypass || (plan_.depth != 8 && plan_.depth != 16) || plan_.carry != plan_.depth) return false;
    for (const std::vector<uint16_t>& table : tables_)
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] != i) return false;
    return true;
}

void LutStage::Transform(const FrameLines& frame)
{
    const uint32_t samples = plan_.rgb ? 3 : 1;
    const uint32_t sampleBytes = frame.bytesPerPixel / samples;
    // Masks off bits above the depth so the lookup stays inside the table, for example 0x0FFF at
    // 12 bits.
    const uint32_t mask = (1u << plan_.depth) - 1;
    const size_t lineBytes = size_t(frame.width) * frame.bytesPerPixel;
    const bool single = tables_.size() == 1;
    // storage_ is reused frame to frame; out_.lines point into it and are repointed on every call,
    // since resizing can move it.
    storage_.resize(lineBytes * frame.height);
    out_.width = frame.width;
    out_.height = frame.height;
    out_.bytesPerPixel = frame.bytesPerPixel;
    out_.counter = frame.counter;
    out_.lines.resize(frame.height);
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* in = frame.lines[y];
        uint8_t* out = storage_.data() + lineBytes * y;
        out_.lines[y] = out;
        const uint32_t tapRow = plan_.bayer ? 2 * (y & 1) : plan_.h * (y % plan_.v);
        for (uint32_t x = 0; x < frame.width; ++x) {
            for (uint32_t c = 0; c < samples; ++c) {
                const uint32_t table = single        ? 0
                                       : plan_.rgb   ? c
                                       : plan_.bayer ? tapRow + (x & 1)
                                                     : tapRow + x % plan_.h;
                const size_t at = (size_t(x) * samples + c) * sampleBytes;
                uint32_t v = in[at];
                // Two-byte samples are assembled low byte first, and the output is written back in
                // the same order.
                if (sampleBytes == 2) v |= uint32_t(in[at + 1]) << 8;
                const uint16_t w = tables_[table][v & mask];
                out[at] = static_cast<uint8_t>(w);
                if (sampleBytes == 2) out[at + 1] = static_cast<uint8_t>(w >> 8);
            }
        }
    }
}

const FrameLines& LutStage::Apply(Family1Lut& lut, const FrameLines& frame, StreamRegisters& regs)
{
    const uint32_t control = lut.Control();
    Plan plan;
    if (!Family1Lut::Mapped(control) || !MakePlan(frame, regs, (control & Family1Lut::kBypass) != 0, plan))
        return frame;
    const uint64_t stores = lut.Stores();
    // stores_ starts at all ones, so the first mapped frame always builds its tables.
    if (!(plan == plan_) || stores != stores_) {
        // The count is read first: a store after it makes the next frame build again.
        stores_ = stores;
        plan_ = plan;
        BuildTables(lut, plan_);
        identity_ = Identity();
    }
    // An 8- or 16-bit sample that every table gives back unchanged is
    // already the word the data path carries.
    if (identity_) return frame;
    Transform(frame);
    // the data path carries the words
    if (plan_.depth > 8) regs.dataPath = (regs.dataPath & ~(7u << 3)) | (plan_.carry == 12 ? 3u : 7u) << 3;
    // out_ stays valid until this stage's next Apply.
    return out_;
}

} // namespace qvl::sim
