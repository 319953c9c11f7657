// grab run inside the test, on a machine whose camera the test drives frame
// by frame: frames the camera sends while nobody captures them are a real
// loss, which grab counts and reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "grab.h"
#include "test_dir.h"
#include "sim/board_dma.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace {

const char* const kMachine =
    "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"
    "camera0_width = 640\ncamera0_height = 480\ncamera0_bits = 8\ncamera0_colour = mono\ncamera0_timing = manual\n";

class GrabLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        ASSERT_TRUE(qvltest::Booted(kMachine));
        machine_ = qvl::sim::Current();
    }
    void TearDown() override
    {
        machine_.reset();
        qvl::sim::Shutdown();
        unsetenv("QVL_LIBRARY_PATH");
    }

    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*machine_->Boards().at(0)); }

    // Waits (bounded) until a condition holds. The bound only ends a run
    // that went wrong: grab's start-up takes tens of seconds under the
    // sanitizers on a busy machine.
    template <class Condition> static bool Await(Condition condition)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // One frame, written to a buffer before the next is sent (so the ring
    // never overflows).
    void Send()
    {
        Dma().PushFrame(0);
        ASSERT_TRUE(Await([&] { return Dma().FifoFrames(0) == 0; }));
    }

    std::shared_ptr<qvl::sim::Machine> machine_;
};

TEST_F(GrabLoss, FramesTheCameraSentWhileNobodyCapturedAreReportedLost)
{
    const std::string output = testfiles::path("last.raw");
    std::vector<std::string> args = {"grab", "-q", "-n", "10", "-t", "20000", "-o", output};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::atomic<int> status{-1};
    testing::internal::CaptureStdout();
    std::thread grab([&] { status = GrabMain(int(args.size()), argv.data()); });
    const bool started = Await([&] { return Dma().Running(0); });
    if (started) {
        for (int i = 0; i < 3; ++i) Send();
        Dma().CameraOf(0).SkipFrame(); // sent, and captured by no one
        Dma().CameraOf(0).SkipFrame();
        for (int i = 0; i < 7; ++i) Send();
    }
    grab.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << "grab never started its acquisition";
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("frame counters 0..11: 2 lost, 0 repeated"), std::string::npos) << out;
}

} // namespace
