// The texts of the CXP page's status fields, from the CoaXPress status
// words the board library answers.
#pragma once

#include "value_words.h"

#include <string>

struct tQvwCxpStatusText {
    std::string bitRate;
    std::string discovery;
    std::string cameraDiscovered;
    std::string pocxp;
    std::string links[4];
};

// bitRate and discovery are the current bit-rate and discovery words (the
// values of the mode rows); link is the link status word.
tQvwCxpStatusText QvwCxpStatusText(u32 bitRate, u32 discovery, u32 link);
