// Parameter store: defaults, set and get per parameter family, value checks
// and their texts, read-only and unknown identifiers, options, resources.
#include "params_fixture.h"

#include "params/lut.h"

namespace {

using ParamStore = ParamsBoard;

// Exercises a channel's parameter store through QVD_ParameterSet and QVD_ParameterGet on the
// ParamsBoard fixture. Table-driven cases pair a parameter and value with the expected status and,
// where given, a fragment of the last error text; successful sets are read back. Other tests cover
// defaults, event masks and I/O line encodings. They also cover cross-channel resource claims,
// pointer-valued parameters, buffer lists, revision-dependent defaults, and the apply and force
// flags. Much of the state is inspected directly in the channel's log array and sSettings.
struct SetCase {
    u32 param;
    u32 value;
    eStat status;
    const char* text; // last error text, or null
};

TEST_F(ParamStore, SetsAreCheckedStoredAndReadBack)
{
    // Pairs at range edges show the limits: 0xFFFF is the largest image count, LUT shift spans -15
    // to 15, and X binning stops at 16. Read-only, unknown, not implemented and malformed
    // identifiers each return a different status.
    const SetCase cases[] = {
        {QVL_ACQ_CONTINUOUS, 2, QVL_OK, nullptr},
        {QVL_ACQ_CONTINUOUS, 3, QVL_ERR_BAD_PARAMETER_VALUE,
         "Illegal Parameter Value : QVL_ACQ_CONTINUOUS is neither QVL_ENABLE nor QVL_DISABLE [0x00000003]"},
        {QVL_ACQ_NUM_IMAGES, 0xFFFF, QVL_OK, nullptr},
        {QVL_ACQ_NUM_IMAGES, 0x10000, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_ACQ_YSUB, 0xC0020702, QVL_OK, nullptr},
        {QVL_ACQ_YSUB, 0xC0020802, QVL_ERR_BAD_PARAMETER_VALUE, "Illegal Parameter Value : QVL_ACQ_YSUB [0xc0020802]"},
        {QVL_ACQTRIG_SRC, 0xC002041C, QVL_OK, nullptr},
        {QVL_ACQTRIG_SRC, 0xC002041D, QVL_ERR_BAD_PARAMETER_VALUE,
         "Illegal Parameter Value : QVL_ACQTRIG_SRC [0xc002041d]"},
        {QVL_ACQTRIG_SRC, 0xC0020400, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_CAM_HTAP_NUM, 10, QVL_OK, nullptr},
        {QVL_CAM_HTAP_NUM, 5, QVL_ERR_BAD_PARAMETER_VALUE, "Illegal Parameter Value : QVL_HTAP_NUM [5]"},
        {QVL_CAM_VTAP_NUM, 3, QVL_ERR_BAD_PARAMETER_VALUE, "Illegal Parameter Value : QVL_VTAP_NUM [3]"},
        {QVL_CAM_SRC_DEPTH, 12, QVL_OK, nullptr},
        {QVL_CAM_SRC_DEPTH, 9, QVL_ERR_BAD_PARAMETER_VALUE, "Illegal Parameter Value : QVL_CAM_SRC_DEPTH [9]"},
        {QVL_CAM_SRC_COL, 0xC0021205, QVL_OK, nullptr},
        {QVL_CAM_SRC_COL, 2, QVL_ERR_BAD_PARAMETER_VALUE, "Illegal Parameter Value : QVL_CAM_SRC_COL [2]"},
        {QVL_DST_FORMAT, 0xC0022621, QVL_ERR_BAD_PARAMETER_VALUE,
         "Illegal Parameter Value : QVL_CAPTURE_FORMAT [0xc0022621]"},
        {QVL_LUT_SHIFT, static_cast<u32>(-15), QVL_OK, nullptr},
        {QVL_LUT_SHIFT, 15, QVL_OK, nullptr},
        {QVL_LUT_SHIFT, static_cast<u32>(-16), QVL_ERR_BAD_PARAMETER_VALUE,
         "Illegal Parameter Value : QVL_LUT_SHIFT [0xfffffff0]"},
        {QVL_LUT_SHIFT, 16, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_ROI_SRC_XOFFSET, 0x80000000, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_ROI_XLENGTH, 0, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_ROI_XLENGTH, 0x10000, QVL_ERR_BAD_PARAMETER_VALUE, nullptr}, // area-scan default
        {QVL_CAM_XBINNING, 16, QVL_OK, nullptr},
        {QVL_CAM_XBINNING, 17, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_COMMS_SPEED, 0, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_BUFFER_READY_COUNT, 0, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_CHAN_SYNC_MODE, 0xC0029902, QVL_OK, nullptr},
        {QVL_CHAN_SYNC_MODE, 0xC0029903, QVL_ERR_BAD_PARAMETER_VALUE, nullptr},
        {QVL_STATUS, 0xC0025F01, QVL_ERR_READ_ONLY_PARAMETER, "QVL_STATUS : Cannot Write a Read Only Parameter"},
        {QVL_REV_HW, 0, QVL_ERR_READ_ONLY_PARAMETER, nullptr},
        {QVL_REV_HW_SUBMINOR, 0, QVL_ERR_BAD_PARAMETER, "Bad parameter"},
        {QVL_ACQ_SKIP, 0, QVL_ERR_NOT_IMPLEMENTED, "QVL_ACQ_SKIP : Parameter not implemented"},
        {QVL_CAM_NUM_TAPS, 1, QVL_ERR_INTERNAL, "Bad Parameter [0xc0021000]"},
        {QVL_ACQ_CONTINUOUS | 4, 1, QVL_ERR_INTERNAL, "Bad Parameter [0xc0020104]"},
        {QVL_REV_FW_BUILTIN, 0, QVL_ERR_BAD_PARAMETER, nullptr},
        {QVL_IO_OPTO_OUT, 1, QVL_ERR_BAD_PARAMETER, nullptr},
    };
    for (const SetCase& c : cases) {
        // The text is cleared before each case, so a fragment match cannot come from an earlier
        // case.
        chans[0]->psErrInfo->szLastText[0] = '\0';
        EXPECT_EQ(SetValue(c.param, c.value), c.status) << std::hex << c.param << " " << c.value;
        if (c.text != nullptr) {
            EXPECT_NE(LastError().find(c.text), std::string::npos) << LastError();
        }
        // Only accepted values are read back, and they must come back unchanged.
        if (c.status == QVL_OK) {
            EXPECT_EQ(Get(c.param), c.value) << std::hex << c.param;
        }
    }
}

TEST_F(ParamStore, DefaultsReadBackAndPassTheirChecks)
{
    // Read straight after fixture setup, with no set before.
    const std::pair<u32, u32> defaults[] = {
        {QVL_ACQ_CONTINUOUS, 1},
        {QVL_CAM_TYPE, 0xC0021903},
        {QVL_COMMS_SPEED, 9600},
        {QVL_COMMS_DATA, 0xC0021C04},
        {QVL_ROI_XLENGTH, 640},
        {QVL_ROI_YLENGTH, 480},
        {QVL_LINETRIG_SRC, 0xC0026F08},
        {QVL_ACQ_HSCALE, 0x10001},
        {QVL_LUT_BYPASS, 2},
        {QVL_INTRPT_SET, 0x80000002},
        {QVL_INTRPT_CLR, 0x7FFFFFFD},
        {QVL_CAM_CLOCK_MAX, 0xC0029701},
        {QVL_CHAN_SYNC_MODE, 0xC0029901},
        {QVL_DATARATE_TEST, 2},
        {QVL_ACQ_BLOCKING, 1},
        {QVL_REV_SW, 0x66300},
        {QVL_REV_SW_MINOR, 0x63},
        {QVL_IO_OPTO_OUT, 2},
    };
    for (auto [param, value] : defaults) EXPECT_EQ(Get(param), value) << std::hex << param;
}

TEST_F(ParamStore, EventMaskSetAndClear)
{
    // SET and CLR are complements, so clearing 0x2 from the default 0x80000002 gives 0x80000000
    // and 0x7FFFFFFF.
    ASSERT_EQ(SetValue(QVL_INTRPT_CLR, 0x2), QVL_OK);
    EXPECT_EQ(Get(QVL_INTRPT_SET), 0x80000000u);
    EXPECT_EQ(Get(QVL_INTRPT_CLR), 0x7FFFFFFFu);
    ASSERT_EQ(SetValue(QVL_MERGE_INTRPT_SET, 0x40), QVL_OK);
    // The merge mask still holds bits 31 and 1, untouched by the clear above, so adding 0x40 gives
    // 0x80000042.
    EXPECT_EQ(Get(QVL_MERGE_INTRPT_SET), 0x80000042u);
}

TEST_F(ParamStore, LineScanCamerasTakeLongLengths)
{
    // Both line-scan types accept an X length of 0x10000, while an X offset with bit 31 set stays
    // refused.
    for (u32 type : {0xC0021902u, 0xC0021904u}) {
        ASSERT_EQ(SetValue(QVL_CAM_TYPE, type), QVL_OK);
        EXPECT_EQ(SetValue(QVL_ROI_XLENGTH, 0x10000), QVL_OK);
        EXPECT_EQ(SetValue(QVL_ROI_SRC_XOFFSET, 0x80000000), QVL_ERR_BAD_PARAMETER_VALUE);
    }
    ASSERT_EQ(SetValue(QVL_CAM_TYPE, 0xC0021901), QVL_OK);
    // Back on an area-scan type, 0x10000 is refused again.
    EXPECT_EQ(SetValue(QVL_ROI_XLENGTH, 0x10000), QVL_ERR_BAD_PARAMETER_VALUE);
}

TEST_F(ParamStore, IoLineValuesAndTheirTexts)
{
    // The top byte selects the method and the low bits carry the value or line mask. Each line
    // kind has its own methods and range: TTL takes 0..255, opto 0..3.
    const SetCase cases[] = {
        {QVL_IO_TTL, 0x04000001, QVL_ERR_BAD_PARAMETER_VALUE, "Unsupported IoMethod for TTL"},
        {QVL_IO_TTL, 0x100, QVL_ERR_BAD_PARAMETER_VALUE, "256 Exceeds the maximum range of 0 to 255"},
        {QVL_IO_TTL, 0x01000003, QVL_OK, nullptr},
        {QVL_IO_OPTO, 0x05000001, QVL_ERR_BAD_PARAMETER_VALUE, "Unsupported IoMethod for Opto"},
        {QVL_IO_OPTO, 0x00000004, QVL_ERR_BAD_PARAMETER_VALUE, "4 Exceeds the maximum range of 0 to 3"},
        {QVL_IO_OPTO, 0x04000002, QVL_OK, nullptr},
        {QVL_IO_CCIO, 0x03000001, QVL_ERR_BAD_PARAMETER_VALUE, "Unrecognised IoMethod"},
        {QVL_IO_CCIO, 0x09000001, QVL_OK, nullptr},
        {QVL_IO_CCIO, 0x06000004, QVL_OK, nullptr},
    };
    for (const SetCase& c : cases) {
        EXPECT_EQ(SetValue(c.param, c.value), c.status) << std::hex << c.value;
        if (c.text != nullptr) {
            EXPECT_NE(LastError().find(c.text), std::string::npos) << LastError();
        }
    }
    EXPECT_EQ(Log(L_CC_MODE0), 0x09000000u);
    EXPECT_EQ(Log(L_CC_MODE2), 0x06000000u);
    EXPECT_EQ(Log(L_OPTO_MODE1), 0x04000000u);
    EXPECT_EQ(Log(L_IO_TTL), 0x01000003u);
    u32 value = 0x09000000; // which CC lines are in mode 9
    ASSERT_EQ(QVD_ParameterGet(Handle(0), QVL_IO_CCIO, &value), QVL_OK);
    EXPECT_EQ(value, 0x09000001u);
    value = 0x3; // the mode of two lines at once
    EXPECT_EQ(QVD_ParameterGet(Handle(0), QVL_IO_CCIO, &value), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_NE(LastError().find("Bad ParamValue in QVD_IoMethodGet"), std::string::npos) << LastError();
}

TEST_F(ParamStore, ExposureOutputsSetCcLineModes)
{
    ASSERT_EQ(SetValue(QVL_EXP_CTRLIO_1, 0xC0027302), QVL_OK); // mode 8 on line 1
    ASSERT_EQ(SetValue(QVL_EXP_CTRLIO_2, 0xC0027501), QVL_OK); // mode 4 on line 2
    EXPECT_EQ(Log(L_CC_MODE0), 0x08000000u);
    EXPECT_EQ(Log(L_CC_MODE1), 0x04000000u);
    EXPECT_EQ(SetValue(QVL_EXP_CTRLIO_1, 0xC0027305), QVL_ERR_BAD_PARAMETER_VALUE);
}

TEST_F(ParamStore, OtherChannelsLinesAreClaimedOnlyWhileItIsFree)
{
    // Setting channel B's TTL from channel A claims channel B, whose state becomes 1, and stores
    // the value in channel B's log.
    EXPECT_EQ(SetValue(QVL_IO_TTL_B, 0x01000001, 0), QVL_OK);
    EXPECT_EQ(chans[1]->dwState, 1u);
    EXPECT_EQ(Log(L_IO_TTL, 1), 0x01000001u);
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    // Once B is acquiring, its lines can no longer be claimed from A.
    EXPECT_EQ(SetValue(QVL_IO_TTL_B, 0x01000002, 0), QVL_ERR_INCOMPATIBLE);
    EXPECT_EQ(LastError().find("Resources already in use") != std::string::npos, true);
    // From channel B, channel A's timer is refused, while timer B1 is stored in B's own log.
    EXPECT_EQ(SetValue(QVL_IO_TIMER_A1_PERIOD, 77, 1), QVL_ERR_INCOMPATIBLE);
    EXPECT_EQ(SetValue(QVL_IO_TIMER_B1_PERIOD, 77, 1), QVL_OK);
    EXPECT_EQ(Log(L_IO_TIMER_1_PERIOD, 1), 77u);
}

TEST_F(ParamStore, ARefusedValueClaimsNothing)
{
    // The value is checked before any claim, so channel B stays in state 0.
    EXPECT_EQ(SetValue(QVL_IO_TTL_B, 0x04000001, 0), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(chans[1]->dwState, 0u);
}

TEST_F(ParamStore, NullValuesAndPointers)
{
    // A null value is refused on set, and on get as an internal error, but QVL_DUMMY_PARAM accepts
    // null.
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_ROI_XLENGTH, nullptr), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_NE(LastError().find("NULL Pointer value: "), std::string::npos);
    EXPECT_EQ(QVD_ParameterGet(Handle(0), QVL_ROI_XLENGTH, nullptr), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError().find("NULL pParamValue pointer"), std::string::npos);
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_DUMMY_PARAM, nullptr), QVL_OK);
    int context = 0;
    // QVL_EVENT_CONTEXT stores the pointer itself, and get returns that same address.
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_EVENT_CONTEXT, &context), QVL_OK);
    void* got = nullptr;
    ASSERT_EQ(QVD_ParameterGet(Handle(0), QVL_EVENT_CONTEXT, &got), QVL_OK);
    EXPECT_EQ(got, &context);
    u8 colour[3] = {1, 2, 3};
    // The colour is three bytes, read into abFillColour.
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_BUF_SET_COLOUR, colour), QVL_OK);
    EXPECT_EQ(chans[0]->sSettings.abFillColour[2], 3);
}

