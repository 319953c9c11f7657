// A PCI function on its own: the bounds of its configuration space, and its
// level-triggered interrupt line serviced on an interrupt thread of the
// test's own.
#include "sim/faults.h"
#include "sim/pci.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace qvl::sim;

namespace {

constexpr PciIdentity kIdentity{0x10EE, 0x0300, 0x5457, 0x0040};

class PciTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        thread->Drain();
        ClearFaults();
    }
    InterruptLine& Line() { return pci.Interrupt(); }
    // Connects a routine that answers the n-th service (from 1) with
    // answer(n); returns once every service the level brings has run.
    void Connect(std::function<bool(unsigned)> answer)
    {
        Line().Connect([this, answer] { return answer(++calls); });
    }
    void Settle() { thread->Drain(); }

    std::shared_ptr<InterruptThread> thread = std::make_shared<InterruptThread>();
    PciFunction pci{kIdentity, 0, false, thread};
    std::atomic<unsigned> calls{0};
};

// Offsets near the top of the 32-bit range must not wrap past the check.
TEST_F(PciTest, ConfigurationAccessesStayInsideTheSpace)
{
    struct Case {
        uint32_t offset;
        unsigned width;
        bool inside;
    } cases[] = {
        {0x00, 4, true},        {0xFC, 4, true},        {0xFF, 1, true},        {0xFE, 2, true},
        {0xFD, 4, false},       {0xFF, 2, false},       {0x100, 1, false},      {0x1000, 4, false},
        {0xFFFFFFFF, 1, false}, {0xFFFFFFFF, 2, false}, {0xFFFFFFFF, 4, false}, {0xFFFFFFFE, 4, false},
        {0xFFFFFFFD, 4, false}, {0xFFFFFFFC, 4, false}, {0x10, 3, false},       {0x10, 0, false},
    };
    for (const Case& c : cases) {
        uint32_t value = 0x5A5A5A5A;
        EXPECT_EQ(pci.ConfigRead(c.offset, c.width, value), c.inside) << std::hex << c.offset << " " << c.width;
        if (!c.inside) {
            EXPECT_EQ(value, 0x5A5A5A5Au) << "a refused read leaves the value";
        }
        EXPECT_EQ(pci.ConfigWrite(c.offset, c.width, 0), c.inside) << std::hex << c.offset << " " << c.width;
    }
    uint32_t id = 0;
    ASSERT_TRUE(pci.ConfigRead(0, 4, id));
    EXPECT_EQ(id, 0x030010EEu) << "the identity stays read-only";
}

// The line stays asserted until the routine quiets the board: claimed or
// not, each service that leaves it asserted is followed by another.
TEST_F(PciTest, AnAssertedLineIsServicedUntilTheBoardIsQuiet)
{
    struct Case {
        const char* what;
        std::function<bool(unsigned)> answer; // lowers the level when it returns true at service 3
        unsigned services;
    } cases[] = {
        {"claimed, the board quiet at the third service", [](unsigned) { return true; }, 3},
        {"a status read that failed twice, then the event taken", [](unsigned n) { return n == 3; }, 3},
    };
    for (const Case& c : cases) {
        calls = 0;
        Connect([this, &c](unsigned n) {
            bool claimed = c.answer(n);
            if (n == 3) Line().SetLevel(false);
            return claimed;
        });
        const uint64_t before = Line().ServicedCount();
        Line().SetLevel(true);
        Settle();
        EXPECT_EQ(calls.load(), c.services) << c.what;
        EXPECT_EQ(Line().ServicedCount() - before, c.services) << c.what;
        EXPECT_FALSE(Line().Asserted()) << c.what;
    }
}

// A service dropped by fault injection runs no routine, and the line,
// still asserted, is serviced next.
TEST_F(PciTest, ADroppedServiceIsFollowedByTheNext)
{
    Connect([this](unsigned) {
        Line().SetLevel(false);
        return true;
    });
    ArmFault(Fault::Interrupt, 1);
    Line().SetLevel(true);
    Settle();
    EXPECT_EQ(calls.load(), 1u) << "the event is taken once, at the service after the dropped one";
    EXPECT_FALSE(Line().Asserted());
}

// A line nobody claims is serviced a bounded number of times, then waits
// for the board's next setting of the level; a line with no routine waits.
TEST_F(PciTest, ALineNobodyClaimsWaitsForTheNextSettingOfTheLevel)
{
    Line().SetLevel(true);
    Settle();
    EXPECT_EQ(Line().ServicedCount(), 0u) << "no routine: nothing runs";
    Connect([](unsigned) { return false; });
    Line().SetLevel(true);
    Settle();
    EXPECT_EQ(calls.load(), InterruptLine::kUnclaimedServices);
    EXPECT_TRUE(Line().Asserted());
    Line().SetLevel(true);
    Settle();
    EXPECT_EQ(calls.load(), 2 * InterruptLine::kUnclaimedServices) << "the next setting brings the line back";
}

// The board sets the level while a service nobody claims runs (an event
// that came after the routine's status read): that event may be unseen, so
// the line is serviced again, with its count of unclaimed services begun
// anew, even from the last service before the line would wait.
TEST_F(PciTest, ALevelSetWhileAnUnclaimedServiceRunsIsServicedAgain)
{
    constexpr unsigned k = InterruptLine::kUnclaimedServices;
    Connect([this](unsigned n) {
        if (n == k) Line().SetLevel(true);
        return false;
    });
    Line().SetLevel(true);
    Settle();
    EXPECT_EQ(calls.load(), 2 * k);
}

} // namespace
