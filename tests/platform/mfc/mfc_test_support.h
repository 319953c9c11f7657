// Templates of the tests' own, put on the resource chain once per process,
// and a fixture that leaves no window behind.
#pragma once

#include <gtest/gtest.h>

#include "mfc_dialogs.h"
#include "uitest.h"
#include "uitest_windows.h"

namespace mfctest {

// Registers the resource table for the life of the process.
void UseTemplates(const DLGTEMPLATE_QVL* const* dialogs, size_t count);

class UiFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (HWND h : uitest::topLevelWindows())
            if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) DestroyWindow(h);
        uitest::pump();
    }
};

} // namespace mfctest