void Handler(const char*, eStat, const char*) { }

TEST_F(ParamStore, ErrorHandlerTakesAFunctionAndNullIsRefused)
{
    // The handler lands in an atomic field of the channel's error info; null is refused.
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_ERROR_HANDLER, reinterpret_cast<void*>(&Handler)), QVL_OK);
    EXPECT_EQ(chans[0]->psErrInfo->pfnUserHandler.load(), &Handler);
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_ERROR_HANDLER, nullptr), QVL_ERR_BAD_PARAMETER_VALUE);
}

TEST_F(ParamStore, MergeMasterLinksChannelsAndRefusesItself)
{
    hQvl master = Handle(1);
    // Linking sets the master on this channel and the slave on the master; a channel naming itself
    // is refused and leaves the link as it was.
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_MERGE_MASTER, &master), QVL_OK);
    EXPECT_EQ(chans[0]->psMaster, chans[1]);
    EXPECT_EQ(chans[1]->psSlave, chans[0]);
    hQvl self = Handle(0);
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_MERGE_MASTER, &self), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(chans[0]->psMaster, chans[1]);
    // Null unlinks, and the channel becomes its own master.
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_MERGE_MASTER, nullptr), QVL_OK);
    EXPECT_EQ(chans[0]->psMaster, chans[0]);
    EXPECT_EQ(chans[1]->psSlave, nullptr) << "the old master forgets its slave";
    // A handle that names no open channel is refused.
    hQvl bad = 0xDA000077u;
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_MERGE_MASTER, &bad), QVL_ERR_BAD_PARAMETER_VALUE);
}

