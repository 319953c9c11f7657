// Built three times: a first-family library, a second-family library, and a
// first-family library whose table has the wrong size.
#include "test_board.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// TB_EXPORT gives the entry and control functions C linkage and default visibility, so they can be
// looked up by their plain names in the built shared library.
#define TB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The handle that every successful open writes back. FireEvent also passes it to the stored
// callback.
constexpr hQvl kBoardHandle = 0xDA000011u;
// The report text for failed opens; Reset restores it.
constexpr const char* kNoBoard = "No board answers";

// All scripted behaviour and everything observed, shared by the operation table and the control
// block. Every read and write of these fields happens under lock, from whichever thread the caller
// uses.
struct State {
    std::mutex lock;
    std::vector<TestBoardCall> calls;
    // Parameter words keyed by id. ParameterSet stores under the masked id, ParameterGet and Value
    // read with operator[], and TestOp returns the entry for its test number as its status. A key
    // never set reads as 0.
    std::map<u32, u32> values;
    // Addresses handed out by MemoryAlloc and not yet freed; LiveBlocks reports how many there
    // are.
    std::set<void*> blocks;
    // While this is 0, opens succeed.
    eStat openStatus = 0;
    std::string openMessage = kNoBoard;
    eStat releaseStatus = 0;
    // The masked parameter id whose sets are refused with failStatus.
    u32 failId = 0;
    eStat failStatus = 0;
    u32 failGetId = 0;
    eStat failGetStatus = 0;
    // The handler installed by the last successful open or by a set of QVL_ERROR_HANDLER; Fail
    // reports through it.
    tQvlErrHandler handler = nullptr;
    void* context = nullptr;
    tQvlEventCallback callback = nullptr;
    // The bytes of the last CommsTransmit. CommsReceive hands them back, so the board behaves as a
    // loopback.
    std::vector<u8> serial;
};

State& S()
{
    // Allocated once and never deleted, so the state stays valid for calls made while static
    // objects are destroyed at exit. Function-local static initialisation is thread-safe.
    static State* s = new State;
    return *s;
}

// Truncates op to fit the field; the zero-initialised last byte keeps it terminated. The lock is
// held only for the push, so entries from several threads land in the order they reach it.
void Record(const char* op, hQvl h, u32 a = 0, u32 b = 0, u32 c = 0, u32 d = 0, void* p = nullptr)
{
    TestBoardCall call{};
    strncpy(call.op, op, sizeof call.op - 1);
    call.handle = h;
    call.a = a;
    call.b = b;
    call.c = c;
    call.d = d;
    call.pointer = p;
    std::lock_guard<std::mutex> guard(S().lock);
    S().calls.push_back(call);
}

// Copies the handler under the lock and calls it after releasing it, because the mutex is not
// recursive and a handler may call back into the control block. The status is returned unchanged.
eStat Fail(const char* function, eStat status, const char* message)
{
    tQvlErrHandler handler;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        handler = S().handler;
    }
    if (handler != nullptr) handler(function, status, message);
    return status;
}

// A scripted failure reports to the handler passed to this call, not the stored one, and leaves
// *handle untouched. Success installs that handler, even a null one. The message is copied under
// the lock so a concurrent SetOpenMessage cannot change it during the report.
eStat OpenWith(hQvl* handle, tQvlErrHandler handler)
{
    eStat status;
    std::string message;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        status = S().openStatus;
        message = S().openMessage;
        if (status == 0) S().handler = handler;
    }
    if (status != 0) {
        if (handler != nullptr) handler("QVD_Open", status, message.c_str());
        return status;
    }
    *handle = kBoardHandle;
    return 0;
}

// Records the single board word in field a; Open2 records the selector's four fields in a to d.
[[maybe_unused]] eStat Open1(hQvl* handle, QvdBoardWord word, ErrInfo**, tQvlErrHandler handler)
{
    Record("Open", 0, word);
    return OpenWith(handle, handler);
}

[[maybe_unused]] eStat Open2(hQvl* handle, const QvdOpenSelector* s, ErrInfo**, tQvlErrHandler handler)
{
    Record("Open", 0, s->dwBoardType, s->dwBoardNumber, s->dwChannel, s->dwMode);
    return OpenWith(handle, handler);
}

