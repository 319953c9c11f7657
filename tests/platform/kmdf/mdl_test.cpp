// Memory descriptor lists: probe cases (valid, read-only, unmapped), the
// frames locking gives, and the verifier's unlock and free rules.
#include "kmdf_fixture.h"
#include "sim/machine.h"

#include <sys/mman.h>

namespace kmdftest {
namespace {

// Boots a one-board machine from text before the driver starts; TearDown unloads through
// DriverTest::TearDown before shutting the machine down, the reverse order.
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
            // User mode with modify access, so every page must be writable: a read-only page fails
            // like an unmapped one.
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
    // Four pages: 0 and 1 read-write, 2 made read-only, 3 unmapped.
    auto* region =
        static_cast<uint8_t*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    ASSERT_EQ(mprotect(region + 2 * page, page, PROT_READ), 0);
    ASSERT_EQ(munmap(region + 3 * page, page), 0);
    struct Case {
        const char* what;
        size_t offset;
        ULONG length;
        NTSTATUS status;
    };
    // Bytes 100 to 4195 touch pages 0 and 1, hence two frames; page + 8 with a page's length
    // reaches into the read-only page 2.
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
            // Frames hold byte addresses, the frame number times the page size.
            EXPECT_EQ(mdl->Frames[0], qvl::sim::Current()->Memory().FrameOf(region) * page);
            EXPECT_EQ(mdl->Frames[1], qvl::sim::Current()->Memory().FrameOf(region + page) * page);
            EXPECT_NE(qvl::kmdf::test::LeakReport(driver_).find("locked MDLs: 1"), std::string::npos);
            MmUnlockPages(mdl);
            // Once unlocked, the page has no frame and FrameOf reports all ones.
            EXPECT_EQ(qvl::sim::Current()->Memory().FrameOf(region), ~0ull);
        }
        IoFreeMdl(mdl);
    }
    // Three pages, since page 3 is already unmapped.
    munmap(region, 3 * page);
    EXPECT_EQ(IoAllocateMdl(nullptr, 16, FALSE, FALSE, nullptr), nullptr);
    // The address space's first page is never mapped, whatever the offset.
    PMDL low = IoAllocateMdl(reinterpret_cast<PVOID>(uintptr_t{0x74}), 16, FALSE, FALSE, nullptr);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(Probe(low), STATUS_ACCESS_VIOLATION);
    IoFreeMdl(low);
}

TEST_F(MdlTest, VerifierCatchesUnlockAndFreeFaults)
{
    std::vector<uint8_t> buffer(100);
    PMDL mdl = IoAllocateMdl(buffer.data(), 100, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    qvl::kmdf::test::RecordBreaches(true);
    // Unlocking an MDL that was never locked is the first breach; the refused free while locked is
    // the second.
    MmUnlockPages(mdl);
    ASSERT_EQ(Probe(mdl), STATUS_SUCCESS);
    IoFreeMdl(mdl); // locked: refused
    MmUnlockPages(mdl);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 2u);
    // The refused free left the MDL in place, so it is freed here, and the leak report then names
    // no MDL.
    IoFreeMdl(mdl);
    EXPECT_EQ(qvl::kmdf::test::LeakReport(driver_).find("MDL"), std::string::npos);
}

struct Programmed {
    std::vector<SCATTER_GATHER_ELEMENT> elements;
    KIRQL level;
};
Programmed g_programmed;

// Records the level it runs at and copies the elements, so the test can check them after the
// callback returns.
BOOLEAN Program(WDFDMATRANSACTION, WDFDEVICE, WDFCONTEXT, WDF_DMA_DIRECTION, PSCATTER_GATHER_LIST list)
{
    g_programmed.level = KeGetCurrentIrql();
    g_programmed.elements.assign(list->Elements, list->Elements + list->NumberOfElements);
    return TRUE;
}

