// The Sequence page through user actions on the simulated machine: its
// lists, what Apply writes to the camera, the buffers it builds, stepping
// and playback of a captured sequence, and sequences saved to and loaded
// from image files.
#include "panel_fixture.h"
#include "qvl_ctrl.h"

#include "imk.h"
#include "qvb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace paneltest {
namespace {

enum : int {
    kRewind = 17038,
    kLoad = 17039,
    kDisplayEnable = 17040,
    kVideoMemory = 17041,
    kSystemMemory = 17042,
    kLength = 17045,
    kCaptureFormat = 17046,
    kProcessedFormat = 17047,
    kPlay = 17048,
    kStop = 17049,
    kBack = 17050,
    kForward = 17051,
    kFrame = 17052,
    kCurrentImage = 17053,
    kCompleteSequence = 17054,
    kSave = 17055,
    kFormatTransfer = 17056,
    kDisplayFormat = 17057,
    kBayer = 17058,
    kSaveProcessed = 17059,
};
enum : int { kRowMono8 = 0, kRowMono12 = 2, kRowMono16 = 6, kRowMono32 = 7, kRowBayer8 = 8, kRowRgb24 = 18 };

constexpr UINT kApplyPage = WM_USER + 11;

// A button procedure that posts a message as the button is released.
struct Hook {
    static inline WNDPROC previous;
    static inline MSG waiting;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_LBUTTONUP) PostMessageA(waiting.hwnd, waiting.message, waiting.wParam, waiting.lParam);
        return CallWindowProcA(previous, hwnd, m, wp, lp);
    }
};

class SequencePage : public Panel {
protected:
    // A camera open on the DOGWOOD PE4, a small region, and the Sequence page shown.
    void OpenSequence(u32 width = 64, u32 height = 8)
    {
        uitest::resetBoxes();
        Open();
        Configure(kRowDogwoodPe4);
        ASSERT_NE(Camera(), 0u);
        Set(QVL_ROI_XLENGTH, width);
        Set(QVL_ROI_YLENGTH, height);
        uitest::selectTab(Sheet(), "Sequence");
        uitest::pump();
        ASSERT_NE(Control(kLength), nullptr);
    }
    hQvl Camera() const
    {
        u32 camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        return camera;
    }
    HWND Page() const { return GetParent(Control(kLength)); }
    void Set(u32 param, u32 value)
    {
        ASSERT_EQ(QVL_ParameterSet(Camera(), param, &value), QVL_OK) << std::hex << param;
    }
    u32 Get(u32 param) const
    {
        u32 value = 0;
        EXPECT_EQ(QVL_ParameterGet(Camera(), param, &value), QVL_OK) << std::hex << param;
        return value;
    }
    // Applies the page as the control object does; its result.
    LRESULT ApplyPage()
    {
        qvltest::ClockTicker ticker;
        LRESULT const result = SendMessageA(Page(), kApplyPage, 0, 0);
        uitest::pump();
        return result;
    }
    void TypeLength(int length) { TypeInto(kLength, length); }
    void TypeInto(int id, int length)
    {
        HWND edit = Control(id);
        // The new number before the old one, then the old one deleted: the
        // edit never holds something that is no number.
        uitest::type(edit, ""); // focus
        uitest::key(VK_HOME);
        for (char c : std::to_string(length)) uitest::key((UINT)c, uitest::kNone, c);
        for (int i = 0; i < 8; ++i) uitest::key(VK_DELETE);
        uitest::key(VK_TAB, uitest::kNone, '\t');
        uitest::pump();
    }
    // Length, capture format row, display and format transfer, then Apply.
    void Settle(int length, int formatRow, bool display = false, bool transfer = false)
    {
        TypeLength(length);
        Pick(kCaptureFormat, formatRow);
        uitest::check(Control(kDisplayEnable), display);
        uitest::check(Control(kFormatTransfer), transfer);
        uitest::pump();
        ASSERT_EQ(ApplyPage(), 0) << uitest::lastBox().caption << ": " << uitest::lastBox().text;
        ASSERT_NO_FATAL_FAILURE(Capture());
    }
    // A capture started and aborted through the core library: the board's
    // queue then hands out the page's buffers, whose content the test sets.
    void Capture()
    {
        qvltest::ClockTicker ticker;
        ASSERT_EQ(QVL_Acquire(Camera(), QVL_START, reinterpret_cast<void*>(&NoEvents)), QVL_OK);
        ASSERT_EQ(QVL_Acquire(Camera(), QVL_ABORT, nullptr), QVL_OK);
        EXPECT_EQ(Get(QVL_STATUS), 0xC0025F01u);
    }
    static void NoEvents(hQvl, u32, void*) { }
    int Frame() const { return std::stoi(Text(kFrame)); }

