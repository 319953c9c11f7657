// The display's geometry from the camera: region, sub-sampling, binning,
// interlace, taps, and the line alignment the board's DMA needs.
#include "display_record.h"

#include <cstring>
#include <string>

namespace {

eStat Get(tQvsDisp* display, u32 param, u32* value) { return QVL_ParameterGet(display->camera, param, value); }

// Divides by the sub-sampling factor of a mode; false for an unknown mode.
bool Subsample(u32 mode, u32* length)
{
    switch (mode) {
    case QVL_ACQ_XSUB + 1:
        return true;
    case QVL_ACQ_XSUB + 2:
        *length = (*length + 1) >> 1;
        return true;
    case QVL_ACQ_XSUB + 3:
        *length = (*length + 3) >> 2;
        return true;
    case QVL_ACQ_XSUB + 4:
        *length = (*length + 7) >> 3;
        return true;
    default:
        return false;
    }
}

} // namespace

// The value of KEY in a text of "key=value" lines: 0 with the value (empty
// when the key is missing), 2 for a key with no value after it. The value is
// cut to fit 256 bytes with its terminator.
eStat QvsPropertyLookup(const char* text, const char* key, std::string* value)
{
    if (text == nullptr || key == nullptr) {
        return QVL_ERR_BAD_PARAMETER;
    }
    std::string copy(text);
    std::string tokens[2];
    int n = 0;
    char* save = nullptr;
    for (char* t = strtok_r(copy.data(), "=\n", &save); t != nullptr; t = strtok_r(nullptr, "=\n", &save)) {
        tokens[n++] = t;
        if (n == 1) {
            continue;
        }
        n = 0;
        if (tokens[0] == key) {
            *value = tokens[1].substr(0, 255);
            return 0;
        }
    }
    if (n == 1 && tokens[0] == key) {
        return QVL_ERR_BAD_PARAMETER;
    }
    value->clear();
    return 0;
}

namespace {

eStat AlignmentUnit(tQvsDisp* display, u32* unit)
{
    u32 bus = 0;
    if (Get(display, QVL_BOARD_BUS_INFO, &bus) != 0) {
        bus = 0;
    }
    *unit = ((bus & 0x20u) != 0 && (bus & 0x200000u) != 0) ? 8 : 4;
    const char* properties = nullptr;
    if (eStat status = QVL_ParameterGet(display->camera, QVL_BOARD_PROPERTIES, &properties); status != 0) {
        QvsReport(display, "QVS_DisplayInit", status, nullptr);
        return status;
    }
    std::string variant;
    if (eStat status = QvsPropertyLookup(properties, "Variant", &variant); status != 0) {
        QvsReport(display, "QVS_DisplayInit", status, nullptr);
        return status;
    }
    if (variant == "PE1" || variant == "PE4" || variant == "PE4H" || variant == "2PE8") {
        *unit = 8;
    }
    return 0;
}

} // namespace

eStat QvsGeometry(tQvsDisp* display)
{
    u32 width = 0, height = 0, xsub = 0, ysub = 0, xbin = 0, ybin = 0, camFormat = 0, acqType = 0;
    u32 taps = 0, tapType = 0;
    for (auto [param, value] : {std::pair{QVL_ROI_XLENGTH, &width},
                                {QVL_ROI_YLENGTH, &height},
                                {QVL_ACQ_XSUB, &xsub},
                                {QVL_ACQ_YSUB, &ysub}}) {
        if (eStat status = Get(display, param, value); status != 0) {
            return status;
        }
    }
    if (!Subsample(xsub, &width)) {
        QvsReport(display, "QVS_DisplayInit", QVL_ERR_BAD_PARAMETER_VALUE, "Invalid pixel subsampling mode");
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    if (!Subsample(ysub, &height)) {
        QvsReport(display, "QVS_DisplayInit", QVL_ERR_BAD_PARAMETER_VALUE, "Invalid line subsampling mode");
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    for (auto [param, value] : {std::pair{QVL_CAM_XBINNING, &xbin},
                                {QVL_CAM_YBINNING, &ybin},
                                {QVL_CAM_FORMAT, &camFormat},
                                {QVL_ACQ_TYPE, &acqType},
                                {QVL_CAM_HTAP_NUM, &taps},
                                {QVL_CAM_HTAP_TYPE, &tapType}}) {
        if (eStat status = Get(display, param, value); status != 0) {
            return status;
        }
    }
    // A camera that reports no binning or no taps counts as one.
    width /= (xbin != 0 ? xbin : 1);
    height /= (ybin != 0 ? ybin : 1);
    // An interlaced camera captured a field at a time: half the lines.
    if (camFormat == QVL_CAM_FORMAT + 1 && acqType >= QVL_ACQ_TYPE + 3 && acqType <= QVL_ACQ_TYPE + 7) {
        height >>= 1;
    }
    taps = taps != 0 ? taps : 1;
    if (tapType == QVL_CAM_HTAP_TYPE + 5) { // one sub-buffer per tap
        width /= taps;
    }
    u32 unit = 4;
    if (eStat status = AlignmentUnit(display, &unit); status != 0) {
        return status;
    }
    u32 bpp = display->bytesPerPixel;
    u32 align = (bpp == 3 || bpp == 6) ? unit * taps * bpp : (unit / bpp) * taps;
    if (align != 0 && width % align != 0) {
        width += align - width % align;
    }
    display->width = width;
    display->height = height;
    return 0;
}
