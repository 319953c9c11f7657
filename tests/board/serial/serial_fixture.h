// Helpers of the serial-link tests: machines with COM ports and camera
// peers, a core-library camera opened in a chosen mode, and waits bounded in
// real time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock_ticker.h"
#include "corelib_open.h"
#include "platform_clock.h"
#include "qvl.h"
#include "sim/family1_parts.h"
#include "sim/machine.h"

namespace serial_test {

constexpr u32 kDogwoodPe4 = 0xC001F008u;

// The bound of a wait for a camera's answer, in platform (here real)
// milliseconds: an answer takes milliseconds of the line, and the bound
// holds on a loaded machine under the sanitizers, while a link that fails
// shows in seconds.
constexpr u32 kAnswerBoundMs = 10000;

// A Dogwood PE4 with a camera on each channel; with ports, COM3 and COM4.
inline std::string Machine(bool ports, const std::string& model = "TW-QVL-DOGWOOD-PE4")
{
    return "[board0]\nmodel = " + model + "\n" + (ports ? "com_ports = COM3, COM4\n" : "") +
           "camera0_width = 64\ncamera1_width = 64\n";
}

struct Messages {
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& All()
    {
        static std::vector<std::string> all;
        return all;
    }
    static void Handler(const char* function, eStat code, const char* message)
    {
        std::lock_guard<std::mutex> l(Lock());
        All().push_back(std::string(function) + " " + std::to_string(code) + " " + (message ? message : ""));
    }
    static std::string Text()
    {
        std::lock_guard<std::mutex> l(Lock());
        std::string text;
        for (const std::string& m : All()) text += m + "\n";
        return text;
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> l(Lock());
        All().clear();
    }
};

// Opens a core-library camera on board 1, channel c, in mode; 0 on failure.
inline eStat OpenCamera(hQvl* camera, u32 boardType, u32 channel, u32 mode)
{
    if (QVL_Create(camera, Messages::Handler) != QVL_OK) return QVL_ERR_INTERNAL;
    if (!qvltest::SetOpenWords(*camera, boardType, qvltest::ChannelWord(channel), mode)) return QVL_ERR_INTERNAL;
    return qvltest::OpenTicking(*camera);
}

inline void CloseCamera(hQvl* camera)
{
    if (*camera == 0) return;
    QVL_Close(camera);
    QVL_Destroy(camera);
    *camera = 0;
}

inline qvl::sim::Family1Parts& Parts() { return *qvl::sim::Family1PartsOf(*qvl::sim::Current()->Boards()[0]); }
inline qvl::sim::SerialPeer& Peer(unsigned channel) { return Parts().Line(channel)->Peer(); }

} // namespace serial_test