TEST_F(ParamStore, ErrorNumbersReadBackWithoutTouchingTheBoard)
{
    EXPECT_EQ(SetValue(QVL_ACQ_TYPE, 1), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(SetValue(QVL_ROI_XLENGTH, 0), QVL_ERR_BAD_PARAMETER_VALUE);
    // One register access fault is armed, so the gets below would fail if reading the error
    // numbers touched the board.
    qvl::sim::ArmFault(qvl::sim::Fault::RegisterAccess, 1);
    EXPECT_EQ(Get(QVL_ERROR_LAST_ERRNUM), 3u);
    EXPECT_EQ(Get(QVL_ERROR_FIRST_ERRNUM), 3u);
    char* text = nullptr;
    // text receives a char pointer whose string names the last refused parameter.
    ASSERT_EQ(QVD_ParameterGet(Handle(0), QVL_ERROR_LAST_ERRSTRING, &text), QVL_OK);
    EXPECT_NE(std::string(text).find("QVL_ROI_XLENGTH"), std::string::npos);
    qvl::sim::ClearFaults();
}

TEST_F(ParamStore, RevisionWordsAndTheirFields)
{
    // The revision word is written into register 0x100. Its fields are major bits 16..23 = 0x11,
    // minor bits 8..15 = 0x08 and subminor bits 0..7 = 0x05.
    machine->Boards()[0]->Family1()->Write(0x100, 4, 0x00110805);
    EXPECT_EQ(Get(QVL_REV_HW), 0x00110805u);
    EXPECT_EQ(Get(QVL_REV_HW_MAJOR), 0x11u);
    EXPECT_EQ(Get(QVL_REV_HW_MINOR), 0x08u);
    EXPECT_EQ(Get(QVL_REV_HW_SUBMINOR), 0x05u);
    // This build has no built-in design.
    Get(QVL_REV_FW_BUILTIN, 0, QVL_ERR_BAD_PARAMETER);
}

TEST_F(ParamStore, DataRateTestDefaultStaysZeroOnSomeRevisions)
{
    // The revision goes into the read-back copy before the log is initialised again, so the
    // default follows it; register 0x100 is then written to match.
    board.sReadBack.dwHwRevision = 0x00110900;
    ASSERT_EQ(QVD_InitLogChannel(chans[0]), QVL_OK);
    machine->Boards()[0]->Family1()->Write(0x100, 4, 0x00110900);
    // At this revision the default is 0, which fails the enable/disable check on get, yet an
    // explicit 1 is accepted and read back.
    Get(QVL_DATARATE_TEST, 0, QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_NE(LastError().find("QVL_DATARATE_TEST is neither QVL_ENABLE nor QVL_DISABLE [0x00000000]"),
              std::string::npos);
    ASSERT_EQ(SetValue(QVL_DATARATE_TEST, 1), QVL_OK);
    EXPECT_EQ(Get(QVL_DATARATE_TEST), 1u);
}

TEST_F(ParamStore, BlockingIsIgnoredOnSomeRevisions)
{
    // At this revision blocking starts at 2, and a set of 1 returns OK but leaves it at 2.
    board.sReadBack.dwHwRevision = 0x00110600;
    ASSERT_EQ(QVD_InitLogChannel(chans[0]), QVL_OK);
    EXPECT_EQ(Log(L_ACQ_BLOCKING), 2u);
    EXPECT_EQ(SetValue(QVL_ACQ_BLOCKING, 1), QVL_OK);
    EXPECT_EQ(Log(L_ACQ_BLOCKING), 2u);
}

TEST_F(ParamStore, LutInfoSelectsARecord)
{
    QvdLutInfo info{3, 1, 0, 120, 150, 80, 5, 200, nullptr};
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_LUT_INFO, &info), QVL_OK);
    // Get selects the record by LUT, colour and tap from the struct passed in and fills the rest;
    // the table pointer comes back null.
    QvdLutInfo back{3, 1, 0, 0, 0, 0, 0, 0, reinterpret_cast<u16*>(1)};
    ASSERT_EQ(QVD_ParameterGet(Handle(0), QVL_LUT_INFO, &back), QVL_OK);
    EXPECT_EQ(back.dwOffset, 120u);
    EXPECT_EQ(back.dwGain, 150u);
    EXPECT_EQ(back.dwGamma, 80u);
    EXPECT_EQ(back.dwMax, 200u);
    EXPECT_EQ(back.pwTable, nullptr);
    for (auto [tap, lut, colour, text] :
         {std::tuple{2u, 0u, 0u, "Tap index"}, {0u, 256u, 0u, "LUT index"}, {0u, 0u, 3u, "Colour index"}}) {
        QvdLutInfo badInfo{lut, colour, tap, 100, 100, 100, 0, 255, nullptr};
        EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_LUT_INFO, &badInfo), QVL_ERR_BAD_PARAMETER_VALUE);
        EXPECT_NE(LastError().find(text), std::string::npos) << LastError();
        EXPECT_EQ(QVD_ParameterGet(Handle(0), QVL_LUT_INFO, &badInfo), QVL_ERR_BAD_PARAMETER_VALUE);
    }
}

