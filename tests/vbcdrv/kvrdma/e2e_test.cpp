// End to end: the machine loads the driver at boot; the board library's
// device-access layer opens the board, reads and writes its registers,
// locks a capture buffer and its DMA program, the board's DMA engine runs
// the program through the frame table, and buffer-ready events reach the
// layer's event thread.
#include "cda/cda.h"
#include "kvrdma_ioctl.h"
#include "sim/board_family2.h"
#include "sim/dma_engine.h"
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include "sim_boot.h"

namespace {

// Page size used both for the aligned allocations and for sizing the image, so the scatter-gather
// entry count below can be worked out by hand.
constexpr uint64_t kPage = 4096;

// Collects word0 of each event the library's event thread delivers. The mutex guards words because
// Handler runs on that thread while the test waits on its own.
struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> words;

    // Matches the callback CDA_EventHandlerInstall takes. context is the Events pointer given at
    // install, and only word0 is kept.
    static void Handler(u32, u32 word0, u32, void* context)
    {
        auto* events = static_cast<Events*>(context);
        std::lock_guard<std::mutex> l(events->lock);
        events->words.push_back(word0);
        // Notifies while still holding the lock, so WaitFor's predicate sees the new size when it
        // wakes.
        events->changed.notify_all();
    }
    // Waits (bounded, the test fails rather than hangs) for n events.
    std::vector<uint32_t> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> l(lock);
        // wait_for also returns on timeout. The whole vector is returned, possibly shorter or
        // longer than n, so the caller's equality check verifies both count and order.
        changed.wait_for(l, std::chrono::seconds(10), [&] { return words.size() >= n; });
        return words;
    }
};

// Report callback for CDA_Open that discards every report.
void NoReport(u32, const char*, u32, const char*) { }

// Each test boots a one-board family-2 machine with the driver loaded at boot and opens that board
// through the library.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Unlike the driver fixture's bare boot, Booted loads the driver during boot.
        ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\n"));
        // Same request as the second-open test except for the second field, which is 0 here and 1
        // there.
        CdaOpenRequest request{CDA_OPEN_BY_PCI_ID, 0, 0x0600, 0x10EE, 0x5457, 0xD302, 0};
        CdaDeviceRecord* record = nullptr;
        ASSERT_EQ(CDA_Open(&slot, &request, &record, 4092, &NoReport), 0u) << "\\\\.\\kestrane0 through the driver";
        // Set only after a successful open: a failed ASSERT returns from SetUp first, so TearDown
        // never closes a slot that was not opened.
        open = true;
    }
    void TearDown() override
    {
        if (open) {
            EXPECT_EQ(CDA_Close(slot), 0u);
        }
        // Runs even when SetUp failed, so the next test boots a fresh machine.
        qvl::sim::Shutdown();
    }
    qvl::sim::Family2Board& Model()
    {
        // Board 0's model seen as the family-2 model that the machine text asked for.
        return *dynamic_cast<qvl::sim::Family2Board*>(qvl::sim::Current()->Boards().at(0)->model.get());
    }
    u32 slot = 0;
    bool open = false;
};

TEST_F(EndToEnd, RegistersThroughTheDriversRegisterLists)
{
    ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32, 0x300, 0x12345678), 0u);
    ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI16, 0x304, 0xBEEF), 0u);
    // Flushed before reading back, so the reads below see both writes.
    ASSERT_EQ(CDA_RegFlush(slot), 0u);
    u32 value = 0;
    ASSERT_EQ(CDA_RegRead(slot, CDA_OP_UI32, 0x300, &value), 0u);
    EXPECT_EQ(value, 0x12345678u);
    // A 16-bit write of 0xBEEF at 0x304 reads back as 0x0000BEEF through a 32-bit read, so the
    // upper half is zero.
    ASSERT_EQ(CDA_RegRead(slot, CDA_OP_UI32, 0x304, &value), 0u);
    EXPECT_EQ(value, 0xBEEFu);
    uint32_t stored = 0;
    // Reads the simulated board directly, bypassing the driver, to show the write reached the
    // hardware model and not only a driver copy.
    qvl::sim::Current()->Boards().at(0)->pci->RegisterRead(0x300, 4, stored);
    EXPECT_EQ(stored, 0x12345678u);
    EXPECT_EQ(CDA_DeviceControl(slot, CDA_CTRL_CONFIG_RESTORE, nullptr), 0u);
}

// A program writing the image buffer's entries in turn, then ending.
void WriteProgram(uint8_t* program, const CdaSgList& image)
{
    // Four words per scatter-gather entry: a header word (the first entry's differs from the
    // rest), the high 32 bits of the physical address, a word with the entry length ORed into its
    // low bits, then the low 32 bits. A two-word end entry follows. Six entries give 6*4+2 = 26
    // words, 104 bytes.
    std::vector<uint32_t> words;
    for (uint64_t i = 0; i < image.qwNumEntries; ++i) {
        // asEntry is indexed through a pointer to its first element, so entries beyond its
        // declared size are reached.
        const CdaSgEntry& e = (&image.asEntry[0])[i];
        words.insert(words.end(),
                     {i == 0 ? 0x01810000u : 0x00810000u, static_cast<uint32_t>(e.qwPhysAddress >> 32),
                      0xF0010000u | static_cast<uint32_t>(e.qwLength), static_cast<uint32_t>(e.qwPhysAddress)});
    }
    words.insert(words.end(), {0xF0700000u, 0});
    // Copies words.size()*4 bytes, which the one locked program page holds easily.
    std::memcpy(program, words.data(), words.size() * 4);
}

