// The second family's parameters (see cxp_params.h).
#include "cxp_params.h"

#include <cstring>

#include "common/err_info.h"
#include "base/models.h"
#include "family2_build.h"
#include "params/param_ops.h"
#include "params/param_table.h"
#include "pcie_config.h"
#include "base/value_words.h"

namespace qvd2 {

namespace {

using C = QvdCheck;
using W = QvdWhere;

// From kPowerFirmware on, LinkStatus reads the power word and MapPower writes the power control
// word. From kPowerCodeFirmware on, both use the newer layout: a two-bit trip code, a supply
// reading, and the control bits at 0-2.
constexpr u32 kPowerFirmware = 0xB0100;     // power status and control
constexpr u32 kPowerCodeFirmware = 0xB0102; // power codes, measurement
constexpr u32 kDiscovered = 0x3, kMaster = 0x4;
// Bit 24 of the power word counts as power on on any firmware from kPowerFirmware. Bit 25 is a
// trip flag only below kPowerCodeFirmware; from there on LinkStatus reads bits 24-25 together as a
// code.
constexpr u32 kPowerOn = 1u << 24, kPowerTripOld = 1u << 25;
// Compared with the low 12 bits of the supply word; a reading below 600 sets bit 2 of the link
// status.
constexpr u32 kLowSupply = 600;

// A mode row: an enumerated value with bounds 1 and hi, kept in the channel's log word `word`, set
// and got through the channel, shown in hex under name.
constexpr QvdParamRow Mode(eParam id, u32 hi, u32 word, const char* name)
{
    return {id, C::Enum, 1, hi, W::Chan, W::Chan, word, QvdText::Hex, name};
}

// Read-only rows: a set is refused (4 with the name, 8 "Bad parameter" for
// these, which the name table does not name); get as given. The link status
// is refused as an unknown parameter is, with 2 "Bad parameter".
constexpr QvdParamRow Status(eParam id, W get)
{
    return {id, C::Any, 0, 0, id == QVL_CXP_LINK_STATUS ? W::None : W::ReadOnly, get, 0};
}

// Looked up by identifier through Find, so the order of rows does not matter.
// QVD_CXP_STATUS_UNUSED has no get of its own.
const QvdParamRow kCoaxpressRows[] = {
    Mode(QVL_CXP_BITRATE_MODE, 6, L_CXP_BITRATE_MODE, "QVL_CXP_BITRATE_MODE"),
    Mode(QVL_CXP_POCXP_MODE, 4, L_CXP_POCXP_MODE, "QVL_CXP_POCXP_MODE"),
    Mode(QVL_CXP_DISCOVERY_MODE, 4, L_CXP_DISCOVERY_MODE, "QVL_CXP_DISCOVERY_MODE"),
    Status(QVL_CXP_LINK_STATUS, W::Special),
    Status(QVL_CXP_BITRATE_STATUS, W::Special),
    Status(QVD_CXP_STATUS_UNUSED, W::None),
    Status(QVL_CXP_DISCOVERY_STATUS, W::Special),
    Status(QVL_PCIE_LINK_INFO, W::Special),
};

// The Camera Link build has no CoaXPress parameters; it refuses a set of
// their statuses as the CoaXPress build does.
const QvdParamRow kCameraLinkRows[] = {
    Status(QVL_CXP_LINK_STATUS, W::None),   Status(QVL_CXP_BITRATE_STATUS, W::None),
    Status(QVD_CXP_STATUS_UNUSED, W::None), Status(QVL_CXP_DISCOVERY_STATUS, W::None),
    Status(QVL_PCIE_LINK_INFO, W::Special),
};

// A linear scan where the first row with id wins. N comes from the array, so rows can be added
// without a count. Null goes back through QVD_Family2ParamRow for identifiers this family does not
// add.
template <size_t N> const QvdParamRow* Find(const QvdParamRow (&rows)[N], eParam id)
{
    for (const QvdParamRow& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

// Read on every call; it picks the row table and decides whether the CoaXPress defaults and
// mapping run.
bool Coaxpress() { return g_sQvdFamily2Build.fCoaxpress != 0; }

// Log holds the channel's parameter words, indexed by L_*. Extra holds the words the mappers below
// fill, indexed by CX_*.
u32* Log(QvdChan* channel) { return Set(channel).adwLog; }
u32* Extra(QvdChan* channel) { return Set(channel).adwExtra; }
u32 Firmware(QvdChan* channel) { return channel->psQvdBoard->dwFirmwareVersion; }
bool PcbRevision(QvdChan* channel) { return channel->psQvdBoard->sCaps.dwPcbRevision != 0; }

// A PCI Express link code: 4 x width class + speed, 0 when either is none
// of those listed. x16 has no class: these boards' links are x8 at most.
u32 LinkCode(u32 speed, u32 width)
{
    static const struct {
        u32 lanes, widthClass;
    } kWidths[] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {12, 5}, {32, 7}};
    // Only speeds 1 and 2 give a code. Example: speed 2 and width 8 give 4 x 4 + 2 = 18 (0x12).
    // Width 16 matches no entry and gives 0.
    if (speed < 1 || speed > 2) return 0;
    for (const auto& w : kWidths)
        if (w.lanes == width) return 4 * w.widthClass + speed;
    return 0;
}

// Links 0..3 discovered (bit n: link n), from the last read-back.
u32 DiscoveredLinks(const QvdCxpReadBack& rb)
{
    // Both bits 0-1 must be set for a link to count. Example: adwDiscovery {3, 3, 1, 0} gives 0x3;
    // link 2 has only bit 0 and is left out.
    u32 links = 0;
    for (u32 n = 0; n < QVD_CXP_LINK_COUNT; ++n)
        if ((rb.adwDiscovery[n] & kDiscovered) == kDiscovered) links |= 1u << n;
    return links;
}

// The links a discovery mode connects the camera through.
eStat ConnectedLinks(QvdChan* channel, u32* links)
{
    constexpr const char* kGet = "QVD_ParameterGet";
    // The mode is taken from the requested log word, not from the read-back. The automatic and 1X
    // modes fall to the default, link 0 alone.
    switch (Log(channel)[L_CXP_DISCOVERY_MODE]) {
    case QVD_CXP_DISCOVERY_2X: {
        char model[QVL_TEXT_SIZE] = "";
        QVD_PropertyGet(channel, model, "Model");
        // An empty Model string means the property could not be read, reported as a
        // flash-properties failure.
        if (model[0] == '\0')
            return QVD_Fail(kGet, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain Model property string", channel);
        // The two named models wire their second link differently: links 0 and 1 (0x3) on one,
        // links 0 and 2 (0x5) on the other. Any other model fails with not supported.
        if (std::strcmp(model, "TW-KST-TEAK-2PE8") == 0) return *links = 0x3, QVL_OK;
        if (std::strcmp(model, "TW-KST-SPRUCE-2PE8") == 0) return *links = 0x5, QVL_OK;
        return QVD_Fail(kGet, QVL_ERR_NOT_SUPPORTED, "Second link not supported on this board", channel);
    }
    case QVD_CXP_DISCOVERY_4X:
        return *links = 0xF, QVL_OK;
    default:
        return *links = 0x1, QVL_OK;
    }
}

eStat LinkStatus(QvdChan* channel, u32* out)
{
    const QvdCxpReadBack& rb = channel->psQvdBoard->sCxpReadBack;
    const u32 firmware = Firmware(channel);
    const u32 discovered = DiscoveredLinks(rb);
    u32 connected = 0;
    eStat status = ConnectedLinks(channel, &connected);
    if (status != QVL_OK) return status;
    // Bit 0 needs every connected link discovered. Example: connected 0x5 and discovered 0x7 sets
    // it; discovered 0x1 does not.
    u32 word = (discovered & connected) == connected ? 0x1 : 0;
    if (firmware >= kPowerFirmware && (rb.adwPower[0] & kPowerOn)) word |= 0x2;
    if (firmware >= kPowerCodeFirmware) {
        // Code 2 means bit 25 set and bit 24 clear; it reports a trip in bit 3.
        if ((rb.adwPower[0] >> 24 & 3) == 2) word |= 0x8;
        if ((rb.adwSupply[0] & 0xFFF) < kLowSupply) word |= 0x4;
    } else if (firmware >= kPowerFirmware && (rb.adwPower[0] & kPowerTripOld) &&
               Log(channel)[L_CXP_POCXP_MODE] != QVD_CXP_POCXP_OFF) {
        word |= 0x8;
    }
    // Discovered links go to bits 8-11 and master links to bits 16-19. Example: 4X, all four
    // discovered, master on link 0: 0x1 | 0xF00 | 0x10000 = 0x10F01, plus any power bits.
    word |= discovered << 8;
    for (u32 n = 0; n < QVD_CXP_LINK_COUNT; ++n)
        if (rb.adwDiscovery[n] & kMaster) word |= 1u << (16 + n);
    *out = word;
    return QVL_OK;
}

u32 BitRateStatus(const QvdCxpReadBack& rb)
{
    // Only link 0's SerDes code is looked at. The i-th code gives CXP1 + i, so 0x38 gives CXP1 +
    // 2; any other code gives unknown.
    static const u32 kCodes[] = {0x28, 0x30, 0x38, 0x40, 0x48};
    for (u32 i = 0; i < 5; ++i)
        if (rb.adwSerDes[0] == kCodes[i]) return QVD_CXP_BITRATE_CXP1 + i;
    return QVD_CXP_BITRATE_UNKNOWN;
}

u32 DiscoveryStatus(const QvdCxpReadBack& rb)
{
    // Counts the discovered links. Three or none of them give unknown, since no mode uses that
    // count.
    switch (__builtin_popcount(DiscoveredLinks(rb))) {
    case 1:
        return QVD_CXP_DISCOVERY_1X;
    case 2:
        return QVD_CXP_DISCOVERY_2X;
    case 4:
        return QVD_CXP_DISCOVERY_4X;
    default:
        return QVD_CXP_DISCOVERY_UNKNOWN;
    }
}

// Sets word's bits in mask to bits, the others kept.
void Put(u32& word, u32 mask, u32 bits) { word = (word & ~mask) | bits; }

// A select word: one bit per mode, the first mode's at bit 0.
eStat MapSelect(QvdChan* channel, u32 word, u32 first, u32 last, QvdChanExtraWord select, u32 bits, const char* invalid)
{
    // On a mode outside first..last the select word is left as it was. Otherwise the bits in
    // `bits` are cleared and one bit is set. Example: first + 2 sets 0x4.
    const u32 mode = Log(channel)[word];
    if (mode < first || mode > last) return QVD_Fail("QVD_L2R_Cxp", QVL_ERR_BAD_PARAMETER_VALUE, invalid, channel);
    Put(Extra(channel)[select], bits, 1u << (mode - first));
    return QVL_OK;
}

eStat MapPower(QvdChan* channel)
{
    const u32 mode = Log(channel)[L_CXP_POCXP_MODE];
    // The range is checked before the firmware, so a bad mode fails even where nothing would be
    // written.
    if (mode < QVD_CXP_POCXP_AUTO || mode > QVD_CXP_POCXP_FORCE_ON)
        return QVD_Fail("QVD_L2R_Cxp", QVL_ERR_BAD_PARAMETER_VALUE, "Invalid POCXP mode", channel);
    const u32 firmware = Firmware(channel);
    if (firmware < kPowerFirmware) return QVL_OK; // no power control
    const bool older = firmware < kPowerCodeFirmware;
    // Older firmware puts off at bit 26 and force-on and trip reset at bits 24-25. Newer firmware
    // puts trip reset, off and force-on at bits 0-2.
    const u32 off = older ? 0x4000000u : 0x2u;
    const u32 on = QVD_PocxpForceOnBit(firmware);
    const u32 reset = QVD_PocxpTripResetBit(firmware);
    u32 bits = 0;
    switch (mode) {
    case QVD_CXP_POCXP_OFF:
        bits = off;
        break;
    case QVD_CXP_POCXP_TRIP_RESET:
        bits = reset;
        break;
    case QVD_CXP_POCXP_FORCE_ON:
        bits = on;
        break;
    default:
        // In automatic mode, force-on is set only when the board reports a non-zero PCB revision;
        // otherwise all three bits end up cleared.
        bits = PcbRevision(channel) ? on : 0;
    }
    // All three control bits are cleared first, so at most one of them stays set.
    Put(Extra(channel)[CX_POCXP_CONTROL], off | on | reset, bits);
    return QVL_OK;
}

} // namespace

const QvdParamRow* QVD_Family2ParamRow(eParam id)
{
    // The Camera Link table keeps the status rows, so a set of them is refused the same way in
    // both builds. The PCI Express link word can be got in both.
    return Coaxpress() ? Find(kCoaxpressRows, id) : Find(kCameraLinkRows, id);
}

eStat QVD_Family2ParamGet(QvdChan* channel, u32 param, void* value)
{
    // value must point to a u32. Identifiers other than these four fail as a bad parameter.
    u32* out = static_cast<u32*>(value);
    const QvdBoard& board = *channel->psQvdBoard;
    switch (param) {
    case QVL_PCIE_LINK_INFO:
        *out = QVD_PcieLinkInfo(board.dwPcieLinkCaps, board.dwPcieLinkStatus);
        return QVL_OK;
    case QVL_CXP_LINK_STATUS:
        return LinkStatus(channel, out);
    case QVL_CXP_BITRATE_STATUS:
        *out = BitRateStatus(board.sCxpReadBack);
        return QVL_OK;
    case QVL_CXP_DISCOVERY_STATUS:
        *out = DiscoveryStatus(board.sCxpReadBack);
        return QVL_OK;
    default:
        return QVD_Fail("QVD_ParameterGet", QVL_ERR_BAD_PARAMETER, "Bad parameter", channel);
    }
}

void QVD_Family2InitLogChannel(QvdChan* channel)
{
    // The extra words and their shadow are cleared in both builds; only the CoaXPress build sets
    // its three mode defaults.
    std::memset(Set(channel).adwExtra, 0, sizeof(Set(channel).adwExtra));
    std::memset(Set(channel).adwExtraShadow, 0, sizeof(Set(channel).adwExtraShadow));
    if (!Coaxpress()) return;
    Log(channel)[L_CXP_BITRATE_MODE] = QVD_CXP_BITRATE_AUTO;
    Log(channel)[L_CXP_POCXP_MODE] = QVD_CXP_POCXP_AUTO;
    Log(channel)[L_CXP_DISCOVERY_MODE] = QVD_CXP_DISCOVERY_AUTO;
}

eStat QVD_L2R_DataSource(QvdChan* channel)
{
    // Runs only when the data source changed since the last mapping. An invalid value fails and
    // leaves CX_DATA_SOURCE as it was.
    if (!Changed(channel, L_DATASRC)) return QVL_OK;
    const u32 source = Log(channel)[L_DATASRC];
    u32 word = 0;
    // The three sources map to 0, 1 and 3; the word 2 is never written.
    if (source == QVL_DATASRC + 1) {
        word = 0;
    } else if (source == QVL_DATASRC + 2) {
        word = 1;
    } else if (source == QVL_DATASRC + 3) {
        word = 3;
    } else {
        return QVD_Fail("QVD_L2R_Camera", QVL_ERR_BAD_PARAMETER_VALUE, "Invalid data source", channel);
    }
    Extra(channel)[CX_DATA_SOURCE] = word;
    return QVL_OK;
}

eStat QVD_L2R_Cxp(QvdChan* channel)
{
    eStat status = QVL_OK;
    // Each mode is mapped only when it changed. The first failure skips the later mappings in this
    // pass, so a bad bit rate leaves the power and discovery words unmapped.
    if (Changed(channel, L_CXP_BITRATE_MODE)) {
        status = MapSelect(channel, L_CXP_BITRATE_MODE, QVD_CXP_BITRATE_AUTO, QVD_CXP_BITRATE_CXP6,
                           CX_CXP_BITRATE_SELECT, 0x3F, "Invalid CXP bit rate");
    }
    if (status == QVL_OK && Changed(channel, L_CXP_POCXP_MODE)) status = MapPower(channel);
    if (status == QVL_OK && Changed(channel, L_CXP_DISCOVERY_MODE)) {
        status = MapSelect(channel, L_CXP_DISCOVERY_MODE, QVD_CXP_DISCOVERY_AUTO, QVD_CXP_DISCOVERY_4X,
                           CX_CXP_DISCOVERY_SELECT, 0xF, "Invalid CXP discovery mode");
    }
    return status;
}

eStat QVD_MapFamily2(QvdChan* channel)
{
    eStat status = QVD_L2R_DataSource(channel);
    // This reads as (status == QVL_OK && Coaxpress()) ? ... : status, so the Camera Link build
    // returns the data-source result alone.
    return status == QVL_OK && Coaxpress() ? QVD_L2R_Cxp(channel) : status;
}

u32 QVD_PcieLinkInfo(u32 capabilities, u32 controlStatus)
{
    using namespace pcie_link_capabilities;
    using namespace pcie_link_status;
    // Example: negotiated speed 2 width 4 gives 14; capable speed 2 width 8 gives 18. The result
    // is 18 << 8 | 14 = 0x120E.
    const u32 negotiated = LinkCode(QvdGet(controlStatus, kSpeed), QvdGet(controlStatus, kWidth));
    const u32 capable = LinkCode(QvdGet(capabilities, kMaxSpeed), QvdGet(capabilities, kMaxWidth));
    return capable << 8 | negotiated;
}

u32 QVD_PocxpTripResetBit(u32 firmware)
{
    // Three firmware tiers: bit 0 from kPowerCodeFirmware, bit 25 from kPowerFirmware, and no bit
    // below that. QVD_PocxpForceOnBit follows the same tiers.
    return firmware >= kPowerCodeFirmware ? 0x1u : firmware >= kPowerFirmware ? 0x2000000u : 0u;
}

u32 QVD_PocxpForceOnBit(u32 firmware)
{
    return firmware >= kPowerCodeFirmware ? 0x4u : firmware >= kPowerFirmware ? 0x1000000u : 0u;
}

} // namespace qvd2
