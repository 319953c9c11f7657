// The command line of grab.
#pragma once

#include <string>
#include <vector>

#include "frame_file.h"
#include "frame_picture.h"
#include "qvl.h"

struct GrabOptions {
    u32 frames = 100;                  // frames to acquire
    std::string config;                // camera configuration file; empty: the built-in settings
    std::vector<std::string> settings; // "NAME=value" lines applied after the configuration
    std::string output = "grab_last.tif";
    OutputKind outputKind = OutputKind::Tiff;
    BayerMethod bayer = BayerMethod::Duplicate;
    std::string machine;                // simulated machine file; empty: QVL_MACHINE or the example's file
    u32 boardType = QVL_BOARD_TYPE_ANY; // a model's board-type word, or any board
    u32 boardNumber = 0;                // 1..7, 0 = the first board found
    u32 channel = 0;                    // 0 = channel A, 1 = channel B
    u32 ring = 4;                       // buffers in the ring
    bool ringGiven = false;             // set from the command line (overrides a configuration file)
    u32 timeoutMs = 5000;               // give up when no frame arrives for this long
    bool trigger = false;               // a software exposure for each frame
    bool quiet = false;
    bool verbose = false; // every report of a failed open, not only their gist
};

// Exit statuses.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFramesLost = 3;
constexpr int kExitInterrupted = 130; // Ctrl-C: stopped, summarised, last frame written

// Parses argv. Returns 0 to go on, -1 after --help (the usage was written),
// or kExitUsage for a bad command line (the reason written to stderr).
int ParseGrabOptions(int argc, char** argv, GrabOptions* options);
