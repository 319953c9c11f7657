// Objects: deletion order, contexts, references, collections, the verifier's
// object rules, and the level and lock rules as death tests.
#include "kmdf_fixture.h"

#include <gtest/gtest-spi.h>

#include <cstdint>

namespace kmdftest {
namespace {

// The clean-up and destroy recorders read tag; spare pads the context to 32 bytes so a test can
// check that a field far from its start is zeroed.
struct Tagged {
    int tag;
    int spare[7];
};
// The accessor is named TagOf; the second context type below keeps the default WdfObjectGet_Other
// name.
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(Tagged, TagOf)
struct Other {
    uint64_t value;
};
WDF_DECLARE_CONTEXT_TYPE(Other)

std::vector<int> g_order;
// Clean-up pushes the object's tag and destroy pushes its negation, so g_order shows both events
// for each object in the order they ran.
void RecordCleanup(WDFOBJECT object) { g_order.push_back(TagOf(object)->tag); }
void RecordDestroy(WDFOBJECT object) { g_order.push_back(-TagOf(object)->tag); }

using ObjectsTest = DriverTest;

// Creates a general object with a Tagged context and both recorders, parented when parent is
// non-null, and stores the tag only after creation, so the context starts zeroed.
WDFOBJECT Make(int tag, WDFOBJECT parent)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, Tagged);
    attributes.ParentObject = parent;
    attributes.EvtCleanupCallback = RecordCleanup;
    attributes.EvtDestroyCallback = RecordDestroy;
    WDFOBJECT object = nullptr;
    EXPECT_EQ(WdfObjectCreate(&attributes, &object), STATUS_SUCCESS);
    TagOf(object)->tag = tag;
    return object;
}

TEST_F(ObjectsTest, ChildrenGoNewestFirstBeforeTheirParent)
{
    Start();
    g_order.clear();
    WDFOBJECT parent = Make(1, nullptr);
    WDFOBJECT older = Make(2, parent);
    Make(3, parent);
    Make(4, older);
    WdfObjectDelete(parent);
    // The tree is 1 over 2 and 3, with 4 under 2: 3 goes first as the newest child, then 2's
    // subtree with 4 before 2, then 1; with no references held, each destroy directly follows its
    // clean-up.
    EXPECT_EQ(g_order, (std::vector<int>{3, -3, 4, -4, 2, -2, 1, -1}));
}

TEST_F(ObjectsTest, ContextsAreZeroedAlignedAndOnePerType)
{
    Start();
    WDFOBJECT object = Make(7, nullptr);
    Tagged* tagged = TagOf(object);
    // Context memory is expected on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tagged) % 16, 0u);
    // spare[6] is the last int of the 32 bytes, so zeroing must reach the end of the context.
    EXPECT_EQ(tagged->spare[6], 0);
    // A context type that was never allocated reads back as nullptr.
    EXPECT_EQ(WdfObjectGet_Other(object), nullptr);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, Other);
    PVOID context = nullptr;
    ASSERT_EQ(WdfObjectAllocateContext(object, &attributes, &context), STATUS_SUCCESS);
    EXPECT_EQ(context, WdfObjectGet_Other(object));
    EXPECT_EQ(WdfObjectGet_Other(object)->value, 0u);
    PVOID again = nullptr;
    // Allocating a type the object already has returns STATUS_OBJECT_NAME_EXISTS and hands back
    // the existing context, not a new one.
    EXPECT_EQ(WdfObjectAllocateContext(object, &attributes, &again), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(again, context);
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, Tagged); // the type named at creation
    ASSERT_EQ(WdfObjectAllocateContext(object, &attributes, &again), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(again, static_cast<PVOID>(tagged));
    g_order.clear();
    WdfObjectDelete(object);
}

TEST_F(ObjectsTest, ReferencesFromCallersAndCollectionsDelayTheDestroy)
{
    Start();
    g_order.clear();
    WDFOBJECT object = Make(5, nullptr);
    WDFCOLLECTION collection;
    ASSERT_EQ(WdfCollectionCreate(WDF_NO_OBJECT_ATTRIBUTES, &collection), STATUS_SUCCESS);
    ASSERT_EQ(WdfCollectionAdd(collection, object), STATUS_SUCCESS);
    // The object is now held twice: by the collection and by this caller reference.
    WdfObjectReference(object);
    WdfObjectDelete(object);
    EXPECT_EQ(g_order, (std::vector<int>{5})) << "clean-up at deletion, destroy at the last reference";
    EXPECT_EQ(WdfCollectionGetItem(collection, 0), object);
    // An index past the last item gives nullptr.
    EXPECT_EQ(WdfCollectionGetItem(collection, 1), nullptr);
    WdfObjectDereference(object);
    // The collection still holds a reference, so the destroy has not run.
    EXPECT_EQ(g_order.size(), 1u);
    // Removing the item drops the last reference, and only then does the destroy (-5) run.
    WdfCollectionRemoveItem(collection, 0);
    EXPECT_EQ(g_order, (std::vector<int>{5, -5}));
    EXPECT_EQ(WdfCollectionGetCount(collection), 0u);
    WdfObjectDelete(collection);
}

