// The second family's bus on the simulated machine: children and their
// ids, interface queries and their refusals, configuration space, device
// names, resources with register access through the mapped window, bus
// interrupts through the common layer, and the enumerator's register lists.
#include "cda_ioctl.h"
#include "outside/busdrv/busdrv.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "test_dir.h"
#include "vbc_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include "sim_boot.h"

namespace {

using qvl::busdrv::Child;

// Fixture for the bus tests. Each test gets a freshly booted machine with two second-family boards
// and no driver module, so the bus's children stay unbound. TearDown restores the query knob and
// shuts the machine down.
class BusTest : public ::testing::Test {
protected:
    // Board 0 asks for two UARTs. Board 1 sets its subsystem to 0xD301 and has no uarts key, which
    // gives it only the acquisition child.
    void SetUp() override
    {
        // The bus alone: no built driver module binds its children.
        ASSERT_TRUE(qvltest::BootedWithoutDrivers(
            "[board0]\nfamily = 2\nuarts = 2\n[board1]\nfamily = 2\nsubsystem = 0xD301\n"));
        // Breaches go unrecorded by default. The query test turns recording on only around its
        // deliberate extra dereference.
        qvl::kmdf::test::RecordBreaches(false);
    }
    void TearDown() override
    {
        // Put back before Shutdown, so that a test which set Refuse or WrongTag cannot change the
        // queries of the next test.
        qvl::busdrv::SetQueryKnob(qvl::busdrv::QueryKnob::None);
        qvl::sim::Shutdown();
    }
    // Passes sizeof out as the interface size. Asking with the wrong structure type therefore
    // exercises the bus's size check. The version defaults to 1, the one the bus accepts.
    template <class T> NTSTATUS Ask(unsigned board, unsigned child, const GUID& type, T& out, USHORT version = 1)
    {
        return Child(board, child).queryInterface(type, reinterpret_cast<PINTERFACE>(&out), sizeof out, version);
    }
};

TEST_F(BusTest, ChildrenCarryTheirIdsAndInstancePaths)
{
    // Board 0 has its acquisition child plus two UART children, giving 3. Board 1 has only the
    // acquisition child.
    ASSERT_EQ(qvl::busdrv::ChildCount(0), 3u);
    ASSERT_EQ(qvl::busdrv::ChildCount(1), 1u) << "no UARTs";
    auto acquisition = Child(0, 0);
    EXPECT_EQ(acquisition.hardwareIds.at(0), "VBC\\VEN_10EE&DEV_0600&SUBSYS_D3025457&REV_00");
    EXPECT_EQ(acquisition.instancePath, "VBC\\VEN_10EE&DEV_0600&SUBSYS_D3025457&REV_00\\VBC01000000");
    EXPECT_EQ(Child(0, 2).hardwareIds.at(0), "VBC\\UART&VEN_10EE&DEV_0600&SUBSYS_D3025457");
    // The instance suffix's second hex pair follows the board and its last pair the child. Board
    // 0, child 2 ends 000002; board 1, child 0 ends 010000.
    EXPECT_EQ(Child(0, 2).instancePath.substr(Child(0, 2).instancePath.size() - 11), "VBC01000002");
    EXPECT_EQ(Child(1, 0).hardwareIds.at(0), "VBC\\VEN_10EE&DEV_0600&SUBSYS_D3015457&REV_00");
    EXPECT_EQ(Child(1, 0).instancePath.substr(Child(1, 0).instancePath.size() - 11), "VBC01010000");
}

// Each refused query must take no reference. Each accepted one takes exactly one, which the caller
// gives back through InterfaceDereference.
TEST_F(BusTest, QueriesRefuseUnknownTypesSizesAndVersions)
{
    VBC_BUS_ISR_INTERFACE isr;
    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // An unknown GUID is refused as not supported, not as an invalid parameter.
    EXPECT_EQ(Ask(0, 0, unknown, isr), STATUS_NOT_SUPPORTED);
    // A known GUID with version 2 is refused with STATUS_INVALID_PARAMETER.
    EXPECT_EQ(Ask(0, 0, GUID_VBC_BUS_ISR_INTERFACE, isr, 2), STATUS_INVALID_PARAMETER);
    VBC_BUS_RESOURCES_INTERFACE resources;
    // The resources structure's size does not match the ISR interface, so the query fails even
    // though the GUID is valid.
    EXPECT_EQ(Ask(0, 0, GUID_VBC_BUS_ISR_INTERFACE, resources), STATUS_INVALID_PARAMETER) << "wrong size";
    // None of the three refusals left a reference behind.
    EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 0);
    ASSERT_EQ(Ask(0, 0, GUID_VBC_BUS_ISR_INTERFACE, isr), STATUS_SUCCESS);
    EXPECT_EQ(isr.Header.Size, sizeof isr);
    EXPECT_EQ(isr.Tag, VBC_BUS_ISR_TAG);
    EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 1);
    isr.Header.InterfaceDereference(isr.Header.Context);
    EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 0);
    // A second dereference takes the count below zero. That is reported as one breach rather than
    // going unnoticed.
    qvl::kmdf::test::RecordBreaches(true);
    isr.Header.InterfaceDereference(isr.Header.Context);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 1u) << "below zero";
    // The Refuse knob makes an otherwise valid query fail.
    qvl::busdrv::SetQueryKnob(qvl::busdrv::QueryKnob::Refuse);
    EXPECT_EQ(Ask(0, 0, GUID_VBC_BUS_ISR_INTERFACE, isr), STATUS_NOT_SUPPORTED);
    qvl::busdrv::SetQueryKnob(qvl::busdrv::QueryKnob::WrongTag);
    ASSERT_EQ(Ask(0, 0, GUID_VBC_BUS_ISR_INTERFACE, isr), STATUS_SUCCESS);
    EXPECT_NE(isr.Tag, VBC_BUS_ISR_TAG);
    isr.Header.InterfaceDereference(isr.Header.Context);
}

