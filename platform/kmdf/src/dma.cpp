// DMA enablers and transactions over the simulated physical memory: the
// scatter-gather list walks a locked MDL's frames.
#include "framework.h"

namespace qvl::kmdf {

namespace {

// Frames in an MDL are this size. Elements splits a range at each such boundary.
constexpr uint64_t kPage = 4096;

struct DmaEnabler : Object {
    static constexpr Kind kKind = Kind::DmaEnabler;
    DmaEnabler() : Object(Kind::DmaEnabler) { }
    Device* device = nullptr;
    WDF_DMA_ENABLER_CONFIG config{};
    // All ones stands for no limit on the number of scatter-gather elements.
    size_t maximumElements = ~size_t{0};
    // Set by DmaD0Entry and cleared by DmaD0Exit, so the exit steps run only for enablers whose
    // entry steps all succeeded.
    bool started = false;
};

struct DmaTransaction : Object {
    static constexpr Kind kKind = Kind::DmaTransaction;
    DmaTransaction() : Object(Kind::DmaTransaction) { }
    DmaEnabler* enabler = nullptr;
    // Cleared by WdfDmaTransactionDmaCompletedFinal. WdfDmaTransactionExecute refuses a
    // transaction without it until it is initialised again.
    PFN_WDF_PROGRAM_DMA program = nullptr;
    WDF_DMA_DIRECTION direction = WdfDmaDirectionReadFromDevice;
    PMDL mdl = nullptr;
    size_t offset = 0; // from the MDL's first page
    size_t length = 0;
};

// The enablers are copied under the tree lock so their callbacks run without holding it.
std::vector<DmaEnabler*> EnablersOf(Device* device)
{
    std::vector<DmaEnabler*> enablers;
    std::lock_guard<std::mutex> lock(TreeLock());
    for (Object* child : device->children)
        if (child->kind == Kind::DmaEnabler) enablers.push_back(static_cast<DmaEnabler*>(child));
    return enablers;
}

NTSTATUS Step(DmaEnabler* enabler, PFN_WDF_DMA_ENABLER_STEP step)
{
    // A callback the driver did not supply counts as success.
    if (step == nullptr) return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    RunPassive(enabler->driver, [&] { status = step(HandleOf<WDFDMAENABLER>(enabler)); });
    return status;
}

// The list for [offset, offset + length) of the MDL's pages.
std::vector<SCATTER_GATHER_ELEMENT> Elements(const DmaTransaction& t, size_t length)
{
    std::vector<SCATTER_GATHER_ELEMENT> list;
    size_t at = t.offset;
    size_t end = t.offset + length;
    while (at < end) {
        size_t page = at / kPage;
        // Each chunk ends at the page end or the range end. Take offset 4000, length 200 and
        // frames 0x10000 and 0x11000: the first chunk is 96 bytes at 0x10FA0 and the second is 104
        // bytes at 0x11000.
        size_t chunk = std::min<size_t>(end - at, kPage - at % kPage);
        uint64_t address = t.mdl->Frames[page] + at % kPage;
        // A chunk that starts where the previous element ends is merged into it, so the example
        // above gives one element of 200 bytes.
        if (!list.empty() && static_cast<uint64_t>(list.back().Address.QuadPart) + list.back().Length == address)
            list.back().Length += static_cast<ULONG>(chunk);
        else if (list.size() == t.enabler->maximumElements)
            break;
        else {
            SCATTER_GATHER_ELEMENT e{};
            e.Address.QuadPart = static_cast<LONGLONG>(address);
            e.Length = static_cast<ULONG>(chunk);
            list.push_back(e);
        }
        at += chunk;
    }
    return list;
}

} // namespace

NTSTATUS DmaD0Entry(Device* device)
{
    for (DmaEnabler* e : EnablersOf(device)) {
        NTSTATUS status = Step(e, e->config.EvtDmaEnablerFill);
        if (NT_SUCCESS(status)) status = Step(e, e->config.EvtDmaEnablerEnable);
        if (NT_SUCCESS(status)) status = Step(e, e->config.EvtDmaEnablerSelfManagedIoStart);
        // The first failure stops the walk. Enablers already started stay started, and the failing
        // one is not marked, so DmaD0Exit skips it.
        if (!NT_SUCCESS(status)) return status;
        e->started = true;
    }
    return STATUS_SUCCESS;
}

void DmaD0Exit(Device* device)
{
    for (DmaEnabler* e : EnablersOf(device)) {
        if (!e->started) continue;
        // The entry steps are undone in reverse order and their statuses are ignored.
        Step(e, e->config.EvtDmaEnablerSelfManagedIoStop);
        Step(e, e->config.EvtDmaEnablerDisable);
        Step(e, e->config.EvtDmaEnablerFlush);
        e->started = false;
    }
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfDmaEnablerCreate(WDFDEVICE handle, PWDF_DMA_ENABLER_CONFIG config,
                                          PWDF_OBJECT_ATTRIBUTES attributes, WDFDMAENABLER* out)
{
    Device* device = As<Device>(handle, "WdfDmaEnablerCreate");
    if (device == nullptr || config == nullptr || config->Size != sizeof(*config) || out == nullptr)
        return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    // Only the 64-bit duplex scatter-gather profile with a nonzero maximum length is supported.
    // The output was already cleared for this failure.
    if (config->Profile != WdfDmaProfileScatterGather64Duplex || config->MaximumLength == 0)
        return STATUS_NOT_SUPPORTED;
    auto* enabler = new DmaEnabler;
    enabler->device = device;
    enabler->config = *config;
    enabler->driver = device->driver;
    NTSTATUS status = Attach(enabler, attributes, device);
    if (NT_SUCCESS(status)) *out = HandleOf<WDFDMAENABLER>(enabler);
    return status;
}

QVL_KMDF_API void WdfDmaEnablerSetMaximumScatterGatherElements(WDFDMAENABLER handle, size_t maximumElements)
{
    if (auto* e = As<DmaEnabler>(handle, "WdfDmaEnablerSetMaximumScatterGatherElements"))
        e->maximumElements = maximumElements == 0 ? ~size_t{0} : maximumElements;
}

QVL_KMDF_API size_t WdfDmaEnablerGetMaximumLength(WDFDMAENABLER handle)
{
    auto* e = As<DmaEnabler>(handle, "WdfDmaEnablerGetMaximumLength");
    return e == nullptr ? 0 : e->config.MaximumLength;
}

QVL_KMDF_API size_t WdfDmaEnablerGetFragmentLength(WDFDMAENABLER handle, WDF_DMA_DIRECTION)
{
    return WdfDmaEnablerGetMaximumLength(handle); // no map-register limit here
}

QVL_KMDF_API size_t WdfDmaEnablerGetMaximumScatterGatherElements(WDFDMAENABLER handle)
{
    auto* e = As<DmaEnabler>(handle, "WdfDmaEnablerGetMaximumScatterGatherElements");
    return e == nullptr ? 0 : e->maximumElements;
}

QVL_KMDF_API NTSTATUS WdfDmaTransactionCreate(WDFDMAENABLER handle, PWDF_OBJECT_ATTRIBUTES attributes,
                                              WDFDMATRANSACTION* out)
{
    auto* enabler = As<DmaEnabler>(handle, "WdfDmaTransactionCreate");
    if (enabler == nullptr || out == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto* t = new DmaTransaction;
    t->enabler = enabler;
    t->driver = enabler->driver;
    // The transaction is a child of its enabler.
    NTSTATUS status = Attach(t, attributes, enabler);
    if (NT_SUCCESS(status)) *out = HandleOf<WDFDMATRANSACTION>(t);
    return status;
}

QVL_KMDF_API NTSTATUS WdfDmaTransactionInitialize(WDFDMATRANSACTION handle, PFN_WDF_PROGRAM_DMA program,
                                                  WDF_DMA_DIRECTION direction, PMDL mdl, PVOID virtualAddress,
                                                  size_t length)
{
    auto* t = As<DmaTransaction>(handle, "WdfDmaTransactionInitialize");
    if (t == nullptr || program == nullptr || mdl == nullptr) return STATUS_INVALID_PARAMETER;
    if (length == 0) return STATUS_INVALID_PARAMETER;
    auto start = reinterpret_cast<uintptr_t>(mdl->StartVa);
    auto at = reinterpret_cast<uintptr_t>(virtualAddress);
    uintptr_t first = start + mdl->ByteOffset;
    // The range must lie inside the MDL's bytes, which start ByteOffset past StartVa. at - first
    // is bounded before it is subtracted from ByteCount, so that subtraction cannot wrap. With
    // ByteOffset 100, ByteCount 1000 and an address at StartVa+300, length may be at most 800.
    if (!mdl->Locked || at < first || at - first > mdl->ByteCount || length > mdl->ByteCount - (at - first)) {
        Breach("DMA range outside its locked MDL", t, "WdfDmaTransactionInitialize");
        return STATUS_INVALID_PARAMETER;
    }
    t->program = program;
    t->direction = direction;
    t->mdl = mdl;
    // The offset is measured from StartVa, so it includes ByteOffset (300 in that example),
    // matching how Elements indexes Frames.
    t->offset = at - start;
    t->length = length;
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfDmaTransactionExecute(WDFDMATRANSACTION handle, WDFCONTEXT context)
{
    auto* t = As<DmaTransaction>(handle, "WdfDmaTransactionExecute");
    if (t == nullptr || t->program == nullptr) return STATUS_INVALID_DEVICE_STATE;
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfDmaTransactionExecute")) return STATUS_INVALID_DEVICE_STATE;
    // Only the first MaximumLength bytes are described, and no further fragment is described after
    // it.
    std::vector<SCATTER_GATHER_ELEMENT> elements = Elements(*t, std::min(t->length, t->enabler->config.MaximumLength));
    // Room for at least one element is kept, so the list header stays within the buffer even when
    // no element is produced.
    std::vector<uint8_t> storage(offsetof(SCATTER_GATHER_LIST, Elements) +
                                 std::max<size_t>(elements.size(), 1) * sizeof(SCATTER_GATHER_ELEMENT));
    auto* list = reinterpret_cast<PSCATTER_GATHER_LIST>(storage.data());
    list->NumberOfElements = static_cast<ULONG>(elements.size());
    std::memcpy(list->Elements, elements.data(), elements.size() * sizeof(SCATTER_GATHER_ELEMENT));
    BOOLEAN programmed = FALSE;
    {
        // The program callback runs at DISPATCH level within the driver's scope. The list lives in
        // storage and is freed when Execute returns.
        LevelRaise level(DISPATCH_LEVEL);
        DriverScope scope(t->driver);
        programmed = t->program(handle, HandleOf<WDFDEVICE>(t->enabler->device), context, t->direction, list);
    }
    return programmed ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

QVL_KMDF_API BOOLEAN WdfDmaTransactionDmaCompletedFinal(WDFDMATRANSACTION handle, size_t, NTSTATUS* status)
{
    auto* t = As<DmaTransaction>(handle, "WdfDmaTransactionDmaCompletedFinal");
    // The transferred length is not read and TRUE is always returned. Clearing program makes the
    // transaction need WdfDmaTransactionInitialize again before it can run.
    if (status != nullptr) *status = t == nullptr ? STATUS_INVALID_HANDLE : STATUS_SUCCESS;
    if (t != nullptr) t->program = nullptr;
    return TRUE;
}
