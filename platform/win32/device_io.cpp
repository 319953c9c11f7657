// The device namespace: registered devices, device files, and the Win32
// calls that turn into requests (CreateFileA, DeviceIoControl, ReadFile,
// WriteFile, FlushFileBuffers, GetOverlappedResult, CancelIo, close).
#include "device_io_internal.h"
#include "handle_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>

namespace qvl::dev {

// The per-open state behind a device handle: the file object given to the device, and the requests
// issued on it that have not completed. Issue adds to pending, Request::Finish removes through
// ForgetRequest, and CloseFile waits for the list to empty.
struct FileEntry {
    explicit FileEntry(std::shared_ptr<Device> device) : file(std::move(device)) { }
    FileObject file;
    std::vector<RequestPtr> pending; // under IoMutex()
    // Set once by CloseFile; after that Issue refuses new requests with ERROR_INVALID_HANDLE.
    bool closing = false;            // under IoMutex()
};

namespace {
// Declared ahead so DeviceFileHandle::closeHandle can call it.
BOOL CloseFile(FileEntry& entry);
}

// A device file in the handle table; closing its handle closes the file.
class DeviceFileHandle : public qvlplat::Object {
public:
    explicit DeviceFileHandle(std::shared_ptr<Device> device) : entry(std::move(device)) { }
    // A second call finds closing already set and returns TRUE at once.
    BOOL closeHandle() override { return CloseFile(entry); }
    FileEntry entry;
};

namespace {

// Lower-cases the name byte by byte so lookups ignore case: "COM1" and "com1" give the same key.
// The cast to unsigned char keeps bytes above 127 valid input for tolower.
std::string Key(std::string name)
{
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

struct Namespace {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Device>> devices;
};

Namespace& Names()
{
    static Namespace ns;
    return ns;
}

// Open files rise in CreateFileA and fall when CloseFile finishes. Pending requests rise in Issue
// and fall in ForgetRequest. Kept requests rise in Finish and fall in ForgetRequest.
std::atomic<size_t> g_openFiles{0};
std::atomic<size_t> g_pendingRequests{0};
std::atomic<size_t> g_keptRequests{0};

// The device file behind a handle, or null (ERROR_INVALID_HANDLE). A closed
// handle is out of the table before its file starts closing.
std::shared_ptr<DeviceFileHandle> FileOf(HANDLE handle) { return qvlplat::handleLookupAs<DeviceFileHandle>(handle); }

std::atomic<BootHook> g_bootHook{nullptr};
std::atomic<RequestFaultHook> g_faultHook{nullptr};

// Returns a shared owner of the device, so a file opened just before UnregisterDevice still holds
// its device.
std::shared_ptr<Device> FindDevice(const std::string& name)
{
    Namespace& ns = Names();
    std::lock_guard<std::mutex> lock(ns.lock);
    auto it = ns.devices.find(Key(name));
    return it == ns.devices.end() ? nullptr : it->second;
}

// "\\.\name" and bare "COMn" name devices; anything else is no device.
bool DeviceNameOf(const char* path, std::string& name)
{
    if (path == nullptr) return false;
    // The prefix is four characters: backslash, backslash, dot, backslash. The rest is kept as
    // written, and the lookup lowers its case later.
    if (std::strncmp(path, "\\\\.\\", 4) == 0) {
        name = path + 4;
        return !name.empty();
    }
    std::string key = Key(path);
    // "COM12" lowers to "com12", is longer than 3 and ends in digits, so the name is "COM12".
    // "COM" alone and "COM1a" name no device.
    if (key.size() > 3 && key.compare(0, 3, "com") == 0 &&
        std::all_of(key.begin() + 3, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        name = path;
        return true;
    }
    return false;
}

// The low two bits of a control code are its transfer type, and any type other than
// METHOD_BUFFERED counts as direct. Reads, writes and flushes are never direct.
bool IsDirect(RequestKind kind, DWORD code) { return kind == RequestKind::Control && (code & 3u) != METHOD_BUFFERED; }

struct IoCall {
    RequestKind kind;
    DWORD code;
    const void* in;
    DWORD inLength;
    void* out;
    DWORD outLength;
    LPDWORD returned;
    LPOVERLAPPED overlapped;
};

// Builds the request with private copies of the caller's buffers. callerOut keeps the caller's
// output address for the copy back at completion.
RequestPtr BuildRequest(FileEntry* entry, const IoCall& call)
{
    auto request = std::make_shared<Request>(call.kind, call.code, &entry->file);
    if (call.inLength != 0)
        request->In().assign(static_cast<const uint8_t*>(call.in),
                             static_cast<const uint8_t*>(call.in) + call.inLength);
    std::vector<uint8_t>& out = request->Out();
    bool direct = IsDirect(call.kind, call.code);
    // Direct control codes start Out() as the caller's output. Buffered ones start it as the input
    // resized to the output length, so 8 input bytes and a 4-byte output give the first four input
    // bytes, and 2 input bytes give those two plus two zeros. Reads start zeroed.
    if (direct && call.outLength != 0)
        out.assign(static_cast<uint8_t*>(call.out), static_cast<uint8_t*>(call.out) + call.outLength);
    else if (call.kind == RequestKind::Control) {
        out = request->In();
        out.resize(call.outLength, 0);
    } else
        out.assign(call.outLength, 0);
    Request::Impl& s = request->State();
    s.direct = direct;
    s.callerOut = call.out;
    s.callerOutLength = call.outLength;
    s.overlapped = call.overlapped;
    // The issuing thread is recorded so CancelIo cancels only its caller's requests.
    s.thread = std::this_thread::get_id();
    s.owner = entry;
    return request;
}

// Runs after Dispatch returns. The kept mark and the completion check happen under IoMutex, so a
// completion from another thread lands either before or after them.
BOOL Finish(const RequestPtr& request, const IoCall& call)
{
    std::unique_lock<std::mutex> lock(IoMutex());
    Request::Impl& s = request->State();
    if (!s.completed) {
        s.kept = true; // the device's Dispatch has returned
        ++g_keptRequests;
    }
    // A synchronous call blocks here until the request completes, however long the device keeps
    // it. An overlapped call returns ERROR_IO_PENDING and reports through its OVERLAPPED later.
    if (call.overlapped == nullptr)
        IoDone().wait(lock, [&] { return s.completed; });
    else if (!s.completed) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    // The byte count is reported even when the request failed, as happens for warnings in
    // CompleteStatus.
    if (call.returned != nullptr) *call.returned = static_cast<DWORD>(s.information);
    if (s.error != ERROR_SUCCESS) {
        SetLastError(s.error);
        return FALSE;
    }
    return TRUE;
}

// The shared pointer from FileOf keeps the entry alive for the whole call. The request is queued
// before dispatch, so cancellation can reach it while the device holds it.
BOOL Issue(HANDLE handle, const IoCall& call)
{
    // A null buffer with a non-zero length fails with ERROR_NOACCESS before the handle is looked
    // up.
    if ((call.in == nullptr && call.inLength != 0) || (call.out == nullptr && call.outLength != 0)) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    auto object = FileOf(handle);
    if (object == nullptr) return FALSE;
    FileEntry* entry = &object->entry;
    RequestPtr request = BuildRequest(entry, call);
    // Asked before the request counts as pending, so that a test that saw
    // a request pending knows it is past this point.
    RequestFaultHook fault = g_faultHook.load();
    DWORD injected = fault != nullptr ? fault(*request) : ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(IoMutex());
        // Checked under the same lock CloseFile sets closing under. A request is either queued
        // before CloseFile takes its snapshot, and then cancelled and waited for, or refused here.
        if (entry->closing) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        entry->pending.push_back(request);
        ++g_pendingRequests;
    }
    // The OVERLAPPED is marked pending and its event reset before dispatch, so GetOverlappedResult
    // waits for this request and does not read an earlier result.
    if (call.overlapped != nullptr) {
        call.overlapped->Internal = STATUS_PENDING;
        call.overlapped->InternalHigh = 0;
        if (call.overlapped->hEvent != nullptr) ResetEvent(call.overlapped->hEvent);
    }
    // An injected error completes the request without the device ever seeing it.
    if (injected != ERROR_SUCCESS)
        request->Complete(injected, 0);
    else
        entry->file.TheDevice().Dispatch(request);
    return Finish(request, call);
}

// Copies the file's pending list, or only the calling thread's entries when callerOnly is set. The
// caller must hold IoMutex.
std::vector<RequestPtr> PendingOf(FileEntry* entry, bool callerOnly)
{
    std::vector<RequestPtr> result;
    auto self = std::this_thread::get_id();
    for (const RequestPtr& r : entry->pending)
        if (!callerOnly || r->State().thread == self) result.push_back(r);
    return result;
}

} // namespace

namespace {

// Cancels what is pending on the file, waits until nothing is, then runs
// the device's clean-up and close.
BOOL CloseFile(FileEntry& entry)
{
    std::vector<RequestPtr> pending;
    {
        std::lock_guard<std::mutex> lock(IoMutex());
        if (entry.closing) return TRUE;
        entry.closing = true; // no new request reaches the file object now
        pending = PendingOf(&entry, false);
    }
    // Cancellation runs outside IoMutex because a cancel routine may complete the request, and
    // completion takes IoMutex, which is not recursive.
    for (const RequestPtr& r : pending) CancelRequest(r);
    pending.clear();
    {
        std::unique_lock<std::mutex> lock(IoMutex());
        // A request that the device kept without a cancel routine and never completes keeps this
        // wait, and so the close, blocked.
        IoDone().wait(lock, [&] { return entry.pending.empty(); });
    }
    Device& device = entry.file.TheDevice();
    device.Cleanup(&entry.file);
    device.Close(&entry.file);
    --g_openFiles;
    return TRUE;
}

} // namespace

// Called from completion with IoMutex held. A request without an owner changes no counter, and the
// request is matched by address.
void ForgetRequest(FileEntry* owner, Request* request)
{
    if (owner == nullptr) return;
    auto& list = owner->pending;
    --g_pendingRequests;
    if (request->State().kept) --g_keptRequests;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const RequestPtr& r) { return r.get() == request; }),
               list.end());
}

