// Byte-order I/O, counted allocation and command-line splitting.
#include "toolkit_fixture.h"

#include <cstdio>
#include <cstring>

namespace {

using UtilTest = ToolkitTest;

// Suffix m writes the most significant byte first and i the least, so 0x01020304 becomes 1,2,3,4
// or 4,3,2,1. Reading the i-ordered bytes back with mget_ui32m gives the reversed 0x04030201.
TEST_F(UtilTest, MemoryValuesInBothByteOrders)
{
    uint8_t b[4];
    IMK_mput_ui32m(b, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    IMK_mput_ui32i(b, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(IMK_mget_ui32i(b), 0x01020304u);
    EXPECT_EQ(IMK_mget_ui32m(b), 0x04030201u);
    const uint8_t w[2] = {0x12, 0x34};
    EXPECT_EQ(IMK_mget_ui16m(w), 0x1234u);
    EXPECT_EQ(IMK_mget_ui16i(w), 0x3412u);
    IMK_mput_ui16m(b, 0xABCD);
    EXPECT_EQ(b[0], 0xAB);
    IMK_mput_ui16i(b, 0xABCD);
    EXPECT_EQ(b[0], 0xCD);
    IMK_mput_ui8(b, 7);
    EXPECT_EQ(b[0], 7);
}

// The file gets 2 + 2 + 4 + 4 + 1 = 13 bytes. The four full reads take 12, leaving only the 0x99
// byte, so both later reads come up short. The first fgetc pair shows that fput_ui16i writes 0xCD
// before 0xAB.
TEST_F(UtilTest, StreamValuesInBothByteOrdersAndShortReads)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(IMK_fput_ui16i(f, 0xABCD), 0xAB);
    IMK_fput_ui16m(f, 0x1234);
    IMK_fput_ui32i(f, 0x01020304);
    IMK_fput_ui32m(f, 0x01020304);
    IMK_fput_ui8(f, 0x99);
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), 0xCD);
    EXPECT_EQ(std::fgetc(f), 0xAB);
    std::rewind(f);
    EXPECT_EQ(IMK_fget_ui16i(f), 0xABCDu);
    EXPECT_EQ(IMK_fget_ui16m(f), 0x1234u);
    EXPECT_EQ(IMK_fget_ui32i(f), 0x01020304u);
    EXPECT_EQ(IMK_fget_ui32m(f), 0x01020304u);
    EXPECT_EQ(IMK_fget_ui16m(f), 0xFFFFFFFFu); // one byte left: cut short
    EXPECT_EQ(IMK_fget_ui32i(f), 0xFFFFFFFFu);
    std::fclose(f);
}

// The printed total rises by 100 + 28 = 128 and is expected to stay there after both frees, so it
// counts bytes ever allocated, not bytes outstanding. A negative size returns null and adds
// nothing.
TEST_F(UtilTest, CountedAllocationAddsUp)
{
    uint32_t before = IMK_DebugMallocPrint();
    void* a = IMK_DebugMalloc(100);
    void* b = IMK_DebugMalloc(28);
    EXPECT_EQ(IMK_DebugMallocPrint(), before + 128);
    EXPECT_EQ(IMK_DebugFree(a), 0u);
    EXPECT_EQ(IMK_DebugFree(b), 0u);
    EXPECT_EQ(IMK_DebugMallocPrint(), before + 128);
    EXPECT_EQ(IMK_DebugMalloc(-5), nullptr);
    EXPECT_EQ(IMK_DebugMallocPrint(), before + 128);
}

// argument_count keeps argc, which is 5, while the program name is counted in neither list. Words
// starting with '-' go to options and the rest go to arguments, each list in command-line order.
TEST_F(UtilTest, CommandLineIsSplitIntoOptionsAndArguments)
{
    const char* argv[] = {"prog", "-a", "x", "-b", "y"};
    tIMK_ParsedCommand parsed;
    EXPECT_EQ(IMK_Util_ParseCommand(&parsed, 5, const_cast<char**>(argv)), 0u);
    EXPECT_EQ(parsed.argument_count, 5);
    EXPECT_STREQ(parsed.program, "prog");
    ASSERT_EQ(parsed.options_found, 2);
    EXPECT_STREQ(parsed.options[0], "-a");
    EXPECT_STREQ(parsed.options[1], "-b");
    ASSERT_EQ(parsed.arguments_found, 2);
    EXPECT_STREQ(parsed.arguments[0], "x");
    EXPECT_STREQ(parsed.arguments[1], "y");
}

// The command has four options, one 300-character argument and twenty more. The call still fills
// the record up to IMK_PARSE_OPTIONS and IMK_PARSE_ARGUMENTS and cuts the long argument to
// IMK_NAME_LENGTH - 1 characters plus its terminator. It returns IMK_ERR_BAD_PARAMETER.
TEST_F(UtilTest, CommandLineBeyondTheRecordIsCutAndReported)
{
    std::string longArgument(300, 'z');
    std::vector<const char*> argv{"prog", "-1", "-2", "-3", "-4", longArgument.c_str()};
    for (int i = 0; i < 20; ++i) argv.push_back("arg");
    tIMK_ParsedCommand parsed;
    EXPECT_EQ(IMK_Util_ParseCommand(&parsed, int32_t(argv.size()), const_cast<char**>(argv.data())),
              IMK_ERR_BAD_PARAMETER);
    EXPECT_EQ(parsed.options_found, IMK_PARSE_OPTIONS);
    EXPECT_EQ(parsed.arguments_found, IMK_PARSE_ARGUMENTS);
    EXPECT_EQ(std::strlen(parsed.arguments[0]), size_t(IMK_NAME_LENGTH - 1));
    EXPECT_STREQ(parsed.options[2], "-3");
}

} // namespace