    // The capture buffers as the board hands them out, frame 1 first.
    struct Frames {
        std::vector<uint8_t*> address;
        u32 stride = 0, lineBytes = 0, height = 0;
    };
    Frames BoardFrames(int count, u32 lineBytes)
    {
        Frames f;
        f.stride = Get(QVL_BUF_DST_XLENGTH);
        f.height = Get(QVL_BUF_DST_YLENGTH);
        f.lineBytes = lineBytes;
        for (int i = 0; i < count; ++i) {
            tQvlBufferEntry entry{};
            EXPECT_EQ(QVL_Acquire(Camera(), QVL_BUFFER_GET, &entry), QVL_OK);
            f.address.push_back(static_cast<uint8_t*>(entry.pAddress));
            QVL_Acquire(Camera(), QVL_BUFFER_RELEASE, &entry);
        }
        return f;
    }
    // A distinct pattern in each frame's pixels; the line padding is left.
    static void Fill(const Frames& f, uint32_t seed)
    {
        for (size_t n = 0; n < f.address.size(); ++n)
            for (u32 y = 0; y < f.height; ++y)
                for (u32 x = 0; x < f.lineBytes; ++x)
                    f.address[n][size_t(y) * f.stride + x] = uint8_t(seed + n * 37 + y * 11 + x * 3);
    }
    static std::vector<uint8_t> Pixels(const Frames& f, size_t n)
    {
        std::vector<uint8_t> out;
        for (u32 y = 0; y < f.height; ++y)
            out.insert(out.end(), f.address[n] + size_t(y) * f.stride,
                       f.address[n] + size_t(y) * f.stride + f.lineBytes);
        return out;
    }
    static void Clear(const Frames& f)
    {
        for (uint8_t* a : f.address) memset(a, 0, size_t(f.stride) * f.height);
    }
    void ClickQuiet(int id)
    {
        qvltest::ClockTicker ticker;
        uitest::click(Control(id));
        uitest::pump();
    }
    std::string Dir() const { return testfiles::dir().string(); }

    // Clicks Play with a message posted as the button is released: it waits
    // in the queue while the playback runs, as a person's click would.
    void PlayWithWaiting(HWND target, UINT message, WPARAM w, LPARAM l)
    {
        HWND play = Control(kPlay);
        Hook::waiting = MSG{target, message, w, l, 0, {}};
        Hook::previous = (WNDPROC)SetWindowLongPtrA(play, GWLP_WNDPROC, (LONG_PTR)Hook::Proc);
        ClickQuiet(kPlay);
        SetWindowLongPtrA(play, GWLP_WNDPROC, (LONG_PTR)Hook::previous);
    }
};

bool Exists(const std::string& path)
{
    struct stat s { };
    return stat(path.c_str(), &s) == 0;
}

TEST_F(SequencePage, ListsAndLabels)
{
    OpenSequence();
    std::vector<std::string> const formats = uitest::comboRows(Control(kCaptureFormat));
    ASSERT_EQ(formats.size(), 31u);
    EXPECT_EQ(formats[3], "12 bit monoB");
    EXPECT_EQ(formats[20], "8 bit RGB planar");
    EXPECT_EQ(formats[30], "48 bit BGR");
    EXPECT_EQ(uitest::comboRows(Control(kProcessedFormat)), formats);
    EXPECT_EQ(uitest::comboRows(Control(kBayer)),
              (std::vector<std::string>{"Pixel duplication", "Simple averaging ", "Median filter    "}));
}

