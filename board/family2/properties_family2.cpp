// The second family's property block and property parse.
#include "properties_family2.h"

#include <cstdio>
#include <cstring>

#include "cda/cda.h"
#include "common/err_info.h"
#include "common/qvd_memory.h"
#include "base/models.h"
#include "enum_context.h"
#include "flash/flash.h"
#include "platform_flash.h"

namespace qvd2 {

namespace {

constexpr const char* kReadProp = "QVD_FlashReadProp";
constexpr const char* kParse = "QVD_PropertiesParse";

// The block on page QVD_PROP_PAGE, one byte a word; the page stays
// selected and the text wraps inside the page's window.
eStat ReadText(QvdChan* channel, QvdEnum* context)
{
    // Puts the flash back into array reading at the block's word before any window read, and
    // returns that command's failure before anything is read.
    eStat status = QVD_PlatformFlashCommand(context, QVD_PROP_WORD, QVD_FLASH_READ_ARRAY);
    if (status != QVL_OK) {
        return status;
    }
    // Maps a byte offset to the window register of word QVD_PROP_WORD + at. Only the in-page bits
    // reach the window, so offsets wrap within the page. For example, at = 5 gives register
    // QVD_FLASH_WINDOW + 20. Bits 7-0 of the word are stored even when the read fails, and the
    // read status is returned.
    auto readByte = [&](u32 at, u8* byte) {
        u32 word = 0;
        eStat read = ENUM_DRV_RegReadUi32(context, QVD_FlashWindowRegister(QVD_PROP_WORD + at), &word);
        *byte = static_cast<u8>(QvdGet(word, QVD_PROP_BYTE));
        return read;
    };
    // Hands the block reader two accessors: a whole-word read through QVD_FlashReadUi32, which
    // takes a full word address, and the byte reader above, which relies on the page already being
    // selected.
    return QVD_PropertyBlockRead(
        channel, {[&](u32 at, u32* word) { return QVD_FlashReadUi32(context, QVD_PROP_WORD + at, word); }, readByte});
}

// Every parse failure is reported under the parse's name with the invalid-properties code.
eStat ParseFail(QvdChan* channel, const char* message)
{
    return QVD_Fail(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, message, channel);
}

// Reads the property as text. An empty value counts as absent; otherwise the leading integer is
// taken. Only the number 1 sets the flag, so "1" gives 1 and "2" or "0" gives 0.
eStat ParsePcbRevision(QvdBoard* board, QvdChan* channel)
{
    char value[QVL_TEXT_SIZE] = "";
    eStat status = QVD_PropertyGet(channel, value, "PCB Revision");
    if (status != QVL_OK) return status;
    if (value[0] == '\0') return ParseFail(channel, "PCB Revision property not found");
    int revision = 0;
    if (std::sscanf(value, "%d", &revision) != 1) return ParseFail(channel, "Invalid PCB Revision property");
    board->sCaps.dwPcbRevision = revision == 1 ? 1 : 0;
    return QVL_OK;
}

// The first family's model row a second-family model text takes its
// capabilities from, or null.
const char* CapabilityRow(const char* model)
{
    // Exact, case-sensitive matches. Each of the eleven names here maps to this list's first name,
    // each of the seven in the next list maps to that list's first name, and any other text gives
    // null.
    static const char* const kAlder[] = {"TW-QVL-ALDER-PCI32",    "TW-QVL-B-ALDER-PCI32",    "TW-QVL-ALDER-PCI32-B",
                                         "TW-QVL-ALDER-PMC32",    "TW-QVL-B-ALDER-PMC32",    "TW-QVL-ALDER-PMC32-B",
                                         "TW-QVL-ALDER-PC104P32", "TW-QVL-B-ALDER-PC104P32", "TW-QVL-ALDER-PC104P32-B",
                                         "TW-QVL-C-ALDER-PCI32",  "TW-QVL-ALDER-PCI32-C"};
    static const char* const kElder[] = {"TW-QVL-ELDER-PE4", "TW-QVL-ELDER-PE4H", "TW-KST-OAK-2PE8",
                                         "TW-KST-PINE-2PE8", "TW-KST-ROWAN-2PE8", "TW-KST-SPRUCE-2PE8",
                                         "TW-KST-TEAK-2PE8"};
    for (const char* name : kAlder)
        if (std::strcmp(name, model) == 0) return "TW-QVL-ALDER-PCI32";
    for (const char* name : kElder)
        if (std::strcmp(name, model) == 0) return "TW-QVL-ELDER-PE4";
    return nullptr;
}

// All three names also appear in CapabilityRow's second list, so these models take that row's
// capabilities and then lose Camera Link in QVD_PropertiesParse.
bool CoaxpressModel(const char* model)
{
    for (const char* name : {"TW-KST-ROWAN-2PE8", "TW-KST-SPRUCE-2PE8", "TW-KST-TEAK-2PE8"})
        if (std::strcmp(name, model) == 0) return true;
    return false;
}

} // namespace

eStat QVD_FlashReadProp(QvdChan* channel)
{
    if (channel == nullptr) {
        return QVD_Fail(kReadProp, QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", nullptr);
    }
    // A null board and a null enumerator both end in the same failure report.
    QvdEnum* context = channel->psQvdBoard != nullptr ? channel->psQvdBoard->psQvdEnum : nullptr;
    if (context == nullptr) {
        return QVD_Fail(kReadProp, QVL_ERR_INTERNAL, "NULL psQvdEnum structure pointer", channel);
    }
    eStat status = ReadText(channel, context);
    // On any failure the board's property texts are freed.
    if (status != QVL_OK) {
        QVD_PropTextsFree(channel->psQvdBoard);
    }
    return status;
}

eStat QVD_PropertiesParse(QvdBoard* board, QvdChan* channel, const char* model, bool coaxpress)
{
    // The internal property text comes from an earlier successful QVD_FlashReadProp.
    if (board->pszPropInternal == nullptr) {
        return ParseFail(channel, "Invalid flash property string");
    }
    // The clock is parsed first, and the PCB revision only for a CoaXPress build; the first
    // failure returns before the bus word is touched.
    eStat status = QVD_PropertiesParseClock(board, channel);
    if (status == QVL_OK && coaxpress) {
        status = ParsePcbRevision(board, channel);
    }
    if (status != QVL_OK) {
        return status;
    }
    // The model bits are set to the every-model value before the lookup, so a failed lookup still
    // leaves them set that way.
    board->dwBusInfo = (board->dwBusInfo & ~QVD_BUS_MODEL_BITS) | QVD_BUS_EVERY_MODEL;
    const char* row = CapabilityRow(model);
    // The PCB revision is saved because QVD_ModelLookup fills sCaps from the row; it is restored
    // right after a successful lookup.
    u32 bits = 0, pcb = board->sCaps.dwPcbRevision;
    if (row == nullptr || !QVD_ModelLookup(row, &board->sCaps, &bits)) {
        QVL_ErrReportFormat(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, channel->psErrInfo,
                            "Unrecognised Quorvel Model %s", model);
        return QVL_ERR_INVALID_FLASH_PROPERTIES;
    }
    board->sCaps.dwPcbRevision = pcb;
    // A CoaXPress model is no Camera Link board.
    if (CoaxpressModel(model)) {
        board->sCaps.dwCameraLink = 0;
        // Clearing both the capability and the looked-up bit makes the next line add the
        // not-Camera-Link bit instead.
        bits &= ~QVD_BUS_CAMERA_LINK;
    }
    // The looked-up bits plus exactly one of the two Camera Link bits, chosen by whether
    // dwCameraLink is 1.
    board->dwBusInfo |= bits | (board->sCaps.dwCameraLink == 1 ? QVD_BUS_CAMERA_LINK : QVD_BUS_NOT_CAMERA_LINK);
    return QVL_OK;
}

} // namespace qvd2
