// The kernel's printf engine: C conversions, wide and counted strings, and
// cutting at the destination's size.
#include "kmdf_fixture.h"

namespace kmdftest {
namespace {

// The counted string's lengths are in bytes, so Length 6 prints only "abc" of its six characters,
// and %.2ws prints two characters of "cut". The second call shows that null pointers for %ws and
// %wZ print "(null)" instead of being read. In the third call each '*' takes the next argument:
// width 5 pads 42 on the left, precision 2 gives "xy", and width 4 with precision 1,
// left-justified, gives "p   ".
TEST(RtlFormat, ConversionsIncludingWideAndCountedStrings)
{
    char text[128];
    UNICODE_STRING counted{6, 6, const_cast<char16_t*>(u"abcdef")};
    ASSERT_EQ(RtlStringCbPrintfA(text, sizeof text, "%d|%u|%08X|%-4s|%ws|%wZ|%c|%lld|%%|%.2ws", -3, 7u, 0xBEEFu, "ab",
                                 u"wide", &counted, 'z', 1LL << 40, u"cut"),
              STATUS_SUCCESS);
    EXPECT_STREQ(text, "-3|7|0000BEEF|ab  |wide|abc|z|1099511627776|%|cu");
    ASSERT_EQ(RtlStringCbPrintfA(text, sizeof text, "%ws|%wZ", static_cast<const char16_t*>(nullptr),
                                 static_cast<const UNICODE_STRING*>(nullptr)),
              STATUS_SUCCESS);
    EXPECT_STREQ(text, "(null)|(null)");
    ASSERT_EQ(RtlStringCbPrintfA(text, sizeof text, "[%*d|%.*s|%-*.*s]", 5, 42, 2, "xyz", 4, 1, "pq"), STATUS_SUCCESS);
    EXPECT_STREQ(text, "[   42|xy|p   ]");
}

TEST(RtlFormat, TooLongResultsAreCutAndSaySo)
{
    char text[6];
    // Six bytes hold five characters and the terminator, so "abcdefgh" is cut to "abcde", still
    // terminated, and the status reports the cut.
    EXPECT_EQ(RtlStringCbPrintfA(text, sizeof text, "%s", "abcdefgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(text, "abcde");
    EXPECT_EQ(RtlStringCbPrintfA(text, 0, "x"), STATUS_INVALID_PARAMETER);
    char16_t room[8];
    // MaximumLength is sizeof room, 16 bytes or 8 characters; the result is exactly the eight
    // characters of "\Device\", and Length counts them in bytes.
    UNICODE_STRING name{0, sizeof room, room};
    ASSERT_EQ(RtlUnicodeStringPrintf(&name, u"\\Device\\k%d", 3), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(room, name.Length / 2), u"\\Device\\") << "cut at its 8 characters";
    char16_t big[32];
    name = {0, sizeof big, big};
    // In this wide format, %s takes a wide string argument.
    ASSERT_EQ(RtlUnicodeStringPrintf(&name, u"%s%u", u"\\Device\\kestrane", 12u), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(big, name.Length / 2), u"\\Device\\kestrane12");
}

} // namespace
} // namespace kmdftest
