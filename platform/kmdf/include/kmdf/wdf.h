// The kernel-mode driver framework subset the drivers are written against.
//
// Handles are the addresses of the framework's records; each kind has a type
// of its own. Every call checks the handle's kind and liveness, the caller's
// execution level and the rules the drivers rely on; a breach names the rule,
// the object and the driver and stops the process (tests may record instead,
// see kmdf/test.h).
//
// Execution levels are a value of each thread: PASSIVE in plain threads,
// DISPATCH under spin locks, scope locks, DPC and timer callbacks, DIRQL in
// interrupt routines. Calls documented as PASSIVE-only refuse to run above it.
#pragma once

#include "wdm.h"

#include <type_traits>

// Each kind gets an incomplete struct of its own. QVL_WDF_HANDLE(WDFQUEUE) yields struct
// WDFQUEUE__ and typedef struct WDFQUEUE__* WDFQUEUE, so passing a queue where a device is
// expected does not compile, and drivers cannot dereference a handle.
#define QVL_WDF_HANDLE(name)                                                                                           \
    struct name##__;                                                                                                   \
    typedef struct name##__* name
// Every handle pointer converts implicitly to void*, so the generic object calls accept any kind.
typedef void* WDFOBJECT;
typedef void* WDFCONTEXT;
QVL_WDF_HANDLE(WDFDRIVER);
QVL_WDF_HANDLE(WDFDEVICE);
QVL_WDF_HANDLE(WDFQUEUE);
QVL_WDF_HANDLE(WDFREQUEST);
QVL_WDF_HANDLE(WDFFILEOBJECT);
QVL_WDF_HANDLE(WDFMEMORY);
QVL_WDF_HANDLE(WDFSPINLOCK);
QVL_WDF_HANDLE(WDFWAITLOCK);
QVL_WDF_HANDLE(WDFDPC);
QVL_WDF_HANDLE(WDFTIMER);
QVL_WDF_HANDLE(WDFCOLLECTION);
QVL_WDF_HANDLE(WDFSTRING);
QVL_WDF_HANDLE(WDFCMRESLIST);
QVL_WDF_HANDLE(WDFKEY);
QVL_WDF_HANDLE(WDFWMIPROVIDER);
QVL_WDF_HANDLE(WDFDMAENABLER);
QVL_WDF_HANDLE(WDFDMATRANSACTION);
QVL_WDF_HANDLE(WDFWMIINSTANCE);
// Incomplete type: drivers only pass the pointer the framework hands them to WdfDeviceInit calls
// and WdfDeviceCreate.
struct WDFDEVICE_INIT;
typedef WDFDEVICE_INIT* PWDFDEVICE_INIT;

// WdfUseDefault leaves the choice to the framework; the two other values force it.
typedef enum _WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 } WDF_TRI_STATE;

// ---------------------------------------------------------------------------
// Objects, attributes and contexts
// ---------------------------------------------------------------------------
typedef void EVT_WDF_OBJECT_CONTEXT_CLEANUP(WDFOBJECT object);
// Cleanup and destroy callbacks both receive the object's generic handle.
typedef EVT_WDF_OBJECT_CONTEXT_CLEANUP* PFN_WDF_OBJECT_CONTEXT_CLEANUP;
typedef void EVT_WDF_OBJECT_CONTEXT_DESTROY(WDFOBJECT object);
typedef EVT_WDF_OBJECT_CONTEXT_DESTROY* PFN_WDF_OBJECT_CONTEXT_DESTROY;

// Invalid is 0, the value a zeroed record holds, so WDF_OBJECT_ATTRIBUTES_INIT sets
// InheritFromParent explicitly.
typedef enum _WDF_EXECUTION_LEVEL {
    WdfExecutionLevelInvalid = 0,
    WdfExecutionLevelInheritFromParent,
    WdfExecutionLevelPassive,
    WdfExecutionLevelDispatch,
} WDF_EXECUTION_LEVEL;

// Invalid is 0 as well; the INIT routine sets InheritFromParent.
typedef enum _WDF_SYNCHRONIZATION_SCOPE {
    WdfSynchronizationScopeInvalid = 0,
    WdfSynchronizationScopeInheritFromParent,
    WdfSynchronizationScopeDevice,
    WdfSynchronizationScopeQueue,
    WdfSynchronizationScopeNone,
} WDF_SYNCHRONIZATION_SCOPE;

// A context type: its name and size. Made by WDF_DECLARE_CONTEXT_TYPE.
typedef struct _WDF_OBJECT_CONTEXT_TYPE_INFO {
    // Set to sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO) by the declaring macro.
    ULONG Size;
    PCSTR ContextName;
    // Bytes of the context, sizeof of the declared type.
    size_t ContextSize;
} WDF_OBJECT_CONTEXT_TYPE_INFO, *PWDF_OBJECT_CONTEXT_TYPE_INFO;
typedef const WDF_OBJECT_CONTEXT_TYPE_INFO* PCWDF_OBJECT_CONTEXT_TYPE_INFO;

// ParentObject and ContextTypeInfo are null after INIT. Set the context type with the macros
// below.
typedef struct _WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
    PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
} WDF_OBJECT_ATTRIBUTES, *PWDF_OBJECT_ATTRIBUTES;

