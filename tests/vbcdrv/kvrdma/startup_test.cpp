// Start-up: the parameters (defaults written back, values kept, the event
// ring's bound), the physical-memory size, device information from the
// hardware ids, and the names that follow the board's place on the bus.
#include "kvrdma_fixture.h"

#include "bus_windows.h"
#include "kmdf/test.h"

namespace kvrdmatest {
namespace {

// Reads a DWORD from the driver's parameters key. It returns 0xDEAD when the key or value is
// missing or the value is not REG_DWORD, and no expected value below is 0xDEAD.
DWORD Dword(const std::string& name)
{
    qvl::reg::Key key;
    qvl::reg::Value value;
    if (qvl::reg::Open(qvl::reg::Root(HKEY_LOCAL_MACHINE), kParameters, &key) != ERROR_SUCCESS) return 0xDEAD;
    if (qvl::reg::Query(key, name, &value) != ERROR_SUCCESS || value.type != REG_DWORD) return 0xDEAD;
    return *reinterpret_cast<DWORD*>(value.data.data());
}

using StartupTest = DriverTest;

// Start sets no parameter, so every value read back here was written by the driver.
TEST_F(StartupTest, MissingParametersAreWrittenBackWithTheirDefaults)
{
    Start();
    EXPECT_EQ(Dword("DebugLevel"), 1u);
    EXPECT_EQ(Dword("DebugMask"), 0xFFFFFFFFu);
    EXPECT_EQ(Dword("BreakOnEntry"), 0u);
    EXPECT_EQ(Dword("EventQueueSize"), 1024u);
    EXPECT_EQ(Dword("MaxDmaFragment"), 0x4000000u);
    HANDLE h = Open();
    VbcDmaInfo info{};
    ASSERT_TRUE(IoctlOut(h, VBC_IOCTL_DMA_INFO, info).ok) << "no claim needed";
    EXPECT_EQ(info.qwAddressLimit, 0x7FFFF000u);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    // The expected size is the machine's total physical memory with its low eight bits cleared.
    EXPECT_EQ(info.qwPhysicalMemory, memory.ullTotalPhys & ~0xFFull) << "the resource map written at boot";
    EXPECT_EQ(info.qwMaxTransfer, 0x4000000u);
    EXPECT_EQ(info.qwMaxReadFragment, 0x4000000u);
    EXPECT_EQ(info.qwMaxWriteFragment, 0x4000000u);
    // 0x4000000 >> 12 = 16384 pages, plus one for a transfer that does not start on a page
    // boundary: 16385.
    EXPECT_EQ(info.qwMaxSGElements, (0x4000000u >> 12) + 1);
}

// A resource list of our layout: u32 count; per full descriptor 16 bytes
// {interface, bus, version, revision, count} then 24-byte partials.
std::vector<uint8_t> ResourceList(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& partials)
{
    // One full descriptor: a 4-byte list count, then 16 bytes of descriptor header, then 24 bytes
    // for each partial.
    std::vector<uint8_t> data(4 + 16 + partials.size() * 24, 0);
    uint32_t one = 1, count = static_cast<uint32_t>(partials.size());
    std::memcpy(data.data(), &one, 4);
    // The partial count is the last field of the header, at offset 4+12 = 16.
    std::memcpy(data.data() + 4 + 12, &count, 4);
    // Partials are copied raw at 24 bytes each, the layout's size.
    std::memcpy(data.data() + 20, partials.data(), partials.size() * 24);
    return data;
}

// Only type, flags and length are set and the rest are zero; it also builds the interrupt
// descriptor in the cases below.
CM_PARTIAL_RESOURCE_DESCRIPTOR Memory(UCHAR type, USHORT flags, ULONG length)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = type;
    d.Flags = flags;
    d.Length = length;
    return d;
}

TEST_F(StartupTest, WithoutAResourceMapThePhysicalMemoryIsTheDefault)
{
    BootBare("[board0]\nfamily = 2\n");
    // With the resource map gone, the driver reports its default of 0x20000000, 512 MiB.
    qvl::reg::Delete(qvl::reg::Root(HKEY_LOCAL_MACHINE), "HARDWARE\\RESOURCEMAP", true);
    for (NTSTATUS status : LoadDriver()) ASSERT_EQ(status, STATUS_SUCCESS);
    VbcDmaInfo info{};
    ASSERT_TRUE(IoctlOut(Open(), VBC_IOCTL_DMA_INFO, info).ok);
    EXPECT_EQ(info.qwPhysicalMemory, 0x20000000u);
}

TEST_F(StartupTest, ParametersAndTheResourceMapShapeTheDmaLimits)
{
    struct Case {
        const char* what;
        DWORD maxDmaFragment;
        std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> memory;
        uint64_t physical;
        uint64_t maxTransfer;
    };
    // Flag 0x200 scales the length left by 8 (0x100000 becomes 0x10000000), 0x400 by 16 (2 becomes
    // 0x20000), and 0x800 by 32 (1 becomes 0x100000000). Flag 0x1000 and non-memory types add
    // nothing. A zero fragment falls back to 0x4000000 even with only 0x200000 of memory.
    const std::vector<Case> cases = {
        {"normal and Large40 ranges add up",
         0x4000000,
         {Memory(CmResourceTypeMemory, 0, 0x10000000), Memory(CmResourceTypeMemoryLarge, 0x200, 0x100000)},
         0x10000000ull + 0x10000000ull,
         0x4000000},
        {"Large48 and Large64 scale; an unknown scale adds nothing",
         0x100000,
         {Memory(CmResourceTypeMemoryLarge, 0x400, 2), Memory(CmResourceTypeMemoryLarge, 0x800, 1),
          Memory(CmResourceTypeMemoryLarge, 0x1000, 7), Memory(CmResourceTypeInterrupt, 0, 99)},
         0x20000ull + 0x100000000ull,
         0x100000},
        {"less memory than the fragment bounds the transfer",
         0x4000000,
         {Memory(CmResourceTypeMemory, 0, 0x200000)},
         0x200000,
         0x200000},
        {"a zero bound falls back to 64 MiB", 0, {Memory(CmResourceTypeMemory, 0, 0x200000)}, 0x200000, 0x4000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootBare("[board0]\nfamily = 2\n");
        qvl::reg::SetDword(HKEY_LOCAL_MACHINE, kParameters, "MaxDmaFragment", c.maxDmaFragment);
        std::vector<uint8_t> list = ResourceList(c.memory);
        qvl::reg::Key key;
        ASSERT_EQ(qvl::reg::Create(qvl::reg::Root(HKEY_LOCAL_MACHINE),
                                   "HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory", &key),
                  ERROR_SUCCESS);
        // The driver reads this value when it loads, so it is written before LoadDriver.
        qvl::reg::Set(key, ".Translated", REG_RESOURCE_LIST, list.data(), list.size());
        for (NTSTATUS status : LoadDriver()) ASSERT_EQ(status, STATUS_SUCCESS);
        HANDLE h = Open();
        VbcDmaInfo info{};
        ASSERT_TRUE(IoctlOut(h, VBC_IOCTL_DMA_INFO, info).ok);
        EXPECT_EQ(info.qwPhysicalMemory, c.physical);
        EXPECT_EQ(info.qwMaxTransfer, c.maxTransfer);
        // With a 0x200000 transfer this is 512+1 = 513.
        EXPECT_EQ(info.qwMaxSGElements, (c.maxTransfer >> 12) + 1);
        EXPECT_EQ(Dword("MaxDmaFragment"), c.maxDmaFragment) << "a value present is kept";
        // Torn down in each case so the next case boots a fresh machine. Driver and devices are
        // cleared, so the framework's final TearDown has nothing left to unload.
        TearDown();
    }
}

// Software puts fill the ring to its capacity; the next one overflows.
void ExpectRingCapacity(HANDLE h, unsigned capacity)
{
    // Word0 counts the puts, so a failure message names the put that was refused.
    uint32_t words[2] = {0, 0};
    for (unsigned i = 0; i < capacity; ++i) {
        words[0] = i;
        ASSERT_TRUE(Ioctl(h, CDA_IOCTL_EVENT_PUT, words, 8, nullptr, 0).ok) << i;
    }
    Answer full = Ioctl(h, CDA_IOCTL_EVENT_PUT, words, 8, nullptr, 0);
    EXPECT_FALSE(full.ok);
    // One put beyond the capacity fails with ERROR_MORE_DATA instead of being queued.
    EXPECT_EQ(full.error, static_cast<DWORD>(ERROR_MORE_DATA)) << "STATUS_BUFFER_OVERFLOW";
}

TEST_F(StartupTest, EventQueueSizeGivesTheRingCapacityWithinItsBound)
{
    struct Case {
        DWORD value;
        unsigned capacity;
    };
    // 0 gives the default 1024, 3 is kept, and 0x08000001 is bounded to 65536.
    for (const Case& c : {Case{0, 1024}, Case{3, 3}, Case{0x08000001, 65536}}) {
        SCOPED_TRACE(c.value);
        BootBare("[board0]\nfamily = 2\n");
        qvl::reg::SetDword(HKEY_LOCAL_MACHINE, kParameters, "EventQueueSize", c.value);
        qvl::kmdf::test::ClearDebugLog();
        for (NTSTATUS status : LoadDriver()) ASSERT_EQ(status, STATUS_SUCCESS);
        ExpectRingCapacity(OpenClaimed(), c.capacity);
        TearDown();
    }
}

TEST_F(StartupTest, DeviceInformationComesFromTheFirstUsableHardwareId)
{
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        NTSTATUS add;
        CdaDeviceInfo info;
    };
    const std::vector<Case> cases = {
        {"a bus-child id",
         {"VBC\\VEN_10EE&DEV_0600&SUBSYS_D3025457&REV_00"},
         STATUS_SUCCESS,
         {0x01000000, 1, 0x0600, 0x10EE, 0x5457, 0xD302, 0, 0, 0}},
        {"an id of 36 characters is skipped",
         {"VBC\\VEN_10EE&DEV_0600&SUBSYS_D301545", "VBC\\VEN_10EE&DEV_0600&SUBSYS_D3035457&REV_00"},
         STATUS_SUCCESS,
         {0x01000000, 1, 0x0600, 0x10EE, 0x5457, 0xD303, 0, 0, 0}},
        {"an id that does not parse is skipped",
         {"VBC\\VEN_10EG&DEV_0600&SUBSYS_D3015457&REV_00", "VBC\\VEN_10EE&DEV_0600&SUBSYS_00015457&REV_00"},
         STATUS_SUCCESS,
         {0x01000000, 1, 0x0600, 0x10EE, 0x5457, 0x0001, 0, 0, 0}},
        {"another subsystem vendor", {"VBC\\VEN_10EE&DEV_0600&SUBSYS_D3025458&REV_00"}, STATUS_NOT_FOUND, {}},
        {"another vendor", {"VBC\\VEN_10EF&DEV_0600&SUBSYS_D3025457&REV_00"}, STATUS_NOT_FOUND, {}},
        {"another device", {"VBC\\VEN_10EE&DEV_0601&SUBSYS_D3025457&REV_00"}, STATUS_NOT_FOUND, {}},
        {"no usable id", {"VBC\\UART&VEN_10EE&DEV_0600&SUBSYS_D3025457"}, STATUS_NOT_FOUND, {}},
    };
    BootBare("[board0]\nfamily = 2\n");
    // Only the module is loaded; each case adds and removes its own device.
    ASSERT_EQ(qvl::kmdf::test::LoadModule("kvrdma", KVRDMA_MODULE, &driver_), STATUS_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Board 0's real child with its hardware ids replaced by the case's.
        qvl::kmdf::test::ChildDesc child = qvl::busdrv::Child(0, 0);
        child.hardwareIds = c.ids;
        WDFDEVICE device = nullptr;
        ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, child, &device), c.add);
        if (c.add != STATUS_SUCCESS) {
            EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 0) << "a failed add gives its interfaces back";
            continue;
        }
        HANDLE h = Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CdaDeviceInfo info{};
        Answer a = IoctlOut(h, CDA_IOCTL_DEVICEINFO, info);
        ASSERT_TRUE(a.ok);
        // The device information reply is 28 bytes.
        EXPECT_EQ(a.bytes, 28u);
        EXPECT_EQ(std::memcmp(&info, &c.info, sizeof info), 0);
        Close(h);
        // Removed so the next case can add a device under the same name.
        ASSERT_TRUE(qvl::kmdf::test::RemoveDevice(device, false));
    }
}