TEST_F(ParamStore, VirtualListIsCopiedUpToItsLimit)
{
    // 32767 buffers plus the null terminator fit; the vector has room for one more.
    std::vector<tQvlBufferEntry> list(32768 + 1);
    static char pixels;
    for (size_t i = 0; i < 32767; ++i) list[i].pAddress = &pixels;
    list[32767] = {nullptr, nullptr};
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_DST_PTRS_VIRT, list.data()), QVL_OK);
    auto* first = static_cast<tQvlBufferEntry*>(chans[0]->pvDstVirtual);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[32766].pAddress, &pixels);
    list[32767] = {&pixels, nullptr};
    list[32768] = {nullptr, nullptr};
    // 32768 buffers before the terminator are refused as too many.
    EXPECT_EQ(QVD_ParameterSet(Handle(0), QVL_DST_PTRS_VIRT, list.data()), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_NE(LastError().find("Too many image buffers"), std::string::npos);
    // A new list keeps the copy the ring points into until the ring is rebuilt.
    list[1] = {nullptr, nullptr};
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_DST_PTRS_VIRT, list.data()), QVL_OK);
    // The first copy is kept as the previous list until QVD_BufferListsReleasePrevious frees it.
    EXPECT_EQ(chans[0]->sSettings.pvDstVirtualPrevious, first);
    EXPECT_EQ(first[32766].pAddress, &pixels) << "still readable";
    QVD_BufferListsReleasePrevious(chans[0]);
    EXPECT_EQ(chans[0]->sSettings.pvDstVirtualPrevious, nullptr);
}