// Zeroing first leaves both callbacks, the parent and the context type null. Size records the
// record's size, and level and scope become InheritFromParent rather than the zero Invalid.
inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes)
{
    std::memset(attributes, 0, sizeof(*attributes));
    attributes->Size = sizeof(*attributes);
    attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// Null placeholders for optional arguments.
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr
#define WDF_NO_CONTEXT nullptr

// Backend of every declared accessor; it receives the object and the address of the type's record.
QVL_KMDF_API PVOID WdfObjectGetTypedContextWorker(WDFOBJECT object, PCWDF_OBJECT_CONTEXT_TYPE_INFO type);

// Declares a context type: its type record and an accessor returning the
// object's context of that type, or null. Contexts are zeroed memory; no
// constructor runs, so the record must be trivially copyable.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor)                                                             \
    static_assert(std::is_trivially_copyable_v<type>, "a context is zeroed memory: no constructor runs");              \
    inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_##type##_TYPE_INFO = {sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #type,   \
                                                                        sizeof(type)};                                 \
    inline type* accessor(WDFOBJECT object)                                                                            \
    {                                                                                                                  \
        return static_cast<type*>(WdfObjectGetTypedContextWorker(object, &WDF_##type##_TYPE_INFO));                    \
    }
// WDF_DECLARE_CONTEXT_TYPE(DEVICE_CONTEXT) declares WDF_DEVICE_CONTEXT_TYPE_INFO and the accessor
// WdfObjectGet_DEVICE_CONTEXT. The record is an inline variable, so every translation unit sees
// one record at one address.
#define WDF_DECLARE_CONTEXT_TYPE(type) WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, WdfObjectGet_##type)
// Address of the declared record, as ContextTypeInfo expects.
#define WDF_GET_CONTEXT_TYPE_INFO(type) (&WDF_##type##_TYPE_INFO)
// Pastes the default accessor name, so it works only for types declared with
// WDF_DECLARE_CONTEXT_TYPE, not with a custom accessor name.
#define WdfObjectGetTypedContext(object, type) WdfObjectGet_##type(object)
// INIT runs first because it zeroes the record, then the type is set. The do-while(0) makes the
// macro one statement, safe after an unbraced if.
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attributes, type)                                                      \
    do {                                                                                                               \
        WDF_OBJECT_ATTRIBUTES_INIT(attributes);                                                                        \
        (attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(type);                                               \
    } while (0)
// Sets only the type and keeps the other fields, for attributes already initialised.
#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attributes, type)                                                       \
    ((attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(type))

// The attributes carry the parent, the callbacks and the context type for the new object.
QVL_KMDF_API NTSTATUS WdfObjectCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFOBJECT* object);
// STATUS_OBJECT_NAME_EXISTS (and the existing context) when the object has
// one of that type already.
QVL_KMDF_API NTSTATUS WdfObjectAllocateContext(WDFOBJECT object, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context);
// Takes the handle as a generic object, so any kind can be passed.
QVL_KMDF_API void WdfObjectDelete(WDFOBJECT object);
// The Actual forms take a tag with the source line and file.
QVL_KMDF_API void WdfObjectReferenceActual(WDFOBJECT object, PVOID tag, LONG line, PCSTR file);
QVL_KMDF_API void WdfObjectDereferenceActual(WDFOBJECT object, PVOID tag, LONG line, PCSTR file);
// These pass a null tag and the call site's __LINE__ and __FILE__.
#define WdfObjectReference(object) WdfObjectReferenceActual((object), nullptr, __LINE__, __FILE__)
#define WdfObjectDereference(object) WdfObjectDereferenceActual((object), nullptr, __LINE__, __FILE__)

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------
typedef NTSTATUS EVT_WDF_DRIVER_DEVICE_ADD(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
// Receives the device init that WdfDeviceCreate consumes.
typedef EVT_WDF_DRIVER_DEVICE_ADD* PFN_WDF_DRIVER_DEVICE_ADD;
typedef void EVT_WDF_DRIVER_UNLOAD(WDFDRIVER driver);
typedef EVT_WDF_DRIVER_UNLOAD* PFN_WDF_DRIVER_UNLOAD;

// DriverInitFlags and DriverPoolTag are zero after INIT.
typedef struct _WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
} WDF_DRIVER_CONFIG, *PWDF_DRIVER_CONFIG;

// Zeroes everything, so EvtDriverUnload is null unless set afterwards; only the add-device routine
// is taken.
inline void WDF_DRIVER_CONFIG_INIT(PWDF_DRIVER_CONFIG config, PFN_WDF_DRIVER_DEVICE_ADD deviceAdd)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->EvtDriverDeviceAdd = deviceAdd;
}

// The config's add-device routine is the one called for new devices.
QVL_KMDF_API NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                                      PWDF_OBJECT_ATTRIBUTES attributes, PWDF_DRIVER_CONFIG config, WDFDRIVER* driver);

// ---------------------------------------------------------------------------
// Device initialisation and device
// ---------------------------------------------------------------------------
typedef NTSTATUS EVT_WDF_DEVICE_PREPARE_HARDWARE(WDFDEVICE device, WDFCMRESLIST raw, WDFCMRESLIST translated);
// The raw and translated lists are read with WdfCmResourceListGetCount and
// WdfCmResourceListGetDescriptor.
typedef EVT_WDF_DEVICE_PREPARE_HARDWARE* PFN_WDF_DEVICE_PREPARE_HARDWARE;
typedef NTSTATUS EVT_WDF_DEVICE_RELEASE_HARDWARE(WDFDEVICE device, WDFCMRESLIST translated);
typedef EVT_WDF_DEVICE_RELEASE_HARDWARE* PFN_WDF_DEVICE_RELEASE_HARDWARE;

// Both routines are null after INIT until the driver sets them.
typedef struct _WDF_PNPPOWER_EVENT_CALLBACKS {
    ULONG Size;
    PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
    PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
} WDF_PNPPOWER_EVENT_CALLBACKS, *PWDF_PNPPOWER_EVENT_CALLBACKS;

// Zeroes both routines and sets Size.
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(PWDF_PNPPOWER_EVENT_CALLBACKS callbacks)
{
    std::memset(callbacks, 0, sizeof(*callbacks));
    callbacks->Size = sizeof(*callbacks);
}

