// The drivers' common layer: status names, counted and multi-strings, the
// debug print's filter and prefix, the bus-interrupt object against a bus
// with missing functions, and the parked-request search.
#include "kmdf_fixture.h"
#include "vbc_common.h"

#include <future>
#include <mutex>

namespace kmdftest {
namespace {

TEST(VbcStatusNames, EveryListedStatusHasItsNameAndOthersTheFallback)
{
// Each QVL_NTSTATUS entry in ntstatus_list.h expands to one check that the entry's numeric value
// maps back to its own name.
#define QVL_NTSTATUS(name, value, error) EXPECT_STREQ(VbcCommonStrFromStatus(static_cast<NTSTATUS>(value)), #name);
#include "ntstatus_list.h"
#undef QVL_NTSTATUS
    EXPECT_STREQ(VbcCommonStrFromStatus(STATUS_SUCCESS), "STATUS_SUCCESS");
    // A value missing from the list gives the fallback text, which carries the function's name in
    // front of STATUS_UNKNOWN.
    EXPECT_STREQ(VbcCommonStrFromStatus(static_cast<NTSTATUS>(0xE0001234u)), "VbcCommonStrFromStatusSTATUS_UNKNOWN");
}

// Length is the given byte count and MaximumLength the whole storage in bytes, two per character;
// the result points into storage, which must outlive it.
UNICODE_STRING Counted(std::u16string& storage, USHORT length)
{
    return UNICODE_STRING{length, static_cast<USHORT>(storage.size() * 2), storage.data()};
}

TEST(VbcStrings, LengthStopsAtNulOrMaximum)
{
    struct Case {
        std::u16string text;
        USHORT maximum;
        USHORT expected;
    };
    // Length starts at 0 and the result is in bytes, counted up to the first NUL or the maximum
    // and rounded down to whole characters: a maximum of 5 bytes holds two characters, giving 4,
    // and 1 byte holds none, giving 0. The first literal ends at its NUL when copied, so "abc"
    // gives 6.
    const Case cases[] = {{u"abc\0xx", 14, 6}, {u"abcd", 8, 8}, {u"abcd", 5, 4}, {u"abcd", 1, 0}, {u"", 0, 0}};
    for (const Case& c : cases) {
        std::u16string storage = c.text;
        UNICODE_STRING s{0, c.maximum, storage.data()};
        EXPECT_EQ(VbcCommonStrLength(&s), c.expected) << c.maximum;
    }
}

TEST(VbcStrings, MultiStringLookupByIndex)
{
    struct Case {
        std::u16string list;
        ULONG index;
        bool found;
        std::u16string expected;
    };
    // Explicit lengths keep the embedded NULs; the empty list still yields one empty string at
    // index 0, and an unterminated list yields its whole text, bounded by Length, at index 0.
    const Case cases[] = {
        {std::u16string(u"a\0bc\0\0", 6), 0, true, u"a"},
        {std::u16string(u"a\0bc\0\0", 6), 1, true, u"bc"},
        {std::u16string(u"a\0bc\0\0", 6), 2, false, u""},
        {std::u16string(u"\0\0", 2), 0, true, u""}, // the empty list
        {std::u16string(u"\0\0", 2), 1, false, u""},
        {std::u16string(u"abc", 3), 0, true, u"abc"}, // not terminated
        {std::u16string(u"abc", 3), 1, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::u16string storage = c.list;
        // Length covers the whole storage, closing NULs included.
        UNICODE_STRING list = Counted(storage, static_cast<USHORT>(storage.size() * 2));
        // Length and MaximumLength start at 9, so a found result shows values the function wrote.
        UNICODE_STRING out{9, 9, nullptr};
        EXPECT_EQ(VbcCommonMultiSzGetString(&list, &out, c.index), c.found ? TRUE : FALSE);
        if (c.found) {
            // Length is in bytes, so halving it gives the characters.
            EXPECT_EQ(std::u16string(out.Buffer, out.Length / 2), c.expected);
        } else {
            EXPECT_EQ(out.Buffer, nullptr) << "cleared first";
        }
    }
}

// Ten characters give 20 bytes; the bounds the comments below spell out are Length + s.Length <=
// MaximumLength - 6, room kept for three wide characters.
TEST(VbcStrings, AppendKeepsTheClosingPairAndRefusesWithoutRoom)
{
    std::u16string storage(10, u'#'); // 20 bytes
    UNICODE_STRING list{0, 20, storage.data()};
    std::u16string ab = u"ab";
    UNICODE_STRING s{4, 4, ab.data()};
    ASSERT_EQ(VbcCommonStrAppendStringMultiSz(&list, &s), STATUS_SUCCESS);
    // Length counts the strings and the separators between them but not the closing pair: "ab" is
    // 4 bytes.
    EXPECT_EQ(list.Length, 4);
    EXPECT_EQ(storage.substr(0, 4), std::u16string(u"ab\0\0", 4)) << "no leading separator";
    ASSERT_EQ(VbcCommonStrAppendStringMultiSz(&list, &s), STATUS_SUCCESS); // 4 + 4 <= 20 - 6
    // The second append adds a separator and the string: 4 + 2 + 4 = 10.
    EXPECT_EQ(list.Length, 10);
    EXPECT_EQ(storage.substr(0, 7), std::u16string(u"ab\0ab\0\0", 7));
    ASSERT_EQ(VbcCommonStrAppendStringMultiSz(&list, &s), STATUS_SUCCESS); // exactly 10 + 4 = 20 - 6
    EXPECT_EQ(list.Length, 16);
    // With 16 bytes of text and the closing pair, all 20 bytes are used.
    EXPECT_EQ(storage, std::u16string(u"ab\0ab\0ab\0\0", 10));
    std::u16string saved = storage;
    // A refused append leaves both Length and the storage untouched.
    EXPECT_EQ(VbcCommonStrAppendStringMultiSz(&list, &s), STATUS_BUFFER_TOO_SMALL); // 16 + 4 > 14
    EXPECT_EQ(list.Length, 16);
    EXPECT_EQ(storage, saved);
    UNICODE_STRING tiny{0, 4, storage.data()};
    UNICODE_STRING empty{0, 0, ab.data()};
    EXPECT_EQ(VbcCommonStrAppendStringMultiSz(&tiny, &empty), STATUS_BUFFER_TOO_SMALL) << "maximum under 6";
}

// SetUp clears the log and sets level ERROR with every mask bit; TearDown runs it again so the
// changed globals do not reach later tests.
class VbcDebug : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvl::kmdf::test::ClearDebugLog();
        VbcDebugLevel = VBC_DBG_ERROR;
        VbcDebugMask = 0xFFFFFFFFu;
    }
    void TearDown() override { SetUp(); }
    static std::vector<std::string> Lines()
    {
        std::vector<std::string> texts;
        // Drops each line up to and including its first space; a line without a space stays whole,
        // since npos + 1 is 0.
        for (const std::string& line : qvl::kmdf::test::DebugLog()) texts.push_back(line.substr(line.find(' ') + 1));
        return texts;
    }
};

// At level ERROR the INFO line is dropped while the banner gets through with a mask of 0; at level
// ENTRY with mask 0x20, only the call sharing a bit with the mask prints, and level 0 prints
// nothing whatever its mask.
TEST_F(VbcDebug, FilterByLevelAndMaskBeforeFormatting)
{
    VbcDebugPrint(nullptr, VBC_DBG_ERROR, 0x2, "error %d\n", 1);
    VbcDebugPrint(nullptr, VBC_DBG_INFO, 0x2, "info\n");
    VbcDebugPrint(nullptr, VBC_DBG_BANNER, 0, "banner\n");
    VbcDebugLevel = VBC_DBG_ENTRY;
    VbcDebugMask = 0x20;
    VbcDebugPrint(nullptr, VBC_DBG_ENTRY, 0x1, "masked\n");
    VbcDebugPrint(nullptr, VBC_DBG_ENTRY, 0x20, "entry\n");
    VbcDebugPrint(nullptr, 0, 0xFFFFFFFF, "level zero writes nothing\n");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"error 1\n", "banner\n", "entry\n"}));
}

