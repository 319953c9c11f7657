// The serial link of a channel through the operation table: the road an
// open chooses, the board-UART rings and their edges, and the line settings
// to the port's control block and back.
#include "../entry/board_open_fixture.h"

#include <cstring>
#include <string>

#include "serial/com_port.h"
#include "win32_registry.h"
#include "serial/comms.h"

namespace {

const QvdOperationTable& Ops() { return *QVD_OperationTable(); }

// The bound of a wait for the camera's answer: milliseconds of the line,
// ample on a loaded machine under the sanitizers, and a failure in seconds.
constexpr u32 kAnswerBoundMs = 10000;

class Link : public BoardOpenTest {
protected:
    void SetUp() override
    {
        BoardOpenTest::SetUp();
        QVD_SetComPortProvider(nullptr); // the host's ports
    }
    static u32 Mode(hQvl h) { return Channel(h)->psQvdComms->dwMode; }
    static u32 Outgoing(hQvl h)
    {
        u32 n = 0;
        EXPECT_EQ(Ops().pfnParameterGet(h, QVL_COMMS_OUTGOING, &n), QVL_OK);
        return n;
    }
    static u32 Incoming(hQvl h)
    {
        u32 n = 0;
        EXPECT_EQ(Ops().pfnParameterGet(h, QVL_COMMS_INCOMING, &n), QVL_OK);
        return n;
    }
};

struct RoadCase {
    const char* name;
    bool ports;   // the board's COM ports are installed
    u32 type;     // the board's own word, or the generic open
    u32 mode;     // 0 (normal), kAcqOnly or kCommsOnly
    eStat status; // of the open
    u32 road;     // the link's mode after a successful open
    const char* message;
    const char* port = "";   // the name the channel's link takes (unchecked when empty)
    u32 channel = kChannelA; // the channel opened
    bool listed = true;      // the registry lists the installed ports
};

TEST_F(Link, TheOpenChoosesTheRoadOfTheLink)
{
    const u32 generic = QVL_BOARD_TYPE_ANY;
    const RoadCase cases[] = {
        {"own type, ports", true, kDogwoodPe4, 0, QVL_OK, QVD_COMMS_PORT, nullptr, "COM3"},
        {"own type, ports, channel B", true, kDogwoodPe4, 0, QVL_OK, QVD_COMMS_PORT, nullptr, "COM4", kChannelB},
        {"own type, ports the registry does not list (the driver's answer)", true, kDogwoodPe4, 0, QVL_OK,
         QVD_COMMS_PORT, nullptr, "COM3", kChannelA, false},
        {"own type, no ports", false, kDogwoodPe4, 0, QVL_ERR_NOT_QVL_COM_PORT, 0, "No QVL COM Port on this channel"},
        {"own type, no ports, acquisition only", false, kDogwoodPe4, kAcqOnly, QVL_OK, QVD_COMMS_NONE, nullptr},
        {"own type, ports, acquisition only", true, kDogwoodPe4, kAcqOnly, QVL_OK, QVD_COMMS_NONE, nullptr},
        {"generic, no ports", false, generic, 0, QVL_OK, QVD_COMMS_UART, nullptr},
        // The driver names the board's last port first: channel A takes its second name.
        {"generic, ports (the driver's answer)", true, generic, 0, QVL_OK, QVD_COMMS_PORT, nullptr, "COM3"},
        {"generic, ports, channel B (the driver's answer)", true, generic, 0, QVL_OK, QVD_COMMS_PORT, nullptr, "COM4",
         kChannelB},
        {"own type, ports, serial only", true, kDogwoodPe4, kCommsOnly, QVL_OK, QVD_COMMS_PORT, nullptr},
        {"own type, no ports, serial only", false, kDogwoodPe4, kCommsOnly, QVL_ERR_NOT_QVL_COM_PORT, 0,
         "COMMS ONLY not supported in this configuration"},
        {"generic, no ports, serial only", false, generic, kCommsOnly, QVL_ERR_NOT_QVL_COM_PORT, 0,
         "COMMS ONLY not supported in this configuration"},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerLog::Clear();
        Boot(std::string("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_width = 64\ncamera1_width = 64\n") +
             (c.ports ? "com_ports = COM3, COM4\n" : ""));
        if (!c.listed) {
            ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\SERVICES\\qvlSer\\Enum"),
                      ERROR_SUCCESS);
        }
        hQvl h = 0;
        ASSERT_EQ(Open(c.type | kLoadIfDifferent | 1 | c.channel | c.mode, &h), c.status);
        if (c.status == QVL_OK) {
            EXPECT_EQ(Mode(h), c.road);
            if (c.port[0] != '\0') {
                EXPECT_STREQ(Channel(h)->psQvdComms->szPortName, c.port);
            }
            EXPECT_EQ(Release(h), QVL_OK);
        } else {
            EXPECT_TRUE(HandlerLog::Has(c.message));
        }
        open_.clear();
    }
}