// Create gets the device, the create request and the new file object; close and cleanup get only
// the file object.
typedef void EVT_WDF_DEVICE_FILE_CREATE(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT file);
typedef EVT_WDF_DEVICE_FILE_CREATE* PFN_WDF_DEVICE_FILE_CREATE;
typedef void EVT_WDF_FILE_CLOSE(WDFFILEOBJECT file);
typedef EVT_WDF_FILE_CLOSE* PFN_WDF_FILE_CLOSE;
typedef void EVT_WDF_FILE_CLEANUP(WDFFILEOBJECT file);
typedef EVT_WDF_FILE_CLEANUP* PFN_WDF_FILE_CLEANUP;

// Invalid is 0, so a zeroed config names no class; INIT picks CannotUseFsContexts.
typedef enum _WDF_FILEOBJECT_CLASS {
    WdfFileObjectInvalid = 0,
    WdfFileObjectNotRequired = 1,
    WdfFileObjectWdfCanUseFsContext = 2,
    WdfFileObjectWdfCanUseFsContext2 = 3,
    WdfFileObjectWdfCannotUseFsContexts = 4,
} WDF_FILEOBJECT_CLASS;

// Any of the three routines may be null after INIT when the driver passes null.
typedef struct _WDF_FILEOBJECT_CONFIG {
    ULONG Size;
    PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
    PFN_WDF_FILE_CLOSE EvtFileClose;
    PFN_WDF_FILE_CLEANUP EvtFileCleanup;
    WDF_TRI_STATE AutoForwardCleanupClose;
    WDF_FILEOBJECT_CLASS FileObjectClass;
} WDF_FILEOBJECT_CONFIG, *PWDF_FILEOBJECT_CONFIG;

// AutoForwardCleanupClose is left to the framework's default, and the class is set to the value
// that uses no FsContext field.
inline void WDF_FILEOBJECT_CONFIG_INIT(PWDF_FILEOBJECT_CONFIG config, PFN_WDF_DEVICE_FILE_CREATE create,
                                       PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->EvtDeviceFileCreate = create;
    config->EvtFileClose = close;
    config->EvtFileCleanup = cleanup;
    config->AutoForwardCleanupClose = WdfUseDefault;
    config->FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
}

// These init calls act on the init before WdfDeviceCreate; after it succeeds the driver's pointer
// is null, so they must come first.
QVL_KMDF_API NTSTATUS WdfDeviceInitAssignName(PWDFDEVICE_INIT init, PCUNICODE_STRING name);
QVL_KMDF_API NTSTATUS WdfDeviceInitAssignSDDLString(PWDFDEVICE_INIT init, PCUNICODE_STRING sddl);
QVL_KMDF_API void WdfDeviceInitSetExclusive(PWDFDEVICE_INIT init, BOOLEAN exclusive);
QVL_KMDF_API void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, DEVICE_TYPE type);
// Attributes for the requests the device will receive, such as their context type.
QVL_KMDF_API void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes);
// Records the driver's prepare and release hardware routines for the device.
QVL_KMDF_API void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks);
// fileAttributes describe the file objects made for each open, such as their context type.
QVL_KMDF_API void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG config,
                                                   PWDF_OBJECT_ATTRIBUTES fileAttributes);

// WDM pre-processing: the routine sees the IRP of a major function before
// the framework. It completes it (IoCompleteRequest) and returns its
// status, marks it pending and returns STATUS_PENDING, or hands it on with
// WdfDeviceWdmDispatchPreprocessedIrp and returns that call's status.
typedef NTSTATUS EVT_WDFDEVICE_WDM_IRP_PREPROCESS(WDFDEVICE device, PIRP irp);
// Pointer form of the routine, as the assign call takes it.
typedef EVT_WDFDEVICE_WDM_IRP_PREPROCESS* PFN_WDFDEVICE_WDM_IRP_PREPROCESS;
// majorFunction picks the IRP kind the routine sees; minorFunctions and minorCount pass a list of
// minor codes.
QVL_KMDF_API NTSTATUS WdfDeviceInitAssignWdmIrpPreprocessCallback(PWDFDEVICE_INIT init,
                                                                  PFN_WDFDEVICE_WDM_IRP_PREPROCESS routine,
                                                                  UCHAR majorFunction, PUCHAR minorFunctions,
                                                                  ULONG minorCount);
// For a preprocess routine that hands the IRP on.
QVL_KMDF_API NTSTATUS WdfDeviceWdmDispatchPreprocessedIrp(WDFDEVICE device, PIRP irp);

// Nulls *init on success; the framework frees an init whose device failed.
QVL_KMDF_API NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device);
// The driver object the device was created under.
QVL_KMDF_API WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device);
// "\DosDevices\" and one path component; the name opens as "\\.\name".
QVL_KMDF_API NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE device, PCUNICODE_STRING link);
// Fills an existing string object; read it with WdfStringGetUnicodeString.
QVL_KMDF_API NTSTATUS WdfDeviceRetrieveDeviceName(WDFDEVICE device, WDFSTRING name);
// The Actual forms take a tag with the source line and file.
QVL_KMDF_API NTSTATUS WdfDeviceStopIdleActual(WDFDEVICE device, BOOLEAN waitForD0, PVOID tag, LONG line, PCSTR file);
QVL_KMDF_API void WdfDeviceResumeIdleActual(WDFDEVICE device, PVOID tag, LONG line, PCSTR file);
// These pass a null tag and the call site's __LINE__ and __FILE__.
#define WdfDeviceStopIdle(device, wait) WdfDeviceStopIdleActual((device), (wait), nullptr, __LINE__, __FILE__)
#define WdfDeviceResumeIdle(device) WdfDeviceResumeIdleActual((device), nullptr, __LINE__, __FILE__)
// stoppable is a BOOLEAN; the call returns nothing.
QVL_KMDF_API void WdfDeviceSetStaticStopRemove(WDFDEVICE device, BOOLEAN stoppable);
// Recorded; the machine has no interface notifications.
QVL_KMDF_API NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, LPCGUID interfaceClass,
                                                     PCUNICODE_STRING referenceString);
