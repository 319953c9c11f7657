// The firmware catalogue of this build and the firmware check and update.
#include "firmware_catalogue.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/board_id.h"
#include "common/err_info.h"
#include "flash.h"
#include "fpga.h"
#include "base/models.h"
#include "common/qvd_memory.h"
#include "base/settings.h"

// Fills image with size bytes that depend only on firmwareId and size. The header bytes come
// first: four letters, then the id and the size, each low byte first. For example, id 0x70803
// gives 03 08 07 00. If size is below the header length, only that many header bytes are written.
void QVF_ImageGenerate(u8* image, u32 size, u32 firmwareId)
{
    const u8 header[QVF_IMAGE_HEADER] = {'Q',
                                         'V',
                                         'F',
                                         'D',
                                         u8(firmwareId),
                                         u8(firmwareId >> 8),
                                         u8(firmwareId >> 16),
                                         u8(firmwareId >> 24),
                                         u8(size),
                                         u8(size >> 8),
                                         u8(size >> 16),
                                         u8(size >> 24)};
    // The seed mixes in both the id and the size with 32-bit wraparound, so two regions with the
    // same id but different sizes get different bytes.
    u32 state = firmwareId ^ (size * 2654435761u) ^ 0x9E3779B9u;
    for (u32 k = 0; k < size; ++k) {
        if (k < QVF_IMAGE_HEADER) {
            image[k] = header[k];
            continue;
        }
        // A shift-xor step for each byte after the header, keeping the top 8 bits. Equal (id,
        // size) pairs always give equal images, which lets Rows share one buffer for each pair.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[k] = static_cast<u8>(state >> 24);
    }
}

