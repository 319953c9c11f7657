// A long receive at the port's highest rate, on the real clock: it ends
// every time, whatever the host's pace, with each byte the camera sent
// either read or counted as dropped by a full ring (no flow control: a host
// that falls behind by more than the ring loses bytes, and says how many).
#include "kvrser_fixture.h"

using namespace kvrser_test;

namespace {

struct ReceiveCase {
    const char* name;
    COMMTIMEOUTS timeouts;
};

const ReceiveCase kReceives[] = {
    {"at the first byte", {MAXDWORD, MAXDWORD, 50, 0, 0}},
    {"at a pause", {10, 0, 0, 0, 0}},
};

class LongReceive : public Port, public ::testing::WithParamInterface<ReceiveCase> {
protected:
    ULONG Dropped()
    {
        ULONG stats[6] = {}; // IOCTL_SERIAL_GET_STATS: the buffer overruns are the fifth
        EXPECT_TRUE(Control(0x1B008C, nullptr, 0, stats, sizeof stats));
        return stats[4];
    }
};

TEST_P(LongReceive, EndsWithEveryByteReadOrCountedDropped)
{
    constexpr size_t kBytes = 256 * 1024;
    constexpr DWORD kReadBound = 10000; // ms a read may take on a loaded machine
    QvlClockUseReal();
    OpenQuiet(15625000);
    SetTimeouts(GetParam().timeouts.ReadIntervalTimeout, GetParam().timeouts.ReadTotalTimeoutMultiplier,
                GetParam().timeouts.ReadTotalTimeoutConstant);
    Peer().Send(std::vector<uint8_t>(kBytes, 0xA5));
    size_t got = 0, dropped = 0, wrong = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (got + dropped < kBytes && std::chrono::steady_clock::now() < bound) {
        Pending r;
        StartRead(r, 64 * 1024);
        ASSERT_EQ(WaitForSingleObject(r.ov.hEvent, kReadBound), WAIT_OBJECT_0) << "a read never ended";
        Result result = Finish(r);
        ASSERT_TRUE(result.ok) << result.error;
        for (DWORD k = 0; k < result.bytes; ++k) wrong += r.data[k] != 0xA5;
        got += result.bytes;
        dropped = Dropped();
    }
    EXPECT_EQ(got + dropped, kBytes) << got << " read, " << dropped << " dropped";
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reads, LongReceive, ::testing::ValuesIn(kReceives),
                         [](const ::testing::TestParamInfo<ReceiveCase>& info) {
                             return info.index == 0 ? std::string("AtTheFirstByte") : std::string("AtAPause");
                         });

} // namespace
