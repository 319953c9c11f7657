// A simulated machine of one first-family board, a channel opened through
// the core library for acquisition only, and the board's parts within reach:
// what the self-tests write, read and show can be checked from outside.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clock_ticker.h"
#include "platform_clock.h"
#include "platform_messagebox.h"
#include "qvl.h"
#include "sim/board_family1.h"
#include "sim/board_family1_registers.h"
#include "sim/family1_parts.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace selftest {

// A board section of a machine file for a model, with extra keys.
inline std::string Machine(const std::string& model, const std::string& keys = "")
{
    return "[board0]\nfamily = 1\nmodel = " + model + "\n" + keys;
}

// Messages of the error handler of the camera.
struct Reports {
    static std::string& Last()
    {
        static std::string last;
        return last;
    }
    static void Handler(const char*, eStat, const char* message) { Last() = message != nullptr ? message : ""; }
};

class SelfTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (hQvl* camera : {&camera_, &cameraB_})
            if (*camera != 0) {
                QVL_Acquire(*camera, QVL_ABORT, nullptr);
                QVL_Close(camera);
                QVL_Destroy(camera);
            }
        QvlClockUseReal();
        qvl::sim::ClearFaults();
        qvl::sim::Shutdown();
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(FALSE);
        unsetenv("QVL_LIBRARY_PATH");
    }

    // Boots the machine and opens channel A of its board for acquisition.
    void Start(const std::string& machine)
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        ASSERT_TRUE(qvltest::Booted(machine));
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(TRUE);
        Reports::Last().clear();
        ASSERT_NO_FATAL_FAILURE(Open(&camera_, QVL_BOARD_NUMBER_1));
    }

    // Opens channel A of a board for acquisition.
    static void Open(hQvl* camera, u32 board)
    {
        ASSERT_EQ(QVL_Create(camera, Reports::Handler), QVL_OK);
        const std::pair<eParam, u32> open[] = {{QVL_BOARD_TYPE, QVL_BOARD_TYPE_ANY},
                                               {QVL_BOARD_NUMBER, board},
                                               {QVL_CHANNEL, QVL_CHANNEL_A},
                                               {QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY}};
        for (auto [param, value] : open) ASSERT_EQ(QVL_ParameterSet(*camera, param, &value), QVL_OK);
        // The design load at open waits on the platform clock: a manual
        // clock moved by a helper lets those waits pass at once.
        const eStat status = qvltest::WhileTicking([&] { return QVL_Open(*camera); });
        ASSERT_EQ(status, QVL_OK) << Reports::Last();
    }

    eStat Test(eTest test, u32* result = nullptr) { return QVL_Test(camera_, test, result); }

    static qvl::sim::Family1Board& Board() { return *qvl::sim::Current()->Boards().at(0)->Family1(); }
    static qvl::sim::Family1Parts& Parts() { return Board().Parts(); }

    // The last message box shown: "caption: text".
    static std::string LastBox()
    {
        char caption[128] = "", text[4096] = "";
        if (!QvlMessageBoxLast(caption, sizeof(caption), text, sizeof(text), nullptr)) return "";
        return std::string(caption) + ": " + text;
    }

    hQvl camera_ = 0;
    hQvl cameraB_ = 0; // a second camera, when a test opens one
};

} // namespace selftest
