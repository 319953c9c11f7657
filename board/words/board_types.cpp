// The board tables, built from the one list of board types.
#include "board_types.h"

namespace {

// Each row's use comes from the fourth field of QVD_BOARD_FIRST in board_types.def; only LISTED
// rows are left out of the count of rows open accepts.
enum BoardUse { LISTED, OPENS, LIBRARY };

constexpr BoardUse kFirstFamilyUse[] = {
#define QVD_BOARD_FIRST(id, name, word, use) use,
#define QVD_BOARD_SECOND(id, model, word)
#include "board_types.def"
#undef QVD_BOARD_FIRST
#undef QVD_BOARD_SECOND
};

// The rows open accepts come first; the count of them.
constexpr u32 OpenRows()
{
    // Counts the leading rows that are not LISTED, then checks that every later row is LISTED; a
    // table ordered OPENS, LISTED, LIBRARY gives 0.
    u32 count = 0;
    while (count < sizeof(kFirstFamilyUse) / sizeof(kFirstFamilyUse[0]) && kFirstFamilyUse[count] != LISTED) {
        ++count;
    }
    for (u32 i = count; i < sizeof(kFirstFamilyUse) / sizeof(kFirstFamilyUse[0]); ++i) {
        if (kFirstFamilyUse[i] != LISTED) {
            return 0;
        }
    }
    return count;
}

// A table whose accepted rows are not all at the front, or that starts with a LISTED row, makes
// OpenRows return 0 and fails to compile.
static_assert(OpenRows() > 0, "the rows open does not accept end the first family's table");

} // namespace

const QvdBoardTableRow QvdBoardTable[] = {
#define QVD_BOARD_FIRST(id, name, word, use) {id, #name, word},
#define QVD_BOARD_SECOND(id, model, word)
#include "board_types.def"
#undef QVD_BOARD_FIRST
#undef QVD_BOARD_SECOND
    {0, nullptr, 0},
};

const u32 QVD_BOARD_OPEN_ROWS = OpenRows();

const QvdBoardTableRow QvdBoardTableFamily2[] = {
#define QVD_BOARD_FIRST(id, name, word, use)
#define QVD_BOARD_SECOND(id, model, word) {id, model, word},
#include "board_types.def"
#undef QVD_BOARD_FIRST
#undef QVD_BOARD_SECOND
    {0, nullptr, 0},
};
