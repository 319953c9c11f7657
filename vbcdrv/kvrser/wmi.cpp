// The port's WMI data blocks.
#include "kvrser.h"

namespace {

// Each block's GUID, handed to WDF_WMI_PROVIDER_CONFIG_INIT by the registration loop below.
constexpr GUID kPortName = {0xA0EC11A8u, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kCommInfo = {0xEDB16A62u, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kHardware = {0x270B9B86u, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kPerformance = {0x56415ACCu, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kProperties = {0x8209EC2Au, 0x2D6B, 0x11D2, {0xBA, 0x49, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};

// Maps a WMI instance to the port's extension through the device that owns the instance.
PSERIAL_DEVICE_EXTENSION Of(WDFWMIINSTANCE instance) { return KvrSerExtension(WdfWmiInstanceGetDevice(instance)); }

EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE QueryPortName;
NTSTATUS QueryPortName(WDFWMIINSTANCE instance, ULONG size, PVOID buffer, PULONG used)
{
    PSERIAL_DEVICE_EXTENSION ext = Of(instance);
    WCHAR name[128];
    // On input this is the array's capacity in bytes (256). VbcSerialGetDosName replaces it with
    // the name's length in bytes.
    ULONG bytes = sizeof name;
    *used = 0;
    NTSTATUS status = VbcSerialGetDosName(ext->Device, name, &bytes);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_WMI, "%s: VbcSerialGetDosName failed with 0x%08X\n",
                    "VbcSerialEvtWmiQueryPortName", status);
        return status;
    }
    // Length comes from the byte count returned and MaximumLength from the whole array, so the
    // name needs no terminator.
    UNICODE_STRING text{static_cast<USHORT>(bytes), static_cast<USHORT>(sizeof name), name};
    // Writes the name in WMI's counted-string form and sets *used. The instance was registered
    // with a minimum of 0 because the name's length varies.
    status = WDF_WMI_BUFFER_APPEND_STRING(buffer, size, &text, used);
    if (!NT_SUCCESS(status))
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_WMI, "%s: WDF_WMI_BUFFER_APPEND_STRING failed with 0x%08X\n",
                    "VbcSerialEvtWmiQueryPortName", status);
    return status;
}

// One block out of the snapshot taken under the interrupt lock.
NTSTATUS QueryBlock(WDFWMIINSTANCE instance, ULONG size, PVOID buffer, PULONG used, size_t offset, ULONG blockSize)
{
    PSERIAL_DEVICE_EXTENSION ext = Of(instance);
    *used = 0;
    // A short buffer fails with *used left at 0 and the snapshot untouched.
    if (size < blockSize) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_WMI, "%s: Buffer too small\n", "VbcSerialEvtWmiQuery");
        return STATUS_BUFFER_TOO_SMALL;
    }
    // All three blocks are copied in one locked step, so they are consistent with each other. The
    // caller's block is then copied out without holding the lock.
    KvrSerSync(ext, [&] {
        RtlCopyMemory(ext->WmiSnapshot, &ext->WmiComm, sizeof ext->WmiComm);
        RtlCopyMemory(ext->WmiSnapshot + 64, &ext->WmiHw, sizeof ext->WmiHw);
        RtlCopyMemory(ext->WmiSnapshot + 104, &ext->WmiPerf, sizeof ext->WmiPerf);
    });
    RtlCopyMemory(buffer, ext->WmiSnapshot + offset, blockSize);
    *used = blockSize;
    return STATUS_SUCCESS;
}

EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE QueryCommData;
NTSTATUS QueryCommData(WDFWMIINSTANCE i, ULONG size, PVOID buffer, PULONG used)
{
    return QueryBlock(i, size, buffer, used, 0, sizeof(SERIAL_WMI_COMM_DATA));
}
EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE QueryHwData;
NTSTATUS QueryHwData(WDFWMIINSTANCE i, ULONG size, PVOID buffer, PULONG used)
{
    return QueryBlock(i, size, buffer, used, 64, sizeof(SERIAL_WMI_HW_DATA));
}
EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE QueryPerfData;
NTSTATUS QueryPerfData(WDFWMIINSTANCE i, ULONG size, PVOID buffer, PULONG used)
{
    return QueryBlock(i, size, buffer, used, 104, sizeof(SERIAL_WMI_PERF_DATA));
}

EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE QueryPropData;
NTSTATUS QueryPropData(WDFWMIINSTANCE instance, ULONG size, PVOID buffer, PULONG used)
{
    PSERIAL_DEVICE_EXTENSION ext = Of(instance);
    *used = 0;
    if (size < sizeof(SERIAL_COMMPROP)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_WMI, "%s: Buffer too small\n", "VbcSerialEvtWmiQueryPortPropData");
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The whole caller buffer is zeroed, so any bytes past the record read as zero.
    RtlZeroMemory(buffer, size);
    SERIAL_COMMPROP properties;
    VbcSerialGetProperties(ext, &properties);
    RtlCopyMemory(buffer, &properties, sizeof properties);
    *used = sizeof properties;
    return STATUS_SUCCESS;
}

// The provider is created together with the instance, and Register makes the block visible as soon
// as creation succeeds. MinInstanceBufferSize lets the framework reject smaller buffers before the
// query callback runs.
NTSTATUS VbcSerialWmiRegisterInstance(WDFDEVICE device, const GUID* guid, ULONG minimum,
                                      PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE query)
{
    WDF_WMI_PROVIDER_CONFIG provider;
    WDF_WMI_PROVIDER_CONFIG_INIT(&provider, guid);
    provider.MinInstanceBufferSize = minimum;
    WDF_WMI_INSTANCE_CONFIG config;
    WDF_WMI_INSTANCE_CONFIG_INIT_PROVIDER(&config, nullptr);
    config.ProviderConfig = &provider;
    config.Register = TRUE;
    config.EvtWmiInstanceQueryInstance = query;
    WDFWMIINSTANCE instance = nullptr;
    NTSTATUS status = WdfWmiInstanceCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &instance);
    if (!NT_SUCCESS(status))
        KvrSerPrint(KvrSerExtension(device), VBC_DBG_ERROR, SER_DBG_WMI,
                    "%s: WdfWmiInstanceCreate failed with 0x%08X\n", "VbcSerialWmiRegisterInstance", status);
    return status;
}

} // namespace

