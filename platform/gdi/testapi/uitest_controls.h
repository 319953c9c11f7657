// Automation that acts as a person would: every action goes through the
// input router (the path a person's mouse and keys take), then lets the
// window's thread settle (the calling thread pumps its own windows; another
// thread's windows are waited for until their queue is idle).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winui.h"

namespace uitest {

// Mouse and keys ---------------------------------------------------------------

// The centre of a screen rectangle: where a click on it lands.
POINT centre(const RECT& screen);
// A click (down and up) at a screen point.
void clickAt(POINT screen);
// A click at the centre of the window's visible rectangle.
void click(HWND hwnd);
// Down at from, one move to to, up there.
void drag(POINT from, POINT to);
// Raw router input, without settling.
void mouseDown(POINT screen);
void mouseUp(POINT screen);
void mouseMove(POINT screen);
enum Modifier : unsigned { kNone = 0, kShift = 1, kControl = 2 };
// A key pressed and released with the modifiers held; the character it
// types (0: none).
void key(UINT vk, unsigned modifiers = kNone, char character = 0);
// Focus by a click, then the keys of text ("\n" = Return, "\t" = Tab,
// "\b" = Backspace).
void type(HWND hwnd, const std::string& text);
// The keys of text to whatever has the focus.
void typeKeys(const std::string& text);
// Lets the thread owning hwnd (or the calling thread) settle.
void settle(HWND hwnd = nullptr);

// Controls ---------------------------------------------------------------------

// The first tab control of a window (itself when it is one), or null.
HWND tabControl(HWND sheet);
// Labels of the tabs in order; the current tab (-1: none).
std::vector<std::string> tabs(HWND sheet);
int currentTab(HWND sheet);
// Clicks the tab with this label; false when there is none.
bool selectTab(HWND sheet, const std::string& label);
// Opens the list by a click and clicks the row (scrolling the list with its
// arrow as a person would); false when there is no such row.
bool selectCombo(HWND combo, int row);
bool selectCombo(HWND combo, const std::string& label);
// Clicks a check box until its state is on (or off).
void check(HWND button, bool on);
// Clicks a scroll bar's (control or SB_HORZ / SB_VERT frame bar's) part
// for code (SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN) n times.
void scroll(HWND hwnd, int bar, int code, int n = 1);
// Drags the thumb to the position.
void dragThumb(HWND hwnd, int bar, int position);
// Clicks the window's close box.
void closeWindow(HWND hwnd);
// Runs fn on the window's thread (a layer-private message the default
// procedure answers) and waits for it; false when it could not run.
bool runOn(HWND hwnd, std::function<void()> fn, DWORD timeoutMs = 10000);

// Reading ---------------------------------------------------------------------

bool checked(HWND button);
std::vector<std::string> comboRows(HWND combo);
int comboSelection(HWND combo);
bool comboOpen(HWND combo);
std::vector<std::string> editLines(HWND edit);
// Selection start and end.
std::pair<int, int> editSelection(HWND edit);
SCROLLINFO scrollInfo(HWND hwnd, int bar);
std::vector<std::string> statusPanes(HWND statusBar);
// The focus window of the thread owning hwnd (the calling thread's when null).
HWND focus(HWND hwnd = nullptr);
// Message boxes ---------------------------------------------------------------------

// The next unanswered box answers this (IDOK, IDYES, ...) without showing.
void scriptBoxAnswer(int answer);
// The next unanswered box is shown as a window and action runs on its
// thread while it is up (click its buttons, press keys).
void scriptBoxAction(std::function<void(HWND box)> action);
// Unscripted boxes and file dialogs show as windows (true), or take their
// default button and cancel.
void realBoxes(bool on);
struct BoxRecord {
    std::string caption;
    std::string text;
    UINT type = 0;
    HWND owner = nullptr;
    int answer = 0;
};
// The last box (empty caption and answer 0 when none was shown), how many
// were shown and how many took their default button unscripted, since the
// last reset.
BoxRecord lastBox();
DWORD boxCount();
DWORD unscriptedBoxes();
void resetBoxes();

// File dialogs ----------------------------------------------------------------------

struct FileDialogRecord {
    bool save = false;
    DWORD flags = 0;
    std::string title;
    std::string initialDir;
    std::string result; // empty when cancelled
    std::vector<std::string> refused;
};
// The next file dialog's answer: a path (relative ones are in the dialog's
// initial folder) and a filter index (0 keeps the caller's); or a cancel.
void scriptFileDialog(const std::string& path, DWORD filterIndex = 0);
void scriptFileDialogCancel();
// The next unanswered file dialog is shown as a window and action runs on
// its thread while it is up (type a path, pick a filter, click Open).
void scriptFileDialogAction(std::function<void(HWND dialog)> action);
std::vector<FileDialogRecord> fileDialogs();
void resetFileDialogs();

// Cursor changes so far (oldest first) and a reset.
std::vector<HCURSOR> cursorHistory();
void resetCursorHistory();

} // namespace uitest
