// The camera serial link end to end: an application opens channels through
// the core library in normal mode and talks to the simulated cameras with
// QVL_CommsTransmit and QVL_CommsReceive, over the host COM port (the
// board's ports are in the registry) and over the board UART (a generic
// board without ports).
#include "serial_fixture.h"

#include <cstring>
#include <thread>

#include "sim/board_family2.h"
#include "words/board_types.h"
#include "sim_boot.h"

using namespace serial_test;

namespace {

class LinkE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        Messages::Clear();
    }
    void TearDown() override
    {
        for (hQvl& camera : cameras_) CloseCamera(&camera);
        qvl::sim::Shutdown();
    }
    void Boot(const std::string& machine) { ASSERT_TRUE(qvltest::Booted(machine)); }
    hQvl Open(u32 boardType, u32 channel, u32 mode = QVL_MODE_NORMAL)
    {
        hQvl camera = 0;
        eStat status = OpenCamera(&camera, boardType, channel, mode);
        cameras_.push_back(camera);
        EXPECT_EQ(status, QVL_OK) << Messages::Text();
        return status == QVL_OK ? camera : 0;
    }
    // Sends a command and reads the answer's `replyBytes` bytes, each wait
    // bounded by kAnswerBoundMs. Once a request has failed the link is not
    // asked again: a test whose link fails ends after one bound, not one
    // for each of its requests.
    std::string Ask(hQvl camera, const std::string& command, size_t replyBytes)
    {
        if (linkFailed_) return "(not asked: the link failed before)";
        std::string out = command;
        u32 n = static_cast<u32>(out.size());
        const eStat sent = QVL_CommsTransmit(camera, reinterpret_cast<u8*>(out.data()), &n, kAnswerBoundMs);
        EXPECT_EQ(sent, QVL_OK) << Messages::Text();
        EXPECT_EQ(n, out.size());
        std::string in(replyBytes, '\0');
        u32 m = static_cast<u32>(replyBytes);
        const eStat received = QVL_CommsReceive(camera, reinterpret_cast<u8*>(in.data()), &m, kAnswerBoundMs);
        EXPECT_EQ(received, QVL_OK) << Messages::Text();
        in.resize(m);
        if (sent != QVL_OK || n != out.size() || received != QVL_OK || m != replyBytes) linkFailed_ = true;
        return in;
    }

    std::vector<hQvl> cameras_;
    std::atomic<bool> linkFailed_{false};
};

// The two roads: the board's ports in the registry and a board of its own
// type (host COM port), or no ports and the generic open (board UART).
struct Road {
    const char* name;
    bool ports;
    u32 boardType;
};
const Road kRoads[] = {{"ComPort", true, kDogwoodPe4}, {"BoardUart", false, QVL_BOARD_TYPE_ANY}};

class Roads : public LinkE2e, public ::testing::WithParamInterface<Road> { };

TEST_P(Roads, ACommandReachesTheCameraAndItsAnswerComesBack)
{
    Boot(Machine(GetParam().ports));
    hQvl camera = Open(GetParam().boardType, 0);
    ASSERT_NE(camera, 0u);
    // The road taken: the COM port is held by the link, or there is none.
    HANDLE port = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), GetParam().ports ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(Ask(camera, "E hello\r", 6), "hello\r");
    EXPECT_EQ(Ask(camera, "R 0\r", 9), "00C0FFEE\r");
    EXPECT_EQ(Ask(camera, "W 3 0x2A\r", 3), "OK\r");
    EXPECT_EQ(Peer(0).Register(3), 0x2Au);
    EXPECT_EQ(Ask(camera, "nonsense\r", 4), "ERR\r");
    const std::string sent = "E hello\rR 0\rW 3 0x2A\rnonsense\r";
    std::vector<uint8_t> received = Peer(0).Received();
    EXPECT_EQ(std::string(received.begin(), received.end()), sent);
}

TEST_P(Roads, BothChannelsTalkAtOnce)
{
    Boot(Machine(GetParam().ports));
    hQvl cameras[2] = {Open(GetParam().boardType, 0), Open(GetParam().boardType, 1)};
    ASSERT_NE(cameras[0], 0u);
    ASSERT_NE(cameras[1], 0u);
    std::thread talkers[2];
    for (u32 c = 0; c < 2; ++c) {
        talkers[c] = std::thread([&, c] {
            for (int i = 0; i < 10; ++i) {
                std::string text = "ch" + std::to_string(c) + "-" + std::to_string(i);
                EXPECT_EQ(Ask(cameras[c], "E " + text + "\r", text.size() + 1), text + "\r");
            }
        });
    }
    for (auto& t : talkers) t.join();
    for (u32 c = 0; c < 2; ++c) {
        std::vector<uint8_t> got = Peer(c).Received();
        EXPECT_NE(std::string(got.begin(), got.end()).find("E ch" + std::to_string(c) + "-9\r"), std::string::npos);
    }
}

