// The destination formats of qvl_formats.def as a table the libraries read:
// a format's number (the low byte of its etQvlDstFormat word) leads to its
// row. Header only.
#pragma once

#include <cstddef>
#include <iterator>

#include "qvl.h"

namespace qvl {

enum class DstFormatUse { USER, CAPTURE, RESERVED };

struct DstFormat {
    u32 number;
    DstFormatUse use;
    u32 bits, word, planes, componentBits;
    u32 packBits, packSet, packSwap, tapWidth;
    const char* text; // null for a reserved number
};

// The numbers by the public names (dst::MONO8 is QVL_DST_FORMAT_MONO8's low byte).
namespace dst {
enum Number : u32 {
#define QVL_FORMAT(number, name, use, bits, word, planes, componentBits, packBits, packSet, packSwap, tapWidth, text)  \
    name = number,
#define QVL_FORMAT_RESERVED(number, bits)
#include "qvl_formats.def"
#undef QVL_FORMAT
#undef QVL_FORMAT_RESERVED
};
} // namespace dst

// The rows, in the list's order.
inline constexpr DstFormat kDstFormats[] = {
#define QVL_FORMAT(number, name, use, bits, word, planes, componentBits, packBits, packSet, packSwap, tapWidth, text)  \
    {number, DstFormatUse::use, bits, word, planes, componentBits, packBits, packSet, packSwap, tapWidth, text},
#define QVL_FORMAT_RESERVED(number, bits) {number, DstFormatUse::RESERVED, bits, 0, 0, 0, 0, 0, 0, 0, nullptr},
#include "qvl_formats.def"
#undef QVL_FORMAT
#undef QVL_FORMAT_RESERVED
};

// Each public word is QVL_DST_FORMAT with its row's number.
#define QVL_FORMAT(number, name, use, bits, word, planes, componentBits, packBits, packSet, packSwap, tapWidth, text)  \
    static_assert(QVL_DST_FORMAT_##name == (QVL_DST_FORMAT | (number)),                                                \
                  "QVL_DST_FORMAT_" #name " is not its row's number");
#define QVL_FORMAT_RESERVED(number, bits)
#include "qvl_formats.def"
#undef QVL_FORMAT
#undef QVL_FORMAT_RESERVED

// The row of a format number; null for a number no row has.
constexpr const DstFormat* DstFormatOfNumber(u32 number)
{
    for (const DstFormat& format : kDstFormats)
        if (format.number == number) return &format;
    return nullptr;
}

// The row of an etQvlDstFormat word; null for a word that is none.
constexpr const DstFormat* DstFormatOfWord(u32 word)
{
    return (word & ~0xFFu) == QVL_DST_FORMAT ? DstFormatOfNumber(word & 0xFFu) : nullptr;
}

namespace detail {
constexpr bool DstNumbersUnique()
{
    for (size_t i = 0; i < std::size(kDstFormats); ++i) {
        if (kDstFormats[i].number == 0 || kDstFormats[i].number > 0xFF) return false;
        for (size_t j = i + 1; j < std::size(kDstFormats); ++j)
            if (kDstFormats[i].number == kDstFormats[j].number) return false;
    }
    return true;
}
} // namespace detail
static_assert(detail::DstNumbersUnique(), "each format number is one row, within the low byte");

} // namespace qvl