TEST_F(VbcDebug, DeviceNamePrefixIsTextAndOnlyBelowDispatch)
{
    // The % sequences in the name must come out as plain text, as lines[0] shows, not be read as
    // format directives.
    std::u16string name = u"\\Device\\k%s%n0";
    VBC_COMMON_CONTEXT context{};
    // The context's name points into name's buffer, which must outlive it.
    RtlInitUnicodeString(&context.DeviceName, name.c_str());
    VbcDebugPrint(&context, VBC_DBG_ERROR, 1, "failed 0x%08X\n", 0x1234u);
    WDFSPINLOCK lock;
    ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &lock), STATUS_SUCCESS);
    // Holding a spin lock raises the level, and the line printed there carries no device-name
    // prefix.
    WdfSpinLockAcquire(lock);
    VbcDebugPrint(&context, VBC_DBG_ERROR, 1, "at dispatch\n");
    WdfSpinLockRelease(lock);
    WdfObjectDelete(lock);
    std::string longer(3000, 'x');
    VbcDebugPrint(&context, VBC_DBG_ERROR, 1, "%s", longer.c_str());
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\\Device\\k%s%n0: failed 0x00001234\n");
    EXPECT_EQ(lines[1], "at dispatch\n");
    // The printed text, device-name prefix included, is cut to 1023 characters.
    EXPECT_EQ(lines[2].size(), 1023u);
}

