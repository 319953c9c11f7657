// The second family's firmware update.
//
// Each region is checked in memory (the image header names the region's
// firmware id and size) before its flash is erased, and read back right after
// it is programmed; a failed program says which region is left erased.
#include "firmware_family2.h"

#include <cstdio>
#include <cstring>

#include "common/err_info.h"
#include "enum_context.h"
#include "family2_build.h"
#include "flash/firmware_catalogue.h"
#include "platform_flash.h"

namespace qvd2 {

namespace {

// Function name under which every failure of the firmware update is reported.
constexpr const char* kName = "QVD_UpdateFirmware";

// Reads four bytes as a little-endian 32-bit value: bytes 0x01 0x02 0x03 0x04 give 0x04030201. The
// last byte is widened before its shift so that shifting it by 24 stays in unsigned arithmetic.
u32 Le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// The region passes only if it is at least one header long, starts with the "QVFD" tag, and its
// header repeats the region's own firmware id (bytes 4..7) and byte size (bytes 8..11). Nothing is
// erased unless all four hold.
bool ImageIntact(const QvfDesignRegion& region)
{
    const u8* image = region.pbImage;
    return region.dwSize >= QVF_IMAGE_HEADER && std::memcmp(image, "QVFD", 4) == 0 &&
           Le32(image + 4) == region.dwFirmwareId && Le32(image + 8) == region.dwSize;
}

eStat Fail(QvdChan* channel, const char* message)
{
    return QVD_Fail(kName, QVL_ERR_HARDWARE_PROBLEM, message, channel);
}

// Erase, program and verify run in that order, and each runs only if the one before it succeeded.
// Offsets and sizes are in bytes: the erase covers offset up to offset + dwSize. Only a program
// failure gets its own message naming the region, because at that point its flash is already
// erased.
eStat WriteRegion(QvdChan* channel, QvdEnum* context, const QvfDesignRegion& region, u32 index,
                  const FlashDeviceRow* device)
{
    if (!ImageIntact(region)) {
        return Fail(channel, "Firmware image in the catalogue is damaged - flash left unchanged");
    }
    u32 offset = region.dwFlashOffset;
    if (QVD_PlatformFlashErase(context, offset, offset + region.dwSize, device) != QVL_OK) {
        return Fail(channel, "Failed to erase Flash memory during firmware update - is the flash jumper fitted?");
    }
    if (QVD_PlatformFlashProgram(context, region.pbImage, offset, region.dwSize, device) != QVL_OK) {
        QVL_ErrReportFormat(kName, QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "Failed to program Flash memory during firmware update\nRegion %u at 0x%08x is left erased",
                            index, offset);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    if (QVD_PlatformFlashVerify(context, region.pbImage, offset, region.dwSize) != QVL_OK) {
        return Fail(channel, "Failed to verify Flash memory during firmware update");
    }
    return QVL_OK;
}

// Firmware older than the library supports is reported as any failure is,
// and the update still goes on: it is what brings the board up to date.
void Warn(QvdChan* channel, u32 version)
{
    QVL_ErrReportFormat(kName, QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                        "Main flash memory version is incompatible with the QVL software library.\nExpected FW version "
                        "0x%08x or later, Actual FW version 0x%08x",
                        g_sQvdFamily2Build.dwMinimumFirmware, version);
}

// Every check runs before forced is looked at: the catalogue version, the model's row, the flash
// part's id and its table row. A call with forced 0 therefore reports any of these failures but
// writes nothing.
eStat Update(QvdChan* channel, QvfCatalogue* catalogue, const char* model, u32 forced)
{
    eStat status = QVF_VersionCheck(channel, catalogue);
    if (status != QVL_OK) {
        return status;
    }
    // row starts out pointing at a copy of the model text, sized to the catalogue's model field
    // and always terminated by snprintf. A null model becomes an empty string. On success
    // QVF_ParameterGet leaves row at the catalogue row, or at null, which is refused below.
    char copy[sizeof(QvfFpgaModelInfo::szModel)] = "";
    std::snprintf(copy, sizeof copy, "%s", model != nullptr ? model : "");
    const QvfFpgaModelInfo* row = reinterpret_cast<const QvfFpgaModelInfo*>(copy);
    status = QVF_ParameterGet(catalogue, &row, channel->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    if (row == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvfFpgaModelInfo structure pointer", channel);
    }
    QvdEnum* context = channel->psQvdBoard->psQvdEnum;
    u16 id = 0;
    status = QVD_PlatformFlashReadID(context, &id);
    if (status != QVL_OK) {
        return status;
    }
    const FlashDeviceRow* device = QVD_PlatformFlashFind(id);
    if (device == nullptr) {
        return Fail(channel, "Unrecognised flash device detected");
    }
    u32 version = channel->psQvdBoard->dwFirmwareVersion;
    if (!forced) {
        return QVL_OK;
    }
    // The warning goes out first, and the update then continues, even when the version also
    // matches the image id below.
    if (version < g_sQvdFamily2Build.dwMinimumFirmware) {
        Warn(channel, version);
    }
    if (version == g_sQvdFamily2Build.dwImageId) {
        return QVL_OK;
    }
    // Regions are written in index order and those with no image are skipped. The first failure
    // ends the loop, so later regions keep their old contents.
    for (u32 r = 0; r < QVF_REGIONS && status == QVL_OK; ++r) {
        if (row->asRegion[r].pbImage != nullptr) {
            status = WriteRegion(channel, context, row->asRegion[r], r, device);
        }
    }
    return status;
}

} // namespace

// The catalogue is closed whatever Update returns, once it has been opened.
eStat QVD_UpdateFirmware(QvdChan* channel, const char* model, u32 forced)
{
    if (channel == nullptr || channel->psQvdBoard == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL QvdChan structure pointer", nullptr);
    }
    QvfCatalogue* catalogue = nullptr;
    eStat status = QVF_Open(&catalogue, channel->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    status = Update(channel, catalogue, model, forced);
    QVF_Close(&catalogue);
    return status;
}

} // namespace qvd2
