// Device-access layer: the event thread of an open device. It keeps one
// CDA_IOCTL_EVENT request parked at the driver and hands each completed
// event to the installed callback.
#include "cda_internal.h"

#include <chrono>
#include <thread>

namespace {

constexpr DWORD kBackoffFirstMs = 1;
constexpr DWORD kBackoffMaxMs = 100;

// A request the driver keeps refusing is retried after a growing pause, so
// that the thread, which runs at the highest priority, never spins.
void BackOff(DWORD& pauseMs)
{
    pauseMs = pauseMs == 0 ? kBackoffFirstMs : (pauseMs * 2 > kBackoffMaxMs ? kBackoffMaxMs : pauseMs * 2);
    Sleep(pauseMs);
}

void Deliver(CdaEventLink& link, const CdaEventWords& words)
{
    tCdaEventHandler handler;
    void* context;
    {
        std::lock_guard<std::mutex> lock(link.callbackLock);
        handler = link.closed ? nullptr : link.pfnEvent;
        context = link.pvContext;
        link.inCallback = handler != nullptr;
    }
    if (handler != nullptr) {
        handler(link.dwSlot, words.dwWord0, words.dwWord1, context);
        link.inCallback = false;
    }
}

// Threads that outlived their close, waited for when the process ends. A
// thread still held in a callback after this long is left to the system.
class Outliving {
public:
    void Add(CdaEventLink* link)
    {
        std::lock_guard<std::mutex> lock(lock_);
        links_[count_ < kMax ? count_++ : kMax - 1] = link;
    }

    ~Outliving()
    {
        for (size_t i = 0; i < count_; ++i) {
            for (int waited = 0; !links_[i]->ended.load() && waited < kExitWaitMs; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (links_[i]->ended.load()) CDA_EventLinkRelease(links_[i]);
        }
    }

private:
    static constexpr size_t kMax = CDA_MAX_DEVICES;
    static constexpr int kExitWaitMs = 10000;
    std::mutex lock_;
    CdaEventLink* links_[kMax] = {};
    size_t count_ = 0;
};

Outliving g_outliving;

// One parked request; true when it delivered 8 bytes.
bool WaitForEvent(CdaEventLink& link, HANDLE device, CdaEventWords& words, bool& failed)
{
    OVERLAPPED ov{};
    ov.hEvent = link.hEventWait;
    DWORD returned = 0;
    failed = false;
    BOOL ok = DeviceIoControl(device, CDA_IOCTL_EVENT, nullptr, 0, &words, sizeof words, &returned, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        WaitForSingleObject(link.hEventWait, INFINITE);
        if (link.hDevice.load() == INVALID_HANDLE_VALUE) return false;
        ok = GetOverlappedResult(device, &ov, &returned, TRUE);
        ResetEvent(link.hEventWait);
    }
    failed = !ok;
    return ok && returned >= sizeof words;
}

} // namespace

bool CDA_EventLinkClose(CdaEventLink* psLink)
{
    std::lock_guard<std::mutex> lock(psLink->callbackLock);
    psLink->closed = true;
    return !psLink->inCallback.load();
}

void CDA_EventLinkOutlives(CdaEventLink* psLink)
{
    psLink->refs.fetch_add(1);
    g_outliving.Add(psLink);
}

void CDA_EventLinkRelease(CdaEventLink* psLink)
{
    if (psLink->refs.fetch_sub(1) == 1) {
        CloseHandle(psLink->hEventWait);
        delete psLink;
    }
}

DWORD WINAPI CDA_DRV_EventThread(LPVOID pvLink)
{
    auto* link = static_cast<CdaEventLink*>(pvLink);
    DWORD pauseMs = 0;
    for (HANDLE device; (device = link->hDevice.load()) != INVALID_HANDLE_VALUE;) {
        CdaEventWords words{};
        bool failed = false;
        if (WaitForEvent(*link, device, words, failed)) Deliver(*link, words);
        if (failed && link->hDevice.load() != INVALID_HANDLE_VALUE)
            BackOff(pauseMs);
        else
            pauseMs = 0;
    }
    link->ended = true;
    CDA_EventLinkRelease(link);
    return 0;
}

u32 CDA_DRV_StartEventThread(u32 dwSlot)
{
    CdaDeviceRecord& r = *CDA_TableRecord(dwSlot);
    HANDLE wait = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (wait == nullptr) {
        CDA_ErrorReport(dwSlot, "CDA_DRV_Open", CDA_ERR_SYSTEM, "CreateEvent failed");
        return CDA_ERR_SYSTEM;
    }
    auto* link = new CdaEventLink;
    link->hDevice.store(r.hDevice);
    link->hEventWait = wait;
    link->dwSlot = dwSlot;
    link->pfnEvent = r.pfnEvent;
    link->pvContext = r.pvEventContext;
    HANDLE thread = CreateThread(nullptr, 0, CDA_DRV_EventThread, link, CREATE_SUSPENDED, &link->dwThreadId);
    if (thread == nullptr) {
        CloseHandle(wait);
        delete link;
        CDA_ErrorReport(dwSlot, "CDA_DRV_Open", CDA_ERR_SYSTEM, "Unable to create event thread");
        return CDA_ERR_SYSTEM;
    }
    r.hEventWait = wait;
    r.psEventLink = link;
    r.hEventThread = thread;
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    ResumeThread(thread);
    return 0;
}