// A bus child's interrupt interface with a lock, and knobs that take
// functions away or change the tag.
struct FakeBus {
    // Restores a complete interface with the expected tag and zero counters; each refusal case
    // starts from here.
    void Reset()
    {
        references = registered = enabled = 0;
        disableStatus = STATUS_SUCCESS;
        noRegister = noSynchronize = noDisable = locked = false;
        tag = VBC_BUS_ISR_TAG;
    }
    // Held by the synchronize function while its routine runs; locked is true only inside that
    // window.
    std::mutex lock;
    // Outstanding interface references: raised by the query and InterfaceReference, lowered by
    // InterfaceDereference, so 0 means every reference was released.
    int references = 0;
    // The register function adds 1 for a routine and subtracts 1 for a null one, so a null
    // registration counts as unregistering.
    int registered = 0;
    int enabled = 0;
    NTSTATUS disableStatus = STATUS_SUCCESS;
    bool noRegister = false, noSynchronize = false, noDisable = false;
    ULONG tag = VBC_BUS_ISR_TAG;
    bool locked = false;
};
// FakeQuery has no context parameter, so it reaches the fixture's bus through this pointer, which
// VbcInterrupt::SetUp sets before the device is added.
FakeBus* g_bus;

// Answers only the bus-interrupt interface at its exact size and version 1; the functions a knob
// removes are left unset, and one reference is taken for the caller before success.
NTSTATUS FakeQuery(const GUID& type, PINTERFACE interface, USHORT size, USHORT version)
{
    if (!(type == GUID_VBC_BUS_ISR_INTERFACE)) return STATUS_NOT_SUPPORTED;
    if (size != sizeof(VBC_BUS_ISR_INTERFACE) || version != 1) return STATUS_INVALID_PARAMETER;
    auto* isr = reinterpret_cast<PVBC_BUS_ISR_INTERFACE>(interface);
    isr->Header.Size = size;
    isr->Header.Version = version;
    isr->Header.Context = g_bus;
    // Capture-less lambdas convert to plain function pointers; each gets the bus back through
    // Header.Context.
    isr->Header.InterfaceReference = [](PVOID c) { ++static_cast<FakeBus*>(c)->references; };
    isr->Header.InterfaceDereference = [](PVOID c) { --static_cast<FakeBus*>(c)->references; };
    isr->Tag = g_bus->tag;
    if (!g_bus->noRegister)
        isr->pFnVbcBusIsrRegister = [](PVOID c, PVBC_BUS_ISR routine, WDFOBJECT, ULONG) -> NTSTATUS {
            static_cast<FakeBus*>(c)->registered += routine != nullptr ? 1 : -1;
            return STATUS_SUCCESS;
        };
    if (!g_bus->noSynchronize)
        isr->pFnVbcBusIsrSynchronize = [](PVOID c, WDFOBJECT object, PVBC_BUS_SYNCHRONIZE_ROUTINE routine,
                                          PVOID context) -> BOOLEAN {
            auto* bus = static_cast<FakeBus*>(c);
            std::lock_guard<std::mutex> hold(bus->lock);
            bus->locked = true;
            BOOLEAN result = routine(object, context);
            bus->locked = false;
            return result;
        };
    isr->pFnVbcBusIsrEnable = [](PVOID c, WDFOBJECT) -> NTSTATUS {
        ++static_cast<FakeBus*>(c)->enabled;
        return STATUS_SUCCESS;
    };
    if (!g_bus->noDisable)
        isr->pFnVbcBusIsrDisable = [](PVOID c, WDFOBJECT) -> NTSTATUS {
            --static_cast<FakeBus*>(c)->enabled;
            return static_cast<FakeBus*>(c)->disableStatus;
        };
    // This reference belongs to the caller, and the tests expect it released both on refusal and
    // at clean-up.
    ++g_bus->references;
    return STATUS_SUCCESS;
}

