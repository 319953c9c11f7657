// The capture-buffer ring of a channel: its geometry, memory and programs.
#include "ring_rebuild.h"

#include <cstdint>
#include <cstring>

#include "buffer_lock.h"
#include "capture_buffers.h"
#include "copy_buffers.h"
#include "dma_program.h"
#include "base/settings.h"
#include "common/qvk.h"
#include "post_process.h"
#include "segment_rounding.h"
#include "base/value_words.h"

namespace {

// Every failure reported in this file carries this name. Errors from any helper therefore appear
// under the one entry point that rebuilds the ring.
constexpr const char* kName = "QVD_L2R_RiscCalculate";

// Binning factors and the horizontal tap count go through this, so a zero in the settings acts as
// 1 and never divides by zero.
u32 AtLeastOne(u32 value) { return value == 0 ? 1 : value; }

// What the geometry of a channel reads besides its logical words.
struct Source {
    // Supplies the error record, the board (bus width, device handle, capabilities) and the
    // channel number the layout reads.
    QvdChan* chan;
    // The channel's logical words, indexed by the L_ constants. Rebuild writes the library buffer
    // geometry back into them.
    const u32* log;
    bool slave;                      // captures into the master's buffers
    bool library;                    // library buffers
    int xCode;                       // pixel sub-sampling code
    // Null when the channel has no caller list. listLength counts entries up to the first null
    // address, and AttachCallerMemory checks each index against it.
    tQvlBufferEntry* list = nullptr; // the caller's list, if any
    u32 listLength = 0;
};

// Scaled width and height of the region.
eStat ScaledRegion(const Source& src, u32& width, u32& height)
{
    const u32* log = src.log;
    // A sub-sampling value outside the four known codes gives -1, and either axis being negative
    // fails here. LayoutOf therefore never sees a negative code from this path.
    int y = QVD_SubSamplingCode(log[L_ACQ_YSUB]);
    if (src.xCode < 0 || y < 0) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid pixel subsampling mode", src.chan);
    }
    // The hardware length is divided by the sub-sampling step, rounding up, then by binning,
    // rounding down. For example, 1001 pixels with code 1 (step 2) gives 501, and binning 2 gives
    // 250.
    width = QVD_SubSampled(log[L_HW_ROI_XLENGTH], src.xCode) / AtLeastOne(log[L_CAM_XBINNING]);
    height = QVD_SubSampled(log[L_HW_ROI_YLENGTH], y) / AtLeastOne(log[L_CAM_YBINNING]);
    u32 type = log[L_HW_ACQ_TYPE];
    // For an interlaced camera with an acquisition type from QVL_ACQ_TYPE+3 to +7, the scaled
    // height is halved. Every later line count starts from that half.
    if (log[L_CAM_FORMAT] == QVD_CAM_INTERLACED && type >= QVL_ACQ_TYPE + 3 && type <= QVL_ACQ_TYPE + 7) {
        height /= 2;
    }
    return QVL_OK;
}

// Lines of the region in the delivered image: a single field spread over
// the frame takes twice the field's lines.
u32 DeliveredLines(const u32* log, u32 roiH) { return QVD_SpreadsSingleField(log) ? QVD_SpreadLines(roiH) : roiH; }

