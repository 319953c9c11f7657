// The port as a device: COM names from the machine's allocator, hostile
// port names, WMI data blocks, and surprise removal with a read pending.
#include "kvrser_fixture.h"

#include "bus_windows.h"

#include "outside/busdrv/busdrv.h"
#include "registry_store.h"
#include "test_dir.h"

#include <cstdlib>
#include <filesystem>

using namespace kvrser_test;

namespace {

// The name is opened with no sharing and closed again at once, so a later open of the same name is
// not refused by this one.
bool Opens(const char* name)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TEST_F(Port, ComNamesComeFromTheMachinesOneAllocator)
{
    // The first board is a first-family board, so Boot is told not to expect a UART board first.
    // COM3 and COM5 belong to board0, so board1's two UARTs take COM4 and COM6. Board2's first
    // UART keeps its fixed COM9 and its second takes the next free name, COM7, which leaves COM8
    // unused.
    Boot("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\ncom_ports = COM3, COM5\n"
         "[board1]\nfamily = 2\nuarts = 2\n[board2]\nfamily = 2\nuarts = 2\ncom_ports = COM9\n",
         false);
    EXPECT_TRUE(Opens("COM4")) << "the first free name from COM3";
    EXPECT_TRUE(Opens("COM6"));
    EXPECT_TRUE(Opens("COM9")) << "fixed by the machine file";
    EXPECT_TRUE(Opens("COM7"));
    EXPECT_FALSE(Opens("COM8"));
}

TEST_F(Port, AHostilePortNameMakesNoLink)
{
    // One name climbs out of the device directory with "..", and the other carries format
    // specifiers; the driver must refuse both.
    Boot(Machine("com_ports = ..\\kvrenum0, COM1%s%n\n"));
    EXPECT_FALSE(Opens("\\\\.\\kvrenum0\\..")) << "no link made from the name";
    EXPECT_FALSE(Opens("COM1%s%n"));
    qvl::reg::Key key;
    qvl::reg::Value value;
    // The SERIALCOMM key may not exist at all. Only when it exists must it lack a value for this
    // port's device.
    if (qvl::reg::Open(qvl::reg::Root(HKEY_LOCAL_MACHINE), "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key) == ERROR_SUCCESS) {
        EXPECT_NE(qvl::reg::Query(key, "\\Device\\KestraneSerial0", &value), ERROR_SUCCESS);
    }
    // The refusal itself is proven by the driver's debug log, not only by the missing link.
    bool refused = false;
    for (const std::string& line : qvl::kmdf::test::DebugLog())
        refused |= line.find("PortName is not COM") != std::string::npos;
    EXPECT_TRUE(refused);
}

// WMI data blocks by GUID.
const GUID kPortName = {0xA0EC11A8u, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
const GUID kCommInfo = {0xEDB16A62u, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
const GUID kHardware = {0x270B9B86u, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
const GUID kPerformance = {0x56415ACCu, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
const GUID kProperties = {0x8209EC2Au, 0x2D6B, 0x11D2, {0xBA, 0x49, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};

// The bytes are read little-endian. The top byte is widened to uint32_t before the shift by 24,
// because a promoted int would overflow for bytes of 0x80 and above.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

struct BlockCase {
    const GUID* guid;
    ULONG size; // the block's size, and its minimum
};

TEST_F(Port, WmiBlocksAnswerByTheirSizes)
{
    // Each data block is queried one byte short, at exactly its size, and 8 bytes over. Short
    // buffers must fail and report the size needed, and larger buffers must report only the
    // block's own size.
    const BlockCase blocks[] = {{&kCommInfo, 64}, {&kHardware, 40}, {&kPerformance, 24}, {&kProperties, 64}};
    for (const BlockCase& b : blocks) {
        for (ULONG size : {b.size - 1, b.size, b.size + 8}) {
            std::vector<uint8_t> buffer(size, 0xCC);
            ULONG used = 0;
            NTSTATUS status = qvl::kmdf::test::WmiQuery(*b.guid, 0, buffer, &used);
            if (size < b.size) {
                EXPECT_EQ(status, STATUS_BUFFER_TOO_SMALL) << b.size;
                EXPECT_EQ(used, b.size) << "the minimum it needs";
            } else {
                EXPECT_EQ(status, STATUS_SUCCESS) << b.size;
                EXPECT_EQ(used, b.size);
            }
        }
    }
    // The port name block holds a 16-bit byte count followed by the UTF-16 name: 2 + 4 characters
    // × 2 bytes = 10 used bytes. So 'C' is at offset 2 and '3' at offset 2 + 3 × 2 = 8.
    std::vector<uint8_t> name(12, 0);
    ULONG used = 0;
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kPortName, 0, name, &used), STATUS_SUCCESS);
    EXPECT_EQ(used, 10u);
    EXPECT_EQ(name[0] | name[1] << 8, 8) << "u16 length, then COM3";
    EXPECT_EQ(name[2], 'C');
    EXPECT_EQ(name[8], '3');
    // Even when the block does not fit, the query still reports the 10 bytes it needs.
    std::vector<uint8_t> small(4, 0);
    EXPECT_EQ(qvl::kmdf::test::WmiQuery(kPortName, 0, small, &used), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(used, 10u);
}

TEST_F(Port, WmiCommInfoFollowsTheLineAndTheOpen)
{
    std::vector<uint8_t> info(64, 0);
    ULONG used = 0;
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kCommInfo, 0, info, &used), STATUS_SUCCESS);
    EXPECT_EQ(info[60], 0) << "IsBusy while closed";
    OpenPort();
    // The line is set to 2 stop bits, mark parity and 7 data bits. These are read back at offsets
    // 16, 8 and 4 of the comm info block.
    SERIAL_LINE_CONTROL line{STOP_BITS_2, MARK_PARITY, 7};
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line, nullptr, 0));
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kCommInfo, 0, info, &used), STATUS_SUCCESS);
    EXPECT_EQ(U32(info, 0), 0u) << "baud rate";
    EXPECT_EQ(U32(info, 4), 7u);
    EXPECT_EQ(U32(info, 8), 4u) << "mark parity in WMI coding";
    EXPECT_EQ(U32(info, 16), 2u);
    EXPECT_EQ(info[60], 1) << "IsBusy while open";
    Close();
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kCommInfo, 0, info, &used), STATUS_SUCCESS);
    EXPECT_EQ(info[60], 0);
}

