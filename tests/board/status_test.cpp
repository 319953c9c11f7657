// Status texts, bounded appends and the parameter-name table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "words/param_names.h"
#include "words/status.h"

namespace {

// Starts from an empty buffer, so the returned text is only what the decode appended; a failing
// status is recorded, but the text is still returned.
std::string Decode(eStat code)
{
    char text[QVL_TEXT_SIZE] = "";
    EXPECT_EQ(QVD_ErrCodeDecode(text, code), QVL_OK);
    return text;
}

TEST(StatusDecode, KnownCodesAppendTheirText)
{
    const std::pair<eStat, const char*> cases[] = {
        {1, "(Bad Camera Handle)"},      {7, "(Handshake/comms Problem)"},
        {15, "(System Call Failed)"},    {24, "(Library incompatible)"},
        {26, "(Display create failed)"}, {32, "(Win32 Registry Parsing Error)"},
        {0x8000, "(Timeout)"},           {0x8004, "(No Quorvel Boards Installed)"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(Decode(code), text) << code;
    }
}

TEST(StatusDecode, CodesWithoutTextAreNotRecognised)
{
    // Code 0 also has no text of its own and gets the same fallback.
    for (eStat code : {0u, 25u, 33u, 0x8005u, 0xCD020000u}) {
        EXPECT_EQ(Decode(code), "(Error Code Not Recognised)") << code;
    }
}

TEST(StatusDecode, AppendsToExistingTextWithinTheBuffer)
{
    char text[QVL_TEXT_SIZE + 8];
    std::memset(text, '#', sizeof(text));
    // 250 'x' characters and a terminator, with '#' guard bytes after the buffer.
    std::memset(text, 'x', 250);
    text[250] = '\0';
    // Of the nine characters of "(Timeout)", only five fit, giving 250 + 5 = 255 characters and a
    // terminator.
    QVD_ErrCodeDecode(text, QVL_ERR_TIMEOUT);
    EXPECT_EQ(std::strlen(text), 255u);
    EXPECT_EQ(std::string(text + 250), "(Time");
    EXPECT_EQ(text[QVL_TEXT_SIZE], '#'); // nothing written past the buffer
}

TEST(StatusStrCat, BoundsAndNullArguments)
{
    char text[8] = "ab";
    // A size of 8 leaves room for 7 characters and a terminator, so "ab" takes only "cdefg".
    QVL_ErrStrCat(text, "cdefghijk", sizeof(text));
    EXPECT_STREQ(text, "abcdefg");
    QVL_ErrStrCat(text, "z", sizeof(text)); // already full
    EXPECT_STREQ(text, "abcdefg");
    QVL_ErrStrCat(text, nullptr, sizeof(text));
    QVL_ErrStrCat(nullptr, "z", sizeof(text));
    EXPECT_STREQ(text, "abcdefg");

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // With no terminator inside the size, the text is cut to size − 1 = 3 characters, and nothing
    // is appended.
    QVL_ErrStrCat(unterminated, "e", sizeof(unterminated));
    EXPECT_STREQ(unterminated, "abc");
}

TEST(ParamNames, TableHas155RowsFor141Identifiers)
{
    const QvlParamName* table = QVL_ParamNameTable();
    std::set<eParam> ids;
    unsigned rows = 0;
    // The table ends at the first row whose name is null, so rows counts only named rows.
    for (; table[rows].name != nullptr; ++rows) {
        ids.insert(table[rows].id);
    }
    EXPECT_EQ(rows, 155u);
    // There are 14 more rows than identifiers, so some identifiers have more than one name.
    EXPECT_EQ(ids.size(), 141u);
    EXPECT_EQ(table[rows].id, 0u);
}

TEST(ParamNames, LookupGivesTheFirstName)
{
    const std::pair<eParam, const char*> cases[] = {
        {0xC0029A00, "QVL_ACQ_BUFFER_START"}, {0xC0022600, "QVL_CAPTURE_FORMAT"},
        {0xC0028300, "QVL_IO_CCIO"},          {0xC0022800, "QVL_DST_PTRS_VIRT"},
        {0xC0023E00, "QVL_IO_CCIO_A"},        {0xC0027400, "QVL_IO_TIMER_1_PERIOD"},
        {0xC0027200, "QVL_EXPTRIG_SRC"},      {0xC0022F00, "QVL_EVENTCOUNT"},
        {0xC0021200, "QVL_CAM_SRC_COL"},      {0xC002A500, "QVL_FIFO_BUFFER_COUNT"},
    };
    for (const auto& [id, name] : cases) {
        const char* found = nullptr;
        // An identifier with several rows gives the name of its first row.
        EXPECT_EQ(QVL_ParamEnum2Str(&found, id), QVL_OK);
        EXPECT_STREQ(found, name);
    }
}

TEST(ParamNames, IdentifiersWithoutRowGiveNullName)
{
    for (eParam id : {0xC0029500u, 0xC002A100u, 0xC002A600u, 0xC002A700u, 0xC0020104u, 0u}) {
        // A preset non-null value shows that a failed lookup clears the output, not just leaves
        // it.
        const char* found = "stale";
        EXPECT_EQ(QVL_ParamEnum2Str(&found, id), QVL_ERR_BAD_PARAMETER) << std::hex << id;
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(QVL_ParamEnum2Str(nullptr, 0xC0020100), QVL_ERR_INTERNAL);
}

} // namespace