// What Apply writes, by camera depth, capture format and format transfer,
// on a mono camera 64 pixels wide.
struct ApplyRow {
    const char* name;
    u32 depth;
    int formatRow;
    bool transfer;
    u32 format;    // QVL_DST_FORMAT after the build
    u32 lineBytes; // QVL_BUF_DST_XLENGTH
};
const ApplyRow kApplies[] = {
    {"mono8", 8, kRowMono8, false, 0xC0022601, 64},
    {"mono16", 16, kRowMono16, false, 0xC0022602, 128},
    {"monoB", 12, 3, false, 0xC002261F, 128},
    {"rgb24", 8, kRowRgb24, false, 0xC0022611, 192},
    {"forcedFrom32", 12, kRowMono32, true, 0xC0022614, 128},
    {"keptBayer8", 8, kRowBayer8, true, 0xC0022616, 64},
};

class SequenceApply : public SequencePage, public ::testing::WithParamInterface<ApplyRow> { };

TEST_P(SequenceApply, WritesTheCaptureBuffersToTheCamera)
{
    const ApplyRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    Set(QVL_CAM_SRC_DEPTH, row.depth);
    ASSERT_NO_FATAL_FAILURE(Settle(3, row.formatRow, false, row.transfer));
    EXPECT_EQ(Get(QVL_DST_FORMAT), row.format);
    EXPECT_EQ(Get(QVL_ACQ_NUM_IMAGES), 3u);
    EXPECT_EQ(Get(QVL_DST_PTR_TYPE), QVL_DST_PTR_USER_VIRT);
    EXPECT_EQ(Get(QVL_BUF_DST_XLENGTH), row.lineBytes);
    EXPECT_EQ(Get(QVL_BUF_DST_YLENGTH), 8u);
    // Three distinct buffers in the board's ring.
    Frames f = BoardFrames(4, 1);
    EXPECT_NE(f.address[0], f.address[1]);
    EXPECT_NE(f.address[1], f.address[2]);
    EXPECT_EQ(f.address[3], f.address[0]);
}

INSTANTIATE_TEST_SUITE_P(Rows, SequenceApply, ::testing::ValuesIn(kApplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequencePage, BayerAlgorithmOnlyForBayerFormats)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    Pick(kCaptureFormat, kRowMono8);
    EXPECT_FALSE(Enabled(kBayer));
    Pick(kCaptureFormat, kRowBayer8);
    EXPECT_TRUE(Enabled(kBayer));
    Pick(kBayer, 2);
    uitest::check(Control(kDisplayEnable), false);
    ASSERT_EQ(ApplyPage(), 0);
    EXPECT_EQ(Get(QVL_DST_FORMAT), 0xC0022616u);
}

TEST_F(SequencePage, SequenceLengthOutsideTheTablesIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    TypeLength(40000);
    EXPECT_EQ(ApplyPage(), -1);
    EXPECT_EQ(Get(QVL_ACQ_NUM_IMAGES), 3u);
}

// The length's bounds are Apply's check: a length outside them does not
// keep the user on the page, Apply refuses it with a message.
TEST_F(SequencePage, SequenceLengthIsCheckedByApplyNotByLeavingThePage)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    TypeLength(0);
    uitest::resetBoxes();
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Configure"));
    uitest::pump();
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
    EXPECT_EQ(Tabs()[uitest::currentTab(Sheet())], "Configure");
    ASSERT_TRUE(uitest::selectTab(Sheet(), "Sequence"));
    uitest::pump();
    EXPECT_EQ(ApplyPage(), -1);
    EXPECT_EQ(uitest::boxCount(), 1u);
    EXPECT_EQ(uitest::lastBox().text, "Please enter an integer between 1 and 32767.");
    EXPECT_EQ(Get(QVL_ACQ_NUM_IMAGES), 3u);
}

// The owner answers the other pages from the Sequence page's applied
// fields: its sequence length and its capture format's row.
TEST_F(SequencePage, TheOwnerAnswersTheLengthAndTheFormatRow)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    auto* owner = static_cast<CQvlCtrl*>(CWnd::FromHandle(Sheet()));
    struct Case {
        int length, formatRow;
    };
    for (const Case& c : {Case{3, kRowMono8}, Case{5, kRowRgb24}}) {
        SCOPED_TRACE(c.length);
        ASSERT_NO_FATAL_FAILURE(Settle(c.length, c.formatRow));
        EXPECT_EQ(owner->GetSeqLength(), c.length);
        EXPECT_EQ(owner->GetColourBands(), c.formatRow);
    }
}

