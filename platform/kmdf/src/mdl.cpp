// Memory descriptor lists over the simulated physical memory: probing
// checks the process's mappings, locking takes each page's frame from the
// machine's frame table.
#include "framework.h"
#include "kmdf/test.h"
#include "sim/machine.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qvl::kmdf {

namespace {

constexpr uint64_t kPage = sim::kPageSize;

// True when every page of [first, last] lies in readable, writable mappings.
bool Writable(uintptr_t first, uintptr_t last)
{
    // Entries in this Linux file come in ascending address order, which the scan relies on.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t next = first; // the first byte not yet found in a mapping
    bool top = false;       // the mappings found reach the top of the address space
    while (!top && next <= last && std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, perms) != 3) continue;
        // Skips mappings wholly below `next`. Since entries ascend, one that starts past `next`
        // shows a hole, and the loop then ends with `next` at or below `last`.
        if (end <= next || start > next) continue;
        // Any mapping that covers part of the range without both read and write fails the whole
        // range.
        if (perms[0] != 'r' || perms[1] != 'w') return false;
        next = static_cast<uintptr_t>(end);
        // An end of 0 means the mapping reached the top and `next` wrapped; `top` stops the loop
        // from reading that as a low address.
        top = next == 0;
    }
    return top || next > last;
}

// Owner holds the driver that was current at allocation, or null.
Driver* DriverOf(PMDL mdl) { return static_cast<Driver*>(mdl->Owner); }

} // namespace

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PVOID)
{
    // Null addresses and zero lengths are refused.
    if (!LevelAtMost(DISPATCH_LEVEL, "IoAllocateMdl") || virtualAddress == nullptr || length == 0) return nullptr;
    if (qvl::kmdf::test::FailThisCreation()) return nullptr;
    auto address = reinterpret_cast<uintptr_t>(virtualAddress);
    // A range that wraps past the top of the address space is refused.
    if (address + length < address) return nullptr;
    auto* mdl = new MDL{};
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~(kPage - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (kPage - 1));
    mdl->ByteCount = length;
    // The offset plus length, rounded up to whole pages. For a page of 4096 bytes, offset 4000 and
    // length 200 give (4000 + 200 + 4095) / 4096 = 2 pages.
    mdl->PageCount = static_cast<ULONG>((mdl->ByteOffset + static_cast<uint64_t>(length) + kPage - 1) / kPage);
    mdl->Owner = CurrentDriver();
    // Per-driver count, read by the leak report.
    if (Driver* driver = DriverOf(mdl)) ++driver->mdls;
    return mdl;
}

QVL_KMDF_API void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION)
{
    // Failures are thrown as NtException, not returned, so the caller must catch them.
    if (mdl == nullptr) throw NtException{STATUS_INVALID_PARAMETER};
    if (!LevelAtMost(PASSIVE_LEVEL, "MmProbeAndLockPages")) throw NtException{STATUS_INVALID_DEVICE_STATE};
    if (mdl->Locked) {
        Breach("MDL locked twice", mdl, "MmProbeAndLockPages", false);
        throw NtException{STATUS_INVALID_DEVICE_STATE};
    }
    auto first = reinterpret_cast<uintptr_t>(mdl->StartVa);
    // The last byte of the last page, so whole pages are checked.
    uintptr_t last = first + static_cast<uintptr_t>(mdl->PageCount) * kPage - 1;
    if (!Writable(first, last)) throw NtException{STATUS_ACCESS_VIOLATION};
    std::shared_ptr<qvl::sim::Machine> machine = qvl::sim::Current();
    if (machine == nullptr) throw NtException{STATUS_INSUFFICIENT_RESOURCES};
    std::vector<qvl::sim::PhysPiece> pieces;
    // Locks the described bytes in the simulated machine's memory, which fills one physical piece
    // per entry.
    if (!machine->Memory().Lock(MmGetMdlVirtualAddress(mdl), mdl->ByteCount, false, pieces))
        throw NtException{STATUS_INSUFFICIENT_RESOURCES};
    mdl->Frames = new ULONGLONG[pieces.size()];
    // One frame per piece, each rounded down to its page start.
    for (size_t i = 0; i < pieces.size(); ++i) mdl->Frames[i] = pieces[i].address & ~(kPage - 1);
    mdl->Locked = TRUE;
    if (Driver* driver = DriverOf(mdl)) ++driver->lockedMdls;
}

QVL_KMDF_API void MmUnlockPages(PMDL mdl)
{
    // A null or unlocked MDL is only reported; nothing changes.
    if (mdl == nullptr || !mdl->Locked) {
        Breach("unlocking an MDL that is not locked", mdl, "MmUnlockPages", false);
        return;
    }
    // If no machine is current any more, only the local state is undone.
    if (std::shared_ptr<qvl::sim::Machine> machine = qvl::sim::Current())
        machine->Memory().Unlock(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    delete[] mdl->Frames;
    mdl->Frames = nullptr;
    mdl->Locked = FALSE;
    if (Driver* driver = DriverOf(mdl)) --driver->lockedMdls;
}

QVL_KMDF_API void IoFreeMdl(PMDL mdl)
{
    if (mdl == nullptr) return;
    // A locked MDL is refused and stays allocated; it must be unlocked first.
    if (mdl->Locked) {
        Breach("freeing a locked MDL", mdl, "IoFreeMdl", false);
        return;
    }
    if (Driver* driver = DriverOf(mdl)) --driver->mdls;
    delete mdl;
}
