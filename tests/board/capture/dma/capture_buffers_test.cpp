// Capture buffers: chain creation, memory and locking, checks, colour fill,
// unlock and destroy, the destination-format table.
#include "dma_fixture.h"

namespace {

using CaptureBuffers = DmaMachine;

// Whole lines at the given depth: the region's height is the buffer's and its width 0, which tests
// set themselves where they need it.
Geometry Lines(u32 bits, u32 xLength, u32 yLength)
{
    Geometry g;
    g.bits = bits;
    g.bufferX = xLength;
    g.bufferY = yLength;
    g.roiW = 0;
    g.roiH = yLength;
    return g;
}

TEST_F(CaptureBuffers, ChainIsLinkedInCreationOrder)
{
    // Three records with 4 lines of 64 bytes; the loop checks numbering from 1, the creation state
    // and the ring order.
    QvkBuffInfo* first = Chain(wide, 3, Lines(8, 64, 4), 1);
    ASSERT_NE(first, nullptr);
    QvkBuffInfo* b[3] = {first, first->psBuffNext, first->psBuffNext->psBuffNext};
    EXPECT_EQ(b[0]->psBuffPrev, nullptr);
    EXPECT_EQ(b[2]->psBuffNext, nullptr);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(b[i]->qwBufferNumber, i + 1);
        EXPECT_EQ(b[i]->fFieldOdd, 1u);
        EXPECT_EQ(b[i]->dwPostState, QVK_POST_CREATED);
        EXPECT_EQ(b[i]->dwAddressMode, 1u);
        EXPECT_NE(b[i]->psImage[0], nullptr);
        EXPECT_NE(b[i]->psProgram, nullptr);
        // The ring follows psBuffNext and wraps from the last record to the first, which the (i +
        // 1) % 3 index mirrors: record 2 leads to record 0.
        EXPECT_EQ(QVK_BufferRingNext(first, b[i]), b[(i + 1) % 3]);
    }
    QvkBuffInfo* one = Chain(wide, 1, Lines(8, 64, 4), 1);
    EXPECT_EQ(one->psBuffPrev, nullptr);
    EXPECT_EQ(one->psBuffNext, nullptr);
    // A single record is its own successor.
    EXPECT_EQ(QVK_BufferRingNext(one, one), one);
}