TEST_F(Port, WmiErrorCountsOutliveClearStatsUntilTheNextOpen)
{
    OpenPort();
    SilencePeer();
    SetBaud(115200);
    // One character with a parity error and one with a framing error are injected. The test waits
    // until the driver has read both, so the counts exist before the statistics are cleared.
    Uart().InjectReceive({'a' | qvl::sim::UartFamily2::kParity, 'b' | qvl::sim::UartFamily2::kFraming});
    ASSERT_TRUE(DriverTookAll());
    ASSERT_TRUE(Control(0x1B0090, nullptr, 0, nullptr, 0)); // CLEAR_STATS
    std::vector<uint8_t> perf(24, 0);
    ULONG used = 0;
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kPerformance, 0, perf, &used), STATUS_SUCCESS);
    // The WMI error counts are still 1 after CLEAR_STATS. Only closing and reopening the port
    // brings them to zero.
    EXPECT_EQ(U32(perf, 8), 1u) << "framing";
    EXPECT_EQ(U32(perf, 20), 1u) << "parity";
    Close();
    OpenPort();
    ASSERT_EQ(qvl::kmdf::test::WmiQuery(kPerformance, 0, perf, &used), STATUS_SUCCESS);
    EXPECT_EQ(U32(perf, 8) + U32(perf, 20), 0u);
}

