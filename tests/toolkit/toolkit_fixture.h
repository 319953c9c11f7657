// Shared fixture of the toolkit tests: a fresh library state with a handler
// that records every report instead of showing it.
#pragma once

#include "imk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// One handler call, copied into std::string so a report stays readable after the handler returns.
struct Report {
    std::string function;
    uint32_t code;
    std::string message;
};

class ReportLog {
public:
    // A function-local static, so every test in the process shares one log. Only SetUp and
    // clearReports empty it.
    static std::vector<Report>& reports()
    {
        static std::vector<Report> log;
        return log;
    }
    // Ignores its first argument, appends the call and always returns 0.
    static uint32_t handler(uint32_t, const char* function, uint32_t code, const char* message)
    {
        reports().push_back({function, code, message});
        return 0;
    }
};

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler goes in after the library is initialised, and the log is cleared last, so
        // each test starts with an empty log whatever earlier tests left.
        IMK_InitLibrary();
        IMK_ErrHandlerInstall(&ReportLog::handler);
        ReportLog::reports().clear();
    }
    void TearDown() override
    {
        // Destroys every image the test made, then installs the recording handler again.
        IMK_image_destroy(IMK_ALL_IMAGES);
        IMK_ErrHandlerInstall(&ReportLog::handler);
    }

    const std::vector<Report>& reports() const { return ReportLog::reports(); }
    void clearReports() { ReportLog::reports().clear(); }
    // The last report, or an empty one.
    Report lastReport() const { return reports().empty() ? Report{"", 0, ""} : reports().back(); }

    // An image of the given geometry, all lines in one strip, checked.
    uint32_t makeImage(uint16_t format, uint32_t width, uint32_t height, uint32_t alignment = 1, uint16_t dataWidth = 0)
    {
        // The geometry is set before IMK_image_check runs. A dataWidth of 0 leaves that parameter
        // unset, and STRIP_LINES equal to height puts all lines in one strip. A failed check is
        // recorded, but the handle is still returned.
        uint32_t h = IMK_image_create();
        IMK_image_set_parameter(h, IMK_PARAM_WIDTH, width);
        IMK_image_set_parameter(h, IMK_PARAM_HEIGHT, height);
        IMK_image_set_parameter(h, IMK_PARAM_ALIGNMENT, alignment);
        IMK_image_set_parameter(h, IMK_PARAM_FORMAT, format);
        if (dataWidth) IMK_image_set_parameter(h, IMK_PARAM_DATA_WIDTH, dataWidth);
        IMK_image_set_parameter(h, IMK_PARAM_STRIP_LINES, height);
        EXPECT_EQ(IMK_image_check(h), 0u);
        return h;
    }

    // An image as above with toolkit-owned data filled from `bytes`.
    uint32_t makeImageWith(uint16_t format, uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes,
                           uint32_t alignment = 1, uint16_t dataWidth = 0)
    {
        // The size check and the guarded copy are separate. A byte vector that differs from bytes
        // per line times height fails the test, but only one that fits is copied, so the buffer is
        // not overrun.
        uint32_t h = makeImage(format, width, height, alignment, dataWidth);
        EXPECT_EQ(IMK_image_malloc_a_strip(h), 0u);
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        EXPECT_EQ(bytes.size(), size_t(IMK_get_bytes_per_line(h)) * height);
        if (data != nullptr && bytes.size() <= size_t(IMK_get_bytes_per_line(h)) * height)
            std::copy(bytes.begin(), bytes.end(), data);
        return h;
    }

    // The size is bytes per line times the lines of the current strip; a null data pointer gives
    // an empty vector.
    static std::vector<uint8_t> dataOf(uint32_t h)
    {
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        size_t size = size_t(IMK_get_bytes_per_line(h)) * IMK_get_lines_this_strip(h);
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
    }
};
