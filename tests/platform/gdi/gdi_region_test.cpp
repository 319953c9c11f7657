// Regions: the arithmetic update regions and clips are made of, through the
// region objects and the list of rectangles itself.
#include "gdi/gdi/region.h"
#include "winui.h"

#include <gtest/gtest.h>

#include <vector>

using qvl::gdi::Region;

namespace {

// The pixels of a region inside 0..8 x 0..4 as rows of '#' and '.'.
std::vector<std::string> Rows(const Region& r)
{
    // Samples only x 0..7 and y 0..3, so any part of the region outside that window is not shown.
    std::vector<std::string> rows;
    for (int y = 0; y < 4; ++y) {
        std::string row;
        for (int x = 0; x < 8; ++x) row += r.Contains(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(GdiRegion, CombinationsByMode)
{
    // a = (0,0)-(4,3), b = (2,1)-(6,4)
    struct Case {
        // Each case gives the combine mode, the region type both CombineRgn and GetRgnBox must
        // return, the expected bounding box and the expected pixels.
        int mode;
        int type;
        RECT box;
        std::vector<std::string> rows;
    } cases[] = {
        {RGN_AND, SIMPLEREGION, {2, 1, 4, 3}, {"........", "..##....", "..##....", "........"}},
        {RGN_OR, COMPLEXREGION, {0, 0, 6, 4}, {"####....", "######..", "######..", "..####.."}},
        {RGN_XOR, COMPLEXREGION, {0, 0, 6, 4}, {"####....", "##..##..", "##..##..", "..####.."}},
        {RGN_DIFF, COMPLEXREGION, {0, 0, 4, 3}, {"####....", "##......", "##......", "........"}},
        {RGN_COPY, SIMPLEREGION, {0, 0, 4, 3}, {"####....", "####....", "####....", "........"}},
    };
    for (const Case& c : cases) {
        HRGN a = CreateRectRgn(0, 0, 4, 3), b = CreateRectRgn(2, 1, 6, 4), out = CreateRectRgn(0, 0, 0, 0);
        // RGN_DIFF shows why type and box are checked apart: removing (2,1)-(4,3) from a leaves an
        // L shape whose box is still (0,0)-(4,3) but which needs two rectangles, hence
        // COMPLEXREGION.
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.type) << c.mode;
        RECT box;
        EXPECT_EQ(GetRgnBox(out, &box), c.type);
        EXPECT_EQ(box.left, c.box.left) << c.mode;
        EXPECT_EQ(box.top, c.box.top) << c.mode;
        EXPECT_EQ(box.right, c.box.right) << c.mode;
        EXPECT_EQ(box.bottom, c.box.bottom) << c.mode;
        std::vector<std::string> rows;
        for (int y = 0; y < 4; ++y) {
            std::string row;
            for (int x = 0; x < 8; ++x) row += PtInRegion(out, x, y) ? '#' : '.';
            rows.push_back(row);
        }
        EXPECT_EQ(rows, c.rows) << c.mode;
        for (HRGN r : {a, b, out}) DeleteObject(r);
    }
}

TEST(GdiRegion, UnionsStayDisjointAndEqualityIsByArea)
{
    // Many overlapping unions (as invalidations pile up) cover each pixel once.
    Region r;
    // Rectangles run over x i..i+3 with bottom 3 for odd i, so the third row gets 1..4, 3..6 and
    // 5..8, which overlap each other.
    for (int i = 0; i < 6; ++i) r.Unite(RECT{i, 0, i + 3, 2 + i % 2});
    long long area = 0;
    // Summing rectangle areas gives the pixel count only while no two rectangles overlap, which is
    // what this sum checks.
    for (const RECT& a : r.Rects()) area += (a.right - a.left) * (a.bottom - a.top);
    EXPECT_EQ(area, 8 * 2 + 7); // columns 0..7 on two rows, 1..7 on the third
    EXPECT_EQ(Rows(r), std::vector<std::string>({"########", "########", ".#######", "........"}));
    // Equal area, other rectangles.
    Region a(RECT{0, 0, 4, 2}), b(RECT{0, 0, 2, 2});
    b.Unite(RECT{2, 0, 4, 2});
    EXPECT_TRUE(a.SameArea(b));
    HRGN x = CreateRectRgn(0, 0, 4, 2), y = CreateRectRgn(0, 0, 2, 2), z = CreateRectRgn(2, 0, 4, 2);
    CombineRgn(y, y, z, RGN_OR);
    EXPECT_TRUE(EqualRgn(x, y));
    // Moves y to (1,1)-(5,3); the two merged halves still form a single rectangle.
    EXPECT_EQ(OffsetRgn(y, 1, 1), SIMPLEREGION);
    EXPECT_FALSE(EqualRgn(x, y));
    // The probe lies inside the shifted y but just right of x, whose right edge 4 is exclusive.
    RECT probe{4, 2, 5, 3};
    EXPECT_TRUE(RectInRegion(y, &probe));
    EXPECT_FALSE(RectInRegion(x, &probe));
    // Empty and reversed rectangles.
    EXPECT_TRUE(Region(RECT{3, 3, 3, 9}).Empty());
    // Reversed corners are accepted; the box's left of 1 shows they are put back in order.
    EXPECT_EQ(SetRectRgn(x, 5, 5, 1, 1), TRUE);
    RECT box;
    EXPECT_EQ(GetRgnBox(x, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 1);
    // A null second source makes the combine fail with ERROR.
    EXPECT_EQ(CombineRgn(x, x, nullptr, RGN_AND), ERROR);
    for (HRGN h : {x, y, z}) DeleteObject(h);
}

} // namespace
