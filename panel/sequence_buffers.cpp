// The Sequence page's capture buffers: the display, the processed buffer and
// the capture buffers built for the camera's settings, handed to the camera
// as its destination list, and freed again.
#include "page_roi.h"
#include "page_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The one failure status these methods return: a library call's own error code is not passed on,
// so callers learn only that some step failed.
constexpr eStat kFailed = (eStat)-1;
constexpr eStat kOk = QVL_OK;
// The first build in the process adopts the board's number of images.
bool g_firstBuild = true;

// The helpers turn each parameter call into a bool so that steps can be chained with && and ||;
// Set and SetBuffer pass the address of their own copy of the value, because the library takes a
// pointer.
bool Get(hQvl camera, u32 param, u32* value) { return QVL_ParameterGet(camera, param, value) == QVL_OK; }
bool Set(hQvl camera, u32 param, u32 value) { return QVL_ParameterSet(camera, param, &value) == QVL_OK; }
bool SetBuffer(hQvbBuf buffer, u32 param, u32 value) { return QVB_BufferParameterSet(buffer, param, &value) == QVL_OK; }

} // namespace

// The capture geometry. Width and height are in pixels, and lineBytes is filled in later by
// AlignLine or CreateProcessedBuffer. Every field starts at 0, so the Bayer fields stay 0 unless
// BayerSettings fills them for a Bayer format.
struct CQvlPageDisplay::Geometry {
    u32 width = 0, height = 0, depth = 0, colour = 0, format = 0, xOffset = 0, yOffset = 0;
    u32 lineBytes = 0;
    u32 bayerMethod = 0, bayerColour = 0;
};

// The region's size as captured: sub-sampling, binning and one field of an
// interlaced camera.
bool CQvlPageDisplay::ReadGeometry(hQvl camera, Geometry* g)
{
    // Each parameter is read into its field in turn. The loop stops at the first failed read, and
    // the fields after it stay 0.
    for (auto [param, value] : {std::pair{QVL_ROI_XLENGTH, &g->width},
                                {QVL_ROI_YLENGTH, &g->height},
                                {QVL_CAM_SRC_DEPTH, &g->depth},
                                {QVL_CAM_SRC_COL, &g->colour},
                                {QVL_DST_FORMAT, &g->format},
                                {QVL_ROI_SRC_XOFFSET, &g->xOffset},
                                {QVL_ROI_SRC_YOFFSET, &g->yOffset}})
        if (!Get(camera, param, value)) return false;
    u32 xSub = 0, ySub = 0, xBin = 0, yBin = 0, cameraFormat = 0, acqType = 0;
    if (!Get(camera, QVL_ACQ_XSUB, &xSub) || !Get(camera, QVL_ACQ_YSUB, &ySub)) return false;
    // Sub-sampling is applied first and binning then divides what is left. For example, a width of
    // 2048 with sub-sampling that leaves it at 2048 and an x binning of 2 gives 1024.
    if (!QvwSubsample(xSub, &g->width) || !QvwSubsample(ySub, &g->height)) return false;
    if (!Get(camera, QVL_CAM_XBINNING, &xBin) || !Get(camera, QVL_CAM_YBINNING, &yBin)) return false;
    // std::max makes a reported binning of 0 act as 1, so the size is kept and there is no
    // division by zero.
    g->width /= std::max<u32>(xBin, 1);
    g->height /= std::max<u32>(yBin, 1);
    if (!Get(camera, QVL_CAM_FORMAT, &cameraFormat) || !Get(camera, QVL_ACQ_TYPE, &acqType)) return false;
    // Only an interlaced camera that acquires single fields (an acquisition type within the field
    // range) has its height halved, for example 480 lines become 240.
    if (cameraFormat == QVW_CAM_INTERLACED && acqType >= QVW_ACQ_FIELDS_FIRST && acqType <= QVW_ACQ_FIELDS_LAST)
        g->height /= 2;
    return true;
}

