// Data path, taps and region of interest: the hardware view of the logical
// mirror (what the board's data path really receives), the data-path and
// region register bits, the pairing of the two channels for cameras that
// need both inputs, the decision to rebuild or re-chain the capture ring,
// and the copy of the geometry actually used back into the API words.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/board_registers.h"
#include "base/register_fields.h"
#include "capture/capture_buffers.h"
#include "capture/copy_buffers.h"
#include "capture/post_process.h"
#include "mappers.h"
#include "param_ops.h"
#include "common/qvd_memory.h"
#include "capture/ring_rebuild.h"
#include "base/value_words.h"
#include "qvl_formats.h"

namespace {

constexpr u32 kColMono = 1;
constexpr u32 kColRgb = 3;
constexpr u32 kRevisionFpgaReorder = QVD_FIRST_TAP_LAYOUT_DESIGN;
constexpr u32 kRevisionCombinedPacking = 0x110900;

u32 Low(u32 value) { return value & 0xFF; }
bool IsBayerDst(u32 dst) { return dst >= QVL_DST_FORMAT_BAYER8 && dst <= QVL_DST_FORMAT_BAYER16; }
bool IsMonoOrBayer(u32 colour) { return colour == kColMono || QVD_IsBayerColour(colour); }
bool IsOneOf(u32 value, std::initializer_list<u32> set)
{
    for (u32 v : set) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

// The mono camera with three taps into 8-bit mono, which the board captures
// as one-tap RGB of a third of the width.
bool MonoThreeTapAsRgb(const u32* log)
{
    return log[L_CAM_SRC_COL] == kColMono && log[L_CAM_HTAP_NUM] == 3 && log[L_DST_FORMAT] == QVL_DST_FORMAT_MONO8;
}

constexpr QvdLogWord kView[][2] = {
    {L_HW_DEPTH, L_CAM_SRC_DEPTH},     {L_HW_COL, L_CAM_SRC_COL},
    {L_HW_HTAP_NUM, L_CAM_HTAP_NUM},   {L_HW_HTAP_DIR, L_CAM_HTAP_DIR},
    {L_HW_HTAP_TYPE, L_CAM_HTAP_TYPE}, {L_HW_HTAP_ORDER, L_CAM_HTAP_ORDER},
    {L_HW_VTAP_NUM, L_CAM_VTAP_NUM},   {L_HW_VTAP_DIR, L_CAM_VTAP_DIR},
    {L_HW_VTAP_TYPE, L_CAM_VTAP_TYPE}, {L_HW_VTAP_ORDER, L_CAM_VTAP_ORDER},
    {L_HW_ROI_XLENGTH, L_ROI_XLENGTH}, {L_HW_ROI_XLENGTH_SCALED, L_ROI_XLENGTH_SCALED},
    {L_HW_ROI_YLENGTH, L_ROI_YLENGTH}, {L_HW_ROI_YLENGTH_SCALED, L_ROI_YLENGTH_SCALED},
    {L_HW_DST_FORMAT, L_DST_FORMAT},   {L_HW_DST_LINE_LENGTH, L_BUF_DST_XLENGTH},
    {L_HW_ACQ_TYPE, L_ACQ_TYPE},
};

// API band count and the Bayer-destination flag.
eStat ApiBands(QvdChan* chan, u32* log)
{
    u32 colour = log[L_CAM_SRC_COL];
    log[L_BAYER_DST] = IsBayerDst(log[L_DST_FORMAT]) ? 1 : 0;
    if (log[L_BAYER_DST]) {
        log[L_API_BANDS] = 3;
    } else if (QVD_IsBayerColour(colour) || colour == kColMono) {
        log[L_API_BANDS] = 1;
    } else if (colour == QVD_COL_YUV) {
        log[L_API_BANDS] = log[L_DST_FORMAT] == QVL_DST_FORMAT_YUV422 ? 1 : 3;
    } else {
        log[L_API_BANDS] = 3;
        if (colour != kColRgb) {
            return QVD_Fail("QVD_MapApiToHw", QVL_ERR_BAD_PARAMETER_VALUE, "Unrecognised QVL_CAM_SRC_COL", chan);
        }
    }
    return QVL_OK;
}

void AdjustTaps(QvdChan* chan, u32* log)
{
    chan->dwTapReorderDone = 0;
    if (HwRevision(chan) >= kRevisionFpgaReorder && log[L_CAM_HTAP_NUM] == 2 &&
        IsOneOf(log[L_HW_HTAP_TYPE], {QVD_HTAP_REORDER, QVD_HTAP_PER_BUFFER})) {
        chan->dwTapReorderDone = 1;
        if (log[L_HW_HTAP_TYPE] == QVD_HTAP_REORDER) {
            log[L_HW_HTAP_NUM] = 1;
            log[L_HW_HTAP_TYPE] = QVL_CAM_HTAP_LINEAR;
        }
    }
    if (log[L_HW_HTAP_TYPE] == QVD_HTAP_REORDER && IsOneOf(log[L_HW_HTAP_NUM], {3, 4, 8})) {
        log[L_HW_HTAP_TYPE] = QVL_CAM_HTAP_LINEAR;
        // The board captures the taps side by side; post-processing puts
        // them in place and turns the halves that run backwards.
        if (IsOneOf(log[L_HW_HTAP_DIR], {QVL_CAM_HTAP_CONVERGE, QVL_CAM_HTAP_DIVERGE})) {
            log[L_HW_HTAP_DIR] = QVD_HTAP_LEFT_RIGHT;
        }
    }
    // Four 8-bit offset-2 taps are captured side by side, and
    // post-processing pairs them. Deeper ones stay offset-2 taps, which
    // the LUT has no placement for: the apply refuses them.
    if (log[L_HW_HTAP_TYPE] == QVD_HTAP_QUAD && log[L_HW_HTAP_NUM] == 4 && log[L_HW_DEPTH] == 8) {
        log[L_HW_HTAP_TYPE] = QVL_CAM_HTAP_LINEAR;
        log[L_HW_HTAP_DIR] = QVD_HTAP_LEFT_RIGHT;
    }
    if (MonoThreeTapAsRgb(log)) {
        log[L_HW_COL] = kColRgb;
        log[L_HW_HTAP_NUM] = 1;
        log[L_HW_BANDS] = 3;
        log[L_HW_BAND_COUNT] = 3;
        log[L_HW_DST_FORMAT] = QVL_DST_FORMAT_BGR24;
        log[L_HW_ROI_XLENGTH] = log[L_ROI_XLENGTH] / 3;
    }
    if (log[L_HW_HTAP_TYPE] == QVD_HTAP_REORDER && log[L_HW_HTAP_NUM] == 2) {
        bool keep = chan->dwChannel == 0 && chan->dwTapReorderAllowed &&
                    !IsOneOf(log[L_HW_DST_FORMAT], {QVL_DST_FORMAT_MONO12X2, QVL_DST_FORMAT_MONO12B});
        if (!keep) {
            log[L_HW_HTAP_TYPE] = QVL_CAM_HTAP_LINEAR;
            if (IsOneOf(log[L_HW_HTAP_DIR], {QVL_CAM_HTAP_CONVERGE, QVL_CAM_HTAP_DIVERGE})) {
                log[L_HW_HTAP_DIR] = QVD_HTAP_LEFT_RIGHT;
            }
        }
    }
}

void AdjustFormats(u32* log)
{
    constexpr u32 T = QVL_ACQ_TYPE;
    static constexpr u32 kAcqTypes[][2] = {
        {T + 0x08, T + 0x03}, {T + 0x09, T + 0x04}, {T + 0x0B, T + 0x05}, {T + 0x0C, T + 0x06}, {T + 0x0A, T + 0x07}};
    for (const auto& type : kAcqTypes) {
        if (log[L_HW_ACQ_TYPE] == type[0]) {
            log[L_HW_ACQ_TYPE] = type[1];
            break;
        }
    }
    if (log[L_HW_HTAP_NUM] == 10) {
        log[L_HW_HTAP_NUM] = 8;
    }
    if (log[L_DST_FORMAT] == QVL_DST_FORMAT_MONO12B) {
        log[L_HW_DST_LINE_LENGTH] = static_cast<u32>(uint64_t{log[L_BUF_DST_XLENGTH]} * 3 / 4);
    }
    if (log[L_DST_FORMAT] == QVL_DST_FORMAT_RGB8_PLANAR) {
        log[L_HW_DST_FORMAT] = QVL_DST_FORMAT_RGB24;
        if (QVD_IsBayerColour(log[L_HW_COL])) {
            uint64_t line = log[L_BUF_DST_XLENGTH];
            log[L_HW_DST_LINE_LENGTH] = static_cast<u32>(log[L_HW_DEPTH] == 8 ? line / 3 : 2 * line / 3);
        }
    }
}

// ---- data path ---------------------------------------------------------

eStat SourceChecks(QvdChan* chan, const u32* log)
{
    constexpr const char* kName = "QVD_L2R_DataPath";
    u32 colour = log[L_HW_COL];
    u32 depth = log[L_HW_DEPTH];
    u32 dst = Low(log[L_HW_DST_FORMAT]);
    bool rgb = colour == kColRgb;
    auto refuse = [&](const char* message) { return QVD_Fail(kName, QVL_ERR_NOT_SUPPORTED, message, chan); };
    const std::initializer_list<u32> wideRgb = {0x0F, 0x10, 0x1C, 0x1D, 0x09, 0x0E};
    if (!IsMonoOrBayer(colour) && !rgb && colour != QVD_COL_YUV) {
        return refuse("Only Mono, Bayer, YUV and RGB cameras are currently supported");
    }
    if (colour == kColMono && depth > 32) {
        return refuse("Only Mono sources up to 32 bit are currently supported");
    }
    if (QVD_IsBayerColour(colour) && depth > 16) {
        return refuse("Only Bayer sources up to 16 bit are currently supported");
    }
    if (rgb && depth > 12) {
        return refuse("Only RGB sources up to 12 bit are currently supported");
    }
    if (dst == 0x03) {
        return refuse("Y32 output format is not currently supported");
    }
    if (colour == kColMono && IsOneOf(dst, wideRgb)) {
        return refuse("RGB32, BGR32, RGB36, BGR36, RGB48 & BGR48 output formats are not currently supported for "
                      "Mono sources");
    }
    if (IsMonoOrBayer(colour) && depth == 8 && IsOneOf(dst, {0x13, 0x14, 0x1F, 0x1B, 0x15, 0x02})) {
        return refuse("Y10, Y12, Y14, Y16 & Y32 output formats are not currently supported for 8-bit Mono or "
                      "8-bit Bayer sources");
    }
    if (rgb && depth == 8 && IsOneOf(dst, wideRgb)) {
        return refuse("RGB32, BGR32, RGB36, BGR36, RGB48 & BGR48 output formats are not currently supported for "
                      "RGB8 sources");
    }
    if (rgb && (IsOneOf(dst, {0x01, 0x13, 0x14, 0x1F, 0x1B, 0x15, 0x02}) || (dst >= 0x16 && dst <= 0x1A))) {
        return refuse("Monochrome output formats are not currently supported for RGB sources");
    }
    return QVL_OK;
}

eStat DepthAndColour(QvdChan* chan, const u32* log, u32& path)
{
    constexpr const char* kName = "QVD_L2R_DataPath";
    u32 code;
    switch (log[L_HW_DEPTH]) {
    case 8:
        code = log[L_CAM_HTAP_NUM] == 10 && log[L_HW_HTAP_NUM] == 8 ? 2 : 0;
        break;
    case 10:
        code = 1;
        break;
    case 12:
        code = 3;
        break;
    case 14:
        code = 5;
        break;
    case 16:
        code = 7;
        break;
    default:
        return QVD_Fail(kName, QVL_ERR_INTERNAL,
                        "Only Even ColourDepths of between 8 and 16 bits are currently supported", chan);
    }
    using namespace data_path;
    path &= ~QvdMask(kColourIn, kDepth, kYuvIn, kColourOut, kEightBit);
    QvdPut(path, kDepth, code);
    QvdSetIf(path, kEightBit, log[L_HW_DEPTH] == 8);
    u32 colour = log[L_HW_COL];
    u32 dst = Low(log[L_HW_DST_FORMAT]);
    if (colour == kColRgb) {
        path |= kColourIn(1) | kColourOut(1);
    } else if (colour == QVD_COL_YUV) {
        bool plain = dst == 0x1E || dst == 0x01;
        if (HwRevision(chan) >= kRevisionFpgaReorder) {
            path |= plain ? kYuvIn(1) : (kColourIn(1) | kYuvIn(1) | kColourOut(1));
        } else {
            path |= kColourIn(1) | (plain ? 0 : (kYuvIn(1) | kColourOut(1)));
        }
    } else if (!IsMonoOrBayer(colour)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVL_CAM_SRC_COL", chan);
    }
    return QVL_OK;
}

void PackedLutFlag(QvdChan* chan, u32* log)
{
    if (log[L_HW_DEPTH] != 8) {
        log[L_PACKED_LUT] = 0;
        if (chan->psOther != nullptr) {
            Set(chan->psOther).adwLog[L_PACKED_LUT] = 0;
        }
        return;
    }
    u32 colour = log[L_HW_COL];
    log[L_PACKED_LUT] =
        (colour == kColRgb || colour == QVD_COL_YUV || log[L_HW_HTAP_NUM] != 1 || log[L_HW_VTAP_NUM] != 1) ? 1 : 0;
}

// One row of the packing table of a destination.
struct Packing {
    u32 bits;     // packing depth
    u32 set;      // data_path::kPackOn and kPackFormat
    u32 swap;     // data_path::kByteSwap for the swapped byte order
    u32 tapWidth; // width of one tap on the board's bus
};

// The destination's row of the format list (qvl_formats.def); a Bayer
// camera's samples into an RGB 24 or planar destination go as they come.
eStat PackingOf(QvdChan* chan, const u32* log, Packing& out)
{
    constexpr const char* kName = "QVD_L2R_DataPath";
    u32 dst = Low(log[L_HW_DST_FORMAT]);
    const qvl::DstFormat* format = qvl::DstFormatOfNumber(dst);
    if (format == nullptr) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid destination format", chan);
    }
    if (format->use == qvl::DstFormatUse::RESERVED) {
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED, "Destination format not implemented", chan);
    }
    out = {format->packBits, format->packSet, format->packSwap, format->tapWidth};
    if (QVD_IsBayerColour(log[L_HW_COL]) && (dst == qvl::dst::RGB24 || dst == qvl::dst::RGB8_PLANAR)) {
        u32 bayerBits = log[L_HW_DEPTH] == 8 ? 8 : 16;
        out = {bayerBits, 0, 0, bayerBits};
    }
    if (dst == qvl::dst::MONO8 || dst == qvl::dst::BAYER8) {
        bool wide = HwMajor(chan) >= 9 && log[L_HW_DEPTH] != 8;
        if (wide || (log[L_HW_HTAP_NUM] != 1 && log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR)) {
            out.set |= 0x6000;
        }
    }
    return QVL_OK;
}

