// Error-info records and the common reporter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/err_info.h"

namespace {

// One call of the error handler; messageNull tells a null message apart from an empty one.
struct HandlerCall {
    std::string function;
    eStat code;
    std::string message;
    bool messageNull;
};

std::vector<HandlerCall> g_calls;

void RecordingHandler(const char* functionName, eStat code, const char* message)
{
    // A null message is stored as an empty string with the flag set, so the two cases can still be
    // told apart.
    g_calls.push_back({functionName, code, message != nullptr ? message : "", message == nullptr});
}

class ErrInfoTest : public ::testing::Test {
protected:
    // Each test gets a fresh record with the recording handler and an empty call list.
    void SetUp() override
    {
        g_calls.clear();
        ASSERT_EQ(QVL_ErrInfoCreate(&info_, RecordingHandler), QVL_OK);
        ASSERT_NE(info_, nullptr);
    }
    void TearDown() override { EXPECT_EQ(QVL_ErrInfoDestroy(&info_), QVL_OK); }

    // Returns the code and text the record hands out for selector which; the code starts at
    // 0xFFFFFFFF so that a get that writes no code shows up.
    std::pair<u32, std::string> Get(u32 which)
    {
        char* text = nullptr;
        u32 code = 0xFFFFFFFF;
        QVL_ErrInfoGet(info_, which, &text, &code);
        return {code, text};
    }

    ErrInfo* info_ = nullptr;
};

TEST_F(ErrInfoTest, StartsWithNoError)
{
    EXPECT_EQ(Get(QVL_ERRINFO_FIRST), std::make_pair(0u, std::string("No Error")));
    EXPECT_EQ(Get(QVL_ERRINFO_LAST), std::make_pair(0u, std::string("No Error")));
    // Creating the record installs QVL_ErrReport as its report function.
    EXPECT_EQ(info_->pfnReport, &QVL_ErrReport);
}

TEST_F(ErrInfoTest, ReportTextIsExact)
{
    // Code 15 is decoded as "(System Call Failed)" in the text, and the message is quoted between
    // blank lines.
    QVL_ErrReport("QVD_DRV_Open", 15, "CDA_Open : failed to open CDA device", info_);
    const std::string expected = "\n        QVD_DRV_Open:  Failed with error code 0x0000000f.\n"
                                 "(System Call Failed)\n"
                                 "\n"
                                 "\"CDA_Open : failed to open CDA device\"\n"
                                 "\n"
                                 "(Quorvel Library v6.63)";
    EXPECT_EQ(Get(QVL_ERRINFO_LAST), std::make_pair(15u, expected));
}

TEST_F(ErrInfoTest, ReportWithoutMessageEndsWithDecodedText)
{
    const std::string expected = "\nQVK_SemaphoreWaitWithTimeout:  Failed with error code 0x00008000.\n(Timeout)";
    // A null message and an empty message give the same text, ending after the decoded code.
    for (const char* message : {static_cast<const char*>(nullptr), ""}) {
        QVL_ErrReport("QVK_SemaphoreWaitWithTimeout", QVL_ERR_TIMEOUT, message, info_);
        EXPECT_EQ(Get(QVL_ERRINFO_LAST).second, expected);
    }
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_TRUE(g_calls[0].messageNull);
    // The handler still gets null and empty messages as they were passed.
    EXPECT_FALSE(g_calls[1].messageNull);
}

TEST_F(ErrInfoTest, FirstErrorIsKeptUntilRead)
{
    QVL_ErrReport("First", 3, "one", info_);
    QVL_ErrReport("Second", 5, "two", info_);
    // LAST always holds the latest report.
    EXPECT_EQ(Get(QVL_ERRINFO_LAST).first, 5u);
    auto first = Get(QVL_ERRINFO_FIRST); // reading re-arms the record
    EXPECT_EQ(first.first, 3u);
    EXPECT_NE(first.second.find("First"), std::string::npos);

    QVL_ErrReport("Third", 7, "three", info_);
    EXPECT_EQ(Get(QVL_ERRINFO_FIRST).first, 7u);
    // FIRST keeps the first report after a read only until the next report comes in; the read
    // re-arms it, so 9 replaces 7.
    QVL_ErrReport("Fourth", 9, "four", info_); // armed again by the read above
    EXPECT_EQ(Get(QVL_ERRINFO_FIRST).first, 9u);
}

TEST_F(ErrInfoTest, OtherSelectorCopiesNothing)
{
    QVL_ErrReport("First", 3, "one", info_);
    // This read leaves code 3 in the record's result fields, which the unknown selector below
    // returns.
    Get(QVL_ERRINFO_LAST);
    QVL_ErrReport("Second", 5, "two", info_);
    EXPECT_EQ(Get(7).first, 3u); // the result fields as the last get left them
}

TEST_F(ErrInfoTest, LongMessageIsCutButHandlerGetsItWhole)
{
    const std::string message(400, 'm');
    QVL_ErrReport("QVD_Long", 2, message.c_str(), info_);
    // The stored text is cut to QVL_TEXT_SIZE - 1 characters, leaving room for the terminator.
    EXPECT_EQ(Get(QVL_ERRINFO_LAST).second.size(), QVL_TEXT_SIZE - 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].function, "QVD_Long");
    EXPECT_EQ(g_calls[0].code, 2u);
    EXPECT_EQ(g_calls[0].message, message);
}

TEST_F(ErrInfoTest, LongFunctionNameIsWrittenInFull)
{
    const std::string name(300, 'f');
    QVL_ErrReport(name.c_str(), 2, "m", info_);
    // The name alone fills the text: "\n" plus QVL_TEXT_SIZE - 2 characters of the name makes
    // QVL_TEXT_SIZE - 1, so the message never appears.
    EXPECT_EQ(Get(QVL_ERRINFO_LAST).second, "\n" + name.substr(0, QVL_TEXT_SIZE - 2));
}

TEST_F(ErrInfoTest, FormattedReport)
{
    QVL_ErrReportFormat("QVK_MutexAcquire", QVL_ERR_TIMEOUT, info_, "Failed to Acquire Mutex due to Timeout - [%s]",
                        "QVD Mutex");
    ASSERT_EQ(g_calls.size(), 1u);
    // The format is expanded before the handler is called, so the handler sees the finished text.
    EXPECT_EQ(g_calls[0].message, "Failed to Acquire Mutex due to Timeout - [QVD Mutex]");
}

TEST(ErrReport, NullRecordDoesNothing)
{
    g_calls.clear();
    // With a null record nothing is stored and the handler is not called.
    QVL_ErrReport("QVD_hQvl2psQvd", 8, "Invalid camera handle", nullptr);
    EXPECT_TRUE(g_calls.empty());
}

TEST(ErrInfoCreate, WithoutHandler)
{
    // The dummy pointer shows that create writes a real record over it.
    ErrInfo* info = reinterpret_cast<ErrInfo*>(0x1);
    ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);
    QVL_ErrReport("QVD_Quiet", 2, "no handler", info);
    char* text = nullptr;
    // A null code pointer is accepted when only the text is wanted.
    QVL_ErrInfoGet(info, QVL_ERRINFO_LAST, &text, nullptr);
    EXPECT_NE(std::string(text).find("no handler"), std::string::npos);
    EXPECT_EQ(QVL_ErrInfoDestroy(&info), QVL_OK);
    // Destroy sets the caller's pointer back to null.
    EXPECT_EQ(info, nullptr);
}

} // namespace
