// Driver entry, the configuration block, device addition and the port's
// debug print.
#include "kvrser.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Driver-wide settings, read once in DriverEntry; each device added afterwards gets its own copy
// of them in ExtensionInit.
SERIAL_CONFIG g_config;
// Last instance number handed out. Starting at -1 makes the first pre-increment in device addition
// yield 0.
std::atomic<LONG> g_instance{-1};

// The Parameters values in the block's order (the reserved words have none).
struct ConfigValue {
    const char16_t* name;
    // A member pointer, so one loop can fill any ULONG field of a SERIAL_CONFIG from its row.
    ULONG SERIAL_CONFIG::*field;
    // Used when the value is missing or unreadable, and written back to the key when it is
    // missing.
    ULONG fallback;
};
// SetDefaults and VbcSerialGetConfigDefaults both walk this table, so a new ULONG setting needs
// only a row here; fields with no row keep the zero from SetDefaults.
const ConfigValue kConfigValues[] = {
    {u"ClockRate", &SERIAL_CONFIG::ClockRate, KVRSER_DEFAULT_CLOCK_RATE},
    {u"RxBufferSize", &SERIAL_CONFIG::RxBufferSize, KVRSER_DEFAULT_RX_BUFFER_SIZE},
    {u"TxDelay", &SERIAL_CONFIG::TxDelay, 0},
    {u"StopBits", &SERIAL_CONFIG::StopBits, 2},
    {u"SendAllOnes", &SERIAL_CONFIG::SendAllOnes, 0},
    {u"AutomaticFlowControl", &SERIAL_CONFIG::AutomaticFlowControl, 0},
    {u"CD", &SERIAL_CONFIG::CD, 0},
    {u"RI", &SERIAL_CONFIG::RI, 0},
    {u"DSR", &SERIAL_CONFIG::DSR, 0},
    {u"CTS", &SERIAL_CONFIG::CTS, 0},
    {u"RTS", &SERIAL_CONFIG::RTS, 0},
    {u"DTR", &SERIAL_CONFIG::DTR, 0},
    {u"DebugLevel", &SERIAL_CONFIG::DebugLevel, VBC_DBG_ERROR},
    {u"DebugMask", &SERIAL_CONFIG::DebugMask, 0xFFFFFFFFu},
    {u"BreakOnEntry", &SERIAL_CONFIG::BreakOnEntry, 0},
};

// Reads one value; a missing one is written back with its default.
ULONG VbcSerialGetConfigRegistryEntry(WDFKEY key, const char16_t* name, ULONG fallback)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG value = 0;
    NTSTATUS status = WdfRegistryQueryULong(key, &valueName, &value);
    if (NT_SUCCESS(status)) return value;
    // Any other query failure, such as a value of the wrong type, returns the fallback and leaves
    // the stored value as it is. The result of the write-back is not checked.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) WdfRegistryAssignULong(key, &valueName, fallback);
    return fallback;
}

void SetDefaults(PSERIAL_CONFIG config)
{
    // Zeroing first gives every field without a row, such as the reserved words, a defined value
    // of 0.
    RtlZeroMemory(config, sizeof *config);
    for (const ConfigValue& value : kConfigValues) config->*value.field = value.fallback;
}

EVT_WDF_OBJECT_CONTEXT_CLEANUP DriverCleanup;
void DriverCleanup(WDFOBJECT)
{
    KvrSerPrint(nullptr, VBC_DBG_INFO, SER_DBG_ENTRY, "%s\n", "VbcSerialEvtDriverCleanup");
}

} // namespace