TEST_F(SequencePage, DisplayFormatShownWhileTheDisplayIsOn)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    // The open built a display (display and format transfer on).
    EXPECT_TRUE(Enabled(kDisplayFormat));
    EXPECT_EQ(Text(kDisplayFormat).substr(0, 1), " ");
    EXPECT_GT(Text(kDisplayFormat).size(), 2u);
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8, true, true));
    EXPECT_GT(Text(kDisplayFormat).size(), 2u);
    ClickQuiet(kForward); // paints frame 2 through the processed buffer
    EXPECT_EQ(Frame(), 2);
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8, false, false));
    EXPECT_EQ(Text(kDisplayFormat), "");
    EXPECT_FALSE(Enabled(kDisplayFormat));
}

TEST_F(SequencePage, LocateWithoutAMatchingBufferShowsTheLastFrame)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(4, kRowMono8));
    EXPECT_EQ(SendMessageA(Page(), WM_USER + 13, 0, 0), 0);
    EXPECT_EQ(Frame(), 4);
}

// A destination line length typed on the Region page: kept when it holds
// the line and suits the board, aligned when it must be, the panel's own
// when it is too short.
TEST_F(SequencePage, LineLengthTypedOnTheRegionPage)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    const std::pair<int, u32> rows[] = {{80, 80}, {94, 96}, {30, 64}};
    for (auto [typed, used] : rows) {
        uitest::selectTab(Sheet(), "ROI");
        uitest::pump();
        SendMessageA(GetParent(Control(17089)), WM_USER + 10, 0, 0); // the page shows the camera's values
        TypeInto(17089, typed);
        uitest::selectTab(Sheet(), "Sequence");
        uitest::pump();
        ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8));
        EXPECT_EQ(Get(QVL_BUF_DST_XLENGTH), used) << typed;
    }
}

TEST_F(SequencePage, StepsStayInsideTheSequence)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    EXPECT_EQ(Frame(), 1);
    EXPECT_FALSE(Enabled(kBack));
    EXPECT_FALSE(Enabled(kRewind));
    ASSERT_TRUE(Enabled(kForward));
    ClickQuiet(kForward);
    ClickQuiet(kForward);
    EXPECT_EQ(Frame(), 3);
    EXPECT_FALSE(Enabled(kForward));
    ClickQuiet(kBack);
    EXPECT_EQ(Frame(), 2);
    ClickQuiet(kRewind);
    EXPECT_EQ(Frame(), 1);
}

// Each step paints its frame in the display's window: converted from the
// 8-bit mono capture through the processed buffer into the desktop's format.
TEST_F(SequencePage, StepsAndPlayPaintTheirFrames)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8, true, true));
    Frames f = BoardFrames(2, 64);
    memset(f.address[0], 0x20, size_t(f.stride) * f.height);
    memset(f.address[1], 0xC0, size_t(f.stride) * f.height);
    HWND window = uitest::findTopLevel("Quorvel Display Window");
    ASSERT_NE(window, nullptr);
    auto shown = [&] { return (int)uitest::capture(window, uitest::Capture::Alone).At(1, 1).r; };
    ClickQuiet(kForward);
    EXPECT_EQ(shown(), 0xC0);
    ClickQuiet(kRewind);
    EXPECT_EQ(shown(), 0x20);
    ClickQuiet(kPlay);
    EXPECT_EQ(Frame(), 2);
    EXPECT_EQ(shown(), 0xC0);
}

TEST_F(SequencePage, PlayRunsThroughTheSequenceAndStopEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(5, kRowMono8));
    ASSERT_TRUE(Enabled(kPlay));
    EXPECT_FALSE(Enabled(kStop));
    ClickQuiet(kPlay);
    EXPECT_EQ(Frame(), 5);
    EXPECT_TRUE(Enabled(kPlay));
    EXPECT_TRUE(Enabled(kLive));
    // A Stop waiting behind the Play click ends playback after one frame.
    ClickQuiet(kRewind);
    PlayWithWaiting(Page(), WM_COMMAND, MAKEWPARAM(kStop, BN_CLICKED), (LPARAM)Control(kStop));
    EXPECT_EQ(Frame(), 1);
}

