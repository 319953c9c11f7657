// Internal: the text model of edits (lines split at CR LF, selection,
// caret), kept apart from the window so it is tested and reasoned about on
// its own.
#pragma once

#include <string>
#include <vector>

namespace qvlctl {

struct EditText {
    std::string text;
    int anchor = 0; // selection start as set
    int caret = 0;  // selection end, where the caret is
    int limit = 30000;

    int length() const { return (int)text.size(); }
    int selStart() const { return anchor < caret ? anchor : caret; }
    int selEnd() const { return anchor < caret ? caret : anchor; }
    // First character of each line; a line ends before its CR LF.
    std::vector<int> lineStarts() const;
    int lineCount() const { return (int)lineStarts().size(); }
    int lineOf(int index) const;
    int lineStart(int line) const;
    int lineLength(int line) const;
    // Clamps a position to the text, never inside a CR LF pair.
    int clamp(int index) const;
    // Replaces the selection with s (cut to the limit); the caret follows
    // the insertion. Returns whether the text changed.
    bool replaceSelection(const std::string& s);
    // Deletes the selection, or the character (CR LF as one) before or
    // after the caret. Returns whether the text changed.
    bool erase(bool forward);
    // Moves the caret (extending the selection when asked).
    void moveTo(int index, bool extend);
    // The caret one character left or right, one line up or down (same
    // column), at the start or end of its line.
    int left() const;
    int right() const;
    int vertical(int lines) const;
    int home() const { return lineStart(lineOf(caret)); }
    int end() const { return lineStart(lineOf(caret)) + lineLength(lineOf(caret)); }
};

} // namespace qvlctl