BOOLEAN Isr(WDFOBJECT, ULONG) { return TRUE; }

class VbcInterrupt : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        g_bus = &bus_;
        ASSERT_EQ(qvl::kmdf::test::LoadDriver("kmdftest", DriverEntry, &driver_), STATUS_SUCCESS);
        ASSERT_EQ(qvl::kmdf::test::AddDevice(driver_, {{}, "VBC\\X\\VBC00000000", FakeQuery, {}}, &device_),
                  STATUS_SUCCESS);
        // The first field is the structure's own size; only the ISR is given, and the other three
        // callbacks are null.
        VBC_INTERRUPT_CONFIG c{sizeof(VBC_INTERRUPT_CONFIG), Isr, nullptr, nullptr, nullptr};
        config_ = c;
    }
    FakeBus bus_;
    VBC_INTERRUPT_CONFIG config_{};
};

TEST_F(VbcInterrupt, CompleteInterfaceRegistersSynchronizesAndUnregistersAtCleanup)
{
    WDFOBJECT interrupt = nullptr;
    ASSERT_EQ(VbcInterruptCreate(device_, &config_, &interrupt), STATUS_SUCCESS);
    EXPECT_EQ(bus_.registered, 1);
    EXPECT_EQ(bus_.references, 1);
    EXPECT_EQ(VbcEnableBusInterrupt(interrupt), STATUS_SUCCESS);
    EXPECT_EQ(bus_.enabled, 1);
    bool sawLock = false;
    // The routine reads the bus's locked flag while it runs and writes it through the context
    // pointer, proving synchronization ran it under the bus lock.
    EXPECT_TRUE(VbcInterruptSynchronize(
        interrupt,
        [](WDFOBJECT, PVOID seen) -> BOOLEAN {
            *static_cast<bool*>(seen) = g_bus->locked;
            return TRUE;
        },
        &sawLock));
    EXPECT_TRUE(sawLock);
    WdfObjectDelete(interrupt); // the clean-up disables, unregisters, dereferences
    EXPECT_EQ(bus_.enabled, 0);
    EXPECT_EQ(bus_.registered, 0);
    EXPECT_EQ(bus_.references, 0);
}

