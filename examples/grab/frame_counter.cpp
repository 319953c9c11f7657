#include "frame_counter.h"

#include "qvl.h"

namespace {

// How a format stores the camera's samples.
enum class Store {
    None,     // not whole
    Bytes,    // one byte per sample
    Words,    // one 16-bit word per sample
    Packed12, // two 12-bit samples in three bytes, most significant bits first
    Word30,   // one 32-bit word per pixel, 10 bits per component
};

struct Layout {
    Store store = Store::None;
    uint32_t pixelUnits = 1; // bytes (Bytes), words (Words) per pixel
    // Unit of red, green and blue inside a pixel (colour formats); for
    // Word30 the bit position of each component.
    uint32_t r = 0, g = 0, b = 0;
    uint32_t maxDepth = 8; // deepest camera sample the format keeps whole
};

Layout Grey(Store store, uint32_t maxDepth) { return {store, 1, 0, 0, 0, maxDepth}; }
Layout Colour(Store store, uint32_t units, uint32_t r, uint32_t g, uint32_t b, uint32_t maxDepth)
{
    return {store, units, r, g, b, maxDepth};
}

Layout LayoutOf(const CounterSource& s)
{
    switch (s.format) {
    case QVL_DST_FORMAT_MONO8:
    case QVL_DST_FORMAT_BAYER8:
        return Grey(Store::Bytes, 8);
    case QVL_DST_FORMAT_MONO10:
    case QVL_DST_FORMAT_MONO12:
    case QVL_DST_FORMAT_MONO14:
    case QVL_DST_FORMAT_MONO16:
    case QVL_DST_FORMAT_BAYER10:
    case QVL_DST_FORMAT_BAYER12:
    case QVL_DST_FORMAT_BAYER14:
    case QVL_DST_FORMAT_BAYER16:
        return Grey(Store::Words, 16);
    case QVL_DST_FORMAT_MONO12B:
    case QVL_DST_FORMAT_MONO12X2:
        return Grey(Store::Packed12, 12);
    default:
        break;
    }
    // The board keeps a Bayer camera's mosaic in the colour formats: the
    // library, not the buffer, makes the colour.
    if (s.bayerCamera) return {};
    switch (s.format) {
    case QVL_DST_FORMAT_RGB24:
        return Colour(Store::Bytes, 3, 2, 1, 0, 8);
    case QVL_DST_FORMAT_BGR24:
        return Colour(Store::Bytes, 3, 0, 1, 2, 8);
    case QVL_DST_FORMAT_BGRX32:
        return Colour(Store::Bytes, 4, 2, 1, 0, 8);
    case QVL_DST_FORMAT_RGBX32:
        return Colour(Store::Bytes, 4, 0, 1, 2, 8);
    case QVL_DST_FORMAT_XBGR32:
        return Colour(Store::Bytes, 4, 3, 2, 1, 8);
    case QVL_DST_FORMAT_XRGB32:
        return Colour(Store::Bytes, 4, 1, 2, 3, 8);
    case QVL_DST_FORMAT_RGB48:
    case QVL_DST_FORMAT_RGB36:
        return Colour(Store::Words, 3, 2, 1, 0, 16);
    case QVL_DST_FORMAT_BGR48:
    case QVL_DST_FORMAT_BGR36:
        return Colour(Store::Words, 3, 0, 1, 2, 16);
    case QVL_DST_FORMAT_RGB32:
        return Colour(Store::Word30, 1, 22, 12, 0, 10);
    case QVL_DST_FORMAT_BGR32:
        return Colour(Store::Word30, 1, 0, 12, 22, 10);
    default:
        return {};
    }
}

bool IsColour(const Layout& l) { return l.pixelUnits > 1 || l.store == Store::Word30; }

uint32_t Word16(const uint8_t* p, bool swapped)
{
    return swapped ? uint32_t(p[0]) << 8 | p[1] : p[0] | uint32_t(p[1]) << 8;
}

uint32_t Word32(const uint8_t* p, bool swapped)
{
    return swapped ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes of the buffer the first four samples need.
size_t BytesNeeded(const Layout& l, bool rgbCamera)
{
    const uint32_t pixels = IsColour(l) && rgbCamera ? 2 : 4;
    switch (l.store) {
    case Store::Bytes:
        return size_t(pixels) * l.pixelUnits;
    case Store::Words:
        return size_t(pixels) * l.pixelUnits * 2;
    case Store::Packed12:
        return 6;
    case Store::Word30:
        return size_t(pixels) * 4;
    default:
        return 0;
    }
}

// Unit u (a byte, or a word) of the buffer.
uint32_t Unit(const Layout& l, const uint8_t* buffer, size_t u, bool swapped)
{
    return l.store == Store::Words ? Word16(buffer + 2 * u, swapped) : buffer[u];
}

// Component c (0 red, 1 green, 2 blue) of pixel p of a colour format.
uint32_t Component(const Layout& l, const uint8_t* buffer, uint32_t p, uint32_t c, bool swapped)
{
    const uint32_t at[3] = {l.r, l.g, l.b};
    if (l.store == Store::Word30) return Word32(buffer + 4 * size_t(p), swapped) >> at[c] & 0x3FF;
    return Unit(l, buffer, size_t(p) * l.pixelUnits + at[c], swapped);
}

// Sample i (0..3) in the camera's sending order.
uint32_t Sample(const Layout& l, const CounterSource& s, const uint8_t* buffer, uint32_t i)
{
    if (l.store == Store::Packed12) {
        const uint8_t* q = buffer + 3 * (i / 2);
        return i % 2 == 0 ? uint32_t(q[0]) << 4 | q[1] >> 4 : uint32_t(q[1] & 0xF) << 8 | q[2];
    }
    if (!IsColour(l)) return Unit(l, buffer, i, s.swapped);
    // An RGB camera sends r, g, b of each pixel; a mono camera's sample
    // reaches every component of its pixel.
    return s.rgbCamera ? Component(l, buffer, i / 3, i % 3, s.swapped) : Component(l, buffer, i, 1, s.swapped);
}

} // namespace

bool CounterReadable(const CounterSource& source)
{
    const Layout l = LayoutOf(source);
    return l.store != Store::None && source.depth <= l.maxDepth;
}

CounterRead ReadFrameCounter(const CounterSource& source, const uint8_t* buffer, size_t bytes, uint32_t* counter)
{
    if (!CounterReadable(source)) return CounterRead::NotKept;
    const Layout l = LayoutOf(source);
    if (buffer == nullptr || bytes < BytesNeeded(l, source.rgbCamera)) return CounterRead::TooShort;
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t sample = Sample(l, source, buffer, i);
        if (sample > 0xFF) return CounterRead::NotBytes;
        value |= sample << (8 * i);
    }
    *counter = value;
    return CounterRead::Read;
}

void FrameCounterCheck::Add(uint32_t counter)
{
    if (frames_++ == 0) {
        first_ = last_ = counter;
        return;
    }
    const uint32_t step = counter - last_; // modulo 2^32: the counter may wrap
    if (step == 0 || step > 0x80000000u) {
        ++repeated_; // the same frame again, or an older one
        return;
    }
    lost_ += step - 1;
    last_ = counter;
}

bool FrameCounterCheck::Counts(double seconds) const
{
    if (unreadable_ != 0 || Still()) return false;
    return double(lost_) <= kMaxCameraFramesPerSecond * (seconds > 0 ? seconds : 0) + 1;
}
