/*
 * Keeps and checks the open parameters a camera holds before opening, and builds each board
 * family's open argument from them. SetOpenParameter and GetOpenParameter send the config-file id
 * to the path string and each other id, through WordOf, to one of the four u32 fields; values
 * being set are checked by ValidValue, and every refusal fills the message and returns a status.
 * ParamsFromSelection fills all four fields at once from a packed board word. FirstFamilyBoardWord
 * and SecondFamilySelector read them back out at open time.
 */
#include "open_params.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "board_library.h"

namespace corelib {

namespace {

// Longest accepted path in characters: a path of exactly 4096 characters is kept, one of 4097 is
// refused.
constexpr size_t kMaxPathLength = 4096;

std::string Hex(u32 v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

bool OneOf(u32 v, std::initializer_list<u32> allowed)
{
    for (u32 a : allowed) {
        if (a == v) return true;
    }
    return false;
}

bool ValidValue(u32 id, u32 v)
{
    switch (id) {
    case QVL_BOARD_TYPE:
        return KnownBoardType(v);
    case QVL_BOARD_NUMBER:
        // Board numbers take the form ParamsFromSelection gives, kAutomatic ORed with bits 2..0,
        // so kAutomatic+3 (0xC0010003) is accepted but a plain 0 is not.
        return v >= kAutomatic && v <= kAutomatic + 7;
    case QVL_CHANNEL:
        // Unlike the board number, the channel also accepts a bare 0.
        return OneOf(v, {0u, kAutomatic, QVL_CHANNEL_A, QVL_CHANNEL_B});
    case QVL_BOARD_MODE:
        return OneOf(v, {QVL_MODE_NORMAL, QVL_MODE_ACQ_ONLY, QVL_MODE_COMMS_ONLY});
    default:
        return false;
    }
}

// The word of a u32 open parameter (const or not, as the record is).
template <typename Params> auto WordOf(Params* p, u32 id) -> decltype(&p->boardType)
{
    // One id-to-field mapping serves both set (u32*) and get (const u32*), so a new u32 parameter
    // needs a case here and in ValidValue.
    switch (id) {
    case QVL_BOARD_TYPE:
        return &p->boardType;
    case QVL_BOARD_NUMBER:
        return &p->boardNumber;
    case QVL_CHANNEL:
        return &p->channel;
    case QVL_BOARD_MODE:
        return &p->mode;
    default:
        return nullptr;
    }
}

eStat SetConfigFile(OpenParams* params, void* value, std::string* message)
{
    // The caller passes the address of its char pointer, not the string itself.
    const char* path = *static_cast<const char* const*>(value);
    // A null path means no configuration file and clears any earlier one.
    if (path == nullptr) {
        params->configFile.clear();
        return QVL_OK;
    }
    // strnlen reads at most one character past the limit, which is enough to tell an over-long
    // path without scanning it all.
    size_t length = strnlen(path, kMaxPathLength + 1);
    if (length > kMaxPathLength) {
        *message = "QVL_CONFIG_FILE: path longer than " + std::to_string(kMaxPathLength) + " characters";
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    // The text is copied, so the caller's string need not outlive the call.
    params->configFile.assign(path, length);
    return QVL_OK;
}

} // namespace

eStat SetOpenParameter(OpenParams* params, u32 id, void* value, std::string* message)
{
    if (value == nullptr) {
        *message = "null value pointer for open parameter " + Hex(id);
        return QVL_ERR_INVALID_POINTER;
    }
    // The config file is handled before WordOf because it is a string, not a u32 word.
    if (id == QVL_CONFIG_FILE) return SetConfigFile(params, value, message);
    u32* word = WordOf(params, id);
    if (word == nullptr) {
        *message = "unknown open parameter " + Hex(id);
        return QVL_ERR_BAD_PARAMETER;
    }
    // The value is read only after the id is known, so an unknown id never dereferences it.
    u32 v = *static_cast<const u32*>(value);
    if (!ValidValue(id, v)) {
        *message = "open parameter " + Hex(id) + ": value " + Hex(v) + " is not recognised";
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    *word = v;
    return QVL_OK;
}

eStat GetOpenParameter(const OpenParams& params, u32 id, void* value, std::string* message)
{
    if (value == nullptr) {
        *message = "null value pointer for open parameter " + Hex(id);
        return QVL_ERR_INVALID_POINTER;
    }
    if (id == QVL_CONFIG_FILE) {
        *static_cast<const char**>(value) = params.configFile.c_str();
        return QVL_OK;
    }
    const u32* word = WordOf(&params, id);
    if (word == nullptr) {
        *message = "unknown open parameter " + Hex(id);
        return QVL_ERR_BAD_PARAMETER;
    }
    *static_cast<u32*>(value) = *word;
    return QVL_OK;
}

eStat ParamsFromSelection(u32 selection, OpenParams* params, std::string* message)
{
    // Selection 0 leaves params exactly as they are.
    if (selection == 0) return QVL_OK;
    u32 prefix = selection & QVD_BOARD_WORD_TYPE_PREFIX_MASK;
    u32 type = selection & (QVD_BOARD_WORD_CLASS_MASK | QVD_BOARD_WORD_TYPE_PREFIX_MASK | QVD_BOARD_WORD_TYPE_MASK);
    // Only prefix bits 01 or 11 carry a board type; with any other prefix the type bits are
    // ignored and any board is accepted.
    bool hasType = prefix == QVD_BOARD_WORD_TYPE_PREFIX_01 || prefix == QVD_BOARD_WORD_TYPE_PREFIX_11;
    u32 channel = selection & QVD_BOARD_WORD_CHANNEL_MASK;
    u32 mode = selection & (QVD_BOARD_WORD_COMMS_ONLY | QVD_BOARD_WORD_ACQ_ONLY);
    // Refused when the class bits are wrong, the type is unknown, both channel bits are set, or
    // both mode bits are set.
    bool valid = (selection & QVD_BOARD_WORD_CLASS_MASK) == QVD_BOARD_WORD_CLASS &&
                 (!hasType || KnownBoardType(type)) && channel != QVD_BOARD_WORD_CHANNEL_MASK &&
                 mode != (QVD_BOARD_WORD_COMMS_ONLY | QVD_BOARD_WORD_ACQ_ONLY);
    if (!valid) {
        *message = "board selection " + Hex(selection) + " is not recognised";
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    params->boardType = hasType ? type : QVL_BOARD_TYPE_ANY;
    // Zero fields stay automatic: number bits 2 give 0xC0010002, and no number bits leave
    // kAutomatic.
    params->boardNumber = kAutomatic | (selection & QVD_BOARD_WORD_NUMBER_MASK);
    params->channel = kAutomatic | channel;
    params->mode = kAutomatic | mode;
    return QVL_OK;
}

QvdBoardWord FirstFamilyBoardWord(const OpenParams& params, u32 boardType)
{
    // The masks strip the kAutomatic bits back off, so boardNumber 0xC0010002 contributes 2 and an
    // automatic number contributes 0.
    u32 mode = params.mode & (QVD_BOARD_WORD_COMMS_ONLY | QVD_BOARD_WORD_ACQ_ONLY);
    return boardType | (params.boardNumber & QVD_BOARD_WORD_NUMBER_MASK) |
           (params.channel & QVD_BOARD_WORD_CHANNEL_MASK) | mode;
}

QvdOpenSelector SecondFamilySelector(const OpenParams& params, u32 boardType)
{
    QvdOpenSelector selector{};
    selector.dwBoardType = boardType;
    // An automatic board number becomes kAutomatic+1 (board 1); channel and mode are passed whole,
    // kAutomatic bits included.
    selector.dwBoardNumber = params.boardNumber == kAutomatic ? kAutomatic + 1 : params.boardNumber;
    selector.dwChannel = params.channel;
    selector.dwMode = params.mode;
    return selector;
}

} // namespace corelib
