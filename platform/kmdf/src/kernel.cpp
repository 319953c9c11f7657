// Kernel calls below the framework: pool, time, counted strings, debug
// output (one ring of lines per process) and the framework's fault knobs.
#include "framework.h"
#include "kmdf/test.h"
#include "platform_clock.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvl::kmdf {

namespace {

// Sits just before every block handed out, so a free can find its tag, size and owning driver.
struct alignas(16) PoolHeader { // keeps the caller's memory 16-byte aligned
    ULONG tag;
    ULONG magic;
    size_t size;
    Driver* driver;
};
// Keeps header + 1 on a 16-byte boundary.
static_assert(sizeof(PoolHeader) % 16 == 0);
// The largest pool block: 1 TiB, less in a 32-bit process, where the header
// and the rounding must fit too.
constexpr uint64_t kPoolLimit = std::min<uint64_t>(uint64_t(1) << 40, SIZE_MAX - sizeof(PoolHeader) - 15);
// Cleared on free, so freeing the same block twice, or memory not from this pool, fails the check.
constexpr ULONG kPoolMagic = 0x4C4F4F50; // "POOL"

// Lines are numbered by `sequence`; `bytes` is the total length of the kept lines and decides when
// the oldest ones go.
struct DebugRing {
    std::mutex lock;
    std::deque<std::string> lines;
    size_t bytes = 0;
    uint64_t sequence = 0;
};
constexpr size_t kRingBytes = 64 * 1024;

DebugRing& Ring()
{
    // Built on first use, so logging works before any other setup.
    static DebugRing ring;
    return ring;
}

bool MirrorToStderr()
{
    // Read on every line, so changing the variable takes effect at once.
    const char* value = std::getenv("QVL_KDPRINT");
    return value != nullptr && value[0] == '1';
}

// Zero means no injected failure; n makes the nth creation from now fail, once.
std::atomic<unsigned> g_failCreation{0};

bool UnderTracer()
{
    // Reading the Linux status file; if it cannot be read, the process counts as not traced.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
}

} // namespace

void DebugLine(const std::string& text)
{
    DebugRing& ring = Ring();
    std::lock_guard<std::mutex> lock(ring.lock);
    // The sequence never resets, so gaps in the numbers show how many lines were dropped.
    std::string line = std::to_string(++ring.sequence) + " " + text;
    ring.bytes += line.size();
    ring.lines.push_back(std::move(line));
    // Oldest lines go until the total is back under 64 KiB. For example, at 65530 bytes a 20-byte
    // line makes 65550, so lines are popped from the front. A single line longer than the cap is
    // dropped too.
    while (ring.bytes > kRingBytes && !ring.lines.empty()) {
        ring.bytes -= ring.lines.front().size();
        ring.lines.pop_front();
    }
    // The mirror gets the text without the sequence number and adds no newline.
    if (MirrorToStderr()) std::fprintf(stderr, "%s", text.c_str());
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

// Milliseconds times 10000 gives 100-nanosecond units: 3 ms reads as 30000.
QVL_KMDF_API ULONGLONG KeQueryInterruptTime(void) { return QvlClockNowMs() * 10000ull; }

QVL_KMDF_API PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG tag)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag")) return nullptr;
    if (size > kPoolLimit) return nullptr;
    // The size is rounded up to 16 so the total is a multiple of the alignment, as aligned_alloc
    // needs. With this 32-byte header, a 20-byte request allocates 32 + 32 = 64 bytes; a size of 0
    // allocates the header alone.
    auto* header = static_cast<PoolHeader*>(std::aligned_alloc(16, sizeof(PoolHeader) + ((size + 15) & ~SIZE_T{15})));
    if (header == nullptr) return nullptr;
    header->tag = tag;
    header->magic = kPoolMagic;
    header->size = size;
    // Counted per driver and tag, so the leak report can name tags still out; blocks allocated
    // with no current driver are not counted.
    header->driver = CurrentDriver();
    if (header->driver != nullptr) {
        std::lock_guard<std::mutex> lock(header->driver->poolLock);
        ++header->driver->poolByTag[tag];
    }
    return header + 1;
}

QVL_KMDF_API void ExFreePoolWithTag(PVOID memory, ULONG tag)
{
    if (memory == nullptr) return;
    if (!LevelAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag")) return;
    // Assumes the pointer came from ExAllocatePoolWithTag; the magic check below is the only
    // guard.
    PoolHeader* header = static_cast<PoolHeader*>(memory) - 1;
    if (header->magic != kPoolMagic) {
        Breach("freeing memory that is not pool", memory, "ExFreePoolWithTag", false);
        return;
    }
    // A wrong tag is reported and the block is kept, so the counts stay as they were.
    if (header->tag != tag) {
        Breach("pool freed with another tag", memory, "ExFreePoolWithTag", false);
        return;
    }
    if (header->driver != nullptr) {
        std::lock_guard<std::mutex> lock(header->driver->poolLock);
        --header->driver->poolByTag[tag];
    }
    // Cleared before freeing, so a second free of the same pointer reads a non-pool magic if the
    // memory is still mapped.
    header->magic = 0;
    std::free(header);
}

QVL_KMDF_API ULONG DbgPrint(PCSTR format, ...)
{
    if (format == nullptr) return 0;
    // Output longer than 1023 characters is cut at the buffer's end.
    char text[1024];
    va_list args;
    va_start(args, format);
    RtlStringCbVPrintfA(text, sizeof text, format, args);
    va_end(args);
    DebugLine(text);
    // Always 0, whatever was printed.
    return 0;
}

QVL_KMDF_API PCONFIGURATION_INFORMATION IoGetConfigurationInformation(void)
{
    // Every caller shares one zero-filled record.
    static CONFIGURATION_INFORMATION information{};
    return &information;
}

// The debugger counts as present exactly when a tracer is attached.
QVL_KMDF_API BOOLEAN KdRefreshDebuggerNotPresent(void) { return UnderTracer() ? FALSE : TRUE; }

QVL_KMDF_API void DbgBreakPoint(void)
{
    // A trap is raised only with a tracer attached; otherwise the break just leaves a line in the
    // log instead of killing the process.
    if (UnderTracer())
        std::raise(SIGTRAP);
    else
        DebugLine("break point (no debugger)\n");
}

QVL_KMDF_API void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    if (destination == nullptr) return;
    size_t length = 0;
    if (source != nullptr)
        while (source[length] != 0 && length < 0x7FFE) ++length;
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    // MaximumLength counts the terminator; a null source leaves Buffer null and both lengths 0.
    destination->MaximumLength = source != nullptr ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
}

namespace qvl::kmdf::test {

void FailNthCreation(unsigned n) { g_failCreation.store(n); }

bool FailThisCreation()
{
    unsigned n = g_failCreation.load();
    while (n != 0) {
        // A failed compare reloads n, so concurrent callers each take one step. Only the step from
        // 1 to 0 fails a creation: with n = 3 the calls return false, false, true, and then false
        // for good.
        if (g_failCreation.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

std::vector<std::string> DebugLog()
{
    DebugRing& ring = Ring();
    std::lock_guard<std::mutex> lock(ring.lock);
    // Returns a copy taken under the lock, oldest line first.
    return {ring.lines.begin(), ring.lines.end()};
}

void ClearDebugLog()
{
    DebugRing& ring = Ring();
    std::lock_guard<std::mutex> lock(ring.lock);
    // The sequence is kept, so numbering goes on after a clear.
    ring.lines.clear();
    ring.bytes = 0;
}

} // namespace qvl::kmdf::test