TEST_F(ObjectsTest, VerifierRecordsObjectRuleBreaches)
{
    Start();
    // With recording on, breaches are kept for TakeBreaches instead of going to the handler.
    qvl::kmdf::test::RecordBreaches(true);
    WdfObjectDelete(device_);
    WdfObjectDelete(driver_);
    WDFOBJECT object = nullptr;
    ASSERT_EQ(WdfObjectCreate(WDF_NO_OBJECT_ATTRIBUTES, &object), STATUS_SUCCESS);
    WdfDeviceResumeIdle(device_);
    WDFQUEUE notAQueue = reinterpret_cast<WDFQUEUE>(object);
    WdfIoQueueStart(notAQueue);
    auto breaches = qvl::kmdf::test::TakeBreaches();
    // The four calls above give four breaches in order: deleting the framework-owned device and
    // driver, resuming idle, and starting a queue through a general object's handle; entry 1's
    // text is not checked.
    ASSERT_EQ(breaches.size(), 4u);
    EXPECT_NE(breaches[0].find("framework owns"), std::string::npos);
    EXPECT_NE(breaches[2].find("idle resumed"), std::string::npos);
    EXPECT_NE(breaches[3].find("another kind"), std::string::npos);
    WdfObjectDelete(object);
}

TEST_F(ObjectsTest, LeaksAreReportedAtUnload)
{
    Start();
    // Any fixed tag serves; the wrong-tag free below uses kTag + 1.
    constexpr ULONG kTag = 0x54534554;
    std::string devices = qvl::kmdf::test::LeakReport(driver_);
    // Right after Start the report lists no objects, which makes it the baseline for the one
    // created next.
    EXPECT_EQ(devices.find("object:"), std::string::npos) << devices;
    WDFOBJECT object = nullptr;
    ASSERT_EQ(WdfObjectCreate(WDF_NO_OBJECT_ATTRIBUTES, &object), STATUS_SUCCESS);
    PVOID pool = ExAllocatePoolWithTag(NonPagedPool, 40, kTag);
    ASSERT_NE(pool, nullptr);
    std::string report = qvl::kmdf::test::LeakReport(driver_);
    EXPECT_NE(report.find("object: 1"), std::string::npos) << report;
    EXPECT_NE(report.find("pool tag"), std::string::npos) << report;
    qvl::kmdf::test::RecordBreaches(true);
    // A mismatched tag is one breach; the block is then freed with the tag it was allocated under.
    ExFreePoolWithTag(pool, kTag + 1);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 1u) << "freed with another tag";
    ExFreePoolWithTag(pool, kTag);
    // The general object under the driver goes with it: the fixture's
    // unload finds nothing left.
}

TEST_F(ObjectsTest, ARecordKeptPastDeletionIsReported)
{
    Start();
    const std::string before = qvl::kmdf::test::LeakReport(driver_);
    WDFOBJECT object = nullptr;
    ASSERT_EQ(WdfObjectCreate(WDF_NO_OBJECT_ATTRIBUTES, &object), STATUS_SUCCESS);
    WdfObjectReference(object);
    WdfObjectDelete(object);
    std::string report = qvl::kmdf::test::LeakReport(driver_);
    // Once deleted, the object is off the object list, but its record, kept by the extra
    // reference, is counted on its own line.
    EXPECT_EQ(report.find("object:"), std::string::npos) << "deleted: " << report;
    EXPECT_NE(report.find("records held after deletion: 1"), std::string::npos) << report;
    WdfObjectDereference(object);
    // Dropping that reference frees the record, and the report matches the one taken before the
    // object existed.
    EXPECT_EQ(qvl::kmdf::test::LeakReport(driver_), before);
}

// With the test program's handler, a breach fails the running test (here
// caught as an expected failure) and the breaching call returns.
TEST_F(ObjectsTest, ABreachFailsTheRunningTestByName)
{
    // No Start here: the lock is made without a loaded driver.
    WDFSPINLOCK lock;
    ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
    // Releasing a lock that was never acquired breaches; EXPECT_NONFATAL_FAILURE catches the
    // failure the handler adds, matched by its message.
    EXPECT_NONFATAL_FAILURE(WdfSpinLockRelease(lock), "spin lock released by a thread that does not own it");
    // The refused release returned without leaving the level raised.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    WdfObjectDelete(lock);
}

