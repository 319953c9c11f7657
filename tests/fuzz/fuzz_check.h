// What a fuzz target asserts of its reader: a broken promise ends the run
// with its reason, as libFuzzer reports a crash, and keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void FuzzCheck(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