// emplace leaves an existing entry in place, so registering "com1" after "COM1" returns false and
// keeps the first device.
bool RegisterDevice(const std::string& name, std::shared_ptr<Device> device)
{
    Namespace& ns = Names();
    std::lock_guard<std::mutex> lock(ns.lock);
    return ns.devices.emplace(Key(name), std::move(device)).second;
}

void UnregisterDevice(const std::string& name)
{
    Namespace& ns = Names();
    std::lock_guard<std::mutex> lock(ns.lock);
    ns.devices.erase(Key(name));
}

bool DeviceExists(const std::string& name) { return FindDevice(name) != nullptr; }

size_t OpenFileCount() { return g_openFiles.load(); }

size_t PendingRequestCount() { return g_pendingRequests.load(); }

size_t KeptRequestCount() { return g_keptRequests.load(); }

void SetBootHook(BootHook hook) { g_bootHook.store(hook); }

// The hook is called on every call while one is set; doing its work only once is left to the hook.
void RunBootHook()
{
    if (BootHook boot = g_bootHook.load()) boot();
}

void SetRequestFaultHook(RequestFaultHook hook) { g_faultHook.store(hook); }

} // namespace qvl::dev

using namespace qvl::dev;

// Access, share mode, attributes, flags and template are ignored; only the path and the creation
// disposition matter.
QVL_PLAT_API HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE)
{
    std::string name;
    if (!DeviceNameOf(path, name)) {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The boot hook runs before the lookup, so devices it registers are found by this same open.
    if (BootHook boot = g_bootHook.load()) boot();
    std::shared_ptr<Device> device = FindDevice(name);
    if (device == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Only OPEN_EXISTING and OPEN_ALWAYS are accepted; any other disposition is refused with
    // ERROR_ACCESS_DENIED.
    if (creation != OPEN_EXISTING && creation != OPEN_ALWAYS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<DeviceFileHandle>(device);
    DWORD error = device->Create(&object->entry.file);
    // A refused open creates no handle and leaves the open-file count unchanged.
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    ++g_openFiles;
    return qvlplat::handleInsert(object);
}

QVL_PLAT_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                                  LPDWORD returned, LPOVERLAPPED overlapped)
{
    return Issue(device, {RequestKind::Control, code, in, inLength, out, outLength, returned, overlapped});
}

QVL_PLAT_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped)
{
    return Issue(file, {RequestKind::Read, 0, nullptr, 0, buffer, length, read, overlapped});
}

QVL_PLAT_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    // The buffer is the request's input, and the completion count, capped at its length, comes
    // back as bytes written.
    return Issue(file, {RequestKind::Write, 0, buffer, length, nullptr, 0, written, overlapped});
}

QVL_PLAT_API BOOL FlushFileBuffers(HANDLE file)
{
    return Issue(file, {RequestKind::Flush, 0, nullptr, 0, nullptr, 0, nullptr, nullptr});
}

// The handle is not used; the OVERLAPPED alone identifies the request. Internal is read under
// IoMutex because completion writes it under that lock.
QVL_PLAT_API BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(IoMutex());
    if (overlapped->Internal == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // IoDone is notified by every completion, so the predicate rechecks this OVERLAPPED each
        // time.
        IoDone().wait(lock, [&] { return overlapped->Internal != STATUS_PENDING; });
    }
    if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    DWORD error = ErrorFromStatus(overlapped->Internal);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Cancels only the requests this thread issued on the file and returns without waiting for them.
// It returns TRUE even when none were pending.
QVL_PLAT_API BOOL CancelIo(HANDLE file)
{
    auto object = FileOf(file);
    if (object == nullptr) return FALSE;
    std::vector<RequestPtr> mine;
    {
        std::lock_guard<std::mutex> lock(IoMutex());
        mine = PendingOf(&object->entry, true);
    }
    for (const RequestPtr& r : mine) CancelRequest(r);
    return TRUE;
}