TEST_F(Link, AChannelWithoutALinkRefusesTransmitAndReceive)
{
    hQvl h = 0;
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA | kAcqOnly, &h), QVL_OK);
    u8 bytes[4] = {'E', ' ', 'x', '\r'};
    u32 n = 4;
    EXPECT_EQ(Ops().pfnCommsTransmit(h, bytes, &n, 100), QVL_ERR_NOT_QVL_COM_PORT);
    n = 4;
    EXPECT_EQ(Ops().pfnCommsReceive(h, bytes, &n, 100), QVL_ERR_NOT_QVL_COM_PORT);
    EXPECT_TRUE(HandlerLog::Has("No serial link on this channel"));
    EXPECT_TRUE(Parts(0).Uart(0).tx.empty()); // the UART was not touched
}

// A camera that answers nothing: what is sent stays in the transmit FIFO
// (64 bytes) and the ring.
TEST_F(Link, TheTransmitRingTakesAtMost4095Bytes)
{
    Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_serial = none\n");
    hQvl h = 0;
    ASSERT_EQ(Open(QVL_BOARD_TYPE_ANY | kLoadIfDifferent | 1 | kChannelA, &h), QVL_OK);
    ASSERT_EQ(Mode(h), QVD_COMMS_UART);
    std::vector<u8> bytes(4096, 'a');
    u32 n = 4096;
    EXPECT_EQ(Ops().pfnCommsTransmit(h, bytes.data(), &n, 0), QVL_ERR_OVERFLOW);
    EXPECT_EQ(Outgoing(h), 0u); // nothing queued
    EXPECT_TRUE(HandlerLog::Has("The serial transmit buffer has overflowed"));
    n = 4095;
    EXPECT_EQ(Ops().pfnCommsTransmit(h, bytes.data(), &n, 0), QVL_OK);
    EXPECT_EQ(n, 4095u);
    EXPECT_EQ(Parts(0).Uart(0).tx.size(), qvl::sim::Uart16c752::kFifoBytes);
    EXPECT_EQ(Outgoing(h), 4095u - qvl::sim::Uart16c752::kFifoBytes);
    n = qvl::sim::Uart16c752::kFifoBytes + 1;
    EXPECT_EQ(Ops().pfnCommsTransmit(h, bytes.data(), &n, 0), QVL_ERR_OVERFLOW);
}

TEST_F(Link, AReceiveReturnsWhatArrivedByItsTimeout)
{
    Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_width = 64\n");
    hQvl h = 0;
    ASSERT_EQ(Open(QVL_BOARD_TYPE_ANY | kLoadIfDifferent | 1 | kChannelA, &h), QVL_OK);
    ASSERT_EQ(Mode(h), QVD_COMMS_UART);
    u8 in[16] = {};
    u32 n = 0;
    EXPECT_EQ(Ops().pfnCommsReceive(h, in, &n, 100000), QVL_OK); // nothing asked: at once
    EXPECT_EQ(n, 0u);

    qvl::sim::Family1PartsOf(*qvl::sim::Current()->Boards()[0])->Line(0)->Peer().Send({'a', 'b', 'c', 'd'});
    // The event thread serves the UART: bounded in real time, for a loaded machine.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerBoundMs);
    while (Incoming(h) < 4 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Incoming(h), 4u);
    n = 10;
    EXPECT_EQ(Ops().pfnCommsReceive(h, in, &n, 200), QVL_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 4), "abcd");
    EXPECT_EQ(Incoming(h), 0u);
}

