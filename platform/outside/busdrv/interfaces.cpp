// Interface queries of a child: the standard bus interface (configuration
// space), the helper interface (device names), the resources interface
// (the child's window) and, in isr.cpp, the interrupt interface.
#include "bus_internal.h"

#include "kmdf/src/framework.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qvl::busdrv {

namespace {

// One-shot settings: Query and ResourcesGet each take the current value with exchange and put None
// back, so a knob set once affects only the next call of its kind.
std::atomic<QueryKnob> g_knob{QueryKnob::None};
std::atomic<ResourceKnob> g_resourceKnob{ResourceKnob::None};

// The context is the ChildRecord that FillHeader stored in the interface header, so every function
// handed out here reaches its child through it.
ChildRecord& Of(PVOID context) { return *static_cast<ChildRecord*>(context); }

void Reference(PVOID context) { ++Of(context).references; }

// Each interface handed out and each descriptor list held adds a reference. A decrement that would
// take the count below zero is undone and reported as a breach, so the count never stays negative.
void Dereference(PVOID context)
{
    if (--Of(context).references < 0) {
        ++Of(context).references;
        kmdf::Breach("bus interface dereferenced more often than referenced", nullptr, "InterfaceDereference");
    }
}

// Configuration space, a byte at a time: the bytes moved.
ULONG MoveConfig(PVOID context, ULONG type, PVOID buffer, ULONG offset, ULONG length, bool write)
{
    if (type != PCI_WHICHSPACE_CONFIG || buffer == nullptr) return 0;
    sim::PciFunction& pci = *Of(context).bus->board->pci;
    auto* bytes = static_cast<uint8_t*>(buffer);
    ULONG moved = 0;
    // Bytes move one at a time until length is reached or an access fails, and the return is how
    // many moved, so a read that stops early leaves the rest of the buffer untouched. Example:
    // offset 0xFFFFFFFE and length 4 move two bytes and return 2.
    for (; moved < length; ++moved) {
        // The caller's offset and length are summed in 64 bits: a range
        // past the top of the 32-bit offsets ends there, never wraps to 0.
        const uint64_t at = uint64_t(offset) + moved;
        if (at > UINT32_MAX) break;
        // For a write, the byte comes from the caller's buffer. For a read, this starting value is
        // replaced by what ConfigRead returns.
        uint32_t value = bytes[moved];
        bool ok = write ? pci.ConfigWrite(uint32_t(at), 1, value) : pci.ConfigRead(uint32_t(at), 1, value);
        if (!ok) break;
        if (!write) bytes[moved] = static_cast<uint8_t>(value);
    }
    return moved;
}

ULONG GetBusData(PVOID context, ULONG type, PVOID buffer, ULONG offset, ULONG length)
{
    return MoveConfig(context, type, buffer, offset, length, false);
}

ULONG SetBusData(PVOID context, ULONG type, PVOID buffer, ULONG offset, ULONG length)
{
    return MoveConfig(context, type, buffer, offset, length, true);
}

NTSTATUS RegisterDeviceName(PVOID context, PCUNICODE_STRING name)
{
    if (name == nullptr || name->Buffer == nullptr || name->Length == 0) return STATUS_INVALID_PARAMETER;
    BoardBus& bus = *Of(context).bus;
    // names is shared by every child of the board, so both adding a name and listing the names
    // hold namesLock.
    std::lock_guard<std::mutex> lock(bus.namesLock);
    bus.names.emplace_back(name->Buffer, name->Length / sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS GetVirtualDeviceNames(PVOID context, PUNICODE_STRING names)
{
    if (names == nullptr || names->Buffer == nullptr) return STATUS_INVALID_PARAMETER;
    BoardBus& bus = *Of(context).bus;
    std::lock_guard<std::mutex> lock(bus.namesLock);
    // The result is a multi-string: each name ends with a null and one more null closes the list.
    // Names "a" and "b" give a\0b\0\0, five characters; no names give two nulls. Length counts all
    // but the last two characters: 3 × 2 = 6 bytes here, 0 for an empty list.
    std::u16string list;
    for (const std::u16string& name : bus.names) list += name + u'\0';
    if (list.empty()) list += u'\0';
    list += u'\0';
    // MaximumLength must hold the whole list, both closing nulls included; when it is too small
    // nothing is copied.
    if (list.size() * sizeof(WCHAR) > names->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::copy(list.begin(), list.end(), names->Buffer);
    names->Length = static_cast<USHORT>((list.size() - 2) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS ResourcesGet(PVOID context, PULONGLONG handle, PVBC_BUS_RESOURCE_DESCRIPTOR* descriptors, PULONG count)
{
    if (handle == nullptr || descriptors == nullptr || count == nullptr) return STATUS_INVALID_PARAMETER;
    ChildRecord& child = Of(context);
    // TwoDescriptors gives two identical descriptors of the child's window. ZeroLength and
    // NotMemory spoil only the first one.
    const ResourceKnob knob = g_resourceKnob.exchange(ResourceKnob::None);
    const ULONG n = knob == ResourceKnob::TwoDescriptors ? 2 : 1;
    // The array is allocated here and freed by ResourcesRelease; its address doubles as the handle
    // returned to the caller.
    auto* list = new VBC_BUS_RESOURCE_DESCRIPTOR[n]{};
    for (ULONG i = 0; i < n; ++i) {
        list[i].Type = VBC_BUS_RESOURCE_MEMORY;
        list[i].Length = child.window.size;
        // The window's bus address is the board's window base plus the child's offset within it.
        list[i].PhysicalAddress = child.bus->board->pci->WindowBusAddress() + child.window.offset;
    }
    if (knob == ResourceKnob::ZeroLength) list[0].Length = 0;
    if (knob == ResourceKnob::NotMemory) list[0].Type = VBC_BUS_RESOURCE_MEMORY + 1;
    ++child.references; // the list is held until released
    *handle = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(list));
    *descriptors = list;
    *count = n;
    return STATUS_SUCCESS;
}

NTSTATUS ResourcesRelease(PVOID context, ULONGLONG handle, PVBC_BUS_RESOURCE_DESCRIPTOR descriptors, ULONG)
{
    // The handle must be the address ResourcesGet returned for these same descriptors. Anything
    // else, 0 included, is refused before anything is freed or the reference is dropped.
    if (handle == 0 || reinterpret_cast<PVBC_BUS_RESOURCE_DESCRIPTOR>(static_cast<uintptr_t>(handle)) != descriptors)
        return STATUS_INVALID_PARAMETER;
    delete[] descriptors;
    --Of(context).references;
    return STATUS_SUCCESS;
}

void FillHeader(ChildRecord& child, PINTERFACE header, USHORT size)
{
    header->Size = size;
    header->Version = VBC_BUS_INTERFACE_VERSION;
    header->Reserved = 0;
    header->Context = &child;
    header->InterfaceReference = Reference;
    header->InterfaceDereference = Dereference;
}

// Knobs: a wrong tag or a null function in the interface just filled.
void Spoil(QueryKnob knob, PINTERFACE interface, USHORT size)
{
    // Only the first byte past the INTERFACE header is flipped, and only when the interface
    // extends beyond the header.
    if (knob == QueryKnob::WrongTag && size > sizeof(INTERFACE))
        reinterpret_cast<uint8_t*>(interface)[sizeof(INTERFACE)] ^= 0xFF;
    // Pointer-sized bytes eight past the header are zeroed, only when the interface reaches at
    // least 16 bytes past the header.
    if (knob == QueryKnob::NullFunction && size >= sizeof(INTERFACE) + 16)
        std::memset(reinterpret_cast<uint8_t*>(interface) + sizeof(INTERFACE) + 8, 0, sizeof(void*));
}

} // namespace

void SetQueryKnob(QueryKnob knob) { g_knob.store(knob); }
void SetResourceKnob(ResourceKnob knob) { g_resourceKnob.store(knob); }

// The GUID picks the size the caller must pass; an unknown GUID leaves expected at 0 and is not
// supported. The knob is taken before any check, so even a refused query consumes it. On success
// the interface is zeroed and filled, and it holds one reference on the child, which the caller
// returns through InterfaceDereference.
NTSTATUS Query(ChildRecord& child, const GUID& type, PINTERFACE interface, USHORT size, USHORT version)
{
    USHORT expected = 0;
    if (type == GUID_BUS_INTERFACE_STANDARD) expected = sizeof(BUS_INTERFACE_STANDARD);
    if (type == GUID_VBC_BUS_HELPER_INTERFACE) expected = sizeof(VBC_BUS_HELPER_INTERFACE);
    if (type == GUID_VBC_BUS_RESOURCES_INTERFACE) expected = sizeof(VBC_BUS_RESOURCES_INTERFACE);
    if (type == GUID_VBC_BUS_ISR_INTERFACE) expected = sizeof(VBC_BUS_ISR_INTERFACE);
    QueryKnob knob = g_knob.exchange(QueryKnob::None);
    if (expected == 0 || knob == QueryKnob::Refuse) return STATUS_NOT_SUPPORTED;
    // Size and version must both match exactly, so a larger caller structure is refused as well.
    if (size != expected || version != VBC_BUS_INTERFACE_VERSION) return STATUS_INVALID_PARAMETER;
    std::memset(interface, 0, size);
    FillHeader(child, interface, size);
    if (type == GUID_BUS_INTERFACE_STANDARD) {
        auto* standard = reinterpret_cast<PBUS_INTERFACE_STANDARD>(interface);
        standard->GetBusData = GetBusData;
        standard->SetBusData = SetBusData;
        // The standard interface has no tag: a knob spoils a function.
        if (knob == QueryKnob::NullFunction) standard->GetBusData = nullptr;
    } else if (type == GUID_VBC_BUS_HELPER_INTERFACE) {
        auto* helper = reinterpret_cast<PVBC_BUS_HELPER_INTERFACE>(interface);
        helper->Tag = VBC_BUS_HELPER_TAG;
        helper->BoardNumber = child.bus->number;
        helper->pFnRegisterDeviceName = RegisterDeviceName;
        helper->pFnGetVirtualDeviceNames = GetVirtualDeviceNames;
    } else if (type == GUID_VBC_BUS_RESOURCES_INTERFACE) {
        auto* resources = reinterpret_cast<PVBC_BUS_RESOURCES_INTERFACE>(interface);
        resources->Tag = VBC_BUS_RESOURCES_TAG;
        resources->pFnVbcBusResourcesGet = ResourcesGet;
        resources->pFnVbcBusResourcesRelease = ResourcesRelease;
    } else {
        // Only the four known GUIDs reach this point, so the remaining case is the interrupt
        // interface.
        FillIsrInterface(reinterpret_cast<PVBC_BUS_ISR_INTERFACE>(interface));
    }
    // Tagged interfaces are spoiled after they are filled, so a knob overwrites values just
    // written.
    if (type != GUID_BUS_INTERFACE_STANDARD) Spoil(knob, interface, size);
    ++child.references;
    return STATUS_SUCCESS;
}

} // namespace qvl::busdrv