// Bytes per line and lines of the buffers. Library buffers hold the
// destination offset and the region as delivered.
eStat LineAndLines(const Source& src, const QvdRingLayout& g, u32& line, u32& lines)
{
    const u32* log = src.log;
    // Only the library's own buffers are sized from the region. Slaves and caller memory take the
    // line length and line count already in the logical words.
    if (!src.slave && src.library) {
        // Computed in 64 bits before narrowing. For example, destination x offset 16, width 640
        // and 16 bits give (16+640)*16/8 = 1312 bytes per line.
        uint64_t bytes = (uint64_t{log[L_ROI_DST_XOFFSET]} + g.roiW) * g.bits / 8;
        uint64_t rows = uint64_t{log[L_ROI_DST_YOFFSET]} + DeliveredLines(log, g.roiH);
        // Geometry that does not fit 32 bits fails instead of being truncated into a smaller
        // buffer.
        if (bytes > 0xFFFFFFFFu || rows > 0xFFFFFFFFu) {
            return QVD_Fail(kName, QVL_ERR_OUT_OF_RANGE, "Buffer geometry out of range", src.chan);
        }
        line = static_cast<u32>(bytes);
        lines = static_cast<u32>(rows);
        return QVL_OK;
    }
    // A slave skips the pointer-type and list checks because BorrowMasterMemory gives it the
    // master's records instead.
    u32 type = log[L_DST_PTR_TYPE];
    if (!src.slave && type != QVL_DST_PTR_USER_VIRT && type != QVL_DST_PTR_USER_PHYS) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unknown Destination Pointer type", src.chan);
    }
    if (!src.slave && src.list == nullptr) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE,
                        type == QVL_DST_PTR_USER_PHYS ? "Invalid physical image buffer pointer array specified"
                                                      : "Invalid virtual image buffer pointer array specified",
                        src.chan);
    }
    // Taken as the caller set them. CheckSpreadFits and CheckSegmentFits later test the region
    // against these sizes.
    line = log[L_HW_DST_LINE_LENGTH];
    lines = log[L_BUF_DST_YLENGTH];
    return QVL_OK;
}

// Caller memory (or the master's) holds the frame a single field is spread
// over.
eStat CheckSpreadFits(const Source& src, const QvdRingLayout& g)
{
    // For the library's own buffers, LineAndLines sized bufferY to exactly this end. The check can
    // then only fail for caller or master memory.
    const uint64_t end = uint64_t{g.roiY} + DeliveredLines(src.log, g.roiH);
    // Passes when no field is spread, or when the spread lines end within the buffer. For example,
    // roiY 0, 480 delivered lines and bufferY 480 gives end 480, which fits.
    if (!QVD_SpreadsSingleField(src.log) || end <= g.bufferY) {
        return QVL_OK;
    }
    QVL_ErrReportFormat(kName, QVL_ERR_OUT_OF_RANGE, src.chan->psErrInfo,
                        "A field doubled into %d frame lines from line %d does not fit a buffer of %d lines",
                        static_cast<int>(DeliveredLines(src.log, g.roiH)), static_cast<int>(g.roiY),
                        static_cast<int>(g.bufferY));
    return QVL_ERR_OUT_OF_RANGE;
}

// Two vertical taps: each channel writes every other line, or one half.
eStat TwoVerticalTaps(const Source& src, u32 height, QvdRingLayout& g)
{
    QvdChan* chan = src.chan;
    const u32* log = src.log;
    u32 dir = log[L_HW_VTAP_DIR];
    u32 type = log[L_HW_VTAP_TYPE];
    u32 ch = chan->dwChannel;
    g.segXLength = g.roiW;
    // The default split gives each of the two channels half the lines. The both-taps design below
    // overrides it.
    g.linesPerPass = height / 2;
    // The checks leave three accepted pairs: top with linear, top with split, and both ends with
    // split.
    if (dir == QVL_CAM_VTAP_BOTTOM) {
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED, "QVL_CAM_VTAP_BOTTOM: Not Implemented In This Release", chan);
    }
    if (dir != QVL_CAM_VTAP_TOP && dir != QVD_VTAP_BOTH_ENDS) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Unrecognised QVL_CAM_VTAP_DIR Setting", chan);
    }
    if (type == QVL_CAM_VTAP_ALTERNATE) {
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED, "QVL_CAM_VTAP_ALTERNATE: Not Implemented In This Release",
                        chan);
    }
    if (type != QVL_CAM_VTAP_LINEAR && type != QVD_VTAP_SPLIT) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVL_CAM_VTAP_TYPE Setting", chan);
    }
    if (dir == QVD_VTAP_BOTH_ENDS && type == QVL_CAM_VTAP_LINEAR) {
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED, "QVL_CAM_VTAP_LINEAR: Not Implemented In This Release", chan);
    }
    if (QVD_TakesBothVerticalTaps(chan)) {
        // The lines come in pairs, one of each tap: captured in that order,
        // which is the image's for interleaved taps; post-processing puts
        // split taps' lines in place.
        g.linesPerPass = height / 2 * 2;
        g.segFirstLine = 0;
        g.lineStep = 1;
        return QVD_TapXLengthRounding(&g.segXLength, g.bits, g.transfer, chan->psErrInfo);
    }
    // Without the both-taps design, channels 0 and 1 each capture one tap, so any higher channel
    // number fails.
    if (ch > 1) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised dwChan Setting", chan);
    }
    if (dir == QVL_CAM_VTAP_TOP) {
        bool linear = type == QVL_CAM_VTAP_LINEAR;
        g.lineStep = linear ? 2 : 1;
        g.segFirstLine = linear ? ch : (ch == 0 ? 0 : g.roiH / 2);
    } else {
        g.segFirstLine = ch == 0 ? 0 : g.roiH - 1;
        g.lineStep = ch == 0 ? 1 : -1;
    }
    return QVD_TapXLengthRounding(&g.segXLength, g.bits, g.transfer, chan->psErrInfo);
}