// Combined tap count of the horizontal and vertical taps; 0 when it has no code.
u32 CombinedTaps(QvdChan* chan, const u32* log)
{
    u32 taps = chan->dwTapReorderDone ? log[L_CAM_HTAP_NUM]
                                      : (log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR ? 1 : log[L_HW_HTAP_NUM]);
    return log[L_HW_VTAP_NUM] * taps;
}

// Index of value in codes; -1 when absent.
int IndexOf(u32 value, std::initializer_list<u32> codes)
{
    int i = 0;
    for (u32 c : codes) {
        if (c == value) {
            return i;
        }
        ++i;
    }
    return -1;
}

eStat PackingBits(QvdChan* chan, const u32* log, const Packing& row, u32& path)
{
    constexpr const char* kName = "QVD_L2R_DataPath";
    u32 dst = Low(log[L_HW_DST_FORMAT]);
    u32 packing = row.bits;
    bool linear = log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR;
    if (linear && (packing == 8 || packing == 16 || packing == 32 || (packing == 24 && dst != 0x1B && dst != 0x1F))) {
        packing *= log[L_HW_HTAP_NUM];
    }
    if (dst == 0x1E) {
        packing *= 2;
    }
    if (HwRevision(chan) >= kRevisionCombinedPacking) {
        u32 c = CombinedTaps(chan, log);
        static constexpr u32 kFactor[] = {0, 1, 2, 4, 4, 8, 8, 8, 8};
        if (c < 1 || c > 8) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Combined Tap Count", chan);
        }
        packing *= kFactor[c];
    }
    const QvdBoard* board = chan->psQvdBoard;
    u32 limit = QvdGet(board->sReadBack.dwBusStatus, bus_status::kWideBus) && board->sCaps.dwBusWidth > 4 ? 64 : 32;
    if (packing > limit) {
        QVL_ErrReportFormat(kName, QVL_ERR_NOT_SUPPORTED, chan->psErrInfo,
                            "A packing depth of %d is not currently supported on a %d-bit PCI bus",
                            static_cast<int>(packing), static_cast<int>(limit));
        return QVL_ERR_NOT_SUPPORTED;
    }
    int code = IndexOf(packing, {8, 16, 24, 32, 48, 64});
    if (code < 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Packing Depth", chan);
    }
    using namespace data_path;
    path &= ~QvdMask(kPackOn, kPackFormat, kPackDepth, kByteSwap);
    path |= row.set;
    QvdPut(path, kPackDepth, static_cast<u32>(code));
    if (log[L_DST_ENDIAN] == QVD_DST_ENDIAN_SWAPPED) {
        path |= row.swap;
    }
    return QVL_OK;
}

