// The open parameters a camera keeps until QVL_Open, and the open argument
// each board family is given from them.
#pragma once

#include <string>

#include "qvd.h"

namespace corelib {

constexpr u32 kAutomatic = 0xC0010000u; // board number or channel chosen by the board library

struct OpenParams {
    std::string configFile; // empty: none
    u32 boardType = QVL_BOARD_TYPE_ANY;
    u32 boardNumber = kAutomatic;
    u32 channel = kAutomatic;
    u32 mode = QVL_MODE_NORMAL;
};

inline bool IsOpenParameter(u32 id) { return (id & 0xFFFF0000u) == 0xC0070000u; }

// Set and get of an open parameter (id without option bits); a refused value
// gives a status and a message.
eStat SetOpenParameter(OpenParams* params, u32 id, void* value, std::string* message);
eStat GetOpenParameter(const OpenParams& params, u32 id, void* value, std::string* message);

// The open parameters a board selection word names: the fields of a board word
// (board type, board number in bits 2..0, channel in bits 5..4, mode bits 0x80
// and 0x200), each left automatic when zero; 0 selects any board.
eStat ParamsFromSelection(u32 selection, OpenParams* params, std::string* message);

// The first family's board word for a board-type word.
QvdBoardWord FirstFamilyBoardWord(const OpenParams& params, u32 boardType);

// The second family's open selector for a board-type word. That family has no
// automatic board choice: an automatic board number asks for board 1.
QvdOpenSelector SecondFamilySelector(const OpenParams& params, u32 boardType);

} // namespace corelib
