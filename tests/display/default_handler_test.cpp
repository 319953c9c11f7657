// The display library's default error handler: one message box with the
// function, the code, the code's text and the message, the whole text
// bounded to 255 characters as every report's text is; a long message is
// cut, never copied whole, so the handler needs no memory it could fail to
// get.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "operator_new_fault.h"
#include "platform_debug_output.h"
#include "platform_messagebox.h"
#include "qvs.h"

namespace {

// The text and caption of the box the handler showed; false when none.
bool ShownBox(std::string* caption, std::string* text)
{
    char c[128] = "", t[1024] = "";
    if (!QvlMessageBoxLast(c, sizeof c, t, sizeof t, nullptr)) return false;
    *caption = c;
    *text = t;
    return true;
}

class DefaultHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(TRUE);
    }
    void TearDown() override
    {
        QvlMessageBoxQuiet(FALSE);
        QvlMessageBoxReset();
    }
};

TEST_F(DefaultHandler, ShowsTheReportInOneBox)
{
    QVS_ErrHandlerDefault("QVS_Something", 3, "value 7");
    std::string caption, text;
    ASSERT_TRUE(ShownBox(&caption, &text));
    EXPECT_EQ(caption, "ERROR REPORTED by QVL Default Error Handler");
    EXPECT_EQ(text, "\nQVS_Something:  Failed with error code 0x00000003.\n(Bad Parameter Value)\n\n\"value 7\"\n)");
    QVS_ErrHandlerDefault("QVS_Something", 3, "");
    ASSERT_TRUE(ShownBox(&caption, &text));
    EXPECT_EQ(text, "\nQVS_Something:  Failed with error code 0x00000003.\n(Bad Parameter Value)");
}

TEST_F(DefaultHandler, TheWholeTextIsBoundedTo255Characters)
{
    const std::string head = "\nF:  Failed with error code 0x00000001.\n";
    // A first report sets up what every later one uses (the message box's
    // window class, say): the allocations counted below are the report's own.
    QVS_ErrHandlerDefault("F", 1, "first");
    std::string caption, text;
    ASSERT_TRUE(ShownBox(&caption, &text));
    for (size_t length : {size_t{100}, size_t{400}, size_t{1} << 20}) {
        SCOPED_TRACE(length);
        const std::string message(length, 'm');
        // Nothing as large as the message is allocated: it is not copied.
        QvlDebugOutputReset();
        qvl::test::FailNextAllocation(length < 256 ? 256 : length);
        QVS_ErrHandlerDefault("F", 1, message.c_str());
        EXPECT_TRUE(qvl::test::AllocationFaultMissed());
        EXPECT_EQ(QvlDebugOutput(), "");
        ASSERT_TRUE(ShownBox(&caption, &text));
        EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
        EXPECT_LE(text.size(), 255u);
        if (length > 255) {
            EXPECT_EQ(text.size(), 255u);
        }
        const std::string end = length > 255 ? "mmm" : "m\"\n)";
        EXPECT_EQ(text.compare(text.size() - end.size(), end.size(), end), 0) << text;
    }
}

// A long function name is bounded as well, and so is the code's text after
// it.
TEST_F(DefaultHandler, ALongFunctionNameIsBoundedToo)
{
    const std::string name(300, 'f');
    QVS_ErrHandlerDefault(name.c_str(), 1, "message");
    std::string caption, text;
    ASSERT_TRUE(ShownBox(&caption, &text));
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text, "\n" + std::string(254, 'f'));
}

} // namespace