// A channel opened for serial access only, on a board the other channel
// opened, does not acquire; its board UART is serviced all the same.
TEST_F(Link, ASerialOnlyChannelBesideAnOpenBoardIsServiced)
{
    Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_width = 64\ncamera1_width = 64\n");
    hQvl a = 0, b = 0;
    ASSERT_EQ(Open(QVL_BOARD_TYPE_ANY | kLoadIfDifferent | 1 | kChannelA | kAcqOnly, &a), QVL_OK);
    ASSERT_EQ(Open(QVL_BOARD_TYPE_ANY | kLoadIfDifferent | 1 | kChannelB | kCommsOnly, &b), QVL_OK);
    ASSERT_EQ(Mode(b), QVD_COMMS_UART);
    u8 command[] = {'E', ' ', 'b', '\r'};
    u32 n = sizeof command;
    ASSERT_EQ(Ops().pfnCommsTransmit(b, command, &n, 0), QVL_OK);
    u8 answer[2] = {};
    u32 m = sizeof answer;
    ASSERT_EQ(Ops().pfnCommsReceive(b, answer, &m, kAnswerBoundMs), QVL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), m), "b\r");
}

// The line settings, parameter words to the control block and back.
TEST(SerialSettings, MapToTheControlBlockAndBack)
{
    struct Case {
        QvdSerialSettings settings;
        BYTE byteSize, parity, stopBits;
        bool parityOn, cts, rtsHandshake, xonXoff;
    };
    const Case cases[] = {
        {{115200, QVL_COMMS_DATA + 4, QVL_COMMS_STOP + 1, QVL_COMMS_PARITY + 1, QVL_COMMS_FLOW + 1},
         8,
         NOPARITY,
         ONESTOPBIT,
         false,
         false,
         false,
         false},
        {{9600, QVL_COMMS_DATA + 1, QVL_COMMS_STOP + 2, QVL_COMMS_PARITY + 2, QVL_COMMS_FLOW + 2},
         5,
         EVENPARITY,
         ONE5STOPBITS,
         true,
         true,
         true,
         false},
        {{19200, QVL_COMMS_DATA + 3, QVL_COMMS_STOP + 3, QVL_COMMS_PARITY + 3, QVL_COMMS_FLOW + 3},
         7,
         ODDPARITY,
         TWOSTOPBITS,
         true,
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.dwSpeed);
        DCB d;
        const char* message = nullptr;
        ASSERT_EQ(QVD_SerialSettingsToDcb(c.settings, &d, &message), QVL_OK);
        EXPECT_EQ(d.DCBlength, 28u);
        EXPECT_EQ(d.BaudRate, c.settings.dwSpeed);
        EXPECT_EQ(d.fBinary, 1u);
        EXPECT_EQ(d.ByteSize, c.byteSize);
        EXPECT_EQ(d.Parity, c.parity);
        EXPECT_EQ(d.StopBits, c.stopBits);
        EXPECT_EQ(d.fParity != 0, c.parityOn);
        EXPECT_EQ(d.fOutxCtsFlow != 0, c.cts);
        EXPECT_EQ(d.fRtsControl == RTS_CONTROL_HANDSHAKE, c.rtsHandshake);
        EXPECT_EQ(d.fOutX && d.fInX, c.xonXoff);
        EXPECT_EQ(d.XonLim, c.xonXoff ? 100 : 0);
        EXPECT_EQ(d.XoffChar, c.xonXoff ? 0x13 : 0);
        EXPECT_EQ(d.fOutxDsrFlow | d.fDtrControl | d.fDsrSensitivity, 0u);
        QvdSerialSettings back{};
        ASSERT_EQ(QVD_SerialDcbToSettings(d, &back, &message), QVL_OK);
        EXPECT_EQ(std::memcmp(&back, &c.settings, sizeof back), 0);
    }
    const QvdSerialSettings good{9600, QVL_COMMS_DATA + 4, QVL_COMMS_STOP + 1, QVL_COMMS_PARITY + 1,
                                 QVL_COMMS_FLOW + 1};
    struct Bad {
        QvdSerialSettings settings;
        const char* message;
    };
    Bad bad[] = {{good, "Parity setting not recognised"},
                 {good, "Flow control setting not recognised"},
                 {good, "Data bits setting not recognised"},
                 {good, "Stop bits setting not recognised"}};
    bad[0].settings.dwParity = QVL_COMMS_PARITY + 4;
    bad[1].settings.dwFlow = 0;
    bad[2].settings.dwData = QVL_COMMS_DATA + 5;
    bad[3].settings.dwStop = QVL_COMMS_STOP;
    for (const Bad& b : bad) {
        DCB d;
        const char* message = nullptr;
        EXPECT_EQ(QVD_SerialSettingsToDcb(b.settings, &d, &message), QVL_ERR_BAD_PARAMETER);
        EXPECT_STREQ(message, b.message);
    }
}

} // namespace
