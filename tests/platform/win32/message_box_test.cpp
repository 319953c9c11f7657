// MessageBoxA: default buttons, scripted answers and the record.
#include <string>

#include "platform_messagebox.h"
#include "win32_test_util.h"

// SetUp and TearDown both reset the record and the script, so no box or scripted answer carries
// from one test to the next. Quiet mode is on during each test and off afterwards; the stderr test
// below turns it off itself so it can capture the output.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(TRUE);
    }
    void TearDown() override
    {
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(FALSE);
    }
};

// The expected answer is the button that MB_DEFBUTTONn picks. With no default-button flag the
// first button is expected, as with MB_YESNO giving IDYES. If the style has fewer buttons than n,
// the first button is expected too, as with MB_OK | MB_DEFBUTTON3 giving IDOK.
TEST_F(MessageBoxTest, UnscriptedBoxesAnswerWithTheDefaultButton)
{
    struct Case {
        UINT type;
        int answer;
    } const cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY}, // no third button: the first
        {MB_OK | MB_DEFBUTTON3, IDOK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer) << std::hex << c.type;
    // Every box shown adds one to the count, so eight cases leave a count of eight.
    EXPECT_EQ(QvlMessageBoxCount(), std::size(cases));
}

TEST_F(MessageBoxTest, ScriptedAnswersAreUsedInOrderThenTheDefault)
{
    // Scripted answers are used first in, first out, one per box. After IDNO and IDCANCEL are used
    // up, the third box falls back to its default button, IDYES.
    QvlMessageBoxScript(IDNO);
    QvlMessageBoxScript(IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "a", "c", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "b", "c", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "c", "c", MB_YESNO), IDYES);
}

TEST_F(MessageBoxTest, TheLastBoxIsRecorded)
{
    // The caption buffer holds only 8 bytes, so the recorded "Board library" comes back as seven
    // characters and a terminator.
    char caption[8], text[64];
    UINT type = 0;
    // Nothing has been recorded since the reset in SetUp, so the query fails.
    EXPECT_FALSE(QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, &type));
    MessageBoxA(nullptr, "Flash update failed", "Board library", MB_OK | MB_ICONERROR);
    ASSERT_TRUE(QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, &type));
    EXPECT_STREQ(caption, "Board l"); // cut to the buffer, terminated
    EXPECT_STREQ(text, "Flash update failed");
    EXPECT_EQ(type, MB_OK | MB_ICONERROR);

    // A null text and a null caption are recorded as an empty text and the caption "Error". The
    // type pointer may be null when it is not wanted.
    MessageBoxA(nullptr, nullptr, nullptr, MB_OK);
    ASSERT_TRUE(QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, nullptr));
    EXPECT_STREQ(caption, "Error");
    EXPECT_STREQ(text, "");
}

TEST_F(MessageBoxTest, TheBoxIsWrittenToStderr)
{
    QvlMessageBoxQuiet(FALSE);
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "Camera not found", "Grab", MB_OK);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Grab"), std::string::npos);
    EXPECT_NE(out.find("Camera not found"), std::string::npos);
}