// For these ids the value is a pointer to be stored, not a word to be read, so ParameterSet must
// not dereference it.
bool IsPointerParameter(u32 id)
{
    return id == QVL_EVENT_CONTEXT || id == QVL_ERROR_HANDLER || id == QVL_DST_PTRS_VIRT || id == QVL_LUT_INFO;
}

eStat ParameterSet(hQvl h, eParam param, void* value)
{
    // Masks off the two low bits to get the id the board stores and compares; e.g. param 0x107
    // gives id 0x104. The record keeps the full param.
    u32 id = param & ~3u;
    // A word is read only from a non-null value of a word parameter; otherwise 0 is recorded.
    u32 word = (!IsPointerParameter(id) && value != nullptr) ? *static_cast<u32*>(value) : 0;
    Record("ParameterSet", h, param, word, 0, 0, value);
    // unique_lock, so the lock can be dropped before Fail takes it again.
    std::unique_lock<std::mutex> guard(S().lock);
    if (id == S().failId) {
        eStat status = S().failStatus;
        guard.unlock();
        return Fail("QVD_ParameterSet", status, "Refused by the test board");
    }
    // The context and handler are kept as pointers. QVL_DST_PTRS_VIRT and QVL_LUT_INFO reach the
    // last branch with word 0. A null value for a word parameter stores nothing.
    if (id == QVL_EVENT_CONTEXT)
        S().context = value;
    else if (id == QVL_ERROR_HANDLER)
        S().handler = reinterpret_cast<tQvlErrHandler>(value);
    else if (value != nullptr)
        S().values[id] = word;
    return 0;
}

eStat ParameterGet(hQvl h, eParam param, void* value)
{
    Record("ParameterGet", h, param, 0, 0, 0, value);
    std::unique_lock<std::mutex> guard(S().lock);
    // Compares the full param, not the masked id that the set side uses.
    if (param == S().failGetId) {
        eStat status = S().failGetStatus;
        guard.unlock();
        return Fail("QVD_ParameterGet", status, "Refused by the test board");
    }
    // Writes through value without checking it: a void* slot for QVL_EVENT_CONTEXT, a u32
    // otherwise. An unknown id yields 0 and adds the key.
    if (param == QVL_EVENT_CONTEXT)
        *static_cast<void**>(value) = S().context;
    else
        *static_cast<u32*>(value) = S().values[param];
    return 0;
}

eStat Acquire(hQvl h, eAcq command, void* argument)
{
    Record("Acquire", h, command, 0, 0, 0, argument);
    std::lock_guard<std::mutex> guard(S().lock);
    // Start, restart and callback registration each take argument as the event callback, replacing
    // any earlier one; FireEvent invokes it.
    if (command == QVL_START || command == QVL_RESTART || command == QVL_REGISTER_CALLBACK) {
        S().callback = reinterpret_cast<tQvlEventCallback>(argument);
    } else if (command == QVL_BUFFER_GET) {
        auto* entry = static_cast<tQvlBufferEntry*>(argument);
        entry->pAddress = reinterpret_cast<void*>(0x1000);
        entry->pContext = reinterpret_cast<void*>(7);
    }
    return 0;
}

// A scripted release failure leaves *h unchanged. Success zeroes it, so the caller sees the handle
// is gone.
eStat CameraRelease(hQvl* h)
{
    Record("CameraRelease", *h);
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().releaseStatus != 0) return S().releaseStatus;
    *h = 0;
    return 0;
}

eStat CommsTransmit(hQvl h, u8* buffer, u32* count, u32 timeout)
{
    // The count is recorded and used, but not changed.
    Record("CommsTransmit", h, *count, timeout, 0, 0, buffer);
    std::lock_guard<std::mutex> guard(S().lock);
    S().serial.assign(buffer, buffer + *count);
    return 0;
}