// The destination line length typed on the Region page, 0 when none.
int CQvlPageDisplay::TypedLineLength() const
{
    // With no sheet there is no Region page, and 0 tells AlignLine to use the computed length.
    if (m_pSheet == nullptr) return 0;
    // The first page of the sheet that is a CQvlPageRoi supplies its m_dstLineLength as it stands.
    // A value of 0 or below is treated as none by the typed > 0 tests in AlignLine.
    for (int i = 0; i < m_pSheet->GetPageCount(); ++i) {
        CPropertyPage* page = m_pSheet->GetPage(i);
        if (page != nullptr && page->IsKindOf(RUNTIME_CLASS(CQvlPageRoi)))
            return static_cast<CQvlPageRoi*>(page)->m_dstLineLength;
    }
    return 0;
}

// The line length for the board: the unit from the bus and the variant,
// the tap factor from the taps. A length the user typed is kept when it
// holds the line and suits the board, aligned when it must be, and the
// change is told in the status bar.
bool CQvlPageDisplay::AlignLine(hQvl camera, Geometry* g)
{
    u32 taps = 0, bus = 0;
    char* properties = nullptr;
    u8 variant[256] = {};
    if (!Get(camera, QVL_CAM_HTAP_NUM, &taps) || !Get(camera, QVL_BOARD_BUS_INFO, &bus)) return false;
    // The board's property block is fetched as a pointer, and the "Variant" entry is looked up in
    // it into the 256-byte array.
    if (QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties) != QVL_OK || properties == nullptr) return false;
    if (m_owner->QVW_PropertyGet(variant, reinterpret_cast<u8*>(properties), reinterpret_cast<const u8*>("Variant")) !=
        QVL_OK)
        return false;
    // The last byte is forced to zero so that strcmp stops inside the array whatever the property
    // call wrote.
    variant[sizeof variant - 1] = 0;
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (strcmp(reinterpret_cast<const char*>(variant), n) == 0) return true;
        return false;
    };
    // The unit is 8 only when both bus bits are set and 4 otherwise. The named variants then force
    // 8 whatever the bus reports.
    u32 unit = (bus & 0x20) && (bus & 0x200000) ? 8 : 4;
    if (is({"PE1", "PE4", "PE4H", "2PE8"})) unit = 8;
    // On these variants a 10-tap camera is aligned as if it had 8 taps.
    if (taps == 10 && is({"PE4", "PE4H", "2PE8"})) taps = 8;
    u32 const line = QvwLineBytes(g->format, g->width);
    int const typed = TypedLineLength();
    // A typed length is used only when it holds at least one packed line. With line = 2048, a
    // typed 1500 gives 2048 and a typed 4096 gives 4096, and either is then aligned for the unit
    // and the taps.
    u32 const wanted = typed > 0 && (u32)typed >= line ? (u32)typed : line;
    g->lineBytes = QvwAlignLine(wanted, QvwFormatBits(g->format), unit, taps);
    // The message appears whenever the aligned result differs from what was typed: a typed length
    // that is too short, or one that alignment rounds. For example, typed 1500 and used 2048.
    if (typed > 0 && (u32)typed != g->lineBytes) {
        char text[160];
        snprintf(text, sizeof text, "Destination line length %d does not suit the capture buffers: %u bytes used",
                 typed, (unsigned)g->lineBytes);
        m_owner->PrintToStatusBar(text);
    }
    return true;
}

// The Bayer method of the algorithm row and the colour of the first pixel.
static bool BayerSettings(int row, u32 colour, u32 xOffset, u32 yOffset, u32* method, u32* first)
{
    // The row picks the method: 0 is duplicate, 1 is average, 2 is median. Any other row fails the
    // build.
    static constexpr u32 kMethods[] = {QVB_BAYER_DUPLICATE, QVB_BAYER_AVERAGE, QVB_BAYER_MEDIAN};
    if (row < 0 || row > 2) return false;
    *method = kMethods[row];
    return QvwFirstColour(colour, xOffset, yOffset, first);
}

