// Fuzz target of a driver's device-control requests, sent through the
// framework as a client sends them: the device is opened (overlapped), the
// input is a list of requests, each a control code (one the driver knows or
// any), buffers of any size with the input's bytes in them (or none), and
// now and then a read, a write or a CancelIo; then whatever is still pending
// is cancelled, waited for and the handle closed. A request must never
// answer more bytes than its buffer holds, and every request must end.
//
// A request in the input: an operation byte (below 0xF0 one of the codes
// below; 0xFC a read, 0xFD a write, 0xFE CancelIo; else the code is the four
// bytes after the buffers), a flags byte (1: no input buffer, 2: no output
// buffer, whatever their lengths; 4: the output buffer's list points at a
// region of the caller's memory; bits 4-6 shift the output length), the
// input length, the output length, the input buffer's bytes, the output
// buffer's first bytes, and with flag 4 the region's size in 256 bytes.
//
// FUZZ_DEVICE_SERIAL picks the serial driver's COM port; otherwise the
// acquisition driver's device. Both live on one second-family board.
#include "fuzz_check.h"
#include "kvrdma/ioctl_table.h"
#include "kvrdma_ioctl.h"
#include "kvrser/serial_records.h"
#include "serial_ioctl.h"
#include "sim/machine.h"
#include "win32.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

namespace {

// The codes the driver answers, and two of the other driver's.
#if FUZZ_DEVICE_SERIAL
#define KVRSER_IOCTL(code, ...) code,
const DWORD kCodes[] = {
#include "kvrser/ioctl_table.h"
    CDA_IOCTL_CLAIM, CDA_IOCTL_REGLIST};
#undef KVRSER_IOCTL
#else
#define FUZZ_KVRDMA_CODE(code, ...) code,
const DWORD kCodes[] = {KVRDMA_IOCTL_TABLE(FUZZ_KVRDMA_CODE) IOCTL_SERIAL_GET_BAUD_RATE, IOCTL_SERIAL_SET_WAIT_MASK};
#undef FUZZ_KVRDMA_CODE
#endif

#if FUZZ_DEVICE_SERIAL
const char kDevice[] = "\\\\.\\COM3";
#else
const char kDevice[] = "\\\\.\\kestrane0";
#endif

constexpr size_t kMaxRequests = 64;
constexpr size_t kFilledBytes = 64; // of an output buffer, from the input (a list's header)

void Boot()
{
    std::string error;
    if (!qvl::sim::Boot("[board0]\nfamily = 2\nuarts = 2\n", &error)) {
        std::fprintf(stderr, "the machine does not boot: %s\n", error.c_str());
        std::abort();
    }
}

// The input read from the front; zeros once it runs out.
struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Byte()
    {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint32_t Word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t(Byte()) << (8 * i);
        return w;
    }
    void Fill(std::vector<uint8_t>& buffer, size_t most)
    {
        for (size_t i = 0; i < buffer.size() && i < most && size != 0; ++i) buffer[i] = Byte();
    }
};

// One request and what it needs until it ends.
struct Request {
    OVERLAPPED overlapped{};
    std::vector<uint8_t> in, out;
    std::vector<uint8_t> region; // memory a locking request's list points at
    DWORD outLength = 0;
    bool pending = false;
};

// How a request went: a finished one never gives more than its buffer.
void Finished(Request& r, BOOL done, DWORD bytes)
{
    if (done) {
        FuzzCheck(bytes <= r.outLength, "a request answered more bytes than its buffer holds");
        return;
    }
    r.pending = GetLastError() == ERROR_IO_PENDING;
}

void Issue(HANDLE device, Input& input, Request& r)
{
    const uint8_t op = input.Byte();
    const uint8_t flags = input.Byte();
    r.in.resize(input.Byte());
    r.outLength = DWORD(input.Byte()) << ((flags >> 4) & 7);
    r.out.resize(r.outLength);
    input.Fill(r.in, r.in.size());
    input.Fill(r.out, kFilledBytes);
    if (flags & 4 && r.out.size() >= 16) {
        // The list names real memory of the caller: a region it may lock.
        r.region.resize(size_t(input.Byte()) << 8);
        const uint64_t address = reinterpret_cast<uintptr_t>(r.region.data());
        std::memcpy(r.out.data() + 8, &address, sizeof address);
    }
    void* in = (flags & 1) ? nullptr : r.in.data();
    void* out = (flags & 2) ? nullptr : r.out.data();
    r.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    SetLastError(ERROR_SUCCESS);
    if (op == 0xFC) {
        Finished(r, ReadFile(device, out, r.outLength, &bytes, &r.overlapped), bytes);
    } else if (op == 0xFD) {
        r.outLength = DWORD(r.in.size());
        Finished(r, WriteFile(device, in, r.outLength, &bytes, &r.overlapped), bytes);
    } else if (op == 0xFE) {
        CancelIo(device);
    } else {
        const DWORD code = op < 0xF0 ? kCodes[op % (sizeof kCodes / sizeof kCodes[0])] : input.Word();
        Finished(r, DeviceIoControl(device, code, in, DWORD(r.in.size()), out, r.outLength, &bytes, &r.overlapped),
                 bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool booted = (Boot(), true);
    (void)booted;
    HANDLE device =
        CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    FuzzCheck(device != INVALID_HANDLE_VALUE, "the device does not open");
    Input input{data, size};
    std::list<Request> requests;
    while (input.size != 0 && requests.size() < kMaxRequests) Issue(device, input, requests.emplace_back());
    CancelIo(device);
    for (Request& r : requests) {
        if (r.pending) {
            DWORD bytes = 0;
            if (GetOverlappedResult(device, &r.overlapped, &bytes, TRUE))
                FuzzCheck(bytes <= r.outLength, "a request answered more bytes than its buffer holds");
        }
    }
    CloseHandle(device);
    for (Request& r : requests) CloseHandle(r.overlapped.hEvent);
    return 0;
}
