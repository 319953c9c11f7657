// A simulated machine with one CoaXPress board whose channel A camera sends
// a frame whenever a test pushes one (or another second-family machine),
// booted for a test of the core library's view of the board and shut down
// after it.
#pragma once

#include "e2e_fixture.h"

#include "sim/board_family2.h"

namespace copylive {

class LiveMachine {
public:
    static constexpr const char* kCoaxpress =
        "[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_timing = manual\n";

    // Boots the machine; false with the reason in error.
    bool Boot(std::string* error, const char* machine = kCoaxpress)
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        e2e::ErrorLog::Clear();
        if (!qvl::sim::Boot(machine, error)) return false;
        machine_ = qvl::sim::Current();
        return true;
    }
    // Shuts the machine down (with the cameras closed), expecting the
    // board's DMA engines to have met no fault.
    void Shutdown()
    {
        if (machine_ != nullptr) {
            std::vector<std::string> faults = Acquisition().Faults();
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
        machine_.reset();
        qvl::sim::Shutdown();
        unsetenv("QVL_LIBRARY_PATH");
    }

    qvl::sim::Family2Board& Board()
    {
        return *std::dynamic_pointer_cast<qvl::sim::Family2Board>(machine_->Boards().at(0)->model);
    }
    qvl::sim::Family2Acquisition& Acquisition() { return Board().Acquisition(); }
    qvl::sim::Machine& Machine() { return *machine_; }

private:
    std::shared_ptr<qvl::sim::Machine> machine_;
};

} // namespace copylive
