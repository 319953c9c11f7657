// Property lookup, writable-range check, byte swap and device control.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "device_control_observer.h"
#include "common/qvk.h"

namespace {

// One lookup: the property text, the key sought, and the expected status and value.
struct PropertyCase {
    const char* text;
    const char* key;
    eStat status;
    const char* value;
};

TEST(QvkPropertyGet, Lookups)
{
    // The text is read as tokens split on '=' and newline. Keys are compared only at key
    // positions, case-sensitively. A missing key gives OK and "". A key that is the last token has
    // no value and is refused.
    const PropertyCase cases[] = {
        {"Name=X\nModel=Y", "Model", QVL_OK, "Y"},
        {"Name=X\nModel=Y\n", "Name", QVL_OK, "X"},
        {"Name==X\n\nModel=Y", "Model", QVL_OK, "Y"}, // runs of separators
        {"Name=X\nModel=Y", "Variant", QVL_OK, ""},
        {"", "Model", QVL_OK, ""},
        {"Name=X\nModel", "Model", QVL_ERR_BAD_PARAMETER, ""},
        {"name=X\nmodel=Y", "Model", QVL_OK, ""},   // case-sensitive
        {"Model\nName=X", "Model", QVL_OK, "Name"}, // an empty value takes the next key
        {"X=Model\nModel=Z", "Model", QVL_OK, "Z"}, // values are not compared as keys
    };
    for (const PropertyCase& c : cases) {
        // The buffer is prefilled, so a case expecting "" proves the lookup clears it on a miss.
        char value[QVL_TEXT_SIZE] = "stale";
        EXPECT_EQ(QVK_PropertyGet(value, c.text, c.key, nullptr), c.status) << c.text;
        EXPECT_STREQ(value, c.value) << c.text;
    }
}

TEST(QvkPropertyGet, LongValueIsCutTo255Characters)
{
    // A 300-character value is longer than the buffer holds. The buffer has 4 spare bytes of '#',
    // so an overrun past QVL_TEXT_SIZE bytes would show.
    std::string text = "Model=" + std::string(300, 'v');
    char value[QVL_TEXT_SIZE + 4];
    std::memset(value, '#', sizeof(value));
    EXPECT_EQ(QVK_PropertyGet(value, text.c_str(), "Model", nullptr), QVL_OK);
    // The value is cut to QVL_TEXT_SIZE - 1 characters plus the terminator, and the spare byte
    // after the buffer stays '#'.
    EXPECT_EQ(std::strlen(value), QVL_TEXT_SIZE - 1);
    EXPECT_EQ(value[QVL_TEXT_SIZE], '#');
}

TEST(QvkPropertyGet, NullArgumentsAndMissingValueAreReported)
{
    ErrInfo* info = nullptr;
    ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);
    char value[QVL_TEXT_SIZE];
    EXPECT_EQ(QVK_PropertyGet(nullptr, "a=b", "a", info), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info).second.find("NULL PropValue Pointer"), std::string::npos);
    EXPECT_EQ(QVK_PropertyGet(value, nullptr, "a", info), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info).second.find("NULL PropString"), std::string::npos);
    EXPECT_EQ(QVK_PropertyGet(value, "a=b", nullptr, info), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info).second.find("NULL Prop Pointer"), std::string::npos);
    // Text with a key but no value is reported as a bad property rather than an internal error.
    EXPECT_EQ(QVK_PropertyGet(value, "a", "a", info), QVL_ERR_BAD_PARAMETER);
    EXPECT_NE(LastError(info).second.find("Invalid board property found in FLASH"), std::string::npos);
    QVL_ErrInfoDestroy(&info);
}

// The flag is prefilled with 7, so both a 1 and a 0 result show that the check wrote it.
u32 Writable(void* address, u32 size)
{
    u32 writable = 7;
    EXPECT_EQ(QVK_PtrWriteCheck(address, size, &writable), QVL_OK);
    return writable;
}

TEST(QvkPtrWriteCheck, ReportsWhetherTheWholeRangeIsWritable)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Three pages: writable, writable, read-only; then one unmapped.
    auto* area =
        static_cast<char*>(mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + 2 * page, page, PROT_READ), 0);
    ASSERT_EQ(munmap(area + 3 * page, page), 0);

    int onStack = 0;
    static const char kReadOnly[] = "read-only data";
    EXPECT_EQ(Writable(&onStack, sizeof(onStack)), 1u);
    EXPECT_EQ(Writable(area, static_cast<u32>(2 * page)), 1u);
    EXPECT_EQ(Writable(area + page - 1, 2), 1u);
    // A range is writable only as a whole. Two bytes straddling the last writable byte and the
    // first read-only byte give 0.
    EXPECT_EQ(Writable(area + 2 * page - 1, 2), 0u); // runs into the read-only page
    EXPECT_EQ(Writable(area + 2 * page, 1), 0u);
    EXPECT_EQ(Writable(area + 3 * page, 1), 0u); // unmapped
    EXPECT_EQ(Writable(const_cast<char*>(kReadOnly), sizeof(kReadOnly)), 0u);
    EXPECT_EQ(Writable(nullptr, 8), 0u);
    // Eight bytes starting 3 below the top of the address space would wrap past its end, and they
    // are reported as not writable.
    EXPECT_EQ(Writable(reinterpret_cast<void*>(UINTPTR_MAX - 3), 8), 0u); // wraps
    // A zero-length range counts as writable, even at a mapped address.
    EXPECT_EQ(Writable(area, 0), 1u);
    EXPECT_EQ(QVK_PtrWriteCheck(area, 1, nullptr), QVL_ERR_INTERNAL);
    // Only the first three pages are still mapped, since the fourth was unmapped above.
    munmap(area, 3 * page);
}

TEST(QvkByteSwap32, ReversesTheBytes)
{
    EXPECT_EQ(QVK_ByteSwap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(QVK_ByteSwap32(0xFF000000u), 0x000000FFu);
}

TEST(QvkDeviceControl, CommandZeroRestoresTheConfiguration)
{
    std::vector<std::pair<u32, u32>> sent;
    bool dataNull = false;
    u32 answer = 0;
    // The observer stands in for the device layer. It records each slot and command, notes whether
    // the data pointer was null, and returns answer as the device's status.
    SetDeviceControlObserver([&](u32 slot, u32 command, void* data) {
        sent.push_back({slot, command});
        dataNull = data == nullptr;
        return answer;
    });
    ErrInfo* info = nullptr;
    ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);

    // Command 0 is sent to slot 3 as CDA_CTRL_CONFIG_RESTORE with no data.
    EXPECT_EQ(QVK_DeviceControl(3, 0, nullptr, info), QVL_OK);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(3u, CDA_CTRL_CONFIG_RESTORE));
    EXPECT_TRUE(dataNull);

    // A device status of CDA_ERR_SYSTEM is reported as a system call failure. Command 1 is refused
    // before reaching the device, so only two calls are recorded.
    answer = CDA_ERR_SYSTEM;
    EXPECT_EQ(QVK_DeviceControl(3, 0, nullptr, info), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(QVK_DeviceControl(3, 1, nullptr, info), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info).second.find("Invalid device control command"), std::string::npos);
    EXPECT_EQ(sent.size(), 2u);

    // The observer is cleared because its lambda refers to locals of this test.
    SetDeviceControlObserver({});
    QVL_ErrInfoDestroy(&info);
}

} // namespace
