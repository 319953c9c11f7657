// The client's buffer lists: copies of the virtual list and of the physical
// list (each scatter list turned into a scatter-gather list of the device
// layer). The copy a ring was built from stays until the ring is rebuilt.
#include <cstring>

#include "cda/cda.h"
#include "param_ops.h"
#include "qvd_memory.h"
#include "qvk.h"

namespace {

constexpr u32 kMaxEntries = 32767;

// Walks entries up to the end entry (null address), checking that each page
// it reads is the caller's; *count gets the entries before the end entry.
// Returns false for an unreadable list, true otherwise (count may exceed max).
template <typename Entry, typename IsEnd>
bool CountEntries(const Entry* list, u32 max, u32* count, IsEnd isEnd)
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

eStat Fail(QvdChan* chan, eStat code, const char* message)
{
    QVL_ErrReport("QVD_ParameterSet", code, message, chan->psErrInfo);
    return code;
}

void* Alloc(size_t size)
{
    void* block = nullptr;
    return CDA_MemoryAlloc(0, &block, static_cast<u32>(size), 0, 0) == 0 ? block : nullptr;
}

void FreeVirtual(tQvlBufferEntry** list)
{
    void* block = *list;
    QVL_FreeAndNull(&block);
    *list = nullptr;
}

void FreePhysical(tQvlBufferEntry** list)
{
    if (*list == nullptr) {
        return;
    }
    for (tQvlBufferEntry* e = *list; e->pAddress != nullptr; ++e) {
        QVL_FreeAndNull(&e->pAddress);
    }
    FreeVirtual(list);
}

// The ring points into the previous copy when there is one, else into the
// current one: that copy is kept until the ring is rebuilt, a copy no ring
// was built from is freed now.
void Retire(tQvlBufferEntry** current, tQvlBufferEntry** previous, void (*free)(tQvlBufferEntry**))
{
    if (*previous == nullptr) {
        *previous = *current;
        *current = nullptr;
    } else {
        free(current);
    }
}

struct ScatterPair {
    u32 dwAddress;
    u32 dwLength;
};

// A scatter-gather list of the device layer from a zero-ended scatter list.
eStat CopyScatterList(QvdChan* chan, const ScatterPair* pairs, void** out)
{
    u32 count = 0;
    if (!CountEntries(pairs, kMaxEntries, &count,
                      [](const ScatterPair& p) { return p.dwAddress == 0 && p.dwLength == 0; })) {
        return Fail(chan, QVL_ERR_INVALID_POINTER, "QVL_DST_PTRS_PHYS : Invalid pointer");
    }
    if (count > kMaxEntries) {
        return Fail(chan, QVL_ERR_BAD_PARAMETER_VALUE, "Too many Scatter Gather entries");
    }
    u32 n = count + 1; // the end pair is counted and copied
    size_t size = (static_cast<size_t>(n) + 3) * 16;
    auto* list = static_cast<CdaSgList*>(Alloc(size));
    if (list == nullptr) {
        return Fail(chan, QVL_ERR_MALLOC_FAILED, "Failed to allocate SG buffer");
    }
    std::memset(list, 0, size);
    list->qwListSize = size;
    list->qwNumEntries = n;
    for (u32 i = 0; i < n; ++i) {
        list->asEntry[i].qwPhysAddress = pairs[i].dwAddress;
        list->asEntry[i].qwLength = pairs[i].dwLength;
    }
    *out = list;
    return QVL_OK;
}

bool EndEntry(const tQvlBufferEntry& e) { return e.pAddress == nullptr; }

} // namespace

eStat QVD_SetVirtualList(QvdChan* chan, const void* value)
{
    auto* list = static_cast<const tQvlBufferEntry*>(value);
    u32 count = 0;
    if (!CountEntries(list, kMaxEntries, &count, EndEntry)) {
        return Fail(chan, QVL_ERR_INVALID_POINTER, "QVL_DST_PTRS_VIRT : Invalid pointer");
    }
    if (count > kMaxEntries) {
        return Fail(chan, QVL_ERR_BAD_PARAMETER_VALUE, "Too many image buffers");
    }
    QvdChanSettings& s = Set(chan);
    Retire(&s.psVirtList, &s.psVirtListPrevious, FreeVirtual);
    size_t size = (static_cast<size_t>(count) + 1) * sizeof(tQvlBufferEntry);
    auto* copy = static_cast<tQvlBufferEntry*>(Alloc(size));
    if (copy == nullptr) {
        return Fail(chan, QVL_ERR_MALLOC_FAILED,
                    "QVL_DST_PTRS_VIRT : Failed to allocate virtual image buffer");
    }
    std::memcpy(copy, list, size);
    s.psVirtList = copy;
    return QVL_OK;
}

eStat QVD_SetPhysicalList(QvdChan* chan, const void* value)
{
    auto* list = static_cast<const tQvlBufferEntry*>(value);
    u32 count = 0;
    if (!CountEntries(list, kMaxEntries, &count, EndEntry)) {
        return Fail(chan, QVL_ERR_INVALID_POINTER, "QVL_DST_PTRS_PHYS : Invalid pointer");
    }
    if (count > kMaxEntries) {
        return Fail(chan, QVL_ERR_BAD_PARAMETER_VALUE, "Too many physical image buffers");
    }
    QvdChanSettings& s = Set(chan);
    Retire(&s.psPhysList, &s.psPhysListPrevious, FreePhysical);
    size_t size = (static_cast<size_t>(count) + 1) * sizeof(tQvlBufferEntry);
    auto* copy = static_cast<tQvlBufferEntry*>(Alloc(size));
    if (copy == nullptr) {
        return Fail(chan, QVL_ERR_MALLOC_FAILED,
                    "QVL_DST_PTRS_PHYS : Failed to allocate physical image buffer");
    }
    std::memset(copy, 0, size);
    for (u32 i = 0; i < count; ++i) {
        copy[i].pContext = list[i].pContext;
        eStat status = CopyScatterList(chan, static_cast<const ScatterPair*>(list[i].pAddress),
                                       &copy[i].pAddress);
        if (status != QVL_OK) {
            FreePhysical(&copy);
            return status;
        }
    }
    s.psPhysList = copy;
    return QVL_OK;
}

void QVD_BufferListsReleasePrevious(QvdChan* chan)
{
    FreeVirtual(&Set(chan).psVirtListPrevious);
    FreePhysical(&Set(chan).psPhysListPrevious);
}

void QVD_BufferListsDestroy(QvdChan* chan)
{
    QVD_BufferListsReleasePrevious(chan);
    FreeVirtual(&Set(chan).psVirtList);
    FreePhysical(&Set(chan).psPhysList);
}
