// Baseline JPEG block decoder (see jpeg_decoder.h).
#include "jpeg_decoder.h"

#include <algorithm>
#include <cstring>

#include "jpeg_dct.h"

namespace imk::jpeg {
namespace {

// Reads the entropy-coded bits, most significant first.  A stuffed 0x00 after
// 0xFF is dropped.  The data ends at its length or at a marker (0xFF followed
// by anything else); from there on the reader delivers one bits, which no
// Huffman code consists of.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : p_(data), end_(data + length) { }

    // Looks the next symbol up: first on kFastBits bits, then on the full
    // width.  The entry's length is not consumed.
    DecodeEntry lookUp(const DecodeTable& t)
    {
        if (bits_ < 32) fill();
        const DecodeEntry& e = t.fast[acc_ >> (64 - kFastBits)];
        return e.length ? e : t.entries[acc_ >> (64 - t.width)];
    }
    void skip(unsigned n)
    {
        acc_ <<= n;
        bits_ -= static_cast<int>(n);
    }
    // Reads `size` magnitude bits and extends them to a signed value.  Called
    // after a look-up, which leaves at least 32 bits in the buffer: enough for
    // a code and its magnitude bits.
    int32_t value(unsigned size)
    {
        if (size == 0) return 0;
        const int32_t bits = static_cast<int32_t>(acc_ >> (64 - size));
        skip(size);
        return bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    }
    bool metEoi() const { return eoi_; }

private:
    void fill()
    {
        // Eight bytes at once while no 0xFF (stuffing or marker) is among them.
        if (!marker_ && end_ - p_ >= 8) {
            uint64_t word;
            std::memcpy(&word, p_, 8);
            word = __builtin_bswap64(word);
            const uint64_t inverted = ~word;
            const bool hasFF = ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
            if (!hasFF) {
                const int take = (64 - bits_) / 8;
                acc_ |= word >> bits_;
                bits_ += 8 * take;
                if (bits_ < 64) acc_ &= ~(~uint64_t{0} >> bits_);
                p_ += take;
                return;
            }
        }
        while (bits_ <= 56) {
            uint8_t b = 0xFF;
            if (p_ < end_ && !marker_) {
                b = *p_++;
                if (b == 0xFF && p_ < end_) {
                    if (*p_ == 0x00) {
                        ++p_;
                    } else {
                        marker_ = true;
                        eoi_ = *p_ == 0xD9;
                    }
                }
            }
            acc_ |= static_cast<uint64_t>(b) << (56 - bits_);
            bits_ += 8;
        }
    }

    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool marker_ = false;
    bool eoi_ = false;
};

enum class BlockFault { None, Dc, Ac, TooMany };

// Decodes one block into dequantised coefficients in natural order.
// Decodes the symbols of one block: returns the DC difference through `dc`
// and hands each AC value with its zig-zag position to `store`.
template <typename Store> BlockFault decodeBlock(BitReader& in, const ComponentDecoder& c, int32_t& dc, Store store)
{
    const DecodeEntry d = in.lookUp(*c.dc);
    if (d.size == kNoCode || d.size > 11) return BlockFault::Dc;
    in.skip(d.length);
    dc = in.value(d.size);
    const DecodeTable& ac = *c.ac;
    for (unsigned k = 1; k < 64;) {
        const DecodeEntry e = in.lookUp(ac);
        if (e.size == kNoCode || e.size > 10) return BlockFault::Ac;
        in.skip(e.length);
        if (e.size == 0) {
            if (e.run != 15) break; // end of block
            k += 16;                // sixteen zeros
            if (k > 64) return BlockFault::TooMany;
            continue;
        }
        k += e.run;
        if (k > 63) return BlockFault::TooMany;
        store(k, in.value(e.size));
        ++k;
    }
    return BlockFault::None;
}

const BlockPlan kGrayPlan[] = {{0, "", 0, 0, 1, false}};
const BlockPlan k422Plan[] = {
    {0, "Y1: ", 0, 0, 2, false}, {0, "Y2: ", 16, 0, 2, false}, {1, "U: ", 1, 0, 4, false}, {2, "V: ", 3, 0, 4, false}};
const BlockPlan k420Plan[] = {{0, "Y1: ", 0, 0, 2, false},  {0, "Y2: ", 16, 0, 2, false}, {0, "Y3: ", 0, 8, 2, false},
                              {0, "Y4: ", 16, 8, 2, false}, {1, "U: ", 1, 0, 4, true},    {2, "V: ", 3, 0, 4, true}};

DecodeResult fault(BlockFault f, const BlockPlan& block, const BitReader& in)
{
    DecodeResult r;
    if (in.metEoi()) {
        r.code = 0x100B0001;
        r.message = "Unexpected EOI - processing byte 2";
        return r;
    }
    r.code = 0x100B0000;
    r.block = block.name;
    r.message = f == BlockFault::Dc   ? "corrupt DC Huffman sequence"
                : f == BlockFault::Ac ? "corrupt AC Huffman sequence"
                                      : "corrupt AC Huffman sequence (> 63 coeffs read)";
    return r;
}

} // namespace

unsigned mcuWidth(McuLayout layout) { return layout == McuLayout::Gray ? 8 : 16; }
unsigned mcuHeight(McuLayout layout) { return layout == McuLayout::YUV420 ? 16 : 8; }

const BlockPlan* blockPlan(McuLayout layout, size_t& count)
{
    switch (layout) {
    case McuLayout::Gray:
        count = 1;
        return kGrayPlan;
    case McuLayout::YUV422:
        count = 4;
        return k422Plan;
    case McuLayout::YUV420:
        break;
    }
    count = 6;
    return k420Plan;
}