TEST_F(EndToEnd, LockedBuffersTakeTheEnginesDmaAndEventsReachTheEventThread)
{
    Events events;
    // Installed before any event is pushed or put.
    ASSERT_EQ(CDA_EventHandlerInstall(slot, &Events::Handler, &events), 0u);
    // 5*4096 + 0x300 = 21248 bytes.
    const size_t imageBytes = 5 * kPage + 0x300;
    // Eight aligned pages leave room for the image starting 0x240 into the first page. 0x240 +
    // 21248 = 21824 bytes, which touches six pages.
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kPage, 8 * kPage));
    auto* programMemory = static_cast<uint8_t*>(std::aligned_alloc(kPage, kPage));
    // Only the address, size and the third field are set; psSgList is filled in by the lock.
    CdaBuffer image{
        reinterpret_cast<uintptr_t>(memory + 0x240), static_cast<u32>(imageBytes), 1, 0, 0, nullptr, nullptr, nullptr};
    CdaBuffer program{
        reinterpret_cast<uintptr_t>(programMemory), static_cast<u32>(kPage), 1, 0, 0, nullptr, nullptr, nullptr};
    ASSERT_EQ(CDA_MemoryLockEx(slot, &image, CDA_LOCK_IMAGE), 0u);
    // Locked as a program so its own scatter-gather list gives the physical address the engine
    // starts at.
    ASSERT_EQ(CDA_MemoryLockEx(slot, &program, CDA_LOCK_PROGRAM), 0u);
    // Six entries, one per page touched: 4096-0x240 = 3520, then four full pages of 4096, then
    // 21248-3520-16384 = 1344.
    ASSERT_EQ(image.psSgList->qwNumEntries, 6u);
    WriteProgram(programMemory, *image.psSgList);
    // The engine works on the machine's simulated physical memory, the same memory the locks
    // pinned.
    qvl::sim::DmaEngine engine(qvl::sim::Current()->Memory());
    uint8_t next = 0;
    // next keeps counting across chunks, so image byte i receives i mod 256. The check below
    // therefore shows the entries were walked in order with no gap or overlap.
    auto ramp = [&](uint8_t* data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) data[i] = next++;
    };
    qvl::sim::DmaEngine::Result run = engine.RunBuffer(program.psSgList->asEntry[0].qwPhysAddress, true, ramp);
    // Prints the engine's fault text if it stopped for any reason other than the end entry.
    ASSERT_EQ(run.stop, qvl::sim::DmaEngine::Stop::End) << run.fault;
    EXPECT_EQ(run.bytes, imageBytes);
    for (size_t i = 0; i < imageBytes; ++i) ASSERT_EQ(memory[0x240 + i], static_cast<uint8_t>(i)) << i;
    using qvl::sim::Family2Events;
    // Turns on the FIFO interrupt as the events tests do before pushing.
    Model().Events().Write(Family2Events::kFifoRegister, 4, Family2Events::kInterruptEnables);
    Model().Events().Push(0x2); // channel 0's buffer is ready
    // Delivers the raised interrupt, so the board's entry reaches the driver before the software
    // put below.
    qvl::sim::Current()->DrainInterrupts();
    // A software put with word0 0x40, queued after the board event.
    uint32_t put[2] = {0x40, 0};
    ASSERT_EQ(CDA_DeviceControl(slot, CDA_CTRL_EVENT_PUT, put), 0u);
    // The hardware event comes first, then the put, both through the library's event thread.
    EXPECT_EQ(events.WaitFor(2), (std::vector<uint32_t>{0x2, 0x40}));
    EXPECT_EQ(CDA_MemoryUnlock(slot, &program), 0u);
    EXPECT_EQ(CDA_MemoryUnlock(slot, &image), 0u);
    // After both unlocks no simulated page stays locked.
    EXPECT_EQ(qvl::sim::Current()->Memory().LockedPageCount(), 0u);
    std::free(programMemory);
    std::free(memory);
}

TEST_F(EndToEnd, ASecondOpenOfTheClaimedBoardFindsItInUse)
{
    // Same ids as SetUp's open, against the board SetUp already holds.
    CdaOpenRequest request{CDA_OPEN_BY_PCI_ID, 1, 0x0600, 0x10EE, 0x5457, 0xD302, 0};
    CdaDeviceRecord* record = nullptr;
    u32 other = 0;
    // Only the upper 16 bits of the result are compared with CDA_ERR_IN_USE.
    EXPECT_EQ(CDA_Open(&other, &request, &record, 4092, &NoReport) & 0xFFFF0000u, CDA_ERR_IN_USE);
}

} // namespace