eStat CommsReceive(hQvl h, u8* buffer, u32* count, u32 timeout)
{
    Record("CommsReceive", h, *count, timeout, 0, 0, buffer);
    std::lock_guard<std::mutex> guard(S().lock);
    // Copies at most *count bytes of the last transmit and writes back how many. It reports
    // QVL_ERR_TIMEOUT when more was sent than fits; e.g. 10 bytes sent and a count of 4 give 4
    // bytes, count 4 and a timeout. serial is not consumed, so every receive starts from its first
    // byte.
    u32 n = std::min<u32>(*count, static_cast<u32>(S().serial.size()));
    memcpy(buffer, S().serial.data(), n);
    *count = n;
    return n < S().serial.size() ? QVL_ERR_TIMEOUT : 0;
}

// The last two words are ignored. Each block is remembered so LiveBlocks can show allocations that
// were never freed.
eStat MemoryAlloc(hQvl h, void** out, u32 size, u32, u32)
{
    Record("MemoryAlloc", h, size);
    *out = malloc(size);
    std::lock_guard<std::mutex> guard(S().lock);
    S().blocks.insert(*out);
    return 0;
}

eStat MemoryFree(hQvl h, void** block)
{
    // Records the pointer before it is freed and nulled.
    Record("MemoryFree", h, 0, 0, 0, 0, *block);
    std::lock_guard<std::mutex> guard(S().lock);
    S().blocks.erase(*block);
    free(*block);
    *block = nullptr;
    return 0;
}

// Never writes result. It returns values[test] as its status, so SetValue(test, status) scripts a
// test's outcome.
eStat TestOp(hQvl h, eTest test, u32* result)
{
    Record("Test", h, test, 0, 0, 0, result);
    std::lock_guard<std::mutex> guard(S().lock);
    return S().values[test];
}

// ErrCodeDecode succeeds without writing; the remaining stubs all report QVL_ERR_NOT_IMPLEMENTED.
eStat ErrCodeDecode(char*, eStat) { return 0; }
eStat ComParameterGet(u32, u32, u32*) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat MutexAcquire(hQvl, QvkMutexInfo*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat MutexCreate(hQvl, QvkMutexInfo**, const char*) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat MutexDestroy(hQvl, QvkMutexInfo**) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat MutexRelease(hQvl, QvkMutexInfo*) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat SemaphoreCreate(hQvl, QvkSemInfo**, u32, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat SemaphoreDestroy(hQvl, QvkSemInfo**) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat SemaphoreSignal(hQvl, QvkSemInfo*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat SemaphoreWait(hQvl, QvkSemInfo*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }

// Control operations exist only in the second-family table. They record port, address, count and
// timeout and leave data untouched.
[[maybe_unused]] eStat ControlRead(hQvl h, eSource port, u32* address, u8* data, u32* count, u32 timeout)
{
    Record("ControlRead", h, port, *address, *count, timeout, data);
    return 0;
}

[[maybe_unused]] eStat ControlWrite(hQvl h, eDest port, u32* address, u8* data, u32* count, u32 timeout)
{
    Record("ControlWrite", h, port, *address, *count, timeout, data);
    return 0;
}

[[maybe_unused]] eStat ControlReset(hQvl h, eSource port, u32* address, u32 timeout)
{
    Record("ControlReset", h, port, *address, 0, timeout);
    return 0;
}

// Aggregate initialisation is positional, so this list must follow the tables' declaration order,
// with the open in its slot between MutexRelease and ParameterGet.
#define TB_COMMON_OPS(open)                                                                                            \
    Acquire, CameraRelease, ComParameterGet, CommsReceive, CommsTransmit, ErrCodeDecode, MemoryAlloc, MemoryFree,      \
        MutexAcquire, MutexCreate, MutexDestroy, MutexRelease, open, ParameterGet, ParameterSet, SemaphoreCreate,      \
        SemaphoreDestroy, SemaphoreSignal, SemaphoreWait, TestOp

#if TEST_BOARD_FAMILY == 2
// The size word is the true struct size, and the three control operations follow the common ones.
const QvdOperationTableFamily2 kTable = {sizeof(QvdOperationTableFamily2), TB_COMMON_OPS(Open2), ControlRead,
                                         ControlReset, ControlWrite};
#else
// The size word comes from TEST_BOARD_TABLE_SIZE instead of sizeof, so that build macro decides
// the size the loader is told.
const QvdOperationTable kTable = {TEST_BOARD_TABLE_SIZE, TB_COMMON_OPS(Open1)};
#endif

// Control block.
void Reset()
{
    // Restores every scripted value and clears the recordings. blocks is left as it is, so
    // LiveBlocks still counts blocks allocated before the reset.
    std::lock_guard<std::mutex> guard(S().lock);
    S().calls.clear();
    S().values.clear();
    S().openStatus = 0;
    S().openMessage = kNoBoard;
    S().releaseStatus = 0;
    S().failId = 0;
    S().failStatus = 0;
    S().failGetId = 0;
    S().failGetStatus = 0;
    S().handler = nullptr;
    S().context = nullptr;
    S().callback = nullptr;
    S().serial.clear();
}

int CallCount()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return static_cast<int>(S().calls.size());
}

bool GetCall(int index, TestBoardCall* out)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // An index out of range returns false and leaves *out untouched.
    if (index < 0 || index >= static_cast<int>(S().calls.size())) return false;
    *out = S().calls[index];
    return true;
}

void SetOpenStatus(eStat status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().openStatus = status;
}

void SetOpenMessage(const char* message)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // A null message becomes empty text. The text is copied, so the caller's buffer need not
    // outlive the call.
    S().openMessage = message != nullptr ? message : "";
}

