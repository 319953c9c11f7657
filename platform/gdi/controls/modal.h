// Internal: modal windows of the layer (the windowed message box and file
// dialog): scripted actions and the nested loop they share.
#pragma once

#include <functional>

#include "controls.h"

namespace qvlctl {

// An action a test queued, run on the modal window's thread while it is up.
struct ModalAction {
    void (*fn)(HWND window, void* context) = nullptr;
    void* context = nullptr;
};

// Queues of actions per kind of modal window, and whether unscripted ones
// are shown as windows.
enum class ModalKind { MessageBox, FileDialog };
void queueModalAction(ModalKind kind, ModalAction action);
void setRealModals(bool on);
// Whether unscripted modal windows are shown: while the screen is presented
// (a person is there to answer them) or when a test asks for them.
bool modalWindowsShown();
// The next action for a modal window of this kind; false when the window
// should not be shown (no action queued and modal windows not shown).
bool takeModalAction(ModalKind kind, ModalAction& action);

// The owner's top-level window (a modal window's owner).
HWND topLevelOf(HWND hwnd);
// Runs window modally: its owner disabled, the window shown, active, focus
// on focus (or its first tab stop), the dialog keys through a message
// filter, the action posted to run inside, until done() or the window is
// gone; a WM_QUIT ends the loop and is posted again. Then the owner is
// enabled and active again and the window destroyed. Returns whether
// done() was reached.
bool runModal(HWND window, HWND owner, HWND focus, const ModalAction& action, const std::function<bool()>& done);

} // namespace qvlctl
