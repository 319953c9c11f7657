// Flash self-test: sums of the factory and user regions of the flash,
// read a byte per window register through the paged flash window, against
// the sums listed for the board's model.
#include "self_test.h"

#include <cstdio>
#include <cstring>

#include "common/err_info.h"
#include "base/board_registers.h"
#include "base/models.h"
#include "flash/flash.h"
#include "params/lut.h"
#include "params/param_ops.h"

namespace {

constexpr const char* kName = "QVD_TestFlash";
constexpr u32 kFlashReadMode = 4; // LUT port mode that maps the flash for reading
constexpr u8 kReadArray = 0xFF;   // flash command: read the array (not the id or status)

// Expected sums by model; a sum of 0 means the model has no reference sum.
struct FlashSums {
    const char* model;
    u32 regionBytes;
    u32 factory;
    u32 user;
};

constexpr FlashSums kSums[] = {
    {"TW-QVL-BIRCH-PCI32", 0x80000, 0, 0},     {"TW-QVL-CEDAR-PCI32", 0x80000, 0x03AE94E1, 0x02F7DB70},
    {"TW-QVL-CEDAR-PCI64", 0x200000, 0, 0},    {"TW-QVL-CEDAR-PCI64U", 0x200000, 0, 0},
    {"TW-QVL-DOGWOOD-PCI64", 0x200000, 0, 0},  {"TW-QVL-DOGWOOD-PCI64U", 0x200000, 0, 0},
    {"TW-QVL-ALDER-PCI32", 0x200000, 0, 0},    {"TW-QVL-ALDER-PMC32", 0x200000, 0, 0},
    {"TW-QVL-ALDER-PC104P32", 0x200000, 0, 0},
};

const FlashSums* FindSums(const char* model)
{
    for (const FlashSums& row : kSums) {
        if (std::strcmp(row.model, model) == 0) {
            return &row;
        }
    }
    return nullptr;
}

eStat Failed(const char* message)
{
    QVD_TestMessage(message, kName);
    QVD_TestMessage("Flash test failed", kName);
    return QVL_ERR_OUT_OF_RANGE;
}

// Sums the bytes [first, first + count) of the flash.
eStat SumRegion(QvdFlashWindow& window, u32 first, u32 count, u32* sum)
{
    for (u32 address = first; address < first + count; ++address) {
        u8 byte = 0;
        eStat status = window.Read(address, &byte);
        if (status != QVL_OK) {
            return status;
        }
        *sum += byte;
    }
    return QVL_OK;
}

// Maps the flash in read-array mode (an earlier identification may have
// left it answering with its id), sums both regions and puts the port
// control back as the register image has it, whatever happened: the shadow
// is invalidated so that the image is written now. A failed sum wins over a
// failed restore.
eStat SumBothRegions(QvdChan* chan, u32 regionBytes, u32* factory, u32* user)
{
    return QVD_UnderLock<QvdBoardLock>(chan, [&] {
        eStat status = QVD_FlashCommand(chan, 0, kReadArray);
        if (status == QVL_OK) {
            status = QVD_LutModeChange(chan, kFlashReadMode);
        }
        QvdFlashWindow window(chan);
        if (status == QVL_OK) {
            status = window.Start(0);
        }
        if (status == QVL_OK) {
            status = SumRegion(window, 0, regionBytes, factory);
            if (status == QVL_OK) {
                status = SumRegion(window, regionBytes, regionBytes, user);
            }
            if (status != QVL_OK) {
                status = QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "CDA_RegRead : failed to read ui32", chan);
            }
        }
        eStat restored = QVD_TestPortRestore(chan);
        return status != QVL_OK ? status : restored;
    });
}

} // namespace

eStat QVD_TestFlash(const QvdTestTarget& target)
{
    QvdChan* chan = target.psQvdChan;
    char model[QVL_TEXT_SIZE] = {};
    if (QVD_PropertyGet(chan, model, "Model") != QVL_OK) {
        return Failed("Failed to obtain Board Model");
    }
    const FlashSums* sums = FindSums(model);
    char text[QVL_TEXT_SIZE + 64];
    if (sums == nullptr) {
        std::snprintf(text, sizeof(text), "Unknown Quorvel Model %s", model);
        return Failed(text);
    }
    u32 factory = 0, user = 0;
    eStat status = SumBothRegions(chan, sums->regionBytes, &factory, &user);
    if (status != QVL_OK) {
        return status;
    }
    // Models whose sums were never recorded cannot fail against a sum of 0.
    if (sums->factory == 0 && sums->user == 0) {
        std::snprintf(text, sizeof(text), "No reference sum for %s : Factory 0x%08x, User 0x%08x", model, factory,
                      user);
        QVD_TestMessage(text, kName);
        return QVL_OK;
    }
    if (factory != sums->factory) {
        std::snprintf(text, sizeof(text), "Factory checksum failed : Expected 0x%08x, Read 0x%08x", sums->factory,
                      factory);
        return Failed(text);
    }
    if (user != sums->user) {
        std::snprintf(text, sizeof(text), "User checksum failed : Expected 0x%08x, Read 0x%08x", sums->user, user);
        return Failed(text);
    }
    return QVL_OK;
}
