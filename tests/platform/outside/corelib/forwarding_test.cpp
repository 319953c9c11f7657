// Channel calls reach the board library with identifiers, values, commands
// and codes unchanged, and with the board library's own handle.
#include <cstring>

#include "corelib_fixture.h"

// The option bits travel inside the identifier word, so the board library sees the identifier with
// APPLY and FORCE as the low bits 3. The pointer it gets is the caller's own, and the handle is
// the one the scripted library gave out at open, not the core's camera number.
TEST_F(CoreLibTest, ParametersPassThroughWithOptionBitsAndStatuses)
{
    hQvl h = Open(kFirTypePE4);
    u32 value = 640;
    ASSERT_EQ(QVL_ParameterSet(h, QVL_ROI_XLENGTH | QVL_PARAM_APPLY | QVL_PARAM_FORCE, &value), QVL_OK);
    TestBoardCall set = LastCall(first);
    EXPECT_STREQ(set.op, "ParameterSet");
    EXPECT_EQ(set.handle, 0xDA000011u);
    EXPECT_EQ(set.a, QVL_ROI_XLENGTH | 3u);
    EXPECT_EQ(set.pointer, &value);
    u32 read = 0;
    ASSERT_EQ(QVL_ParameterGet(h, QVL_ROI_XLENGTH, &read), QVL_OK);
    EXPECT_EQ(read, 640u);

    // A refusal: the board library reports to the camera's handler, the status
    // comes back unchanged.
    first->failParameter(QVL_ROI_YLENGTH, QVL_ERR_OUT_OF_RANGE);
    // failParameter makes the scripted library refuse this one identifier. The report names
    // QVD_ParameterSet because the board library made it, and the core adds none of its own, so
    // exactly one is seen.
    EXPECT_EQ(QVL_ParameterSet(h, QVL_ROI_YLENGTH, &value), QVL_ERR_OUT_OF_RANGE);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].function, "QVD_ParameterSet");
    EXPECT_EQ(Reports()[0].code, QVL_ERR_OUT_OF_RANGE);
}

TEST_F(CoreLibTest, AcquireAndStreamReadForwardCommands)
{
    hQvl h = Open(kFirTypePE4);
    // Each command goes through both entry points and must arrive unchanged as the call's first
    // word; the null pointer is passed along without the core refusing it.
    for (eAcq command : {QVL_STOP, QVL_ABORT, QVL_BUFFER_RELEASE, QVL_EXPOSE, QVL_AUTO_WHITE_BALANCE}) {
        ASSERT_EQ(QVL_Acquire(h, command, nullptr), QVL_OK);
        EXPECT_EQ(LastCall(first).a, command);
        ASSERT_EQ(QVL_StreamRead(h, command, nullptr), QVL_OK);
        EXPECT_EQ(LastCall(first).a, command);
    }
    tQvlBufferEntry entry{};
    // The scripted library fills the entry, so these fixed values show that the pointer reached it
    // and the filled entry came back.
    ASSERT_EQ(QVL_StreamRead(h, QVL_BUFFER_GET, &entry), QVL_OK);
    EXPECT_EQ(entry.pAddress, reinterpret_cast<void*>(0x1000));
    EXPECT_EQ(entry.pContext, reinterpret_cast<void*>(7));
}