// The child's hardware ids as a multi-string; STATUS_BUFFER_TOO_SMALL with
// the bytes needed in *resultLength when the buffer is short.
QVL_KMDF_API NTSTATUS WdfDeviceQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                                             PVOID buffer, PULONG resultLength);
// The same in a new memory object (parent: the attributes', else the device).
QVL_KMDF_API NTSTATUS WdfDeviceAllocAndQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property,
                                                     POOL_TYPE poolType, PWDF_OBJECT_ATTRIBUTES attributes,
                                                     WDFMEMORY* memory);

// Unspecified is 0 and D0 to D3 follow as 1 to 4.
typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3
} DEVICE_POWER_STATE;
// Enabled is tri-state, so use-default differs from off.
typedef struct _WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS {
    ULONG Size;
    DEVICE_POWER_STATE DxState;
    ULONG UserControlOfWakeSettings;
    WDF_TRI_STATE Enabled;
} WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS, *PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS;

// Zeroing leaves UserControlOfWakeSettings 0; DxState becomes D3 and Enabled use-default.
inline void WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings)
{
    std::memset(settings, 0, sizeof(*settings));
    settings->Size = sizeof(*settings);
    settings->DxState = PowerDeviceD3;
    settings->Enabled = WdfUseDefault;
}

// PASSIVE only; stored (the machine never sleeps).
QVL_KMDF_API NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings);

// The resource lists handed to prepare and release hardware.
QVL_KMDF_API ULONG WdfCmResourceListGetCount(WDFCMRESLIST list);
// Null past the end.
QVL_KMDF_API PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index);
// Asks the parent bus for an interface of the device's child; the bus fills
// the caller's record and references it. STATUS_NOT_SUPPORTED when the bus
// has no such interface (or the device no bus).
QVL_KMDF_API NTSTATUS WdfFdoQueryForInterface(WDFDEVICE device, LPCGUID interfaceType, PINTERFACE interface,
                                              USHORT size, USHORT version, PVOID interfaceSpecificData);

// ---------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------
typedef enum _WDF_IO_QUEUE_DISPATCH_TYPE {
    // Invalid is 0. Sequential and Parallel make the framework call the driver's routines; Manual
    // queues are pulled with the retrieve and find calls.
    WdfIoQueueDispatchInvalid = 0,
    WdfIoQueueDispatchSequential,
    WdfIoQueueDispatchParallel,
    WdfIoQueueDispatchManual,
} WDF_IO_QUEUE_DISPATCH_TYPE;

// Each type equals the IRP major code it stands for, so the two compare directly; Other takes the
// value one past IRP_MJ_CLEANUP.
typedef enum _WDF_REQUEST_TYPE {
    WdfRequestTypeCreate = IRP_MJ_CREATE,
    WdfRequestTypeClose = IRP_MJ_CLOSE,
    WdfRequestTypeRead = IRP_MJ_READ,
    WdfRequestTypeWrite = IRP_MJ_WRITE,
    WdfRequestTypeQueryInformation = IRP_MJ_QUERY_INFORMATION,
    WdfRequestTypeSetInformation = IRP_MJ_SET_INFORMATION,
    WdfRequestTypeFlushBuffers = IRP_MJ_FLUSH_BUFFERS,
    WdfRequestTypeDeviceControl = IRP_MJ_DEVICE_CONTROL,
    WdfRequestTypeDeviceControlInternal = IRP_MJ_INTERNAL_DEVICE_CONTROL,
    WdfRequestTypeCleanup = IRP_MJ_CLEANUP,
    WdfRequestTypeOther,
} WDF_REQUEST_TYPE;

// Default receives any request type the queue has no specific routine for.
typedef void EVT_WDF_IO_QUEUE_IO_DEFAULT(WDFQUEUE queue, WDFREQUEST request);
typedef EVT_WDF_IO_QUEUE_IO_DEFAULT* PFN_WDF_IO_QUEUE_IO_DEFAULT;
// length is the request's byte length.
typedef void EVT_WDF_IO_QUEUE_IO_READ(WDFQUEUE queue, WDFREQUEST request, size_t length);
typedef EVT_WDF_IO_QUEUE_IO_READ* PFN_WDF_IO_QUEUE_IO_READ;
typedef void EVT_WDF_IO_QUEUE_IO_WRITE(WDFQUEUE queue, WDFREQUEST request, size_t length);
typedef EVT_WDF_IO_QUEUE_IO_WRITE* PFN_WDF_IO_QUEUE_IO_WRITE;
// Output length comes before input length, unlike the order in the parameters record.
typedef void EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                                size_t inputLength, ULONG ioControlCode);
typedef EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL* PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL;
// Internal device control shares the signature, so one routine can serve both.
typedef EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL EVT_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL;
typedef EVT_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL* PFN_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL;
// Called for a request cancelled while it waits in the queue.
typedef void EVT_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE(WDFQUEUE queue, WDFREQUEST request);
typedef EVT_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE* PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE;
// Completion routine of purge and drain, given the context passed to that call.
typedef void EVT_WDF_IO_QUEUE_STATE(WDFQUEUE queue, WDFCONTEXT context);
typedef EVT_WDF_IO_QUEUE_STATE* PFN_WDF_IO_QUEUE_STATE;

// PowerManaged is tri-state. AllowZeroLengthRequests and DefaultQueue are FALSE and every routine
// null after INIT.
typedef struct _WDF_IO_QUEUE_CONFIG {
    ULONG Size;
    WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
    WDF_TRI_STATE PowerManaged;
    BOOLEAN AllowZeroLengthRequests;
    BOOLEAN DefaultQueue;
    PFN_WDF_IO_QUEUE_IO_DEFAULT EvtIoDefault;
    PFN_WDF_IO_QUEUE_IO_READ EvtIoRead;
    PFN_WDF_IO_QUEUE_IO_WRITE EvtIoWrite;
    PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
    PFN_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL EvtIoInternalDeviceControl;
    PFN_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE EvtIoCanceledOnQueue;
} WDF_IO_QUEUE_CONFIG, *PWDF_IO_QUEUE_CONFIG;