// Segment length of linear taps: an odd region width made even.
eStat EvenLinearSegment(const Source& src, QvdRingLayout& g)
{
    u32 seg = g.roiW;
    u32 hwWidth = src.log[L_HW_ROI_XLENGTH];
    // Only an odd width changes. At 12 bits with no sub-sampling the odd width stays; other depths
    // drop to the even width below.
    if (seg % 2 == 1) {
        switch (src.xCode) {
        case 0:
            seg = g.bits == 12 ? seg : seg & ~1u;
            break;
        case 1:
            // For codes 1 to 3 the even segment is recomputed from the hardware width. With code
            // 1, width 1002 gives roiW 501 and a segment of 502, while width 1001 gives 501 and a
            // segment of 500.
            seg = static_cast<u32>((uint64_t{hwWidth} + 2) / 2) & ~1u;
            break;
        case 2:
            seg = static_cast<u32>((uint64_t{hwWidth} + 6) / 4) & ~1u;
            break;
        case 3:
            seg = static_cast<u32>((uint64_t{hwWidth} + 14) / 8) & ~1u;
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid pixel subsampling mode", src.chan);
        }
    }
    g.segXLength = seg;
    return QVL_OK;
}

// Taps read from both ends of the line: each channel writes its tap's half,
// which needs an even number of transfers per line.
eStat ReorderedTaps(const Source& src, u32 taps, QvdRingLayout& g)
{
    QvdChan* chan = src.chan;
    // The line length must hold an even number of transfers. Only the library's own buffers are
    // passed with the flag set.
    eStat status = QVD_EvenTransferLine(&g.bufferX, g.transfer, src.library && !src.slave, chan->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    u32 hwWidth = src.log[L_HW_ROI_XLENGTH];
    bool odd = g.roiW % 2 == 1;
    bool plusOne = false;
    switch (src.xCode) {
    case 0:
        break;
    case 1:
        // An odd scaled width adds one pixel to each tap's segment when the hardware width has
        // these remainders. For example, code 1 with width 1002 gives roiW 501 and a segment of
        // 501/2+1 = 251 for two taps.
        plusOne = odd && hwWidth % 2 == 0;
        break;
    case 2:
        plusOne = odd && (hwWidth & 3) != 1;
        break;
    case 3:
        plusOne = odd && (hwWidth & 7) != 1;
        break;
    default:
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVL_ACQ_XSUB Setting", chan);
    }
    g.segXLength = g.roiW / taps + (plusOne ? 1 : 0);
    u32 tapBytes = g.bits * taps / 8;
    // Channels other than 0 start their segment partway along the line. For example, a 2048-byte
    // line at 8 bits with two taps gives tapBytes 2 and an offset of 1024 pixels, the line's
    // second half. A zero tapBytes keeps offset 0 and avoids dividing by zero.
    g.segXOffset = chan->dwChannel == 0 || tapBytes == 0 ? 0 : g.bufferX / tapBytes;
    return QVL_OK;
}

// One vertical tap, several horizontal taps.
eStat SeveralTaps(const Source& src, u32 taps, u32 height, QvdRingLayout& g)
{
    QvdChan* chan = src.chan;
    const u32* log = src.log;
    g.linesPerPass = height;
    u32 vdir = log[L_HW_VTAP_DIR];
    // Bottom-up capture starts on the last region line and steps back. Top leaves segFirstLine and
    // lineStep as the layout already had them.
    if (vdir == QVL_CAM_VTAP_BOTTOM) {
        g.segFirstLine = g.roiH - 1;
        g.lineStep = -1;
    } else if (vdir != QVL_CAM_VTAP_TOP) {
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED,
                        "Only QVL_CAM_VTAP_TOP or BOTTOM with multi HTaps are Implemented In This Release", chan);
    }
    eStat status = QVL_OK;
    switch (log[L_HW_HTAP_TYPE]) {
    case QVL_CAM_HTAP_LINEAR: {
        u32 hdir = log[L_HW_HTAP_DIR];
        if (hdir == QVL_CAM_HTAP_CONVERGE || hdir == QVL_CAM_HTAP_DIVERGE) {
            return QVD_Fail(
                kName, QVL_ERR_NOT_IMPLEMENTED,
                "QVL_CAM_HTAP_CONVERGE or DIVERGE with QVL_CAM_HTAP_LINEAR: Not Implemented In This Release", chan);
        }
        if (hdir != QVD_HTAP_LEFT_RIGHT && hdir != QVD_HTAP_RIGHT_LEFT) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Unrecognised QVL_CAM_HTAP_DIR Setting", chan);
        }
        // Both linear directions are accepted here, but neither changes the layout. Only the
        // segment length is made even.
        status = EvenLinearSegment(src, g);
        break;
    }
    case QVD_HTAP_REORDER:
    case QVD_HTAP_QUAD:
        status = ReorderedTaps(src, taps, g);
        break;
    case QVL_CAM_HTAP_ALTERNATE:
        return QVD_Fail(kName, QVL_ERR_NOT_IMPLEMENTED, "QVL_CAM_HTAP_ALTERNATE: Not Implemented In This Release",
                        chan);
    // LayoutOf gave each tap its own sub-buffer in this mode. Each segment is one tap's share of
    // the width, for example 1024 / 4 = 256 pixels.
    case QVD_HTAP_PER_BUFFER:
        g.segXLength = g.roiW / taps;
        break;
    default:
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unrecognised QVL_CAM_HTAP_TYPE Setting", chan);
    }
    // Every accepted horizontal tap type ends with the segment rounded to the bus transfer size.
    return status != QVL_OK ? status : QVD_TapXLengthRounding(&g.segXLength, g.bits, g.transfer, chan->psErrInfo);
}