TEST_F(VbcInterrupt, IncompleteOrForeignInterfacesAreRefused)
{
    struct Case {
        const char* what;
        void (*spoil)(FakeBus&);
    };
    // Each case takes away one piece: a different tag constant, or the register, synchronize or
    // disable function; enable is always supplied, so it has no case.
    const Case cases[] = {
        {"wrong tag", [](FakeBus& b) { b.tag = VBC_BUS_RESOURCES_TAG; }},
        {"no register function", [](FakeBus& b) { b.noRegister = true; }},
        {"no synchronize function", [](FakeBus& b) { b.noSynchronize = true; }},
        {"no disable function", [](FakeBus& b) { b.noDisable = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus_.Reset();
        c.spoil(bus_);
        // A non-null start value proves a refusal clears the output.
        WDFOBJECT interrupt = reinterpret_cast<WDFOBJECT>(1);
        EXPECT_EQ(VbcInterruptCreate(device_, &config_, &interrupt), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(interrupt, nullptr);
        EXPECT_EQ(bus_.registered, 0);
        EXPECT_EQ(bus_.references, 0) << "the refused interface is dereferenced";
    }
}

TEST_F(VbcInterrupt, FailedDisableStillUnregistersAndDereferences)
{
    WDFOBJECT interrupt = nullptr;
    ASSERT_EQ(VbcInterruptCreate(device_, &config_, &interrupt), STATUS_SUCCESS);
    // The bus disable now fails, and unregistering must pass that status back yet still unregister
    // and drop the reference.
    bus_.disableStatus = STATUS_DEVICE_BUSY;
    EXPECT_EQ(VbcUnregisterBusInterrupt(interrupt), STATUS_DEVICE_BUSY);
    EXPECT_EQ(bus_.registered, 0);
    EXPECT_EQ(bus_.references, 0);
    // After unregistering, synchronize returns FALSE without running the routine, and enable
    // fails.
    EXPECT_FALSE(VbcInterruptSynchronize(
        interrupt, [](WDFOBJECT, PVOID) -> BOOLEAN { return TRUE; }, nullptr))
        << "no interrupt left to synchronise with: the routine does not run";
    EXPECT_EQ(VbcEnableBusInterrupt(interrupt), STATUS_UNSUCCESSFUL);
    WdfObjectDelete(interrupt);
    // Deleting the object afterwards releases nothing a second time: references stays at 0, not
    // -1.
    EXPECT_EQ(bus_.references, 0);
}

TEST_F(VbcInterrupt, DeviceRemovalCleansTheInterruptUp)
{
    WDFOBJECT interrupt = nullptr;
    ASSERT_EQ(VbcInterruptCreate(device_, &config_, &interrupt), STATUS_SUCCESS);
    // Removing the device reaches the interrupt object's clean-up, which unregisters and
    // dereferences.
    ASSERT_TRUE(qvl::kmdf::test::RemoveDevice(device_, true));
    EXPECT_EQ(bus_.registered, 0);
    EXPECT_EQ(bus_.references, 0);
}

using VbcQueueSearch = DriverTest;

TEST_F(VbcQueueSearch, FindsByCodeTakesOutOnlyWhenAsked)
{
    Start();
    HANDLE h = Open(true);
    Pending a, b;
    ASSERT_TRUE(IssuePending(h, kPark, a));
    ASSERT_TRUE(IssuePending(h, kParkOther, b));
    WDFQUEUE parked = ContextOf(device_)->parked;
    // With a null output the search only reports whether a request with that code is parked.
    EXPECT_EQ(VbcQueueFindRequestByIoctl(parked, kParkOther, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(VbcQueueFindRequestByIoctl(parked, kEcho, nullptr), STATUS_NOT_FOUND);
    ULONG queued = 0;
    WdfIoQueueGetState(parked, &queued, nullptr);
    EXPECT_EQ(queued, 2u) << "a presence test takes nothing";
    WDFREQUEST taken = nullptr;
    // With an output the request is taken out of the queue, and the test must complete it;
    // information 2 becomes b's transferred count.
    ASSERT_EQ(VbcQueueFindRequestByIoctl(parked, kParkOther, &taken), STATUS_SUCCESS);
    WdfRequestCompleteWithInformation(taken, STATUS_SUCCESS, 2);
    BOOL ok;
    EXPECT_EQ(b.Result(ok), 2u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(VbcQueueFindRequestByIoctl(ContextOf(device_)->control, kPark, &taken), STATUS_INTERNAL_ERROR);
    Close(h); // the other parked request ends cancelled, before its OVERLAPPED goes
    // Result waits for the request and reports failure for the one cancelled by the close.
    a.Result(ok);
    EXPECT_FALSE(ok);
}

TEST_F(VbcQueueSearch, SearchSurvivesRequestsVanishingDuringTheWalk)
{
    Start();
    HANDLE mine = Open(true);
    constexpr int kAhead = 64;
    std::vector<std::unique_ptr<Pending>> ahead(kAhead);
    std::promise<void> issued;
    std::promise<void> go;
    // The requests ahead go through their own handle, so CancelIo removes only them and not the
    // wanted one.
    std::thread other([&] {
        HANDLE h = CreateFileA("\\\\.\\kmdftest0", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        for (auto& p : ahead) {
            p = std::make_unique<Pending>();
            IssuePending(h, kPark, *p);
        }
        // Order: the 64 park first, then the wanted request lands behind them, then go starts
        // their cancellation while the search walks the queue.
        issued.set_value();
        go.get_future().wait();
        CancelIo(h); // the requests ahead of the wanted one leave while it is searched for
        // Each cancelled request is waited for before its Pending object and the handle go away.
        for (auto& p : ahead) {
            BOOL ok;
            p->Result(ok);
        }
        CloseHandle(h);
    });
    issued.get_future().wait();
    Pending wanted;
    ASSERT_TRUE(IssuePending(mine, kParkOther, wanted));
    go.set_value();
    WDFREQUEST taken = nullptr;
    NTSTATUS status = STATUS_NOT_FOUND;
    // A search may come back without the request while the queue changes under it, so it is
    // repeated up to 200 times, and one attempt must succeed.
    for (int i = 0; i < 200 && status != STATUS_SUCCESS; ++i)
        status = VbcQueueFindRequestByIoctl(ContextOf(device_)->parked, kParkOther, &taken);
    // Joined before the assertion, since an assertion returning early would leave a joinable
    // thread whose destruction terminates the process.
    other.join();
    ASSERT_EQ(status, STATUS_SUCCESS);
    WdfRequestComplete(taken, STATUS_SUCCESS);
    BOOL ok;
    wanted.Result(ok);
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace kmdftest
