// The board-word lookup, the model table and what is derived from them.
#include "models.h"

#include <cstdio>
#include <cstring>

#include "board_id.h"
#include "common/err_info.h"

namespace {

bool HasTypePrefix(QvdBoardWord word)
{
    u32 prefix = word & QVD_BOARD_WORD_TYPE_PREFIX_MASK;
    return prefix == QVD_BOARD_WORD_TYPE_PREFIX_01 || prefix == QVD_BOARD_WORD_TYPE_PREFIX_11;
}

} // namespace

// Clears *subsystem first, so every path that does not write it reports 0, the false return
// included.
bool QVD_BoardWordToSubsystem(QvdBoardWord word, u16* subsystem)
{
    *subsystem = 0;
    // A word with no type prefix selects no particular row: the result is true with 0, meaning any
    // subsystem.
    if (!HasTypePrefix(word)) {
        return true;
    }
    // The row key keeps the prefix as well as the type field, so the same type under the other
    // prefix matches a different row.
    u32 type = word & (QVD_BOARD_WORD_TYPE_PREFIX_MASK | QVD_BOARD_WORD_TYPE_MASK);
    // Only the first QVD_BOARD_OPEN_ROWS rows of QvdBoardTable are searched, and the first row
    // with an equal dwBoardType wins.
    for (u32 i = 0; i < QVD_BOARD_OPEN_ROWS; ++i) {
        if (QvdBoardTable[i].dwBoardType == type) {
            *subsystem = QvdBoardTable[i].wSubsystemId;
            return true;
        }
    }
    // A prefixed word whose type no searched row carries; *subsystem stays 0, so callers must
    // check the result rather than the value.
    return false;
}