void TapOrderBits(const QvdChan* chan, const u32* log, u32& path)
{
    u32 colour = log[L_HW_COL];
    u32 depth = log[L_HW_DEPTH];
    u32 dst = Low(log[L_HW_DST_FORMAT]);
    bool keepA = true;
    bool keepB = true;
    bool monoOrBayer = IsMonoOrBayer(colour);
    if ((dst == 0x01 || dst == 0x16) && depth == 8 && monoOrBayer && log[L_HW_HTAP_NUM] != 1 &&
        log[L_HW_VTAP_NUM] == 1 && log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR) {
        keepA = false;
    }
    // Taps the board's design lays out itself count as the camera's: the
    // order bit tells it which tap of a clock comes first.
    u32 taps = (chan->dwTapReorderDone ? log[L_CAM_HTAP_NUM] : log[L_HW_HTAP_NUM]) * log[L_HW_VTAP_NUM];
    if (log[L_HW_HTAP_ORDER] == QVD_HTAP_ORDER_SWAPPED || log[L_HW_VTAP_ORDER] == QVD_VTAP_ORDER_SWAPPED) {
        if (depth == 8 && monoOrBayer && taps > 1) {
            keepA = !keepA;
        }
        if (depth >= 9 && monoOrBayer) {
            keepB = false;
        }
    }
    QvdSetIf(path, data_path::kSwapTapsNarrow, !keepA);
    QvdSetIf(path, data_path::kSwapTapsWide, !keepB);
}

