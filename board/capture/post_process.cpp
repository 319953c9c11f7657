// Post-processing of a filled buffer at its first hand-out (see
// post_process.h).
#include "post_process.h"
#include "base/lock_asserts.h"

#include <algorithm>

#include "capture_buffers.h"
#include "cda/cda.h"
#include "common/qvd_memory.h"
#include "base/settings.h"
#include "base/value_words.h"
#include "postproc/postproc.h"

namespace {

constexpr const char* kName = "QVD_BufferPostProcess";

// The acquisition types whose single field is spread over the frame, with
// the hardware type they capture with and the field's parity word.
constexpr u32 kFieldOfRecord = 2; // the parity of the field the record caught
struct FieldSpread {
    u32 type, hwType, parity;
};
constexpr FieldSpread kSpreads[] = {{QVL_ACQ_TYPE + 0x08, QVL_ACQ_TYPE + 0x03, kFieldOfRecord},
                                    {QVL_ACQ_TYPE + 0x09, QVL_ACQ_TYPE + 0x04, kFieldOfRecord},
                                    {QVL_ACQ_TYPE + 0x0A, QVL_ACQ_TYPE + 0x07, kFieldOfRecord},
                                    {QVL_ACQ_TYPE + 0x0B, QVL_ACQ_TYPE + 0x05, 1},
                                    {QVL_ACQ_TYPE + 0x0C, QVL_ACQ_TYPE + 0x06, 0}};

const FieldSpread* SpreadOf(const u32* log)
{
    if (log[L_CAM_FORMAT] != QVD_CAM_INTERLACED) {
        return nullptr;
    }
    for (const FieldSpread& spread : kSpreads) {
        if (log[L_ACQ_TYPE] == spread.type && log[L_HW_ACQ_TYPE] == spread.hwType) {
            return &spread;
        }
    }
    return nullptr;
}

// The planner's view of a buffer: its marks as the steps planned so far
// will leave them.
class Planner {
public:
    Planner(QvdChan* chan, const QvkBuffInfo* record, QvdPostStep* steps)
        : log_(Set(chan).adwLog), record_(record), steps_(steps)
    {
        for (u32 m = 0; m < QVK_STEP_MARKS; ++m) done_[m] = record->dwStepDone[m] != 0;
        pci_ = chan->psQvdBoard->sCaps.dwPciExpress == 0;
        bothVerticalTaps_ = QVD_TakesBothVerticalTaps(chan);
        clockHigh_ = BoardSet(chan).dwCamClockMax == QVD_CAM_CLOCK_HIGH;
    }

    u32 Plan()
    {
        Shift();
        Taps();
        VerticalTaps();
        LineDouble();
        Planes();
        return count_;
    }

private:
    u32 Log(QvdLogWord w) const { return log_[w]; }
    bool Clear(QvkStepMark m) const { return !done_[m]; }

    void Add(QvdPostRoutine routine, QvkStepMark mark, u32 x0, u32 xl, QvdPostStep step = {})
    {
        step.routine = routine;
        step.x0 = x0;
        step.xl = xl;
        step.y0 = record_->dwRoiYStart;
        step.yl = record_->dwRoiYLength;
        steps_[count_++] = step;
        done_[mark] = true;
    }
    void AddRegion(QvdPostRoutine routine, QvkStepMark mark, QvdPostStep step = {})
    {
        Add(routine, mark, record_->dwRoiXStart, record_->dwRoiXLength, step);
    }
    void AddShift(i32 count)
    {
        QvdPostStep step{};
        step.shift = count;
        AddRegion(QvdPostRoutine::Shift, QVK_STEP_SHIFT, step);
        done_[QVK_STEP_SHIFT] = count != 0; // a count of 0 leaves the mark clear
    }

    // Depth of a deep destination format, 0 for any other.
    static u32 FormatDepth(u32 format)
    {
        static constexpr u32 kDeep[][2] = {{QVL_DST_FORMAT_MONO10, 10},  {QVL_DST_FORMAT_MONO12, 12},
                                           {QVL_DST_FORMAT_MONO14, 14},  {QVL_DST_FORMAT_MONO16, 16},
                                           {QVL_DST_FORMAT_BAYER10, 10}, {QVL_DST_FORMAT_BAYER12, 12},
                                           {QVL_DST_FORMAT_BAYER14, 14}, {QVL_DST_FORMAT_BAYER16, 16}};
        for (const auto& deep : kDeep) {
            if (deep[0] == format) return deep[1];
        }
        return 0;
    }

