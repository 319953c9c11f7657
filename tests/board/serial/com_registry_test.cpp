// The registry walk of the boards and their COM ports, and the answers of
// QVL_ComParameterGet, on registry layouts of the tests' own (no machine).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/operations.h"
#include "registry_store.h"
#include "serial/com_registry.h"
#include "sim/machine.h"

namespace {

// Board types OR'd into expected board words by Word; the subsystem id beside each is what Install
// writes into SUBSYS_ for a board of that kind.
constexpr u32 kDogwoodPe4 = 0xC001F008u; // subsystem 0x03D0
constexpr u32 kElderPe4 = 0xC001D008u;   // subsystem 0x03F0
// Install creates one key per device under kPci and kSerial; kDriverEnum and kSerialEnum hold
// numbered values naming those keys, the lists the walk reads.
constexpr const char* kPci = "SYSTEM\\CurrentControlSet\\Enum\\PCI\\";
constexpr const char* kSerial = "SYSTEM\\CurrentControlSet\\Enum\\QVL\\SERIAL\\";
constexpr const char* kDriverEnum = "SYSTEM\\CurrentControlSet\\SERVICES\\qvldrv\\Enum";
constexpr const char* kSerialEnum = "SYSTEM\\CurrentControlSet\\SERVICES\\qvlSer\\Enum";

struct LayoutBoard {
    // Written as four hex digits into the device id: 0x03D0 gives SUBSYS_03D05457.
    u16 subsystem;
    std::vector<u32> ports; // COM numbers, channel A's first
};

// Writes the keys installation leaves for the boards, in order; without the
// serial driver no serial keys are written.
void Install(const std::vector<LayoutBoard>& boards, bool serialDriver = true)
{
    // One counter across all boards, so the serial service values run 0, 1, 2 and on over the
    // whole machine, not per board.
    unsigned serialValue = 0;
    for (unsigned b = 0; b < boards.size(); ++b) {
        char device[64], instance[32], prefix[32];
        std::snprintf(device, sizeof device, "VEN_10EE&DEV_0300&SUBSYS_%04X5457&REV_00", boards[b].subsystem);
        // Instance and prefix differ per board: board 0 gets 4&00000100&0&00E0 and 5&00000200&0,
        // board 1 the same with 101 and 201.
        std::snprintf(instance, sizeof instance, "4&%08x&0&00E0", 0x100 + b);
        std::snprintf(prefix, sizeof prefix, "5&%08x&0", 0x200 + b);
        const std::string key = std::string(kPci) + device + "\\" + instance;
        qvl::reg::CreatePath(HKEY_LOCAL_MACHINE, key + "\\Control");
        // The serial keys Install writes are named after this prefix, which is what ties a serial
        // key to its PCI board.
        qvl::reg::SetString(HKEY_LOCAL_MACHINE, key, "ParentIDPrefix", prefix);
        // Value b names board b's PCI instance path, so boards appear in the driver list in vector
        // order.
        qvl::reg::SetString(HKEY_LOCAL_MACHINE, kDriverEnum, std::to_string(b),
                            std::string("PCI\\") + device + "\\" + instance);
        // Without the serial driver the loop writes nothing, while the PCI keys and driver list
        // are still written.
        for (unsigned p = 0; serialDriver && p < boards[b].ports.size(); ++p) {
            // Board 0, port 1 gives 5&00000200&0&1, the key name the later tests use directly.
            const std::string serial = std::string(prefix) + "&" + std::to_string(p);
            qvl::reg::CreatePath(HKEY_LOCAL_MACHINE, kSerial + serial + "\\Control");
            qvl::reg::SetString(HKEY_LOCAL_MACHINE, kSerial + serial + "\\Device Parameters", "PortName",
                                "COM" + std::to_string(boards[b].ports[p]));
            qvl::reg::SetString(HKEY_LOCAL_MACHINE, kSerialEnum, std::to_string(serialValue++),
                                "QVL\\SERIAL\\" + serial);
        }
    }
}

class ComRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvl::sim::Shutdown(); // no machine boots and seeds the registry under the test
        qvl::reg::Reset();
    }
    void TearDown() override { qvl::reg::Reset(); }

    // Expected board word: class bits plus the board number, counted from 1 within each subsystem
    // id as the cases show, the channel and the type.
    static u32 Word(u32 board, u32 channel, u32 type) { return QVD_BOARD_WORD_CLASS | board | channel | type; }
};

struct Query {
    u32 index;
    u32 code;
    eStat status;
    u32 result; // when status is 0
};

struct LayoutCase {
    const char* name;
    std::vector<LayoutBoard> boards;
    bool serialDriver;
    std::vector<Query> queries;
};