void SetReleaseStatus(eStat status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().releaseStatus = status;
}

void FailParameter(u32 id, eStat status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // Matched against the masked id in ParameterSet; FailGet's id is matched against the full
    // param.
    S().failId = id;
    S().failStatus = status;
}

void FailGet(u32 id, eStat status)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().failGetId = id;
    S().failGetStatus = status;
}

void SetValue(u32 id, u32 value)
{
    std::lock_guard<std::mutex> guard(S().lock);
    S().values[id] = value;
}

u32 Value(u32 id)
{
    std::lock_guard<std::mutex> guard(S().lock);
    // operator[] inserts a 0 entry for an id never set.
    return S().values[id];
}

tQvlErrHandler Handler()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().handler;
}

void* Context()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().context;
}

tQvlEventCallback Callback()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return S().callback;
}

// Reads the callback and context under separate locks. It calls the callback without holding the
// lock, so the callback may use the control block, and it joins before returning. Without a
// callback nothing happens.
void FireEvent(u32 events)
{
    tQvlEventCallback callback = Callback();
    void* context = Context();
    if (callback == nullptr) return;
    std::thread eventThread([=] { callback(kBoardHandle, events, context); });
    eventThread.join();
}

int LiveBlocks()
{
    std::lock_guard<std::mutex> guard(S().lock);
    return static_cast<int>(S().blocks.size());
}

// Positional as well: the order must match TestBoardControl's fields, ending with FailGet and
// SetOpenMessage.
const TestBoardControl kControl = {Reset,         CallCount, GetCall,    SetOpenStatus, SetReleaseStatus,
                                   FailParameter, SetValue,  Value,      Handler,       Context,
                                   Callback,      FireEvent, LiveBlocks, FailGet,       SetOpenMessage};

} // namespace

// Hands out the address of the one static table; a null out pointer gets QVL_ERR_INTERNAL. The
// const_cast only fits the void** interface.
TB_EXPORT eStat QVD_Entry(void** table)
{
    if (table == nullptr) return QVL_ERR_INTERNAL;
    *table = const_cast<void*>(static_cast<const void*>(&kTable));
    return 0;
}

// The implementation of the export of test_board_exports.cpp.
void TestBoardMemoryFreeAndNull(u32 handle, void** block)
{
    // A null pointer or null block returns without recording anything.
    if (block == nullptr || *block == nullptr) return;
    // Recorded under its own op name, distinct from MemoryFree, so a test can tell which path
    // freed a block.
    Record("MemoryFreeAndNull", handle, 0, 0, 0, 0, *block);
    std::lock_guard<std::mutex> guard(S().lock);
    S().blocks.erase(*block);
    free(*block);
    *block = nullptr;
}

// Every call returns the same static control block.
TB_EXPORT const TestBoardControl* TestBoard_Control() { return &kControl; }
