// The text model of edits.
#include "edit_text.h"

#include <algorithm>

namespace qvlctl {

std::vector<int> EditText::lineStarts() const
{
    std::vector<int> starts{0};
    // Only a CR immediately followed by LF breaks a line; a lone CR or LF stays inside its line.
    // "a\r\nb" gives the starts {0, 3}.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') starts.push_back((int)i + 2);
    return starts;
}

int EditText::lineOf(int index) const
{
    std::vector<int> const s = lineStarts();
    return (int)(std::upper_bound(s.begin(), s.end(), std::clamp(index, 0, length())) - s.begin()) - 1;
}

int EditText::lineStart(int line) const
{
    std::vector<int> const s = lineStarts();
    // An out-of-range line gives -1 instead of being clamped.
    return line >= 0 && line < (int)s.size() ? s[(size_t)line] : -1;
}

int EditText::lineLength(int line) const
{
    std::vector<int> const s = lineStarts();
    if (line < 0 || line >= (int)s.size()) return 0;
    // A line ends two characters before the next start, which leaves out its CR LF; the last line
    // runs to the end of the text.
    int const end = line + 1 < (int)s.size() ? s[(size_t)line + 1] - 2 : length();
    return end - s[(size_t)line];
}

int EditText::clamp(int index) const
{
    index = std::clamp(index, 0, length());
    // An index between a CR and its LF moves back before the CR, so the caret never splits the
    // pair.
    if (index > 0 && index < length() && text[(size_t)index - 1] == '\r' && text[(size_t)index] == '\n') --index;
    return index;
}

bool EditText::replaceSelection(const std::string& s)
{
    int const from = selStart();
    int const to = selEnd();
    // The selection counts as freed space: limit 10, length 9 and a 2-character selection leave
    // room for 3.
    int const room = std::max(limit - (length() - (to - from)), 0);
    std::string insert = s.substr(0, (size_t)std::min<int>(room, (int)s.size()));
    // Never split a CR LF pair at the cut.
    if (!insert.empty() && insert.size() < s.size() && insert.back() == '\r') insert.pop_back();
    if (from == to && insert.empty()) return false;
    text.replace((size_t)from, (size_t)(to - from), insert);
    anchor = caret = from + (int)insert.size();
    return true;
}

bool EditText::erase(bool forward)
{
    if (selStart() == selEnd()) {
        if (forward) {
            if (caret >= length()) return false;
            // Forward erase selects the next character, or a whole CR LF, and lets
            // replaceSelection delete it.
            caret = text.compare((size_t)caret, 2, "\r\n") == 0 ? caret + 2 : caret + 1;
        } else {
            if (caret <= 0) return false;
            // Backward erase anchors at the caret and moves the caret left, counting a CR LF as
            // one character.
            anchor = caret;
            caret = left();
        }
    }
    return replaceSelection("");
}

void EditText::moveTo(int index, bool extend)
{
    caret = clamp(index);
    if (!extend) anchor = caret;
}

int EditText::left() const
{
    if (caret <= 0) return 0;
    return caret >= 2 && text.compare((size_t)caret - 2, 2, "\r\n") == 0 ? caret - 2 : caret - 1;
}

int EditText::right() const
{
    if (caret >= length()) return length();
    return text.compare((size_t)caret, 2, "\r\n") == 0 ? caret + 2 : caret + 1;
}

int EditText::vertical(int lines) const
{
    int const line = lineOf(caret);
    int const column = caret - lineStart(line);
    int const target = std::clamp(line + lines, 0, lineCount() - 1);
    // The column is kept but capped to the target line's length. The target line is clamped, so
    // moving past the first or last line stays on it.
    return lineStart(target) + std::min(column, lineLength(target));
}

} // namespace qvlctl