// Fills config from the Parameters key, one row at a time, each with its own fallback. If the key
// cannot be opened, the open failure is returned, but config already holds the defaults.
NTSTATUS VbcSerialGetConfigDefaults(PSERIAL_CONFIG config, WDFDRIVER driver)
{
    // Without the key (or with unreadable values) the defaults hold: a
    // zero clock or ring size would leave the port dead or divide by zero.
    SetDefaults(config);
    WDFKEY key = nullptr;
    NTSTATUS status = WdfDriverOpenParametersRegistryKey(driver, KEY_READ, WDF_NO_OBJECT_ATTRIBUTES, &key);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(nullptr, VBC_DBG_ERROR, SER_DBG_PNP,
                    "%s: WdfDriverOpenParametersRegistryKey failed with status 0x%x\n", "VbcSerialGetConfigDefaults",
                    status);
        return status;
    }
    for (const ConfigValue& value : kConfigValues)
        config->*value.field = VbcSerialGetConfigRegistryEntry(key, value.name, value.fallback);
    WdfRegistryClose(key);
    // A stored RxBufferSize of 0 is replaced with the default; every other field keeps whatever
    // was read, zero included.
    if (config->RxBufferSize == 0) config->RxBufferSize = KVRSER_DEFAULT_RX_BUFFER_SIZE;
    return STATUS_SUCCESS;
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                       PUNICODE_STRING registryPath)
{
    KvrSerPrint(nullptr, VBC_DBG_BANNER, SER_DBG_ENTRY, "Tarnwell Kestrane Serial Driver - Built %s %s\n", __DATE__,
                __TIME__);
    KvrSerPrint(nullptr, VBC_DBG_BANNER, SER_DBG_ENTRY, "Tarnwell Kestrane Serial: %wZ\n", registryPath);
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, VbcSerialEvtDeviceAdd);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = DriverCleanup;
    WDFDRIVER driver = nullptr;
    // The driver object must exist before its Parameters key can be opened, so the configuration
    // is read only after this succeeds.
    NTSTATUS status = WdfDriverCreate(driverObject, registryPath, &attributes, &config, &driver);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(nullptr, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfDriverCreate failed with status 0x%x\n", "DriverEntry",
                    status);
        return status;
    }
    // Reset here so that device numbering starts again at 0 each time the entry runs.
    g_instance = -1;
    // Its status is not checked, because on failure g_config already holds the defaults from
    // SetDefaults.
    VbcSerialGetConfigDefaults(&g_config, driver);
    // The banner lines above were filtered by the previous values of these globals; the configured
    // ones apply only from here on.
    VbcDebugLevel = g_config.DebugLevel;
    VbcDebugMask = g_config.DebugMask;
    if (g_config.BreakOnEntry != 0) DbgBreakPoint();
    return status;
}

namespace {

// Names the device after the instance number, so instance 0 gives a name ending in 0. It then sets
// the descriptor, exclusivity, type, request context and hardware callbacks, and returns the
// status of the first step that fails.
NTSTATUS InitDevice(PWDFDEVICE_INIT init, LONG instance)
{
    WCHAR name[128];
    // An empty string whose capacity is the whole stack buffer of 128 UTF-16 units.
    UNICODE_STRING text{0, sizeof name, name};
    NTSTATUS status = RtlUnicodeStringPrintf(&text, u"%ws%d", u"\\Device\\KestraneSerial", static_cast<int>(instance));
    if (NT_SUCCESS(status)) status = WdfDeviceInitAssignName(init, &text);
    if (!NT_SUCCESS(status)) return status;
    UNICODE_STRING sddl;
    RtlInitUnicodeString(&sddl, VBC_DEVICE_SDDL);
    status = WdfDeviceInitAssignSDDLString(init, &sddl);
    if (!NT_SUCCESS(status)) return status;
    // Exclusive means only one handle may have the device open at a time.
    WdfDeviceInitSetExclusive(init, TRUE);
    WdfDeviceInitSetDeviceType(init, FILE_DEVICE_SERIAL_PORT);
    WDF_OBJECT_ATTRIBUTES requestAttributes;
    // Every request the device receives carries a REQUEST_CONTEXT, which the control handlers fill
    // through KvrSerInitRequestContext.
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = VbcSerialEvtPrepareHardware;
    pnp.EvtDeviceReleaseHardware = VbcSerialEvtReleaseHardware;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    VbcSerialPreproccessInit(init);
    return STATUS_SUCCESS;
}

// Creates the open lock, binds the bus helper interface and copies the driver configuration. The
// configuration is copied only when both earlier steps succeed.
NTSTATUS ExtensionInit(PSERIAL_DEVICE_EXTENSION ext)
{
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parented to the device, so the lock is deleted together with it.
    attributes.ParentObject = ext->Device;
    NTSTATUS status = WdfWaitLockCreate(&attributes, &ext->OpenLock);
    if (!NT_SUCCESS(status)) return status;
    status = WdfFdoQueryForInterface(ext->Device, &GUID_VBC_BUS_HELPER_INTERFACE,
                                     reinterpret_cast<PINTERFACE>(&ext->HelperInterface), sizeof ext->HelperInterface,
                                     VBC_BUS_INTERFACE_VERSION, nullptr);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP,
                    "%s: WdfFdoQueryForInterface(GUID_VBC_BUS_HELPER_INTERFACE) failed with 0x%08X\n",
                    "VbcSerialExtensionInit", status);
        // Leaves the interface all zero rather than partly filled after a failed query.
        RtlZeroMemory(&ext->HelperInterface, sizeof ext->HelperInterface);
        return status;
    }
    ext->Config = g_config;
    return STATUS_SUCCESS;
}

NTSTATUS SystemInit(PSERIAL_DEVICE_EXTENSION ext)
{
    PCONFIGURATION_INFORMATION info = IoGetConfigurationInformation();
    if (info == nullptr) return STATUS_UNSUCCESSFUL;
    // Adds this port to the system-wide serial count. Counted records that this device did so.
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&info->SerialCount));
    ext->Counted = TRUE;
    return STATUS_SUCCESS;
}

} // namespace

