// Replays a fuzz target's inputs without libFuzzer: each file named on the
// command line, and each file of each folder named (in name order), goes
// once through the target's entry point. The run passes when every input
// has been through; a fault ends it (under the address sanitizer with its
// report). A folder without inputs fails the run, so that a corpus moved
// away cannot pass unread.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool Replay(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

// The inputs a command-line argument names, in name order.
std::vector<fs::path> Inputs(const fs::path& named)
{
    std::error_code error;
    if (!fs::is_directory(named, error)) return {named};
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(named, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-folder-or-input ...\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> inputs = Inputs(argv[i]);
        if (inputs.empty()) {
            std::fprintf(stderr, "%s holds no input\n", argv[i]);
            return 1;
        }
        for (const fs::path& input : inputs) {
            if (!Replay(input)) return 1;
            ++count;
        }
    }
    std::printf("%zu inputs replayed\n", count);
    return 0;
}