// A window whose message, waiting behind a Play click, runs during the
// first frame of the playback and looks at the panel then.
struct DuringPlay {
    static constexpr UINT kLook = WM_USER + 300;
    static inline HWND live, length, page;
    static inline bool liveEnabled, lengthEnabled, seen;
    static inline LRESULT applied;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l)
    {
        if (message != kLook) return DefWindowProcA(hwnd, message, w, l);
        seen = true;
        liveEnabled = IsWindowEnabled(live) != FALSE;
        lengthEnabled = IsWindowEnabled(length) != FALSE;
        applied = SendMessageA(page, WM_USER + 11, 0, 0);
        return 0;
    }
};

TEST_F(SequencePage, DuringPlaybackNothingCanFreeTheBuffers)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    WNDCLASSA wc{};
    wc.lpfnWndProc = DuringPlay::Proc;
    wc.lpszClassName = "SequenceDuringPlay";
    RegisterClassA(&wc);
    HWND look = CreateWindowExA(0, "SequenceDuringPlay", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(look, nullptr);
    DuringPlay::live = Control(kLive);
    DuringPlay::length = Control(kLength);
    DuringPlay::page = Page();
    DuringPlay::seen = false;
    ASSERT_TRUE(Enabled(kLive));
    PlayWithWaiting(look, DuringPlay::kLook, 0, 0);
    DestroyWindow(look);
    ASSERT_TRUE(DuringPlay::seen);
    EXPECT_FALSE(DuringPlay::liveEnabled);
    EXPECT_FALSE(DuringPlay::lengthEnabled);
    EXPECT_EQ(DuringPlay::applied, -1); // an apply would rebuild the buffers being painted
    EXPECT_EQ(Frame(), 3);              // the playback went on to its end
    EXPECT_TRUE(Enabled(kLive));
    EXPECT_TRUE(Enabled(kLength));
    EXPECT_EQ(Get(QVL_ACQ_NUM_IMAGES), 3u);
}

// Save and load of every file format: the frames come back as they were
// where the file format keeps them.
struct FileRow {
    const char* name;
    u32 depth;
    int formatRow;
    DWORD saveFilter, loadFilter;
    u32 lineBytes; // of a 64-pixel line
    bool exact;    // JPEG keeps the picture close, not its bytes
};
const FileRow kFiles[] = {
    {"tiffMono8", 8, kRowMono8, 1, 2, 64, true},  {"tiffMono16", 16, kRowMono16, 1, 2, 128, true},
    {"tiffRgb24", 8, kRowRgb24, 1, 2, 192, true}, {"tiffMonoB", 12, 3, 1, 2, 128, true},
    {"bmpMono8", 8, kRowMono8, 3, 3, 64, true},   {"bmpRgb24", 8, kRowRgb24, 3, 3, 192, true},
    {"rawMono8", 8, kRowMono8, 4, 4, 64, true},   {"rawMono16", 16, kRowMono16, 4, 4, 128, true},
    {"rawMonoB", 12, 3, 4, 4, 128, true},         {"jpegMono8", 8, kRowMono8, 2, 1, 64, false},
};

class SequenceFiles : public SequencePage, public ::testing::WithParamInterface<FileRow> { };

TEST_P(SequenceFiles, SavedAndLoadedBack)
{
    const FileRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    Set(QVL_CAM_SRC_DEPTH, row.depth);
    ASSERT_NO_FATAL_FAILURE(Settle(3, row.formatRow));
    Frames f = BoardFrames(3, row.lineBytes);
    Fill(f, row.exact ? 7 : 0);
    if (!row.exact) // smooth content: JPEG keeps it close
        for (uint8_t* a : f.address) memset(a, 0x80, size_t(f.stride) * f.height);
    std::vector<std::vector<uint8_t>> before;
    for (size_t n = 0; n < 3; ++n) before.push_back(Pixels(f, n));
    std::string const base = Dir() + "/" + row.name;
    uitest::check(Control(kCompleteSequence), true);
    uitest::pump();
    uitest::scriptFileDialog(base + ".any", row.saveFilter);
    ClickQuiet(kSave);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().caption << ": " << uitest::lastBox().text;
    for (const char* n : {"001", "002", "003"}) EXPECT_TRUE(Exists(base + n + ".any")) << n;
    // Loading picks any file of the sequence.
    Clear(f);
    uitest::scriptFileDialog(base + "002.any", row.loadFilter);
    ClickQuiet(kLoad);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().caption << ": " << uitest::lastBox().text;
    for (size_t n = 0; n < 3; ++n) {
        std::vector<uint8_t> const after = Pixels(f, n);
        if (row.exact) {
            EXPECT_EQ(after, before[n]) << n;
        } else {
            for (size_t i = 0; i < after.size(); ++i) ASSERT_NEAR(after[i], before[n][i], 4) << n << " " << i;
        }
    }
    ExpectWaitCursorRestored();
}

