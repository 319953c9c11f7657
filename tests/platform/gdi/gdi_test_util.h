// Small pictures as text: each character names a colour of a legend, so a
// test states what a few pixels look like before and after a call.
#pragma once

#include "winui.h"

#include "gdi/gdi/bitmap.h"

#include <map>
#include <string>
#include <vector>

namespace gditest {

using Legend = std::map<char, COLORREF>;

inline const Legend& Colours()
{
    static const Legend legend = {{'.', RGB(0, 0, 0)},     {'#', RGB(255, 255, 255)}, {'r', RGB(255, 0, 0)},
                                  {'g', RGB(0, 255, 0)},   {'b', RGB(0, 0, 255)},     {'y', RGB(255, 255, 0)},
                                  {'c', RGB(0, 255, 255)}, {'m', RGB(255, 0, 255)}};
    return legend;
}

// Paints the rows at (x, y) of the DC, one pixel per character.
inline void Paint(HDC dc, const std::vector<std::string>& rows, int x = 0, int y = 0, const Legend& legend = Colours())
{
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            SetPixel(dc, x + static_cast<int>(c), y + static_cast<int>(r), legend.at(rows[r][c]));
}

// Reads width x height pixels as rows of characters ('?' for a colour the
// legend lacks, ' ' for a pixel outside the clip).
inline std::vector<std::string> Read(HDC dc, int width, int height, const Legend& legend = Colours())
{
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            char ch = c == CLR_INVALID ? ' ' : '?';
            for (const auto& [name, colour] : legend)
                if (colour == c) ch = name;
            row += ch;
        }
        rows.push_back(row);
    }
    return rows;
}

// A memory DC with a bitmap of the desktop's format selected, cleared to black.
struct MemoryCanvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    MemoryCanvas(int width, int height)
    {
        bitmap = qvl::gdi::MakeBitmap(width, height, false);
        dc = CreateCompatibleDC(nullptr);
        previous = SelectObject(dc, bitmap);
    }
    ~MemoryCanvas()
    {
        SelectObject(dc, previous);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;
};

} // namespace gditest