// Zeroes everything and sets the dispatch type, with power management left to the framework's
// default.
inline void WDF_IO_QUEUE_CONFIG_INIT(PWDF_IO_QUEUE_CONFIG config, WDF_IO_QUEUE_DISPATCH_TYPE dispatchType)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->DispatchType = dispatchType;
    config->PowerManaged = WdfUseDefault;
}

// Same, and marks the queue as the device's default queue.
inline void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(PWDF_IO_QUEUE_CONFIG config, WDF_IO_QUEUE_DISPATCH_TYPE dispatchType)
{
    WDF_IO_QUEUE_CONFIG_INIT(config, dispatchType);
    config->DefaultQueue = TRUE;
}

// Queue state bits (ours).
typedef enum _WDF_IO_QUEUE_STATE {
    // Bits combine; WdfIoQueueGetState returns them as a mask, so 0x03 means accepting and
    // dispatching.
    WdfIoQueueAcceptRequests = 0x01,
    WdfIoQueueDispatchRequests = 0x02,
    WdfIoQueueNoRequests = 0x04,
    WdfIoQueueDriverNoRequests = 0x08,
    WdfIoQueuePnpHeld = 0x10,
} WDF_IO_QUEUE_STATE;

// Made under a device; WdfIoQueueGetDevice gives it back.
QVL_KMDF_API NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes,
                                       WDFQUEUE* queue);
QVL_KMDF_API WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);
// Routes one request type to the queue; a type can be routed to a queue other than the default.
QVL_KMDF_API NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE device, WDFQUEUE queue,
                                                           WDF_REQUEST_TYPE requestType);
// Start lets the queue take requests again. Purge and Drain take an optional completion routine
// with its context; the synchronous purge returns when done.
QVL_KMDF_API void WdfIoQueueStart(WDFQUEUE queue);
QVL_KMDF_API void WdfIoQueuePurge(WDFQUEUE queue, PFN_WDF_IO_QUEUE_STATE purgeComplete, WDFCONTEXT context);
QVL_KMDF_API void WdfIoQueuePurgeSynchronously(WDFQUEUE queue);
QVL_KMDF_API void WdfIoQueueDrain(WDFQUEUE queue, PFN_WDF_IO_QUEUE_STATE drainComplete, WDFCONTEXT context);
// Either count pointer receives the number of requests in the queue or held by the driver.
QVL_KMDF_API WDF_IO_QUEUE_STATE WdfIoQueueGetState(WDFQUEUE queue, PULONG queuedRequests, PULONG driverRequests);

// Type says which union member is valid; only Read, Write and DeviceIoControl exist, and other
// types leave the union as INIT zeroed it.
typedef struct _WDF_REQUEST_PARAMETERS {
    USHORT Size;
    UCHAR MinorFunction;
    // A WDF_REQUEST_TYPE, the IRP major code.
    WDF_REQUEST_TYPE Type;
    union {
        struct {
            size_t Length;
            ULONG Key;
            LONGLONG DeviceOffset;
        } Read;
        struct {
            size_t Length;
            ULONG Key;
            LONGLONG DeviceOffset;
        } Write;
        struct {
            size_t OutputBufferLength;
            size_t InputBufferLength;
            ULONG IoControlCode;
            // Only this member carries a buffer pointer; the rest are lengths, keys and offsets.
            PVOID Type3InputBuffer;
        } DeviceIoControl;
    } Parameters;
} WDF_REQUEST_PARAMETERS, *PWDF_REQUEST_PARAMETERS;

// Size is a USHORT here but holds the record's size the same way.
inline void WDF_REQUEST_PARAMETERS_INIT(PWDF_REQUEST_PARAMETERS parameters)
{
    std::memset(parameters, 0, sizeof(*parameters));
    parameters->Size = sizeof(*parameters);
}

// Manual queues: a referenced request after `found` (or from the head),
// STATUS_NO_MORE_ENTRIES at the end, STATUS_NOT_FOUND when `found` has left.
QVL_KMDF_API NTSTATUS WdfIoQueueFindRequest(WDFQUEUE queue, WDFREQUEST found, WDFFILEOBJECT file,
                                            PWDF_REQUEST_PARAMETERS parameters, WDFREQUEST* outRequest);
// Takes the request FindRequest returned out of the queue into outRequest.
QVL_KMDF_API NTSTATUS WdfIoQueueRetrieveFoundRequest(WDFQUEUE queue, WDFREQUEST found, WDFREQUEST* outRequest);
// For manual queues: the next request at the head.
QVL_KMDF_API NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE queue, WDFREQUEST* outRequest);

// ---------------------------------------------------------------------------
// Requests and memory
// ---------------------------------------------------------------------------
typedef void EVT_WDF_REQUEST_CANCEL(WDFREQUEST request);
// Receives the request being cancelled.
typedef EVT_WDF_REQUEST_CANCEL* PFN_WDF_REQUEST_CANCEL;

// Fills a record prepared with WDF_REQUEST_PARAMETERS_INIT.
QVL_KMDF_API void WdfRequestGetParameters(WDFREQUEST request, PWDF_REQUEST_PARAMETERS parameters);
QVL_KMDF_API WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request);
// The file object of the open the request came through.
QVL_KMDF_API WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
// The memory forms return a WDFMEMORY to read with WdfMemoryGetBuffer.
QVL_KMDF_API NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory);
QVL_KMDF_API NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory);
// minimumRequired is the smallest length the caller accepts; length, when given, receives the
// buffer's size.
QVL_KMDF_API NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer,
                                                    size_t* length);
QVL_KMDF_API NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, size_t minimumRequired, PVOID* buffer,
                                                     size_t* length);