eStat CombinedTapBits(QvdChan* chan, const u32* log, const Packing& row, u32& path)
{
    constexpr const char* kName = "QVD_L2R_DataPath";
    u32 c = CombinedTaps(chan, log);
    static constexpr int kTapCode[] = {-1, 0, 1, 2, 2, 3, 3, 3, 3};
    if (c < 1 || c > 8) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Combined Tap Count", chan);
    }
    u32 width = row.tapWidth * (chan->dwTapReorderDone ? 1 : log[L_HW_HTAP_NUM]);
    int widthCode = IndexOf(width, {8, 16, 32, 64});
    if (widthCode < 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Combined Tap Width", chan);
    }
    QvdPut(path, data_path::kCombinedTaps, static_cast<u32>(kTapCode[c]));
    QvdPut(path, data_path::kTapWidth, static_cast<u32>(widthCode));
    static constexpr int kHtapBits[] = {-1, 0, 1, -1, 3, -1, -1, -1, 7};
    if (kHtapBits[c] < 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid HTap Count", chan);
    }
    QvdPut(BoardReg(chan)[BR_CHANNEL_CONTROL], channel_control::kTapCode.InHalf(HalfShift(chan)),
           static_cast<u32>(kHtapBits[c]));
    return QVL_OK;
}

bool PackingChanged(QvdChan* chan)
{
    // The packing also depends on the source colour and the vertical taps.
    for (u32 word :
         {L_HW_DST_FORMAT, L_DST_ENDIAN, L_HW_DEPTH, L_HW_HTAP_NUM, L_HW_HTAP_TYPE, L_HW_COL, L_HW_VTAP_NUM}) {
        if (Changed(chan, word)) {
            return true;
        }
    }
    return false;
}