// A Bayer mosaic captured for colour planes: its lines of samples (one or
// two bytes each) are packed one after another into the 24-bit buffer
// lines, a third (8 bits) or two thirds (deeper) of them. Every mosaic line
// lands: the last buffer line takes what is left of the pass.
void PackMosaic(u32 bytesPerSample, QvdRingLayout& g)
{
    // The segment is in bytes of a 24-bit buffer line. The mosaic's byte count is spread over as
    // many such lines as it needs.
    const uint64_t segment = uint64_t{g.segXLength} * g.bits / 8;
    const uint64_t mosaic = uint64_t{g.linesPerPass} * g.roiW * bytesPerSample;
    if (segment == 0) return;
    // For example, a 1920-byte segment and 480 lines of 650 one-byte samples (312000 bytes) need
    // 163 lines. The last line holds 312000 - 162*1920 = 960 bytes.
    const uint64_t lines = (mosaic + segment - 1) / segment;
    g.linesPerPass = static_cast<u32>(lines);
    const uint64_t last = lines == 0 ? 0 : mosaic - (lines - 1) * segment;
    // A last line that is exactly full is recorded as 0, meaning no short last segment.
    g.lastSegBytes = last == segment ? 0 : static_cast<u32>(last);
}

// One tap: one pass, or two interlaced fields.
eStat OneTap(const Source& src, u32 height, QvdRingLayout& g)
{
    const u32* log = src.log;
    u32 type = log[L_HW_ACQ_TYPE];
    // Only an interlaced camera with acquisition type QVL_ACQ_TYPE+1 or +2 is captured as two
    // passes.
    bool fields = log[L_CAM_FORMAT] == QVD_CAM_INTERLACED && (type == QVL_ACQ_TYPE + 1 || type == QVL_ACQ_TYPE + 2);
    bool bottomUp = log[L_HW_VTAP_DIR] == QVL_CAM_VTAP_BOTTOM;
    g.passes = fields ? 2 : 1;
    // The second field lies one line below the first; bottom-up, one line
    // above it (the offset wraps as the program's offsets do).
    g.passOffset[0] = g.passOffset[1] = fields ? (bottomUp ? 0xFFFFFFFFu : 1u) : 0u;
    // Each pass takes half the lines, so an odd height such as 481 gives 240 lines per pass.
    g.linesPerPass = height / g.passes;
    g.segXLength = g.roiW;
    g.segFirstLine = bottomUp ? g.roiH - 1 : 0;
    // A step of plus or minus the pass count makes each field write every other line, leaving the
    // other field's lines between them.
    g.lineStep = bottomUp ? -static_cast<i32>(g.passes) : static_cast<i32>(g.passes);
    eStat status = QVD_TapXLengthRounding(&g.segXLength, g.bits, g.transfer, src.chan->psErrInfo);
    // PackMosaic runs after rounding because it reads the rounded segment length.
    if (status == QVL_OK && log[L_DST_FORMAT] == QVL_DST_FORMAT_RGB8_PLANAR && QVD_IsBayerColour(log[L_HW_COL])) {
        PackMosaic(log[L_HW_DEPTH] == 8 ? 1 : 2, g);
    }
    return status;
}