namespace {

// One design of a group: the index it fills in the row's region array, its image size, its
// firmware id and its flash offset.
struct RegionSpec {
    int region; // -1 ends the list
    u32 size;
    u32 firmwareId;
    u32 flashOffset;
};

// Unused model entries are zero, so the first null ends the list. Regions are read up to the entry
// whose region is -1.
struct CatalogueGroup {
    u32 boardId; // the build that carries the group
    const char* models[12];
    RegionSpec regions[6];
};

constexpr RegionSpec kEnd = {-1, 0, 0, 0};

// Only groups whose boardId equals g_dwQvdBoardId are used, and several groups share a board id. A
// region with flash offset 0 has no flash copy and can only be loaded.
const CatalogueGroup kGroups[] = {
    {0xD302, {"TW-KST-ROWAN-2PE8", "TW-KST-SPRUCE-2PE8", "TW-KST-TEAK-2PE8"}, {{1, 0x320C2C, 0xB0107, 0x800000}, kEnd}},
    {0xD301, {"TW-KST-OAK-2PE8"}, {{1, 0x320C2C, 0xA1700, 0x800000}, kEnd}},
    {0x0310, {"TW-QVL-FIR-PE4", "TW-QVL-GINKGO-PE4"}, {{1, 0x1595D0, 0x110700, 0x210000}, kEnd}},
    {0x03F0, {"TW-QVL-ELDER-PE4", "TW-QVL-ELDER-PE4H"}, {{1, 0x1595D0, 0x100500, 0x210000}, kEnd}},
    {0x0110, {"TW-QVL-FIR-PE1", "TW-QVL-GINKGO-PE1"}, {{1, 0x9F248, 0x91101, 0x210000}, kEnd}},
    {0x03D0, {"TW-QVL-DOGWOOD-PE4", "TW-QVL-DOGWOOD-PE4H"}, {{1, 0x1595D0, 0x111005, 0x210000}, kEnd}},
    {0x01D0, {"TW-QVL-DOGWOOD-PE1"}, {{1, 0x9F248, 0x91000, 0x210000}, kEnd}},
    {0x0180, {"TW-QVL-ALDER-PE1"}, {{1, 0x625F8, 0x91000, 0x210000}, kEnd}},
    {0x0140, {"TW-QVL-CEDAR-PE1"}, {{1, 0x9F248, 0x80905, 0x210000}, kEnd}},
    {0x0001,
     {"TW-QVL-BIRCH-PCI32", "TW-QVL-B-BIRCH-PCI32", "TW-QVL-BIRCH-PCI32-B", "TW-QVL-CEDAR-PCI32",
      "TW-QVL-B-CEDAR-PCI32", "TW-QVL-CEDAR-PCI32-B"},
     {{0, 0x28C44, 0x70803, 0x90000}, {1, 0x28C44, 0x70803, 0xD0000}, kEnd}},
    {0x0001,
     {"TW-QVL-ALDER-PCI32", "TW-QVL-B-ALDER-PCI32", "TW-QVL-ALDER-PCI32-B", "TW-QVL-C-ALDER-PCI32",
      "TW-QVL-ALDER-PCI32-C", "TW-QVL-ALDER-PMC32", "TW-QVL-B-ALDER-PMC32", "TW-QVL-ALDER-PMC32-B",
      "TW-QVL-ALDER-PC104P32", "TW-QVL-B-ALDER-PC104P32", "TW-QVL-ALDER-PC104P32-B"},
     {{0, 0x28C44, 0x80905, 0x310000}, {1, 0x28C44, 0x80905, 0x210000}, kEnd}},
    {0x0001,
     {"TW-QVL-CEDAR-PCI64", "TW-QVL-B-CEDAR-PCI64", "TW-QVL-CEDAR-PCI64-B"},
     {{3, 0x393D8, 0x70803, 0x310000}, {5, 0x393D8, 0x70803, 0x390000}, kEnd}},
    {0x0001,
     {"TW-QVL-CEDAR-PCI64U", "TW-QVL-B-CEDAR-PCI64U", "TW-QVL-CEDAR-PCI64U-B"},
     {{0, 0x35760, 0x70803, 0x0},
      {1, 0x35760, 0x70803, 0x0},
      {3, 0x35760, 0x70803, 0x310000},
      {4, 0x35760, 0x70803, 0x210000},
      {5, 0x35760, 0x70803, 0x390000},
      kEnd}},
    {0x0001,
     {"TW-QVL-DOGWOOD-PCI64", "TW-QVL-B-DOGWOOD-PCI64", "TW-QVL-DOGWOOD-PCI64-B"},
     {{0, 0x393D8, 0x80905, 0x0},
      {2, 0x393D8, 0x80905, 0x0},
      {3, 0x393D8, 0x80905, 0x310000},
      {5, 0x393D8, 0x80905, 0x390000},
      {6, 0x393D8, 0x70803, 0x0},
      kEnd}},
    {0x0001,
     {"TW-QVL-DOGWOOD-6CPCI64", "TW-QVL-B-DOGWOOD-6CPCI64", "TW-QVL-DOGWOOD-6CPCI64-B"},
     {{0, 0x393D8, 0x80905, 0x0},
      {2, 0x393D8, 0x80905, 0x0},
      {3, 0x393D8, 0x80905, 0x310000},
      {5, 0x393D8, 0x80905, 0x390000},
      kEnd}},
    {0x0001,
     {"TW-QVL-B-DOGWOOD-3CPCI32", "TW-QVL-DOGWOOD-3CPCI32-B"},
     {{0, 0x393D8, 0x80905, 0x310000}, {2, 0x393D8, 0x80905, 0x390000}, kEnd}},
    {0x0001,
     {"TW-QVL-DOGWOOD-PCI64U", "TW-QVL-B-DOGWOOD-PCI64U", "TW-QVL-DOGWOOD-PCI64U-B", "TW-QVL-DOGWOOD-6CPCI64U",
      "TW-QVL-B-DOGWOOD-6CPCI64U", "TW-QVL-DOGWOOD-6CPCI64U-B"},
     {{0, 0x35760, 0x80905, 0x310000},
      {1, 0x35760, 0x80905, 0x210000},
      {3, 0x35760, 0x80905, 0x310000},
      {4, 0x35760, 0x80905, 0x210000},
      {5, 0x35760, 0x80905, 0x390000},
      kEnd}},
};

// The rows of this build, with their images, made once.
std::vector<QvfFpgaModelInfo>& Rows()
{
    // Both tables live for the whole process, and each row's image pointers point into images, so
    // the buffers outlive every row.
    static std::vector<QvfFpgaModelInfo> rows;
    static std::map<std::pair<u32, u32>, std::unique_ptr<u8[]>> images; // by (id, size)
    static std::once_flag once;
    // call_once builds the tables once, even when the first calls arrive together; every later
    // call returns the same vector.
    std::call_once(once, [] {
        for (const CatalogueGroup& group : kGroups) {
            if (group.boardId != g_dwQvdBoardId) {
                continue;
            }
            for (const char* model : group.models) {
                if (model == nullptr) {
                    break;
                }
                QvfFpgaModelInfo row{};
                std::snprintf(row.szModel, sizeof(row.szModel), "%s", model);
                for (const RegionSpec* r = group.regions; r->region >= 0; ++r) {
                    // The buffers are keyed by (id, size). For example, every region of size
                    // 0x393D8 with id 0x80905, in every group of the running build, shares one
                    // buffer.
                    auto& image = images[{r->firmwareId, r->size}];
                    if (!image) {
                        image = std::make_unique<u8[]>(r->size);
                        QVF_ImageGenerate(image.get(), r->size, r->firmwareId);
                    }
                    // Region indices a group does not list stay zero with a null image, which
                    // QVD_PropertiesToFpgaBoardInfo reports as no firmware for that bus.
                    row.asRegion[r->region] = {r->size, 0, image.get(), r->firmwareId, r->flashOffset};
                }
                rows.push_back(row);
            }
        }
        // The end row's empty model name stops QVF_ParameterGet. It is added even when no group
        // matched, so that build ends up with only the end row.
        rows.push_back(QvfFpgaModelInfo{}); // the end row
    });
    return rows;
}

} // namespace