INSTANTIATE_TEST_SUITE_P(Rows, SequenceFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequencePage, CurrentFrameIsSavedUnderTheNameChosen)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    ClickQuiet(kForward);
    std::string const base = Dir() + "/shot";
    uitest::scriptFileDialog(base, 2); // no extension: the filter's
    ClickQuiet(kSave);
    EXPECT_TRUE(Exists(base + ".jpg"));
    EXPECT_FALSE(Exists(base + "001.jpg"));
    std::vector<uitest::FileDialogRecord> const dialogs = uitest::fileDialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_TRUE(dialogs.back().save);
    EXPECT_EQ(dialogs.back().flags & OFN_FILEMUSTEXIST, 0u); // new names are allowed
}

// A person saves the frame through the dialog's window, and loads it back
// by going into the folder and clicking the file: the sheet waits
// disabled meanwhile.
TEST_F(SequencePage, SavedAndLoadedThroughTheDialogsWindow)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    ClickQuiet(kForward);
    std::string const base = Dir() + "/byhand";
    // The file name field holds the dialog's pattern first: a person replaces it.
    auto replace = [](HWND edit, const std::string& text) {
        uitest::click(edit);
        uitest::key(VK_HOME);
        uitest::key(VK_END, uitest::kShift);
        uitest::typeKeys(text);
        uitest::pump();
    };
    // A dialog not answered when the steps are done is cancelled, so a
    // failed step cannot leave the test waiting.
    auto cancelLeft = [](HWND d) {
        if (IsWindow(d)) uitest::click(uitest::findByText(d, "Cancel"));
    };
    bool sheetEnabled = true;
    uitest::scriptFileDialogAction([&](HWND d) {
        sheetEnabled = IsWindowEnabled(Sheet()) != FALSE;
        EXPECT_EQ(uitest::text(GetDlgItem(d, 1152)), "*.tif");
        replace(GetDlgItem(d, 1152), base);
        EXPECT_TRUE(uitest::selectCombo(GetDlgItem(d, 1136), "RAW  (*.raw)"));
        uitest::click(uitest::findByText(d, "Save"));
        cancelLeft(d);
    });
    ClickQuiet(kSave);
    EXPECT_FALSE(sheetEnabled);
    EXPECT_TRUE(IsWindowEnabled(Sheet()));
    ASSERT_TRUE(Exists(base + ".raw"));
    uitest::scriptFileDialogAction([&](HWND d) {
        HWND const path = GetDlgItem(d, 1152);
        replace(path, Dir() + "\n"); // a folder: the dialog goes into it
        EXPECT_TRUE(uitest::selectCombo(GetDlgItem(d, 1136), "RAW  (*.raw)"));
        uitest::pump();
        HWND const list = GetDlgItem(d, 1120);
        std::string const listed = uitest::text(list);
        size_t const at = listed.find("byhand.raw");
        EXPECT_NE(at, std::string::npos) << listed;
        if (at != std::string::npos) {
            int const line = (int)std::count(listed.begin(), listed.begin() + (long)at, '\n');
            POINT p{20, 1 + 12 * line + 6};
            ClientToScreen(list, &p);
            uitest::clickAt(p);
            uitest::pump();
            EXPECT_EQ(uitest::text(path), "byhand.raw");
            uitest::click(uitest::findByText(d, "Open"));
        }
        cancelLeft(d);
    });
    ClickQuiet(kLoad);
    std::vector<uitest::FileDialogRecord> const dialogs = uitest::fileDialogs();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().result, Dir() + "/byhand.raw");
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// Lines a stride apart with padding after each (a line length typed on
// the Region page): saved and loaded back line by line.
TEST_F(SequencePage, PaddedLinesKeepTheirPlaces)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    uitest::selectTab(Sheet(), "ROI");
    uitest::pump();
    SendMessageA(GetParent(Control(17089)), WM_USER + 10, 0, 0);
    TypeInto(17089, 80);
    uitest::selectTab(Sheet(), "Sequence");
    uitest::pump();
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8));
    Frames f = BoardFrames(2, 64);
    ASSERT_EQ(f.stride, 80u);
    Fill(f, 5);
    std::vector<uint8_t> const before = Pixels(f, 1);
    for (auto [extension, save, load] : {std::tuple{".tif", 1u, 2u}, {".bmp", 3u, 3u}, {".raw", 4u, 4u}}) {
        ClickQuiet(kForward); // frame 2 alone
        std::string const name = Dir() + "/padded" + extension;
        uitest::scriptFileDialog(name, save);
        ClickQuiet(kSave);
        Clear(f);
        uitest::scriptFileDialog(name, load);
        ClickQuiet(kLoad);
        EXPECT_EQ(Pixels(f, 1), before) << extension;
        for (u32 y = 0; y < f.height; ++y) // the padding is not written
            EXPECT_EQ(f.address[1][size_t(y) * f.stride + 64], 0) << extension << " " << y;
        Fill(f, 5);
    }
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

