// Converters between I/O-line values and per-line mode words.
#include <gtest/gtest.h>

#include <array>

#include "common/io_method.h"

namespace {

using Modes = std::array<u32, 4>;

// Puts a mode in bits 31 to 24 of a word, the byte that holds the mode in both values and per-line
// words.
constexpr u32 M(u32 mode) { return mode << 24; }

struct GetCase {
    Modes modes;
    u32 value;
    u32 allLines;
    eStat status;
    u32 result;
};

TEST(IoMethodGet, Cases)
{
    const Modes modes = {M(2), M(1), M(2), M(4)};
    const GetCase cases[] = {
        {modes, M(2), 0, QVL_OK, 0x02000005},                            // lines in mode 2
        {modes, M(8), 0, QVL_OK, M(8)},                                  // none in mode 8
        {modes, 0x00000008, 0, QVL_OK, 0x04000008},                      // mode of line 3
        {modes, 0x00000002, 0, QVL_OK, 0x01000002},                      // mode of line 1
        {modes, 0x00000006, 0, QVL_ERR_BAD_PARAMETER_VALUE, 0x00000006}, // two lines
        {modes, 0x00000010, 0, QVL_ERR_BAD_PARAMETER_VALUE, 0x00000010}, // beyond the lines
        {modes, 0x02000001, 0, QVL_ERR_BAD_PARAMETER_VALUE, 0x02000001}, // mode and mask
        {modes, 0, 0xFF00000Bu, QVL_OK, 0xF000000Bu},                    // the input levels
    };
    for (const GetCase& c : cases) {
        u32 value = c.value;
        EXPECT_EQ(QVD_IoMethodGet(c.modes.data(), &value, c.allLines, 4), c.status) << std::hex << c.value;
        EXPECT_EQ(value, c.result) << std::hex << c.value;
    }
}

struct SetCase {
    u32 value;
    eStat status;
    Modes result;
};

TEST(IoMethodSet, Cases)
{
    const Modes start = {M(2), M(1), M(2), M(4)};
    const SetCase cases[] = {
        {0x00000005, QVL_OK, {M(1), M(2), M(1), M(2)}},   {0x0400000A, QVL_OK, {M(2), M(4), M(2), M(4)}},
        {0x0A000001, QVL_OK, {M(10), M(1), M(2), M(4)}},  {0x03000001, QVL_ERR_BAD_PARAMETER_VALUE, start},
        {0x07000001, QVL_ERR_BAD_PARAMETER_VALUE, start}, {0x0F00000F, QVL_ERR_BAD_PARAMETER_VALUE, start},
    };
    for (const SetCase& c : cases) {
        Modes modes = start;
        EXPECT_EQ(QVD_IoMethodSet(modes.data(), c.value, 4), c.status) << std::hex << c.value;
        EXPECT_EQ(modes, c.result) << std::hex << c.value;
    }
}

TEST(IoMethod, NullArgumentsAndManyLines)
{
    u32 value = 0;
    EXPECT_EQ(QVD_IoMethodGet(nullptr, &value, 0, 4), QVL_ERR_INTERNAL);
    Modes modes{};
    EXPECT_EQ(QVD_IoMethodGet(modes.data(), nullptr, 0, 4), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVD_IoMethodSet(nullptr, 0, 4), QVL_ERR_INTERNAL);
    std::array<u32, 40> many{};
    EXPECT_EQ(QVD_IoMethodSet(many.data(), 0x80000001u, 40), QVL_OK);
    EXPECT_EQ(many[0], M(1));
    EXPECT_EQ(many[30], M(2));
    EXPECT_EQ(many[31], M(1));
    EXPECT_EQ(many[32], 0u); // beyond the 32 lines a value can name
}

} // namespace