// Stamps the guard and version words and builds the rows here, so that later lookups find them
// ready.
eStat QVF_Open(QvfCatalogue** out, ErrInfo* info)
{
    QvfCatalogue* catalogue = nullptr;
    if (QVL_RecordAlloc(&catalogue) != 0) {
        QVL_ErrReport("QVF_Open", QVL_ERR_MALLOC_FAILED, "Failed to allocate QVF structure.", info);
        return QVL_ERR_MALLOC_FAILED;
    }
    catalogue->dwGuardStart = QVD_GUARD_START;
    catalogue->dwVersion = QVF_VERSION;
    catalogue->dwGuardEnd = QVD_GUARD_END;
    Rows();
    *out = catalogue;
    return QVL_OK;
}

eStat QVF_Close(QvfCatalogue** catalogue)
{
    // Closing a null handle, or a handle to null, does nothing and still returns success.
    if (catalogue != nullptr && *catalogue != nullptr) {
        QVL_RecordFree(catalogue);
    }
    return QVL_OK;
}

eStat QVF_ParameterGet(QvfCatalogue*, const QvfFpgaModelInfo** row, ErrInfo* info)
{
    // On entry *row holds the model text cast to a row pointer; on exit it holds the matching row,
    // or null on failure. The catalogue argument is not used.
    const char* model = reinterpret_cast<const char*>(*row);
    for (const QvfFpgaModelInfo& candidate : Rows()) {
        if (candidate.szModel[0] == '\0') {
            break;
        }
        if (std::strcmp(candidate.szModel, model) == 0) {
            *row = &candidate;
            return QVL_OK;
        }
    }
    *row = nullptr;
    QVL_ErrReportFormat("QVF_ParameterGet", QVL_ERR_INTERNAL, info, "Firmware info not found for model [%s]", model);
    return QVL_ERR_INTERNAL;
}

// ---------------------------------------------------------------------------
// Firmware check and update
// ---------------------------------------------------------------------------