TEST_F(CoreLibTest, SerialTestAndControlCallsForward)
{
    hQvl h = Open(kFirTypePE4);
    u8 out[] = {'I', 'D', '?', '\r'};
    u32 n = sizeof out;
    ASSERT_EQ(QVL_CommsTransmit(h, out, &n, 100), QVL_OK);
    u8 in[2] = {};
    u32 m = sizeof in;
    // Two bytes are asked for after four were sent. The two read back are the start of what was
    // sent, the count says two, and the board library's timeout status still comes through.
    EXPECT_EQ(QVL_CommsReceive(h, in, &m, 50), QVL_ERR_TIMEOUT); // fewer bytes than were sent
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(memcmp(in, "ID", 2), 0);
    EXPECT_EQ(LastCall(first).b, 50u);

    first->setValue(QVL_TEST_FLASH, 1);
    // QVL_Test returns the board library's value, here the 1 set on the script, rather than a
    // status.
    EXPECT_EQ(QVL_Test(h, QVL_TEST_FLASH, nullptr), 1u);
    EXPECT_EQ(LastCall(first).a, QVL_TEST_FLASH);

    // The first family has no control channel.
    u32 address = 0x100, count = 4;
    u8 data[4] = {};
    // The core refuses this itself before any board call, which is why the report carries the QVL_
    // name and not a QVD_ one.
    EXPECT_EQ(QVL_ControlRead(h, QVL_CTRL_PORT_BOARD, &address, data, &count, 10), QVL_ERR_NOT_IMPLEMENTED);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].function, "QVL_ControlRead");

    hQvl k = Open(kTeakType);
    // On the second family the port arrives as the first word and the address the pointer holds as
    // the second.
    ASSERT_EQ(QVL_ControlRead(k, QVL_CTRL_PORT_CAMERA, &address, data, &count, 10), QVL_OK);
    TestBoardCall read = LastCall(second);
    EXPECT_STREQ(read.op, "ControlRead");
    EXPECT_EQ(read.a, QVL_CTRL_PORT_CAMERA);
    EXPECT_EQ(read.b, 0x100u);
    ASSERT_EQ(QVL_ControlWrite(k, QVL_CTRL_PORT_BOARD, &address, data, &count, 10), QVL_OK);
    EXPECT_STREQ(LastCall(second).op, "ControlWrite");
    u32 zero = 0;
    ASSERT_EQ(QVL_ControlReset(k, QVL_CTRL_PORT_CAMERA, &zero, 500), QVL_OK);
    EXPECT_EQ(LastCall(second).d, 500u);
}

TEST_F(CoreLibTest, BoardWordAndSelectorCarryTheOpenParameters)
{
    struct Case {
        u32 type, number, channel, mode;
        u32 word; // first family's board word
    } cases[] = {
        {QVL_BOARD_TYPE_ANY, 0xC0010000u, 0xC0010000u, QVL_MODE_NORMAL, 0xC0014000u},
        {kFirTypePE4, 0xC0010003u, QVL_CHANNEL_B, QVL_MODE_ACQ_ONLY, 0xC001E808u | 0x3u | 0x20u | 0x200u},
        {0xC0016000u, 0xC0010007u, QVL_CHANNEL_A, QVL_MODE_COMMS_ONLY, 0xC0016000u | 0x7u | 0x10u | 0x80u},
    };
    // Each case checks the first family's board word. The number, channel and mode values are
    // folded onto the type: for example, number 0xC0010003 adds 0x3, channel B adds 0x20 and
    // acquisition-only adds 0x200. Each camera is closed before the next, and TearDown destroys
    // them all.
    for (const Case& c : cases) {
        hQvl h = Create();
        SetWord(h, QVL_BOARD_TYPE, c.type);
        SetWord(h, QVL_BOARD_NUMBER, c.number);
        SetWord(h, QVL_CHANNEL, c.channel);
        SetWord(h, QVL_BOARD_MODE, c.mode);
        ASSERT_EQ(QVL_Open(h), QVL_OK);
        EXPECT_EQ(Calls(first, "Open").back().a, c.word) << std::hex << c.word;
        ASSERT_EQ(QVL_Close(&h), QVL_OK);
    }
    // Second family: the selector's four words; an automatic board is board 1.
    hQvl k = Create();
    SetWord(k, QVL_BOARD_TYPE, kTeakType);
    SetWord(k, QVL_CHANNEL, QVL_CHANNEL_B);
    SetWord(k, QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY);
    // The second family gets the open parameters as separate words rather than one folded board
    // word.
    ASSERT_EQ(QVL_Open(k), QVL_OK);
    TestBoardCall open = Calls(second, "Open").back();
    EXPECT_EQ(open.a, kTeakType);
    EXPECT_EQ(open.b, 0xC0010001u);
    EXPECT_EQ(open.c, QVL_CHANNEL_B);
    EXPECT_EQ(open.d, QVL_MODE_ACQ_ONLY);
    EXPECT_EQ(second->handler(), &CoreLibTest::Handler); // the user's handler, given at open
}
