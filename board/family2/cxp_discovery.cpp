// CoaXPress link discovery and bit rate: the set-ups and the bit-rate change.
#include "cxp_discovery.h"

#include "common/err_info.h"
#include "base/board_registers.h"
#include "base/models.h"
#include "cxp_control.h"
#include "params/update_cycle.h"

#include <cstring>

namespace qvd2 {

namespace {

// Discovery control and link-map words are spaced by QVD_CXP_LINK_STRIDE per link. Status words
// are 8 bytes apart, so link 2 is at offset +16. SerDes words are 4 bytes apart.
u32 ControlAddress(u32 link) { return QVD_RegOffset(BD_CXP_DISCOVERY_CONTROL) + link * QVD_CXP_LINK_STRIDE; }
u32 LinkMapAddress(u32 link) { return QVD_RegOffset(BD_CXP_LINK_MAP) + link * QVD_CXP_LINK_STRIDE; }
u32 StatusAddress(u32 link) { return QVD_RegOffset(BD_CXP_DISCOVERY_STATUS) + 8 * link; }
u32 SerDesAddress(u32 link) { return QVD_RegOffset(BD_CXP_SERDES) + 4 * link; }
// These are the values written to a link's discovery control word: free for automatic discovery,
// held while the rate changes, and fixed for a set-up.
constexpr u32 kFree = 0, kHeld = 1, kFixed = 3;
// Link 0 is mapped as the control link, and every other used link gets the further-link value.
constexpr u32 kMapControlLink = 12, kMapFurtherLink = 8;
constexpr u32 kDiscovered = 0x3, kMaster = 0x4;
constexpr u32 kAllLinks = 0xF;

bool Uses(u32 links, u32 n) { return (links >> n & 1) != 0; }

// The SerDes code of a fixed bit-rate mode; 0 for any other word.
u32 ModeCode(u32 mode)
{
    static const u32 codes[] = {0x28, 0x30, 0x38, 0x40, 0x48};
    // Modes outside CXP1 through CXP6, automatic included, give 0, and 0 is not a code in the
    // table.
    return mode >= QVD_CXP_BITRATE_CXP1 && mode <= QVD_CXP_BITRATE_CXP6 ? codes[mode - QVD_CXP_BITRATE_CXP1] : 0;
}

bool CodeValid(u32 code)
{
    // This tests the code against every fixed mode's code, so only a code from the table is valid.
    for (u32 mode = QVD_CXP_BITRATE_CXP1; mode <= QVD_CXP_BITRATE_CXP6; ++mode)
        if (ModeCode(mode) == code) return true;
    return false;
}

eStat WriteNow(QvdChan* channel, u32 offset, u32 value)
{
    eStat status = QVD_DRV_RegWriteUi32(channel, offset, value);
    // Each write is flushed at once, so the link steps reach the board in the order their callers
    // issue them.
    return status != QVL_OK ? status : QVD_DRV_RegFlush(channel);
}

eStat LinkCheck(QvdChan* channel, const char* function, u32 link, const char* message)
{
    if (link < QVD_CXP_LINKS) return QVL_OK;
    return QVD_Fail(function, QVL_ERR_INTERNAL, message, channel);
}

// The links discovered now (bit n: link n) and the master link.
eStat ReadLinks(QvdChan* channel, u32* discovered, u32* master)
{
    *discovered = 0;
    *master = QVD_CXP_LINKS;
    for (u32 n = 0; n < QVD_CXP_LINKS; ++n) {
        u32 word = 0;
        eStat status = QVD_DRV_RegReadUi32(channel, StatusAddress(n), &word);
        if (status != QVL_OK) return status;
        // A link counts as discovered only when both low status bits are set. For example, link 0
        // reading 0x3 and link 1 reading 0x7 give a discovered value of 0b11 and a master of 1.
        if ((word & kDiscovered) == kDiscovered) *discovered |= 1u << n;
        // The first link flagged as master wins. When none is flagged, link 0 is used.
        if ((word & kMaster) && *master == QVD_CXP_LINKS) *master = n;
    }
    if (*master == QVD_CXP_LINKS) *master = 0;
    return QVL_OK;
}

// The second link of a two-link set-up, by the board's model.
eStat SecondLink(QvdChan* channel, const char* function, u32* second)
{
    char model[QVL_TEXT_SIZE] = "";
    QVD_PropertyGet(channel, model, "Model");
    // An empty model string means the property could not be read.
    if (model[0] == '\0') {
        return QVD_Fail(function, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain Model property string", channel);
    }
    // One known model pairs link 0 with link 1 and the other pairs it with link 2. Any other model
    // has no two-link set-up.
    if (std::strcmp(model, "TW-KST-TEAK-2PE8") == 0) return *second = 1, QVL_OK;
    if (std::strcmp(model, "TW-KST-SPRUCE-2PE8") == 0) return *second = 2, QVL_OK;
    return QVD_Fail(function, QVL_ERR_NOT_SUPPORTED, "Second link not supported on this board", channel);
}

// The links a discovery mode fixes (none in automatic mode).
eStat SetupLinks(QvdChan* channel, const char* function, u32 mode, u32* links)
{
    u32 second = 0;
    eStat status = QVL_OK;
    switch (mode) {
    case QVD_CXP_DISCOVERY_AUTO:
        *links = 0;
        return QVL_OK;
    case QVD_CXP_DISCOVERY_1X:
        *links = 1;
        return QVL_OK;
    case QVD_CXP_DISCOVERY_2X:
        status = SecondLink(channel, function, &second);
        *links = 1u | 1u << second;
        return status;
    case QVD_CXP_DISCOVERY_4X:
        *links = kAllLinks;
        return QVL_OK;
    default:
        return QVD_Fail(function, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid CXP Discovery Mode", channel);
    }
}

eStat ReadConnectionConfig(QvdChan* channel, const char* function, u8 config[4])
{
    u32 count = 4;
    eStat status =
        QVD_CxpRegisterRead(channel, function, QVD_CXP_CONNECTION_CONFIG, config, &count, QVD_CXP_CAMERA_TIMEOUT_MS);
    // A read that delivers fewer than four bytes counts as an acknowledge error, without a further
    // report here.
    if (status == QVL_OK && count != 4) return QVL_ERR_CONTROL_ACK;
    return status;
}

eStat WriteConnectionConfig(QvdChan* channel, const char* function, u32 connections, u32 code)
{
    // The connection count goes in byte 1 and the rate code in byte 3. Sent most significant byte
    // first, connections 2 with code C form the word 0x000200CC.
    u8 config[4] = {0, static_cast<u8>(connections), 0, static_cast<u8>(code)};
    u32 count = 4;
    return QVD_CxpRegisterWrite(channel, function, QVD_CXP_CONNECTION_CONFIG, config, &count,
                                QVD_CXP_CAMERA_TIMEOUT_MS);
}

eStat CheckBitRateMode(QvdChan* channel, const char* function, u32 mode)
{
    if (mode == QVD_CXP_BITRATE_AUTO || ModeCode(mode) != 0) return QVL_OK;
    return QVD_Fail(function, QVL_ERR_INTERNAL, "Invalid CXP bitrate mode", channel);
}

// A fixed set-up of the links given, connections of them to the camera.
// The camera is told while discovery still runs (its connections, and the
// rate of a fixed bit-rate mode), then the links get their SerDes code and
// only then their fixed discovery, so that board and camera keep one rate.
eStat FixedSetup(QvdChan* channel, const char* function, const QvdCxpModes& modes, u32 links, u32 connections)
{
    u32 discovered = 0, master = 0;
    eStat status = CheckBitRateMode(channel, function, modes.dwBitRate);
    if (status == QVL_OK) status = ReadLinks(channel, &discovered, &master);
    if (status != QVL_OK) return status;
    u8 config[4] = {};
    // The camera is asked only when some link is already discovered. A failed read leaves
    // cameraRead false, so nothing is written to the camera.
    const bool cameraRead = discovered != 0 && ReadConnectionConfig(channel, function, config) == QVL_OK;
    // A rate the camera did not give is not used.
    const u32 cameraCode = cameraRead && CodeValid(config[3]) ? config[3] : 0;
    // In automatic mode the camera's own valid rate is kept. Otherwise the fixed mode's code is
    // used. A zero code leaves the SerDes rates untouched.
    const u32 code = modes.dwBitRate == QVD_CXP_BITRATE_AUTO ? cameraCode : ModeCode(modes.dwBitRate);
    // With no code to impose, the camera gets its own rate byte back, so only its connection count
    // changes.
    if (cameraRead && WriteConnectionConfig(channel, function, connections, code != 0 ? code : config[3]) != QVL_OK) {
        return QVD_Fail(function, QVL_ERR_INTERNAL,
                        connections == 1 ? "Failed to write camera CXP bit rate" : "Failed to set camera CXP bit rate",
                        channel);
    }
    for (u32 n = 0; code != 0 && status == QVL_OK && n < QVD_CXP_LINKS; ++n)
        if (Uses(links, n)) status = QVD_SetCxpSerDesBitRate(channel, n, code);
    // Every link gets a discovery control word: used links are fixed, and the rest are freed.
    for (u32 n = 0; status == QVL_OK && n < QVD_CXP_LINKS; ++n)
        status = QVD_SetCxpDiscoveryCtrl(channel, n, Uses(links, n) ? kFixed : kFree);
    for (u32 n = 0; status == QVL_OK && n < QVD_CXP_LINKS; ++n)
        if (Uses(links, n)) status = QVD_SetCxpDiscoveryLinkMap(channel, n, n == 0 ? kMapControlLink : kMapFurtherLink);
    return status;
}

} // namespace

eStat QVD_SetCxpDiscoveryCtrl(QvdChan* channel, u32 link, u32 value)
{
    eStat status = LinkCheck(channel, "QVD_SetCxpDiscoveryCtrl", link, "Unrecognised CXP control link");
    return status != QVL_OK ? status : WriteNow(channel, ControlAddress(link), value);
}

eStat QVD_SetCxpDiscoveryLinkMap(QvdChan* channel, u32 link, u32 value)
{
    eStat status = LinkCheck(channel, "QVD_SetCxpDiscoveryLinkMap", link, "Unrecognised CXP link");
    return status != QVL_OK ? status : WriteNow(channel, LinkMapAddress(link), value);
}

eStat QVD_SetCxpSerDesBitRate(QvdChan* channel, u32 link, u32 code)
{
    eStat status = LinkCheck(channel, "QVD_SetCxpSerDesBitRate", link, "Unrecognised CXP link");
    return status != QVL_OK ? status : WriteNow(channel, SerDesAddress(link), code);
}

eStat QVD_SetCxpDiscovery1X(QvdChan* channel, const QvdCxpModes& modes)
{
    return FixedSetup(channel, "QVD_SetCxpDiscovery1X", modes, 1, 1);
}

eStat QVD_SetCxpDiscovery2X(QvdChan* channel, const QvdCxpModes& modes)
{
    u32 links = 0;
    eStat status = SetupLinks(channel, "QVD_SetCxpDiscovery2X", QVD_CXP_DISCOVERY_2X, &links);
    return status != QVL_OK ? status : FixedSetup(channel, "QVD_SetCxpDiscovery2X", modes, links, 2);
}

eStat QVD_SetCxpDiscovery4X(QvdChan* channel, const QvdCxpModes& modes)
{
    return FixedSetup(channel, "QVD_SetCxpDiscovery4X", modes, kAllLinks, 4);
}

eStat QVD_SetCxpDiscovery(QvdChan* channel, const QvdCxpModes& modes)
{
    eStat status = QVL_OK;
    switch (modes.dwDiscovery) {
    case QVD_CXP_DISCOVERY_AUTO:
        // Automatic mode only frees every link. Rates and link maps are left as they are.
        for (u32 n = 0; status == QVL_OK && n < QVD_CXP_LINKS; ++n) status = QVD_SetCxpDiscoveryCtrl(channel, n, kFree);
        break;
    case QVD_CXP_DISCOVERY_1X:
        status = QVD_SetCxpDiscovery1X(channel, modes);
        break;
    case QVD_CXP_DISCOVERY_2X:
        status = QVD_SetCxpDiscovery2X(channel, modes);
        break;
    case QVD_CXP_DISCOVERY_4X:
        status = QVD_SetCxpDiscovery4X(channel, modes);
        break;
    default:
        return QVD_Fail("QVD_SetCxpDiscovery", QVL_ERR_BAD_PARAMETER_VALUE, "Invalid CXP Discovery Mode", channel);
    }
    // The settle wait is requested only after a successful set-up.
    if (status == QVL_OK) QVD_SettleLater(channel, QVD_CXP_SETTLE_MS);
    return status;
}

eStat QVD_SetCxpBitRate(QvdChan* channel, const QvdCxpModes& modes)
{
    constexpr const char* kFunction = "QVD_SetCxpBitRate";
    // In automatic mode the rate is left to discovery, so nothing is written.
    if (modes.dwBitRate == QVD_CXP_BITRATE_AUTO) return QVL_OK;
    const u32 code = ModeCode(modes.dwBitRate);
    if (code == 0) return QVD_Fail(kFunction, QVL_ERR_INTERNAL, "Invalid CXP bitrate mode", channel);
    u32 fixed = 0, discovered = 0, master = 0;
    eStat status = SetupLinks(channel, kFunction, modes.dwDiscovery, &fixed);
    if (status == QVL_OK) status = ReadLinks(channel, &discovered, &master);
    if (status != QVL_OK) return status;
    // The camera is told first; when it cannot be, the board's rate stays.
    u8 config[4] = {};
    // With nothing discovered, the camera is not read or written, and only the board's SerDes
    // rates change.
    if (discovered != 0) {
        status = ReadConnectionConfig(channel, kFunction, config);
        if (status != QVL_OK) {
            return QVD_Fail(kFunction, status, "Failed to read camera CXP connection configuration", channel);
        }
    }
    for (u32 n = 0; status == QVL_OK && n < QVD_CXP_LINKS; ++n)
        if (Uses(discovered, n)) status = QVD_SetCxpDiscoveryCtrl(channel, n, kHeld);
    if (status != QVL_OK) return status;
    eStat camera = QVL_OK;
    // The camera's answer is kept, but the board's change goes ahead regardless. A camera failure
    // is reported only after the links are restored.
    if (discovered != 0) camera = WriteConnectionConfig(channel, kFunction, config[1], code);
    // This sets the rate on every discovered or fixed link and the master. For example, discovered
    // 0b0001, fixed 0b0101 and master 0 give 0b0101.
    const u32 links = discovered | fixed | 1u << master;
    for (u32 n = 0; status == QVL_OK && n < QVD_CXP_LINKS; ++n)
        if (Uses(links, n)) status = QVD_SetCxpSerDesBitRate(channel, n, code);
    // Discovery goes back to what the set-up gives each link.
    for (u32 n = 0; status == QVL_OK && n < QVD_CXP_LINKS; ++n)
        if (Uses(discovered, n)) status = QVD_SetCxpDiscoveryCtrl(channel, n, Uses(fixed, n) ? kFixed : kFree);
    // The settle wait is needed only when links were discovered and have renegotiated.
    if (status == QVL_OK && discovered != 0) QVD_SettleLater(channel, QVD_CXP_SETTLE_MS);
    if (camera != QVL_OK) return QVD_Fail(kFunction, camera, "Failed to set camera CXP bit rate", channel);
    return status;
}

} // namespace qvd2
