// The second family's property block (page 252 of the platform flash, one
// byte per word) and the parse of the board properties.
#pragma once

#include "base/qvd_records.h"
#include "platform_flash.h"

namespace qvd2 {

constexpr u32 QVD_PROP_PAGE = 252;
constexpr u32 QVD_PROP_WORD = QVD_PROP_PAGE * QVD_FLASH_PAGE_WORDS; // 0x3F0000
// The byte a word of the block holds.
inline constexpr QvdField QVD_PROP_BYTE{0, 8};

// Reads and checks the block into the board's two property strings (each
// allocated with a terminator).
eStat QVD_FlashReadProp(QvdChan* channel);
// The clock, PCB revision (CoaXPress build) and capability record of the
// board from its properties and model text.
eStat QVD_PropertiesParse(QvdBoard* board, QvdChan* channel, const char* model, bool coaxpress);

} // namespace qvd2