// size, when given, receives the buffer's length in bytes.
QVL_KMDF_API PVOID WdfMemoryGetBuffer(WDFMEMORY memory, size_t* size);
// Information travels with the completion; CompleteWithInformation sets it and completes in one
// call.
QVL_KMDF_API void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information);
QVL_KMDF_API ULONG_PTR WdfRequestGetInformation(WDFREQUEST request);
// Completion ends the driver's hold on the request; the handle is not used afterwards.
QVL_KMDF_API void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
QVL_KMDF_API void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
// boost is the priority boost passed with the completion.
QVL_KMDF_API void WdfRequestCompleteWithPriorityBoost(WDFREQUEST request, NTSTATUS status, CCHAR boost);
// cancel is called if the request is cancelled while marked; Unmark returns a status for the race
// with cancellation.
QVL_KMDF_API NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel);
QVL_KMDF_API NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request);
// Polls the request's cancel state instead of registering a routine.
QVL_KMDF_API BOOLEAN WdfRequestIsCanceled(WDFREQUEST request);
// Moves a request the driver holds into another queue.
QVL_KMDF_API NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST request, WDFQUEUE queue);

// ---------------------------------------------------------------------------
// File objects
// ---------------------------------------------------------------------------
QVL_KMDF_API PFILE_OBJECT WdfFileObjectWdmGetFileObject(WDFFILEOBJECT file);
// The device the file object was opened on.
QVL_KMDF_API WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file);

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------
// Spin locks: not recursive, raise to DISPATCH, released by their owner only.
QVL_KMDF_API NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFSPINLOCK* lock);
// Acquire raises the caller to DISPATCH and release restores it, on the same thread.
QVL_KMDF_API void WdfSpinLockAcquire(WDFSPINLOCK lock);
QVL_KMDF_API void WdfSpinLockRelease(WDFSPINLOCK lock);
// Wait locks: a timeout (100-ns units, negative relative; null waits for
// ever, 0 tries) gives STATUS_TIMEOUT; waiting needs PASSIVE.
QVL_KMDF_API NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFWAITLOCK* lock);
// timeout points at a LONGLONG; a relative wait is a negative value, as the WDF_REL_TIMEOUT macros
// build.
QVL_KMDF_API NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK lock, PLONGLONG timeout);
// Called by the thread that acquired.
QVL_KMDF_API void WdfWaitLockRelease(WDFWAITLOCK lock);

// ---------------------------------------------------------------------------
// DPCs and timers (run on the device's DPC thread at DISPATCH)
// ---------------------------------------------------------------------------
typedef void EVT_WDF_DPC(WDFDPC dpc);
// The routine gets the DPC handle; its parent comes from WdfDpcGetParentObject.
typedef EVT_WDF_DPC* PFN_WDF_DPC;
// AutomaticSerialization is TRUE after INIT.
typedef struct _WDF_DPC_CONFIG {
    ULONG Size;
    PFN_WDF_DPC EvtDpcFunc;
    BOOLEAN AutomaticSerialization;
} WDF_DPC_CONFIG, *PWDF_DPC_CONFIG;

// Zeroes the record, sets the routine and turns serialization on.
inline void WDF_DPC_CONFIG_INIT(PWDF_DPC_CONFIG config, PFN_WDF_DPC function)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->EvtDpcFunc = function;
    config->AutomaticSerialization = TRUE;
}

// The parent comes from the attributes' ParentObject.
QVL_KMDF_API NTSTATUS WdfDpcCreate(PWDF_DPC_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes, WDFDPC* dpc);
// FALSE when the DPC is queued and has not started; one enqueued while it
// runs runs again.
QVL_KMDF_API BOOLEAN WdfDpcEnqueue(WDFDPC dpc);
// The parent object given at creation.
QVL_KMDF_API WDFOBJECT WdfDpcGetParentObject(WDFDPC dpc);

// The routine gets the timer handle; its parent comes from WdfTimerGetParentObject.
typedef void EVT_WDF_TIMER(WDFTIMER timer);
typedef EVT_WDF_TIMER* PFN_WDF_TIMER;
// Period is 0 after INIT; AutomaticSerialization is TRUE.
typedef struct _WDF_TIMER_CONFIG {
    ULONG Size;
    PFN_WDF_TIMER EvtTimerFunc;
    ULONG Period;
    BOOLEAN AutomaticSerialization;
} WDF_TIMER_CONFIG, *PWDF_TIMER_CONFIG;

// Zeroes the record, so Period is 0, sets the routine and turns serialization on.
inline void WDF_TIMER_CONFIG_INIT(PWDF_TIMER_CONFIG config, PFN_WDF_TIMER function)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->EvtTimerFunc = function;
    config->AutomaticSerialization = TRUE;
}

// The parent comes from the attributes' ParentObject.
QVL_KMDF_API NTSTATUS WdfTimerCreate(PWDF_TIMER_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes, WDFTIMER* timer);
// dueTime in 100-ns units: negative relative, positive absolute (platform
// clock). TRUE when the timer was set already (it restarts).
QVL_KMDF_API BOOLEAN WdfTimerStart(WDFTIMER timer, LONGLONG dueTime);
// TRUE when the timer was set; a run already due still happens.
QVL_KMDF_API BOOLEAN WdfTimerStop(WDFTIMER timer, BOOLEAN wait);
// The parent object given at creation.
QVL_KMDF_API WDFOBJECT WdfTimerGetParentObject(WDFTIMER timer);

// The cast comes before the multiply, so 500000 ms gives -5000000000 without 32-bit overflow; 5 ms
// gives -50000.
#define WDF_REL_TIMEOUT_IN_MS(ms) (-static_cast<LONGLONG>(ms) * 10000)
// 250 us gives -2500.
#define WDF_REL_TIMEOUT_IN_US(us) (-static_cast<LONGLONG>(us) * 10)