TEST_F(ComRegistry, LayoutsGiveTheirPortsAndBoardWords)
{
    const u32 A = QVL_CHANNEL_A, B = QVL_CHANNEL_B;
    // Index queries count from 1: with two ports, index 0 and 3 fail. In the three-board case the
    // ports in list order are COM3, COM7, COM5, COM6, so index 2 is the Elder board's port and
    // index 3 the second Dogwood board's first; the Dogwood boards are numbered 1 and 2, the Elder
    // board 1.
    const LayoutCase cases[] = {
        {"boards without the serial driver",
         {{0x03D0, {3, 4}}},
         false,
         {{0, QVL_COM_PORT_COUNT, QVL_OK, 0},
          {1, QVL_COM_PORT_BY_INDEX, QVL_ERR_INTERNAL, 0},
          {3, QVL_COM_PORT_BY_NUMBER, QVL_ERR_INTERNAL, 0}}},
        {"one board, two ports",
         {{0x03D0, {3, 4}}},
         true,
         {{0, QVL_COM_PORT_COUNT, QVL_OK, 2},
          {1, QVL_COM_PORT_BY_INDEX, QVL_OK, Word(1, A, kDogwoodPe4)},
          {2, QVL_COM_PORT_BY_INDEX, QVL_OK, Word(1, B, kDogwoodPe4)},
          {0, QVL_COM_PORT_BY_INDEX, QVL_ERR_INTERNAL, 0},
          {3, QVL_COM_PORT_BY_INDEX, QVL_ERR_INTERNAL, 0},
          {4, QVL_COM_PORT_BY_NUMBER, QVL_OK, Word(1, B, kDogwoodPe4)},
          {3, QVL_COM_PORT_BY_NUMBER, QVL_OK, Word(1, A, kDogwoodPe4)},
          {5, QVL_COM_PORT_BY_NUMBER, QVL_ERR_INTERNAL, 0},
          {0, 0xC0060003u, QVL_ERR_INTERNAL, 0},
          {256, QVL_COM_PORT_COUNT, QVL_ERR_INTERNAL, 0}}},
        {"two boards of one subsystem id are numbered in the driver list's order",
         {{0x03D0, {3}}, {0x03F0, {7}}, {0x03D0, {5, 6}}},
         true,
         {{0, QVL_COM_PORT_COUNT, QVL_OK, 4},
          {5, QVL_COM_PORT_BY_NUMBER, QVL_OK, Word(2, A, kDogwoodPe4)},
          {6, QVL_COM_PORT_BY_NUMBER, QVL_OK, Word(2, B, kDogwoodPe4)},
          {7, QVL_COM_PORT_BY_NUMBER, QVL_OK, Word(1, A, kElderPe4)},
          {2, QVL_COM_PORT_BY_INDEX, QVL_OK, Word(1, A, kElderPe4)},
          {3, QVL_COM_PORT_BY_INDEX, QVL_OK, Word(2, A, kDogwoodPe4)}}},
        {"a subsystem id without a row of the board table",
         {{0x0BAD, {3}}},
         true,
         {{0, QVL_COM_PORT_COUNT, QVL_OK, 1}, {3, QVL_COM_PORT_BY_NUMBER, QVL_ERR_INTERNAL, 0}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty registry, so one layout's keys never leak into the next.
        qvl::reg::Reset();
        Install(c.boards, c.serialDriver);
        for (const Query& q : c.queries) {
            SCOPED_TRACE(std::to_string(q.index) + " " + std::to_string(q.code));
            // A preset that an unwritten result would leave visible; it is compared only when the
            // call succeeds.
            u32 result = 0xDEAD;
            EXPECT_EQ(qvd::QVL_ComParameterGet(q.index, q.code, &result), q.status);
            if (q.status == QVL_OK) {
                EXPECT_EQ(result, q.result) << std::hex << result;
            }
        }
    }
    // The last layout is still installed, so the refusal comes from the null result pointer alone.
    EXPECT_EQ(qvd::QVL_ComParameterGet(0, QVL_COM_PORT_COUNT, nullptr), QVL_ERR_INTERNAL);
}

TEST_F(ComRegistry, FifteenBoardsFillTheListsAndNoMore)
{
    std::vector<LayoutBoard> boards;
    // Board b gets one port, COM10 + b: COM10 for the first board up to COM24 for the fifteenth.
    for (u32 b = 0; b < 15; ++b) boards.push_back({0x03D0, {10 + b}});
    Install(boards);
    u32 count = 0, word = 0;
    ASSERT_EQ(qvd::QVL_ComParameterGet(0, QVL_COM_PORT_COUNT, &count), QVL_OK);
    EXPECT_EQ(count, QVL_COM_LIST_ENTRIES);
    EXPECT_EQ(qvd::QVL_ComParameterGet(10, QVL_COM_PORT_BY_NUMBER, &word), QVL_OK);
    // The board numbers go up to 7: the eighth board on has no board word.
    EXPECT_EQ(qvd::QVL_ComParameterGet(16, QVL_COM_PORT_BY_NUMBER, &word), QVL_OK);
    // COM16 belongs to the seventh board (b = 6), so its word carries board number 7; COM17, on
    // the eighth board, gets no word.
    EXPECT_EQ(word, QVD_BOARD_WORD_CLASS | 7 | QVL_CHANNEL_A | kDogwoodPe4);
    EXPECT_EQ(qvd::QVL_ComParameterGet(17, QVL_COM_PORT_BY_NUMBER, &word), QVL_ERR_INTERNAL);
    EXPECT_EQ(qvd::QVL_ComParameterGet(24, QVL_COM_PORT_BY_NUMBER, &word), QVL_ERR_INTERNAL); // the 15th
}

// Values the walk must not trust: paths too short for the fixed layout or
// with the hardware id elsewhere, strings without a terminator, a port name
// longer than its 16 bytes.
TEST_F(ComRegistry, MalformedEntriesAreLeftOutWithoutHarm)
{
    Install({{0x03D0, {3, 4}}});
    // Names 7 to 9 follow the value 0 that Install wrote, so these entries come after the good
    // board in the driver list.
    const std::pair<const char*, std::string> driverValues[] = {
        {"7", "PCI\\VEN_10EE&DEV_0300&SUBSYS_03D05457&REV_00"},     // no instance part
        {"8", "PCI\\VEN_10EE&DEV_0300&SUBSYS_"},                    // cut short
        {"9", "XPCI\\VEN_10EE&DEV_0300&SUBSYS_03D05457&REV_00\\x"}, // the id elsewhere
    };
    for (const auto& [name, text] : driverValues) qvl::reg::SetString(HKEY_LOCAL_MACHINE, kDriverEnum, name, text);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverEnum, 0, KEY_ALL_ACCESS, &key), (LSTATUS)ERROR_SUCCESS);
    const char raw[] = {'P', 'C', 'I', '\\', 'V', 'E', 'N'}; // no terminator
    // Written with sizeof raw, so the stored string has no NUL terminator.
    RegSetValueExA(key, "10", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), sizeof raw);
    RegCloseKey(key);

    u32 count = 0, word = 0;
    ASSERT_EQ(qvd::QVL_ComParameterGet(0, QVL_COM_PORT_COUNT, &count), QVL_OK);
    // None of the malformed entries adds a port: the count is still the good board's two.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(qvd::QVL_ComParameterGet(4, QVL_COM_PORT_BY_NUMBER, &word), QVL_OK);
    EXPECT_EQ(word, QVD_BOARD_WORD_CLASS | 1 | QVL_CHANNEL_B | kDogwoodPe4);

    // A port name longer than the 16 bytes read: the walk fails and reports it.
    std::string parameters(kSerial);
    // Board 0, port 0: the key of COM3.
    parameters += "5&00000200&0&0\\Device Parameters";
    qvl::reg::SetString(HKEY_LOCAL_MACHINE, parameters, "PortName", "COM3333333333333333333");
    // Static so the capture-less lambda can append to it; it is cleared because a static outlives
    // one run of the test.
    static std::vector<std::string> reports;
    reports.clear();
    QvlComList list;
    ASSERT_TRUE(list.Allocate());
    u32 serials = 0, drivers = 0;
    // The walk itself still returns QVL_OK; the failure shows only in the serial count and the
    // report.
    EXPECT_EQ(QVL_EnumerateQuorvel(list.psDrivers, &serials, &drivers,
                                   [](const char*, eStat, const char* m) { reports.push_back(m); }),
              QVL_OK);
    // Not even the intact COM4 entry is counted once the PortName read fails.
    EXPECT_EQ(serials, 0u);
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to read PortName key"});
}