// A line segment never runs past the end of a buffer line.
eStat CheckSegmentFits(QvdChan* chan, const QvdRingLayout& g)
{
    // Only the horizontal extent is checked. For example, roiX 16, offset 0, a 640-pixel segment
    // and 16 bits give bytes 32 to 1312, which fits a 1312-byte line.
    uint64_t first = (uint64_t{g.roiX} + g.segXOffset) * g.bits / 8;
    uint64_t end = first + uint64_t{g.segXLength} * g.bits / 8;
    if (end <= g.bufferX) {
        return QVL_OK;
    }
    QVL_ErrReportFormat(kName, QVL_ERR_OUT_OF_RANGE, chan->psErrInfo,
                        "Line segment of %d bytes at byte %d does not fit a buffer line of %d bytes",
                        static_cast<int>(end - first), static_cast<int>(first), static_cast<int>(g.bufferX));
    return QVL_ERR_OUT_OF_RANGE;
}

// Steps shared by every record: bits, region, line geometry and taps.
eStat LayoutOf(const Source& src, QvdRingLayout& g)
{
    QvdChan* chan = src.chan;
    const u32* log = src.log;
    // Bits per pixel are set first because LineAndLines and the rounding steps below read g.bits.
    eStat status = QVK_DstFormatToBitsPerPixel(log[L_HW_DST_FORMAT], &g.bits, chan->psErrInfo);
    u32 width = 0, height = 0;
    if (status == QVL_OK) {
        status = ScaledRegion(src, width, height);
    }
    if (status != QVL_OK) {
        return status;
    }
    u32 taps = AtLeastOne(log[L_HW_HTAP_NUM]);
    g.subBuffers = log[L_HW_HTAP_TYPE] == QVD_HTAP_PER_BUFFER ? taps : 1;
    g.roiX = log[L_ROI_DST_XOFFSET];
    g.roiY = log[L_ROI_DST_YOFFSET];
    g.roiW = width;
    g.roiH = height;
    g.transfer = chan->psQvdBoard->sCaps.dwBusWidth;
    u32 line = 0;
    // The region fields must already be set here, because LineAndLines and CheckSpreadFits read
    // g.roiW, g.roiH and g.roiY.
    status = LineAndLines(src, g, line, g.bufferY);
    if (status == QVL_OK) {
        status = CheckSpreadFits(src, g);
    }
    if (status != QVL_OK) {
        return status;
    }
    // The line length is shared among the sub-buffers before rounding. For example, 4096 bytes
    // over 4 sub-buffers gives 1024 bytes each.
    g.bufferX = line / g.subBuffers;
    status = QVD_LineRounding(&g.bufferX, g.bits, taps, g.transfer, src.library && !src.slave, chan->psErrInfo);
    if (status == QVL_OK) {
        u32 vtaps = log[L_HW_VTAP_NUM];
        // Two vertical taps take precedence over the horizontal tap count, and a single tap falls
        // through to OneTap.
        status = vtaps == 2 ? TwoVerticalTaps(src, height, g)
                 : taps > 1 ? SeveralTaps(src, taps, height, g)
                            : OneTap(src, height, g);
    }
    return status != QVL_OK ? status : CheckSegmentFits(chan, g);
}

