// A CoaXPress board as an application sees it: a TW-KST-TEAK-2PE8 (or
// another model) with a CoaXPress camera on channel A, opened through the
// core library; the simulated board's links, camera and registers at hand
// for the checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clock_ticker.h"
#include "corelib_open.h"
#include "e2e_fixture.h"
#include "base/value_words.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace cxptest {

constexpr u32 kTeak = 0xC001500Au, kRowan = 0xC001500Cu, kSpruce = 0xC001500Du;

// A machine with one second-family board and a CoaXPress camera of
// width x height 8-bit samples sending a frame when a test pushes one.
// The camera's cables go to the board links listed, master first.
inline std::string Machine(const std::string& model = "TW-KST-TEAK-2PE8", const std::string& links = "0",
                           const std::string& extra = "")
{
    return "[board0]\nfamily = 2\nmodel = " + model + "\ncamera0_interface = coaxpress\ncamera0_links = " + links +
           "\ncamera0_rate = cxp3\ncamera0_width = 64\ncamera0_height = 32\ncamera0_bits = 8\n"
           "camera0_colour = mono\ncamera0_timing = manual\n" +
           extra;
}

class CxpBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        e2e::ErrorLog::Clear();
    }
    void TearDown() override
    {
        for (hQvl& camera : cameras_)
            if (camera != 0) {
                // (a first write phase sets the links up and waits for them)
                qvltest::WhileTicking([&] { return QVL_Acquire(camera, QVL_ABORT, nullptr); });
                qvltest::WhileTicking([&] { return QVL_Close(&camera); });
                QVL_Destroy(&camera);
            }
        if (qvl::sim::Current() != nullptr) {
            std::vector<std::string> faults = Acquisition().Faults();
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
        qvl::sim::Shutdown();
        unsetenv("QVL_LIBRARY_PATH");
    }

    void Boot(const std::string& machine) { ASSERT_TRUE(qvltest::Booted(machine)); }

    static qvl::sim::Family2Board& Board() { return *qvl::sim::Current()->Boards().at(0)->Family2(); }
    static qvl::sim::Family2Acquisition& Acquisition() { return Board().Acquisition(); }
    static u32 Reg(u32 offset) { return Board().Read(offset, 4); }

    // Opens channel A of board 1 of the given type for acquisition.
    eStat Open(hQvl* camera, u32 type = kTeak, u32 channel = QVL_CHANNEL_A)
    {
        EXPECT_EQ(QVL_Create(camera, e2e::ErrorLog::Handler), QVL_OK);
        cameras_.push_back(*camera);
        EXPECT_TRUE(qvltest::SetOpenWords(*camera, type, channel, QVL_MODE_ACQ_ONLY));
        return qvltest::OpenTicking(*camera);
    }

    // A set (with the update cycle's pauses passed on a ticking clock).
    static eStat Set(hQvl camera, eParam param, u32 value)
    {
        return qvltest::WhileTicking([&] { return QVL_ParameterSet(camera, param, &value); });
    }
    static eStat Apply(hQvl camera, eParam param, u32 value) { return Set(camera, param | QVL_PARAM_APPLY, value); }
    static u32 Get(hQvl camera, eParam param)
    {
        u32 value = 0;
        EXPECT_EQ(QVL_ParameterGet(camera, param, &value), QVL_OK) << std::hex << param << e2e::ErrorLog::All();
        return value;
    }
    static std::string LastError(hQvl camera)
    {
        const char* text = nullptr;
        QVL_ParameterGet(camera, QVL_ERROR_LAST_ERRSTRING, &text);
        return text != nullptr ? text : "";
    }

    // A recorder that outlives the test's cameras: the event thread may
    // still call into it until the tear-down has closed them.
    e2e::Recorder& NewRecorder() { return *recorders_.emplace_back(std::make_unique<e2e::Recorder>()); }

    std::vector<hQvl> cameras_;
    std::vector<std::unique_ptr<e2e::Recorder>> recorders_;
};

} // namespace cxptest
