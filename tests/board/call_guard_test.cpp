// The call guard: what a call throws becomes the library's status and a
// report into the error record of the channel the call holds.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "board_fixture.h"
#include "base/call_guard.h"

namespace {

// The slot the FakeBoard is installed in. Handle(1) builds a handle for this slot, and it decodes
// to the fixture's channel 1.
constexpr u32 kSlot = 5;

// The last function name and code that Handler heard. SetUp clears both, so an empty name later
// means no report reached channel 1's handler.
std::string g_heardFunction;
eStat g_heardCode = QVL_OK;

// Installed on channel 1 only. It records the function name and the code, and ignores the message
// text.
void Handler(const char* function, eStat code, const char*)
{
    g_heardFunction = function;
    g_heardCode = code;
}

// Decodes the handle, so that the call holds its channel, then throws.
eStat ThrowingOperation(hQvl handle, u32 kind)
{
    // Decoding the handle is what makes the call hold a channel. A handle that fails to decode
    // returns a status without throwing, so no report is made.
    QvdChan* channel = nullptr;
    if (QVD_hQvl2psQvdChan(handle, &channel) != QVL_OK) {
        return QVL_ERR_BAD_CAMERA_HANDLE;
    }
    // Kind 0 throws bad_alloc, which the guard maps to QVL_ERR_MALLOC_FAILED. Any other kind
    // throws runtime_error, which maps to QVL_ERR_INTERNAL.
    if (kind == 0) {
        throw std::bad_alloc();
    }
    throw std::runtime_error("ring out of step");
}

class CallGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_heardFunction.clear();
        g_heardCode = QVL_OK;
        // Only channel 1 gets the handler, so a report that reached channel 0 could not pass for
        // one that reached channel 1.
        board_.Info(1)->pfnUserHandler.store(Handler);
    }

    FakeBoard board_{kSlot};
};

TEST_F(CallGuardTest, WhatAnOperationThrowsIsReportedToTheChannelItHolds)
{
    struct Case {
        u32 kind;
        eStat status;
        const char* what;
    };
    for (const Case& c : {Case{0, QVL_ERR_MALLOC_FAILED, "bad_alloc"}, Case{1, QVL_ERR_INTERNAL, "ring out of step"}}) {
        // Passing Handle(1) makes the operation decode channel 1. The thrown exception's status,
        // the function name and the exception text must then all appear in that channel's record
        // and handler.
        EXPECT_EQ(QvdGuarded<ThrowingOperation>::Call(board_.Handle(1), c.kind), c.status);
        const auto [code, text] = LastError(board_.Info(1));
        EXPECT_EQ(code, c.status);
        EXPECT_NE(text.find("ThrowingOperation"), std::string::npos) << text;
        EXPECT_NE(text.find(c.what), std::string::npos) << text;
        EXPECT_NE(g_heardFunction.find("ThrowingOperation"), std::string::npos) << g_heardFunction;
        EXPECT_EQ(g_heardCode, c.status);
        // Error records are kept per channel, and channel 0 was never decoded.
        EXPECT_EQ(LastError(board_.Info(0)).first, QVL_OK) << "the other channel hears nothing";
    }
}

TEST_F(CallGuardTest, AGuardNamesTheFunctionThatGuards)
{
    auto guardedCall = [&] {
        // The lambda decodes channel 1 before throwing, so the guard has a channel to report into.
        // The decode's status is ignored.
        return QVD_Guard([&]() -> eStat {
            QvdChan* channel = nullptr;
            QVD_hQvl2psQvdChan(board_.Handle(1), &channel);
            throw std::logic_error("bad step");
        });
    };
    EXPECT_EQ(guardedCall(), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(board_.Info(1)).second.find("bad step"), std::string::npos);
    // The name here comes from the guarding function's own signature, so only its presence is
    // checked.
    EXPECT_FALSE(g_heardFunction.empty());
}

TEST_F(CallGuardTest, ACallThatHoldsNoChannelStillReturnsTheStatus)
{
    // No handle is decoded, so no channel is held. The status is still mapped, but neither record
    // nor handler hears of it.
    EXPECT_EQ(QVD_Guard([]() -> eStat { throw std::bad_alloc(); }), QVL_ERR_MALLOC_FAILED);
    QVD_Guard([] { throw 7; }); // a void call swallows it as well
    EXPECT_EQ(LastError(board_.Info(0)).first, QVL_OK);
    EXPECT_EQ(LastError(board_.Info(1)).first, QVL_OK);
    EXPECT_TRUE(g_heardFunction.empty());
}

TEST(CallNameTest, TheOperationNameIsReadFromTheSignature)
{
    // Both signature spellings yield the bare operation name. Text without a template argument
    // falls back to "operation".
    EXPECT_STREQ(QVD_CallNameIn("const char* QVD_OperationName() [with auto F = QVD_Acquire]").text, "QVD_Acquire");
    EXPECT_STREQ(QVD_CallNameIn("const char *QVD_OperationName() [F = &QVD_Acquire]").text, "QVD_Acquire");
    EXPECT_STREQ(QVD_CallNameIn("no template argument").text, "operation");
}

} // namespace
