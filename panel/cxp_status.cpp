// Status words to texts: bit rates and link counts by the words of the
// mode rows (anything else is "Unknown"); the link word bit by bit.
#include "cxp_status.h"

namespace {

struct Word {
    u32 value;
    const char* text;
};

constexpr Word kBitRates[] = {{0xC0091002, "1.25 Gbps"},
                              {0xC0091003, "2.5 Gbps"},
                              {0xC0091004, "3.125 Gbps"},
                              {0xC0091005, "5 Gbps"},
                              {0xC0091006, "6.25 Gbps"}};
constexpr Word kDiscoveries[] = {{0xC0091202, "1 Link"}, {0xC0091203, "2 Links"}, {0xC0091204, "4 Links"}};

constexpr u32 kCameraDiscovered = 0x1;
constexpr u32 kPowered = 0x2;
constexpr u32 kUnavailable = 0x4;
constexpr u32 kTripped = 0x8;
constexpr u32 kLinkInUse = 0x100;    // link n: << n
constexpr u32 kLinkMaster = 0x10000; // link n: << n

template <size_t N> const char* TextOf(const Word (&words)[N], u32 value)
{
    for (const Word& w : words)
        if (w.value == value) return w.text;
    return "Unknown";
}

} // namespace

tQvwCxpStatusText QvwCxpStatusText(u32 bitRate, u32 discovery, u32 link)
{
    tQvwCxpStatusText t;
    t.bitRate = TextOf(kBitRates, bitRate);
    t.discovery = TextOf(kDiscoveries, discovery);
    t.cameraDiscovered = (link & kCameraDiscovered) ? "Yes" : "No";
    t.pocxp = (link & kPowered) ? "Powered" : (link & kUnavailable) ? "Unavailable" : "";
    if (link & kTripped) t.pocxp += " Tripped";
    for (unsigned n = 0; n < 4; ++n) {
        t.links[n] = (link & kLinkInUse << n) ? "IN USE" : "Not in use";
        if (link & kLinkMaster << n) t.links[n] += ", Master";
    }
    return t;
}