// Reads and writes are clipped to the 256 bytes of configuration space, and a read or write past
// the end moves nothing.
TEST_F(BusTest, ConfigurationSpaceMovesTheBytesThatExist)
{
    BUS_INTERFACE_STANDARD bus;
    ASSERT_EQ(Ask(0, 0, GUID_BUS_INTERFACE_STANDARD, bus), STATUS_SUCCESS);
    uint8_t header[64] = {};
    // The whole 64-byte standard header is readable.
    EXPECT_EQ(bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, header, 0, 64), 64u);
    uint16_t ids[2];
    // The first two 16-bit words are the vendor and device IDs. The UART ids above carry the same
    // VEN_10EE and DEV_0600.
    std::memcpy(ids, header, 4);
    EXPECT_EQ(ids[0], 0x10EE);
    EXPECT_EQ(ids[1], 0x0600);
    // Offset 0x34 of a PCI header is the capabilities pointer; here it points to 0x60.
    EXPECT_EQ(header[0x34], 0x60) << "capability list";
    uint32_t link = 0;
    EXPECT_EQ(bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, &link, 0x6C, 4), 4u);
    // Bits 3-0 hold the speed code 2 and bits 9-4 the width 4, so 4 << 4 | 2 = 0x42.
    EXPECT_EQ(link & 0x3FF, 0x42u) << "x4 at 5 GT/s";
    uint8_t tail[16];
    // 16 bytes asked at 250 but only 256 − 250 = 6 exist, so the count returned is 6.
    EXPECT_EQ(bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, tail, 250, 16), 6u);
    // Space 1 is not configuration space, so nothing moves.
    EXPECT_EQ(bus.GetBusData(bus.Header.Context, 1, tail, 0, 4), 0u) << "another space";
    // Offsets at the top of the 32-bit range move nothing: offset and length
    // never wrap round to the start of the space.
    for (ULONG offset : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF0u, 0x100u}) {
        // The 0xA5 fill shows whether a refused read still wrote into the buffer.
        std::memset(tail, 0xA5, sizeof tail);
        EXPECT_EQ(bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, tail, offset, 16), 0u)
            << std::hex << offset;
        EXPECT_EQ(tail[15], 0xA5) << "nothing read";
        EXPECT_EQ(bus.SetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, tail, offset, 16), 0u)
            << std::hex << offset;
    }
    EXPECT_EQ(bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, header, 0, 4), 4u);
    EXPECT_EQ(std::memcmp(header, ids, 4), 0) << "the identity is as it was";
    uint8_t value = 0x5A;
    // Byte 0x40 lies past the 64-byte header and holds what is written to it, as the read-back
    // shows.
    EXPECT_EQ(bus.SetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, &value, 0x40, 1), 1u);
    value = 0;
    bus.GetBusData(bus.Header.Context, PCI_WHICHSPACE_CONFIG, &value, 0x40, 1);
    EXPECT_EQ(value, 0x5A);
    // Gives back the reference this query took.
    bus.Header.InterfaceDereference(bus.Header.Context);
}

