// Live painting in the control panel at 1920x1080: the panel started with
// its Live button on the simulated machine, frames sent one at a time, each
// delivered by the board library's event thread to the panel's callback and
// painted by the UI thread into a display window of a 32-bit desktop.
// Mono frames are painted as captured; Bayer frames are converted to the
// display's format first (format transfer). Per frame: the callback's time
// (`callback_us`), the paint message's (`paint_us`), and within a paint the
// conversion (`convert_us`) and the blit (`blit_us`), timed alone on the same
// buffers after the run; the camera's own rate (30 frames per second) is the
// reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench_ratios.h"

#include "clock_ticker.h"
#include "page_sequence.h"
#include "qvi.h"
#include "qvl_ctrl.h"
#include "qvs.h"
#include "qvw.h"
#include "sim/board_dma.h"
#include "sim/machine.h"
#include "uitest.h"
#include "uitest_controls.h"
#include "uitest_windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micro = std::chrono::duration<double, std::micro>;

constexpr u32 kWidth = 1920, kHeight = 1080, kRing = 4;
constexpr u32 kBayerGreenRedLine = 0xC0021201u;
constexpr int kSelectFile = 17021, kConfigure = 17023, kLive = 17001;

HWND Below(HWND parent, int id)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND deeper = Below(c, id)) return deeper;
    }
    return nullptr;
}

// What the callback and the paint messages cost, summed.
struct Costs {
    static inline tQvlEventCallback panelCallback = nullptr;
    static inline std::atomic<uint64_t> callbackNs{0};
    static inline std::atomic<u32> delivered{0};
    static inline WNDPROC sheetProc = nullptr;
    static inline double paintUs = 0;
    static inline u32 paints = 0;

    static void Callback(hQvl camera, u32 events, void* context)
    {
        Clock::time_point const start = Clock::now();
        panelCallback(camera, events, context);
        callbackNs += (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        if (events & QVL_INTRPT_BUFFER_READY) ++delivered;
    }
    static LRESULT CALLBACK Sheet(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        if (message != WM_QVW_PAINTBUFFER) return CallWindowProcA(sheetProc, window, message, w, l);
        Clock::time_point const start = Clock::now();
        LRESULT const result = CallWindowProcA(sheetProc, window, message, w, l);
        paintUs += Micro(Clock::now() - start).count();
        ++paints;
        return result;
    }
};

// The panel live on channel A of a 1920x1080 camera, mono or Bayer.
class LivePanel {
public:
    explicit LivePanel(bool bayer) : bayer_(bayer)
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        ok_ = qvl::sim::Boot("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n") && OpenPanel() && MakeDisplay();
        if (!ok_) return;
        sheetProcSet_ = true;
        Costs::sheetProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(sheet_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Costs::Sheet)));
        uitest::click(Below(sheet_, kLive));
        uitest::pump();
        ok_ = IsWindowEnabled(Below(sheet_, kLive)) == FALSE;
    }
    ~LivePanel()
    {
        if (camera_ != 0) QVL_Acquire(camera_, QVL_ABORT, nullptr);
        if (sheetProcSet_) SetWindowLongPtrA(sheet_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Costs::sheetProc));
        if (sequence_ != nullptr) sequence_->m_display = nullptr;
        if (display_ != nullptr) QVS_DisplayDestroy(&display_);
        for (hQvbBuf& b : captures_) QVB_BufferDestroy(&b);
        {
            qvltest::ClockTicker ticker;
            delete panel_;
        }
        uitest::pump();
        qvl::sim::Shutdown();
    }
    bool Ok() const { return ok_; }
    qvl::sim::BoardDma& Dma() { return *qvl::sim::BoardDma::Of(*qvl::sim::Current()->Boards().at(0)); }

    // One frame from the camera to the window; false when it is not painted.
    bool Frame()
    {
        u32 const paints = Costs::paints;
        Dma().PushFrame(0);
        auto const bound = Clock::now() + std::chrono::seconds(10);
        while (Costs::paints == paints && Clock::now() < bound) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        return Costs::paints != paints;
    }

    // The conversion and the blit of a paint, timed alone on the panel's
    // buffers, in microseconds.
    void Split(double* convertUs, double* blitUs)
    {
        constexpr int kRounds = 10;
        Clock::time_point start = Clock::now();
        for (int i = 0; bayer_ && i < kRounds; ++i) QVI_Convert(captures_[0], shown_);
        *convertUs = Micro(Clock::now() - start).count() / kRounds;
        start = Clock::now();
        for (int i = 0; i < kRounds; ++i) QVS_BufferPaint(shown_);
        *blitUs = Micro(Clock::now() - start).count() / kRounds;
    }

