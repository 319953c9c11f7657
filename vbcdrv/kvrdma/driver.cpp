// Driver entry: the banner, the framework driver, the parameters (read
// with their defaults, which are written back) and the physical-memory size
// from the resource map.
#include "kvrdma.h"

// Filled once in DriverEntry; VbcDmaDmaInit reads MaxDmaFragment and PhysicalMemory from it.
VBCDMA_PARAMETERS g_VbcDmaParameters;

namespace {

EVT_WDF_OBJECT_CONTEXT_CLEANUP VbcDmaEvtDriverContextCleanup;

void VbcDmaEvtDriverContextCleanup(WDFOBJECT)
{
    VbcDebugPrint(nullptr, VBC_DBG_ENTRY, DBG_ENTRY, "Entered %s\n", __func__);
}

ULONG VbcDmaGetConfigRegistryEntry(WDFKEY key, PCWSTR name, ULONG defaultValue)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG value = 0;
    // Any query failure, not just an absent value, gives the default, which is then written so
    // later loads read it back.
    if (!NT_SUCCESS(WdfRegistryQueryULong(key, &valueName, &value))) {
        value = defaultValue;
        NTSTATUS status = WdfRegistryAssignULong(key, &valueName, value);
        // A failed write is only logged; the default is still returned.
        if (!NT_SUCCESS(status))
            VbcDebugPrint(nullptr, VBC_DBG_ERROR, DBG_INIT,
                          "%s: WdfRegistryQueryULong could write default key - 0x%x\n", __func__,
                          static_cast<unsigned>(status));
    }
    VbcDebugPrint(nullptr, VBC_DBG_INFO, DBG_INIT, "%s: returning 0x%08X for key %s\n", __func__, value,
                  VbcDmaNarrow(name).text);
    return value;
}

void VbcDmaGetConfigDefaults(WDFDRIVER driver, VBCDMA_PARAMETERS* parameters)
{
    WDFKEY key = nullptr;
    if (!NT_SUCCESS(WdfDriverOpenParametersRegistryKey(driver, KEY_READ | KEY_WRITE, WDF_NO_OBJECT_ATTRIBUTES, &key)))
        return; // all five stay 0
    // Defaults: debug level 1, every mask bit set, no break, the event ring default, and a DMA
    // fragment of 0x4000000.
    parameters->DebugLevel = VbcDmaGetConfigRegistryEntry(key, u"DebugLevel", 1);
    parameters->DebugMask = VbcDmaGetConfigRegistryEntry(key, u"DebugMask", 0xFFFFFFFFu);
    parameters->BreakOnEntry = VbcDmaGetConfigRegistryEntry(key, u"BreakOnEntry", 0);
    parameters->EventQueueSize = VbcDmaGetConfigRegistryEntry(key, u"EventQueueSize", VBC_EVENT_RING_DEFAULT);
    parameters->MaxDmaFragment = VbcDmaGetConfigRegistryEntry(key, u"MaxDmaFragment", 0x4000000u);
    WdfRegistryClose(key);
}

// The length a memory descriptor of the resource map stands for; false for
// a large-memory descriptor of unknown scale.
bool VbcDmaMemoryLength(const CM_PARTIAL_RESOURCE_DESCRIPTOR& d, ULONGLONG& length, PCSTR& kind)
{
    // A large descriptor stores its length scaled down; the flag gives the shift, so a Large40
    // length of 0x100000 stands for 0x10000000 bytes.
    length = d.Length;
    kind = "Normal";
    // A plain memory descriptor keeps its length unscaled.
    if (d.Type == CmResourceTypeMemory) return true;
    if (d.Flags & CM_RESOURCE_MEMORY_LARGE_40) {
        length <<= 8;
        kind = "Large40";
    } else if (d.Flags & CM_RESOURCE_MEMORY_LARGE_48) {
        length <<= 16;
        kind = "Large48";
    } else if (d.Flags & CM_RESOURCE_MEMORY_LARGE_64) {
        length <<= 32;
        kind = "Large64";
    } else {
        return false;
    }
    return true;
}