bool CQvlPageDisplay::SetUpBuffer(hQvbBuf buffer, const Geometry& g, u32 format)
{
    // Width, height, stride and format are set before QVB_BufferInit, and the Bayer method and
    // colour are set only for Bayer formats, so the init sees every setting. The first failing
    // call stops the set-up.
    if (!SetBuffer(buffer, QVB_BUF_WIDTH, g.width) || !SetBuffer(buffer, QVB_BUF_HEIGHT, g.height) ||
        !SetBuffer(buffer, QVB_BUF_STRIDE, g.lineBytes) || !SetBuffer(buffer, QVB_BUF_FORMAT, format))
        return false;
    if (QvwIsBayerFormat(format) && (!SetBuffer(buffer, QVB_BUF_BAYER_METHOD, g.bayerMethod) ||
                                     !SetBuffer(buffer, QVB_BUF_BAYER_COLOUR, g.bayerColour)))
        return false;
    return QVB_BufferInit(buffer) == QVL_OK;
}

// The panel's own conversion target when no display makes one.
eStat CQvlPageDisplay::CreateProcessedBuffer(hQvl camera, etQvbType type)
{
    // The buffer is created before the geometry is checked. If a later step fails it stays in
    // m_processedBuffer, and ReleaseBuffers destroys it at the next build or free, since
    // m_processedOwnedByDisplay is 0 on this path.
    if (QVB_BufferCreate(&m_processedBuffer, type, nullptr, camera, QVL_ErrHandlerDefault) != QVL_OK) return kFailed;
    Geometry g;
    if (!ReadGeometry(camera, &g) || m_processedRow < 0 || m_processedRow >= kQvwFormatRowCount) return kFailed;
    // m_processedRow must lie in 0 to kQvwFormatRowCount - 1. The row's format number is added to
    // QVL_DST_FORMAT, the same way CreateBuffers rebuilds a capture format.
    u32 const format = QVL_DST_FORMAT + kQvwFormatRows[m_processedRow].format;
    u32 const bits = QvwFormatBits(format);
    if (bits == 0) return kFailed;
    // The processed buffer's lines are packed, with no board alignment. 12-bit pixels take a byte
    // and a half, rounded up: a width of 641 gives (1923 + 1) / 2 = 962. Other depths give width
    // times bytes per pixel, for example 640 at 16 bits gives 1280.
    g.lineBytes = bits == 12 ? (3 * g.width + 1) / 2 : g.width * (bits / 8);
    if (QvwIsBayerFormat(format) &&
        !BayerSettings(m_bayerRow, g.colour, g.xOffset, g.yOffset, &g.bayerMethod, &g.bayerColour))
        return kFailed;
    return SetUpBuffer(m_processedBuffer, g, format) ? kOk : kFailed;
}

