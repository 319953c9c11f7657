// The output walks on the manual clock: the lines each step drives, seen
// on the simulated board while the walk waits, and the operator's answer.
#include "selftest_fixture.h"

#include <tuple>

namespace selftest {
namespace {

using Lines = qvl::sim::Family1Parts::OutputLines;

// The lines of one output kind on channels A and B at one step.
struct Seen {
    uint32_t a, b;
    bool operator==(const Seen& o) const { return a == o.a && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << std::hex << "{" << s.a << "," << s.b << "}";
}

class WalkTest : public SelfTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4"))); }

    // Runs the walk; at each of its waits, what line picks out of both
    // channels' outputs, before the clock moves on.
    std::vector<Seen> Walk(eTest test, uint32_t steps, uint32_t Lines::*line, eStat* status)
    {
        std::vector<Seen> seen;
        QvlClockUseManual(QvlClockNowMs());
        std::thread walk([&] { *status = Test(test); });
        for (uint32_t k = 0; k < steps; ++k) {
            QvlClockAwaitSleepers(1);
            seen.push_back({Parts().Outputs(0).*line, Parts().Outputs(1).*line});
            QvlClockAdvance(500);
        }
        walk.join();
        QvlClockUseReal();
        return seen;
    }
};

TEST_F(WalkTest, EachWalkDrivesOneLineAtATimeAndEndsWithAllOff)
{
    struct Case {
        eTest test;
        uint32_t Lines::*line;
        std::vector<Seen> steps;
        const char* caption;
        const char* failed;
    } cases[] = {
        {QVL_TEST_TTL_WALK,
         &Lines::ttl,
         {{0x80, 0},
          {0x40, 0},
          {0x20, 0},
          {0x10, 0},
          {8, 0},
          {4, 0},
          {2, 0},
          {1, 0},
          {0, 0x80},
          {0, 0x40},
          {0, 0x20},
          {0, 0x10},
          {0, 8},
          {0, 4},
          {0, 2},
          {0, 1},
          {0, 0}},
         "QVD_TestTtlWalk",
         "TTL output walk test failed"},
        {QVL_TEST_LVDS_WALK,
         &Lines::cc,
         {{0, 8}, {0, 4}, {0, 2}, {0, 1}, {8, 0}, {4, 0}, {2, 0}, {1, 0}, {0, 0}},
         "QVD_TestLvdsWalk",
         "CC output walk test failed"},
        {QVL_TEST_OPTO_WALK,
         &Lines::opto,
         {{0, 2}, {0, 1}, {2, 0}, {1, 0}, {0, 0}},
         "QVD_TestOptoWalk",
         "Opto output walk test failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        eStat status = QVL_ERR_INTERNAL;
        QvlMessageBoxReset();
        QvlMessageBoxScript(IDOK);
        QvlMessageBoxScript(IDYES);
        EXPECT_EQ(Walk(c.test, uint32_t(c.steps.size()), c.line, &status), c.steps);
        EXPECT_EQ(status, QVL_OK);
        EXPECT_EQ(LastBox(), std::string(c.caption) + ": Did all of the LED's come on in sequence?");
        QvlMessageBoxReset();
        QvlMessageBoxScript(IDOK);
        QvlMessageBoxScript(IDNO);
        Walk(c.test, uint32_t(c.steps.size()), c.line, &status);
        EXPECT_EQ(status, QVL_ERR_OUT_OF_RANGE);
        EXPECT_EQ(LastBox(), std::string(c.caption) + ": " + c.failed);
    }
}

TEST_F(WalkTest, TheIntroductionOfTheCcWalkNamesTheBanksOfTheInterface)
{
    // DOGWOOD: Camera Link, not a base-configuration board.
    QvlMessageBoxReset();
    eStat status = QVL_ERR_INTERNAL;
    testing::internal::CaptureStderr();
    QvlMessageBoxQuiet(FALSE);
    Walk(QVL_TEST_LVDS_WALK, 9, &Lines::cc, &status);
    std::string boxes = testing::internal::GetCapturedStderr();
    EXPECT_NE(boxes.find("[QVD_TestLvdsWalk] Get ready to watch Test Box Bank2 and Bank1 I/O LEDs 4..1"),
              std::string::npos)
        << boxes;
}

} // namespace
} // namespace selftest