    // Samples aligned to the destination's depth when the LUT, which would
    // align them, is bypassed; PCI boards at the high camera clock deliver
    // 16-bit samples unaligned.
    void Shift()
    {
        const u32 format = Log(L_DST_FORMAT), target = FormatDepth(format);
        const i32 lutShift = static_cast<i32>(Log(L_LUT_SHIFT));
        const i32 d = static_cast<i32>(Log(L_HW_DEPTH));
        if (Clear(QVK_STEP_SHIFT) && Log(L_LUT_BYPASS_EFFECTIVE) == QVL_ENABLE && target != 0) {
            const bool narrows = d == 12 || d == 14 || d == 16;
            AddShift(lutShift + d - 16 - (narrows ? std::max(0, d - static_cast<i32>(target)) : 0));
        }
        if (Clear(QVK_STEP_SHIFT) && clockHigh_ && format == QVL_DST_FORMAT_MONO16 && pci_) {
            AddShift(d - 16 + lutShift);
        }
    }

    void WholeFlip(u32 direction)
    {
        if (direction == QVD_HTAP_RIGHT_LEFT && Clear(QVK_STEP_FLIP)) {
            AddRegion(QvdPostRoutine::Flip, QVK_STEP_FLIP);
        }
    }

    // Taps laid out left to right that started at both ends (converging:
    // the right half runs backwards) or in the middle (diverging: the left
    // half runs backwards). The halves are the region's.
    void HalfFlip(u32 direction)
    {
        if (!Clear(QVK_STEP_FLIP)) {
            return;
        }
        const u32 x0 = record_->dwRoiXStart, xl = record_->dwRoiXLength, half = xl / 2;
        if (direction == QVL_CAM_HTAP_CONVERGE) {
            Add(QvdPostRoutine::Flip, QVK_STEP_FLIP, x0 + xl - half, half);
        } else if (direction == QVL_CAM_HTAP_DIVERGE) {
            Add(QvdPostRoutine::Flip, QVK_STEP_FLIP, x0, half);
        }
    }

    void TapStep(QvdPostRoutine routine, QvkStepMark mark, u32 type, u32 word = 0)
    {
        QvdPostStep step{};
        step.type = type;
        step.word = word;
        AddRegion(routine, mark, step);
    }

    void Taps()
    {
        const u32 hwTaps = Log(L_HW_HTAP_NUM), camTaps = Log(L_CAM_HTAP_NUM);
        const bool hwLinear = Log(L_HW_HTAP_TYPE) == QVL_CAM_HTAP_LINEAR;
        const u32 camType = Log(L_CAM_HTAP_TYPE), camDir = Log(L_CAM_HTAP_DIR), hwDir = Log(L_HW_HTAP_DIR);
        // Taps laid out in place from a camera whose taps start at the
        // right end leave the line mirrored.
        if (hwTaps == 8 && hwLinear) {
            if (camTaps == 8 && camType == QVD_HTAP_REORDER && Clear(QVK_STEP_TAPS8)) {
                TapStep(QvdPostRoutine::Taps8, QVK_STEP_TAPS8, QVD_HTAP_REORDER);
            }
            WholeFlip(hwDir);
            HalfFlip(camDir);
        } else if (hwTaps == 4 && hwLinear) {
            if (camTaps == 4 && Clear(QVK_STEP_TAPS4)) {
                if (camType == QVD_HTAP_REORDER) {
                    TapStep(QvdPostRoutine::Taps4, QVK_STEP_TAPS4, QVD_HTAP_REORDER);
                } else if (camType == QVD_HTAP_QUAD && Log(L_CAM_SRC_DEPTH) == 8) {
                    TapStep(QvdPostRoutine::Taps4, QVK_STEP_TAPS4, QVD_HTAP_QUAD);
                }
            }
            // The camera's direction: offset-2 taps leave the hardware
            // view's direction left to right.
            WholeFlip(camDir);
            HalfFlip(camDir);
        } else if (camTaps == 3 && hwLinear) {
            WholeFlip(hwDir);
            if (camType == QVD_HTAP_REORDER && Clear(QVK_STEP_TAPS3)) {
                TapStep(QvdPostRoutine::Taps3, QVK_STEP_TAPS3, QVD_HTAP_REORDER, Log(L_CAM_HTAP_ORDER));
            }
            HalfFlip(camDir);
        } else if (hwTaps == 2) {
            if (hwLinear && camType == QVD_HTAP_REORDER) {
                if (Clear(QVK_STEP_TAPS2)) {
                    TapStep(QvdPostRoutine::Taps2, QVK_STEP_TAPS2, QVD_HTAP_REORDER, camDir);
                }
            } else if (Log(L_HW_HTAP_TYPE) == QVD_HTAP_REORDER) {
                HalfFlip(hwDir);
            } else {
                WholeFlip(hwDir);
            }
        } else if (hwTaps == 1 && camTaps == 2 && camType == QVD_HTAP_REORDER) {
            // The board's design laid the two taps out left to right (one
            // tap as seen here): the half that ran backwards is turned, as
            // after the four- and eight-tap routines.
            WholeFlip(hwDir);
            HalfFlip(hwDir);
        } else {
            WholeFlip(hwDir);
        }
    }