// ---------------------------------------------------------------------------
// Collections and strings
// ---------------------------------------------------------------------------
// Not locked inside: the driver's own lock guards a collection.
QVL_KMDF_API NTSTATUS WdfCollectionCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFCOLLECTION* collection);
// Add takes any object handle; an index runs from 0 below WdfCollectionGetCount.
QVL_KMDF_API NTSTATUS WdfCollectionAdd(WDFCOLLECTION collection, WDFOBJECT object);
QVL_KMDF_API void WdfCollectionRemove(WDFCOLLECTION collection, WDFOBJECT object);
// Removes by position; Remove takes the object itself.
QVL_KMDF_API void WdfCollectionRemoveItem(WDFCOLLECTION collection, ULONG index);
QVL_KMDF_API ULONG WdfCollectionGetCount(WDFCOLLECTION collection);
QVL_KMDF_API WDFOBJECT WdfCollectionGetItem(WDFCOLLECTION collection, ULONG index);

// initial is copied into the object.
QVL_KMDF_API NTSTATUS WdfStringCreate(PCUNICODE_STRING initial, PWDF_OBJECT_ATTRIBUTES attributes, WDFSTRING* string);
// The counted string points into the object until it is deleted.
QVL_KMDF_API void WdfStringGetUnicodeString(WDFSTRING string, PUNICODE_STRING value);

// ---------------------------------------------------------------------------
// Registry (PASSIVE only): the one registry of the process
// ---------------------------------------------------------------------------
#define PLUGPLAY_REGKEY_DEVICE 1u
// "SYSTEM\CurrentControlSet\Services\<service>\Parameters", created if missing.
QVL_KMDF_API NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK access,
                                                         PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* key);
// PLUGPLAY_REGKEY_DEVICE: "Enum\<instance path>\Device Parameters".
QVL_KMDF_API NTSTATUS WdfDeviceOpenRegistryKey(WDFDEVICE device, ULONG keyType, ACCESS_MASK access,
                                               PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* key);
// Missing: STATUS_OBJECT_NAME_NOT_FOUND; not a DWORD: STATUS_OBJECT_TYPE_MISMATCH.
QVL_KMDF_API NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, PULONG value);
// Writes value as a DWORD under valueName.
QVL_KMDF_API NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG value);
// Too small: STATUS_BUFFER_OVERFLOW with the bytes needed in *valueByteLength.
QVL_KMDF_API NTSTATUS WdfRegistryQueryUnicodeString(WDFKEY key, PCUNICODE_STRING valueName, PUSHORT valueByteLength,
                                                    PUNICODE_STRING value);
// Closes a key opened by either open call.
QVL_KMDF_API void WdfRegistryClose(WDFKEY key);

// ---------------------------------------------------------------------------
// WMI: providers (a data block's GUID) and their instances, kept in the
// machine's WMI table while registered
// ---------------------------------------------------------------------------
typedef struct _WDF_WMI_PROVIDER_CONFIG {
    // Guid names the data block; Flags and MinInstanceBufferSize are zero after INIT.
    ULONG Size;
    GUID Guid;
    ULONG Flags;
    ULONG MinInstanceBufferSize;
} WDF_WMI_PROVIDER_CONFIG, *PWDF_WMI_PROVIDER_CONFIG;

// Copies the GUID by value, so the caller's GUID need not outlive the config.
inline void WDF_WMI_PROVIDER_CONFIG_INIT(PWDF_WMI_PROVIDER_CONFIG config, const GUID* guid)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->Guid = *guid;
}

// bufferUsed receives the bytes written into outBuffer.
typedef NTSTATUS EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE(WDFWMIINSTANCE instance, ULONG outBufferSize, PVOID outBuffer,
                                                     PULONG bufferUsed);
// Pointer form of the query routine, stored in the instance config.
typedef EVT_WDF_WMI_INSTANCE_QUERY_INSTANCE* PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE;

// Names its provider either by Provider or by ProviderConfig. Register and UseContextForQuery are
// FALSE after INIT.
typedef struct _WDF_WMI_INSTANCE_CONFIG {
    ULONG Size;
    WDFWMIPROVIDER Provider;
    PWDF_WMI_PROVIDER_CONFIG ProviderConfig;
    BOOLEAN UseContextForQuery;
    BOOLEAN Register;
    PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE EvtWmiInstanceQueryInstance;
} WDF_WMI_INSTANCE_CONFIG, *PWDF_WMI_INSTANCE_CONFIG;

// Zeroes everything, so ProviderConfig and the query routine are null, then sets the provider.
inline void WDF_WMI_INSTANCE_CONFIG_INIT_PROVIDER(PWDF_WMI_INSTANCE_CONFIG config, WDFWMIPROVIDER provider)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->Provider = provider;
}

// The provider is made under the device; instances are then made under it.
QVL_KMDF_API NTSTATUS WdfWmiProviderCreate(WDFDEVICE device, PWDF_WMI_PROVIDER_CONFIG config,
                                           PWDF_OBJECT_ATTRIBUTES attributes, WDFWMIPROVIDER* provider);
// The instance's provider comes from the config's Provider or ProviderConfig.
QVL_KMDF_API NTSTATUS WdfWmiInstanceCreate(WDFDEVICE device, PWDF_WMI_INSTANCE_CONFIG config,
                                           PWDF_OBJECT_ATTRIBUTES attributes, WDFWMIINSTANCE* instance);
// The device the instance was made under.
QVL_KMDF_API WDFDEVICE WdfWmiInstanceGetDevice(WDFWMIINSTANCE instance);

// Writes a WMI string (u16 byte length, then the characters) at buffer;
// STATUS_BUFFER_TOO_SMALL when it does not fit. *requiredSize: the bytes it
// takes either way.
QVL_KMDF_API NTSTATUS WDF_WMI_BUFFER_APPEND_STRING(PVOID buffer, ULONG bufferLength, PCUNICODE_STRING string,
                                                   PULONG requiredSize);

