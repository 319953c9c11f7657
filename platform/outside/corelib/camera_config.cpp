/*
 * Saves a camera's configuration to a file: the flags pick groups of parameters from a fixed
 * table, and each picked parameter is read from the open board channel in table order. The
 * collected id/value pairs then go to QcfWrite in one call. If the board library refuses any read,
 * the save stops there and no file is written.
 */
#include "camera_config.h"

#include <cstdio>
#include <vector>

#include "error_report.h"
#include "qcf_file.h"

namespace corelib {

namespace {

// One row of kSaved: a group bit, tested against the group bits of the flags, and the board
// parameter read under that group.
struct SavedParameter {
    u32 group;
    u32 id;
};

// In the order a load must set them: the camera before the region, the region
// before the destination.
constexpr SavedParameter kSaved[] = {
    {0x1, QVL_CAM_TYPE},
    {0x1, QVL_CAM_FORMAT},
    {0x1, QVL_CAM_CLOCK_POLARITY},
    {0x1, QVL_CAM_SRC_DEPTH},
    {0x1, QVL_CAM_SRC_COL},
    {0x1, QVL_CAM_ACTIVE_XLENGTH},
    {0x1, QVL_CAM_ACTIVE_YLENGTH},
    {0x1, QVL_CAM_ACTIVE_XOFFSET},
    {0x1, QVL_CAM_ACTIVE_YOFFSET},
    {0x1, QVL_CAM_DATA_VALID},
    {0x1, QVL_CAM_HTAP_NUM},
    {0x1, QVL_CAM_HTAP_DIR},
    {0x1, QVL_CAM_HTAP_TYPE},
    {0x1, QVL_CAM_HTAP_ORDER},
    {0x1, QVL_CAM_VTAP_NUM},
    {0x1, QVL_CAM_VTAP_DIR},
    {0x1, QVL_CAM_VTAP_TYPE},
    {0x1, QVL_CAM_VTAP_ORDER},
    {0x1, QVL_CAM_XBINNING},
    {0x1, QVL_CAM_YBINNING},
    {0x2, QVL_ACQ_TYPE},
    {0x2, QVL_ACQ_XSUB},
    {0x2, QVL_ACQ_YSUB},
    {0x2, QVL_ROI_SRC_XOFFSET},
    {0x2, QVL_ROI_SRC_YOFFSET},
    {0x2, QVL_ROI_XLENGTH},
    {0x2, QVL_ROI_YLENGTH},
    {0x2, QVL_ROI_DST_XOFFSET},
    {0x2, QVL_ROI_DST_YOFFSET},
    {0x2, QVL_DST_FORMAT},
    {0x2, QVL_ACQ_CONTINUOUS},
    {0x2, QVL_ACQ_NUM_IMAGES},
    {0x4, QVL_ACQTRIG_SRC},
    {0x4, QVL_ACQTRIG_TYPE},
    {0x4, QVL_ACQTRIG_ALIGN},
    {0x4, QVL_ACQTRIG_DELAY_TYPE},
    {0x4, QVL_ACQTRIG_DELAY},
    {0x4, QVL_EXPTRIG_SRC},
    {0x4, QVL_IO_TIMER_1_PERIOD},
    {0x4, QVL_IO_TIMER_2_PERIOD},
    {0x4, QVL_LINETRIG_TIMER_CTRL},
    {0x4, QVL_LINETRIG_TIMER_PERIOD},
};

} // namespace

eStat SaveCameraConfig(const BoardChannel& channel, const char* path, u32 flags, tQvlErrHandler handler,
                       const char* function)
{
    if (path == nullptr) return Report(handler, function, QVL_ERR_INVALID_POINTER, "null file name");
    u32 groups = flags & kConfigSaveGroups;
    // The bits outside the group mask must equal the class exactly, and at least one group must be
    // chosen. For example, 0xC0040005 saves the camera and trigger groups, while 0x00000001 (wrong
    // class) and 0xC0040000 (no group) are both refused.
    if ((flags & ~kConfigSaveGroups) != kConfigSaveClass || groups == 0) {
        char text[64];
        snprintf(text, sizeof text, "save flags 0x%08X are not recognised", flags);
        return Report(handler, function, QVL_ERR_BAD_PARAMETER_VALUE, text);
    }
    std::vector<QcfSetting> settings;
    for (const SavedParameter& p : kSaved) {
        // Skipping unchosen rows keeps the table's order, so a file that is read back sets the
        // chosen parameters in the order a load needs.
        if ((p.group & groups) == 0) continue;
        u32 value = 0;
        eStat status = channel.lib->ops.parameterGet(channel.handle, p.id, &value);
        if (status != QVL_OK) return status; // reported by the board library
        settings.push_back({p.id, value, 0});
    }
    std::string message;
    eStat status = QcfWrite(path, settings, &message);
    return status == QVL_OK ? status : Report(handler, function, status, message);
}

} // namespace corelib
