// A 32-bit process acquires from the simulated board as an application does:
// the 32-bit core library loads the 32-bit board library, the capture buffers
// of a PCI Express board sit in physical frames above 4 GiB, and every frame
// arrives whole and in order. Requests naming memory a 32-bit caller cannot
// own are refused.
#include "e2e_fixture.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "cda_ioctl.h"
#include "sim/physical_memory.h"

static_assert(sizeof(void*) == 4, "built for 32-bit processes");

namespace e2e {
namespace {

constexpr uint64_t k4GiB = uint64_t(1) << 32;

// File names of the libraries mapped into this process that start with "libqvl".
std::set<std::string> MappedLibraries()
{
    std::set<std::string> names;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, 6, "libqvl") == 0)
            names.insert(line.substr(slash + 1));
    }
    return names;
}

class Process32 : public EndToEnd { };

TEST_F(Process32, AcquiresEveryFrameIntoBuffersAboveFourGiB)
{
    Scene s;
    s.camera = {640, 480, 8, qvl::sim::CameraColour::Mono};
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenConfigured(s, r));

    // The core library and the board library it loaded are the 32-bit builds.
    std::set<std::string> libraries = MappedLibraries();
    EXPECT_EQ(libraries.count("libqvllw32.so"), 1u);
    const std::regex board("libqvl[0-9a-f]{4}w32\\.so");
    EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(),
                            [&](const std::string& name) { return std::regex_match(name, board); }));
    for (const std::string& name : libraries) EXPECT_EQ(name.find("x64"), std::string::npos) << name;

    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    const u32 frames = 5 * s.ring + 3;
    ASSERT_TRUE(Stream(r, frames)) << ErrorLog::All();
    EXPECT_EQ(r.Buffers(), frames);
    std::vector<std::string> problems = r.Problems();
    EXPECT_TRUE(problems.empty()) << problems.front();

    // Every page of every buffer of the ring is locked in a frame above 4 GiB.
    qvl::sim::PhysicalMemory& memory = machine_->Memory();
    std::lock_guard<std::mutex> hold(r.lock);
    ASSERT_GE(r.addresses.size(), size_t(s.ring));
    const size_t bytes = size_t(r.stride) * s.Height();
    for (size_t k = 0; k < s.ring; ++k) {
        const auto* buffer = static_cast<const uint8_t*>(r.addresses[k]);
        for (size_t at = 0; at < bytes + qvl::sim::kPageSize; at += qvl::sim::kPageSize) {
            const size_t byte = std::min(at, bytes - 1); // the last byte too
            uint64_t frame = memory.FrameOf(buffer + byte);
            ASSERT_NE(frame, ~uint64_t(0)) << "buffer " << k << " byte " << byte << " is not locked";
            EXPECT_GE(frame * qvl::sim::kPageSize, k4GiB) << "buffer " << k << " byte " << byte;
        }
    }
}

// A scatter-gather list as the board library builds it, for a range given by
// its 64-bit address.
std::vector<uint64_t> SgList(uint64_t address, uint64_t length)
{
    std::vector<uint64_t> list(CDA_SG_LIST_BYTES(4096, 4096) / 8 + 2, 0);
    list[0] = list.size() * 8;
    list[1] = address;
    list[3] = length;
    list[5] = length;
    return list;
}

TEST_F(Process32, LocksOfMemoryBeyondTheCallersAddressSpaceAreRefused)
{
    HANDLE device = CreateFileA("\\\\.\\qvl0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(device, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0, &n, nullptr));
    qvl::sim::PhysicalMemory& memory = machine_->Memory();
    const size_t lockedBefore = memory.LockedPageCount();

    alignas(4096) static uint8_t mine[4096];
    const uint64_t own = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mine));
    struct Case {
        const char* what;
        uint64_t address, length;
    } const cases[] = {
        {"above 4 GiB", k4GiB + own, 4096},
        {"across 4 GiB", k4GiB - 4096, 8192},
        {"the caller's address widened with its sign", own | 0xFFFFFFFF00000000ull, 4096},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> list = SgList(c.address, c.length);
        const DWORD bytes = static_cast<DWORD>(list.size() * 8);
        EXPECT_FALSE(
            DeviceIoControl(device, CDA_IOCTL_MEMORY_LOCK_DMA, list.data(), bytes, list.data(), bytes, &n, nullptr))
            << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOACCESS)) << c.what;
        EXPECT_EQ(memory.LockedPageCount(), lockedBefore) << c.what;
    }
    // The caller's own memory locks, page by page.
    std::vector<uint64_t> list = SgList(own, sizeof mine);
    const DWORD bytes = static_cast<DWORD>(list.size() * 8);
    ASSERT_TRUE(
        DeviceIoControl(device, CDA_IOCTL_MEMORY_LOCK_DMA, list.data(), bytes, list.data(), bytes, &n, nullptr));
    EXPECT_EQ(list[2], 1u);
    EXPECT_EQ(memory.LockedPageCount(), lockedBefore + 1);
    CloseHandle(device); // unlocks what the handle locked
    EXPECT_EQ(memory.LockedPageCount(), lockedBefore);
}

TEST(PhysicalMemory32, ARangeRunningPastTheTopOfTheAddressSpaceLocksNothing)
{
    qvl::sim::PhysicalMemory memory;
    std::vector<qvl::sim::PhysPiece> pieces;
    EXPECT_FALSE(memory.Lock(reinterpret_cast<const void*>(uintptr_t(0xFFFFF000u)), 0x2000, false, pieces));
    EXPECT_FALSE(memory.Lock(reinterpret_cast<const void*>(uintptr_t(0x1000u)), k4GiB, false, pieces));
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(memory.LockedPageCount(), 0u);
}

} // namespace
} // namespace e2e
