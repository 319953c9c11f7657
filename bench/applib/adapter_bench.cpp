// The adapter's per-frame copy: the vision host's GetImage of a frame that
// is already waiting (a 1920x1080 mono frame whose capture lines are longer
// than the image's, so the copy goes line by line), against memcpy of the
// image's bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratios.h"

#include "clock_ticker.h"
#include "platform_messagebox.h"
#include "qvl.h"
#include "registry_store.h"
#include "sim/board_dma.h"
#include "sim/machine.h"
#include "vpro_host.h"

namespace {

using qvltest::ClockTicker;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1917, kHeight = 1080; // capture lines are padded to 1920

// The host with the adapter loaded once for the whole run: the adapter's
// channels live as long as the plug-in, which the host never unloads.
class Setup {
public:
    static Setup& Get()
    {
        static Setup setup;
        return setup;
    }
    static bool Made() { return made_; }
    bool Ok() const { return ok_; }
    // What went wrong when not Ok, with the adapter's last error text.
    std::string Error() const { return error_ + ": " + host_.LastError(); }
    // Stops the channel and ends the adapter's cameras (it never closes
    // them itself) and the machine.
    void End()
    {
        host_.Stop(0);
        for (hQvl camera = 1; camera <= 32; ++camera) {
            hQvl ended = camera;
            QVL_Close(&ended);
            QVL_Destroy(&ended);
        }
        qvl::sim::Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    vprohost::Host& Host() { return host_; }
    const vprohost::ImageInfo& Info() const { return info_; }
    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*qvl::sim::Current()->Boards().at(0)); }

private:
    Setup()
    {
        made_ = true;
        char pattern[] = "/tmp/adapter_bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        const std::filesystem::path& dir = dir_;
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        setenv("QVL_MACHINE_ROOT", (dir / "machine").c_str(), 1);
        std::filesystem::create_directories(dir / "machine");
        qvl::reg::Reset();
        QvlMessageBoxQuiet(TRUE);
        std::string error;
        error_ = "the machine did not boot";
        bool booted = qvl::sim::Boot("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_width = 1920\n"
                                     "camera0_height = 1080\ncamera0_bits = 8\ncamera0_colour = mono\n"
                                     "camera0_timing = manual\n",
                                     &error);
        if (!booted) return;
        WriteFiles(dir); // the registry is the booted machine's
        error_ = "the plug-in did not load";
        if (!host_.Load(VPRO_PLUGIN, &error)) return;
        error_ = "no channel listed";
        if (List() != 1) return;
        error_ = "the trigger was not set up";
        if (host_.SetupTrigger(0, false, false) != 0) return;
        error_ = "no image information";
        if (host_.Info(0, &info_) != 0) return;
        error_ = "an image of " + std::to_string(info_.width) + " pixels a line";
        if (info_.width != kWidth) return;
        error_ = "the channel did not start";
        ok_ = host_.Start(0) == 0;
    }
    static void WriteFiles(const std::filesystem::path& dir)
    {
        std::ofstream(dir / "camera.qcf") << "QVL_CAM_SRC_COL = 1\nQVL_CAM_SRC_DEPTH = 8\n"
                                             "QVL_CAM_ACTIVE_XLENGTH = 1920\nQVL_CAM_ACTIVE_YLENGTH = 1080\n"
                                             "QVL_ROI_XLENGTH = 1917\nQVL_ROI_YLENGTH = 1080\n"
                                             "QVL_DST_FORMAT = 0xC0022601\n";
        const std::string ini = (dir / "adapter.ini").string();
        std::ofstream(ini) << "[Quorvel Channel 0]\nQCFFile=" << (dir / "camera.qcf").string() << "\nBufferCount=8\n";
        qvl::reg::Key key;
        qvl::reg::Create(qvl::reg::Root(HKEY_LOCAL_MACHINE), "SOFTWARE\\Cognex\\AIK\\AdapterQuorvelVPRO", &key);
        qvl::reg::Set(key, "INIFile", REG_SZ, ini.c_str(), ini.size() + 1);
    }
    size_t List()
    {
        ClockTicker ticker;
        return host_.ListChannels();
    }

    vprohost::Host host_;
    vprohost::ImageInfo info_;
    bool ok_ = false;
    std::string error_;
    std::filesystem::path dir_; // the machine's files, the INI and camera files
    static inline bool made_ = false;
};

// GetImage alone: each frame is pushed and waiting before the clock starts.
void AdapterGetImage(benchmark::State& state)
{
    Setup& setup = Setup::Get();
    if (!setup.Ok()) {
        state.SkipWithError(setup.Error().c_str());
        return;
    }
    std::vector<uint8_t> image(size_t(setup.Info().width) * setup.Info().height);
    for (auto _ : state) {
        setup.Dma().PushFrame(0);
        const Clock::time_point pushed = Clock::now();
        while (!setup.Host().FrameWaiting(0)) {
            if (Clock::now() - pushed > std::chrono::seconds(10)) {
                state.SkipWithError("no frame signalled");
                return;
            }
            std::this_thread::yield();
        }
        const Clock::time_point start = Clock::now();
        const uint32_t result = setup.Host().Image(0, image.data());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != 0) {
            state.SkipWithError(("GetImage failed: " + setup.Host().LastError()).c_str());
            return;
        }
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

void Memcpy(benchmark::State& state)
{
    const size_t bytes = size_t(kWidth) * kHeight;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(AdapterGetImage)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::comparePair("AdapterGetImage", "Memcpy", true);
    const int result = bench::runWithRatios(argc, argv);
    if (Setup::Made()) Setup::Get().End();
    return result;
}
