/*
 * Replaces an application's destination list with capture buffers owned by the library. The entry
 * count and the buffer layout are read from the core first. Each entry then gets a capture buffer
 * and a user buffer that wraps the application's memory; both have the same width and height, but
 * each has its own stride and format. The capture buffers' addresses form the list given to the
 * core as QVL_DST_PTRS_VIRT, and each entry's context is its capture buffer, which is how delivery
 * finds the pair again. The previous list moves to retired only after the core accepts the new
 * one.
 */
#include "destination_list.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "formats.h"
#include "qva.h"
#include "qvb.h"

namespace qva {
namespace {

// Entries counted up to the first null address; a list without one among the
// first kMaxEntries is refused.
constexpr u32 kMaxEntries = 32767;

// What every buffer of the list is built from.
struct Layout {
    u32 width = 0, height = 0;
    // Bytes per line of the capture and the user format at the captured width, used as each
    // buffer's stride.
    u32 captureLine = 0, userLine = 0;
    bool captureBayer = false, userBayer = false;
    // The Bayer pattern at the region's first pixel; it stays 0 unless either format is Bayer.
    u32 bayerColour = 0;
};

bool IsBayer(u32 n) { return n >= 0x16 && n <= 0x1A; }

eStat Read(hQvl camera, eParam param, u32* value) { return QVL_ParameterGet(camera, param, value); }

// Width and height of the image as captured: the region, sub-sampled, binned
// and, for an interlaced camera captured as fields, halved.
eStat ReadImageSize(hQvl camera, u32* width, u32* height)
{
    u32 xSub = 0, ySub = 0, xBin = 0, yBin = 0, camFormat = 0, acqType = 0;
    const std::pair<eParam, u32*> reads[] = {
        {QVL_ROI_XLENGTH, width},  {QVL_ROI_YLENGTH, height}, {QVL_ACQ_XSUB, &xSub},        {QVL_ACQ_YSUB, &ySub},
        {QVL_CAM_XBINNING, &xBin}, {QVL_CAM_YBINNING, &yBin}, {QVL_CAM_FORMAT, &camFormat}, {QVL_ACQ_TYPE, &acqType}};
    for (const auto& [param, value] : reads) {
        eStat status = Read(camera, param, value);
        if (status != QVL_OK) return status;
    }
    // Sub-sampling rounds up and binning then divides down; e.g. width 1001 at every second pixel
    // gives 501, and x binning 2 then gives 250. A zero binning is refused before the division.
    if (!SubSampled(*width, xSub, width) || !SubSampled(*height, ySub, height) || xBin == 0 || yBin == 0) {
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    *width /= xBin;
    *height /= yBin;
    // An interlaced camera captured a field at a time: half the lines.
    constexpr u32 kInterlaced = QVL_CAM_FORMAT + 1;
    // Only acquisition types QVL_ACQ_TYPE + 3 through + 7 halve the height, rounding down; e.g.
    // 481 lines become 240.
    if (camFormat == kInterlaced && acqType >= QVL_ACQ_TYPE + 3 && acqType <= QVL_ACQ_TYPE + 7) *height /= 2;
    return QVL_OK;
}

eStat ReadLayout(hQvl camera, const CameraFormats& f, Layout* g)
{
    eStat status = ReadImageSize(camera, &g->width, &g->height);
    if (status != QVL_OK) return status;
    // A format with no bit depth fails LineBytes, and a user format above kLastUserFormat is
    // refused even when it has one.
    if (!LineBytes(f.capture, g->width, &g->captureLine) || !LineBytes(f.user, g->width, &g->userLine) ||
        f.user > kLastUserFormat) {
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    g->captureBayer = IsBayer(f.capture);
    g->userBayer = IsBayer(f.user);
    // The source colour and the offsets are read only when a format is Bayer.
    if (!g->captureBayer && !g->userBayer) return QVL_OK;
    u32 colour = 0, x = 0, y = 0;
    for (const auto& [param, value] :
         {std::pair{QVL_CAM_SRC_COL, &colour}, {QVL_ROI_SRC_XOFFSET, &x}, {QVL_ROI_SRC_YOFFSET, &y}}) {
        if ((status = Read(camera, param, value)) != QVL_OK) return status;
    }
    // The offsets' parity picks the first pixel's pattern; e.g. an RGGB camera with x offset 1 and
    // y offset 0 gives GRBG.
    return BayerFirstColour(colour, x, y, &g->bayerColour) ? QVL_OK : QVL_ERR_BAD_PARAMETER_VALUE;
}

eStat SetU32(hQvbBuf buffer, etQvbParam id, u32 value) { return QVB_BufferParameterSet(buffer, id, &value); }

// Width, height, stride, format and, for a Bayer format, the demosaicing.
eStat Describe(hQvbBuf buffer, const Layout& g, u32 line, u32 format, bool bayer)
{
    const std::pair<etQvbParam, u32> params[] = {{QVB_BUF_WIDTH, g.width},
                                                 {QVB_BUF_HEIGHT, g.height},
                                                 {QVB_BUF_STRIDE, line},
                                                 {QVB_BUF_FORMAT, format},
                                                 {QVB_BUF_BAYER_METHOD, QVB_BAYER_DUPLICATE},
                                                 {QVB_BUF_BAYER_COLOUR, g.bayerColour}};
    for (const auto& [id, value] : params) {
        // For a non-Bayer buffer the two Bayer entries are skipped, so four parameters are set.
        if (!bayer && (id == QVB_BUF_BAYER_METHOD || id == QVB_BUF_BAYER_COLOUR)) continue;
        eStat status = SetU32(buffer, id, value);
        if (status != QVL_OK) return status;
    }
    return QVL_OK;
}

// Builds pair j into *p (the buffers made so far are left in *p for the
// caller to destroy).
eStat BuildPair(hQvl camera, const tQvlBufferEntry& entry, const Layout& g, const CameraFormats& f, BufferPair* p)
{
    p->userEntry = entry;
    // Each step runs only while every earlier one succeeded, so the first failure's status is
    // returned.
    eStat status = QVB_BufferCreate(&p->capture, QVB_TYPE_SYSTEM_CAPTURE, nullptr, camera, QVA_ErrHandlerDefault);
    if (status == QVL_OK)
        status = QVB_BufferCreate(&p->user, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, camera, QVA_ErrHandlerDefault);
    if (status == QVL_OK) status = Describe(p->capture, g, g.captureLine, f.captureValue, g.captureBayer);
    if (status == QVL_OK) status = QVB_BufferParameterSet(p->user, QVB_BUF_ADDRESS, entry.pAddress);
    // The user buffer carries the user format's number as a capture-format
    // word, the form the buffer library describes.
    const u32 userFormat = (QVL_DST_FORMAT_MONO8 & ~0xFFu) | f.user;
    if (status == QVL_OK) status = Describe(p->user, g, g.userLine, userFormat, g.userBayer);
    // Both buffers are initialised only after all their parameters are set, the capture buffer
    // first.
    if (status == QVL_OK) status = QVB_BufferInit(p->capture);
    if (status == QVL_OK) status = QVB_BufferInit(p->user);
    return status;
}

eStat CountEntries(const tQvlBufferEntry* list, u32* count)
{
    if (list == nullptr) return QVL_ERR_INVALID_POINTER;
    u32 n = 0;
    // A list whose first entry is null counts 0; reaching 32767 non-null entries refuses the list,
    // so at most 32766 are accepted.
    while (list[n].pAddress != nullptr)
        if (++n >= kMaxEntries) return QVL_ERR_BAD_PARAMETER_VALUE;
    *count = n;
    return QVL_OK;
}

} // namespace

eStat SetDestinationList(hQvl camera, const tQvlBufferEntry* list, CameraRecord& record, const CameraFormats& f)
{
    u32 count = 0;
    eStat status = CountEntries(list, &count);
    Layout g;
    // Count and layout are settled before any buffer is made, so a failure at this point leaves
    // nothing to destroy.
    if (status == QVL_OK) status = ReadLayout(camera, f, &g);
    if (status != QVL_OK) return status;
    std::vector<BufferPair> pairs(count);
    // The extra zeroed entry ends the capture list with a null address, as the application's list
    // ends.
    std::vector<tQvlBufferEntry> captureList(count + 1, tQvlBufferEntry{nullptr, nullptr});
    // The loop stops at the first failure; later pairs keep null buffers, which DestroyPairs
    // skips.
    for (u32 j = 0; j < count && status == QVL_OK; ++j) {
        status = BuildPair(camera, list[j], g, f, &pairs[j]);
        if (status == QVL_OK)
            status = QVB_BufferParameterGet(pairs[j].capture, QVB_BUF_ADDRESS, &captureList[j].pAddress);
        // The capture buffer handle is the entry's context, the key that delivery matches
        // delivered buffers by.
        captureList[j].pContext = pairs[j].capture;
    }
    u32 captureLine = g.captureLine, height = g.height;
    // Line length and height are in capture geometry and are set before the list itself.
    if (status == QVL_OK) status = QVL_ParameterSet(camera, QVL_BUF_DST_XLENGTH, &captureLine);
    if (status == QVL_OK) status = QVL_ParameterSet(camera, QVL_BUF_DST_YLENGTH, &height);
    if (status == QVL_OK) status = QVL_ParameterSet(camera, QVL_DST_PTRS_VIRT, captureList.data());
    if (status != QVL_OK) {
        DestroyPairs(pairs);
        return status;
    }
    // An empty current list adds nothing to retired.
    if (!record.pairs.empty()) record.retired.push_back(std::move(record.pairs));
    record.pairs = std::move(pairs);
    return QVL_OK;
}

void ReleaseRetired(CameraRecord& record)
{
    // Each retired list's buffers are destroyed, then the emptied lists are dropped.
    for (std::vector<BufferPair>& old : record.retired) DestroyPairs(old);
    record.retired.clear();
}

} // namespace qva
