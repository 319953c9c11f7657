// Control codes through CreateFileA and DeviceIoControl: the claim, the
// codes against the claim, register lists at the window's edge and
// configuration reads, configuration restore, COM-port names, and the
// answers to everything else.
#include "kvrdma_fixture.h"

namespace kvrdmatest {
namespace {

using DispatchTest = DriverTest;

// Any number of handles open, but only one holds the claim. Another handle's claim and register
// list answer ERROR_BUSY, and so does a second claim by the owner, while the owner's list
// succeeds.
TEST_F(DispatchTest, OneHandleOwnsTheClaimUntilItCloses)
{
    Start();
    HANDLE a = Open();
    HANDLE b = Open();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE) << "any number of handles may open";
    EXPECT_TRUE(Ioctl(a, CDA_IOCTL_CLAIM).ok);
    // One call: the handle that sends it, the code, and the error it expects.
    struct Step {
        HANDLE h;
        DWORD code;
        DWORD error;
    };
    std::vector<CdaRegListEntry> list = {Entry(CDA_OP_UI32 | CDA_OP_READ, 0x100)};
    for (const Step& s : {Step{b, CDA_IOCTL_CLAIM, ERROR_BUSY}, Step{a, CDA_IOCTL_CLAIM, ERROR_BUSY},
                          Step{b, CDA_IOCTL_REGLIST, ERROR_BUSY}, Step{a, CDA_IOCTL_REGLIST, ERROR_SUCCESS}}) {
        // Register lists need an entry buffer, so they go through RegList; every other code is
        // sent with no buffers.
        Answer answer = s.code == CDA_IOCTL_REGLIST ? RegList(s.h, list) : Ioctl(s.h, s.code);
        EXPECT_EQ(answer.error, s.error) << std::hex << s.code << (s.h == a ? " owner" : " other");
    }
    HANDLE never = Open();
    Close(never); // closing a handle that never claimed keeps the claim
    EXPECT_EQ(Ioctl(b, CDA_IOCTL_CLAIM).error, static_cast<DWORD>(ERROR_BUSY));
    // Only the owner's close hands the claim back, after which b can claim and send lists.
    Close(a);
    EXPECT_TRUE(Ioctl(b, CDA_IOCTL_CLAIM).ok) << "released by the owner's close";
    EXPECT_TRUE(RegList(b, list).ok);
}

TEST_F(DispatchTest, ClaimAndTheOwnersCloseStopTheBoardButAnotherCloseDoesNot)
{
    Start();
    // Writes the two registers that stopped reads back, plus 0x8002 at 0x1000. The test expects
    // this to leave stopped() false, so each check starts from a running board.
    auto armed = [&] {
        SetRegister(0x40000, 1);
        SetRegister(0x40100, 1);
        SetRegister(0x1000, 0x8002);
    };
    auto stopped = [&] {
        return Register(0x40000) == 0 && Register(0x40100) == 0 && Model().Events().EnableMask() == 0;
    };
    armed();
    HANDLE owner = OpenClaimed();
    EXPECT_TRUE(stopped()) << "claim resets the baseboard";
    // Armed again because the claim itself already stopped the board.
    armed();
    // Opens a handle that never claims and closes it at once, while the board is armed.
    Close(Open());
    EXPECT_FALSE(stopped()) << "a handle that never claimed touches nothing";
    Close(owner);
    EXPECT_TRUE(stopped()) << "the owner's close stops engines and events";
}

// Each row gives a code's input and output sizes in bytes, the owner's expected error and whether
// the code needs the claim. The same call from the other handle must answer ERROR_BUSY for claimed
// codes and exactly the owner's answer otherwise.
TEST_F(DispatchTest, EveryCodeAnswersAsItsRowSaysForOwnerAndOtherHandles)
{
    Start();
    HANDLE owner = OpenClaimed();
    HANDLE other = Open();
    struct Row {
        DWORD code;
        DWORD in, out;
        DWORD ownerError; // ERROR_SUCCESS, or the error the owner gets
        bool claim;
    };
    // MEMORY_UNLOCK expects ERROR_NOT_FOUND because every earlier lock was undone. QVL_COMM_PORTS
    // expects it because no serial names are registered in this test.
    const Row rows[] = {
        {CDA_IOCTL_DEVICEINFO, 0, 28, ERROR_SUCCESS, false},
        {CDA_IOCTL_CONFIG_RESTORE, 0, 0, ERROR_SUCCESS, true},
        {CDA_IOCTL_EVENT_DISABLE, 0, 0, ERROR_SUCCESS, true},
        {CDA_IOCTL_EVENT_ENABLE, 0, 0, ERROR_SUCCESS, true},
        {CDA_IOCTL_EVENT_PUT, 8, 0, ERROR_SUCCESS, true},
        {CDA_IOCTL_MEMORY_FLUSH_RISC, 0, 64, ERROR_SUCCESS, true},
        {CDA_IOCTL_MEMORY_FLUSH_DMA, 0, 64, ERROR_SUCCESS, true},
        {CDA_IOCTL_MEMORY_UNLOCK, 0, 64, ERROR_NOT_FOUND, true},
        {CDA_IOCTL_QVL_COMM_PORTS, 0, 64, ERROR_NOT_FOUND, false},
        {VBC_IOCTL_MALLOC32, 0, 8, ERROR_NOT_SUPPORTED, false},
        {VBC_IOCTL_FREE32, 8, 0, ERROR_NOT_SUPPORTED, false},
        {VBC_IOCTL_MALLOC64, 0, 8, ERROR_NOT_SUPPORTED, false},
        {VBC_IOCTL_FREE64, 8, 0, ERROR_NOT_SUPPORTED, false},
        {VBC_IOCTL_MEMORY_MAP_PHYSICAL, 0, 8, ERROR_INVALID_FUNCTION, false},
        {VBC_IOCTL_POWER_EVENT, 0, 8, ERROR_NOT_SUPPORTED, true},
        {VBC_IOCTL_POWER_ACKNOWLEDGE, 0, 0, ERROR_INVALID_FUNCTION, true},
        {VBC_IOCTL_DMA_INFO, 0, 48, ERROR_SUCCESS, false},
        {CDA_IOCTL_MEMORY_LOCK, 0, 48, ERROR_SUCCESS, true},
        {CDA_IOCTL_MEMORY_LOCK_RISC, 0, 48, ERROR_SUCCESS, true},
        {CDA_IOCTL_MEMORY_LOCK_DMA, 0, 48, ERROR_SUCCESS, true},
        {CDA_IOCTL_EVENT, 0, 8, ERROR_SUCCESS, true},
        {VBC_IOCTL_VBC_EVENT, 0, 32, ERROR_SUCCESS, true},
        {0xCDA0FFFCu, 0, 8, ERROR_GEN_FAILURE, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.code);
        // The output vector has at least one byte, so out.data() points at storage even for rows
        // with an output size of 0; the call still passes row.out.
        std::vector<uint8_t> in(row.in, 0), out(std::max<DWORD>(row.out, 1), 0);
        // Locks of an empty region and events waiting for the event codes.
        if (row.code == CDA_IOCTL_EVENT || row.code == VBC_IOCTL_VBC_EVENT) {
            uint32_t words[2] = {7, 0};
            ASSERT_TRUE(Ioctl(owner, CDA_IOCTL_EVENT_PUT, words, 8, nullptr, 0).ok);
        }
        Answer mine = Ioctl(owner, row.code, in.data(), row.in, out.data(), row.out);
        EXPECT_EQ(mine.error, row.ownerError);
        // Each successful lock is undone at once, so no lock carries over into later rows or into
        // the other handle's call.
        if (row.code == CDA_IOCTL_MEMORY_LOCK || row.code == CDA_IOCTL_MEMORY_LOCK_RISC ||
            row.code == CDA_IOCTL_MEMORY_LOCK_DMA) {
            EXPECT_TRUE(Ioctl(owner, CDA_IOCTL_MEMORY_UNLOCK, nullptr, 0, out.data(), row.out).ok);
        }
        // The other handle sends the same buffers and sizes the owner used.
        Answer theirs = Ioctl(other, row.code, in.data(), row.in, out.data(), row.out);
        if (row.claim) {
            EXPECT_EQ(theirs.error, static_cast<DWORD>(ERROR_BUSY));
        } else {
            EXPECT_EQ(theirs.error, row.ownerError) << "needs no claim";
        }
    }
}

// Read and write are not supported. Output buffers one byte under what a code fills are refused:
// DEVICEINFO fills 28 bytes and DMA_INFO fills 48, as in the table above.
TEST_F(DispatchTest, ReadsWritesAndEmptyBuffersAreRefused)
{
    Start();
    HANDLE h = OpenClaimed();
    char data[4] = {};
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, data, sizeof data, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(WriteFile(h, data, sizeof data, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_DEVICEINFO).error, static_cast<DWORD>(ERROR_GEN_FAILURE)) << "no output memory";
    CdaDeviceInfo info{};
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_DEVICEINFO, nullptr, 0, &info, 27).error,
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Ioctl(h, VBC_IOCTL_DMA_INFO, nullptr, 0, &info, 28).error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// end is the acquisition window's size, and an access passes only if offset + width ≤ end. Four
// bytes fit at end - 4 but cross the edge at end - 2. Two bytes cross at end - 1, and one byte at
// end is outside. 0xFFFFFFFE + 4 wraps in 32 bits and is still refused.
TEST_F(DispatchTest, RegisterListsStayInsideTheWindowAndStopAtTheFirstFailure)
{
    Start();
    HANDLE h = OpenClaimed();
    const uint32_t end = qvl::sim::Family2Board::kAcquisition.size;
    struct Case {
        uint32_t op;
        uint32_t offset;
        DWORD error;
    };
    const Case cases[] = {
        {CDA_OP_UI32 | CDA_OP_WRITE, end - 4, ERROR_SUCCESS},
        {CDA_OP_UI32 | CDA_OP_WRITE, end - 2, ERROR_INVALID_PARAMETER},
        {CDA_OP_UI16 | CDA_OP_READ, end - 2, ERROR_SUCCESS},
        {CDA_OP_UI16 | CDA_OP_READ, end - 1, ERROR_INVALID_PARAMETER},
        {CDA_OP_UI8 | CDA_OP_READ, end - 1, ERROR_SUCCESS},
        {CDA_OP_UI8 | CDA_OP_READ, end, ERROR_INVALID_PARAMETER},
        {CDA_OP_UI32 | CDA_OP_READ, 0xFFFFFFFE, ERROR_INVALID_PARAMETER},
        {CDA_OP_CLASS | CDA_OP_WRITE, 0x100, ERROR_INVALID_PARAMETER}, // no width
        {CDA_NO_OP | CDA_OP_WRITE, 0x100, ERROR_SUCCESS},              // skipped
        {CDA_NO_OP, 0x100, ERROR_SUCCESS},
        {0x12345678u & ~0x700u, 0x100, ERROR_SUCCESS}, // no kind: skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.op << " at " << c.offset);
        // Every case is a one-entry list that carries 0xA5A5A5A5 as write data.
        std::vector<CdaRegListEntry> list = {Entry(c.op, c.offset, 0xA5A5A5A5)};
        EXPECT_EQ(RegList(h, list).error, c.error);
    }
    SetRegister(0x200, 0);
    // 0x11223344 is written first. The byte write keeps 0x99, giving 0x11223399, and the halfword
    // write at 0x202 keeps 0x8877, giving 0x88773399. The cached read returns that value, and the
    // halfword read at 0x201 takes bytes 0x33 and 0x77 as 0x7733. The write at end is refused, so
    // the final zero write never runs.
    std::vector<CdaRegListEntry> list = {Entry(CDA_OP_UI32 | CDA_OP_WRITE, 0x200, 0x11223344),
                                         Entry(CDA_OP_UI8 | CDA_OP_WRITE, 0x200, 0xFFFFFF99),
                                         Entry(CDA_OP_UI16 | CDA_OP_WRITE, 0x202, 0xFFFF8877),
                                         Entry(CDA_OP_UI32 | CDA_OP_READ | CDA_OP_CACHED, 0x200),
                                         Entry(CDA_OP_UI16 | CDA_OP_READ, 0x201),
                                         Entry(CDA_OP_UI32 | CDA_OP_WRITE, end, 1),
                                         Entry(CDA_OP_UI32 | CDA_OP_WRITE, 0x200, 0)};
    EXPECT_EQ(RegList(h, list).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(list[3].dwData, 0x88773399u) << "8- and 16-bit writes keep their low bits";
    EXPECT_EQ(list[4].dwData, 0x7733u);
    EXPECT_EQ(Register(0x200), 0x88773399u) << "processing stopped at the entry outside the window";
    // A 13-byte buffer is expected to be refused as a list size.
    uint8_t thirteen[13] = {};
    EXPECT_EQ(Ioctl(h, CDA_IOCTL_REGLIST, thirteen, 13, thirteen, 13).error,
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Configuration reads of each width are compared with what the simulated PCI function returns for
// the same offset and width.
TEST_F(DispatchTest, ConfigurationReadsAndTheRestoreOfTheSavedHeader)
{
    Start();
    HANDLE h = OpenClaimed();
    qvl::sim::PciFunction& pci = *Board().pci;
    std::vector<CdaRegListEntry> list = {
        Entry(CDA_OP_UI32 | CDA_OP_CONF_READ, 0), Entry(CDA_OP_UI16 | CDA_OP_CONF_READ, 0x2),
        Entry(CDA_OP_UI8 | CDA_OP_CONF_READ, 0x6C), Entry(CDA_OP_UI32 | CDA_OP_CONF_READ, 0x70)};
    ASSERT_TRUE(RegList(h, list).ok);
    for (const CdaRegListEntry& e : list) {
        uint32_t expected = 0;
        // The entry's width bits are passed unchanged to ConfigRead as its width.
        pci.ConfigRead(e.dwOffset, e.dwOperation & CDA_OP_WIDTH_MASK, expected);
        EXPECT_EQ(e.dwData, expected) << std::hex << e.dwOffset;
    }
    EXPECT_EQ(list[1].dwData, 0x0600u) << "device id";
    // Past the configuration space, also where offset and width would wrap
    // in 32 bits: the list stops there with the short count's status.
    const std::pair<uint32_t, uint32_t> past[] = {{0x1000, CDA_OP_UI32},     {0xFE, CDA_OP_UI32},
                                                  {0xFFFFFFFF, CDA_OP_UI32}, {0xFFFFFFFF, CDA_OP_UI8},
                                                  {0xFFFFFFFE, CDA_OP_UI16}, {0xFFFFFFFD, CDA_OP_UI32}};
    for (auto [offset, width] : past) {
        // The trailing write of 0x1234 at 0x200 shows whether processing went on after the refused
        // read.
        list = {Entry(width | CDA_OP_CONF_READ, offset), Entry(CDA_OP_UI32 | CDA_OP_WRITE, 0x200, 0x1234)};
        EXPECT_EQ(RegList(h, list).error, static_cast<DWORD>(ERROR_INTERNAL_ERROR)) << std::hex << offset;
        EXPECT_NE(Register(0x200), 0x1234u) << "processing stopped at the refused entry";
    }
    // The header is saved and replaced with an empty one; CONFIG_RESTORE must then put back
    // exactly the saved 64 bytes.
    std::array<uint8_t, 64> saved = pci.ConfigHeader();
    pci.RestoreConfigHeader({}); // as a reload of the board's design leaves it
    ASSERT_TRUE(Ioctl(h, CDA_IOCTL_CONFIG_RESTORE).ok);
    EXPECT_EQ(pci.ConfigHeader(), saved);
}

// Registers another kernel name of the board with the bus, as a serial
// child's driver does.
void RegisterName(unsigned child, const std::u16string& name)
{
    // The helper interface is queried at version 1 and dereferenced after the name is registered,
    // balancing the reference the query takes.
    VBC_BUS_HELPER_INTERFACE helper{};
    ASSERT_EQ(qvl::busdrv::Child(0, child).queryInterface(GUID_VBC_BUS_HELPER_INTERFACE,
                                                          reinterpret_cast<PINTERFACE>(&helper), sizeof helper, 1),
              STATUS_SUCCESS);
    // UNICODE_STRING lengths are byte counts, two per char16_t, and the buffer needs no
    // terminator.
    UNICODE_STRING counted{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                           const_cast<PWSTR>(name.data())};
    ASSERT_EQ(helper.pFnRegisterDeviceName(helper.Header.Context, &counted), STATUS_SUCCESS);
    helper.Header.InterfaceDereference(helper.Header.Context);
}

void MapCom(const std::string& device, const std::string& com)
{
    // Adds a value named after the kernel device, with the COM name as its data.
    qvl::reg::SetString(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", device, com);
}

std::u16string Answered(const std::vector<uint8_t>& out, DWORD bytes)
{
    // Two bytes per char16_t, so 22 bytes give 11 characters.
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), bytes / 2);
}

TEST_F(DispatchTest, ComPortNamesComeFromTheSerialMapLastRegisteredFirst)
{
    // The configuration gives the board two UARTs; children 1 and 2 then register the names.
    Start("[board0]\nfamily = 2\nuarts = 2\n");
    HANDLE h = Open(); // no claim needed
    std::vector<uint8_t> out(64, 0xEE);
    Answer none = Ioctl(h, CDA_IOCTL_QVL_COMM_PORTS, nullptr, 0, out.data(), 64);
    EXPECT_EQ(none.error, static_cast<DWORD>(ERROR_NOT_FOUND)) << "no name is a COM port";
    RegisterName(1, u"\\Device\\KvrSerTest0");
    RegisterName(2, u"\\Device\\KvrSerTest1");
    MapCom("\\Device\\KvrSerTest0", "COM5");
    MapCom("\\Device\\KvrSerTest1", "COM6");
    Answer two = Ioctl(h, CDA_IOCTL_QVL_COMM_PORTS, nullptr, 0, out.data(), 64);
    ASSERT_TRUE(two.ok);
    EXPECT_EQ(two.bytes, 64u);
    // The answer is a double-terminated list, newest name first. "COM6", NUL, "COM5", NUL, NUL is
    // 11 characters, or 22 bytes, though the answer reports all 64 bytes of the buffer.
    EXPECT_EQ(Answered(out, 22), std::u16string(u"COM6\0COM5\0\0", 11));
    // Every size is under the 22 bytes needed, and odd sizes are included. The 8 guard bytes after
    // each buffer must keep 0xEE, so nothing is written past size.
    for (DWORD size : {1u, 2u, 5u, 6u, 11u}) {
        std::vector<uint8_t> tiny(size + 8, 0xEE);
        Answer small = Ioctl(h, CDA_IOCTL_QVL_COMM_PORTS, nullptr, 0, tiny.data(), size);
        EXPECT_EQ(small.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
        for (DWORD i = size; i < tiny.size(); ++i) ASSERT_EQ(tiny[i], 0xEE) << "written past " << size;
    }
}

} // namespace
} // namespace kvrdmatest