private:
    bool OpenPanel()
    {
        qvl::sim::CameraConfig camera;
        camera.width = kWidth;
        camera.height = kHeight;
        camera.colour = bayer_ ? qvl::sim::CameraColour::Bayer : qvl::sim::CameraColour::Mono;
        Dma().CameraOf(0).Configure(camera);
        std::string const qcf = "/tmp/panel_bench_" + std::to_string(getpid()) + ".qcf";
        {
            std::ofstream file(qcf);
            file << "QVL_CAM_SRC_DEPTH = 8\nQVL_CAM_ACTIVE_XLENGTH = 1920\nQVL_CAM_ACTIVE_YLENGTH = 1080\n"
                    "QVL_ROI_XLENGTH = 1920\nQVL_ROI_YLENGTH = 1080\nQVL_ACQ_NUM_IMAGES = 4\n";
            if (bayer_) file << "QVL_CAM_SRC_COL = " << kBayerGreenRedLine << "\n";
        }
        panel_ = new CQvw(nullptr, QVW_PAGES_DEFAULT, nullptr);
        if (panel_->Exec(QVW_EXEC_MODELESS) != QVL_OK) return false;
        panel_->ParameterGet(QVW_PARAM_WINDOW, &sheet_);
        panel_->ParameterGet(QVW_PARAM_EVENT_CALLBACK, &Costs::panelCallback);
        tQvlEventCallback timed = &Costs::Callback;
        panel_->ParameterSet(QVW_PARAM_EVENT_CALLBACK, reinterpret_cast<void*>(timed));
        uitest::pump();
        uitest::scriptFileDialog(qcf);
        uitest::click(Below(sheet_, kSelectFile));
        uitest::pump();
        {
            qvltest::ClockTicker ticker;
            uitest::click(Below(sheet_, kConfigure));
            uitest::pump();
        }
        std::remove(qcf.c_str());
        panel_->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera_);
        return camera_ != 0;
    }
    CQvlPageDisplay* SequencePage()
    {
        auto* ctrl = static_cast<CQvlCtrl*>(CWnd::FromHandle(sheet_));
        std::vector<std::string> const tabs = uitest::tabs(sheet_);
        for (size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i] == "Sequence") return static_cast<CQvlPageDisplay*>(ctrl->GetPage((int)i));
        return nullptr;
    }
    // Mono: the display's own capture buffers, painted as they are. Bayer:
    // capture buffers of the panel's, converted into the display's buffer.
    bool MakeDisplay()
    {
        sequence_ = SequencePage();
        if (sequence_ == nullptr || QVS_DisplayCreate(&display_, nullptr, camera_, nullptr) != 0) return false;
        hQvbBuf& shown = shown_;
        if (QVS_BufferCreate(&shown, display_, bayer_ ? QVB_TYPE_SYSTEM_SOFTWARE : QVB_TYPE_SYSTEM_CAPTURE) != 0)
            return false;
        for (u32 i = 1; !bayer_ && i < kRing; ++i) {
            hQvbBuf b = nullptr;
            if (QVS_BufferCreate(&b, display_, QVB_TYPE_SYSTEM_CAPTURE) != 0) return false;
        }
        if (QVS_DisplayInit(display_) != 0) return false;
        // The live view beside the sheet, clear of its buttons.
        HWND view = nullptr;
        QVS_DisplayParameterGet(display_, QVS_DISP_WINDOW, &view);
        RECT sheet{};
        GetWindowRect(sheet_, &sheet);
        SetWindowPos(view, nullptr, sheet.right + 8, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        uitest::pump();
        sequence_->m_display = display_;
        sequence_->m_formatTransfer = bayer_;
        sequence_->m_processedBuffer = bayer_ ? shown : nullptr;
        return !bayer_ || BayerCaptures();
    }
    bool BayerCaptures()
    {
        std::vector<tQvlBufferEntry> entries;
        for (u32 i = 0; i < kRing; ++i) {
            hQvbBuf b = nullptr;
            u32 values[][2] = {{QVB_BUF_WIDTH, kWidth},
                               {QVB_BUF_HEIGHT, kHeight},
                               {QVB_BUF_FORMAT, QVL_DST_FORMAT_BAYER8},
                               {QVB_BUF_BAYER_METHOD, QVB_BAYER_AVERAGE},
                               {QVB_BUF_BAYER_COLOUR, QVB_BAYER_GRBG}};
            if (QVB_BufferCreate(&b, QVB_TYPE_SYSTEM_CAPTURE, this, camera_, nullptr) != 0) return false;
            captures_.push_back(b);
            for (auto& v : values)
                if (QVB_BufferParameterSet(b, v[0], &v[1]) != 0) return false;
            void* address = nullptr;
            if (QVB_BufferInit(b) != 0 || QVB_BufferParameterGet(b, QVB_BUF_ADDRESS, &address) != 0) return false;
            entries.push_back({address, b});
        }
        entries.push_back({nullptr, nullptr});
        u32 format = QVL_DST_FORMAT_BAYER8, type = QVL_DST_PTR_USER_VIRT, stride = 0, lines = kHeight;
        QVB_BufferParameterGet(captures_[0], QVB_BUF_STRIDE, &stride);
        return QVL_ParameterSet(camera_, QVL_DST_FORMAT, &format) == QVL_OK &&
               QVL_ParameterSet(camera_, QVL_BUF_DST_XLENGTH, &stride) == QVL_OK &&
               QVL_ParameterSet(camera_, QVL_BUF_DST_YLENGTH, &lines) == QVL_OK &&
               QVL_ParameterSet(camera_, QVL_DST_PTR_TYPE, &type) == QVL_OK &&
               QVL_ParameterSet(camera_, QVL_DST_PTRS_VIRT, entries.data()) == QVL_OK;
    }

    bool bayer_;
    bool ok_ = false;
    bool sheetProcSet_ = false;
    CQvw* panel_ = nullptr;
    HWND sheet_ = nullptr;
    hQvl camera_ = 0;
    tQvsDisp* display_ = nullptr;
    hQvbBuf shown_ = nullptr; // the buffer the display paints
    CQvlPageDisplay* sequence_ = nullptr;
    std::vector<hQvbBuf> captures_;
};