// ---- region of interest ------------------------------------------------

eStat CheckAndClipRoi(QvdChan* chan, u32* log)
{
    constexpr const char* kName = "QVD_L2R_RoiAndRisc";
    if (log[L_ROI_SRC_XOFFSET] >= log[L_CAM_ACTIVE_XLENGTH]) {
        return QVD_Fail(kName, QVL_ERR_INCOMPATIBLE, "Source ROI X offset exceeds active area", chan);
    }
    if (log[L_ROI_SRC_YOFFSET] >= log[L_CAM_ACTIVE_YLENGTH]) {
        return QVD_Fail(kName, QVL_ERR_INCOMPATIBLE, "Source ROI Y offset exceeds active area", chan);
    }
    if (log[L_HW_VTAP_NUM] > 2) {
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED, "Only 1 or 2 vertical taps implemented", chan);
    }
    // The offset lies inside the active area, so the room left cannot wrap.
    u32 roomX = log[L_CAM_ACTIVE_XLENGTH] - log[L_ROI_SRC_XOFFSET];
    u32 roomY = log[L_CAM_ACTIVE_YLENGTH] - log[L_ROI_SRC_YOFFSET];
    log[L_ROI_XLENGTH] = log[L_ROI_XLENGTH] > roomX ? roomX : log[L_ROI_XLENGTH];
    log[L_ROI_YLENGTH] = log[L_ROI_YLENGTH] > roomY ? roomY : log[L_ROI_YLENGTH];
    return QVL_OK;
}

u32 AtLeastOne(u32 value) { return value == 0 ? 1 : value; }
// A region field takes the low 16 bits of its value.
u32 Field16(uint64_t value) { return static_cast<u32>(value & roi::kPixels.Mask()); }

// Size (CR_ROI_SIZE) and start (CR_ROI_START) of the region: lines in the
// upper half, pixels in the lower, each masked to its field.
void RoiRegisters(QvdChan* chan, const u32* log)
{
    u32 vtaps = AtLeastOne(log[L_HW_VTAP_NUM]);
    uint64_t lines = log[L_HW_ROI_YLENGTH] / vtaps;
    if (log[L_CAM_FORMAT] == QVD_CAM_INTERLACED) {
        lines /= 2;
    }
    lines /= AtLeastOne(log[L_CAM_YBINNING]);
    u32 taps = log[L_HW_HTAP_TYPE] == QVD_HTAP_PER_BUFFER ? 1 : AtLeastOne(log[L_HW_HTAP_NUM]);
    uint64_t pixels = log[L_HW_ROI_XLENGTH] / taps / AtLeastOne(log[L_CAM_XBINNING]);
    Set(chan).adwReg[CR_ROI_SIZE] = roi::kLines(Field16(lines)) | roi::kPixels(Field16(pixels));
    uint64_t first = (uint64_t{log[L_CAM_ACTIVE_YOFFSET]} + log[L_ROI_SRC_YOFFSET]) / vtaps;
    uint64_t pixel = uint64_t{log[L_CAM_ACTIVE_XOFFSET]} + log[L_ROI_SRC_XOFFSET];
    if (log[L_HW_HTAP_DIR] == QVD_HTAP_RIGHT_LEFT) {
        pixel = uint64_t{log[L_CAM_ACTIVE_XOFFSET]} + log[L_CAM_ACTIVE_XLENGTH] - log[L_HW_ROI_XLENGTH] -
                log[L_ROI_SRC_XOFFSET];
    }
    Set(chan).adwReg[CR_ROI_START] = roi::kLines(Field16(first)) | roi::kPixels(Field16(pixel));
}

eStat SubSampling(QvdChan* chan, u32* log)
{
    constexpr const char* kName = "QVD_L2R_RoiAndRisc";
    u32& acq = Set(chan).adwReg[CR_ACQ_CONTROL];
    u32 colour = log[L_HW_COL];
    using namespace acq_control;
    acq &= ~QvdMask(kPixelSub, kPixelSubPairs);
    int x = QVD_SubSamplingCode(log[L_ACQ_XSUB]);
    if (x < 0) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid pixel subsampling mode", chan);
    }
    acq |= kPixelSub(static_cast<u32>(x)) | kPixelSubPairs(colour == QVD_COL_YUV || QVD_IsBayerColour(colour));
    log[L_HW_ROI_XLENGTH_SCALED] = QVD_SubSampled(log[L_HW_ROI_XLENGTH], x);
    acq &= ~QvdMask(kLineSub, kLineSubPairs);
    int y = QVD_SubSamplingCode(log[L_ACQ_YSUB]);
    if (y < 0) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid line subsampling mode", chan);
    }
    acq |= kLineSub(static_cast<u32>(y)) | kLineSubPairs(QVD_IsBayerColour(colour));
    log[L_HW_ROI_YLENGTH_SCALED] = QVD_SubSampled(log[L_HW_ROI_YLENGTH], y);
    log[L_HW_ROI_XLENGTH_SCALED] /= AtLeastOne(log[L_CAM_XBINNING]);
    log[L_HW_ROI_YLENGTH_SCALED] /= AtLeastOne(log[L_CAM_YBINNING]);
    return QVL_OK;
}