namespace {

template <unsigned Step, bool Repeat> void placeRows(const uint8_t* samples, uint8_t* out, size_t bytesPerLine)
{
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = samples + 8 * y;
        for (unsigned copy = 0; copy < (Repeat ? 2u : 1u); ++copy, out += bytesPerLine)
            for (unsigned x = 0; x < 8; ++x) out[x * Step] = row[x];
    }
}

} // namespace

void placeBlock(const uint8_t samples[64], uint8_t* mcu, size_t bytesPerLine, const BlockPlan& p)
{
    uint8_t* out = mcu + p.line * bytesPerLine + p.x;
    if (p.step == 1) return placeRows<1, false>(samples, out, bytesPerLine);
    if (p.step == 2) return placeRows<2, false>(samples, out, bytesPerLine);
    if (p.repeat) return placeRows<4, true>(samples, out, bytesPerLine);
    placeRows<4, false>(samples, out, bytesPerLine);
}

namespace {

// Writes the samples of one colour MCU (Y1 Y2 [Y3 Y4] Cb Cr) as Y0 U Y1 V
// bytes, a pixel pair at a time.
void placeColourMcu(const uint8_t (*samples)[64], bool twoByTwo, uint8_t* out, size_t bytesPerLine)
{
    const unsigned lines = twoByTwo ? 16 : 8;
    const uint8_t* cb = samples[twoByTwo ? 4 : 2];
    const uint8_t* cr = samples[twoByTwo ? 5 : 3];
    for (unsigned line = 0; line < lines; ++line, out += bytesPerLine) {
        const uint8_t* left = samples[line < 8 ? 0 : 2] + 8 * (line % 8);
        const uint8_t* right = samples[line < 8 ? 1 : 3] + 8 * (line % 8);
        const unsigned chromaRow = 8 * (twoByTwo ? line / 2 : line);
        for (unsigned pair = 0; pair < 8; ++pair) {
            const uint8_t* y = (pair < 4 ? left : right) + 2 * (pair % 4);
            uint8_t* p = out + 4 * pair;
            p[0] = y[0];
            p[1] = cb[chromaRow + pair];
            p[2] = y[1];
            p[3] = cr[chromaRow + pair];
        }
    }
}

} // namespace

int32_t predict(int32_t& predictor, int32_t difference)
{
    // Bounded, so that corrupt data cannot overflow the predictor.
    predictor = std::clamp(predictor + difference, -32768, 32767);
    return predictor;
}

int32_t dequantise(int32_t value, uint8_t step) { return std::clamp(value * step, -kMaxDequantised, kMaxDequantised); }

DecodeResult decodeImage(const DecodeJob& job)
{
    size_t blocks = 0;
    const BlockPlan* plan = blockPlan(job.layout, blocks);
    const unsigned pixelBytes = job.layout == McuLayout::Gray ? 1 : 2;
    const unsigned mcuW = mcuWidth(job.layout), mcuH = mcuHeight(job.layout);

    BitReader in(job.data, job.length);
    int32_t predictors[3] = {0, 0, 0};
    int32_t coef[64] = {};
    uint8_t written[64]; // natural positions of the AC values in coef
    uint8_t mcuSamples[6][64];
    const bool colour = job.layout != McuLayout::Gray;
    int32_t* raw = job.blocks;
    for (uint32_t my = 0; my + mcuH <= job.height; my += mcuH) {
        uint8_t* band = job.out && !job.sink ? job.out + size_t{my} * job.bytesPerLine : job.out;
        for (uint32_t mx = 0; mx + mcuW <= job.width; mx += mcuW) {
            for (size_t b = 0; b < blocks; ++b) {
                const BlockPlan& p = plan[b];
                const ComponentDecoder& c = job.components[p.component];
                uint8_t* samples = mcuSamples[b];
                int32_t dc = 0;
                BlockFault f;
                if (raw) {
                    // Block image: the values as coded, DC as a difference.
                    std::memset(raw, 0, 64 * sizeof(int32_t));
                    f = decodeBlock(in, c, dc, [raw](unsigned k, int32_t v) { raw[k] = v; });
                    raw[0] = dc;
                    raw += 64;
                } else {
                    unsigned count = 0;
                    f = decodeBlock(in, c, dc, [&](unsigned k, int32_t v) {
                        const uint8_t n = kZigzagToNatural[k];
                        coef[n] = dequantise(v, c.steps[k]);
                        written[count++] = n;
                    });
                    coef[0] = dequantise(predict(predictors[p.component], dc), c.steps[0]);
                    if (count == 0) {
                        // DC alone: the transform gives DC / 8 everywhere.
                        const int32_t value = std::clamp(coef[0] >> 3, -128, 127) + 128;
                        std::memset(samples, value, 64);
                    } else {
                        inverseDct(coef, samples);
                        for (unsigned i = 0; i < count; ++i) coef[written[i]] = 0;
                    }
                }
                if (f != BlockFault::None) return fault(f, p, in);
                if (!raw && !colour) placeBlock(samples, band + size_t{mx} * pixelBytes, job.bytesPerLine, p);
            }
            if (!raw && colour)
                placeColourMcu(mcuSamples, job.layout == McuLayout::YUV420, band + size_t{mx} * pixelBytes,
                               job.bytesPerLine);
        }
        if (job.sink) job.sink->run(job.sink->context, band, my, mcuH);
    }
    return {};
}

} // namespace imk::jpeg
