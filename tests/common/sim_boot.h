// Booting the simulated machine from a machine-file text, for fixtures and
// tests that need a machine of their own.
//
//   ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\n"));
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/machine.h"

namespace qvltest {

// Boots a new machine from text; on failure the result carries the
// machine's reason, so the assertion that checks it prints why.
inline ::testing::AssertionResult Booted(const std::string& text)
{
    std::string error;
    if (qvl::sim::Boot(text, &error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
}

} // namespace qvltest
