// The board-test operation: decodes the handle and runs the self-test the
// selector names.
#include "self_test.h"

#include "common/err_info.h"
#include "base/handle.h"
#include "base/operations.h"

namespace {

using Routine = eStat (*)(const QvdTestTarget&);

// Pairs a test value with its routine; every routine takes only the decoded target.
struct Selector {
    eTest test;
    Routine routine;
};

// The table is searched in order and the first match is run; QVL_TEST_PCI_GET is not listed
// because it also writes the result word.
constexpr Selector kSelectors[] = {
    {QVL_TEST_PCI_WALK, QVD_TestPciWalk},     {QVL_TEST_PCI_VIO, QVD_TestPciVio},
    {QVL_TEST_PCI_WIDTH, QVD_TestPciWidth},   {QVL_TEST_PCI_CLOCK, QVD_TestPciClock},
    {QVL_TEST_FLASH, QVD_TestFlash},          {QVL_TEST_ZBT, QVD_TestZbt},
    {QVL_TEST_TTL_WALK, QVD_TestTtlWalk},     {QVL_TEST_DATA_PATH, QVD_TestDataPath},
    {QVL_TEST_LVDS_WALK, QVD_TestLvdsWalk},   {QVL_TEST_OPTO_WALK, QVD_TestOptoWalk},
    {QVL_TEST_CHAIN_JUMP, QVD_TestChainJump},
};

} // namespace

eStat QVD_Test(hQvl handle, eTest test, u32* result)
{
    QvdTestTarget target{nullptr, nullptr};
    // The channel is decoded only after the board decodes; either failure is returned unchanged,
    // without a report.
    eStat status = QVD_hQvl2psQvd(handle, &target.psQvd);
    if (status == QVL_OK) {
        status = QVD_hQvl2psQvdChan(handle, &target.psQvdChan);
    }
    if (status != QVL_OK) {
        return status;
    }
    // A channel with no board record gives QVL_ERR_INTERNAL without an error report.
    if (target.psQvdChan == nullptr || target.psQvdChan->psQvdBoard == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    if (test == QVL_TEST_PCI_GET) {
        return QVD_TestPciGet(target, result);
    }
    for (const Selector& s : kSelectors) {
        if (s.test == test) {
            return s.routine(target);
        }
    }
    // A test value found nowhere is reported through the channel record.
    return QVD_Fail("QVD_Test", QVL_ERR_INTERNAL, "Unrecognised eTest value", target.psQvdChan);
}