TEST_F(ParamStore, PhysicalListBecomesScatterGatherLists)
{
    // Pairs of address and length, ended by a zero pair.
    u32 pairs[] = {0x1000, 0x800, 0x3000, 0x100, 0, 0};
    tQvlBufferEntry list[] = {{pairs, reinterpret_cast<void*>(7)}, {nullptr, nullptr}};
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_DST_PTRS_PHYS, list), QVL_OK);
    auto* copy = static_cast<tQvlBufferEntry*>(chans[0]->pvDstPhysical);
    auto* sg = static_cast<CdaSgList*>(copy[0].pAddress);
    EXPECT_EQ(copy[0].pContext, reinterpret_cast<void*>(7));
    EXPECT_EQ(copy[1].pAddress, nullptr);
    // The zero pair becomes a third entry of length 0, so three entries are counted.
    EXPECT_EQ(sg->qwListSize, (3u + 3u) * 16u);
    EXPECT_EQ(sg->qwNumEntries, 3u);
    EXPECT_EQ(sg->asEntry[1].qwPhysAddress, 0x3000u);
    EXPECT_EQ(sg->asEntry[1].qwLength, 0x100u);
    EXPECT_EQ(sg->asEntry[2].qwLength, 0u);
}

TEST_F(ParamStore, ApplyOptionAndForceFlag)
{
    chans[0]->sSettings.fForceRemap = 0;
    // FORCE alone sets fForceRemap, and the APPLY below clears it.
    ASSERT_EQ(SetValue(QVL_ACQ_CONTINUOUS | QVL_PARAM_FORCE, 2), QVL_OK);
    EXPECT_EQ(chans[0]->sSettings.fForceRemap, 1u);
    regs->ClearWrites();
    ASSERT_EQ(SetValue(QVL_ACQTRIG_TYPE, 0xC0020502), QVL_OK);
    EXPECT_TRUE(regs->Writes().empty()) << "a set alone writes nothing";
    ASSERT_EQ(SetValue(QVL_ACQTRIG_TYPE | QVL_PARAM_APPLY, 0xC0020502), QVL_OK);
    EXPECT_FALSE(regs->Writes().empty());
    EXPECT_EQ(chans[0]->sSettings.fForceRemap, 0u);
}