    // Two vertical taps that split the frame, both taken by the channel:
    // their lines came in pairs and are put in image order. Interleaved
    // taps' pairs are the image's lines already.
    void VerticalTaps()
    {
        if (bothVerticalTaps_ && Log(L_HW_VTAP_TYPE) == QVD_VTAP_SPLIT && Clear(QVK_STEP_VTAPS)) {
            QvdPostStep step{};
            step.word = Log(L_HW_VTAP_DIR);
            AddRegion(QvdPostRoutine::VTaps, QVK_STEP_VTAPS, step);
        }
    }

    // A single field of an interlaced camera spread over the frame: the
    // field the record caught, or a fixed one. The region holds the
    // field's lines; the frame is twice as high, and the buffer holds it.
    void LineDouble()
    {
        const FieldSpread* spread = SpreadOf(log_);
        if (spread == nullptr || !Clear(QVK_STEP_LINE_DOUBLE)) {
            return;
        }
        QvdPostStep step{};
        step.word = spread->parity == kFieldOfRecord ? record_->fFieldOdd : spread->parity;
        AddRegion(QvdPostRoutine::LineDouble, QVK_STEP_LINE_DOUBLE, step);
        steps_[count_ - 1].yl = QVD_SpreadLines(record_->dwRoiYLength);
    }

    // Colour planes of 24-bit captures; a Bayer mosaic is demosaiced with
    // the pattern of the buffer's first pixel, the region's first pixel in
    // the camera image.
    void Planes()
    {
        if (Log(L_HW_DST_FORMAT) != QVL_DST_FORMAT_RGB24 || Log(L_DST_FORMAT) != QVL_DST_FORMAT_RGB8_PLANAR) {
            return;
        }
        const u32 colour = Log(L_HW_COL);
        if (!QVD_IsBayerColour(colour)) {
            if (Clear(QVK_STEP_PLANES)) AddRegion(QvdPostRoutine::Planes, QVK_STEP_PLANES);
            return;
        }
        if (Clear(QVK_STEP_BAYER_PLANES)) {
            QvdPostStep step{};
            step.word = QVD_BayerPatternAt(colour, Log(L_ROI_SRC_XOFFSET), Log(L_ROI_SRC_YOFFSET));
            step.depth = Log(L_HW_DEPTH);
            AddRegion(QvdPostRoutine::BayerPlanes, QVK_STEP_BAYER_PLANES, step);
        }
    }