TEST_F(SequencePage, AFailedBufferGetStopsTheSave)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    uitest::check(Control(kDisplayEnable), false);
    ASSERT_EQ(ApplyPage(), 0); // no capture since: the queue has nothing to hand out
    uitest::resetBoxes();
    uitest::scriptFileDialog(Dir() + "/none.tif", 1);
    ClickQuiet(kSave);
    EXPECT_EQ(uitest::boxCount(), 2u); // the core library's report, then the page's
    EXPECT_EQ(uitest::lastBox().caption, "SAVE SEQUENCE");
    EXPECT_NE(uitest::lastBox().text.find("Error 8 getting a buffer"), std::string::npos) << uitest::lastBox().text;
    EXPECT_FALSE(Exists(Dir() + "/none.tif"));
}

// A sequence of more than 999 frames is numbered with four digits, and
// loads back from any of its files.
TEST_F(SequencePage, LongSequencesTakeMoreDigits)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence(64, 2));
    ASSERT_NO_FATAL_FAILURE(Settle(1000, kRowMono8));
    Frames f = BoardFrames(1000, 64);
    Fill(f, 1);
    std::vector<uint8_t> const last = Pixels(f, 999);
    uitest::check(Control(kCompleteSequence), true);
    uitest::pump();
    std::string const base = Dir() + "/long";
    uitest::scriptFileDialog(base + ".raw", 4);
    ClickQuiet(kSave);
    EXPECT_TRUE(Exists(base + "0001.raw"));
    EXPECT_TRUE(Exists(base + "1000.raw"));
    EXPECT_FALSE(Exists(base + "001.raw"));
    Clear(f);
    uitest::scriptFileDialog(base + "0500.raw", 4);
    ClickQuiet(kLoad);
    EXPECT_EQ(Pixels(f, 999), last);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
}

// The facade's save goes through the Sequence page: the frames asked for,
// under the name the save dialog gives.
TEST_F(SequencePage, TheFacadeSavesThroughTheSequencePage)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(3, kRowMono8));
    std::string const base = Dir() + "/facade";
    uitest::scriptFileDialog(base + ".raw", 4);
    u32 camera = 0;
    ASSERT_EQ(panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera), QVL_OK);
    panel->SaveSequence(camera, 1, 2);
    uitest::pump();
    EXPECT_TRUE(Exists(base + "001.raw"));
    EXPECT_TRUE(Exists(base + "002.raw"));
    EXPECT_FALSE(Exists(base + "003.raw"));
}

