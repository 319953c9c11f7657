// A second-family UART as a COM port: its names, open and close, the line
// to the camera's peer through the COMM calls.
#include "kvrser_fixture.h"

#include "registry_text.h"

using namespace kvrser_test;

namespace {

TEST_F(Port, EachUartIsANamedComPort)
{
    EXPECT_EQ(qvltest::RegistryText("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\KestraneSerial0"), "COM3");
    EXPECT_EQ(qvltest::RegistryText("HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\KestraneSerial1"), "COM4");
    EXPECT_EQ(qvltest::RegistryText("SYSTEM\\CurrentControlSet\\Services\\KvrSer\\Enum", "Count"), "2");
    EXPECT_EQ(qvltest::RegistryText("SYSTEM\\CurrentControlSet\\Services\\KvrSer\\Parameters", "ClockRate"),
              "250000000")
        << "a missing value is written back with its default";
    for (const char* name : {"\\\\.\\COM3", "COM4"}) {
        HANDLE h = Open(name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << "exclusive";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseHandle(h);
    }
}

TEST_F(Port, TheCameraAnswersThroughTheLine)
{
    OpenPort();
    SetBaud(115200);
    // Time-outs and clock budgets far above the line's time: on a busy
    // machine the driver's threads may take many clock steps to react.
    SetTimeouts(0, 0, 10000);
    Pending r;
    StartRead(r, 6);
    Pending w;
    StartWrite(w, Bytes("E hello\r"));
    ASSERT_TRUE(AdvanceUntil(4000, [&] { return w.Done(); }));
    Result written = Finish(w);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(written.bytes, 8u);
    EXPECT_EQ(Peer().LastBaudRate(), 115740u) << "250 MHz / (16 x 135)";
    ASSERT_TRUE(AdvanceUntil(4000, [&] { return r.Done(); }));
    Result got = Finish(r);
    EXPECT_TRUE(got.ok);
    std::string answer(r.data.begin(), r.data.begin() + got.bytes);
    EXPECT_EQ(answer, "hello\r");
}

} // namespace
