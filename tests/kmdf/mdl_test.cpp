// Memory descriptor lists: probe cases (valid, read-only, unmapped), the
// frames locking gives, and the verifier's unlock and free rules.
#include "kmdf_fixture.h"
#include "sim/machine.h"

#include <sys/mman.h>

namespace kmdftest {
namespace {

// SetUp boots a one-board family-2 machine before starting the driver. TearDown takes the driver
// down before shutting the machine down, in the reverse order.
class MdlTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_TRUE(qvl::sim::Boot("[board0]\nfamily = 2\n"));
        Start();
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        qvl::sim::Shutdown();
    }
    // The status probing throws, or STATUS_SUCCESS.
    static NTSTATUS Probe(PMDL mdl)
    {
        try {
            // Probing reports failure by throwing NtException, which Probe turns into the thrown
            // status.
            MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
        } catch (const NtException& e) {
            return e.status;
        }
        return STATUS_SUCCESS;
    }
};

TEST_F(MdlTest, ProbeCasesAndTheFramesLockingGives)
{
    const size_t page = 4096;
    // Pages 0 and 1 are left read-write, page 2 is made read-only and page 3 is unmapped.
    auto* region = static_cast<uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(mprotect(region + 2 * page, page, PROT_READ), 0);
    ASSERT_EQ(munmap(region + 3 * page, page), 0);
    struct Case {
        const char* what;
        size_t offset;
        ULONG length;
        NTSTATUS status;
    };
    // Offset 100 with one page of length spans pages 0 and 1, hence a page count of 2. Offset
    // page+8 runs into page 2, which modify access cannot lock. Offset 3*page lies wholly in the
    // unmapped page.
    const Case cases[] = {
        {"valid, two pages from an offset", 100, static_cast<ULONG>(page), STATUS_SUCCESS},
        {"reaching a read-only page", page + 8, static_cast<ULONG>(page), STATUS_ACCESS_VIOLATION},
        {"an unmapped page", 3 * page, 16, STATUS_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PMDL mdl = IoAllocateMdl(region + c.offset, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(MmGetMdlVirtualAddress(mdl), region + c.offset);
        EXPECT_EQ(Probe(mdl), c.status);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(mdl->PageCount, 2u);
            // Each frame entry is the frame number from the simulated memory multiplied by the
            // page size.
            EXPECT_EQ(mdl->Frames[0], qvl::sim::Current()->Memory().FrameOf(region) * page);
            EXPECT_EQ(mdl->Frames[1], qvl::sim::Current()->Memory().FrameOf(region + page) * page);
            EXPECT_NE(qvl::kmdf::test::LeakReport(driver_).find("locked MDLs: 1"), std::string::npos);
            MmUnlockPages(mdl);
            // After unlocking, FrameOf gives all ones for the region's first page.
            EXPECT_EQ(qvl::sim::Current()->Memory().FrameOf(region), ~0ull);
        }
        IoFreeMdl(mdl);
    }
    // Only three pages are unmapped here, because page 3 was unmapped earlier.
    munmap(region, 3 * page);
    EXPECT_EQ(IoAllocateMdl(nullptr, 16, FALSE, FALSE, nullptr), nullptr);
}

TEST_F(MdlTest, VerifierCatchesUnlockAndFreeFaults)
{
    std::vector<uint8_t> buffer(100);
    PMDL mdl = IoAllocateMdl(buffer.data(), 100, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    // Breaches are recorded for TakeBreaches. The expected two are the unlock of a never-locked
    // MDL and the free of a locked one.
    qvl::kmdf::test::RecordBreaches(true);
    MmUnlockPages(mdl);
    ASSERT_EQ(Probe(mdl), STATUS_SUCCESS);
    IoFreeMdl(mdl); // locked: refused
    MmUnlockPages(mdl);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 2u);
    // The free after the unlock goes through, and the leak report then names no MDL.
    IoFreeMdl(mdl);
    EXPECT_EQ(qvl::kmdf::test::LeakReport(driver_).find("MDL"), std::string::npos);
}

} // namespace
} // namespace kmdftest