// Caller memory of sub-buffer s of record r from the list.
eStat AttachCallerMemory(const Source& src, QvkBuffInfo* b, u32 r, u32 s)
{
    bool physical = src.log[L_DST_PTR_TYPE] == QVL_DST_PTR_USER_PHYS;
    tQvlBufferEntry* list = src.list;
    // The list is flat, record by record. With 4 sub-buffers, record 2's sub-buffer 1 is entry 9.
    uint64_t index = uint64_t{r} * b->dwSubBuffers + s;
    if (index >= src.listLength) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE,
                        physical ? "Invalid physical image buffer pointer specified"
                                 : "Invalid virtual image buffer pointer specified",
                        src.chan);
    }
    tQvlBufferEntry* entry = &list[index];
    CdaBuffer* d = b->psImage[s];
    // A physical list leaves the image address at 0. The entry itself is kept in psUserEntry, and
    // fNotOwned is set for every caller buffer.
    d->qwAddress = physical ? 0 : reinterpret_cast<uintptr_t>(entry->pAddress);
    d->fNotOwned = 1;
    b->psUserEntry[s] = entry;
    b->fPhysical = physical ? 1 : 0;
    return QVL_OK;
}

// A slave's record captures into the master's record at its position.
eStat BorrowMasterMemory(QvdChan* chan, QvkBuffInfo* b, const QvkBuffInfo* master)
{
    if (master == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Master channel's buffer not found", chan);
    }
    // Only pointers are copied, up to the smaller of the record's sub-buffer count and
    // QVK_MAX_SUB_BUFFERS. Slave and master records refer to the same memory.
    for (u32 s = 0; s < b->dwSubBuffers && s < QVK_MAX_SUB_BUFFERS; ++s) {
        b->psImage[s] = master->psImage[s];
        b->psCopy[s] = master->psCopy[s];
        b->psUserEntry[s] = master->psUserEntry[s];
    }
    b->fPhysical = master->fPhysical;
    b->dwCopyMode = master->dwCopyMode; // the engine writes the master's copy buffers
    return QVL_OK;
}

// Allocates a zeroed table of one 32-bit word per buffer line, at least 2. Only the first two
// words take the layout's pass offsets. The size check stops entries*4 overflowing 32 bits.
eStat PassOffsets(QvdChan* chan, QvkBuffInfo* b, const QvdRingLayout& g)
{
    u32 hCda = chan->psQvdBoard->dwDevice;
    u32 entries = g.bufferY > 2 ? g.bufferY : 2;
    void* block = nullptr;
    if (uint64_t{entries} * 4 > 0xFFFFFFFFu || CDA_MemoryAlloc(hCda, &block, entries * 4, 0, 0) != 0) {
        return QVD_Fail(kName, QVL_ERR_MALLOC_FAILED, "Failed to allocate PassToPassOffsetY buffer", chan);
    }
    std::memset(block, 0, size_t{entries} * 4);
    b->pdwPassToPassOffsetY = static_cast<u32*>(block);
    b->pdwPassToPassOffsetY[0] = g.passOffset[0];
    b->pdwPassToPassOffsetY[1] = g.passOffset[1];
    return QVL_OK;
}

// Memory, geometry and program of record r.
eStat BuildRecord(const Source& src, const QvdRingLayout& g, QvkBuffInfo* b, u32 r, const QvkBuffInfo* master)
{
    QvdChan* chan = src.chan;
    u32 hCda = chan->psQvdBoard->dwDevice;
    eStat status = QVL_OK;
    if (src.slave) {
        // The slave's memory comes from the master record at the same position. Library buffers
        // attach nothing here.
        status = BorrowMasterMemory(chan, b, master);
    } else if (!src.library) {
        for (u32 s = 0; s < b->dwSubBuffers && status == QVL_OK; ++s) {
            status = AttachCallerMemory(src, b, r, s);
        }
    }
    QVD_RingLayoutApply(b, g);
    if (status == QVL_OK) {
        status = PassOffsets(chan, b, g);
    }
    // Slaves skip buffer initialisation because their memory is the master's. The capture program
    // is generated last, after the geometry and pass offsets are in the record.
    if (status == QVL_OK && !src.slave) {
        status = QVK_BufferInit(hCda, b, chan->psErrInfo);
    }
    return status != QVL_OK ? status : QVK_RiscCodeGenerate(hCda, b, chan->psErrInfo);
}

