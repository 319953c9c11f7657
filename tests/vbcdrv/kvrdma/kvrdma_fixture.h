// The acquisition driver on the simulated machine, driven as the board
// library drives it: CreateFileA and DeviceIoControl on "\\.\kestrane<n>".
//
// A fixture boots a machine whose boot loads no driver (an empty driver
// folder), sets what the test needs in the registry, then loads the built
// module and adds its devices for the bus children, as installation would.
#pragma once

#include "kvrdma_ioctl.h"
#include "outside/busdrv/busdrv.h"
#include "registry_store.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "test_dir.h"
#include "vbc_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "sim_boot.h"

namespace kvrdmatest {

inline const std::string kParameters = "SYSTEM\\CurrentControlSet\\Services\\kvrdma\\Parameters";

// What one DeviceIoControl gave back.
struct Answer {
    bool ok;
    DWORD error;
    DWORD bytes;
};

inline Answer Ioctl(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize)
{
    DWORD bytes = 0;
    SetLastError(ERROR_SUCCESS);
    bool ok = DeviceIoControl(h, code, in, inSize, out, outSize, &bytes, nullptr) != FALSE;
    return {ok, ok ? ERROR_SUCCESS : GetLastError(), bytes};
}

inline Answer Ioctl(HANDLE h, DWORD code) { return Ioctl(h, code, nullptr, 0, nullptr, 0); }

template <class T> Answer IoctlOut(HANDLE h, DWORD code, T& out)
{
    return Ioctl(h, code, nullptr, 0, &out, sizeof out);
}

inline CdaRegListEntry Entry(uint32_t op, uint32_t offset, uint32_t data = 0) { return {op, offset, data}; }

inline Answer RegList(HANDLE h, std::vector<CdaRegListEntry>& list)
{
    DWORD size = static_cast<DWORD>(list.size() * sizeof(CdaRegListEntry));
    return Ioctl(h, CDA_IOCTL_REGLIST, list.data(), size, list.data(), size);
}

// An overlapped request kept by the test until it completes.
struct Pending {
    OVERLAPPED overlapped{};
    std::vector<uint8_t> out;
    Pending(HANDLE h, DWORD code, DWORD outSize) : out(outSize, 0)
    {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        issued = DeviceIoControl(h, code, nullptr, 0, out.data(), outSize, &n, &overlapped) != FALSE;
        error = issued ? ERROR_SUCCESS : GetLastError();
        handle = h;
    }
    // A request still pending is cancelled: its completion must not outlive
    // the OVERLAPPED.
    ~Pending()
    {
        if (error == ERROR_IO_PENDING && !Done()) {
            CancelIo(handle);
            Wait();
        }
        CloseHandle(overlapped.hEvent);
    }
    bool Done() { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }
    // Waits for the completion: the error it ended with.
    DWORD Wait()
    {
        DWORD n = 0;
        return GetOverlappedResult(handle, &overlapped, &n, TRUE) ? ERROR_SUCCESS : GetLastError();
    }
    CdaEventWords Words() const
    {
        CdaEventWords w;
        std::memcpy(&w, out.data(), sizeof w);
        return w;
    }
    HANDLE handle;
    bool issued;
    DWORD error;
};

class DriverTest : public ::testing::Test {
protected:
    // Boots the machine file with no driver loaded at boot.
    void BootBare(const std::string& machine) { ASSERT_TRUE(qvltest::BootedWithoutDrivers(machine)); }
    // Loads the module and adds a device for each board's acquisition
    // child; the statuses of the adds in board order.
    std::vector<NTSTATUS> LoadDriver()
    {
        std::vector<NTSTATUS> adds;
        EXPECT_EQ(qvl::kmdf::test::LoadModule("kvrdma", KVRDMA_MODULE, &driver_), STATUS_SUCCESS);
        for (unsigned board = 0; qvl::busdrv::ChildCount(board) != 0; ++board) {
            WDFDEVICE device = nullptr;
            adds.push_back(qvl::kmdf::test::AddDevice(driver_, qvl::busdrv::Child(board, 0), &device));
            devices_.push_back(device);
        }
        return adds;
    }
    // A machine of the given boards with the driver loaded.
    void Start(const std::string& machine = "[board0]\nfamily = 2\n")
    {
        BootBare(machine);
        for (NTSTATUS status : LoadDriver()) ASSERT_EQ(status, STATUS_SUCCESS);
    }
    // The same with one driver parameter set before the driver loads.
    void StartWith(const char* parameter, DWORD value, const std::string& machine = "[board0]\nfamily = 2\n")
    {
        BootBare(machine);
        qvl::reg::SetDword(HKEY_LOCAL_MACHINE, kParameters, parameter, value);
        for (NTSTATUS status : LoadDriver()) ASSERT_EQ(status, STATUS_SUCCESS);
    }
    void TearDown() override
    {
        for (HANDLE h : handles_) CloseHandle(h);
        if (driver_ != nullptr) {
            EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver_), "");
        }
        driver_ = nullptr;
        devices_.clear();
        qvl::kmdf::test::SetSteppedMode(false);
        qvl::sim::Shutdown();
    }
    HANDLE Open(unsigned instance = 0, bool overlapped = false)
    {
        std::string name = "\\\\.\\kestrane" + std::to_string(instance);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }
    void Close(HANDLE h)
    {
        std::erase(handles_, h);
        CloseHandle(h);
    }
    HANDLE OpenClaimed(unsigned instance = 0)
    {
        HANDLE h = Open(instance);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(Ioctl(h, CDA_IOCTL_CLAIM).ok);
        return h;
    }
    qvl::sim::Board& Board(unsigned n = 0) { return *qvl::sim::Current()->Boards().at(n); }
    qvl::sim::Family2Board& Model(unsigned n = 0)
    {
        return *dynamic_cast<qvl::sim::Family2Board*>(Board(n).model.get());
    }
    uint32_t Register(uint32_t offset, unsigned n = 0)
    {
        uint32_t value = 0;
        Board(n).pci->RegisterRead(offset, 4, value);
        return value;
    }
    void SetRegister(uint32_t offset, uint32_t value, unsigned n = 0) { Board(n).pci->RegisterWrite(offset, 4, value); }

    WDFDRIVER driver_ = nullptr;
    std::vector<WDFDEVICE> devices_;
    std::vector<HANDLE> handles_;
};

} // namespace kvrdmatest