TEST_F(ParamStore, InputBitBudgetIsCheckedOnApply)
{
    board.sCaps.dwInputBits = 64;
    // 16 bits by 4 taps uses all 64 input bits, so it applies; colour value 3 then needs more bits
    // and the apply fails.
    ASSERT_EQ(SetValue(QVL_CAM_SRC_DEPTH, 16), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_NUM, 4), QVL_OK);
    EXPECT_EQ(Apply(), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL, 3), QVL_OK);
    EXPECT_EQ(Apply(), QVL_ERR_INCOMPATIBLE);
    EXPECT_NE(LastError().find("Not enough bits available"), std::string::npos);
    EXPECT_EQ(Log(L_CAM_SRC_COL), 3u) << "a failed apply keeps the value";
}

TEST_F(ParamStore, HandleFailures)
{
    u32 value = 1;
    // Handle 0 gives an internal error and a malformed handle a bad camera handle. A handle made
    // by QVD_MakeHandle from 5 and 0 gives an internal error.
    EXPECT_EQ(QVD_ParameterSet(0, QVL_ACQ_CONTINUOUS, &value), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVD_ParameterSet(0xAB000013u, QVL_ACQ_CONTINUOUS, &value), QVL_ERR_BAD_CAMERA_HANDLE);
    EXPECT_EQ(QVD_ParameterGet(QVD_MakeHandle(5, 0, false), QVL_ACQ_CONTINUOUS, &value), QVL_ERR_INTERNAL);
}

} // namespace
