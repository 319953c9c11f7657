// Critical sections and the interlocked operations.
#include <vector>

#include "win32_test_util.h"

TEST(CriticalSection, IsRecursiveForItsOwnerAndExcludesOthers)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owning thread may enter again, so the section is now held twice and needs two leaves
    // before anyone else can take it.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Another thread fails to take the held section, and joining here makes that check finish
    // before the owner leaves.
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
    LeaveCriticalSection(&cs);
    // This second leave balances the second entry; after only one, the section would still be held
    // and the next thread's TryEnter would fail.
    LeaveCriticalSection(&cs);
    std::thread([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        LeaveCriticalSection(&cs);
    }).join();
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, ProtectsSharedDataAcrossThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                ++total;
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads each add 10000, so any increment lost to overlapping ++total would leave the
    // sum below 40000.
    EXPECT_EQ(total, 40000);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, CallsOnADeletedSectionDoNothing)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    // After delete, Enter returns without blocking, TryEnter reports failure, and Leave, a second
    // Delete and a null pointer all return without effect.
    EnterCriticalSection(&cs);
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    EnterCriticalSection(nullptr);
}

TEST(Interlocked, OperationsReturnTheirDocumentedValues)
{
    LONG volatile v = 5;
    // Increment and Decrement return the new value, while Exchange and ExchangeAdd return the old
    // one: 5 to 6 to 5, exchange 9 returns 5, and adding 3 returns 9 and leaves 12.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(v, 12);
    // Compare-exchange always returns the prior value; with comparand 7 against 12 nothing is
    // stored.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12); // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost)
{
    LONG volatile v = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&v);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(v, 40000);
}