// Names registered through the helper interface come back as one multi-string in the order they
// were registered.
TEST_F(BusTest, DeviceNamesComeBackInRegistrationOrder)
{
    VBC_BUS_HELPER_INTERFACE helper;
    ASSERT_EQ(Ask(0, 0, GUID_VBC_BUS_HELPER_INTERFACE, helper), STATUS_SUCCESS);
    EXPECT_EQ(helper.Tag, VBC_BUS_HELPER_TAG);
    for (const char16_t* text : {u"\\Device\\kestrane0", u"\\Device\\KvrSer0"}) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, text);
        ASSERT_EQ(helper.pFnRegisterDeviceName(helper.Header.Context, &name), STATUS_SUCCESS);
    }
    char16_t room[64];
    // Length 0 and MaximumLength 128 bytes (64 UTF-16 units) over room.
    UNICODE_STRING names{0, sizeof room, room};
    ASSERT_EQ(helper.pFnGetVirtualDeviceNames(helper.Header.Context, &names), STATUS_SUCCESS);
    // 17 characters, a NUL separator, then 15 characters make 33 units, so names.Length is 66
    // bytes.
    std::u16string expected(u"\\Device\\kestrane0\0\\Device\\KvrSer0", 33);
    EXPECT_EQ(std::u16string(room, names.Length / 2), expected);
    // Two NULs follow the counted text, ending the multi-string, and they are not included in
    // Length.
    EXPECT_EQ(room[names.Length / 2], 0);
    EXPECT_EQ(room[names.Length / 2 + 1], 0);
    // 20 bytes hold only 10 characters, far short of the 33 plus terminators needed.
    UNICODE_STRING small{0, 20, room};
    EXPECT_EQ(helper.pFnGetVirtualDeviceNames(helper.Header.Context, &small), STATUS_BUFFER_TOO_SMALL);
    helper.Header.InterfaceDereference(helper.Header.Context);
}

// The resource list comes from the get call and is handed back to the release call unchanged.
TEST_F(BusTest, ResourcesDescribeTheChildsWindowWhichMapsToTheBoard)
{
    VBC_BUS_RESOURCES_INTERFACE resources;
    // Child 1 is board 0's first UART.
    ASSERT_EQ(Ask(0, 1, GUID_VBC_BUS_RESOURCES_INTERFACE, resources), STATUS_SUCCESS);
    ULONGLONG handle = 0;
    PVBC_BUS_RESOURCE_DESCRIPTOR list = nullptr;
    ULONG count = 0;
    ASSERT_EQ(resources.pFnVbcBusResourcesGet(resources.Header.Context, &handle, &list, &count), STATUS_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].Type, VBC_BUS_RESOURCE_MEMORY);
    EXPECT_EQ(list[0].Length, qvl::sim::Family2Board::kUart[0].size);
    auto board = qvl::sim::Current()->Boards().at(0);
    // A child's window is the board's PCI window bus address plus the UART's offset within it.
    EXPECT_EQ(list[0].PhysicalAddress, board->pci->WindowBusAddress() + qvl::sim::Family2Board::kUart[0].offset);
    PHYSICAL_ADDRESS at;
    at.QuadPart = static_cast<LONGLONG>(list[0].PhysicalAddress);
    auto* window = static_cast<volatile ULONG*>(MmMapIoSpace(at, list[0].Length, MmNonCached));
    ASSERT_NE(window, nullptr);
    // Past the UART's registers (uart_family2.h) the window is plain storage.
    WRITE_REGISTER_ULONG(window + 0x40, 0xCAFE);
    EXPECT_EQ(READ_REGISTER_ULONG(window + 0x40), 0xCAFEu);
    uint32_t stored = 0;
    board->pci->RegisterRead(qvl::sim::Family2Board::kUart[0].offset + 0x100, 4, stored);
    EXPECT_EQ(stored, 0xCAFEu);
    MmUnmapIoSpace(const_cast<ULONG*>(window), list[0].Length);
    EXPECT_EQ(resources.pFnVbcBusResourcesRelease(resources.Header.Context, handle, list, count), STATUS_SUCCESS);
    resources.Header.InterfaceDereference(resources.Header.Context);
    // Release plus dereference leave board 0 holding no references.
    EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 0);
}

// A driver owning the acquisition child's interrupt through the common
// layer: the service routine runs at DIRQL when the board raises the line,
// and not while disabled (the raise waits for the enable).
std::atomic<int> g_serviced{0};
// Records the IRQL at which the service routine last ran.
std::atomic<KIRQL> g_level{0};
// Returns TRUE to claim each interrupt it is given.
BOOLEAN CountingIsr(WDFOBJECT, ULONG)
{
    g_level = KeGetCurrentIrql();
    ++g_serviced;
    return TRUE;
}

