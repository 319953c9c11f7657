// Program generation for a ring of 8 buffers of 64 MiB, and the simulated
// DMA engine's bytes per second for 1 MiB and 16 MiB frames, side by side
// with memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_ratios.h"

#include "capture/capture_buffers.h"
#include "capture/dma_program.h"
#include "sim/dma_engine.h"
#include "sim/machine.h"

namespace {

// One PCI Express board opened through the device-access layer, with a
// ring of count library buffers of lines x lineBytes bytes and their
// programs.
class Ring {
public:
    // Builds the ring in a freshly booted simulated machine. Each buffer is set up as one 8-bit
    // pass covering all its lines and initialised, then the ring's programs are generated once so
    // that a failure shows in ok.
    Ring(u32 count, u32 lineBytes, u32 lines)
    {
        qvl::sim::Boot("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n");
        CdaOpenRequest request{CDA_OPEN_BY_PCI_ID, 1, 0x0300, 0x10EE, 0x5457, 0x03D0, 0xDA000011u};
        CdaDeviceRecord* record = nullptr;
        CDA_Open(&slot, &request, &record, 4092, nullptr);
        QVK_BufferCreate(slot, &first, count, 1, 1, 0, 1, nullptr);
        // Buffers are walked through psBuffNext until null. Each one's region of interest and
        // segment match the whole buffer, so its single pass of lines lines moves lineBytes x
        // lines bytes.
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) {
            b->dwBitsPerPixel = 8;
            b->dwBufferXLength = b->dwRoiXLength = b->dwSegmentXLength = lineBytes;
            b->dwBufferYLength = b->dwRoiYLength = b->dwLinesPerPass = lines;
            b->dwBytesPerTransfer = 8;
            b->dwPassCount = 1;
            b->iSegmentLineStep = 1;
            // One zeroed u32 per buffer holds the Y offset between passes, which a single pass
            // never steps. It is allocated and set before QVK_BufferInit runs.
            void* offsets = nullptr;
            CDA_MemoryAlloc(slot, &offsets, 4, 0, 0);
            std::memset(offsets, 0, 4);
            b->pdwPassToPassOffsetY = static_cast<u32*>(offsets);
            QVK_BufferInit(slot, b, nullptr);
        }
        // ok holds only whether the first generation, chaining and flush all returned QVL_OK.
        ok = Generate() == QVL_OK;
    }
    // Tears down in reverse of the constructor's order: buffers first, then the device slot, then
    // the simulated machine.
    ~Ring()
    {
        QVK_BufferDestroyAll(slot, first, nullptr);
        CDA_Close(slot);
        qvl::sim::Shutdown();
    }
    // Regenerates each buffer's program in list order and returns the first failing status. Only
    // if all succeed are the programs chained from first and then flushed, and the flush's status
    // becomes the result.
    eStat Generate()
    {
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext)
            if (eStat status = QVK_RiscCodeGenerate(slot, b, nullptr); status != QVL_OK) return status;
        QvkBuffInfo* start = nullptr;
        eStat status = QVK_RiscCodeChain(slot, first, &start, 1, 1, nullptr);
        return status != QVL_OK ? status : QVK_RiscCodeFlush(slot, first, nullptr);
    }

    u32 slot = 0;
    QvkBuffInfo* first = nullptr;
    bool ok = false;
};

void BM_GenerateRing8x64MiB(benchmark::State& state)
{
    // Eight buffers of 8192 lines of 8192 bytes: 8192 x 8192 = 64 MiB each.
    Ring ring(8, 8192, 8192);
    if (!ring.ok) {
        state.SkipWithError("ring could not be built");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ring.Generate());
    // Each iteration regenerates all eight programs, so it is credited with 8 x 64 MiB = 512 MiB
    // of buffer described.
    state.SetBytesProcessed(int64_t(state.iterations()) * 8 * 64 * 1024 * 1024);
}
BENCHMARK(BM_GenerateRing8x64MiB)->Unit(benchmark::kMillisecond);

void BM_EngineFrame(benchmark::State& state)
{
    const u32 bytes = static_cast<u32>(state.range(0));
    // One buffer of 4096-byte lines holds the whole frame: 1 MiB gives 256 lines, and 16 MiB gives
    // 4096.
    Ring ring(1, 4096, bytes / 4096);
    std::vector<u8> frame(bytes, 0x5A);
    qvl::sim::DmaEngine engine(qvl::sim::Current()->Memory());
    for (auto _ : state) {
        size_t at = 0;
        // at restarts at zero each iteration. The callback copies n frame bytes from offset at and
        // advances it, so successive calls take successive frame bytes.
        auto r = engine.RunBuffer(ring.first->qwProgramStartPhys, true, [&](u8* data, u32 n) {
            std::memcpy(data, frame.data() + at, n);
            at += n;
        });
        benchmark::DoNotOptimize(r.bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_EngineFrame)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    std::vector<u8> frame(bytes, 0x5A), buffer(bytes);
    for (auto _ : state) {
        std::memcpy(buffer.data(), frame.data(), bytes);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_MemcpyFrame)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The suffixes are the two Arg values, 1 << 20 = 1048576 and 16 << 20 = 16777216, so each pair
    // names the engine and memcpy runs of one frame size. The pairs are registered before the run
    // so that the ratio table includes them.
    for (const char* size : {"/1048576", "/16777216"})
        bench::comparePair(std::string("BM_EngineFrame") + size, std::string("BM_MemcpyFrame") + size);
    return bench::runWithRatios(argc, argv);
}