TEST_F(MdlTest, ScatterGatherListsFollowOffsetLengthFramesAndLimits)
{
    const size_t page = 4096;
    std::vector<uint8_t> buffer(8 * page);
    uint8_t* base = buffer.data();
    PMDL mdl = IoAllocateMdl(base, static_cast<ULONG>(buffer.size()), FALSE, FALSE, nullptr);
    ASSERT_EQ(Probe(mdl), STATUS_SUCCESS);
    WDF_DMA_ENABLER_CONFIG config;
    // Transfers are limited to 5 pages, which the fragment length reports back.
    WDF_DMA_ENABLER_CONFIG_INIT(&config, WdfDmaProfileScatterGather64Duplex, 5 * page);
    WDFDMAENABLER enabler;
    ASSERT_EQ(WdfDmaEnablerCreate(device_, &config, WDF_NO_OBJECT_ATTRIBUTES, &enabler), STATUS_SUCCESS);
    EXPECT_EQ(WdfDmaEnablerGetFragmentLength(enabler, WdfDmaDirectionReadFromDevice), 5 * page);
    WDFDMATRANSACTION t;
    ASSERT_EQ(WdfDmaTransactionCreate(enabler, WDF_NO_OBJECT_ATTRIBUTES, &t), STATUS_SUCCESS);
    struct Case {
        size_t offset, length, limit, expectBytes;
    };
    // The third case asks for 8 pages less 10 bytes and is cut to 5 * 4096 = 20480 bytes; with a
    // limit of 2, how many bytes fit depends on which frames are adjacent.
    const Case cases[] = {
        {100, 200, 0, 200},               // inside one page
        {page - 8, 16, 0, 16},            // across a page boundary
        {10, 8 * page - 10, 0, 5 * page}, // cut at the maximum length
        {0, 4 * page, 2, 0},              // cut at the element limit (bytes depend on the frames)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // A limit of 0 is set for the first three cases, where the byte total is checked instead
        // of the element count.
        WdfDmaEnablerSetMaximumScatterGatherElements(enabler, c.limit);
        ASSERT_EQ(
            WdfDmaTransactionInitialize(t, Program, WdfDmaDirectionReadFromDevice, mdl, base + c.offset, c.length),
            STATUS_SUCCESS);
        ASSERT_EQ(WdfDmaTransactionExecute(t, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(g_programmed.level, DISPATCH_LEVEL);
        ASSERT_FALSE(g_programmed.elements.empty());
        // The MDL's byte offset plus the case offset locates the start from the first page: with
        // base 16 bytes into its page and offset page - 8, from is page + 8, so the first element
        // is Frames[1] + 8.
        size_t from = MmGetMdlByteOffset(mdl) + c.offset; // from the MDL's first page
        EXPECT_EQ(static_cast<uint64_t>(g_programmed.elements[0].Address.QuadPart),
                  mdl->Frames[from / page] + from % page);
        size_t bytes = 0;
        uint64_t previousEnd = 0;
        for (const auto& e : g_programmed.elements) {
            // Adjacent frames merge into one element, so no element may start where the previous
            // one ended.
            EXPECT_NE(static_cast<uint64_t>(e.Address.QuadPart), previousEnd) << "adjacent frames are merged";
            previousEnd = e.Address.QuadPart + e.Length;
            bytes += e.Length;
        }
        if (c.limit != 0)
            EXPECT_LE(g_programmed.elements.size(), c.limit);
        else
            EXPECT_EQ(bytes, c.expectBytes);
        NTSTATUS status;
        // Completing with all the bytes ends the transaction so the next case can initialize it
        // again.
        EXPECT_TRUE(WdfDmaTransactionDmaCompletedFinal(t, bytes, &status));
    }
    EXPECT_EQ(WdfDmaTransactionInitialize(t, Program, WdfDmaDirectionReadFromDevice, mdl, base, 0),
              STATUS_INVALID_PARAMETER);
    qvl::kmdf::test::RecordBreaches(true);
    // Eight pages from base + page run one page past the eight-page MDL: refused with one breach.
    EXPECT_EQ(WdfDmaTransactionInitialize(t, Program, WdfDmaDirectionReadFromDevice, mdl, base + page, 8 * page),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 1u) << "outside the MDL";
    // Unlocked before freeing, since freeing a locked MDL is refused.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

} // namespace
} // namespace kmdftest