TEST_F(ObjectsTest, StringsKeepTheirTextAndTheDeviceName)
{
    Start();
    WDFSTRING name;
    // Created with no text, the string is then filled by WdfDeviceRetrieveDeviceName.
    ASSERT_EQ(WdfStringCreate(nullptr, WDF_NO_OBJECT_ATTRIBUTES, &name), STATUS_SUCCESS);
    ASSERT_EQ(WdfDeviceRetrieveDeviceName(device_, name), STATUS_SUCCESS);
    UNICODE_STRING text;
    WdfStringGetUnicodeString(name, &text);
    // Length counts bytes, so it is halved to count char16_t units.
    EXPECT_EQ(std::u16string(text.Buffer, text.Length / 2), u"\\Device\\kmdftest0");
    WdfObjectDelete(name);
}

TEST_F(ObjectsTest, FailedCreationLeavesNothing)
{
    Start();
    std::string before = qvl::kmdf::test::LeakReport(driver_);
    // The next object creation fails.
    qvl::kmdf::test::FailNthCreation(1);
    // object starts non-null so the check below proves the failed creation writes nullptr.
    WDFOBJECT object = reinterpret_cast<WDFOBJECT>(1);
    EXPECT_EQ(WdfObjectCreate(WDF_NO_OBJECT_ATTRIBUTES, &object), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(qvl::kmdf::test::LeakReport(driver_), before);
}

using LevelDeathTest = DriverTest;

// The verifier's own reaction, without the test program's handler (which
// fails the running test instead): it prints the breach and aborts.
void AbortOnBreach() { qvl::kmdf::test::SetBreachHandler(nullptr); }

TEST_F(LevelDeathTest, PassiveCallUnderASpinLockAborts)
{
    // The threadsafe style re-executes the test program for the child instead of forking a process
    // that may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // AbortOnBreach runs inside the statement, so only the child loses the test handler; a
    // synchronous purge, which waits, is called at DISPATCH while the spin lock is held.
    EXPECT_DEATH(
        {
            AbortOnBreach();
            Start();
            WDFSPINLOCK lock;
            WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock);
            WdfSpinLockAcquire(lock);
            WdfIoQueuePurgeSynchronously(ContextOf(device_)->parked);
        },
        "above its execution level");
}

// A second acquire of the same lock on the same thread is the breach; no driver is needed.
TEST_F(LevelDeathTest, RecursiveSpinLockAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AbortOnBreach();
            WDFSPINLOCK lock;
            WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock);
            WdfSpinLockAcquire(lock);
            WdfSpinLockAcquire(lock);
        },
        "spin lock acquired twice");
}

// The lock is acquired on a thread that exits, then released here by a thread that never held it.
TEST_F(LevelDeathTest, ReleaseByAnotherThreadAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AbortOnBreach();
            WDFSPINLOCK lock;
            WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock);
            std::thread([&] { WdfSpinLockAcquire(lock); }).join();
            WdfSpinLockRelease(lock);
        },
        "does not own it");
}

// Sleep blocks, and under the spin lock the level is DISPATCH.
TEST_F(LevelDeathTest, BlockingPlatformWaitAtDispatchAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AbortOnBreach();
            WDFSPINLOCK lock;
            WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock);
            WdfSpinLockAcquire(lock);
            Sleep(1);
        },
        "blocking wait at DISPATCH");
}

TEST_F(LevelDeathTest, WaitsThatDoNotBlockPassAtDispatch)
{
    // Manual-reset and created signalled, so the first zero-timeout wait succeeds and after
    // ResetEvent it times out.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    WDFSPINLOCK lock;
    ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
    qvl::kmdf::test::RecordBreaches(true);
    WdfSpinLockAcquire(lock);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(qvl::kmdf::test::TakeBreaches().empty()) << "polling never blocks";
    // A one-millisecond timeout can block, so it is recorded as one breach, taken after the lock
    // is released.
    EXPECT_EQ(WaitForSingleObject(event, 1), static_cast<DWORD>(WAIT_TIMEOUT));
    WdfSpinLockRelease(lock);
    EXPECT_EQ(qvl::kmdf::test::TakeBreaches().size(), 1u);
    WdfObjectDelete(lock);
    CloseHandle(event);
}

TEST_F(LevelDeathTest, SpinLockRaisesAndRestoresTheLevel)
{
    WDFSPINLOCK lock;
    ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    WdfSpinLockAcquire(lock);
    // Acquiring raises the level to DISPATCH, and releasing restores the level it was raised from.
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    WdfSpinLockRelease(lock);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    WdfObjectDelete(lock);
}

} // namespace
} // namespace kmdftest
