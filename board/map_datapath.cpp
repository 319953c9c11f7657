// Data path, taps and region of interest: the hardware view of the logical
// mirror and the mappers of the data-path registers. The view follows the
// API words one to one until the data-path mapper replaces this file.
#include "mappers.h"
#include "param_ops.h"

namespace {

constexpr QvdLogWord kView[][2] = {
    {L_HW_DEPTH, L_CAM_SRC_DEPTH}, {L_HW_COL, L_CAM_SRC_COL}, {L_HW_HTAP_NUM, L_CAM_HTAP_NUM},
    {L_HW_HTAP_DIR, L_CAM_HTAP_DIR}, {L_HW_HTAP_TYPE, L_CAM_HTAP_TYPE},
    {L_HW_HTAP_ORDER, L_CAM_HTAP_ORDER}, {L_HW_VTAP_NUM, L_CAM_VTAP_NUM},
    {L_HW_VTAP_DIR, L_CAM_VTAP_DIR}, {L_HW_VTAP_TYPE, L_CAM_VTAP_TYPE},
    {L_HW_VTAP_ORDER, L_CAM_VTAP_ORDER}, {L_HW_ROI_XLENGTH, L_ROI_XLENGTH},
    {L_HW_ROI_XLENGTH_SCALED, L_ROI_XLENGTH}, {L_HW_ROI_YLENGTH, L_ROI_YLENGTH},
    {L_HW_ROI_YLENGTH_SCALED, L_ROI_YLENGTH}, {L_HW_DST_FORMAT, L_DST_FORMAT},
    {L_HW_ACQ_TYPE, L_ACQ_TYPE},
};

} // namespace

eStat QVD_MapApiToHw(QvdChan* chan)
{
    u32* log = Set(chan).adwLog;
    for (const auto& view : kView) {
        log[view[0]] = log[view[1]];
    }
    u32 bands = log[L_CAM_SRC_COL] == 3 ? 3 : 1;
    log[L_API_BANDS] = bands;
    log[L_HW_BANDS] = bands;
    log[L_HW_BAND_COUNT] = bands;
    return QVL_OK;
}

eStat QVD_L2R_DataPath(QvdChan*) { return QVL_OK; }
eStat QVD_L2R_RoiAndRisc(QvdChan*) { return QVL_OK; }
eStat QVD_MapAHwToApi(QvdChan*) { return QVL_OK; }
