// Booting the simulated machine from a machine-file text, for fixtures and
// tests that need a machine of their own.
//
//   ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\n"));
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/machine.h"
#include "test_dir.h"

namespace qvltest {

// Boots a new machine from text; on failure the result carries the
// machine's reason, so the assertion that checks it prints why.
inline ::testing::AssertionResult Booted(const std::string& text)
{
    std::string error;
    if (qvl::sim::Boot(text, &error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
}

// Boots as Booted does, with the driver folder pointed at an empty folder of
// the test's own, so no built driver module binds the machine's devices.
inline ::testing::AssertionResult BootedWithoutDrivers(const std::string& text)
{
    const std::string empty = testfiles::path("no_drivers");
    std::filesystem::create_directories(empty);
    setenv("QVL_DRIVER_DIR", empty.c_str(), 1);
    ::testing::AssertionResult booted = Booted(text);
    unsetenv("QVL_DRIVER_DIR");
    return booted;
}

} // namespace qvltest