TEST_P(Roads, ABaudRateChangeReachesTheUartDivisorAndTheCamera)
{
    Boot(Machine(GetParam().ports));
    hQvl camera = Open(GetParam().boardType, 0);
    ASSERT_NE(camera, 0u);
    for (u32 rate : {9600u, 115200u, 57600u}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(QVL_ParameterSet(camera, QVL_COMMS_SPEED | QVL_PARAM_APPLY, &rate), QVL_OK) << Messages::Text();
        const qvl::sim::Uart16c752& uart = Parts().Uart(0);
        EXPECT_EQ(uart.dll | uart.dlm << 8, 14745600u / (16 * rate));
        EXPECT_EQ(Ask(camera, "E x\r", 2), "x\r");
        EXPECT_EQ(Peer(0).LastBaudRate(), rate);
    }
}

// An answer that takes the line a while is waited for, up to the receive's
// own time-out: a transmit with none leaves the receive's as it is.
TEST_P(Roads, AReceiveWaitsForALongAnswerUpToItsOwnTimeout)
{
    Boot(Machine(GetParam().ports));
    hQvl camera = Open(GetParam().boardType, 0);
    ASSERT_NE(camera, 0u);
    u32 rate = 9600; // 100 characters take about 0.1 s
    ASSERT_EQ(QVL_ParameterSet(camera, QVL_COMMS_SPEED | QVL_PARAM_APPLY, &rate), QVL_OK) << Messages::Text();
    const std::string text(100, 'w');
    std::string command = "E " + text + "\r";
    u32 n = static_cast<u32>(command.size());
    ASSERT_EQ(QVL_CommsTransmit(camera, reinterpret_cast<u8*>(command.data()), &n, 0), QVL_OK) << Messages::Text();
    std::string answer(text.size() + 1, '\0');
    u32 m = static_cast<u32>(answer.size());
    ASSERT_EQ(QVL_CommsReceive(camera, reinterpret_cast<u8*>(answer.data()), &m, kAnswerBoundMs), QVL_OK)
        << Messages::Text();
    EXPECT_EQ(m, text.size() + 1) << "the receive did not wait";
    EXPECT_EQ(answer, text + "\r");
}

INSTANTIATE_TEST_SUITE_P(Link, Roads, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Every model that opens for acquisition opens in normal mode too, and its
// link answers.
TEST_F(LinkE2e, ANormalOpenOfEveryFirstFamilyModelSucceeds)
{
    for (const std::string& model : qvl::sim::Family1ModelNames()) {
        SCOPED_TRACE(model);
        Boot(Machine(true, model));
        const u16 id = qvl::sim::Family1SubsystemId(model);
        u32 type = QVL_BOARD_TYPE_ANY;
        for (u32 row = 0; row < QVD_BOARD_OPEN_ROWS; ++row)
            if (QvdBoardTable[row].wSubsystemId == id) type = QvdBoardTable[row].dwBoardType;
        hQvl camera = 0;
        if (OpenCamera(&camera, type, 0, QVL_MODE_NORMAL) == QVL_OK) {
            EXPECT_EQ(Ask(camera, "E " + model + "\r", model.size() + 1), model + "\r");
        } else {
            hQvl acquisition = 0;
            EXPECT_NE(OpenCamera(&acquisition, type, 0, QVL_MODE_ACQ_ONLY), QVL_OK) << Messages::Text();
            CloseCamera(&acquisition);
        }
        CloseCamera(&camera);
    }
}

// The board library's serial link on a second-family Camera Link board: a
// client opens in normal mode and the core library's serial calls reach the
// camera's peer through the serial driver's COM port. Each send flushes,
// and the next send follows at once: the write queue takes it.
TEST_F(LinkE2e, ASecondFamilyCameraLinkBoardTalksThroughItsSerialDriver)
{
    constexpr u32 kOak = 0xC0015009u;
    Boot("[board0]\nfamily = 2\nmodel = TW-KST-OAK-2PE8\nuarts = 2\ncom_ports = COM3, COM4\n");
    hQvl camera = Open(kOak, 0);
    ASSERT_NE(camera, 0u);
    HANDLE port = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(port, INVALID_HANDLE_VALUE) << "the link holds the channel's port";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Ask(camera, "E hello\r", 6), "hello\r");
    EXPECT_EQ(Ask(camera, "W 5 77\r", 3), "OK\r");
    EXPECT_EQ(Ask(camera, "R 5\r", 9), "0000004D\r");
    auto* board = dynamic_cast<qvl::sim::Family2Board*>(qvl::sim::Current()->Boards()[0]->model.get());
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->Uart(0)->Peer().Register(5), 77u);
    u32 rate = 921600;
    ASSERT_EQ(QVL_ParameterSet(camera, QVL_COMMS_SPEED | QVL_PARAM_APPLY, &rate), QVL_OK) << Messages::Text();
    EXPECT_EQ(Ask(camera, "E fast\r", 5), "fast\r");
    EXPECT_EQ(board->Uart(0)->Peer().LastBaudRate(), 976562u) << "250 MHz / (16 x 16)";
}

} // namespace