// ---- channel pairing and the ring --------------------------------------

constexpr const char* kRoiName = "QVD_L2R_RoiAndRisc";

bool AnyChanged(QvdChan* chan, std::initializer_list<u32> words)
{
    for (u32 word : words) {
        if (Changed(chan, word)) {
            return true;
        }
    }
    return false;
}

// The camera needs both channels' inputs: more than one vertical tap, or
// several taps that are neither linear nor one sub-buffer per tap, on a
// board whose design does not combine them itself.
bool NeedsBothChannels(QvdChan* chan, const u32* log)
{
    if (HwRevision(chan) >= kRevisionFpgaReorder) {
        return false;
    }
    u32 type = log[L_HW_HTAP_TYPE];
    return log[L_HW_VTAP_NUM] > 1 ||
           (log[L_HW_HTAP_NUM] > 1 && type != QVL_CAM_HTAP_LINEAR && type != QVD_HTAP_PER_BUFFER);
}

// What the apply does to the other channel once it goes ahead.
enum class Pairing { None, TakeSlave, ReleaseSlave };

bool IsSlave(const QvdChan* chan) { return chan != nullptr && chan->dwState == QVD_CHAN_INPUTS_LENT; }

// The pairing the camera asks for.
eStat PairingDecision(QvdChan* chan, const u32* log, Pairing& pairing)
{
    pairing = Pairing::None;
    QvdChan* other = chan->psOther;
    if (!NeedsBothChannels(chan, log)) {
        pairing = IsSlave(other) ? Pairing::ReleaseSlave : Pairing::None;
        return QVL_OK;
    }
    if (chan->dwState == QVD_CHAN_INPUTS_LENT) {
        return QVL_OK; // this channel is being configured as the slave
    }
    if (chan->dwState != QVD_CHAN_ACQUISITION) {
        return QVD_Fail(kRoiName, QVL_ERR_INTERNAL, "Channel State Invalid", chan);
    }
    if (other != nullptr && (other->dwState == QVD_CHAN_FREE || other->dwState == QVD_CHAN_IO_CLAIMED)) {
        pairing = Pairing::TakeSlave;
        return QVL_OK;
    }
    if (IsSlave(other)) {
        return QVL_OK;
    }
    return QVD_Fail(kRoiName, QVL_ERR_INTERNAL, "Other Channel's Resources Already in Use", chan);
}

// Channel pairing of the camera. A change of a tap word rebuilds, and so
// does a change of the pairing (also one that a failed apply left behind).
eStat PairingOf(QvdChan* chan, const u32* log, Pairing& pairing, bool& rebuild)
{
    rebuild = AnyChanged(chan, {L_HW_HTAP_NUM, L_HW_HTAP_DIR, L_HW_HTAP_TYPE, L_HW_HTAP_ORDER, L_HW_VTAP_NUM,
                                L_HW_VTAP_DIR, L_HW_VTAP_TYPE, L_HW_VTAP_ORDER});
    eStat status = PairingDecision(chan, log, pairing);
    rebuild = rebuild || pairing != Pairing::None;
    return status;
}

void ApplyPairing(QvdChan* chan, Pairing pairing)
{
    QvdChan* other = chan->psOther;
    if (pairing == Pairing::TakeSlave) {
        other->dwState = QVD_CHAN_INPUTS_LENT;
        Set(other).adwLog[L_INTRPT_MASK] &= ~QVL_INTRPT_BUFFER_READY;
    } else if (pairing == Pairing::ReleaseSlave) {
        // Its registers are written once more, then the channel is free;
        // its ring pointed into this channel's buffers.
        Set(other).adwReg[CR_DATA_PATH] = 0;
        Set(other).adwLog[L_PACKED_LUT] = 0;
        other->dwState = QVD_CHAN_RELEASE_PENDING;
        QVD_RingDestroy(other);
    }
}