// Builds one device in a fixed order: init settings, WDF device, extension fields, UART layer,
// then queues, interrupt, timers, DPCs, WMI, external name and system count. The first failure
// returns its status, and the steps after it are skipped.
NTSTATUS VbcSerialEvtDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT init)
{
    static const char* const self = "VbcSerialEvtDeviceAdd";
    // Taken before anything can fail, so a failed addition still uses up its number.
    LONG instance = ++g_instance;
    // A device without its name, descriptor, callbacks or request context
    // would fail at its first request: any failure here ends the addition.
    NTSTATUS status = InitDevice(init, instance);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(nullptr, VBC_DBG_ERROR, SER_DBG_PNP, "%s: device initialisation failed with 0x%08X\n", self,
                    status);
        return status;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, SERIAL_DEVICE_EXTENSION);
    attributes.EvtCleanupCallback = VbcSerialEvtDeviceContextCleanup;
    // Device scope makes the device's queue callbacks run one at a time with respect to each
    // other.
    attributes.SynchronizationScope = WdfSynchronizationScopeDevice;
    WDFDEVICE device = nullptr;
    status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(nullptr, VBC_DBG_ERROR, SER_DBG_PNP, "%s: WdfDeviceCreate failed with 0x%08X\n", self, status);
        return status;
    }
    PSERIAL_DEVICE_EXTENSION ext = KvrSerExtension(device);
    // Set before ExtensionInit, which uses Device as the parent of the lock and for the interface
    // query.
    ext->Device = device;
    ext->Driver = driver;
    status = ExtensionInit(ext);
    if (!NT_SUCCESS(status)) return status;
    // Size and version stamp the UART operations record before the UART layer's init call receives
    // the extension.
    ext->Uart.Size = sizeof ext->Uart;
    ext->Uart.Version = KVRSER_UART_OPS_VERSION;
    status = VbcKestraneSerialDeviceInit(ext);
    if (!NT_SUCCESS(status)) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_PNP, "%s: VbcKestraneSerialDeviceInit returned %s\n", self,
                    VbcCommonStrFromStatus(status));
        return status;
    }
    // Run strictly in this order, and the loop returns at the first failing step without running
    // the rest.
    NTSTATUS(*const steps[])
    (PSERIAL_DEVICE_EXTENSION) = {VbcSerialQueueInit, VbcSerialInterruptInit,   VbcSerialTimerInit,
                                  VbcSerialDpcInit,   VbcSerialWmiRegistration, VbcSerialCreateExternalName,
                                  SystemInit};
    for (auto step : steps) {
        status = step(ext);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Debug print
// ---------------------------------------------------------------------------
void KvrSerPrint(PSERIAL_DEVICE_EXTENSION ext, ULONG level, ULONG category, PCSTR format, ...)
{
    // Level 0 prints nothing; it only refreshes the kernel's record of whether a debugger is
    // attached.
    if (level == 0) {
        KdRefreshDebuggerNotPresent();
        return;
    }
    if (!VbcDebugPasses(level, category)) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    // A message longer than the 1024-byte buffer is cut short, and the formatting status is not
    // checked.
    RtlStringCbVPrintfA(message, sizeof message, format, args);
    va_end(args);
    // The port name is text in front of the message, never a format.
    if (ext != nullptr && ext->PortNameKnown)
        DbgPrint("%s: %s", ext->PortName, message);
    else
        DbgPrint("%s", message);
}

// Prints up to the first 64 bytes, one verbose line each: a 200-byte buffer gives 64 lines and a
// 10-byte buffer gives 10.
void KvrSerDumpBuffer(PSERIAL_DEVICE_EXTENSION ext, const UCHAR* buffer, size_t length)
{
    static const char* const self = "VbcSerialDumpBuffer";
    // Checked once up front, so a dump that is filtered out makes no per-byte calls.
    if (!VbcDebugPasses(VBC_DBG_VERBOSE, SER_DBG_DUMP)) return;
    if (buffer == nullptr) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_DUMP, "%s: System buffer is NULL\n", self);
        return;
    }
    if (length == 0) {
        KvrSerPrint(ext, VBC_DBG_ERROR, SER_DBG_DUMP, "%s: System buffer length is 0\n", self);
        return;
    }
    const size_t limit = length < 64 ? length : 64;
    for (size_t i = 0; i < limit; ++i)
        KvrSerPrint(ext, VBC_DBG_VERBOSE, SER_DBG_DUMP, "%s: Buffer[%d] = 0x%02X\n", self, static_cast<int>(i),
                    buffer[i]);
}