// Device-add callback that creates the device with default settings and nothing else.
NTSTATUS NoDevices(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDFDEVICE device;
    return WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
}

// Driver entry that registers NoDevices as the add-device callback.
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, NoDevices);
    return WdfDriverCreate(driver, path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

TEST_F(BusTest, BusInterruptReachesTheDriversRoutineOnlyWhileEnabled)
{
    WDFDRIVER driver;
    WDFDEVICE device;
    ASSERT_EQ(qvl::kmdf::test::LoadDriver("bustest", Entry, &driver), STATUS_SUCCESS);
    // Binds the test driver to the acquisition child. The interrupt below belongs to this device.
    ASSERT_EQ(qvl::kmdf::test::AddDevice(driver, Child(0, 0), &device), STATUS_SUCCESS);
    g_serviced = 0;
    // Only the service routine is set; the other three callbacks are null.
    VBC_INTERRUPT_CONFIG config{sizeof(VBC_INTERRUPT_CONFIG), CountingIsr, nullptr, nullptr, nullptr};
    WDFOBJECT interrupt = nullptr;
    ASSERT_EQ(VbcInterruptCreate(device, &config, &interrupt), STATUS_SUCCESS);
    auto machine = qvl::sim::Current();
    auto* model = dynamic_cast<qvl::sim::Family2Board*>(machine->Boards().at(0)->model.get());
    // This raise arrives before the enable, so it must stay pending rather than be lost.
    model->Line(0).Raise();
    machine->DrainInterrupts();
    EXPECT_EQ(g_serviced.load(), 0) << "not enabled yet";
    ASSERT_EQ(VbcEnableBusInterrupt(interrupt), STATUS_SUCCESS);
    machine->DrainInterrupts();
    // The enable delivered the pending raise.
    EXPECT_EQ(g_serviced.load(), 1) << "the raise waited for the enable";
    EXPECT_EQ(g_level.load(), DIRQL_LEVEL);
    model->Line(0).Raise();
    machine->DrainInterrupts();
    EXPECT_EQ(g_serviced.load(), 2);
    bool ran = false;
    // The synchronised routine sees DIRQL as well.
    EXPECT_TRUE(VbcInterruptSynchronize(
        interrupt,
        [](WDFOBJECT, PVOID seen) -> BOOLEAN {
            *static_cast<bool*>(seen) = KeGetCurrentIrql() == DIRQL_LEVEL;
            return TRUE;
        },
        &ran));
    EXPECT_TRUE(ran);
    // The synchronised routine holds the interrupt lock: a raise during it is
    // serviced only after it returns.
    static qvl::sim::Family2Board* s_model;
    s_model = model;
    int during = -1;
    EXPECT_TRUE(VbcInterruptSynchronize(
        interrupt,
        [](WDFOBJECT, PVOID seen) -> BOOLEAN {
            const int before = g_serviced.load();
            s_model->Line(0).Raise();
            // The interrupt thread is free to take the raise; it must wait.
            for (int i = 0; i < 30 && g_serviced.load() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            *static_cast<int*>(seen) = g_serviced.load() - before;
            return TRUE;
        },
        &during));
    EXPECT_EQ(during, 0) << "the service routine ran inside the synchronised routine";
    // The raise held back during the synchronised routine is delivered now, making 3.
    machine->DrainInterrupts();
    EXPECT_EQ(g_serviced.load(), 3);
    // The interrupt object holds one reference on board 0's bus.
    EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 1);
    // An empty string from UnloadDriver is what this test expects on a clean unload.
    EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver), "");
    EXPECT_EQ(qvl::busdrv::OutstandingReferences(0), 0) << "the interrupt object's clean-up dereferenced";
    // After unload the line is no longer routed to CountingIsr.
    model->Line(0).Raise();
    machine->DrainInterrupts();
    EXPECT_EQ(g_serviced.load(), 3) << "unregistered";
}