TEST_F(ComRegistry, TheSecondPortOfABoardIsTheOneWhoseNameEndsInOne)
{
    // The serial list in the order of the keys: the second port listed first.
    std::string control(kSerial);
    // Created before Install, so port 1's serial key exists first and the registry lists it ahead
    // of port 0.
    control += "5&00000200&0&1\\Control";
    qvl::reg::CreatePath(HKEY_LOCAL_MACHINE, control);
    Install({{0x03D0, {3, 4}}});
    QvlSerialListEntry serials[QVL_COM_LIST_ENTRIES] = {};
    u32 count = 0;
    ASSERT_EQ(QVL_EnumerateSerialKeys(serials, &count, nullptr), QVL_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(serials[0].szKeyName, "5&00000200&0&1");
    // Suffix &1 is port index 1, which Install named COM4; dwPortNumber is that index plus one.
    EXPECT_EQ(serials[0].dwComNumber, 4u);
    EXPECT_EQ(serials[0].dwPortNumber, 2u);
    EXPECT_EQ(serials[1].dwPortNumber, 1u);
    EXPECT_EQ(serials[0].dwPortsOnBoard, 2u);
    EXPECT_EQ(serials[1].dwPortsOnBoard, 2u);
    EXPECT_EQ(serials[0].dwServiceInstance, 2u); // value "1" of the service list
    // Value "0" of the service list: dwServiceInstance is the value name plus one.
    EXPECT_EQ(serials[1].dwServiceInstance, 1u);
}

} // namespace
