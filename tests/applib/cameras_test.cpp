// Cameras of the application library: slots taken, exhausted, given back;
// handles the library does not know; status texts and the default handler.
#include <cstring>
#include <string>
#include <vector>

#include "applib_fixture.h"
#include "camera_table.h"
#include "operator_new_fault.h"
#include "platform_messagebox.h"

namespace applib_test {
namespace {

// A file-level list because Record is a plain function handed to the library and cannot reach the
// fixture; SetUp clears it per test.
std::vector<std::string> messages;
void Record(const char* function, eStat code, const char* message)
{
    // Each report becomes "function code message", for example "QVA_Create 5 No Channels
    // Available".
    messages.push_back(std::string(function) + " " + std::to_string(code) + " " + message);
}

class Cameras : public AppLib {
protected:
    void SetUp() override
    {
        AppLib::SetUp();
        messages.clear();
    }
    void TearDown() override
    {
        // Only non-zero handles are destroyed; QVA_Destroy zeroes a handle, so cameras a test
        // already ended are skipped.
        for (hQvl& camera : made_)
            if (camera != 0) QVA_Destroy(&camera);
        AppLib::TearDown();
    }
    std::vector<hQvl> made_;
};

TEST_F(Cameras, FourteenSlotsThenRefusedThenReused)
{
    // Fourteen creates fill every slot; the fifteenth is refused, leaves its handle 0 and reports
    // exactly once.
    made_.assign(14, 0);
    for (hQvl& camera : made_) ASSERT_EQ(QVA_Create(&camera, Record), QVL_OK);
    hQvl extra = 0;
    EXPECT_EQ(QVA_Create(&extra, Record), QVL_ERR_OPEN_FAILED);
    EXPECT_EQ(extra, 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "QVA_Create 5 No Channels Available");
    // A configuration load needs one of the first seven.
    EXPECT_EQ(QVA_CameraConfigLoad(&extra, "none.qcf", 0, Record), QVL_ERR_OPEN_FAILED);
    EXPECT_EQ(messages.back(), "QVA_CameraConfigLoad 5 No Boards Available");
    // Destroying one camera zeroes its handle and frees its slot, so the next create succeeds.
    ASSERT_EQ(QVA_Destroy(&made_[5]), QVL_OK);
    EXPECT_EQ(made_[5], 0u);
    ASSERT_EQ(QVA_Create(&made_[5], Record), QVL_OK);
    EXPECT_NE(made_[5], 0u);
}

TEST_F(Cameras, FailedCreatesGiveTheirSlotsBack)
{
    // Twenty failures of each kind exceed the fourteen slots, so if any failed call kept a slot,
    // the fourteen creates that follow could not all succeed.
    for (int k = 0; k < 20; ++k) EXPECT_NE(QVA_Create(nullptr, Record), QVL_OK);
    for (int k = 0; k < 20; ++k) {
        hQvl camera = 0;
        EXPECT_NE(QVA_CameraConfigLoad(&camera, "/nonexistent/camera.qcf", 0, Record), QVL_OK);
    }
    made_.assign(14, 0);
    for (hQvl& camera : made_) EXPECT_EQ(QVA_Create(&camera, Record), QVL_OK);
}

// A camera's record, or its counted reference, that cannot be allocated:
// the make fails and takes no slot, and the record is not kept.
TEST_F(Cameras, ARecordThatCannotBeAllocatedTakesNoSlot)
{
    struct Case {
        const char* name;
        size_t least, most;
    };
    // The ranges handed to FailNextAllocation are the record's exact size, and every size from 1
    // up to one byte below it.
    const Case cases[] = {
        {"the record", sizeof(qva::CameraRecord), sizeof(qva::CameraRecord)},
        {"its counted reference", 1, sizeof(qva::CameraRecord) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 20; ++k) {
            hQvl camera = 0;
            qvl::test::FailNextAllocation(c.least, c.most);
            EXPECT_NE(QVA_Create(&camera, Record), QVL_OK);
            // Checks that the armed fault was actually hit, so the create failed for the intended
            // allocation.
            ASSERT_FALSE(qvl::test::AllocationFaultMissed());
            EXPECT_EQ(camera, 0u);
        }
    }
    made_.assign(14, 0);
    for (hQvl& camera : made_) EXPECT_EQ(QVA_Create(&camera, Record), QVL_OK);
}

TEST_F(Cameras, CallsForHandlesWithoutARecord)
{
    hQvl camera = 0;
    tQvlBufferEntry entry{};
    // Handle 0 and a handle of 9 answer QVL_ERR_INTERNAL, while the unknown handle 0x1234 answers
    // QVL_ERR_BAD_CAMERA_HANDLE.
    EXPECT_EQ(QVA_Acquire(0, QVL_BUFFER_GET, &entry), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVA_StreamRead(9, QVL_BUFFER_GET, &entry), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVA_Acquire(0x1234, QVL_BUFFER_GET, &entry), QVL_ERR_BAD_CAMERA_HANDLE);
    // Destroying goes to the core whatever the library knows of the handle.
    EXPECT_EQ(QVA_Destroy(&camera), QVL_Destroy(&camera));
    camera = 0x1234;
    // A separate copy, because each destroy may change the handle it is given.
    hQvl same = camera;
    EXPECT_EQ(QVA_Destroy(&camera), QVL_Destroy(&same));
    void* block = nullptr;
    // Handle 0 is accepted by the memory calls; freeing a null block or passing a null pointer
    // succeeds, and a real free sets the block back to null.
    EXPECT_EQ(QVA_MemoryFreeAndNull(0, &block), QVL_OK);
    EXPECT_EQ(QVA_MemoryFreeAndNull(0, nullptr), QVL_OK);
    ASSERT_EQ(QVA_MemoryAlloc(0, &block, 64, 0, 0), QVL_OK);
    EXPECT_EQ(QVA_MemoryFreeAndNull(0, &block), QVL_OK);
    EXPECT_EQ(block, nullptr);
}

TEST(StatusTexts, DecodeAppendsBoundedText)
{
    const std::pair<eStat, const char*> cases[] = {{1, "(Bad Camera Handle)"},
                                                   {23, "(Invalid pointer)"},
                                                   {25, "(Error Code Not Recognised)"},
                                                   {32, "(Win32 Registry Parsing Error)"},
                                                   {0x8004, "(No Quorvel Boards Installed)"},
                                                   {0x9999, "(Error Code Not Recognised)"}};
    for (const auto& [code, text] : cases) {
        // Decoding appends to the text already there, so the prefix "x " must survive.
        char buffer[256] = "x ";
        QVA_ErrCodeDecode(buffer, code);
        EXPECT_EQ(std::string(buffer), std::string("x ") + text);
    }
    char full[256];
    // 250 characters leave room for only five more before the terminator of the 256-byte buffer,
    // so the appended text is cut at 255 characters.
    std::memset(full, 'a', 250);
    full[250] = '\0';
    QVA_ErrCodeDecode(full, 1);
    EXPECT_EQ(std::strlen(full), 255u);
    // A null buffer must be accepted without a crash; there is no result to check.
    QVA_ErrCodeDecode(nullptr, 1);
}

TEST(StatusTexts, DefaultHandlerShowsOneBox)
{
    QvlMessageBoxReset();
    // Quiet mode is on for these calls and the recorder is reset afterwards; QvlMessageBoxLast
    // reads the last box back.
    QvlMessageBoxQuiet(TRUE);
    QVA_ErrHandlerDefault("QVA_Something", 3, "value 7");
    char caption[128], text[512];
    ASSERT_TRUE(QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, nullptr));
    EXPECT_STREQ(caption, "ERROR REPORTED by QVA Default Error Handler");
    EXPECT_STREQ(text, "\nQVA_Something:  Failed with error code 0x00000003.\n(Bad Parameter Value)\n\n\"value 7\"\n"
                       "\n(Quorvel Library v6.64)");
    const std::string longMessage(400, 'm');
    // A 400-character message is cut so the whole box text is 255 characters.
    QVA_ErrHandlerDefault("F", 1, longMessage.c_str());
    ASSERT_TRUE(QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, nullptr));
    EXPECT_EQ(std::strlen(text), 255u);
    QvlMessageBoxQuiet(FALSE);
    QvlMessageBoxReset();
}

} // namespace
} // namespace applib_test