    const u32* log_;
    const QvkBuffInfo* record_;
    QvdPostStep* steps_;
    u32 count_ = 0;
    bool done_[QVK_STEP_MARKS] = {};
    bool pci_ = false;
    bool clockHigh_ = false;
    bool bothVerticalTaps_ = false;
};

// A scratch block of at least bytes, kept by the channel and grown when a
// buffer needs more.
eStat Scratch(QvdChan* chan, void** block, u32* size, uint64_t bytes, const char* what)
{
    if (*block != nullptr && *size >= bytes) {
        return QVL_OK;
    }
    if (bytes > 0xFFFFFFFFu) {
        return QVD_Fail(kName, QVL_ERR_MALLOC_FAILED, what, chan);
    }
    QVL_FreeAndNull(block);
    *size = 0;
    if (CDA_MemoryAlloc(0, block, static_cast<u32>(bytes), 0, 0) != 0) {
        *block = nullptr;
        return QVD_Fail(kName, QVL_ERR_MALLOC_FAILED, what, chan);
    }
    *size = static_cast<u32>(bytes);
    return QVL_OK;
}

eStat Run(QvdChan* chan, QvkBuffInfo* r, void* address, const QvdPostStep& s)
{
    ErrInfo* info = chan->psErrInfo;
    void* line = chan->pvPostScratchLine;
    switch (s.routine) {
    case QvdPostRoutine::Shift:
        return QVK_ShiftBuffer(r, address, s.x0, s.xl, s.y0, s.yl, s.shift, info);
    case QvdPostRoutine::Flip:
        return QVK_HFlipBuffer(r, address, s.x0, s.xl, s.y0, s.yl, info);
    case QvdPostRoutine::Taps2:
        return QVK_2HLin_To_2HOff_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, line, s.type, s.word, 0, info);
    case QvdPostRoutine::Taps3:
        return QVK_3HLin_To_3HOff_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, line, s.type, s.word, 0, info);
    case QvdPostRoutine::Taps4:
        return QVK_4HLin_To_4HOff_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, line, s.type, 0, info);
    case QvdPostRoutine::Taps8:
        return QVK_8HLin_To_8HOff_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, line, s.type, 0, info);
    case QvdPostRoutine::LineDouble:
        return QVK_LineDouble_Buffer(r, address, s.y0, s.yl, s.word, info);
    default:
        break;
    }
    eStat status = Scratch(chan, &chan->pvPostScratchImage, &chan->dwPostScratchImageBytes,
                           uint64_t{r->dwBufferYLength} * r->dwBufferXLength, "Failed to allocate the scratch image");
    if (status != QVL_OK) {
        return status;
    }
    void* image = chan->pvPostScratchImage;
    if (s.routine == QvdPostRoutine::Planes) {
        return QVK_RGB24_To_RRGGBB8_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, image, info);
    }
    if (s.routine == QvdPostRoutine::VTaps) {
        return QVK_2VLin_To_2VOff_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, image, s.word, info);
    }
    return QVK_Bay24_To_RRGGBB8_Buffer(r, address, s.x0, s.xl, s.y0, s.yl, image, s.word, s.depth, info);
}

} // namespace

bool QVD_TakesBothVerticalTaps(QvdChan* channel)
{
    return HwRevision(channel) >= QVD_FIRST_TAP_LAYOUT_DESIGN && Set(channel).adwLog[L_HW_VTAP_NUM] == 2;
}

bool QVD_SpreadsSingleField(const u32* log) { return SpreadOf(log) != nullptr; }

u32 QVD_SpreadLines(u32 fieldLines) { return fieldLines > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * fieldLines; }

u32 QVD_BayerPatternAt(u32 pattern, u32 x, u32 y)
{
    if (!QVD_IsBayerColour(pattern)) {
        return pattern;
    }
    // RGGB, GRBG, GBRG, BGGR in turn: an odd column exchanges the columns
    // (bit 0 of the index), an odd line the lines (bit 1).
    return QVD_COL_BAYER_RGGB + ((pattern - QVD_COL_BAYER_RGGB) ^ (x & 1) ^ ((y & 1) << 1));
}

u32 QVD_PostProcessPlan(QvdChan* channel, const QvkBuffInfo* record, QvdPostStep steps[QVD_POST_MAX_STEPS])
{
    return Planner(channel, record, steps).Plan();
}

eStat QVD_BufferPostProcess(QvdChan* channel, void* address)
{
    QVD_AssertRingLockHeld(channel);
    QvkBuffInfo* record = channel->psQvkBufferNext;
    if (record == nullptr || address == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "No buffer to post-process", channel);
    }
    QvdPostStep steps[QVD_POST_MAX_STEPS];
    const u32 count = QVD_PostProcessPlan(channel, record, steps);
    if (count == 0) {
        return QVL_OK;
    }
    eStat status = Scratch(channel, &channel->pvPostScratchLine, &channel->dwPostScratchLineBytes,
                           std::max<u32>(record->dwBufferXLength, 1), "Failed to allocate the scratch line");
    for (u32 i = 0; i < count && status == QVL_OK; ++i) {
        status = Run(channel, record, address, steps[i]);
    }
    return status;
}

void QVD_PostProcessRelease(QvdChan* channel)
{
    QVL_FreeAndNull(&channel->pvPostScratchLine);
    QVL_FreeAndNull(&channel->pvPostScratchImage);
    channel->dwPostScratchLineBytes = 0;
    channel->dwPostScratchImageBytes = 0;
}