NTSTATUS VbcSerialWmiRegistration(PSERIAL_DEVICE_EXTENSION ext)
{
    // Zeroed before registration, so a performance query made before any traffic returns zeros.
    RtlZeroMemory(&ext->WmiPerf, sizeof ext->WmiPerf);
    struct {
        const GUID* guid;
        ULONG minimum;
        PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE query;
        const char* name;
    } const blocks[] = {
        {&kPortName, 0, QueryPortName, "MSSerial_PortName_GUID"},
        {&kCommInfo, sizeof(SERIAL_WMI_COMM_DATA), QueryCommData, "MSSerial_CommInfo_GUID"},
        {&kHardware, sizeof(SERIAL_WMI_HW_DATA), QueryHwData, "MSSerial_HardwareConfiguration_GUID"},
        {&kPerformance, sizeof(SERIAL_WMI_PERF_DATA), QueryPerfData, "MSSerial_PerformanceInformation_GUID"},
        // One size for registration and query: the 64-byte record.
        {&kProperties, sizeof(SERIAL_COMMPROP), QueryPropData, "MSSerial_CommProperties_GUID"},
    };
    // Stops at the first failed block. Instances already created are not deleted here.
    for (const auto& block : blocks) {
        NTSTATUS status = VbcSerialWmiRegisterInstance(ext->Device, block.guid, block.minimum, block.query);
        if (!NT_SUCCESS(status)) {
            KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_WMI, "%s: SerialWmiRegisterInstance %s failed with 0x%08X\n",
                        "VbcSerialWmiRegistration", block.name, status);
            return status;
        }
    }
    return STATUS_SUCCESS;
}
