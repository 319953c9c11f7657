// Loads the X11 presenter module when the first top-level window is shown
// and the environment asks for presenting.
#include "presenter.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "winui.h"

namespace qvl::ui {

namespace {

using StartFn = int (*)(char*, size_t);
using StopFn = void (*)();
using FlushFn = int (*)(unsigned);
using WindowFn = unsigned long (*)();

// State shared by NoteWindowShown, Presenter, FlushPresenter and StopPresenter, always read and
// written under lock. running becomes true only after the module's start returned 0, error is
// filled only when a load step failed, and stop, flush and window point into the loaded module.
struct Loader {
    std::mutex lock;
    bool tried = false; // a load was attempted (it is not tried again)
    bool running = false;
    std::string error;
    StopFn stop = nullptr;
    FlushFn flush = nullptr;
    WindowFn window = nullptr;
};

Loader& loader()
{
    // Allocated once and never deleted, so StopPresenter, run from atexit, still finds a live
    // object and mutex while statics are being torn down.
    static auto* l = new Loader;
    return *l;
}

bool wanted()
{
    const char* display = getenv("DISPLAY");
    const char* mode = getenv("QVL_PRESENT");
    // Example: DISPLAY unset or empty gives false; DISPLAY=":0" with QVL_PRESENT="none" gives
    // false; DISPLAY=":0" with QVL_PRESENT unset or any other value gives true.
    return display && *display && !(mode && strcmp(mode, "none") == 0);
}

// The module beside this library (lib/), else by the loader's search path.
void* openModule(std::string& error)
{
    static const char kName[] = "libqvlpresent_x11.so";
    Dl_info info{};
    // dladdr on a function of this library yields its file path. Example: "/opt/q/lib/libqvl.so"
    // becomes "/opt/q/lib/libqvlpresent_x11.so"; a path without a slash leaves only the bare name.
    if (dladdr((void*)&NoteWindowShown, &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t const slash = path.rfind('/');
        path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kName;
        if (void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return m;
    }
    if (void* m = dlopen(kName, RTLD_NOW | RTLD_LOCAL)) return m;
    // dlerror reports the failure of the second, search-path attempt.
    const char* why = dlerror();
    error = std::string("the X11 presenter module could not be loaded: ") + (why ? why : kName);
    return nullptr;
}

// atexit takes a plain function with no arguments, so StopPresenter is wrapped here.
void stopAtExit() { StopPresenter(); }

void load(Loader& l)
{
    void* module = openModule(l.error);
    if (!module) return;
    auto start = (StartFn)dlsym(module, "QvlPresentStart");
    l.stop = (StopFn)dlsym(module, "QvlPresentStop");
    l.flush = (FlushFn)dlsym(module, "QvlPresentFlush");
    l.window = (WindowFn)dlsym(module, "QvlPresentWindow");
    // All four entry points must resolve; otherwise running stays false and the error is reported.
    if (!start || !l.stop || !l.flush || !l.window) {
        l.error = "the X11 presenter module lacks its entry points";
        return;
    }
    // Zeroed, so a module that fails without writing a reason yields the generic message.
    char why[256] = {};
    if (start(why, sizeof why) != 0) {
        l.error = why[0] ? why : "the X11 presenter did not start";
        return;
    }
    l.running = true;
    // Registered at most once, because load runs only on the single attempt.
    atexit(stopAtExit);
}

} // namespace

void NoteWindowShown(HWND hwnd)
{
    // Hidden windows and child windows return before taking the lock, so they do not use up the
    // single attempt.
    if (!IsWindowVisible(hwnd) || (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CHILD)) return;
    Loader& l = loader();
    std::lock_guard<std::mutex> lk(l.lock);
    // tried is set before loading, so a failed load is never retried and every later call returns
    // here.
    if (l.tried || !wanted()) return;
    l.tried = true;
    load(l);
    if (!l.error.empty()) fprintf(stderr, "qvl: %s; the screen is not presented\n", l.error.c_str());
}

PresenterState Presenter()
{
    Loader& l = loader();
    std::lock_guard<std::mutex> lk(l.lock);
    return PresenterState{l.running, l.error, l.running ? l.window() : 0};
}

bool FlushPresenter(unsigned timeoutMs)
{
    FlushFn flush;
    {
        Loader& l = loader();
        std::lock_guard<std::mutex> lk(l.lock);
        if (!l.running) return false;
        flush = l.flush;
    }
    // The loader lock is released before waiting, so Presenter() is not blocked for up to
    // timeoutMs; the module's own lock makes a concurrent stop wait for this flush.
    return flush(timeoutMs) != 0;
}

void StopPresenter()
{
    Loader& l = loader();
    std::lock_guard<std::mutex> lk(l.lock);
    if (!l.running) return;
    // Cleared before calling stop, so a second call, such as the atexit one, returns early.
    l.running = false;
    l.stop();
}

} // namespace qvl::ui
