/*
 * Sets different last-error values on the main thread and on a second thread, and checks that
 * neither thread sees the other's value.
 */
#include <thread>

#include <gtest/gtest.h>

#include "win32.h"

TEST(LastError, IsKeptPerThread)
{
    SetLastError(ERROR_IO_PENDING);
    DWORD other = 0;
    std::thread([&] {
        SetLastError(ERROR_TIMEOUT);
        other = GetLastError();
    }).join();
    EXPECT_EQ(other, ERROR_TIMEOUT);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
}