eStat CreateRing(const Source& src, const QvdRingLayout& g)
{
    QvdChan* chan = src.chan;
    const u32* log = src.log;
    const QvdModelCaps& caps = chan->psQvdBoard->sCaps;
    QvkBuffInfo* first = nullptr;
    u32 count = log[L_ACQ_NUM_IMAGES];
    // The library's own buffers must fit in memory before any is allocated.
    if (src.library && !src.slave) {
        // The whole ring's need is one record's lines times the sub-buffers, checked for count
        // records before QVK_BufferCreate allocates any of them.
        const uint64_t bytes = uint64_t{g.bufferX} * g.bufferY * g.subBuffers;
        if (eStat status = QVK_BufferRingFits(count, bytes, chan->psErrInfo); status != QVL_OK) return status;
    }
    eStat status =
        QVK_BufferCreate(chan->psQvdBoard->dwDevice, &first, count, src.slave ? 0 : 1, caps.dwPciExpress != 0 ? 1 : 0,
                         log[L_HW_DST_FORMAT] == QVL_DST_FORMAT_MONO12B, g.subBuffers, chan->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    // The ring is stored on the channel before the records are built. A later failure then leaves
    // it reachable for DestroyUnlocked on the next rebuild or destroy.
    chan->psQvkBufferFirst = first;
    chan->dwBuffCount = count;
    // A slave's record r is paired with the master's record r, advancing in step. A master ring
    // that runs out gives null, and BuildRecord fails.
    const QvkBuffInfo* master = src.slave && chan->psOther != nullptr ? chan->psOther->psQvkBufferFirst : nullptr;
    const u32 copyMode = QVK_CopyModeFor(log[L_ACQ_BLOCKING]);
    u32 r = 0;
    for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext, ++r) {
        b->dwCopyMode = copyMode;
        status = BuildRecord(src, g, b, r, master);
        if (status != QVL_OK) {
            return status;
        }
        master = master != nullptr ? master->psBuffNext : nullptr;
    }
    return QVL_OK;
}

eStat Chain(QvdChan* chan)
{
    const u32* log = Set(chan).adwLog;
    u32 hCda = chan->psQvdBoard->dwDevice;
    // Links the records into the board's program from the start buffer the settings name,
    // continuous or not, then flushes the code to the board.
    eStat status = QVK_RiscCodeChain(hCda, chan->psQvkBufferFirst, &chan->psQvkBufferStart, log[L_ACQ_BUFFER_START],
                                     log[L_ACQ_CONTINUOUS] == QVL_ENABLE ? 1 : 0, chan->psErrInfo);
    return status != QVL_OK ? status : QVK_RiscCodeFlush(hCda, chan->psQvkBufferFirst, chan->psErrInfo);
}

eStat DestroyUnlocked(QvdChan* chan)
{
    eStat status = QVL_OK;
    // The channel's ring pointers and count are cleared even when destruction reports a failure,
    // so none is left pointing at freed records. The caller holds the buffer lock.
    if (chan->psQvkBufferFirst != nullptr) {
        status = QVK_BufferDestroyAll(chan->psQvdBoard->dwDevice, chan->psQvkBufferFirst, chan->psErrInfo);
    }
    chan->psQvkBufferFirst = nullptr;
    chan->psQvkBufferStart = nullptr;
    chan->psQvkBufferNext = nullptr;
    chan->psQvkBufferFill = nullptr;
    chan->dwBuffCount = 0;
    return status;
}

