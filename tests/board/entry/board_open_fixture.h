// A simulated machine of first-family boards under a manual clock that a
// helper thread keeps moving, so that the library's reload waits pass at
// once; helpers to open channels through the operation table.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/handle.h"
#include "base/operations.h"
#include "clock_ticker.h"
#include "platform_clock.h"
#include "sim/family1_parts.h"
#include "sim/machine.h"

constexpr u32 kDogwoodPe4 = 0xC001F008u;
constexpr u32 kLoadIfDifferent = QVD_BOARD_WORD_LOAD_IF_DIFFERENT;
constexpr u32 kCommsOnly = QVD_BOARD_WORD_COMMS_ONLY;
constexpr u32 kAcqOnly = QVD_BOARD_WORD_ACQ_ONLY;
constexpr u32 kChannelA = QVD_BOARD_WORD_CHANNEL_A;
constexpr u32 kChannelB = QVD_BOARD_WORD_CHANNEL_B;

// Two boards of the same model, as sections board0 and board1 of the machine description that Boot
// hands to the simulator.
inline const char* kTwoBoards = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n[board1]\nmodel = TW-QVL-DOGWOOD-PE4\n";

// Keeps every message passed to the error handler in static storage that all tests share; SetUp
// clears it, and every access takes the lock so that concurrent handler calls do not corrupt the
// list.
struct HandlerLog {
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> m;
        return m;
    }
    static void Handler(const char*, eStat, const char* message)
    {
        std::lock_guard<std::mutex> l(Lock());
        // A null message is stored as an empty string.
        Messages().push_back(message != nullptr ? message : "");
    }
    static bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> l(Lock());
        for (const std::string& m : Messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> l(Lock());
        Messages().clear();
    }
};

#include <cstdio>
#include "serial/comms.h"
#include "sim_boot.h"

// A host COM port for each channel, recording which are open.
struct FakePorts {
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    // Holds one open count per channel; channel & 1 maps any channel number onto entry 0 or 1.
    static int& Open(u32 channel)
    {
        static int open[2] = {};
        return open[channel & 1];
    }
    static eStat Find(QvdChan* c, char* name, u32 size)
    {
        // Channel 0 is named COM3 and channel 1 COM4.
        snprintf(name, size, "COM%u", 3 + c->dwChannel);
        return QVL_OK;
    }
    static eStat OpenPort(QvdChan* c, const char*, void** port)
    {
        // Counts the open and hands out the counter's own address as the port handle.
        std::lock_guard<std::mutex> l(Lock());
        ++Open(c->dwChannel);
        *port = &Open(c->dwChannel);
        return QVL_OK;
    }
    static void ClosePort(QvdChan* c, void*)
    {
        std::lock_guard<std::mutex> l(Lock());
        --Open(c->dwChannel);
    }
};
// Find, open and close are supplied; the fourth entry is left null.
inline const QvdComPortProvider kFakePorts = {FakePorts::Find, FakePorts::OpenPort, FakePorts::ClosePort, nullptr};

class BoardOpenTest : public ::testing::Test {
protected:
    void Boot(const std::string& machine) { ASSERT_TRUE(qvltest::Booted(machine)); }
    void SetUp() override
    {
        HandlerLog::Clear();
        Boot(kTwoBoards);
        // The port counters are static and outlive each test, so they are reset here by hand.
        FakePorts::Open(0) = FakePorts::Open(1) = 0;
        QVD_SetComPortProvider(&kFakePorts);
        ticker_.emplace(0);
    }
    void TearDown() override
    {
        // Handles that are still open are released while the machine and the ticker exist; only
        // then is the ticker stopped and the machine shut down.
        for (hQvl& h : open_)
            if (h != 0) QVD_CameraRelease(&h);
        ticker_.reset();
        qvl::sim::Shutdown();
        QVD_SetComPortProvider(nullptr);
    }

    // Opens with word; the handle is released at the end of the test.
    eStat Open(u32 word, hQvl* handle = nullptr)
    {
        hQvl h = 0;
        ErrInfo* info = nullptr;
        eStat status = QVD_Open(&h, word, &info, HandlerLog::Handler);
        // Only a successful open is recorded for release, but the handle is written out either
        // way.
        if (status == QVL_OK) open_.push_back(h);
        if (handle != nullptr) *handle = h;
        return status;
    }
    eStat Release(hQvl handle)
    {
        // Releases through the entry in open_, so whatever the release does to the handle is what
        // TearDown later checks.
        for (hQvl& h : open_)
            if (h == handle) {
                return QVD_CameraRelease(&h);
            }
        // A handle the fixture did not open is released through a local copy.
        hQvl copy = handle;
        return QVD_CameraRelease(&copy);
    }
    static QvdChan* Channel(hQvl handle)
    {
        QvdChan* c = nullptr;
        // Gives nullptr when the handle does not convert to a channel.
        return QVD_hQvl2psQvdChan(handle, &c) == QVL_OK ? c : nullptr;
    }
    static qvl::sim::Family1Parts& Parts(unsigned board)
    {
        // at() throws for a board index past those booted.
        return *qvl::sim::Family1PartsOf(*qvl::sim::Current()->Boards().at(board));
    }
    static int OpenBoards()
    {
        int n = 0;
        // Counts the occupied slots from 1 to QVD_BOARD_SLOTS - 1; slot 0 is never counted.
        for (u32 s = 1; s < QVD_BOARD_SLOTS; ++s) n += QVD_BoardTableGet(s) != nullptr;
        return n;
    }

    std::vector<hQvl> open_;
    std::optional<qvltest::ClockTicker> ticker_;
};