// ---------------------------------------------------------------------------
// DMA over the simulated physical memory (64-bit scatter-gather, duplex)
// ---------------------------------------------------------------------------
typedef enum _WDF_DMA_PROFILE { WdfDmaProfileInvalid = 0, WdfDmaProfileScatterGather64Duplex = 6 } WDF_DMA_PROFILE;
// ReadFromDevice is 0 and WriteToDevice 1.
typedef enum _WDF_DMA_DIRECTION {
    WdfDmaDirectionReadFromDevice = 0,
    WdfDmaDirectionWriteToDevice = 1
} WDF_DMA_DIRECTION;

// Each step takes the enabler and returns a status.
typedef NTSTATUS EVT_WDF_DMA_ENABLER_STEP(WDFDMAENABLER enabler);
typedef EVT_WDF_DMA_ENABLER_STEP* PFN_WDF_DMA_ENABLER_STEP;

// Every step routine is null after INIT; the driver sets those it needs.
typedef struct _WDF_DMA_ENABLER_CONFIG {
    ULONG Size;
    WDF_DMA_PROFILE Profile;
    size_t MaximumLength;
    PFN_WDF_DMA_ENABLER_STEP EvtDmaEnablerFill;
    PFN_WDF_DMA_ENABLER_STEP EvtDmaEnablerFlush;
    PFN_WDF_DMA_ENABLER_STEP EvtDmaEnablerEnable;
    PFN_WDF_DMA_ENABLER_STEP EvtDmaEnablerDisable;
    PFN_WDF_DMA_ENABLER_STEP EvtDmaEnablerSelfManagedIoStart;
    PFN_WDF_DMA_ENABLER_STEP EvtDmaEnablerSelfManagedIoStop;
} WDF_DMA_ENABLER_CONFIG, *PWDF_DMA_ENABLER_CONFIG;

// Zeroes every step and sets the profile and the maximum length.
inline void WDF_DMA_ENABLER_CONFIG_INIT(PWDF_DMA_ENABLER_CONFIG config, WDF_DMA_PROFILE profile, size_t maximumLength)
{
    std::memset(config, 0, sizeof(*config));
    config->Size = sizeof(*config);
    config->Profile = profile;
    config->MaximumLength = maximumLength;
}

// Address is physical; Length is the byte count of the run.
typedef struct _SCATTER_GATHER_ELEMENT {
    PHYSICAL_ADDRESS Address;
    ULONG Length;
    ULONG_PTR Reserved;
} SCATTER_GATHER_ELEMENT, *PSCATTER_GATHER_ELEMENT;

// Elements is declared with one entry but holds NumberOfElements; a list of 3 needs
// sizeof(SCATTER_GATHER_LIST) plus two more elements.
typedef struct _SCATTER_GATHER_LIST {
    ULONG NumberOfElements;
    ULONG_PTR Reserved;
    SCATTER_GATHER_ELEMENT Elements[1];
} SCATTER_GATHER_LIST, *PSCATTER_GATHER_LIST;

// Receives the transaction, the device, the context passed to Execute, the direction and the built
// list.
typedef BOOLEAN EVT_WDF_PROGRAM_DMA(WDFDMATRANSACTION transaction, WDFDEVICE device, WDFCONTEXT context,
                                    WDF_DMA_DIRECTION direction, PSCATTER_GATHER_LIST list);
// Pointer form given to WdfDmaTransactionInitialize.
typedef EVT_WDF_PROGRAM_DMA* PFN_WDF_PROGRAM_DMA;

// Only the 64-bit scatter-gather duplex profile. The device's D0 entry
// calls fill, enable and self-managed start; its exit the reverse.
QVL_KMDF_API NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, PWDF_DMA_ENABLER_CONFIG config,
                                          PWDF_OBJECT_ATTRIBUTES attributes, WDFDMAENABLER* enabler);
// Sets the limit at which Execute cuts the list.
QVL_KMDF_API void WdfDmaEnablerSetMaximumScatterGatherElements(WDFDMAENABLER enabler, size_t maximumElements);
// Reports the enabler's maximum length; Execute covers at most this many bytes.
QVL_KMDF_API size_t WdfDmaEnablerGetMaximumLength(WDFDMAENABLER enabler);
QVL_KMDF_API size_t WdfDmaEnablerGetFragmentLength(WDFDMAENABLER enabler, WDF_DMA_DIRECTION direction);
// Reports the element limit set above.
QVL_KMDF_API size_t WdfDmaEnablerGetMaximumScatterGatherElements(WDFDMAENABLER enabler);

// Made under an enabler, then initialised per transfer.
QVL_KMDF_API NTSTATUS WdfDmaTransactionCreate(WDFDMAENABLER enabler, PWDF_OBJECT_ATTRIBUTES attributes,
                                              WDFDMATRANSACTION* transaction);
// length 0: STATUS_INVALID_PARAMETER; a range outside the locked MDL is a
// breach.
QVL_KMDF_API NTSTATUS WdfDmaTransactionInitialize(WDFDMATRANSACTION transaction, PFN_WDF_PROGRAM_DMA evtProgramDma,
                                                  WDF_DMA_DIRECTION direction, PMDL mdl, PVOID virtualAddress,
                                                  size_t length);
// Builds one list for the first min(length, maximum length) bytes (adjacent
// frames merged, cut at the element limit) and calls the program routine
// once, at DISPATCH, on this thread.
QVL_KMDF_API NTSTATUS WdfDmaTransactionExecute(WDFDMATRANSACTION transaction, WDFCONTEXT context);
// finalLength is the byte count the device moved; status receives the transaction's result.
QVL_KMDF_API BOOLEAN WdfDmaTransactionDmaCompletedFinal(WDFDMATRANSACTION transaction, size_t finalLength,
                                                        NTSTATUS* status);
