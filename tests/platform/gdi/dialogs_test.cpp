// Message boxes and file dialogs: scripted answers, windowed boxes answered
// by clicks and keys from an action and fitted to the desktop, the flags of
// file dialogs enforced on scripted answers, and bad records refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform_messagebox.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "user_test_support.h"
#include "winui.h"

namespace {

// Each test gets a fresh owner window, a private folder holding one file a.cfg, emptied box and
// file-dialog records, and QvlMessageBoxQuiet set to TRUE; TearDown undoes these in roughly the
// reverse order.
class Dialogs : public usertest::ManualClock {
protected:
    void SetUp() override
    {
        ManualClock::SetUp();
        // Records are cleared here so counts such as unscriptedBoxes() and boxCount() start at
        // zero in every test.
        uitest::resetBoxes();
        uitest::resetFileDialogs();
        QvlMessageBoxQuiet(TRUE);
        owner_ = usertest::makeTop("owner");
        // The process id keeps separate processes running this binary from sharing one folder;
        // mkdir's result is ignored, so a folder left from an earlier run is reused.
        folder_ = ::testing::TempDir() + "qvl_dialogs_" + std::to_string(GetCurrentProcessId());
        mkdir(folder_.c_str(), 0700);
        // The one-byte a.cfg is what OFN_FILEMUSTEXIST accepts, what the overwrite prompt fires
        // on, and what the listings expect to show.
        std::ofstream(folder_ + "/a.cfg") << "x";
        // Pumping lets the owner's creation messages run before the test body starts.
        uitest::pump();
    }
    void TearDown() override
    {
        // The owner goes first and its messages are pumped; the folder's removal succeeds only
        // when it is empty, so tests that add files remove them themselves.
        DestroyWindow(owner_);
        uitest::pump();
        std::remove((folder_ + "/a.cfg").c_str());
        std::remove(folder_.c_str());
        QvlMessageBoxQuiet(FALSE);
        uitest::resetBoxes();
        uitest::resetFileDialogs();
        ManualClock::TearDown();
    }
    HWND owner_ = nullptr;
    std::string folder_;
};

// Boxes ---------------------------------------------------------------------------

TEST_F(Dialogs, AScriptedAnswerIsRecordedAndShowsNoWindow)
{
    // Counted beforehand so the check after the call shows that a scripted answer made no new
    // top-level window.
    size_t const windows = uitest::topLevelWindows().size();
    uitest::scriptBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxA(owner_, "Replace it?", "Save", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(uitest::topLevelWindows().size(), windows);
    uitest::BoxRecord const r = uitest::lastBox();
    EXPECT_EQ(r.caption, "Save");
    EXPECT_EQ(r.text, "Replace it?");
    EXPECT_EQ(r.type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(r.owner, owner_);
    EXPECT_EQ(r.answer, IDNO);
    EXPECT_EQ(uitest::unscriptedBoxes(), 0u);
    // Unscripted: the default button, counted.
    EXPECT_EQ(MessageBoxA(owner_, "?", "c", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    // MB_DEFBUTTON2 on Yes/No/Cancel makes No the default, hence IDNO; boxCount() counts both
    // calls, scripted or not.
    EXPECT_EQ(uitest::unscriptedBoxes(), 1u);
    EXPECT_EQ(uitest::boxCount(), 2u);
}

TEST_F(Dialogs, WindowedBoxesAreAnsweredByClicksAndKeys)
{
    // act runs with the box's handle while the box is up and must end it; answer is what
    // MessageBoxA should then return.
    struct Case {
        const char* name;
        UINT type;
        std::function<void(HWND)> act;
        int answer;
    };
    // Builds an action that clicks the box's button whose text is label.
    auto clickLabel = [](const char* label) {
        return [label](HWND box) { uitest::click(uitest::findByText(box, label)); };
    };
    // Return takes the default (MB_DEFBUTTON2 on Yes/No gives IDNO); Escape gives IDCANCEL when a
    // Cancel button exists and IDOK on a lone OK.
    std::vector<Case> const cases = {
        {"click Cancel", MB_OKCANCEL, clickLabel("Cancel"), IDCANCEL},
        {"click Yes", MB_YESNOCANCEL, clickLabel("Yes"), IDYES},
        {"Return takes the default", MB_YESNO | MB_DEFBUTTON2, [](HWND) { uitest::key(VK_RETURN, 0, '\r'); }, IDNO},
        {"Escape cancels", MB_RETRYCANCEL, [](HWND) { uitest::key(VK_ESCAPE, 0, 27); }, IDCANCEL},
        {"Escape on OK alone", MB_OK, [](HWND) { uitest::key(VK_ESCAPE, 0, 27); }, IDOK},
        {"Escape without Cancel does nothing", MB_YESNO,
         [](HWND box) {
             // Without a Cancel button Escape leaves the box open, so No is clicked to end it.
             uitest::key(VK_ESCAPE, 0, 27);
             EXPECT_TRUE(IsWindow(box));
             uitest::click(uitest::findByText(box, "No"));
         },
         IDNO},
        {"close box of OK alone", MB_OK, [](HWND box) { uitest::closeWindow(box); }, IDOK},
    };
    for (const Case& c : cases) {
        // Filled in by the action while the box is up and read only after MessageBoxA returns.
        HWND seen = nullptr;
        bool ownerEnabled = true;
        std::string text;
        uitest::scriptBoxAction([&](HWND box) {
            seen = box;
            // Sampled inside the action, this shows the owner is disabled while the box is modal;
            // it is checked again after return.
            ownerEnabled = IsWindowEnabled(owner_) != FALSE;
            text = uitest::text(uitest::findByText(box, "Is it?"));
            c.act(box);
        });
        // MessageBoxA returns only after the action has closed the box.
        EXPECT_EQ(MessageBoxA(owner_, "Is it?", "Question", c.type), c.answer) << c.name;
        EXPECT_EQ(uitest::lastBox().answer, c.answer) << c.name;
        EXPECT_FALSE(ownerEnabled) << c.name;
        EXPECT_EQ(text, "Is it?") << c.name;
        EXPECT_TRUE(IsWindowEnabled(owner_)) << c.name;
        // After return the box handle is destroyed, so className() of it yields an empty string.
        EXPECT_FALSE(IsWindow(seen)) << c.name;
        EXPECT_EQ(uitest::className(seen), "") << c.name;
    }
    // Every box in the loop was ended by its action, so none counts as unscripted.
    EXPECT_EQ(uitest::unscriptedBoxes(), 0u);
}

// A report of 1,300 characters on one line: ten-character words, the reason
// last.
std::string longReport()
{
    // Each "frame%04d " word is 5 + 4 + 1 = 10 characters; 129 of them make 1290, and "overflowed"
    // adds 10 for 1300.
    std::string line;
    char word[16];
    for (int i = 0; i < 129; ++i) {
        std::snprintf(word, sizeof word, "frame%04d ", i);
        line += word;
    }
    return line + "overflowed";
}

// Splits at '\n' only, keeping any '\r'; the result always has at least one element, so "" gives
// {""} and "a\n" gives {"a", ""}.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// Bounds are inclusive, so a rectangle equal to outer counts as within it.
bool within(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

struct FitCase {
    const char* name;
    const char* desktop;
    std::string text;
    UINT type;
    const char* joint; // what a line break of the shown text stands for in the caller's text
    bool cut;          // only the first lines fit the screen
    SIZE client;       // the box's client size, when it is known ({0, 0}: not checked)
};

// The box lies on the desktop, its controls inside it, every shown line
// painted in full, and the shown text is the caller's (or its beginning).
void checkFit(HWND box, const FitCase& c)
{
    // The box's window rectangle must lie inside (0, 0, width, height) of the current desktop.
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    EXPECT_TRUE(within(uitest::windowRect(box), RECT{0, 0, d.width, d.height})) << c.name;
    RECT client = uitest::clientRect(box);
    // With a null target, MapWindowPoints converts the client rectangle, treated as two POINTs, to
    // screen coordinates, matching the children's window rectangles it is compared with.
    MapWindowPoints(box, nullptr, (POINT*)&client, 2);
    // Size is checked only when a case gives one, e.g. 158 by 64 for "Is it?".
    if (c.client.cx != 0) {
        EXPECT_EQ(client.right - client.left, c.client.cx) << c.name;
        EXPECT_EQ(client.bottom - client.top, c.client.cy) << c.name;
    }
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        EXPECT_TRUE(within(uitest::windowRect(child), client)) << c.name << ": " << uitest::text(child).substr(0, 20);
    // The text label is looked up by control id 0xFFFF.
    HWND const label = GetDlgItem(box, 0xFFFF);
    std::vector<std::string> const lines = linesOf(uitest::text(label));
    RECT const at = uitest::windowRect(label);
    uitest::Picture const screen = uitest::capture();
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(uitest::readText(screen, at.left + 1, at.top + (int)i * 12), lines[i]) << c.name << " line " << i;
        // joint replaces each shown break: " " where wrapping consumed a space, "" where a long
        // word was broken, "\n" where the caller wrote the break.
        joined += (i == 0 ? "" : c.joint) + lines[i];
    }
    std::string expected = c.text;
    // The caller's "\r\n" shows as one break, so "stopped.\r\n\nCheck" is expected as
    // "stopped.\n\nCheck", which the lines "…stopped.", "", "Check the cable." rejoin with "\n".
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    // For a cut text, at least two lines must show and fewer characters than given; the expected
    // text is trimmed to the shown length, so the shown text must be its beginning.
    if (c.cut) {
        EXPECT_GT(lines.size(), 1u) << c.name;
        EXPECT_LT(joined.size(), expected.size()) << c.name;
        expected.resize(std::min(joined.size(), expected.size()));
    }
    EXPECT_EQ(joined, expected) << c.name;
}

// Long lines wrap at spaces within a share of the desktop's width (a word
// longer than that is broken), explicit breaks stay, a text taller than the
// screen is cut above the buttons, and a short text keeps its narrow box.
TEST_F(Dialogs, AWindowedBoxFitsTheDesktopAndShowsItsText)
{
    // The destructor restores the starting desktop configuration even when an ASSERT below ends
    // the test early.
    struct KeptDesktop {
        qvl::gdi::DesktopConfig config = qvl::gdi::CurrentDesktopConfig();
        ~KeptDesktop() { qvl::gdi::SetDesktop(config); }
    } const kept;
    std::string const report = longReport();
    ASSERT_EQ(report.size(), 1300u);
    std::string const breaks = "The grabber stopped.\r\n\nCheck the cable.";
    std::vector<FitCase> const cases = {
        {"a long line on a large desktop", "1280x1024x32", report, MB_OK, " ", false, {}},
        {"a long line on a small desktop", "640x480x32", report, MB_OKCANCEL, " ", false, {}},
        {"a long line too tall for a tiny desktop", "320x240x32", report, MB_YESNOCANCEL, " ", true, {}},
        {"a word longer than the width", "800x600x32", std::string(1300, 'w'), MB_OK, "", false, {}},
        {"explicit breaks", "1280x1024x32", breaks, MB_OK, "\n", false, {140, 88}},
        {"a short line", "1280x1024x32", "Is it?", MB_YESNO, "\n", false, {158, 64}},
    };
    for (const FitCase& c : cases) {
        ASSERT_TRUE(uitest::setDesktop(c.desktop)) << c.name;
        bool shown = false;
        uitest::scriptBoxAction([&](HWND box) {
            // Pumping lets the box paint before checkFit captures the screen.
            uitest::pump();
            shown = true;
            checkFit(box, c);
            // Return ends each box with its default button; MessageBoxA's result is not checked
            // here.
            uitest::key(VK_RETURN, 0, '\r');
        });
        MessageBoxA(owner_, c.text.c_str(), "Failure", c.type);
        EXPECT_TRUE(shown) << c.name;
        // Only the first 1023 characters are compared, so a 1300-character text is recorded cut to
        // 1023 while short texts are recorded whole.
        EXPECT_EQ(uitest::lastBox().text, c.text.substr(0, 1023)) << c.name; // recorded as the caller gave it
    }
}

// File dialogs -------------------------------------------------------------------------

struct FileCall {
    bool save = false;
    DWORD flags = 0;
    const char* defExt = nullptr;
    // 260 matches the char[260] buffers most tests pass.
    DWORD maxFile = 260;
    // Null by default, which is why the overwrite prompt's box has no owner.
    HWND owner = nullptr;
};

// Fills ofn afresh and runs the Save or Open dialog; ofn is returned to the caller for
// nFileOffset, nFileExtension and nFilterIndex. folder must outlive the call, since only its
// c_str() pointer is stored.
BOOL runDialog(const std::string& folder, const FileCall& call, char* file, OPENFILENAMEA& ofn)
{
    // Zeroing the whole record keeps fields set by an earlier case from carrying over.
    ofn = OPENFILENAMEA{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = call.owner;
    // Embedded NULs split two filter pairs, and the literal's own NUL ends the list: index 1 is
    // *.cfg, index 2 is *.*.
    ofn.lpstrFilter = "Configurations\0*.cfg\0All\0*.*\0";
    // Starts at 1; the cases expect 2 back when the answer picked the second filter.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = call.maxFile;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.lpstrTitle = "Choose";
    ofn.Flags = call.flags;
    ofn.lpstrDefExt = call.defExt;
    return call.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
}

TEST_F(Dialogs, FileDialogAnswersMeetTheFlags)
{
    struct Case {
        const char* name;
        FileCall call;
        std::vector<const char*> answers; // null: cancel
        const char* result;               // relative to the folder; null: FALSE
        // How many scripted answers the flags must turn down before one is taken.
        size_t refused;
    };
    // With OFN_PATHMUSTEXIST, Save refuses no/x.cfg for its missing folder yet accepts a missing
    // file; defExt "cfg" turns "named" into "named.cfg" but leaves "named.txt".
    std::vector<Case> const cases = {
        {"open an existing file", {false, OFN_FILEMUSTEXIST}, {"a.cfg"}, "a.cfg", 0},
        {"a missing file is refused, the next taken", {false, OFN_FILEMUSTEXIST}, {"b.cfg", "a.cfg"}, "a.cfg", 1},
        {"refused with none left is a cancel", {false, OFN_FILEMUSTEXIST}, {"b.cfg"}, nullptr, 1},
        {"a missing folder", {true, OFN_PATHMUSTEXIST}, {"no/x.cfg", "x.cfg"}, "x.cfg", 1},
        {"a missing file may be saved", {true, OFN_PATHMUSTEXIST}, {"new.cfg"}, "new.cfg", 0},
        {"the default extension", {true, 0, "cfg"}, {"named"}, "named.cfg", 0},
        {"an extension given stays", {true, 0, "cfg"}, {"named.txt"}, "named.txt", 0},
        {"cancel", {false, 0}, {nullptr}, nullptr, 0},
        {"nothing scripted is a cancel", {false, 0}, {}, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Reset per case so fileDialogs() holds only this call's record.
        uitest::resetFileDialogs();
        // Answers are queued in order; the 2 passed with each one is what the checks below expect
        // back as nFilterIndex.
        for (const char* a : c.answers) {
            if (a)
                uitest::scriptFileDialog(a, 2);
            else
                uitest::scriptFileDialogCancel();
        }
        char file[260] = "";
        OPENFILENAMEA ofn;
        BOOL const ok = runDialog(folder_, c.call, file, ofn);
        // A FALSE return must match a case with no result.
        ASSERT_EQ(ok != FALSE, c.result != nullptr) << c.name;
        auto const records = uitest::fileDialogs();
        // One dialog call makes one record, with refused answers listed inside it.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].refused.size(), c.refused) << c.name;
        EXPECT_EQ(records[0].title, "Choose");
        // A cancel, including one forced by running out of answers, returns FALSE with
        // CommDlgExtendedError() 0 and records an empty result.
        if (!c.result) {
            EXPECT_EQ(CommDlgExtendedError(), 0u) << c.name;
            EXPECT_EQ(records[0].result, "") << c.name;
            continue;
        }
        std::string const expected = folder_ + "/" + c.result;
        EXPECT_EQ(std::string(file), expected) << c.name;
        EXPECT_EQ(records[0].result, expected) << c.name;
        // nFileOffset points past the folder and its "/", so folder_ + "/named.cfg" yields
        // "named.cfg".
        EXPECT_EQ(std::string(file + ofn.nFileOffset), c.result) << c.name;
        // nFileExtension points past the last dot, so "named.txt" yields "txt"; every case with a
        // result has a dot.
        EXPECT_EQ(std::string(file + ofn.nFileExtension), strrchr(c.result, '.') + 1) << c.name;
        EXPECT_EQ(ofn.nFilterIndex, 2u) << c.name;
    }
}

TEST_F(Dialogs, SavingOverAnExistingFileAsksABox)
{
    // IDYES keeps a.cfg; IDNO turns it down and the next scripted answer, b.cfg, is taken.
    for (int answer : {IDYES, IDNO}) {
        uitest::resetFileDialogs();
        // Scripted before the dialog runs, so the overwrite box raised inside it takes this
        // answer.
        uitest::scriptBoxAnswer(answer);
        uitest::scriptFileDialog("a.cfg");
        uitest::scriptFileDialog("b.cfg");
        char file[260] = "";
        OPENFILENAMEA ofn;
        ASSERT_TRUE(runDialog(folder_, FileCall{true, OFN_OVERWRITEPROMPT}, file, ofn));
        EXPECT_EQ(std::string(file), folder_ + (answer == IDYES ? "/a.cfg" : "/b.cfg"));
        // The box names the file, and its owner is null because hwndOwner is null.
        EXPECT_NE(uitest::lastBox().text.find("a.cfg"), std::string::npos);
        EXPECT_EQ(uitest::lastBox().owner, nullptr);
        // In the IDYES pass b.cfg stays queued, so it is cleared here.
        uitest::resetFileDialogs();
    }
}

// The windowed dialog: a person types a path, picks a filter and clicks
// Open; a refused path shows a box and the dialog stays up.
TEST_F(Dialogs, TheWindowedFileDialogIsAnsweredAsAPersonWould)
{
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        const char* result; // null: cancelled
        size_t refused;
    };
    // The control with id 1152 is the one the cases type paths into.
    auto path = [](HWND d) { return GetDlgItem(d, 1152); };
    // Home then Shift+End selects the edit's whole line, so the typed text replaces it.
    auto replacePath = [path](HWND d, const char* text) {
        uitest::click(path(d));
        uitest::key(VK_HOME);
        uitest::key(VK_END, uitest::kShift);
        uitest::typeKeys(text);
    };
    // Set inside the first case and checked after the loop, against the listing taken while the
    // *.cfg filter was still in force.
    std::string listed;
    std::vector<Case> const cases = {
        {"typed and opened",
         [&](HWND d) {
             listed = uitest::text(GetDlgItem(d, 1120));
             EXPECT_FALSE(IsWindowEnabled(owner_));
             uitest::type(path(d), "a.cfg");
             ASSERT_TRUE(uitest::selectCombo(GetDlgItem(d, 1136), "All"));
             uitest::click(uitest::findByText(d, "Open"));
         },
         "a.cfg", 0},
        {"refused, then another",
         [&](HWND d) {
             // The refusal of a missing file raises a box, which needs its own scripted answer.
             uitest::scriptBoxAnswer(IDOK);
             uitest::type(path(d), "missing.cfg\n"); // Return presses Open
             EXPECT_TRUE(IsWindow(d));
             EXPECT_NE(uitest::lastBox().text.find("no such file"), std::string::npos);
             // The edit still holds "missing.cfg", so its whole line is replaced.
             replacePath(d, "a.cfg\n");
         },
         "a.cfg", 1},
        {"cancelled", [](HWND d) { uitest::click(uitest::findByText(d, "Cancel")); }, nullptr, 0},
        {"closed", [](HWND d) { uitest::closeWindow(d); }, nullptr, 0},
    };
    for (const Case& c : cases) {
        uitest::resetFileDialogs();
        uitest::scriptFileDialogAction(c.act);
        char file[260] = "";
        OPENFILENAMEA ofn;
        BOOL const ok = runDialog(folder_, FileCall{false, OFN_FILEMUSTEXIST, nullptr, 260, owner_}, file, ofn);
        EXPECT_EQ(ok != FALSE, c.result != nullptr) << c.name;
        EXPECT_TRUE(IsWindowEnabled(owner_)) << c.name;
        // Only the first case changes the filter; it is the one case with no refusal and a result.
        if (c.refused == 0 && c.result) {
            EXPECT_EQ(ofn.nFilterIndex, 2u) << c.name;
        }
        auto const records = uitest::fileDialogs();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].refused.size(), c.refused) << c.name;
        if (c.result) {
            EXPECT_EQ(std::string(file), folder_ + "/" + c.result) << c.name;
        } else {
            EXPECT_EQ(CommDlgExtendedError(), 0u) << c.name;
        }
    }
    EXPECT_EQ(listed, "../\r\na.cfg");
}

// The Save box opens with its name selected, so what a person types
// replaces it; Ctrl+A selects it again; a typed folder that does not exist
// is said in a box and the box stays where it was. In the Open box the
// clicked file's line is shown selected.
TEST_F(Dialogs, TheWindowedFileDialogTakesATypedNameAndSaysWhenAFolderIsMissing)
{
    auto path = [](HWND d) { return GetDlgItem(d, 1152); };
    auto selection = [](HWND edit) {
        DWORD start = 0, end = 0;
        // EM_GETSEL writes the selection's start and end through the two pointers.
        SendMessageA(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
        return std::make_pair(start, end);
    };
    struct Case {
        const char* name;
        bool save;
        std::function<void(HWND)> act;
        const char* result;
    };
    std::vector<Case> const cases = {
        {"typing replaces the name", true,
         [&](HWND d) {
             EXPECT_EQ(uitest::text(path(d)), "*.cfg");
             EXPECT_EQ(GetFocus(), path(d));
             EXPECT_EQ(selection(path(d)), std::make_pair(DWORD{0}, DWORD{5}));
             uitest::typeKeys("first.cfg");
             EXPECT_EQ(uitest::text(path(d)), "first.cfg");
             uitest::key('A', uitest::kControl);
             // Ctrl+A selects all nine characters of "first.cfg".
             EXPECT_EQ(selection(path(d)), std::make_pair(DWORD{0}, DWORD{9}));
             uitest::scriptBoxAnswer(IDOK);
             uitest::typeKeys("nosuch/x.cfg\n");
             EXPECT_TRUE(IsWindow(d));
             EXPECT_NE(uitest::lastBox().text.find("nosuch/"), std::string::npos) << uitest::lastBox().text;
             EXPECT_NE(uitest::lastBox().text.find("does not exist"), std::string::npos);
             EXPECT_EQ(uitest::text(GetDlgItem(d, 1120)), "../\r\na.cfg") << "the listing stays";
             uitest::scriptBoxAnswer(IDOK);
             uitest::typeKeys("nosuch/*.cfg\n"); // a pattern in a missing folder
             EXPECT_NE(uitest::lastBox().text.find("does not exist"), std::string::npos);
             EXPECT_EQ(uitest::text(GetDlgItem(d, 1120)), "../\r\na.cfg");
             // Ctrl+A again so "saved.cfg" replaces whatever the refusals left.
             uitest::key('A', uitest::kControl);
             uitest::typeKeys("saved.cfg\n");
         },
         "saved.cfg"},
        {"the clicked file is shown selected", false,
         [&](HWND d) {
             HWND const listing = GetDlgItem(d, 1120);
             POINT p{20, 1 + 12 * 1 + 6};
             ClientToScreen(listing, &p);
             uitest::clickAt(p);
             uitest::pump();
             EXPECT_EQ(uitest::text(path(d)), "a.cfg");
             EXPECT_EQ(GetFocus(), listing);
             // "../\r\n" is five characters, so "a.cfg" spans offsets 5 to 10.
             EXPECT_EQ(selection(listing), std::make_pair(DWORD{5}, DWORD{10})) << "line 1 of \"../\\r\\na.cfg\"";
             uitest::click(uitest::findByText(d, "Open"));
         },
         "a.cfg"},
    };
    for (const Case& c : cases) {
        uitest::resetFileDialogs();
        uitest::scriptFileDialogAction(c.act);
        char file[260] = "*.cfg";
        OPENFILENAMEA ofn;
        // Flags are 0, so no existence check applies; this is why the Save case may end with a new
        // file name.
        BOOL const ok = runDialog(folder_, FileCall{c.save, 0, nullptr, 260, owner_}, file, ofn);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(std::string(file), folder_ + "/" + c.result) << c.name;
    }
}

// Going through folders: a click on a listed folder enters it ("../" goes
// up), a click on a file names it, a typed pattern or the filter list
// chooses the files listed, a typed folder is entered.
TEST_F(Dialogs, TheWindowedFileDialogGoesThroughFoldersAsAPersonWould)
{
    // These extra files are removed at the end of the test so the fixture's folder removal finds
    // the folder empty.
    std::string const sub = folder_ + "/sub";
    mkdir(sub.c_str(), 0700);
    std::ofstream(sub + "/b.cfg") << "x";
    std::ofstream(folder_ + "/c.txt") << "x";
    char real[PATH_MAX];
    // Expected paths are built from the resolved folder, since both the "Look in:" label and the
    // results are compared against it.
    ASSERT_NE(realpath(folder_.c_str(), real), nullptr);
    std::string const top = real;
    auto listing = [](HWND d) { return uitest::text(GetDlgItem(d, 1120)); };
    auto clickLine = [](HWND d, int line) {
        POINT p{20, 1 + 12 * line + 6};
        ClientToScreen(GetDlgItem(d, 1120), &p);
        uitest::clickAt(p);
        uitest::pump();
    };
    auto typePath = [](HWND d, const char* text) {
        uitest::click(GetDlgItem(d, 1152));
        uitest::key(VK_HOME);
        uitest::key(VK_END, uitest::kShift);
        uitest::typeKeys(text);
        uitest::pump();
    };
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        std::string result; // empty: cancelled
    };
    std::vector<Case> const cases = {
        {"a listed folder entered, a file clicked",
         [&](HWND d) {
             // Folders are listed with a trailing "/" after "../"; c.txt is hidden by the *.cfg
             // filter.
             EXPECT_EQ(listing(d), "../\r\nsub/\r\na.cfg");
             clickLine(d, 1);
             EXPECT_EQ(uitest::text(GetDlgItem(d, 1088)), "Look in: " + top + "/sub");
             EXPECT_EQ(listing(d), "../\r\nb.cfg");
             clickLine(d, 1);
             EXPECT_EQ(uitest::text(GetDlgItem(d, 1152)), "b.cfg");
             uitest::click(uitest::findByText(d, "Open"));
         },
         top + "/sub/b.cfg"},
        {"up again",
         [&](HWND d) {
             clickLine(d, 1);
             clickLine(d, 0);
             EXPECT_EQ(listing(d), "../\r\nsub/\r\na.cfg");
             clickLine(d, 2);
             uitest::key(VK_RETURN, 0, '\r');
         },
         top + "/a.cfg"},
        {"a typed pattern and the filter list",
         [&](HWND d) {
             // A typed pattern with Return changes the listing instead of closing the dialog.
             typePath(d, "*.txt\n");
             EXPECT_TRUE(IsWindow(d));
             EXPECT_EQ(listing(d), "../\r\nsub/\r\nc.txt");
             ASSERT_TRUE(uitest::selectCombo(GetDlgItem(d, 1136), "All"));
             uitest::pump();
             EXPECT_EQ(listing(d), "../\r\nsub/\r\na.cfg\r\nc.txt");
             // Cancel leaves the case's result empty, which the loop reads as FALSE.
             uitest::click(uitest::findByText(d, "Cancel"));
         },
         ""},
        {"a typed folder",
         [&](HWND d) {
             // A typed folder is entered and the name edit cleared, so the next typed name is
             // relative to sub.
             typePath(d, "sub\n");
             EXPECT_EQ(listing(d), "../\r\nb.cfg");
             EXPECT_EQ(uitest::text(GetDlgItem(d, 1152)), "");
             typePath(d, "b.cfg\n");
         },
         top + "/sub/b.cfg"},
    };
    for (const Case& c : cases) {
        uitest::resetFileDialogs();
        uitest::scriptFileDialogAction(c.act);
        // PATH_MAX rather than 260, since the resolved paths may be longer.
        char file[PATH_MAX] = "";
        OPENFILENAMEA ofn;
        BOOL const ok = runDialog(folder_, FileCall{false, OFN_FILEMUSTEXIST, nullptr, PATH_MAX, owner_}, file, ofn);
        EXPECT_EQ(ok != FALSE, !c.result.empty()) << c.name;
        if (ok) {
            EXPECT_EQ(std::string(file), c.result) << c.name;
        }
    }
    std::remove((sub + "/b.cfg").c_str());
    std::remove(sub.c_str());
    std::remove((folder_ + "/c.txt").c_str());
}

TEST_F(Dialogs, BadRecordsAndShortBuffersFailWithTheirReason)
{
    uitest::scriptFileDialog("a.cfg");
    char file[8] = "";
    OPENFILENAMEA ofn;
    // The full result is folder_ + "/a.cfg", which cannot fit in an 8-byte buffer with nFileOffset
    // 8.
    EXPECT_FALSE(runDialog(folder_, FileCall{false, 0, nullptr, sizeof file}, file, ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
    WORD needed;
    // The needed size sits in the buffer's first two bytes; memcpy reads it whatever the buffer's
    // alignment.
    memcpy(&needed, file, sizeof needed);
    // "/a.cfg" is 6 characters plus the terminating NUL, so a 20-character folder needs 27.
    EXPECT_EQ(needed, (WORD)(folder_.size() + 7));

    OPENFILENAMEA bad{};
    // One byte short of the record's size fails with CDERR_STRUCTSIZE.
    bad.lStructSize = sizeof bad - 1;
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_STRUCTSIZE);
    bad.lStructSize = sizeof bad;
    // With the size right but lpstrFile null, the failure is CDERR_INITIALIZATION.
    EXPECT_FALSE(GetSaveFileNameA(&bad)); // no file buffer
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_INITIALIZATION);
    EXPECT_FALSE(GetOpenFileNameA(nullptr));
}

} // namespace
