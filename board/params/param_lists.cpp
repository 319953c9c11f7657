// The client's buffer lists: copies of the virtual list and of the physical
// list (each scatter list turned into a scatter-gather list of the device
// layer). The copy a ring was built from stays until the ring is rebuilt.
#include <cstring>
#include <vector>

#include "cda/cda.h"
#include "param_ops.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"

namespace {

constexpr u32 kMaxEntries = 32767;

// Walks entries up to the end entry (null address), checking that each page
// it reads is the caller's; *count gets the entries before the end entry.
// Returns false for an unreadable list, true otherwise (count may exceed max).
template <typename Entry, typename IsEnd> bool CountEntries(const Entry* list, u32 max, u32* count, IsEnd isEnd)
{
    uintptr_t checkedPage = 0;
    for (u32 i = 0;; ++i) {
        uintptr_t first = reinterpret_cast<uintptr_t>(&list[i]);
        uintptr_t page = (first + sizeof(Entry) - 1) & ~uintptr_t(0xFFF);
        if (i == 0 || page != checkedPage) {
            u32 writable = 0;
            QVK_PtrWriteCheck(const_cast<Entry*>(&list[i]), sizeof(Entry), &writable);
            if (!writable) {
                return false;
            }
            checkedPage = page;
        }
        if (isEnd(list[i]) || i > max) {
            *count = i;
            return true;
        }
    }
}

void* Alloc(size_t size)
{
    void* block = nullptr;
    if (size > 0xFFFFFFFFu) {
        return nullptr; // more than the device layer hands out
    }
    return CDA_MemoryAlloc(0, &block, static_cast<u32>(size), 0, 0) == 0 ? block : nullptr;
}

// The ring points into the previous copy when there is one, else into the
// current one: that copy is kept until the ring is rebuilt, a copy no ring
// was built from is freed now. A copy is one block (the physical list with
// its scatter-gather lists), freed as one.
void Retire(void** current, void** previous)
{
    if (*previous == nullptr) {
        *previous = *current;
        *current = nullptr;
    } else {
        QVL_FreeAndNull(current);
    }
}

struct ScatterPair {
    u32 dwAddress;
    u32 dwLength;
};

bool EndPair(const ScatterPair& p) { return p.dwAddress == 0 && p.dwLength == 0; }
bool EndEntry(const tQvlBufferEntry& e) { return e.pAddress == nullptr; }

size_t ListBytes(u32 pairs) { return (static_cast<size_t>(pairs) + 3) * 16; }

// Widens a zero-ended scatter list of n pairs (end pair counted) into a
// scatter-gather list of the device layer at list.
void FillScatterList(CdaSgList* list, const ScatterPair* pairs, u32 n)
{
    std::memset(list, 0, ListBytes(n));
    list->qwListSize = ListBytes(n);
    list->qwNumEntries = n;
    for (u32 i = 0; i < n; ++i) {
        list->asEntry[i].qwPhysAddress = pairs[i].dwAddress;
        list->asEntry[i].qwLength = pairs[i].dwLength;
    }
}

} // namespace

eStat QVD_SetVirtualList(QvdChan* chan, const void* value)
{
    auto* list = static_cast<const tQvlBufferEntry*>(value);
    u32 count = 0;
    if (!CountEntries(list, kMaxEntries, &count, EndEntry)) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_INVALID_POINTER, "QVL_DST_PTRS_VIRT : Invalid pointer", chan);
    }
    if (count > kMaxEntries) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_BAD_PARAMETER_VALUE, "Too many image buffers", chan);
    }
    Retire(&chan->pvDstVirtual, &Set(chan).pvDstVirtualPrevious);
    size_t size = (static_cast<size_t>(count) + 1) * sizeof(tQvlBufferEntry);
    void* copy = Alloc(size);
    if (copy == nullptr) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_MALLOC_FAILED,
                        "QVL_DST_PTRS_VIRT : Failed to allocate virtual image buffer", chan);
    }
    std::memcpy(copy, list, size);
    chan->pvDstVirtual = copy;
    return QVL_OK;
}

eStat QVD_SetPhysicalList(QvdChan* chan, const void* value)
{
    auto* list = static_cast<const tQvlBufferEntry*>(value);
    u32 count = 0;
    if (!CountEntries(list, kMaxEntries, &count, EndEntry)) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_INVALID_POINTER, "QVL_DST_PTRS_PHYS : Invalid pointer", chan);
    }
    if (count > kMaxEntries) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_BAD_PARAMETER_VALUE, "Too many physical image buffers", chan);
    }
    // Pairs of each scatter list, end pair counted.
    std::vector<u32> pairs(count);
    size_t total = (static_cast<size_t>(count) + 1) * sizeof(tQvlBufferEntry);
    for (u32 i = 0; i < count; ++i) {
        auto* scatter = static_cast<const ScatterPair*>(list[i].pAddress);
        u32 n = 0;
        if (!CountEntries(scatter, kMaxEntries, &n, EndPair)) {
            return QVD_Fail("QVD_ParameterSet", QVL_ERR_INVALID_POINTER, "QVL_DST_PTRS_PHYS : Invalid pointer", chan);
        }
        if (n > kMaxEntries) {
            return QVD_Fail("QVD_ParameterSet", QVL_ERR_BAD_PARAMETER_VALUE, "Too many Scatter Gather entries", chan);
        }
        pairs[i] = n + 1;
        total += ListBytes(n + 1);
    }
    Retire(&chan->pvDstPhysical, &Set(chan).pvDstPhysicalPrevious);
    auto* copy = static_cast<tQvlBufferEntry*>(Alloc(total));
    if (copy == nullptr) {
        return QVD_Fail("QVD_ParameterSet", QVL_ERR_MALLOC_FAILED,
                        "QVL_DST_PTRS_PHYS : Failed to allocate physical image buffer", chan);
    }
    auto* next = reinterpret_cast<u8*>(copy + count + 1);
    for (u32 i = 0; i < count; ++i) {
        auto* sg = reinterpret_cast<CdaSgList*>(next);
        FillScatterList(sg, static_cast<const ScatterPair*>(list[i].pAddress), pairs[i]);
        copy[i] = {sg, list[i].pContext};
        next += ListBytes(pairs[i]);
    }
    copy[count] = {nullptr, nullptr};
    chan->pvDstPhysical = copy;
    return QVL_OK;
}

void QVD_BufferListsReleasePrevious(QvdChan* chan)
{
    QVL_FreeAndNull(&Set(chan).pvDstVirtualPrevious);
    QVL_FreeAndNull(&Set(chan).pvDstPhysicalPrevious);
}

void QVD_BufferListsDestroy(QvdChan* chan)
{
    QVD_BufferListsReleasePrevious(chan);
    QVL_FreeAndNull(&chan->pvDstVirtual);
    QVL_FreeAndNull(&chan->pvDstPhysical);
}