namespace {

constexpr const char* kUpdate = "QVD_UpdateFirmware";

// A region is written to flash only when it has an image and a nonzero offset.
bool HasFlashCopy(const QvfDesignRegion& region) { return region.pbImage != nullptr && region.dwFlashOffset != 0; }

// Rewrites every design of the model that has a place in flash, then
// verifies them all; the running design is left as it is.
eStat RewriteFlash(QvdChan* channel, const QvfFpgaModelInfo* row, const FlashDeviceRow* device)
{
    // Each design is erased over [offset, offset + size) and programmed before the next one.
    // Verification runs only once every design has been written.
    for (const QvfDesignRegion& region : row->asRegion) {
        if (!HasFlashCopy(region)) {
            continue;
        }
        if (QVD_DeviceErase(channel, region.dwFlashOffset, region.dwFlashOffset + region.dwSize, device) != QVL_OK) {
            return QVD_Fail(kUpdate, QVL_ERR_HARDWARE_PROBLEM,
                            "Failed to erase Flash memory during firmware update - is the flash jumper fitted?",
                            channel);
        }
        if (QVD_DeviceProgram(channel, region.pbImage, region.dwFlashOffset, region.dwSize, device) != QVL_OK) {
            return QVD_Fail(kUpdate, QVL_ERR_HARDWARE_PROBLEM, "Failed to program Flash memory during firmware update",
                            channel);
        }
    }
    for (const QvfDesignRegion& region : row->asRegion) {
        if (HasFlashCopy(region) &&
            QVD_DeviceVerify(channel, region.pbImage, region.dwFlashOffset, region.dwSize) != QVL_OK) {
            return QVD_Fail(kUpdate, QVL_ERR_HARDWARE_PROBLEM, "Failed to verify Flash memory during firmware update",
                            channel);
        }
    }
    return QVL_OK;
}

struct BusState {
    u32 bus66, volts33, bus64, fpgaId;
};

// Refreshes the read-back words first. On a PCI Express board all three bus flags are zero. bus64
// also needs an 8-byte bus width; for example, status 0xB with width 8 gives 1, 1, 1.
eStat ReadBus(QvdChan* channel, BusState* bus)
{
    eStat status = QVD_UpdateQvd(channel, QVD_UPDATE_READ_BACK);
    if (status != QVL_OK) {
        return status;
    }
    const QvdBoard* board = channel->psQvdBoard;
    u32 s = board->sReadBack.dwBusStatus;
    bool express = board->sCaps.dwPciExpress == 1;
    bus->bus66 = !express && (s & 0x1u) ? 1 : 0;
    bus->volts33 = !express && (s & 0x2u) ? 1 : 0;
    bus->bus64 = !express && (s & 0x8u) && board->sCaps.dwBusWidth == 8 ? 1 : 0;
    bus->fpgaId = board->sReadBack.dwHwRevision;
    return QVL_OK;
}

// Compares ids without their low byte: 0x80905 and 0x809FF match, 0x80905 and 0x80A05 do not.
bool SameDesign(u32 firmwareId, u32 fpgaId) { return (firmwareId & 0xFFFFFF00u) == (fpgaId & 0xFFFFFF00u); }

eStat LoadDesign(QvdChan* channel, const QvfDesignRegion* region)
{
    eStat status = QVD_FpgaDesignConfig(channel, region, 0);
    // A ZBT reconfiguration status also counts as a successful load.
    if (status == QVL_OK || status == QVL_ERR_ZBT_RECONFIGURATION) {
        return QVL_OK;
    }
    return QVD_Fail(kUpdate, status, "Failed to load the FPGA design into on-board RAM", channel);
}

// Chooses the design for the running bus, loads it when it must, and checks
// that the design then runs.
eStat CheckRunningDesign(QvdChan* channel, const QvfFpgaModelInfo* row, const char* model, u32 alwaysReload,
                         u32 fastCameraClock)
{
    BusState bus{};
    eStat status = ReadBus(channel, &bus);
    if (status != QVL_OK) {
        return status;
    }
    const QvdBoard* board = channel->psQvdBoard;
    bool pci64 = board->sCaps.dwBusWidth == 8 && board->sCaps.dwPciExpress != 1;
    // On a 64-bit PCI board, a running design below 0x10700 stops the check.
    if (pci64 && bus.fpgaId < 0x10700) {
        QVL_ErrReportFormat(kUpdate, QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "Your current FPGA design (%08x) does not support autoupdate.\nPlease update the board "
                            "firmware using QVL_UPDATE_FIRMWARE during configuration.",
                            bus.fpgaId);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    // A running design below 0x40000 takes its width from the capabilities; any later design takes
    // it from the bus status.
    u32 chosen64 = bus.fpgaId < 0x40000 ? (pci64 ? 1 : 0) : bus.bus64;
    const QvfDesignRegion* region = nullptr;
    status = QVD_PropertiesToFpgaBoardInfo(channel, row, &region, model, bus.fpgaId, chosen64, bus.bus66, bus.volts33,
                                           fastCameraClock);
    if (status != QVL_OK) {
        return status;
    }
    // Loads when forced, when a 64-bit-capable board does not see a 64-bit bus, or when the chosen
    // design differs from the running one.
    if (alwaysReload || (pci64 && !bus.bus64) || !SameDesign(region->dwFirmwareId, bus.fpgaId)) {
        status = LoadDesign(channel, region);
        if (status == QVL_OK) {
            status = ReadBus(channel, &bus);
        }
        // If the design just loaded reports a different width than the one chosen, the region is
        // chosen again for the reported width and loaded once more.
        if (status == QVL_OK && bus.bus64 != chosen64) {
            status = QVD_PropertiesToFpgaBoardInfo(channel, row, &region, model, bus.fpgaId, bus.bus64, bus.bus66,
                                                   bus.volts33, fastCameraClock);
            if (status == QVL_OK) {
                status = LoadDesign(channel, region);
            }
        }
        if (status != QVL_OK) {
            return status;
        }
    }
    // A final read confirms that the design now running matches the chosen region, compared the
    // same way as SameDesign.
    status = ReadBus(channel, &bus);
    if (status == QVL_OK && (region->dwFirmwareId & 0xFFFFFF00u) != (bus.fpgaId & 0xFFFFFF00u)) {
        QVL_ErrReportFormat(kUpdate, QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "The QVL library requires newer FPGA firmware.\nExpected firmware ID 0x%08x, Actual "
                            "firmware ID 0x%08x",
                            region->dwFirmwareId, bus.fpgaId);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    return status;
}

} // namespace

// The top 16 bits must be equal and bits 15-8 of the actual version at least the required ones;
// the low byte is ignored. For example, with 0x00020300 required, 0x00020400 passes, while
// 0x00020200 and 0x00030300 fail.
eStat QVF_VersionCheck(QvdChan* channel, const QvfCatalogue* catalogue)
{
    u32 required = channel->psQvdBoard->dwRequiredQvfVersion;
    u32 actual = catalogue->dwVersion;
    if ((actual >> 16) != (required >> 16) || ((actual >> 8) & 0xFFu) < ((required >> 8) & 0xFFu)) {
        QVL_ErrReportFormat(kUpdate, QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "The QVF firmware library is incompatible with the QVL software library.\nExpected QVF "
                            "version 0x%08x, Actual QVF version 0x%08x",
                            required, actual);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    return QVL_OK;
}

namespace {

// The version, the model row, the flash id and the flash device are checked in that order. Then
// exactly one of the two paths runs: rewriting the flash, or checking the running design.
eStat UpdateWithCatalogue(QvdChan* channel, QvfCatalogue* catalogue, const char* model, u32 rewriteFlash,
                          u32 alwaysReload, u32 fastCameraClock)
{
    if (eStat check = QVF_VersionCheck(channel, catalogue); check != QVL_OK) {
        return check;
    }
    // Passes the model text through the row pointer, as QVF_ParameterGet expects.
    const QvfFpgaModelInfo* row = reinterpret_cast<const QvfFpgaModelInfo*>(model);
    eStat status = QVF_ParameterGet(catalogue, &row, channel->psErrInfo);
    u16 id = 0;
    if (status == QVL_OK) {
        status = QVD_FlashReadID(channel, &id);
    }
    if (status != QVL_OK) {
        return status;
    }
    const FlashDeviceRow* device = QVD_FlashDeviceFind(id);
    if (device == nullptr) {
        return QVD_Fail(kUpdate, QVL_ERR_HARDWARE_PROBLEM, "Unrecognised flash device detected", channel);
    }
    if (rewriteFlash) {
        return RewriteFlash(channel, row, device);
    }
    return CheckRunningDesign(channel, row, model, alwaysReload, fastCameraClock);
}

} // namespace

// Each call opens its own catalogue and closes it whatever the update returns.
eStat QVD_UpdateFirmware(QvdChan* channel, const char* model, u32 rewriteFlash, u32 alwaysReload, u32 fastCameraClock)
{
    if (channel == nullptr) {
        QVL_ErrReport(kUpdate, QVL_ERR_INTERNAL, "NULL QvdChan structure pointer", nullptr);
        return QVL_ERR_INTERNAL;
    }
    QvfCatalogue* catalogue = nullptr;
    eStat status = QVF_Open(&catalogue, channel->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    status = UpdateWithCatalogue(channel, catalogue, model, rewriteFlash, alwaysReload, fastCameraClock);
    QVF_Close(&catalogue);
    return status;
}

namespace {

// Without a 64-bit bus: 66 MHz gives 2, otherwise 3.3 V gives 0 and anything else 1. A 64-bit bus
// without 66 MHz gives 3 for 3.3 V and 4 otherwise. 64-bit at 66 MHz gives 6 only with 3.3 V and
// the fast clock, else 5; for example (1, 1, 1, 0) gives 5.
u32 RegionIndex(u32 bus64, u32 bus66, u32 volts33, u32 clock85)
{
    if (!bus64) {
        return bus66 ? 2 : (volts33 ? 0 : 1);
    }
    if (!bus66) {
        return volts33 ? 3 : 4;
    }
    return (volts33 && clock85) ? 6 : 5;
}

} // namespace

eStat QVD_PropertiesToFpgaBoardInfo(QvdChan* channel, const QvfFpgaModelInfo* row, const QvfDesignRegion** out,
                                    const char* model, u32 fpgaId, u32 bus64, u32 bus66, u32 volts33, u32 clock85)
{
    // The region pointer is stored before the image check, so a caller gets it even on failure.
    const QvfDesignRegion* region = &row->asRegion[RegionIndex(bus64, bus66, volts33, clock85)];
    *out = region;
    if (region->pbImage == nullptr) {
        QVL_ErrReportFormat("QVD_PropertiesToFpgaBoardInfo", QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "Failed to find firmware for Quorvel Model %s\nFpgaId=0x%08x, "
                            "PCI[64Bit=%d,66MHz=%d,3V=%d], Camera[85MHz=%d]",
                            model, fpgaId, bus64 != 0, bus66 != 0, volts33 != 0, clock85 != 0);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    return QVL_OK;
}
