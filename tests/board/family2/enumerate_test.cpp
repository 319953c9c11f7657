// Registry layouts of second-family boards and COM ports against what the
// enumeration makes of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/operations.h"
#include "family2/enumerate_vbc.h"
#include "registry_store.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace {

// Registry::List writes an instance under Services\<service>\Enum. It marks the instance present
// through Enum\<path>\Control.
const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";

// BoardPath(0xD302, 2) gives "VBC\VEN_10EE&DEV_0600&SUBSYS_D3025457&REV_00\VBC01020000". With rev
// false the "&REV_00" part is left out.
std::string BoardPath(unsigned subsystem, unsigned board, bool rev = true)
{
    char text[160];
    std::snprintf(text, sizeof text, "VBC\\VEN_10EE&DEV_0600&SUBSYS_%04X5457%s\\VBC01%02u0000", subsystem,
                  rev ? "&REV_00" : "", board);
    return text;
}

// UartPath(4, 1) gives "...SUBSYS_D3025457\VBC01040001": the board in two digits, then the child
// in four. The subsystem part is D302 for every board.
std::string UartPath(unsigned board, unsigned child)
{
    char text[160];
    std::snprintf(text, sizeof text, "VBC\\UART&VEN_10EE&DEV_0600&SUBSYS_D3025457\\VBC01%02u%04u", board, child);
    return text;
}

// A machine without boards (its boot seeds the registry), whose registry the
// test then fills.
struct Registry {
    // Pass false when the test has already booted its own machine. The destructor then leaves
    // Shutdown to the test.
    explicit Registry(bool boot = true) : booted(boot)
    {
        if (boot) {
            EXPECT_TRUE(qvltest::Booted(""));
        }
    }
    ~Registry()
    {
        if (booted) qvl::sim::Shutdown();
    }
    bool booted;
    // An instance listed under the service, present, with a port name
    // unless empty.
    void List(const std::string& service, const std::string& path, const std::string& port = "", bool present = true)
    {
        std::string key = kServices + service + "\\Enum";
        // The per-service counter names the values "0", "1", "2" in call order, so the order of
        // List calls is the order the service lists its instances.
        qvl::reg::SetString(HKEY_LOCAL_MACHINE, key, std::to_string(counts[service]++), path);
        // With present false the Control key is never made, and the enumeration treats the
        // instance as removed.
        if (present) qvl::reg::CreatePath(HKEY_LOCAL_MACHINE, kEnum + path + "\\Control");
        if (!port.empty())
            qvl::reg::SetString(HKEY_LOCAL_MACHINE, kEnum + path + "\\Device Parameters", "PortName", port);
    }
    std::map<std::string, unsigned> counts;
};

struct Result {
    eStat status;
    u32 ports, boards;
    std::vector<VbcDeviceRecord> records;
};

// Passes capacity records as a byte size. It then shrinks records to the reported board count, so
// only filled entries remain. Result r{} starts ports and boards at zero.
Result Enumerate(u32 capacity = 14)
{
    Result r{};
    r.records.resize(capacity);
    r.status =
        qvd2::QVL_EnumerateVBC(r.records.data(), capacity * sizeof(VbcDeviceRecord), &r.ports, &r.boards, nullptr);
    r.records.resize(r.boards);
    return r;
}

TEST(Family2Enumerate, NoServiceMeansNoBoards)
{
    Registry reg;
    Result r = Enumerate();
    EXPECT_EQ(r.status, QVL_OK);
    EXPECT_EQ(r.boards, 0u);
    EXPECT_EQ(r.ports, 0u);
}

// Records come back in listing order, but board numbers count per subsystem in instance order.
// D302 instance 2 is its second board (number 2), and D302 instance 0 is number 1. The only D301
// is number 1.
TEST(Family2Enumerate, BoardsAreNumberedPerSubsystemInInstanceOrder)
{
    Registry reg;
    // Listed out of instance order: D302 board 2, D301 board 1, D302 board 0.
    reg.List("kvrdma", BoardPath(0xD302, 2));
    reg.List("kvrdma", BoardPath(0xD301, 1, false)); // a hardware id without REV
    reg.List("kvrdma", BoardPath(0xD302, 0));
    // Without a Control key this instance is skipped: three boards, not four.
    reg.List("kvrdma", BoardPath(0xD302, 3), "", false); // removed: no Control key
    Result r = Enumerate();
    ASSERT_EQ(r.status, QVL_OK);
    ASSERT_EQ(r.boards, 3u);
    EXPECT_STREQ(r.records[0].szSubsystemId, "D302");
    EXPECT_EQ(r.records[0].dwBoardNumber, 2u);
    EXPECT_EQ(r.records[0].dwServiceInstance, 1u);
    EXPECT_STREQ(r.records[1].szSubsystemId, "D301");
    EXPECT_EQ(r.records[1].dwBoardNumber, 1u);
    EXPECT_STREQ(r.records[2].szInstance, "VBC01000000");
    EXPECT_EQ(r.records[2].dwBoardNumber, 1u);
}

