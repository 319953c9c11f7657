// Linked into every test program on the platform: a breach of the kernel
// framework's verifier met while a test runs fails that test by name (the
// breaching call then returns its error status, as when a test records
// breaches), where an abort would end the whole program and lose the name.
// Outside a test the verifier still aborts.
//
// What follows a breach may never end (a request the breaching call left
// uncompleted is waited for): a test still running a minute after its
// first breach ends the program, naming it.
#include "kmdf/test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// Never destroyed: its thread may still wait on it while the program ends.
class Watch {
public:
    // A breach in the running test: the clock starts (at the first only).
    void Arm(const std::string& test)
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (armed_) return;
        armed_ = true;
        test_ = test;
        deadline_ = std::chrono::steady_clock::now() + kLimit;
        if (!started_) {
            started_ = true;
            std::thread([this] { Run(); }).detach();
        }
        wake_.notify_all();
    }
    void TestEnded()
    {
        std::lock_guard<std::mutex> lock(lock_);
        armed_ = false;
        wake_.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return armed_; });
            if (wake_.wait_until(lock, deadline_, [&] { return !armed_; })) continue;
            std::fprintf(stderr,
                         "%s: still running %lld s after a kmdf verifier breach failed it: ending the program\n",
                         test_.c_str(), static_cast<long long>(kLimit.count()));
            std::abort();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool started_ = false;
    std::string test_;
    std::chrono::steady_clock::time_point deadline_;
};

Watch& TheWatch()
{
    static Watch* watch = new Watch;
    return *watch;
}

class WatchEnds : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { TheWatch().TestEnded(); }
};

bool FailRunningTest(const char* text)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return false;
    ADD_FAILURE() << text;
    TheWatch().Arm(std::string(test->test_suite_name()) + "." + test->name());
    return true;
}

const bool g_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchEnds);
    qvl::kmdf::test::SetBreachHandler(&FailRunningTest);
    return true;
}();

} // namespace