// Sums the memory descriptors of a resource list: u32 count, then full
// descriptors {u32 interface, u32 bus, u16 version, u16 revision, u32 count}
// each followed by their 24-byte partial descriptors.
bool VbcDmaSumResourceList(const UCHAR* data, ULONG size, ULONGLONG& total)
{
    constexpr ULONG kFull = 16;
    ULONG at = 0;
    ULONG fullCount = 0;
    if (size < 4) return false;
    std::memcpy(&fullCount, data, 4);
    at = 4;
    total = 0;
    for (ULONG f = 0; f < fullCount; ++f) {
        // Each size check comes before its advance, so at never passes size and size - at never
        // wraps.
        if (size - at < kFull) return false;
        ULONG partials = 0;
        // The partial count sits at offset 12 of the full descriptor, after interface, bus,
        // version and revision.
        std::memcpy(&partials, data + at + 12, 4);
        at += kFull;
        for (ULONG p = 0; p < partials; ++p) {
            if (size - at < sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR)) return false;
            CM_PARTIAL_RESOURCE_DESCRIPTOR d;
            std::memcpy(&d, data + at, sizeof d);
            at += sizeof d;
            // Descriptors of other resource types are skipped without counting.
            if (d.Type != CmResourceTypeMemory && d.Type != CmResourceTypeMemoryLarge) continue;
            ULONGLONG length = 0;
            PCSTR kind = nullptr;
            // A large descriptor without a known scale is left out of the total with a warning,
            // not treated as an error.
            if (!VbcDmaMemoryLength(d, length, kind)) {
                VbcDebugPrint(nullptr, VBC_DBG_WARNING, DBG_INIT,
                              "VBC DMA %s: Unrecognised CmResourceTypeMemoryLarge type\n", __func__);
                continue;
            }
            VbcDebugPrint(nullptr, VBC_DBG_INFO, DBG_INIT, "VBC DMA %s: Found %s segment size %p\n", __func__, kind,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(length)));
            total += length;
        }
    }
    // Truncated data returns false and the caller falls back to the default; a list with no memory
    // descriptors returns true with a total of 0.
    return true;
}

ULONGLONG VbcDmaGetAvailableMemory()
{
    constexpr ULONGLONG kDefault = 0x20000000;
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, u"\\Registry\\Machine\\HARDWARE\\RESOURCEMAP\\System Resources\\Physical Memory");
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u".Translated");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    ULONGLONG total = 0;
    if (NT_SUCCESS(status)) {
        ULONG needed = 0;
        // The first query passes no buffer only to learn the size; any status other than the two
        // too-small codes skips the second query.
        status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &needed);
        if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
            auto* info =
                static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, needed, KVRDMA_POOL_TAG));
            status = info == nullptr
                         ? STATUS_NO_MEMORY
                         : ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, needed, &needed);
            // Data of the wrong value type or a truncated list counts as a type mismatch, so the
            // default is used.
            if (NT_SUCCESS(status) &&
                (info->Type != REG_RESOURCE_LIST || !VbcDmaSumResourceList(info->Data, info->DataLength, total)))
                status = STATUS_OBJECT_TYPE_MISMATCH;
            if (info != nullptr) ExFreePoolWithTag(info, KVRDMA_POOL_TAG);
        }
        ZwClose(key);
    }
    if (!NT_SUCCESS(status)) {
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, DBG_INIT, "VBC DMA %s: failed - 0x%x - using default\n", __func__,
                      static_cast<unsigned>(status));
        // Every failure along the way, whether opening, sizing, allocating, querying or parsing,
        // ends in the same fixed default.
        return kDefault;
    }
    return total;
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                       PUNICODE_STRING registryPath)
{
    // Logs the banner, build stamp and registry path before anything else.
    VbcDebugPrint(nullptr, VBC_DBG_BANNER, DBG_INIT, "Tarnwell Kestrane Acquisition Driver - Built %s %s\n", __DATE__,
                  __TIME__);
    VbcDebugPrint(nullptr, VBC_DBG_BANNER, DBG_INIT, "Tarnwell Kestrane Acquisition Device: %s\n",
                  VbcDmaNarrow(registryPath).text);
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, VbcDmaEvtDeviceAdd);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = VbcDmaEvtDriverContextCleanup;
    WDFDRIVER driver = nullptr;
    NTSTATUS status = WdfDriverCreate(driverObject, registryPath, &attributes, &config, &driver);
    if (!NT_SUCCESS(status)) {
        VbcDebugPrint(nullptr, VBC_DBG_ERROR, DBG_INIT, "VBC DMA %s: WdfDriverCreate failed with status 0x%x\n",
                      __func__, static_cast<unsigned>(status));
        return status;
    }
    // Zeroing first means every parameter stays 0 when the parameters key cannot be opened.
    g_VbcDmaParameters = VBCDMA_PARAMETERS{};
    VbcDmaGetConfigDefaults(driver, &g_VbcDmaParameters);
    // The debug globals are set only after the parameters are read, so the earlier prints use
    // their prior values.
    VbcDebugLevel = g_VbcDmaParameters.DebugLevel;
    VbcDebugMask = g_VbcDmaParameters.DebugMask;
    // A nonzero BreakOnEntry stops in the debugger here, after the parameters are loaded.
    if (g_VbcDmaParameters.BreakOnEntry != 0) DbgBreakPoint();
    // Measured last; DriverEntry returns success whatever this yields, since failure here already
    // gives the default.
    g_VbcDmaParameters.PhysicalMemory = VbcDmaGetAvailableMemory();
    return STATUS_SUCCESS;
}
