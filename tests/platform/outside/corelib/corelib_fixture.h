// Fixture of the core library's tests: the scripted board libraries in their
// own folder, the reports the error handler received, and the cameras made.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "qvl.h"
#include "test_board.h"
#include "width_names.h"

struct ReportSeen {
    std::string function;
    eStat code;
    std::string message;
};

class CoreLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", CORELIB_TEST_BOARD_DIR, 1);
        first = Board("qvl0001");
        second = Board("qvlks02");
        first->reset();
        second->reset();
        std::lock_guard<std::mutex> guard(reportLock());
        reports().clear();
    }

    void TearDown() override
    {
        for (hQvl h : cameras) QVL_Destroy(&h);
        unsetenv("QVL_LIBRARY_PATH");
    }

    // The scripted library of a stem ("qvl0001"), in this build's width.
    static const TestBoardControl* Board(const std::string& stem, const std::string& folder = CORELIB_TEST_BOARD_DIR)
    {
        std::string path = widthnames::File(folder, stem);
        void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(dl, nullptr) << dlerror();
        auto control = reinterpret_cast<const TestBoardControl* (*)()>(dlsym(dl, "TestBoard_Control"));
        return control();
    }

    static void Handler(const char* function, eStat code, const char* message)
    {
        std::lock_guard<std::mutex> guard(reportLock());
        reports().push_back({function ? function : "", code, message ? message : ""});
    }

    static std::vector<ReportSeen> Reports()
    {
        std::lock_guard<std::mutex> guard(reportLock());
        return reports();
    }

    // A camera with the test handler; destroyed after the test.
    hQvl Create()
    {
        hQvl h = 0;
        EXPECT_EQ(QVL_Create(&h, Handler), QVL_OK);
        cameras.push_back(h);
        return h;
    }

    static void SetWord(hQvl h, u32 id, u32 value) { ASSERT_EQ(QVL_ParameterSet(h, id, &value), QVL_OK); }

    // A camera opened on the board type given, other open parameters as set.
    hQvl Open(u32 boardType)
    {
        hQvl h = Create();
        SetWord(h, QVL_BOARD_TYPE, boardType);
        EXPECT_EQ(QVL_Open(h), QVL_OK);
        return h;
    }

    static std::vector<TestBoardCall> Calls(const TestBoardControl* board, const std::string& op)
    {
        std::vector<TestBoardCall> found;
        TestBoardCall call;
        for (int i = 0; board->call(i, &call); ++i) {
            if (op == call.op) found.push_back(call);
        }
        return found;
    }

    static TestBoardCall LastCall(const TestBoardControl* board)
    {
        TestBoardCall call{};
        board->call(board->callCount() - 1, &call);
        return call;
    }

    const TestBoardControl* first = nullptr;
    const TestBoardControl* second = nullptr;
    std::vector<hQvl> cameras;

private:
    static std::mutex& reportLock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<ReportSeen>& reports()
    {
        static std::vector<ReportSeen> r;
        return r;
    }
};

constexpr u32 kFirTypePE4 = 0xC001E808u;   // first family, served by the generic library here
constexpr u32 kCedarTypePE1 = 0xC0015808u; // first family, its library has a bad table here
constexpr u32 kTeakType = 0xC001500Au;     // second family, CoaXPress
constexpr u32 kOakType = 0xC0015009u;      // second family, Camera Link: no library here