namespace {

// One group of the model table: the models, their capability words and the
// bits they OR into the bus-information word.
struct ModelGroup {
    // Up to twelve names per group; a group that lists fewer leaves the rest null by aggregate
    // initialisation, and lookups skip the nulls.
    const char* models[12]; // unused entries are null
    // Copied whole into the caller's capability record when a name of this group matches.
    QvdModelCaps caps;
    // ORed into dwBusInfo after the model bits are cleared; every value in kGroups lies within
    // QVD_BUS_MODEL_BITS, so none of them touches the status read-back bits.
    u32 busBits;
    // When set, QVD_ModelLookup skips the whole group on older-generation builds, so its names are
    // then reported as unrecognised.
    bool newGeneration; // unknown to the builds of the older generation
};

// Wraps the comma-separated names in one brace pair so that they initialise models alone and the
// following initialisers land on caps, busBits and newGeneration.
#define QVD_MODELS(...)                                                                                                \
    {                                                                                                                  \
        __VA_ARGS__                                                                                                    \
    }

// Searched in declaration order, and the first group that lists a name decides its caps and bits.
// Variant spellings of one model share a group, and so share one capability record.
const ModelGroup kGroups[] = {
    {QVD_MODELS("TW-QVL-ALDER-PCI32", "TW-QVL-B-ALDER-PCI32", "TW-QVL-ALDER-PCI32-B", "TW-QVL-ALDER-PMC32",
                "TW-QVL-B-ALDER-PMC32", "TW-QVL-ALDER-PMC32-B", "TW-QVL-ALDER-PC104P32", "TW-QVL-B-ALDER-PC104P32",
                "TW-QVL-ALDER-PC104P32-B", "TW-QVL-C-ALDER-PCI32", "TW-QVL-ALDER-PCI32-C"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 4,
      .dwChannelCount = 1,
      .dwInputBits = 24,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x120880,
     false},
    {QVD_MODELS("TW-QVL-BIRCH-PCI32", "TW-QVL-B-BIRCH-PCI32", "TW-QVL-BIRCH-PCI32-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 4,
      .dwChannelCount = 1,
      .dwInputBits = 32,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x120040,
     false},
    {QVD_MODELS("TW-QVL-CEDAR-PCI32", "TW-QVL-B-CEDAR-PCI32", "TW-QVL-CEDAR-PCI32-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 4,
      .dwChannelCount = 1,
      .dwInputBits = 36,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x120040,
     false},
    {QVD_MODELS("TW-QVL-CEDAR-PCI64", "TW-QVL-B-CEDAR-PCI64", "TW-QVL-CEDAR-PCI64-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 36,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x280040,
     false},
    {QVD_MODELS("TW-QVL-CEDAR-PCI64U", "TW-QVL-B-CEDAR-PCI64U", "TW-QVL-CEDAR-PCI64U-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 36,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x3A0040,
     false},
    {QVD_MODELS("TW-QVL-DOGWOOD-PCI64", "TW-QVL-B-DOGWOOD-PCI64", "TW-QVL-DOGWOOD-PCI64-B", "TW-QVL-DOGWOOD-6CPCI64",
                "TW-QVL-B-DOGWOOD-6CPCI64", "TW-QVL-DOGWOOD-6CPCI64-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 1,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x281080,
     false},
    {QVD_MODELS("TW-QVL-B-DOGWOOD-3CPCI32", "TW-QVL-DOGWOOD-3CPCI32-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x181080,
     false},
    {QVD_MODELS("TW-QVL-DOGWOOD-PCI64U", "TW-QVL-B-DOGWOOD-PCI64U", "TW-QVL-DOGWOOD-PCI64U-B",
                "TW-QVL-DOGWOOD-6CPCI64U", "TW-QVL-B-DOGWOOD-6CPCI64U", "TW-QVL-DOGWOOD-6CPCI64U-B"),
     {.dwPciExpress = 0,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 1,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 1,
      .dwMemorySize = 0x40000},
     0x3A1080,
     false},
    {QVD_MODELS("TW-QVL-ALDER-PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 24,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x880,
     false},
    {QVD_MODELS("TW-QVL-HAZEL-PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 1,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 24,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x880,
     false},
    {QVD_MODELS("TW-QVL-DOGWOOD-PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x1080,
     false},
    {QVD_MODELS("TW-QVL-DOGWOOD-104PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x1080,
     true},
    {QVD_MODELS("TW-QVL-DOGWOOD-PE4"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 4,
      .dwMemorySize = 0x40000},
     0x1080,
     false},
    {QVD_MODELS("TW-QVL-DOGWOOD-PE4H"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 48,
      .dwLaneCount = 4,
      .dwMemorySize = 0x40000},
     0x1080,
     true},
    {QVD_MODELS("TW-QVL-ELDER-PE4"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 80,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x2080,
     false},
    {QVD_MODELS("TW-QVL-ELDER-PE4H"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 1,
      .dwParallel = 0,
      .dwHighCameraClock = 0,
      .dwTapWidth = 24,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 80,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x2080,
     true},
    {QVD_MODELS("TW-QVL-CEDAR-PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 36,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x40,
     false},
    {QVD_MODELS("TW-QVL-CEDAR-PE4", "TW-QVL-CEDAR-PE4H"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 0,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 36,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x40,
     true},
    {QVD_MODELS("TW-QVL-FIR-PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 1,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 36,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x40,
     false},
    {QVD_MODELS("TW-QVL-GINKGO-PE1"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 1,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 16,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 36,
      .dwLaneCount = 2,
      .dwMemorySize = 0x40000},
     0x40,
     false},
    {QVD_MODELS("TW-QVL-FIR-PE4"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 1,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 10,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 64,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x40,
     false},
    {QVD_MODELS("TW-QVL-FIR-PE4H"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 1,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 10,
      .dwBusWidth = 8,
      .dwChannelCount = 1,
      .dwInputBits = 64,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x40,
     true},
    {QVD_MODELS("TW-QVL-GINKGO-PE4"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 1,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 10,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 64,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x40,
     false},
    {QVD_MODELS("TW-QVL-GINKGO-PE4H"),
     {.dwPciExpress = 1,
      .dwAvds = 0,
      .dwHdSdi = 1,
      .dwCameraLink = 0,
      .dwParallel = 1,
      .dwHighCameraClock = 0,
      .dwTapWidth = 10,
      .dwBusWidth = 8,
      .dwChannelCount = 2,
      .dwInputBits = 64,
      .dwLaneCount = 4,
      .dwMemorySize = 0x80000},
     0x40,
     true},
};

#undef QVD_MODELS

} // namespace

// True for exactly four fixed values of g_dwQvdBoardId; any other id counts as a newer-generation
// build, for which every group is searched.
bool QVD_OlderGenerationBuild()
{
    return g_dwQvdBoardId == 0x01D0 || g_dwQvdBoardId == 0x0180 || g_dwQvdBoardId == 0x0140 || g_dwQvdBoardId == 0x0001;
}

bool QVD_ModelLookup(const char* model, QvdModelCaps* caps, u32* busBits)
{
    for (const ModelGroup& group : kGroups) {
        // Filtering per group rather than per name lets one flag cover every spelling of a newer
        // model.
        if (group.newGeneration && QVD_OlderGenerationBuild()) {
            continue;
        }
        for (const char* name : group.models) {
            // A null slot does not end the search: the loop walks all twelve slots and skips the
            // nulls. model must not be null, since strcmp reads it.
            if (name != nullptr && std::strcmp(name, model) == 0) {
                *caps = group.caps;
                *busBits = group.busBits;
                // On a miss, neither *caps nor *busBits is written.
                return true;
            }
        }
    }
    return false;
}

namespace {

// Every failure in the clock and model parsing reports under this one name, so a bad clock shows
// as a QVD_PropertiesParse error.
constexpr const char* kParse = "QVD_PropertiesParse";

} // namespace

// The system clock from its property: whole MHz minus 1 and the ratio of
// the exact clock to the whole number.
eStat QVD_PropertiesParseClock(QvdBoard* board, QvdChan* channel)
{
    // Starts empty so that a get which succeeds without writing anything is caught by the empty
    // check below.
    char value[QVL_TEXT_SIZE] = "";
    eStat status = QVD_PropertyGet(channel, value, "SysClk Crystal Freq");
    if (status != QVL_OK) {
        return status;
    }
    // A present but blank property gets its own message, apart from text that fails to parse.
    if (value[0] == '\0') {
        return QVD_Fail(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain SysClk Crystal Freq property",
                        channel);
    }
    float hertz = 0;
    // %f takes the leading number and ignores what follows, so "25000000 Hz" reads as 25000000;
    // text with no leading number fails here.
    if (std::sscanf(value, "%f", &hertz) != 1) {
        return QVD_Fail(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, "Invalid SysClk Crystal Freq property string",
                        channel);
    }
    float mhz = hertz / 1000000.0f;
    // Zero hertz, such as "0", is reported with its own message before the range check below.
    if (mhz == 0) {
        return QVD_Fail(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, "SysClk Crystal Freq property is zero!", channel);
    }
    // Below 1 MHz (or negative, or not a number) the whole number would be
    // 0 and the ratio a division by zero.
    if (!(mhz >= 1.0f) || mhz > 4.0e9f) {
        return QVD_Fail(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, "Invalid SysClk Crystal Freq property string",
                        channel);
    }
    // Rounds to the nearest whole MHz; the 4.0e9 bound above keeps mhz + 0.5 within u32 range for
    // the cast. Example: 66666666 Hz gives mhz of about 66.6667, whole 67, dwSysClkMHzMinus1 66
    // and fSysClkRatio of about 0.99502.
    u32 whole = static_cast<u32>(mhz + 0.5f);
    // whole is at least 1 here because mhz passed the lower bound, so subtracting 1 cannot wrap.
    board->dwSysClkMHzMinus1 = whole - 1;
    // Exact clock over rounded clock: 1.0 for a whole-MHz clock, slightly above or below 1
    // otherwise. whole is nonzero, so the division is defined.
    board->fSysClkRatio = mhz / static_cast<float>(whole);
    return QVL_OK;
}

// Needs the property text, a parseable clock and a known model, checked in that order; the first
// failure returns at once.
eStat QVD_PropertiesParse(QvdBoard* board, QvdChan* channel, const char* model)
{
    // Nothing is parsed and no board field changes when the board has no internal property string.
    if (board->pszPropInternal == nullptr) {
        return QVD_Fail(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, "Invalid flash property string", channel);
    }
    // The clock is parsed before the model, so a bad clock leaves dwBusInfo and sCaps as they
    // were.
    eStat status = QVD_PropertiesParseClock(board, channel);
    if (status != QVL_OK) {
        return status;
    }
    // Clears only the model bits and sets the every-model pair, so bits from an earlier parse do
    // not survive, while the status read-back bits outside QVD_BUS_MODEL_BITS are kept. This runs
    // before the lookup, so an unknown model leaves only the every-model bits in that range.
    board->dwBusInfo = (board->dwBusInfo & ~QVD_BUS_MODEL_BITS) | QVD_BUS_EVERY_MODEL;
    u32 bits = 0;
    // The lookup writes straight into board->sCaps; on a miss, sCaps keeps whatever it held
    // before.
    if (!QVD_ModelLookup(model, &board->sCaps, &bits)) {
        // Reported with the model text formatted in, through the channel's error record, instead
        // of through QVD_Fail.
        QVL_ErrReportFormat(kParse, QVL_ERR_INVALID_FLASH_PROPERTIES, channel->psErrInfo,
                            "Unrecognised Quorvel Model %s", model);
        return QVL_ERR_INVALID_FLASH_PROPERTIES;
    }
    // Adds the group's bits and exactly one of the Camera Link pair, chosen by dwCameraLink equal
    // to 1; any other value, 0 included, selects QVD_BUS_NOT_CAMERA_LINK.
    board->dwBusInfo |= bits | (board->sCaps.dwCameraLink == 1 ? QVD_BUS_CAMERA_LINK : QVD_BUS_NOT_CAMERA_LINK);
    return QVL_OK;
}
