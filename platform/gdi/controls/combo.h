// Internal: a combo box's state and its popup list.
#pragma once

#include "controls.h"

namespace qvlctl {

struct Row {
    std::string text;
    LPARAM data; // pointer size
};

struct Combo {
    std::vector<Row> rows;
    int selected = -1;
    int hot = -1;        // the row under the keyboard while the list is open
    HWND list = nullptr; // the open list
    bool focused = false;
};

// Opens the popup list below the combo (CBN_DROPDOWN first); closes it
// (CBN_CLOSEUP after).
void openList(HWND combo, Combo& c);
void closeList(HWND combo, Combo& c);
// Repaints an open list after its rows changed.
void refreshList(Combo& c);
// A row clicked in the open list.
void pickFromList(HWND combo, int row);
// The combo's mouse messages while its list is open (it holds the capture):
// the list's presses and tracking are handed to it, a press elsewhere closes
// the list; false for a press on the combo itself.
bool listMouse(HWND combo, Combo& c, UINT message, LPARAM lParam);

} // namespace qvlctl