TEST_F(StartupTest, NamesFollowTheBoardsPlaceOnTheBusWhateverAddsFailedBefore)
{
    // Board 1 differs only in subsystem 0xD301.
    BootBare("[board0]\nfamily = 2\n[board1]\nfamily = 2\nsubsystem = 0xD301\n");
    ASSERT_EQ(qvl::kmdf::test::LoadModule("kvrdma", KVRDMA_MODULE, &driver_), STATUS_SUCCESS);
    qvl::kmdf::test::ChildDesc broken = qvl::busdrv::Child(0, 0);
    broken.hardwareIds = {"VBC\\VEN_10EE&DEV_0600&SUBSYS_D3025458&REV_00"};
    WDFDEVICE device = nullptr;
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, broken, &device), STATUS_NOT_FOUND);
    // Board 1's device is the first add to succeed.
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, qvl::busdrv::Child(1, 0), &device), STATUS_SUCCESS);
    EXPECT_EQ(Open(0), INVALID_HANDLE_VALUE) << "board 0 has no device";
    // It is still named kestrane1, from its bus place, not from the order of successful adds.
    HANDLE h = Open(1);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "board 1 keeps the number of \\\\.\\kvrenum1";
    CdaDeviceInfo info{};
    ASSERT_TRUE(IoctlOut(h, CDA_IOCTL_DEVICEINFO, info).ok);
    EXPECT_EQ(info.wSubsystemId, 0xD301);
    // A later add for board 0 gets kestrane0, with board 0's own subsystem 0xD302.
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, qvl::busdrv::Child(0, 0), &device), STATUS_SUCCESS);
    HANDLE first = Open(0);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(IoctlOut(first, CDA_IOCTL_DEVICEINFO, info).ok);
    EXPECT_EQ(info.wSubsystemId, 0xD302);
}

// The bus's window must be exactly one memory descriptor with a length;
// any other list fails the preparation and is given back.
TEST_F(StartupTest, ABusWindowOtherThanOneMemoryDescriptorFailsThePreparation)
{
    BootBare("[board0]\nfamily = 2\n");
    ASSERT_EQ(qvl::kmdf::test::LoadModule("kvrdma", KVRDMA_MODULE, &driver_), STATUS_SUCCESS);
    // The lambda reports whether kestrane0 opens, closing any handle it got.
    buswindows::ExpectOnlyOneMemoryWindowMaps(driver_, qvl::busdrv::Child(0, 0), 0, [&] {
        HANDLE h = Open();
        if (h != INVALID_HANDLE_VALUE) Close(h);
        return h != INVALID_HANDLE_VALUE;
    });
}

} // namespace
} // namespace kvrdmatest