// With format transfer on and the display off, Save Processed Buffer
// writes each frame as converted into the processed buffer; a conversion
// the library does not have stops the save.
TEST_F(SequencePage, ProcessedBufferSavedFrameByFrame)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8, false, true));
    Frames f = BoardFrames(2, 64);
    Fill(f, 11);
    std::vector<uint8_t> const first = Pixels(f, 0), second = Pixels(f, 1);
    ASSERT_TRUE(Enabled(kSaveProcessed));
    uitest::check(Control(kSaveProcessed), true);
    uitest::check(Control(kCompleteSequence), true);
    uitest::pump();
    std::string const base = Dir() + "/processed";
    uitest::scriptFileDialog(base + ".tif", 1);
    ClickQuiet(kSave);
    EXPECT_EQ(uitest::boxCount(), 0u) << uitest::lastBox().text;
    Clear(f);
    uitest::scriptFileDialog(base + "001.tif", 2);
    ClickQuiet(kLoad);
    EXPECT_EQ(Pixels(f, 0), first);
    EXPECT_EQ(Pixels(f, 1), second); // not the frame converted last
    // Mono into YUV 4:2:2 is no conversion of the library.
    ASSERT_TRUE(Enabled(kProcessedFormat));
    Pick(kProcessedFormat, 13);
    ASSERT_EQ(ApplyPage(), 0);
    ASSERT_NO_FATAL_FAILURE(Capture());
    uitest::resetBoxes();
    uitest::scriptFileDialog(Dir() + "/yuv.tif", 1);
    ClickQuiet(kSave);
    EXPECT_EQ(uitest::boxCount(), 1u);
    EXPECT_EQ(uitest::lastBox().caption, "SAVE SEQUENCE");
    EXPECT_NE(uitest::lastBox().text.find("not implemented"), std::string::npos) << uitest::lastBox().text;
    EXPECT_FALSE(Exists(Dir() + "/yuv001.tif"));
    ExpectWaitCursorRestored();
}

TEST_F(SequencePage, RefreshBoundsTheBoardsNumberOfImages)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence());
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8));
    Set(QVL_ACQ_NUM_IMAGES, 40000);
    EXPECT_EQ(SendMessageA(Page(), WM_USER + 10, 0, 0), 0);
    EXPECT_EQ(Text(kLength), "32767");
}

TEST_F(SequencePage, AFileLargerThanTheBufferIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(OpenSequence(64, 16));
    ASSERT_NO_FATAL_FAILURE(Settle(2, kRowMono8));
    // A frame of 64 x 16 saved, then the capture made smaller.
    std::string const big = Dir() + "/big.tif";
    uitest::scriptFileDialog(big, 1);
    ClickQuiet(kSave);
    ASSERT_TRUE(Exists(big));
    Set(QVL_ROI_XLENGTH, 32);
    Set(QVL_ROI_YLENGTH, 8);
    ASSERT_EQ(ApplyPage(), 0);
    ASSERT_NO_FATAL_FAILURE(Capture());
    Frames f = BoardFrames(2, 32);
    ASSERT_EQ(f.height, 8u);
    Fill(f, 3);
    std::vector<uint8_t> const before = Pixels(f, 0);
    std::vector<uint8_t> const neighbour = Pixels(f, 1);
    std::ofstream(Dir() + "/big.raw") << std::string(f.stride * f.height + 1, 'x');
    // A host's own toolkit image, which the loads must leave alone.
    uint32_t const host = IMK_image_create();
    ASSERT_FALSE(IMK_IS_ERROR(host));
    IMK_image_set_parameter(host, IMK_PARAM_WIDTH, 77);
    for (auto [name, filter] : {std::pair{"/big.tif", 2u}, {"/big.raw", 4u}}) {
        uitest::resetBoxes();
        uitest::scriptFileDialog(Dir() + name, filter);
        ClickQuiet(kLoad);
        EXPECT_EQ(uitest::lastBox().caption, "LOAD SEQUENCE") << name;
        EXPECT_NE(uitest::lastBox().text.find("does not fit"), std::string::npos) << uitest::lastBox().text;
        EXPECT_EQ(Pixels(f, 0), before) << name;
        EXPECT_EQ(Pixels(f, 1), neighbour) << name;
    }
    EXPECT_EQ(IMK_get_width(host), 77u);
    IMK_image_destroy(host);
}

} // namespace
} // namespace paneltest
