// The camera configuration grab opens a channel with: the configuration
// file, or the built-in camera, followed by the settings of the command
// line, written together as one ".qcf" file so that every setting is read
// as a line of a configuration file is.
#pragma once

#include <string>

#include "grab_options.h"

class GrabConfig {
public:
    GrabConfig() = default;
    GrabConfig(const GrabConfig&) = delete;
    GrabConfig& operator=(const GrabConfig&) = delete;
    ~GrabConfig();

    // Prepares the file for the options; false with the reason in *why.
    bool Prepare(const GrabOptions& options, std::string* why);
    // The file to open the channel with.
    const std::string& Path() const { return path_; }
    // Whether the configuration file or a -s setting gives the ring's
    // length (QVL_ACQ_NUM_IMAGES); grab's own default applies otherwise.
    bool SetsRing() const { return setsRing_; }
    // A configuration failure as the user wrote it: a line of the user's
    // file, or a -s setting, instead of the combined file's line.
    std::string Explain(const std::string& message) const;

private:
    std::string path_;
    std::string userFile_;  // the -c file, or empty
    std::string temporary_; // the combined file when one was written
    unsigned userLines_ = 0;
    bool setsRing_ = false;
    std::vector<std::string> settings_;
};
