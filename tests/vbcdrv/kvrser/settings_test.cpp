// The control codes: baud rates and line control with refused values, the
// stored-only settings, buffer sizes, and requests on a closed port.
#include "kvrser_fixture.h"

using namespace kvrser_test;

namespace {

// The control word's FIFO-reset bits.
constexpr uint32_t kTxFifoResetBit = 1u << 29, kRxFifoResetBit = 1u << 30;

// Each test gets a port opened with OpenPort, so it starts from the defaults checked below.
class Settings : public Port {
protected:
    void SetUp() override
    {
        Port::SetUp();
        OpenPort();
    }
    // GET_BAUD_RATE returns the rate the driver reports, which may differ from the rate the UART
    // actually runs at.
    ULONG BaudRate()
    {
        ULONG baud = 0;
        EXPECT_TRUE(Control(IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &baud, sizeof baud));
        return baud;
    }
};

struct BaudCase {
    ULONG requested;
    bool accepted;
    ULONG reported; // what GET_BAUD_RATE says afterwards
    ULONG line;     // what the UART runs at: 250 MHz / (16 x divisor)
};

// The line rates fit a divisor of 15625000 / requested, rounded down. For example, 15625000 /
// 460800 ≈ 33.9 gives 33, which gives 473484. A request of 15625001 gives a divisor of 0 and is
// refused. For 460800, 5000000 and above, the reported rate is the line rate, not the requested
// one.
const BaudCase kBauds[] = {
    {9600, true, 9600, 9603},       {115200, true, 115200, 115740},    {230400, true, 230400, 233208},
    {460800, true, 473484, 473484}, {5000000, true, 5208333, 5208333}, {15625000, true, 15625000, 15625000},
    {15625001, false, 9600, 9603},
};

class BaudRates : public Settings, public ::testing::WithParamInterface<BaudCase> { };

TEST_P(BaudRates, FollowTheDivisorWithinOnePercent)
{
    const BaudCase& c = GetParam();
    DWORD error = 0;
    // The error output lets a refused rate be checked against ERROR_INVALID_PARAMETER.
    BOOL ok = Control(IOCTL_SERIAL_SET_BAUD_RATE, &c.requested, sizeof c.requested, nullptr, 0, nullptr, &error);
    EXPECT_EQ(ok != FALSE, c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        ULONG back = 9600; // a refused rate leaves the line as it was
        ASSERT_TRUE(Control(IOCTL_SERIAL_SET_BAUD_RATE, &back, sizeof back, nullptr, 0));
    }
    EXPECT_EQ(BaudRate(), c.reported);
    // Uart().BaudRate() is the rate set by the divisor, in the table's line column.
    EXPECT_EQ(Uart().BaudRate(), c.line);
}

// Each case is named after its requested rate, so the rates must differ from one another.
INSTANTIATE_TEST_SUITE_P(Rates, BaudRates, ::testing::ValuesIn(kBauds),
                         [](const ::testing::TestParamInfo<BaudCase>& info) {
                             return std::to_string(info.param.requested);
                         });

TEST_F(Settings, TheDeviationRuleHoldsForAnUnchangedDivisor)
{
    ULONG first = 5000000, second = 5100000;
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_BAUD_RATE, &first, 4, nullptr, 0));
    // 15625000 / 5100000 ≈ 3.06 rounds down to 3, the same divisor as 5000000.
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_BAUD_RATE, &second, 4, nullptr, 0));
    EXPECT_EQ(BaudRate(), 5208333u) << "the line runs at 5208333, not 5100000";
}

struct LineCase {
    UCHAR stop, parity, word;
    bool accepted;
    uint32_t bits;  // the UART's bits per character after
    uint32_t image; // the UART's control word after
};

// The bits column counts the start bit, the data bits, the parity bit and the stop bits. Refused
// rows leave the UART at the 8N1 setting from the open, which is 10 bits and control word 0x03.
const LineCase kLines[] = {
    {STOP_BITS_2, EVEN_PARITY, 7, true, 1 + 7 + 1 + 2, 0x56}, // 7 bits 0x2, even 0x14, two stop bits 0x40
    {STOP_BIT_1, NO_PARITY, 8, true, 10, 0x03},
    {STOP_BITS_1_5, NO_PARITY, 5, true, 1 + 5 + 1, 0x20},
    {STOP_BITS_2, NO_PARITY, 5, false, 10, 0x03},
    {STOP_BITS_1_5, NO_PARITY, 6, false, 10, 0x03},
    {STOP_BIT_1, NO_PARITY, 9, false, 10, 0x03},
    {STOP_BIT_1, NO_PARITY, 4, false, 10, 0x03},
    {3, NO_PARITY, 8, false, 10, 0x03},
    {STOP_BIT_1, 7, 8, true, 10, 0x03}, // an unknown parity is taken as none
};

class LineControls : public Settings, public ::testing::WithParamInterface<LineCase> { };

TEST_P(LineControls, AreCheckedAndStoredAsGiven)
{
    const LineCase& c = GetParam();
    SERIAL_LINE_CONTROL line{c.stop, c.parity, c.word};
    DWORD error = 0;
    BOOL ok = Control(IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line, nullptr, 0, nullptr, &error);
    EXPECT_EQ(ok != FALSE, c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SERIAL_LINE_CONTROL back{};
    DWORD n = 0;
    ASSERT_TRUE(Control(IOCTL_SERIAL_GET_LINE_CONTROL, nullptr, 0, &back, sizeof back, &n));
    // GET_LINE_CONTROL returns three bytes, one each for stop bits, parity and word length.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(back.WordLength, c.word) << "stored even when refused";
    EXPECT_EQ(back.StopBits, c.stop);
    EXPECT_EQ(back.Parity, c.parity);
    // The UART reflects only the settings it accepted, even though GET returns the stored values
    // of refused ones.
    EXPECT_EQ(Uart().BitsPerCharacter(), c.bits);
    EXPECT_EQ(Uart().ControlWord(), c.image);
}

INSTANTIATE_TEST_SUITE_P(Settings, LineControls, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             const LineCase& c = info.param;
                             return "bits" + std::to_string(c.word) + "_parity" + std::to_string(c.parity) + "_stop" +
                                    std::to_string(c.stop);
                         });