eStat CQvlPageDisplay::CreateBuffers(hQvl camera, bool displayBuffers, etQvbType type)
{
    Geometry g;
    // When the display makes the buffers, no geometry is read and the buffers are neither set up
    // nor listed as destinations.
    if (!displayBuffers) {
        if (!ReadGeometry(camera, &g)) return kFailed;
        // The low byte of the destination format is its number. Format transfer may replace it
        // with a capture format that suits the camera's colour and depth.
        u32 number = g.format & 0xFF;
        if (m_formatTransfer && !QvwForceCaptureFormat(g.colour, g.depth, &number)) return kFailed;
        g.format = QVL_DST_FORMAT + number;
        if (QvwFormatBits(g.format) == 0 || !AlignLine(camera, &g)) return kFailed;
        if (QvwIsBayerFormat(g.format) &&
            !BayerSettings(m_bayerRow, g.colour, g.xOffset, g.yOffset, &g.bayerMethod, &g.bayerColour))
            return kFailed;
        // The format, line length and height are kept for HandToCamera.
        m_captureFormat = g.format;
        m_lineBytes = g.lineBytes;
        m_lineHeight = g.height;
    }
    // Buffers 1 to m_seqLength fill m_buffers[0] to m_buffers[m_seqLength - 1].
    for (int n = 1; n <= m_seqLength; ++n) {
        hQvbBuf& buffer = m_buffers[n - 1];
        eStat const created = displayBuffers ? QVS_BufferCreate(&buffer, m_display, type)
                                             : QVB_BufferCreate(&buffer, type, nullptr, camera, QVL_ErrHandlerDefault);
        // If a create fails, the sequence is cut to the buffers already made and the display is
        // switched off.
        if (created != QVL_OK) {
            m_displayEnable = 0;
            m_seqLength = n - 1;
            return kFailed;
        }
        // m_built is counted before the set-up, so a buffer whose set-up fails is still destroyed
        // by ReleaseBuffers.
        m_built = n;
        m_buffersOwnedByDisplay = displayBuffers ? 1 : 0;
        if (displayBuffers) continue;
        void* address = nullptr;
        if (!SetUpBuffer(buffer, g, g.format) || QVB_BufferParameterGet(buffer, QVB_BUF_ADDRESS, &address) != QVL_OK) {
            m_seqLength = n - 1;
            return kFailed;
        }
        // Each destination pairs a buffer's memory with its handle. The handle comes back as an
        // entry's pContext, which FindFrame and FrameAt compare against m_buffers.
        m_destinations[n - 1] = {address, buffer};
    }
    return QVL_OK;
}

// The camera captures into the panel's buffers from now on.
eStat CQvlPageDisplay::HandToCamera(hQvl camera)
{
    // The list ends with a null entry after the m_built buffers, so m_destinations needs room for
    // m_built + 1 entries.
    m_destinations[m_built] = {nullptr, nullptr};
    // The pointer type is set last, with the apply and force flags, after the count, the format,
    // the list and the line size. The first call that fails skips the rest.
    bool const ok = Set(camera, QVL_ACQ_NUM_IMAGES, (u32)m_built) && Set(camera, QVL_DST_FORMAT, m_captureFormat) &&
                    QVL_ParameterSet(camera, QVL_DST_PTRS_VIRT, m_destinations.get()) == QVL_OK &&
                    Set(camera, QVL_BUF_DST_XLENGTH, m_lineBytes) && Set(camera, QVL_BUF_DST_YLENGTH, m_lineHeight) &&
                    Set(camera, QVL_DST_PTR_TYPE | QVL_PARAM_APPLY | QVL_PARAM_FORCE, QVL_DST_PTR_USER_VIRT);
    return ok ? kOk : kFailed;
}