// Adds board 0's enumerator device, opened for read and write, to the bus fixture. The handle is
// closed before the machine shuts down.
class EnumeratorTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        h_ = CreateFileA("\\\\.\\kvrenum0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(h_);
        BusTest::TearDown();
    }
    // Sends the list as both input and output, so results are written back into the same entries.
    // The byte count is entries × sizeof(CdaRegListEntry).
    BOOL Run(std::vector<CdaRegListEntry>& list, DWORD& n)
    {
        DWORD bytes = static_cast<DWORD>(list.size() * sizeof(CdaRegListEntry));
        return DeviceIoControl(h_, ENUM_IOCTL_REGLIST, list.data(), bytes, list.data(), bytes, &n, nullptr);
    }
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(EnumeratorTest, RegisterListsRunOnTheBoardLevelWindow)
{
    // Write 7 at 0xF000, a no-op, read 0xF000 back, then a 16-bit read at 0x1FFFE, the last two
    // bytes the window allows.
    std::vector<CdaRegListEntry> list = {{CDA_OP_UI32 | CDA_OP_WRITE, 0xF000, 7},
                                         {CDA_NO_OP | CDA_OP_WRITE, 0x0, 0},
                                         {CDA_OP_UI32 | CDA_OP_READ, 0xF000, 0},
                                         {CDA_OP_UI16 | CDA_OP_READ, 0x1FFFE, 0}};
    DWORD n = 0;
    ASSERT_TRUE(Run(list, n));
    // Four entries returned in 48 bytes, so each entry is 12 bytes.
    EXPECT_EQ(n, 48u);
    // The read entry receives the value the first entry wrote.
    EXPECT_EQ(list[2].dwData, 7u);
    uint32_t stored = 0;
    // The register offsets in the list are relative to the board-level window.
    qvl::sim::Current()->Boards().at(0)->pci->RegisterRead(qvl::sim::Family2Board::kBoardLevel.offset + 0xF000, 4,
                                                           stored);
    EXPECT_EQ(stored, 7u);
    // Board 1 has its own enumerator device, kvrenum1.
    EXPECT_TRUE(qvl::dev::DeviceExists("kvrenum1"));
}

// Each case puts a bad entry first and a write of 9 after it. If 9 never reaches the board, the
// list stopped at the failure.
TEST_F(EnumeratorTest, BadListsAreRefusedAndStopAtTheFirstFailure)
{
    struct Case {
        const char* what;
        std::vector<CdaRegListEntry> list;
    };
    const Case cases[] = {
        {"past the window", {{CDA_OP_UI32 | CDA_OP_READ, 0x1FFFE, 0}, {CDA_OP_UI32 | CDA_OP_WRITE, 0xF000, 9}}},
        {"configuration read", {{CDA_OP_UI32 | CDA_OP_CONF_READ, 0, 0}, {CDA_OP_UI32 | CDA_OP_WRITE, 0xF000, 9}}},
        {"no width", {{CDA_OP_CLASS | CDA_OP_READ, 0, 0}, {CDA_OP_UI32 | CDA_OP_WRITE, 0xF000, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CdaRegListEntry> list = c.list;
        DWORD n = 0;
        EXPECT_FALSE(Run(list, n));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        uint32_t stored = 0;
        qvl::sim::Current()->Boards().at(0)->pci->RegisterRead(qvl::sim::Family2Board::kBoardLevel.offset + 0xF000, 4,
                                                               stored);
        EXPECT_NE(stored, 9u) << "the list stopped at its first failure";
    }
    // 13 bytes are not a whole number of 12-byte entries.
    uint8_t odd[13] = {};
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(h_, ENUM_IOCTL_REGLIST, odd, 13, odd, 13, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // An empty list is refused rather than treated as nothing to do.
    EXPECT_FALSE(DeviceIoControl(h_, ENUM_IOCTL_REGLIST, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The enumerator handles ENUM_IOCTL_REGLIST only. The CDA code is an unknown function to it.
    EXPECT_FALSE(DeviceIoControl(h_, CDA_IOCTL_REGLIST, odd, 12, odd, 12, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    uint8_t buffer[4];
    EXPECT_FALSE(ReadFile(h_, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

// The uarts value 3 is out of range, and the key is rejected outright for a first-family board. No
// fixture is involved here, so the test shuts down itself.
TEST(BusMachineFile, UartsKeyIsCheckedAndOnlyForTheSecondFamily)
{
    std::string error;
    EXPECT_FALSE(qvl::sim::Boot("[board0]\nfamily = 2\nuarts = 3\n", &error));
    EXPECT_NE(error.find("uarts"), std::string::npos) << error;
    EXPECT_FALSE(qvl::sim::Boot("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\nuarts = 2\n", &error));
    EXPECT_NE(error.find("uarts"), std::string::npos) << error;
    qvl::sim::Shutdown();
}

} // namespace