// Whether the ring was built from the caller's current list: sub-buffer s of
// record r is entry r x sub-buffers + s of the list.
bool RingMatchesList(QvdChan* chan, const u32* log)
{
    bool physical = log[L_DST_PTR_TYPE] == QVL_DST_PTR_USER_PHYS;
    auto* list = static_cast<tQvlBufferEntry*>(physical ? chan->pvDstPhysical : chan->pvDstVirtual);
    const QvkBuffInfo* b = chan->psQvkBufferFirst;
    if (list == nullptr || b == nullptr) {
        return false;
    }
    uint64_t length = QVD_BufferListLength(list);
    u32 r = 0;
    for (; b != nullptr && r < log[L_ACQ_NUM_IMAGES]; b = b->psBuffNext, ++r) {
        for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
            uint64_t index = uint64_t{r} * b->dwSubBuffers + s;
            const CdaBuffer* d = b->psImage[s];
            if (index >= length || d == nullptr || b->psUserEntry[s] != &list[index]) {
                return false;
            }
            bool same = physical ? d->psSgList == list[index].pAddress
                                 : d->qwAddress == reinterpret_cast<uintptr_t>(list[index].pAddress);
            if (!same) {
                return false;
            }
        }
    }
    return r == log[L_ACQ_NUM_IMAGES];
}

bool RebuildWordsChanged(QvdChan* chan)
{
    return AnyChanged(chan,
                      {L_HW_ROI_XLENGTH,  L_HW_ROI_YLENGTH,  L_HW_HTAP_NUM,        L_HW_HTAP_TYPE,    L_HW_HTAP_DIR,
                       L_HW_HTAP_ORDER,   L_HW_VTAP_NUM,     L_HW_VTAP_TYPE,       L_HW_VTAP_DIR,     L_HW_VTAP_ORDER,
                       L_ROI_DST_XOFFSET, L_ROI_DST_YOFFSET, L_HW_DST_LINE_LENGTH, L_BUF_DST_YLENGTH, L_ACQ_NUM_IMAGES,
                       L_HW_DEPTH,        L_HW_COL,          L_CAM_FORMAT,         L_HW_DST_FORMAT,   L_HW_ACQ_TYPE,
                       L_ACQ_XSUB,        L_ACQ_YSUB,        L_CAM_XBINNING,       L_CAM_YBINNING,    L_DST_PTR_TYPE});
}

// Whether the channel's DMA runs, read without sending queued writes first.
eStat AcquisitionEnabled(QvdChan* chan, bool& enabled)
{
    u32& word = Set(chan).adwReadBack[RB_ACQ_ENABLE];
    eStat status = QVD_DRV_RegReadNoFlushUi32(chan, QVD_RegAddress(chan, CR_DMA_CONTROL), &word);
    enabled = status == QVL_OK && (word & QVD_DMA_RUN) != 0;
    return status;
}

// Buffer-list copy given since the ring was built: the ring's copy becomes
// the current one again.
void RestoreList(void** current, void** previous)
{
    if (*previous != nullptr) {
        QVL_FreeAndNull(current);
        *current = *previous;
        *previous = nullptr;
    }
}

// A refused apply changes nothing: the channel's settings, register images
// and buffer lists return to the last applied ones, so that later applies
// are not refused for it. The LUT records are placed again for the restored
// geometry.
void DiscardRefusedApply(QvdChan* chan)
{
    QvdChanSettings& s = Set(chan);
    std::memcpy(s.adwLog, s.adwLogShadow, sizeof(s.adwLog));
    std::memcpy(s.adwReg, s.adwRegShadow, sizeof(s.adwReg));
    chan->sLog = chan->sLogShadow;
    chan->psQvdBoard->sReg = chan->psQvdBoard->sRegShadow;
    BoardSet(chan).dwCamClockMax = BoardSet(chan).dwCamClockMaxShadow;
    BoardSet(chan).dwChanSyncMode = BoardSet(chan).dwChanSyncModeShadow;
    s.fForceRemap = 0;
    s.fLutPending = 1;
    RestoreList(&chan->pvDstVirtual, &s.pvDstVirtualPrevious);
    RestoreList(&chan->pvDstPhysical, &s.pvDstPhysicalPrevious);
}

// The slave takes this channel's logical mirror (without buffer-ready
// events) and builds its registers and programs from it.
eStat ConfigureSlave(QvdChan* chan, QvdChan* slave)
{
    std::memcpy(Set(slave).adwLog, Set(chan).adwLog, sizeof(Set(slave).adwLog));
    Set(slave).adwLog[L_INTRPT_MASK] &= ~QVL_INTRPT_BUFFER_READY;
    eStat status = QVD_L2R_RoiAndRisc(slave);
    return status != QVL_OK ? status : QVD_L2R_DataPath(slave);
}

eStat Rechain(QvdChan* chan, QvdChan* slave)
{
    eStat status = QVD_RingRechain(chan);
    if (status != QVL_OK || slave == nullptr) {
        return status;
    }
    for (u32 word : {L_ACQ_BUFFER_START, L_ACQ_CONTINUOUS}) {
        Set(slave).adwLog[word] = Set(chan).adwLog[word];
    }
    return QVD_RingRechain(slave);
}

