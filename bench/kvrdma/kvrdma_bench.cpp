// The acquisition driver (second-family board, "\\.\kestrane0") against the
// first family's older driver stand-in ("\\.\qvl0") on one machine:
// - register lists: a one-entry read and a 340-entry list (the largest
//   batch the board library flushes), requests per second;
// - event latency: from the board raising an event to the completion of
//   the parked event request seen by a waiting thread, median and 99th
//   percentile in microseconds as counters.
#include <benchmark/benchmark.h>

#include "bench_ratios.h"

#include "cda_ioctl.h"
#include "sim/board_family2.h"
#include "sim/machine.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Board 0 is a first-family model and board 1 a second-family board. RaiseFamily1 and RaiseFamily2
// pick them by these indexes.
const char* const kMachine = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n[board1]\nfamily = 2\n";

// Opens the device without sharing and claims it; on an overlapped handle, a claim that goes
// pending is waited for. Any failure closes the handle and returns INVALID_HANDLE_VALUE, so
// callers need test only that value.
HANDLE OpenClaimed(const char* name, bool overlapped)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    DWORD n = 0;
    if (h == INVALID_HANDLE_VALUE) return h;
    OVERLAPPED ov{};
    // A manual-reset event for an overlapped claim. It is closed whether or not the claim
    // succeeded.
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = DeviceIoControl(h, CDA_IOCTL_CLAIM, nullptr, 0, nullptr, 0, &n, overlapped ? &ov : nullptr);
    if (!ok && overlapped && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &n, TRUE);
    CloseHandle(ov.hEvent);
    if (!ok) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

void RegLists(benchmark::State& state, const char* name)
{
    HANDLE h = OpenClaimed(name, false);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("device missing");
        return;
    }
    // Entries alternate a write (even index) and a read (odd index) of 32-bit registers at 0x300 +
    // 4 x (i mod 64). Entry 0 writes 0x300, entry 1 reads 0x304 and entry 64 writes 0x300 again,
    // so with Arg(1) the list is a single write.
    std::vector<CdaRegListEntry> list(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = {CDA_OP_UI32 | (i % 2 ? CDA_OP_READ : CDA_OP_WRITE), static_cast<uint32_t>(0x300 + 4 * (i % 64)), 1};
    // The same buffer is both input and output, so the list goes in and comes back in place.
    DWORD bytes = static_cast<DWORD>(list.size() * sizeof(CdaRegListEntry));
    DWORD n = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(h, CDA_IOCTL_REGLIST, list.data(), bytes, list.data(), bytes, &n, nullptr))
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(list.data());
    }
    CloseHandle(h);
    state.SetItemsProcessed(state.iterations());
}

void BM_RegListDriver(benchmark::State& state) { RegLists(state, "\\\\.\\kestrane0"); }
void BM_RegListOlderDriver(benchmark::State& state) { RegLists(state, "\\\\.\\qvl0"); }

// One event: park the request, raise the board's event, wait for the
// completion; microseconds from the raise to the waiter's wake-up.
void EventLatency(benchmark::State& state, const char* name, void (*raise)())
{
    // The handle must be overlapped so that the event request can stay parked while this thread
    // raises the event.
    HANDLE h = OpenClaimed(name, true);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("device missing");
        return;
    }
    std::vector<double> latencies;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CdaEventWords words{};
    DWORD n = 0;
    for (auto _ : state) {
        // The event is reset before each request because it is manual-reset and the previous
        // completion left it signalled.
        ResetEvent(ov.hEvent);
        BOOL ok = DeviceIoControl(h, CDA_IOCTL_EVENT, nullptr, 0, &words, sizeof words, &n, &ov);
        // The request must go pending. One that completes at once, or fails, ends the loop with an
        // error.
        if (ok || GetLastError() != ERROR_IO_PENDING) {
            state.SkipWithError("the event request did not park");
            break;
        }
        // Timing starts only after the request is parked, so issuing it is not part of the
        // latency.
        auto start = std::chrono::steady_clock::now();
        raise();
        if (!GetOverlappedResult(h, &ov, &n, TRUE)) {
            state.SkipWithError("no event");
            break;
        }
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    CloseHandle(ov.hEvent);
    CloseHandle(h);
    // No counters are set when no sample was taken, as when the first request failed to park.
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    // The upper median and the 99th percentile are taken by index into the sorted samples: with
    // 1000 samples, indexes 500 and 990.
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.SetItemsProcessed(state.iterations());
}

void RaiseFamily2()
{
    // The cast needs board 1 to be second-family, as kMachine sets it. Event bit 0x2 is pushed
    // onto its event source.
    auto board = qvl::sim::Current()->Boards().at(1);
    dynamic_cast<qvl::sim::Family2Board*>(board->model.get())->Events().Push(0x2);
}

void RaiseFamily1()
{
    qvl::sim::Family1Board* board = qvl::sim::Current()->Boards().at(0)->Family1();
    // Writes the event-enable register before raising the same 0x2 bit that the second-family case
    // pushes.
    board->Write(qvl::sim::Family1Board::kEventEnable, 4, 0x8002);
    board->RaiseEvents(0x2);
}

void BM_EventDriver(benchmark::State& state) { EventLatency(state, "\\\\.\\kestrane0", RaiseFamily2); }
void BM_EventOlderDriver(benchmark::State& state) { EventLatency(state, "\\\\.\\qvl0", RaiseFamily1); }

BENCHMARK(BM_RegListDriver)->Arg(1)->Arg(340)->UseRealTime();
BENCHMARK(BM_RegListOlderDriver)->Arg(1)->Arg(340)->UseRealTime();
BENCHMARK(BM_EventDriver)->UseRealTime();
BENCHMARK(BM_EventOlderDriver)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    // A boot failure prints its reason and returns 1.
    if (!qvl::sim::Boot(kMachine, &error)) {
        std::fprintf(stderr, "boot: %s\n", error.c_str());
        return 1;
    }
    // The suffixes carry the Arg values 1 and 340, so each list size is compared only with the
    // same size on the older driver.
    bench::comparePair("BM_RegListDriver/1", "BM_RegListOlderDriver/1", true);
    bench::comparePair("BM_RegListDriver/340", "BM_RegListOlderDriver/340", true);
    bench::comparePair("BM_EventDriver", "BM_EventOlderDriver", true);
    int result = bench::runWithRatios(argc, argv);
    qvl::sim::Shutdown();
    return result;
}
