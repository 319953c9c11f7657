// A fixture that loads the in-binary test driver and adds one device, and
// helpers to talk to it through the Win32 layer as an application would.
#pragma once

#include "test_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kmdftest {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        qvl::kmdf::test::RecordBreaches(false);
    }

    void TearDown() override
    {
        for (HANDLE h : handles_) CloseHandle(h);
        handles_.clear();
        if (driver_ != nullptr) {
            EXPECT_EQ(qvl::kmdf::test::UnloadDriver(driver_), "");
        }
        qvl::kmdf::test::SetSteppedMode(false);
        qvl::kmdf::test::RecordBreaches(false);
    }

    void Start()
    {
        ASSERT_EQ(qvl::kmdf::test::LoadDriver("kmdftest", DriverEntry, &driver_), STATUS_SUCCESS);
        ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, {}, &device_), STATUS_SUCCESS);
    }

    HANDLE Open(bool overlapped = false)
    {
        HANDLE h = CreateFileA("\\\\.\\kmdftest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }

    void Close(HANDLE h)
    {
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
        CloseHandle(h);
    }

    // An overlapped request left pending: its OVERLAPPED and event.
    struct Pending {
        OVERLAPPED ov{};
        std::vector<uint8_t> out = std::vector<uint8_t>(8, 0xEE);
        Pending() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
        ~Pending() { CloseHandle(ov.hEvent); }
        // Whether the request completed within ms (a bounded wait).
        bool Done(DWORD ms) { return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
        DWORD Result(BOOL& ok)
        {
            DWORD n = 0xFFFF;
            ok = GetOverlappedResult(nullptr, &ov, &n, TRUE);
            return n;
        }
    };

    // Issues code on h with ov; true when it went pending.
    static bool IssuePending(HANDLE h, DWORD code, Pending& p)
    {
        BOOL ok = DeviceIoControl(h, code, nullptr, 0, p.out.data(), static_cast<DWORD>(p.out.size()), nullptr, &p.ov);
        return !ok && GetLastError() == ERROR_IO_PENDING;
    }

    WDFDRIVER driver_ = nullptr;
    WDFDEVICE device_ = nullptr;
    std::vector<HANDLE> handles_;
};

} // namespace kmdftest