// Rebuild or re-chain of the ring when the apply asks for one.
eStat UpdateRing(QvdChan* chan, const u32* log)
{
    bool rebuild = false;
    Pairing pairing = Pairing::None;
    eStat status = PairingOf(chan, log, pairing, rebuild);
    if (status != QVL_OK) {
        return status;
    }
    // A library ring whose buffers were unlocked is built again; caller
    // memory is the caller's to lock again.
    bool libraryUnlocked = log[L_DST_PTR_TYPE] == QVL_DST_PTR_INTERNAL && !QVK_BufferRingLocked(chan->psQvkBufferFirst);
    rebuild = rebuild || (log[L_DST_PTR_TYPE] != QVL_DST_PTR_INTERNAL && !RingMatchesList(chan, log)) ||
              RebuildWordsChanged(chan) || chan->psQvkBufferFirst == nullptr || libraryUnlocked ||
              QVK_CopyModeChanged(chan);
    bool enabled = false;
    if (rebuild && (status = AcquisitionEnabled(chan, enabled)) != QVL_OK) {
        return status;
    }
    if (enabled) {
        QVD_Fail(kRoiName, QVL_ERR_ACQUISITION_IN_PROGRESS,
                 "Acquisition must be halted before these changes can be applied", chan);
        DiscardRefusedApply(chan);
        return QVL_ERR_ACQUISITION_IN_PROGRESS;
    }
    QvdChan* slave = chan->dwState != QVD_CHAN_INPUTS_LENT && IsSlave(chan->psOther) ? chan->psOther : nullptr;
    if (!rebuild) {
        return AnyChanged(chan, {L_ACQ_BUFFER_START, L_ACQ_CONTINUOUS}) ? Rechain(chan, slave) : eStat(QVL_OK);
    }
    ApplyPairing(chan, pairing);
    slave = pairing == Pairing::TakeSlave ? chan->psOther : pairing == Pairing::ReleaseSlave ? nullptr : slave;
    status = QVD_L2R_RiscCalculate(chan);
    if (status == QVL_OK && slave != nullptr) {
        status = ConfigureSlave(chan, slave);
    }
    if (status == QVL_OK) {
        QVD_BufferListsReleasePrevious(chan); // the rings point into the current lists only
    }
    return status;
}

} // namespace

eStat QVD_MapApiToHw(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    eStat status = ApiBands(chan, log);
    for (const auto& view : kView) {
        log[view[0]] = log[view[1]];
    }
    log[L_HW_BANDS] = log[L_API_BANDS];
    log[L_HW_BAND_COUNT] = log[L_API_BANDS];
    if (status != QVL_OK) {
        return status;
    }
    AdjustTaps(chan, log);
    AdjustFormats(log);
    return QVL_OK;
}

eStat QVD_L2R_DataPath(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    u32& path = Set(chan).adwReg[CR_DATA_PATH];
    eStat status = SourceChecks(chan, log);
    if (status == QVL_OK) {
        status = DepthAndColour(chan, log, path);
    }
    if (status != QVL_OK) {
        return status;
    }
    PackedLutFlag(chan, log);
    Packing row{};
    status = PackingOf(chan, log, row);
    if (status == QVL_OK && PackingChanged(chan)) {
        status = PackingBits(chan, log, row, path);
    }
    if (status != QVL_OK) {
        return status;
    }
    TapOrderBits(chan, log, path);
    if (HwRevision(chan) >= kRevisionFpgaReorder) {
        return CombinedTapBits(chan, log, row, path);
    }
    return QVL_OK;
}

eStat QVD_L2R_RoiAndRisc(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    eStat status = CheckAndClipRoi(chan, log);
    // A slave keeps the hardware view of its master's mirror.
    if (status == QVL_OK && !IsSlave(chan)) {
        status = QVD_MapApiToHw(chan);
    }
    if (status != QVL_OK) {
        return status;
    }
    RoiRegisters(chan, log);
    status = SubSampling(chan, log);
    if (status != QVL_OK) {
        return status;
    }
    Set(chan).adwReg[CR_IMAGE_COUNT] = log[L_ACQ_NUM_IMAGES];
    return UpdateRing(chan, log);
}

eStat QVD_MapAHwToApi(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    u32 widthFactor = MonoThreeTapAsRgb(log) ? 3 : 1;
    log[L_ROI_XLENGTH] = log[L_HW_ROI_XLENGTH] * widthFactor;
    log[L_ROI_XLENGTH_SCALED] = log[L_HW_ROI_XLENGTH_SCALED] * widthFactor;
    log[L_ROI_YLENGTH] = log[L_HW_ROI_YLENGTH];
    // A single field spread over the frame is delivered as twice the
    // field's lines, the field being half the region.
    const u32 scaledY = log[L_HW_ROI_YLENGTH_SCALED];
    log[L_ROI_YLENGTH_SCALED] = QVD_SpreadsSingleField(log) ? QVD_SpreadLines(scaledY / 2) : scaledY;
    uint64_t line = log[L_HW_DST_LINE_LENGTH];
    if (log[L_DST_FORMAT] == QVL_DST_FORMAT_MONO12B) {
        line = line * 4 / 3;
    } else if (log[L_DST_FORMAT] == QVL_DST_FORMAT_RGB8_PLANAR && QVD_IsBayerColour(log[L_HW_COL])) {
        line = log[L_HW_DEPTH] == 8 ? line * 3 : line * 3 / 2;
    }
    log[L_BUF_DST_XLENGTH] = static_cast<u32>(line);
    return QVL_OK;
}