TEST_F(Settings, OpenGivesTheDefaults)
{
    EXPECT_EQ(BaudRate(), 9600u);
    SERIAL_TIMEOUTS t{};
    ASSERT_TRUE(Control(IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &t, sizeof t));
    // A ReadIntervalTimeout of MAXDWORD with all four other fields at zero means a read returns at
    // once with whatever has been received.
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier + t.ReadTotalTimeoutConstant + t.WriteTotalTimeoutMultiplier +
                  t.WriteTotalTimeoutConstant,
              0u);
    EXPECT_EQ(Uart().BaudRate(), 9603u) << "divisor 1627";
    // The line started with each FIFO reset once, then the line's own word.
    EXPECT_EQ(Uart().ResetPulses(), 2u);
    // No FIFO-reset bit stays set after the two reset pulses.
    EXPECT_EQ(Uart().ControlWord() & (kTxFifoResetBit | kRxFifoResetBit), 0u);
}

// Codes with their buffers: what a short buffer, and a right one, give.
struct CodeCase {
    ULONG code;
    DWORD in, out;     // sizes the code takes
    DWORD information; // returned with a right buffer
    DWORD error;       // 0: success
};

// The in and out columns give the exact sizes each code takes. The short check below passes one
// byte less on each nonzero side, and it must fail with ERROR_INSUFFICIENT_BUFFER.
const CodeCase kCodes[] = {
    {0x1B0010, 0, 0, 0, 0},                       // SET_BREAK_ON: ignored
    {0x1B002C, 0, 0, 0, ERROR_INVALID_PARAMETER}, // RESET_DEVICE: refused
    {0x1B0024, 0, 0, 0, 0},                       // SET_DTR: stored
    {0x1B0078, 0, 4, 4, 0},                       // GET_DTRRTS
    {0x1B0074, 0, 64, 64, 0},                     // GET_PROPERTIES
    {0x1B0080, 0, 4, 4, 0},                       // CONFIG_SIZE
    {0x1B008C, 0, 24, 24, 0},                     // GET_STATS
    {0x1B0090, 0, 0, 0, 0},                       // CLEAR_STATS
    {0x1B0068, 0, 4, 4, 0},                       // GET_MODEMSTATUS
    {0x1B006C, 0, 20, 20, 0},                     // GET_COMMSTATUS
    {0x1B0070, 12, 0, 0, 0},                      // XOFF_COUNTER: ignored
    {0x1B0008, 8, 0, 0, 0},                       // SET_QUEUE_SIZE: stored
    {0xCDA0B388, 0, 0, 0, 0},                     // the library's event codes: no action
    {0x1B00FC, 0, 0, 0, ERROR_INVALID_PARAMETER}, // unknown
};

TEST_F(Settings, ControlCodesTakeTheirBuffers)
{
    for (const CodeCase& c : kCodes) {
        // The extra byte keeps each vector non-empty, even for codes that take no buffer.
        std::vector<uint8_t> in(c.in + 1, 0), out(c.out + 1, 0);
        DWORD n = 0, error = 0;
        BOOL ok = Control(c.code, c.in ? in.data() : nullptr, c.in, c.out ? out.data() : nullptr, c.out, &n, &error);
        EXPECT_EQ(error, c.error) << std::hex << c.code;
        EXPECT_EQ(ok != FALSE, c.error == 0) << std::hex << c.code;
        EXPECT_EQ(n, c.information) << std::hex << c.code;
        // A code with no buffers has no shorter size to try, so it is skipped.
        if (c.in == 0 && c.out == 0) continue;
        error = 0;
        EXPECT_FALSE(Control(c.code, c.in ? in.data() : nullptr, c.in ? c.in - 1 : 0, c.out ? out.data() : nullptr,
                             c.out ? c.out - 1 : 0, &n, &error))
            << "one byte short " << std::hex << c.code;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << std::hex << c.code;
    }
}

TEST_F(Settings, PropertiesDescribeThePort)
{
    uint8_t p[64] = {};
    ASSERT_TRUE(Control(0x1B0074, nullptr, 0, p, sizeof p));
    // The bytes are assembled little-endian. The top byte is widened to uint32_t before the shift
    // by 24, so a value of 0x80 or more never shifts into the sign bit of an int.
    auto u32 = [&](size_t at) { return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24; };
    // The first two bytes hold the record's own length, which is 64.
    EXPECT_EQ(p[0] | p[1] << 8, 64);
    EXPECT_EQ(u32(20), 0x10000000u) << "maximum baud";
    EXPECT_EQ(u32(36), 0x1007FFFFu) << "settable rates";
    EXPECT_EQ(u32(48), 4096u) << "the receive ring";
}

TEST_F(Settings, OpenCloseAndReopen)
{
    ULONG baud = 115200;
    ASSERT_TRUE(Control(IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4, nullptr, 0));
    Close();
    OpenPort();
    // The 115200 set before the close does not survive, because each open resets the port to 9600.
    EXPECT_EQ(BaudRate(), 9600u) << "each open starts from the defaults";
    for (int i = 0; i < 3; ++i) {
        Close();
        OpenPort();
    }
    // After three more cycles the UART is back on divisor 1627, which gives 9603.
    EXPECT_EQ(Uart().BaudRate(), 9603u);
}

} // namespace
