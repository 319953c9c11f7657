// The report of a board search that opened no board: what each board library
// tried said, the reasons that matter first.
#pragma once

#include <string>
#include <vector>

#include "qvd.h"

namespace corelib {

// One library's failed open: its status and its report ("function (0xcode):
// message", or the core library's own when the library did not load).
struct Attempt {
    std::string library;
    eStat status;
    std::string report;
};

// "library: report; ...": first the libraries that found a board and could
// not open it, then those that found none; several of those are summed up in
// one entry, "N [other ]libraries that found no board (their reports, each
// once)", so that the reasons that matter lead and the report stays short.
std::string TriedText(const std::vector<Attempt>& attempts);

std::string Join(const std::vector<std::string>& items, const char* separator);

} // namespace corelib