TEST_F(CaptureBuffers, CreateRefusals)
{
    // A non-null value, so the checks show a refused create sets first to null.
    QvkBuffInfo* first = reinterpret_cast<QvkBuffInfo*>(this);
    EXPECT_EQ(QVK_BufferCreate(wide, &first, 0, 1, 1, 0, 1, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("Must Create at Least 1 Buffer"));
    EXPECT_EQ(first, nullptr);
    // Records have room for two sub-buffers; more are refused.
    EXPECT_EQ(QVK_BufferCreate(wide, &first, 2, 1, 1, 0, 4, info), QVL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(first, nullptr);
    // A slave's records borrow their image descriptors.
    ASSERT_EQ(QVK_BufferCreate(wide, &first, 2, 0, 1, 0, 2, info), QVL_OK);
    // Added to chains by hand, as it was not made by Chain.
    chains.push_back({wide, first});
    EXPECT_EQ(first->psImage[0], nullptr);
    EXPECT_NE(first->psProgram, nullptr);
}

TEST_F(CaptureBuffers, LibraryMemoryIsAlignedLockedAndFreed)
{
    size_t before = machine->Memory().LockedPageCount();
    // 3000 bytes by 10 lines at 8 bits is 30000 bytes; the address checks put it on an 8-byte
    // boundary less than 8 bytes past the allocation's start.
    QvkBuffInfo* b = Chain(wide, 1, Lines(8, 3000, 10), 1);
    b->dwSubBuffers = 1;
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK) << LastError();
    CdaBuffer* d = b->psImage[0];
    EXPECT_EQ(d->qwAddress % 8, 0u);
    EXPECT_GE(d->qwAddress, reinterpret_cast<uintptr_t>(b->pImageAlloc[0]));
    EXPECT_LT(d->qwAddress, reinterpret_cast<uintptr_t>(b->pImageAlloc[0]) + 8);
    EXPECT_EQ(d->dwLength, 30000u);
    EXPECT_EQ(d->fNotOwned, 0u);
    EXPECT_EQ(b->fLocked[0], 1u);
    // Even the last byte, 29999, maps to a physical frame.
    EXPECT_NE(machine->Memory().FrameOf(reinterpret_cast<void*>(d->qwAddress + 29999)), ~0ull);
    ASSERT_EQ(QVK_BufferDestroyAll(wide, b, info), QVL_OK);
    // Destroyed here, so the entry is cleared and the chain is not destroyed a second time.
    chains.back().second = nullptr;
    EXPECT_EQ(machine->Memory().LockedPageCount(), before);
}

TEST_F(CaptureBuffers, CallerMemoryIsLockedButNotFreed)
{
    size_t before = machine->Memory().LockedPageCount();
    // 4096 bytes by 4 lines is four pages of caller memory, hence four more locked pages.
    QvkBuffInfo* b = Chain(wide, 1, Lines(8, 4096, 4), 1);
    u8* memory = static_cast<u8*>(CallerMemory(4096 * 4));
    // An address set before init makes the memory the caller's: init locks it, allocates nothing
    // and marks it not owned.
    b->psImage[0]->qwAddress = reinterpret_cast<uintptr_t>(memory);
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
    EXPECT_EQ(b->psImage[0]->fNotOwned, 1u);
    EXPECT_EQ(b->pImageAlloc[0], nullptr);
    EXPECT_EQ(machine->Memory().LockedPageCount(), before + 4);
    ASSERT_EQ(QVK_BufferUnlockAll(wide, b, info), QVL_OK);
    EXPECT_EQ(b->fLocked[0], 0u);
    EXPECT_EQ(machine->Memory().LockedPageCount(), before);
    ASSERT_EQ(QVK_BufferDestroyAll(wide, b, info), QVL_OK);
    chains.back().second = nullptr;
    // Writing the last byte after destroy shows the memory was not freed.
    memory[4096 * 4 - 1] = 1; // still the caller's
}

// Sub-buffer 1's lock fails: sub-buffer 0, already locked, is unlocked
// before its memory is freed, so no locked page is left behind.
TEST_F(CaptureBuffers, FailedInitUnlocksBeforeItFrees)
{
    size_t before = machine->Memory().LockedPageCount();
    Geometry g = Lines(8, 4096, 4);
    g.subBuffers = 2;
    QvkBuffInfo* b = Chain(wide, 1, g, 1);
    // Arms the second lock to fail, which is sub-buffer 1's.
    qvl::sim::ArmFault(qvl::sim::Fault::Lock, 2);
    EXPECT_EQ(QVK_BufferInit(wide, b, info), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_TRUE(Reported("CDA_MemoryLockEx failed to lock DMA buffer into physical memory (returned 0xcd0e0002)"))
        << LastError();
    EXPECT_EQ(machine->Memory().LockedPageCount(), before);
    // After the failure each sub-buffer is as before init: unlocked, nothing allocated, no
    // address.
    for (u32 s = 0; s < 2; ++s) {
        EXPECT_EQ(b->fLocked[s], 0u);
        EXPECT_EQ(b->pImageAlloc[s], nullptr);
        EXPECT_EQ(b->psImage[s]->qwAddress, 0u);
    }
    // The record can be initialised again.
    EXPECT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
}

TEST_F(CaptureBuffers, PhysicalListIsTakenAsItStands)
{
    QvkBuffInfo* b = Chain(wide, 1, Lines(8, 4096, 1), 1);
    // The entry points at a scatter-gather list taken as physical addresses rather than at memory
    // to lock.
    b->fPhysical = 1;
    // A zeroed header with room for one 16-byte entry; qwListSize covers the whole array.
    u8 bytes[CDA_SG_HEADER_BYTES + 16] = {};
    auto* list = reinterpret_cast<CdaSgList*>(bytes);
    list->qwListSize = sizeof bytes;
    tQvlBufferEntry entry{list, nullptr};
    b->psUserEntry[0] = &entry;
    // An empty list, or one claiming more entries than it holds.
    EXPECT_EQ(QVK_BufferInit(wide, b, info), QVL_ERR_BAD_PARAMETER_VALUE);
    list->qwNumEntries = 2;
    // Two entries do not fit in a list sized for one.
    EXPECT_EQ(QVK_BufferInit(wide, b, info), QVL_ERR_BAD_PARAMETER_VALUE);
    list->qwNumEntries = 1;
    list->asEntry[0] = {0x123456000ull, 4096};
    size_t before = machine->Memory().LockedPageCount();
    // A valid list is used in place: the descriptor points at it, has no virtual address, and no
    // pages are locked.
    ASSERT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
    EXPECT_EQ(b->psImage[0]->psSgList, list);
    EXPECT_EQ(b->psImage[0]->qwAddress, 0u);
    EXPECT_EQ(machine->Memory().LockedPageCount(), before);
    ASSERT_EQ(QVK_BufferDestroyAll(wide, b, info), QVL_OK);
    chains.back().second = nullptr;
}

// Each case changes a valid record and expects a code and, when that is not OK, text in the last
// error.
struct CheckCase {
    const char* name;
    std::function<void(QvkBuffInfo&)> change;
    eStat code;
    const char* message;
};

TEST_F(CaptureBuffers, CheckTable)
{
    const CheckCase cases[] = {
        {"valid", [](QvkBuffInfo&) {}, QVL_OK, ""},
        {"bad descriptor flag", [](QvkBuffInfo& b) { b.fOwnDescriptors = 2; }, QVL_ERR_INTERNAL,
         "QVK Buffer is invalid"},
        {"no line length", [](QvkBuffInfo& b) { b.dwBufferXLength = 0; }, QVL_ERR_OUT_OF_RANGE, "dwBufferXLength == 0"},
        {"no lines", [](QvkBuffInfo& b) { b.dwBufferYLength = 0; }, QVL_ERR_OUT_OF_RANGE, "dwBufferYLength == 0"},
        {"region too wide",
         [](QvkBuffInfo& b) {
             // 10 + 631 = 641, one byte past the 640-byte line.
             b.dwRoiXStart = 10;
             b.dwRoiXLength = 631;
         },
         QVL_ERR_OUT_OF_RANGE, "dwRoiXStart[10] + dwRoiXLength[631] is greater than dwBufferXLength[640]"},
        {"region spans both sub-buffers",
         [](QvkBuffInfo& b) {
             // Two sub-buffers give the region 2 x 640 = 1280 bytes of line, so this passes.
             b.dwSubBuffers = 2;
             b.dwRoiXLength = 1280;
         },
         QVL_OK, ""},
        {"region too high", [](QvkBuffInfo& b) { b.dwRoiYStart = 1; }, QVL_ERR_OUT_OF_RANGE,
         "dwRoiYStart[1] + dwRoiYLength[8] is greater than dwBufferYLength[8]"},
        {"wrapping region",
         [](QvkBuffInfo& b) {
             // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which a plain sum would pass; the check
             // still refuses it.
             b.dwRoiXStart = 0xFFFFFFF0u;
             b.dwRoiXLength = 0x20;
         },
         QVL_ERR_OUT_OF_RANGE, "is greater than dwBufferXLength"},
        {"64 bits per pixel", [](QvkBuffInfo& b) { b.dwBitsPerPixel = 64; }, QVL_ERR_OUT_OF_RANGE,
         "dwBitsPerPixel value of 64 is not 8, 12, 16, 24, 32 or 48"},
        {"wrong size", [](QvkBuffInfo& b) { b.psImage[0]->dwLength = 100; }, QVL_ERR_OUT_OF_RANGE,
         "DMA Buffer [100] is NOT the correct size [640, 8]"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh valid record: 8 lines of 640 bytes, full-width region,
        // 5120 bytes of image.
        QvkBuffInfo* b = Chain(wide, 1, Lines(8, 640, 8), 1);
        b->dwRoiXLength = 640;
        b->psImage[0]->dwLength = 640 * 8;
        // A stack copy of the first descriptor gives the two-sub-buffer case a valid second image.
        CdaBuffer second = *b->psImage[0];
        b->psImage[1] = &second; // for the two sub-buffer case only
        c.change(*b);
        EXPECT_EQ(QVK_BufferCheck(wide, b, info), c.code);
        if (c.code != QVL_OK) {
            EXPECT_TRUE(Reported(c.message)) << LastError();
        }
        // The pointer to the stack copy and the changed flags are put back, as second goes out of
        // scope while the record does not.
        b->psImage[1] = nullptr;
        b->dwSubBuffers = 1;
        b->fOwnDescriptors = 1;
    }
}

// Copies sub-buffer 0 as whole words; its length divided by the word size gives the count.
template <typename Word> std::vector<Word> Words(const QvkBuffInfo* b)
{
    std::vector<Word> words(b->psImage[0]->dwLength / sizeof(Word));
    std::memcpy(words.data(), reinterpret_cast<void*>(b->psImage[0]->qwAddress), words.size() * sizeof(Word));
    return words;
}

TEST_F(CaptureBuffers, ColourFillByDepth)
{
    const u8 colour[3] = {0xF8, 0xFC, 0x18};
    auto fill = [&](u32 bits) {
        QvkBuffInfo* b = Chain(wide, 1, Lines(bits, 64, 3), 1);
        EXPECT_EQ(QVK_BufferInit(wide, b, info), QVL_OK);
        return b;
    };
    QvkBuffInfo* b8 = fill(8);
    ASSERT_EQ(QVK_BufferSet(wide, b8, colour, info), QVL_OK);
    // At 8 bits only the colour's first byte is written: 64 x 3 = 192 bytes of 0xF8.
    EXPECT_EQ(Words<u8>(b8), std::vector<u8>(192, 0xF8));
    QvkBuffInfo* b16 = fill(16);
    ASSERT_EQ(QVK_BufferSet(wide, b16, colour, info), QVL_OK);
    // At 16 bits the bytes are shifted and ORed: 0x1F | 0x7E0 | 0x1800 = 0x1FFF, in 96 words.
    EXPECT_EQ(Words<u16>(b16), std::vector<u16>(96, u16((0xF8 >> 3) | (0xFC << 3) | (0x18 << 8))));
    QvkBuffInfo* b32 = fill(32);
    ASSERT_EQ(QVK_BufferSet(wide, b32, colour, info), QVL_OK);
    // At 32 bits the three bytes sit low to high in each of 48 words: 0x0018FCF8.
    EXPECT_EQ(Words<u32>(b32), std::vector<u32>(48, 0x18FCF8u));
    // 24 and 48 bits are refused and leave the buffer zero.
    for (u32 bits : {24u, 48u}) {
        QvkBuffInfo* b = fill(bits);
        EXPECT_EQ(QVK_BufferSet(wide, b, colour, info), QVL_ERR_INTERNAL);
        EXPECT_TRUE(Reported("Only 8, 16 or 32 BitesPerPixel Supported"));
        EXPECT_EQ(Words<u8>(b), std::vector<u8>(192, 0));
    }
    QvkBuffInfo* physical = Chain(wide, 1, Lines(8, 64, 3), 1);
    physical->fPhysical = 1;
    // A physical record returns OK; a null record, and one never initialised and so without a data
    // pointer, are refused.
    EXPECT_EQ(QVK_BufferSet(wide, physical, colour, info), QVL_OK);
    EXPECT_EQ(QVK_BufferSet(wide, nullptr, colour, info), QVL_ERR_INTERNAL);
    QvkBuffInfo* empty = Chain(wide, 1, Lines(8, 64, 3), 1);
    EXPECT_EQ(QVK_BufferSet(wide, empty, colour, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("NULL DMA Buffer Data Pointer"));
}

TEST_F(CaptureBuffers, DestroyFromTheMiddleFreesNothing)
{
    // Destroy and unlock need the chain's first record; started from the second they refuse, and
    // its lock stays.
    QvkBuffInfo* first = Chain(wide, 2, Lines(8, 64, 4), 1);
    ASSERT_EQ(QVK_BufferInit(wide, first->psBuffNext, info), QVL_OK);
    EXPECT_EQ(QVK_BufferDestroyAll(wide, first->psBuffNext, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("First buffer not found"));
    EXPECT_EQ(QVK_BufferUnlockAll(wide, first->psBuffNext, info), QVL_ERR_INTERNAL);
    EXPECT_EQ(first->psBuffNext->fLocked[0], 1u);
    EXPECT_EQ(QVK_BufferDestroyAll(wide, nullptr, info), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Reported("NULL QvkBuffInfoFirst Pointer"));
}

TEST(DstFormat, BitsPerPixelTable)
{
    const std::pair<u32, u32> rows[] = {
        {QVL_DST_FORMAT_MONO8, 8},     {QVL_DST_FORMAT_MONO16, 16},      {0xC0022604u, 64},
        {QVL_DST_FORMAT_RGB48, 48},    {QVL_DST_FORMAT_RGB24, 24},       {QVL_DST_FORMAT_BAYER8, 8},
        {QVL_DST_FORMAT_MONO12X2, 12}, {QVL_DST_FORMAT_BGR36, 48},       {QVL_DST_FORMAT_YUV422, 16},
        {QVL_DST_FORMAT_MONO12B, 12},  {QVL_DST_FORMAT_RGB8_PLANAR, 24}, {QVL_DST_FORMAT_BGRX32, 32},
    };
    for (auto [format, bits] : rows) {
        u32 out = 0;
        EXPECT_EQ(QVK_DstFormatToBitsPerPixel(format, &out, nullptr), QVL_OK);
        EXPECT_EQ(out, bits) << std::hex << format;
    }
    // The format parameter's own id and other unknown values are refused, leaving out untouched.
    for (u32 format : {QVL_DST_FORMAT, 0xC0022621u, 0u, 0xFFFFFFFFu}) {
        u32 out = 7;
        EXPECT_EQ(QVK_DstFormatToBitsPerPixel(format, &out, nullptr), QVL_ERR_INTERNAL);
        EXPECT_EQ(out, 7u);
    }
}

} // namespace