eStat CQvlPageDisplay::BuildCaptureBuffers()
{
    // Buffers are not rebuilt during playback or without an owner.
    if (m_playing || m_owner == nullptr) return kFailed;
    CWaitCursor wait;
    hQvl const camera = m_owner->GetCameraHandle();
    // The display goes first, taking its own buffers with it. ReleaseBuffers then only clears
    // their handles and destroys the panel's own buffers.
    if (DestroyDisplay() != QVL_OK) return kFailed;
    ReleaseBuffers();
    // The length is clamped to 1 through kQvwMaxSequence.
    m_seqLength = std::clamp(m_seqLength, 1, kQvwMaxSequence);
    // A buffer location of 1 means system memory, and any other value means video memory.
    etQvbType const software = m_bufferLocation == 1 ? QVB_TYPE_SYSTEM_SOFTWARE : QVB_TYPE_VIDEO_SOFTWARE;
    bool displayBuffers = false;
    etQvbType type = QVB_TYPE_SYSTEM_CAPTURE;
    // There are four cases. With a display and no transfer, the display makes the capture buffers.
    // With a display and transfer, the display makes the processed buffer. With transfer and no
    // display, the panel makes the processed buffer and software capture buffers. Otherwise the
    // panel makes system capture buffers.
    if (m_displayEnable) {
        if (QVS_DisplayCreate(&m_display, m_owner->GetParentHandle(), camera, QVL_ErrHandlerDefault) != QVL_OK)
            return kFailed;
        KeepSheetReachable();
        if (!m_formatTransfer) {
            displayBuffers = true;
            type = m_bufferLocation == 1 ? QVB_TYPE_SYSTEM_CAPTURE : QVB_TYPE_VIDEO_CAPTURE;
        } else {
            if (QVS_BufferCreate(&m_processedBuffer, m_display, software) != QVL_OK) return kFailed;
            m_processedOwnedByDisplay = 1;
        }
    } else if (m_formatTransfer) {
        if (CreateProcessedBuffer(camera, software) != QVL_OK) return kFailed;
        type = software;
    }
    // Only on the first build in the process, the board's image count, capped at kQvwMaxSequence,
    // can raise the length but never lower it. For example, a length of 4 with 16 images becomes
    // 16, while 2 images leave it at 4.
    if (g_firstBuild) {
        u32 images = 0;
        if (Get(camera, QVL_ACQ_NUM_IMAGES, &images) && (int)std::min<u32>(images, kQvwMaxSequence) > m_seqLength)
            m_seqLength = (int)std::min<u32>(images, kQvwMaxSequence);
        g_firstBuild = false;
    }
    if (CreateBuffers(camera, displayBuffers, type) != QVL_OK) return kFailed;
    // The display is initialised once its buffers exist. Display buffers are never handed to the
    // camera as a destination list.
    if (m_displayEnable) {
        if (QVS_DisplayInit(m_display) != QVL_OK) return kFailed;
        if (displayBuffers) return QVL_OK;
    }
    return HandToCamera(camera);
}

// Without a parent the display shows in a window of its own, made on top:
// the sheet stays above it, so that its buttons can still be reached.
void CQvlPageDisplay::KeepSheetReachable()
{
    // The sheet is raised only when the display has no parent window and the sheet's window
    // exists. It is neither moved, resized nor activated.
    if (m_owner->GetParentHandle() != nullptr || m_pSheet == nullptr || m_pSheet->m_hWnd == nullptr) return;
    ::SetWindowPos(m_pSheet->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

eStat CQvlPageDisplay::DestroyDisplay()
{
    if (m_display == nullptr) return QVL_OK;
    return QVS_DisplayDestroy(&m_display) == QVL_OK ? kOk : kFailed;
}

// Buffers the display made went with it; the panel's own are destroyed.
void CQvlPageDisplay::ReleaseBuffers()
{
    // Only the m_built buffers that were made are visited, which can be fewer than m_seqLength
    // after a failure.
    for (int i = 0; i < m_built; ++i) {
        if (m_buffers[i] != nullptr && !m_buffersOwnedByDisplay) QVB_BufferDestroy(&m_buffers[i]);
        m_buffers[i] = nullptr;
        m_destinations[i] = {nullptr, nullptr};
    }
    m_built = 0;
    if (m_processedBuffer != nullptr && !m_processedOwnedByDisplay) QVB_BufferDestroy(&m_processedBuffer);
    m_processedBuffer = nullptr;
    m_processedOwnedByDisplay = 0;
}

eStat CQvlPageDisplay::FreeCaptureBuffers()
{
    if (m_playing || m_owner == nullptr) return kFailed;
    eStat result = QVL_OK;
    hQvl const camera = m_owner->GetCameraHandle();
    // Acquisition is aborted only when there is a camera handle and the owner reports acquisition.
    // A failed abort is reported, but the display and buffers are still freed.
    if (camera != 0 && m_owner->GetAcq() && QVL_Acquire(camera, QVL_ABORT, nullptr) != QVL_OK) result = kFailed;
    if (DestroyDisplay() != QVL_OK) result = kFailed;
    ReleaseBuffers();
    return result;
}