eStat Rebuild(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    // Buffers are marked invalid before the old ring goes. This routine does not set the mark
    // back.
    chan->fBuffersValid = 0;
    eStat status = DestroyUnlocked(chan);
    if (status != QVL_OK) {
        return status;
    }
    // The channel is a slave while its inputs are lent. Buffers are the library's when the
    // destination pointer type is internal.
    Source src{chan, log, chan->dwState == QVD_CHAN_INPUTS_LENT, log[L_DST_PTR_TYPE] == QVL_DST_PTR_INTERNAL,
               QVD_SubSamplingCode(log[L_ACQ_XSUB])};
    void* list = log[L_DST_PTR_TYPE] == QVL_DST_PTR_USER_PHYS ? chan->pvDstPhysical : chan->pvDstVirtual;
    src.list = static_cast<tQvlBufferEntry*>(list);
    src.listLength = QVD_BufferListLength(src.list);
    QvdRingLayout g;
    status = LayoutOf(src, g);
    if (status != QVL_OK) {
        return status;
    }
    if (src.library && !src.slave) {
        // The library's computed geometry is written back into the logical words, so later readers
        // of these words see the ring's own sizes.
        log[L_HW_DST_LINE_LENGTH] = g.bufferX * g.subBuffers;
        // A Bayer mosaic captured for colour planes fills a third (8 bits)
        // or two thirds (deeper) of each 24-bit line of the buffer.
        if (log[L_DST_FORMAT] == QVL_DST_FORMAT_RGB8_PLANAR && QVD_IsBayerColour(log[L_HW_COL])) {
            const u32 line = log[L_HW_DST_LINE_LENGTH];
            // For example, a 1920-byte line becomes 640 bytes at 8 bits and 1280 at deeper depths.
            log[L_HW_DST_LINE_LENGTH] = log[L_HW_DEPTH] == 8 ? line / 3 : static_cast<u32>(uint64_t{line} * 2 / 3);
        }
        log[L_BUF_DST_YLENGTH] = g.bufferY;
    }
    status = CreateRing(src, g);
    return status != QVL_OK ? status : Chain(chan);
}

} // namespace

void QVD_RingLayoutApply(QvkBuffInfo* b, const QvdRingLayout& g)
{
    b->dwBitsPerPixel = g.bits;
    b->dwBufferXLength = g.bufferX;
    b->dwBufferYLength = g.bufferY;
    b->dwBytesPerTransfer = g.transfer;
    b->dwRoiXStart = g.roiX;
    b->dwRoiYStart = g.roiY;
    b->dwRoiXLength = g.roiW;
    b->dwRoiYLength = g.roiH;
    b->dwPassCount = g.passes;
    b->dwLinesPerPass = g.linesPerPass;
    b->dwSegmentXOffset = g.segXOffset;
    b->dwSegmentFirstLine = g.segFirstLine;
    b->dwSegmentXLength = g.segXLength;
    b->dwLastSegmentBytes = g.lastSegBytes;
    b->dwSegmentXStep = g.segXStep;
    b->iSegmentLineStep = g.lineStep;
}

int QVD_SubSamplingCode(u32 value)
{
    constexpr u32 kNone = QVL_ACQ_XSUB + 1; // the values of both axes
    // The four values from QVL_ACQ_XSUB+1 map to codes 0 to 3, and anything else gives -1. The
    // same base serves the vertical setting.
    return value >= kNone && value <= kNone + 3 ? static_cast<int>(value - kNone) : -1;
}

u32 QVD_SubSampled(u32 length, int code)
{
    // The step is 2 to the power of the code, and the length rounds up. For example, 1001 pixels
    // at code 2 (step 4) gives 251; code 0 or negative keeps the length.
    u32 step = code > 0 ? 1u << code : 1u;
    return static_cast<u32>((uint64_t{length} + step - 1) / step);
}

u32 QVD_BufferListLength(const tQvlBufferEntry* list)
{
    u32 n = 0;
    // Counts entries up to the first null address. A null list gives 0, and a list without a null
    // entry has no end here.
    while (list != nullptr && list[n].pAddress != nullptr) {
        ++n;
    }
    return n;
}

eStat QVD_L2R_RiscCalculate(QvdChan* chan)
{
    // Destruction, layout, allocation and chaining all run under one hold of the buffer lock, so
    // no other holder of that lock sees a half-built ring.
    return QVD_UnderBufferLock(chan, [&] { return Rebuild(chan); });
}

eStat QVD_RingRechain(QvdChan* chan)
{
    // Only re-links and flushes the existing records. Their memory and geometry stay as they are.
    return QVD_UnderBufferLock(chan, [&] { return Chain(chan); });
}

eStat QVD_RingDestroy(QvdChan* chan)
{
    return QVD_UnderBufferLock(chan, [&] {
        chan->fBuffersValid = 0;
        return DestroyUnlocked(chan);
    });
}