TEST_F(Port, SurpriseRemovalEndsAPendingRead)
{
    OpenPort();
    SilencePeer();
    // All read timeouts are zero, so the 10-byte read waits for all ten bytes. The two bytes sent
    // leave it pending until the removal.
    SetTimeouts(0, 0, 0);
    Pending r;
    StartRead(r, 10);
    Peer().Send(Bytes("ab"));
    Advance(10);
    // The UART behind COM3 is removed while the read is still waiting.
    ASSERT_TRUE(qvl::busdrv::SurpriseRemoveUart(0, 1));
    ASSERT_TRUE(AdvanceUntil(50, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(Opens("COM3")) << "its link has gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A read started after the removal, on the handle that is still open, must fail as well.
    Pending late;
    StartRead(late, 4);
    ASSERT_TRUE(AdvanceUntil(50, [&] { return late.Done(); }));
    EXPECT_FALSE(Finish(late).ok);
    Close(); // clean-up and close still run; the device then goes
    EXPECT_TRUE(Opens("COM4")) << "the other UART is still there";
}

} // namespace

namespace {

TEST_F(Port, WithoutItsParametersKeyThePortRunsOnTheDefaults)
{
    // Only this driver's module, so that its key open is the first.
    std::string dir = testfiles::path("kvrser_only");
    std::filesystem::create_directories(dir);
    // The module is copied alone into its own directory, so that the driver's parameters key open
    // is the first key open during boot.
    std::filesystem::copy_file(KVRSER_MODULE, dir + "/libkvrser_x64.so",
                               std::filesystem::copy_options::overwrite_existing);
    setenv("QVL_DRIVER_DIR", dir.c_str(), 1);
    // The failure is armed only for the boot and disarmed with 0 before the port opens. The
    // directory variable is removed as well, so later boots do not load from here.
    qvl::kmdf::test::FailNthKeyOpen(1);
    Boot(Machine());
    qvl::kmdf::test::FailNthKeyOpen(0);
    unsetenv("QVL_DRIVER_DIR");
    OpenPort();
    EXPECT_EQ(Uart().BaudRate(), 9603u) << "ClockRate 250000000, not 0";
    uint8_t p[64] = {};
    ASSERT_TRUE(Control(0x1B0074, nullptr, 0, p, sizeof p));
    EXPECT_EQ(p[48] | p[49] << 8, 4096) << "RxBufferSize 4096, not 0";
}

} // namespace

namespace {

struct InformationCase {
    UCHAR major;
    FILE_INFORMATION_CLASS kind;
    size_t length;
    NTSTATUS status;
    ULONG_PTR information;
};

TEST_F(Port, FileInformationRequestsAnswerAsAFileOfNothing)
{
    WDFDEVICE device = qvl::busdrv::ChildDevice(0, 1);
    ASSERT_NE(device, nullptr);
    // A standard query needs 24 bytes and a position query needs 8; one byte less gives different
    // errors for the two. Setting end-of-file or allocation succeeds and reports nothing, while
    // the basic class is refused both ways.
    const InformationCase cases[] = {
        {IRP_MJ_QUERY_INFORMATION, FileStandardInformation, 24, STATUS_SUCCESS, 24},
        {IRP_MJ_QUERY_INFORMATION, FileStandardInformation, 23, STATUS_BUFFER_TOO_SMALL, 0},
        {IRP_MJ_QUERY_INFORMATION, FilePositionInformation, 8, STATUS_SUCCESS, 8},
        {IRP_MJ_QUERY_INFORMATION, FilePositionInformation, 7, STATUS_INVALID_PARAMETER, 0},
        {IRP_MJ_QUERY_INFORMATION, FileBasicInformation, 64, STATUS_INVALID_PARAMETER, 0},
        {IRP_MJ_SET_INFORMATION, FileEndOfFileInformation, 8, STATUS_SUCCESS, 0},
        {IRP_MJ_SET_INFORMATION, FileAllocationInformation, 8, STATUS_SUCCESS, 0},
        {IRP_MJ_SET_INFORMATION, FileBasicInformation, 8, STATUS_INVALID_PARAMETER, 0},
    };
    for (const InformationCase& c : cases) {
        std::vector<uint8_t> buffer(c.length, 0xAB);
        qvl::kmdf::test::IrpResult result = qvl::kmdf::test::SendIrp(device, c.major, c.kind, buffer);
        EXPECT_EQ(result.status, c.status) << int(c.major) << " " << c.kind << " " << c.length;
        EXPECT_EQ(result.information, c.information) << int(c.major) << " " << c.kind;
    }
}

} // namespace

namespace {

// The bus's register window must be exactly one memory descriptor with a
// length: any other list fails the preparation and is given back at once.
TEST_F(Port, ABusWindowOtherThanOneMemoryDescriptorFailsThePreparation)
{
    // The machine is booted without drivers, so that PortName can be written under the UART's
    // Device Parameters key before the driver is loaded by hand.
    qvl::sim::Shutdown();
    ASSERT_TRUE(qvltest::BootedWithoutDrivers(Machine()));
    const qvl::kmdf::test::ChildDesc uart = qvl::busdrv::Child(0, 1);
    qvl::reg::SetString(HKEY_LOCAL_MACHINE,
                        "SYSTEM\\CurrentControlSet\\Enum\\" + uart.instancePath + "\\Device Parameters", "PortName",
                        "COM3");
    WDFDRIVER driver = nullptr;
    ASSERT_EQ(qvl::kmdf::test::LoadModule("KvrSer", KVRSER_MODULE, &driver), STATUS_SUCCESS);
    // Whether COM3 opens is the check handed to the helper for each bus window it tries.
    buswindows::ExpectOnlyOneMemoryWindowMaps(driver, uart, 0, [] { return Opens("COM3"); });
    EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver), "");
}

} // namespace
