// Temporary files for the file-writing tests.
#pragma once

#include "test_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A path in the test's own temporary folder (removed when the test ends),
// with no file at it yet.
inline std::string tempPath(const std::string& name) { return testfiles::path(name); }

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