// Frames per second painted, one frame at a time (wall clock: the frame
// travels over the board's and the event threads).
void LivePaint(benchmark::State& state)
{
    Costs::callbackNs = 0;
    Costs::delivered = 0;
    Costs::paintUs = 0;
    Costs::paints = 0;
    LivePanel panel(state.range(0) != 0);
    if (!panel.Ok()) {
        state.SkipWithError("the panel did not go live");
        return;
    }
    u32 const before = Costs::paints;
    double const paintBefore = Costs::paintUs;
    uint64_t const callbackBefore = Costs::callbackNs, deliveredBefore = Costs::delivered;
    for (auto _ : state)
        if (!panel.Frame()) {
            state.SkipWithError("a frame was not painted");
            return;
        }
    double const painted = std::max(1u, Costs::paints - before);
    double const delivered = (double)std::max<uint64_t>(1, Costs::delivered - deliveredBefore);
    state.counters["paint_us"] = (Costs::paintUs - paintBefore) / painted;
    state.counters["callback_us"] = (double)(Costs::callbackNs - callbackBefore) / 1000.0 / delivered;
    double convertUs = 0, blitUs = 0;
    panel.Split(&convertUs, &blitUs);
    state.counters["convert_us"] = convertUs;
    state.counters["blit_us"] = blitUs;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The camera's own rate: one frame period per iteration (manual time).
void CameraRate(benchmark::State& state)
{
    double const period = 1.0 / qvl::sim::CameraConfig{}.framesPerSecond;
    for (auto _ : state) state.SetIterationTime(period);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(LivePaint)->Arg(0)->Arg(1)->ArgName("bayer")->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CameraRate)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    bench::comparePair("LivePaint/bayer:0", "CameraRate", true);
    bench::comparePair("LivePaint/bayer:1", "CameraRate", true);
    return bench::runWithRatios(argc, argv);
}