// Board 4's UARTs sit under KvrSer, and board 5 has COM9 under Kvr16c752Ser. Child 1 becomes the
// first port and child 2 the second, whatever the listing order. A missing or non-COM PortName
// leaves that port at 0. A third UART fails the whole enumeration.
TEST(Family2Enumerate, PortsPairByTheirChildIndex)
{
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned, std::string>> uarts; // child, port name
        eStat status;
        u32 first, second, ports;
    };
    const Case cases[] = {
        {"in order", {{1, "COM5"}, {2, "COM6"}}, QVL_OK, 5, 6, 2},
        {"listed B first", {{2, "COM6"}, {1, "COM5"}}, QVL_OK, 5, 6, 2},
        {"one without PortName is left out", {{1, ""}, {2, "COM6"}}, QVL_OK, 0, 6, 1},
        {"a bad PortName is left out", {{1, "LPT1"}, {2, "COM6"}}, QVL_OK, 0, 6, 1},
        {"a third UART", {{1, "COM5"}, {2, "COM6"}, {3, "COM7"}}, QVL_ERR_INTERNAL, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry reg;
        reg.List("kvrdma", BoardPath(0xD301, 4));
        reg.List("kvrdma", BoardPath(0xD301, 5));
        for (const auto& [child, port] : c.uarts) reg.List("KvrSer", UartPath(4, child), port);
        reg.List("Kvr16c752Ser", UartPath(5, 1), "COM9"); // the other board's, in the first serial service
        Result r = Enumerate();
        EXPECT_EQ(r.status, c.status);
        // The port count includes board 5's COM9, so "in order" expects 2 + 1 = 3. The failing
        // case expects 0.
        EXPECT_EQ(r.ports, c.ports == 0 ? 0u : c.ports + 1);
        if (c.status != QVL_OK) continue;
        ASSERT_EQ(r.boards, 2u);
        EXPECT_EQ(r.records[0].dwFirstCom, c.first);
        EXPECT_EQ(r.records[0].dwSecondCom, c.second);
        EXPECT_EQ(r.records[1].dwFirstCom, 9u);
        EXPECT_EQ(r.records[1].dwFirstService, 1u);
    }
}

TEST(Family2Enumerate, LongInstancePathsAndFullArrays)
{
    Registry reg;
    // The 300-character middle does not stop pairing. The trailing "VBC01000001" still names board
    // 0, child 1, so COM3 becomes that board's first port.
    std::string longPath = "VBC\\UART&VEN_10EE&DEV_0600&SUBSYS_D3025457" + std::string(300, 'X') + "\\VBC01000001";
    reg.List("kvrdma", BoardPath(0xD302, 0));
    reg.List("KvrSer", longPath, "COM3");
    Result r = Enumerate();
    ASSERT_EQ(r.status, QVL_OK);
    EXPECT_EQ(r.records.at(0).dwFirstCom, 3u);
    // Adds boards 1 to 14, giving 15 D302 boards against the default capacity of 14.
    for (unsigned b = 1; b < 15; ++b) reg.List("kvrdma", BoardPath(0xD302, b));
    EXPECT_EQ(Enumerate().status, QVL_ERR_INTERNAL) << "a fifteenth board does not fit 14 records";
    // Zero capacity is refused as a bad parameter, not as a full array.
    EXPECT_EQ(Enumerate(0).status, QVL_ERR_BAD_PARAMETER);
}

} // namespace

namespace {

// The machine's installation names the UART children's ports; with the
// devices listed as the drivers list them, the enumeration pairs them.
TEST(Family2Enumerate, TheMachinesPortNamesReachTheEnumeration)
{
    // The booted machine names the UART ports COM7 and COM8.
    ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\nmodel = TW-KST-OAK-2PE8\nuarts = 2\ncom_ports = COM7, COM8\n"));
    const auto& board = *qvl::sim::Current()->Boards().at(0);
    // false: the machine above is already booted, so Shutdown is called at the end of the test.
    Registry reg{false};
    // Child 0 is the board itself and children 1 and 2 are its UARTs. No port name is passed, so
    // COM7 and COM8 can only come from what the boot installed.
    reg.List("kvrdma", qvl::sim::Family2InstancePath(board.pci->Identity(), board.index, 0));
    for (unsigned child = 1; child <= 2; ++child)
        reg.List("KvrSer", qvl::sim::Family2InstancePath(board.pci->Identity(), board.index, child));
    Result r = Enumerate();
    EXPECT_EQ(r.status, QVL_OK);
    ASSERT_EQ(r.boards, 1u);
    EXPECT_EQ(r.records[0].dwFirstCom, 7u);
    EXPECT_EQ(r.records[0].dwSecondCom, 8u);
    EXPECT_STREQ(r.records[0].szSubsystemId, "D301");
    qvl::sim::Shutdown();
}

} // namespace

namespace {

// The COM-port queries of the library read the second family's
// enumeration and board table.
TEST(Family2Enumerate, ComPortQueriesFindTheCameraLinkBoardsPorts)
{
    // The UARTs are listed child 2 first, yet the queries still count two ports. COM6 maps to
    // channel B and index 1 to channel A.
    Registry reg;
    reg.List("kvrdma", BoardPath(0xD301, 4));
    reg.List("KvrSer", UartPath(4, 2), "COM6");
    reg.List("KvrSer", UartPath(4, 1), "COM5");
    u32 count = 0, word = 0;
    ASSERT_EQ(qvd::QVL_ComParameterGet(0, QVL_COM_PORT_COUNT, &count), QVL_OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(qvd::QVL_ComParameterGet(6, QVL_COM_PORT_BY_NUMBER, &word), QVL_OK);
    EXPECT_EQ(word, 0xC0015009u | 1u | QVL_CHANNEL_B) << "the Camera Link board's word, board 1, channel B";
    ASSERT_EQ(qvd::QVL_ComParameterGet(1, QVL_COM_PORT_BY_INDEX, &word), QVL_OK);
    EXPECT_EQ(word, 0xC0015009u | 1u | QVL_CHANNEL_A);
}

} // namespace
