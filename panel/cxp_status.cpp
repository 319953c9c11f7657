// The CoaXPress mode rows, and status words to texts: bit rates and link
// counts by the words of the mode rows (anything else is "Unknown"); the
// link word bit by bit.
#include "cxp_status.h"

const tQvwComboRow kQvwCxpBitRates[] = {{QVL_CXP_BITRATE_MODE + 1, "Automatic"},
                                        {QVL_CXP_BITRATE_MODE + 2, "1.25 Gbps"},
                                        {QVL_CXP_BITRATE_MODE + 3, "2.5 Gbps"},
                                        {QVL_CXP_BITRATE_MODE + 4, "3.125 Gbps"},
                                        {QVL_CXP_BITRATE_MODE + 5, "5 Gbps"},
                                        {QVL_CXP_BITRATE_MODE + 6, "6.25 Gbps"},
                                        {0xFFFFFFFF, ""}};
const tQvwComboRow kQvwCxpDiscoveries[] = {{QVL_CXP_DISCOVERY_MODE + 1, "Automatic"},
                                           {QVL_CXP_DISCOVERY_MODE + 2, "1 Link"},
                                           {QVL_CXP_DISCOVERY_MODE + 3, "2 Links"},
                                           {QVL_CXP_DISCOVERY_MODE + 4, "4 Links"},
                                           {0xFFFFFFFF, ""}};

namespace {

constexpr u32 kCameraDiscovered = 0x1;
constexpr u32 kPowered = 0x2;
constexpr u32 kUnavailable = 0x4;
constexpr u32 kTripped = 0x8;
constexpr u32 kLinkInUse = 0x100;    // link n: << n
constexpr u32 kLinkMaster = 0x10000; // link n: << n

// The text of a status word: a row after "Automatic", which is no status.
const char* TextOf(const tQvwComboRow* rows, u32 value)
{
    for (const tQvwComboRow* row = rows + 1; row->text[0] != '\0'; ++row)
        if (row->value == value) return row->text;
    return "Unknown";
}

} // namespace

tQvwCxpStatusText QvwCxpStatusText(u32 bitRate, u32 discovery, u32 link)
{
    tQvwCxpStatusText t;
    t.bitRate = TextOf(kQvwCxpBitRates, bitRate);
    t.discovery = TextOf(kQvwCxpDiscoveries, discovery);
    t.cameraDiscovered = (link & kCameraDiscovered) ? "Yes" : "No";
    t.pocxp = (link & kPowered) ? "Powered" : (link & kUnavailable) ? "Unavailable" : "";
    if (link & kTripped) t.pocxp += " Tripped";
    for (unsigned n = 0; n < 4; ++n) {
        t.links[n] = (link & kLinkInUse << n) ? "IN USE" : "Not in use";
        if (link & kLinkMaster << n) t.links[n] += ", Master";
    }
    return t;
}
