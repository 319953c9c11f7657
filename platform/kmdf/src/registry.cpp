// The kernel's registry calls on the process's one registry: framework keys,
// Zw keys by object name, and the device map's values.
#include "framework.h"
#include "kmdf/test.h"
#include "registry_store.h"

#include <algorithm>

namespace qvl::kmdf {

namespace {

// Wraps a store key in a framework object, so WdfRegistryClose can delete it through DeleteObject.
struct KeyObject : Object {
    static constexpr Kind kKind = Kind::Key;
    KeyObject() : Object(Kind::Key) { }
    reg::Key key;
};

// A Zw handle: not a framework object, counted with the driver's pool.
struct ZwKey {
    // ZwQueryValueKey and ZwClose check this tag to turn away handles that are not ZwKey.
    static constexpr uint32_t kMagic = 0x5A574B59; // "ZWKY"
    uint32_t magic = kMagic;
    reg::Key key;
};

std::atomic<unsigned> g_failKeyOpen{0};

bool FailThisKeyOpen()
{
    // Each call counts down from the value FailNthKeyOpen stored and fails exactly when the count
    // goes from 1 to 0. With n = 3, the third open fails, and later opens succeed because the
    // count stays 0.
    unsigned n = g_failKeyOpen.load();
    while (n != 0)
        if (g_failKeyOpen.compare_exchange_weak(n, n - 1)) return n == 1;
    return false;
}

// UTF-16 to the store's 8-bit names (characters above 0x7F as '?').
std::string Narrow(const char16_t* text, size_t chars)
{
    std::string out;
    out.reserve(chars);
    // Copying stops at the first NUL or after chars units. For example, u"Ab\xE9" with chars = 3
    // gives "Ab?".
    for (size_t i = 0; i < chars && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

std::string Narrow(PCUNICODE_STRING text)
{
    if (text == nullptr || text->Buffer == nullptr) return {};
    // Length is in bytes, so a UNICODE_STRING with Length 6 yields three characters. A null string
    // or a null buffer gives an empty name.
    return Narrow(text->Buffer, text->Length / sizeof(WCHAR));
}

std::string Narrow(PCWSTR text)
{
    if (text == nullptr) return {};
    size_t n = 0;
    while (text[n] != 0) ++n;
    return Narrow(text, n);
}

NTSTATUS FromError(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_KEY_DELETED:
        return STATUS_INVALID_HANDLE;
    default:
        // Every error not listed here becomes STATUS_UNSUCCESSFUL.
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS OpenKey(const std::string& path, bool create, reg::Key* out)
{
    // The level check and the failure injection both run before the store is touched. Paths are
    // taken relative to HKEY_LOCAL_MACHINE.
    if (!LevelAtMost(PASSIVE_LEVEL, "registry key open")) return STATUS_INVALID_DEVICE_STATE;
    if (FailThisKeyOpen()) return STATUS_INSUFFICIENT_RESOURCES;
    reg::Key root = reg::Root(HKEY_LOCAL_MACHINE);
    return FromError(create ? reg::Create(root, path, out) : reg::Open(root, path, out));
}

NTSTATUS WrapKey(const reg::Key& key, Object* parent, PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* out)
{
    auto* object = new KeyObject;
    object->key = key;
    object->driver = parent->driver;
    // The new key's parent is the given object. On failure *out is left unchanged, and the public
    // callers have already cleared it.
    NTSTATUS status = Attach(object, attributes, parent);
    if (NT_SUCCESS(status)) *out = HandleOf<WDFKEY>(object);
    return status;
}

KeyObject* KeyOf(WDFKEY handle, const char* call)
{
    if (!LevelAtMost(PASSIVE_LEVEL, call)) return nullptr;
    return As<KeyObject>(handle, call);
}

constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr const char* kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";

// "\Registry\Machine\X" → "X"; empty for any other name.
std::string MachinePath(const std::string& name)
{
    static const std::string prefix = "\\registry\\machine\\";
    // A name no longer than the prefix, the bare prefix included, gives an empty path. Only the
    // prefix is compared case-insensitively.
    if (name.size() <= prefix.size()) return {};
    std::string head = name.substr(0, prefix.size());
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head == prefix ? name.substr(prefix.size()) : std::string{};
}

} // namespace

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER handle, ACCESS_MASK,
                                                         PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* key)
{
    if (key == nullptr) return STATUS_INVALID_PARAMETER;
    *key = nullptr;
    Driver* driver = As<Driver>(handle, "WdfDriverOpenParametersRegistryKey");
    if (driver == nullptr) return STATUS_INVALID_HANDLE;
    qvl::reg::Key opened;
    // The key is created when it is missing. With service "x", the path is
    // SYSTEM\CurrentControlSet\Services\x\Parameters. The access mask is ignored.
    NTSTATUS status = OpenKey(kServices + driver->service + "\\Parameters", true, &opened);
    return NT_SUCCESS(status) ? WrapKey(opened, driver, attributes, key) : status;
}

QVL_KMDF_API NTSTATUS WdfDeviceOpenRegistryKey(WDFDEVICE handle, ULONG keyType, ACCESS_MASK,
                                               PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* key)
{
    if (key == nullptr) return STATUS_INVALID_PARAMETER;
    *key = nullptr;
    Device* device = As<Device>(handle, "WdfDeviceOpenRegistryKey");
    if (device == nullptr) return STATUS_INVALID_HANDLE;
    // Only the device key type is served, and only for a device with an instance path. That key
    // lives under Enum\<instance>\Device Parameters.
    if (keyType != PLUGPLAY_REGKEY_DEVICE || device->instancePath.empty()) return STATUS_INVALID_PARAMETER;
    qvl::reg::Key opened;
    NTSTATUS status = OpenKey(kEnum + device->instancePath + "\\Device Parameters", true, &opened);
    return NT_SUCCESS(status) ? WrapKey(opened, device, attributes, key) : status;
}

QVL_KMDF_API NTSTATUS WdfRegistryQueryULong(WDFKEY handle, PCUNICODE_STRING valueName, PULONG value)
{
    KeyObject* key = KeyOf(handle, "WdfRegistryQueryULong");
    if (key == nullptr || value == nullptr) return STATUS_INVALID_PARAMETER;
    qvl::reg::Value stored;
    NTSTATUS status = FromError(qvl::reg::Query(key->key, Narrow(valueName), &stored));
    if (!NT_SUCCESS(status)) return status;
    // The value must be REG_DWORD of exactly four bytes. Any other type or size is a type
    // mismatch.
    if (stored.type != REG_DWORD || stored.data.size() != sizeof(ULONG)) return STATUS_OBJECT_TYPE_MISMATCH;
    std::memcpy(value, stored.data.data(), sizeof(ULONG));
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS WdfRegistryAssignULong(WDFKEY handle, PCUNICODE_STRING valueName, ULONG value)
{
    KeyObject* key = KeyOf(handle, "WdfRegistryAssignULong");
    if (key == nullptr) return STATUS_INVALID_PARAMETER;
    return FromError(qvl::reg::Set(key->key, Narrow(valueName), REG_DWORD, &value, sizeof value));
}

QVL_KMDF_API NTSTATUS WdfRegistryQueryUnicodeString(WDFKEY handle, PCUNICODE_STRING valueName, PUSHORT valueByteLength,
                                                    PUNICODE_STRING value)
{
    KeyObject* key = KeyOf(handle, "WdfRegistryQueryUnicodeString");
    if (key == nullptr) return STATUS_INVALID_PARAMETER;
    qvl::reg::Value stored;
    NTSTATUS status = FromError(qvl::reg::Query(key->key, Narrow(valueName), &stored));
    if (!NT_SUCCESS(status)) return status;
    if (stored.type != REG_SZ && stored.type != REG_EXPAND_SZ) return STATUS_OBJECT_TYPE_MISMATCH;
    // The store holds one byte per character, so the length counts bytes up to the first NUL.
    // "abc" gives 3 characters, reported as 6 bytes and capped at 0xFFFE.
    size_t chars = std::find(stored.data.begin(), stored.data.end(), 0) - stored.data.begin();
    size_t bytes = std::min<size_t>(chars * sizeof(WCHAR), 0xFFFE);
    if (valueByteLength != nullptr) *valueByteLength = static_cast<USHORT>(bytes);
    // Passing a null value asks only for the length. Each stored byte is widened into one WCHAR,
    // and no terminator is written.
    if (value == nullptr) return STATUS_SUCCESS;
    if (value->Buffer == nullptr || value->MaximumLength < bytes) return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < bytes / sizeof(WCHAR); ++i) value->Buffer[i] = static_cast<unsigned char>(stored.data[i]);
    value->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

QVL_KMDF_API void WdfRegistryClose(WDFKEY handle)
{
    KeyObject* key = As<KeyObject>(handle, "WdfRegistryClose");
    if (key != nullptr) DeleteObject(key);
}

QVL_KMDF_API NTSTATUS ZwOpenKey(PHANDLE out, ACCESS_MASK, POBJECT_ATTRIBUTES attributes)
{
    if (out == nullptr || attributes == nullptr || attributes->ObjectName == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    // Only absolute names under \Registry\Machine are accepted. Keys are opened without being
    // created.
    if (attributes->RootDirectory != nullptr) return STATUS_NOT_SUPPORTED;
    std::string path = MachinePath(Narrow(attributes->ObjectName));
    if (path.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    qvl::reg::Key opened;
    NTSTATUS status = OpenKey(path, false, &opened);
    if (!NT_SUCCESS(status)) return status;
    *out = new ZwKey{ZwKey::kMagic, opened};
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS ZwQueryValueKey(HANDLE handle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                                      PVOID information, ULONG length, PULONG resultLength)
{
    auto* key = static_cast<ZwKey*>(handle);
    if (key == nullptr || key->magic != ZwKey::kMagic) return STATUS_INVALID_HANDLE;
    if (!LevelAtMost(PASSIVE_LEVEL, "ZwQueryValueKey")) return STATUS_INVALID_DEVICE_STATE;
    if (infoClass != KeyValuePartialInformation || resultLength == nullptr) return STATUS_INVALID_PARAMETER;
    qvl::reg::Value stored;
    NTSTATUS status = FromError(qvl::reg::Query(key->key, Narrow(valueName), &stored));
    if (!NT_SUCCESS(status)) return status;
    // Each byte becomes a little-endian UTF-16 unit with a zero high byte. "ab\0" (3 bytes)
    // becomes 6 bytes.
    if (stored.type == REG_SZ || stored.type == REG_EXPAND_SZ || stored.type == REG_MULTI_SZ) {
        // The store keeps 8-bit text; the kernel reads UTF-16.
        std::vector<uint8_t> wide(stored.data.size() * 2, 0);
        for (size_t i = 0; i < stored.data.size(); ++i) wide[2 * i] = stored.data[i];
        stored.data.swap(wide);
    }
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG needed = header + static_cast<ULONG>(stored.data.size());
    *resultLength = needed;
    if (information == nullptr || length < header) return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
    info->TitleIndex = 0;
    info->Type = stored.type;
    info->DataLength = static_cast<ULONG>(stored.data.size());
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    if (!stored.data.empty()) std::memcpy(info->Data, stored.data.data(), stored.data.size());
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS ZwClose(HANDLE handle)
{
    auto* key = static_cast<ZwKey*>(handle);
    if (key == nullptr || key->magic != ZwKey::kMagic) return STATUS_INVALID_HANDLE;
    // The tag is cleared before the block is freed.
    key->magic = 0;
    delete key;
    return STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                                            PVOID valueData, ULONG valueLength)
{
    // Only paths relative to the device map are handled, under HARDWARE\DEVICEMAP, and the key is
    // created when it is missing.
    if (relativeTo != RTL_REGISTRY_DEVICEMAP || (valueData == nullptr && valueLength != 0))
        return STATUS_INVALID_PARAMETER;
    qvl::reg::Key key;
    NTSTATUS status = OpenKey("HARDWARE\\DEVICEMAP\\" + Narrow(path), true, &key);
    if (!NT_SUCCESS(status)) return status;
    if (valueType != REG_SZ) return FromError(qvl::reg::Set(key, Narrow(valueName), valueType, valueData, valueLength));
    // Strings arrive as UTF-16 with their terminator; the store keeps 8 bits.
    std::string text = Narrow(static_cast<PCWSTR>(valueData), valueLength / sizeof(WCHAR));
    return FromError(qvl::reg::Set(key, Narrow(valueName), REG_SZ, text.c_str(), text.size() + 1));
}

QVL_KMDF_API NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName)
{
    if (relativeTo != RTL_REGISTRY_DEVICEMAP) return STATUS_INVALID_PARAMETER;
    qvl::reg::Key key;
    // The key is opened without being created, so a missing path comes back as
    // STATUS_OBJECT_NAME_NOT_FOUND.
    NTSTATUS status = OpenKey("HARDWARE\\DEVICEMAP\\" + Narrow(path), false, &key);
    if (!NT_SUCCESS(status)) return status;
    return FromError(qvl::reg::DeleteValue(key, Narrow(valueName)));
}

// n = 0 turns injection off. Otherwise the n-th key open from now fails.
void qvl::kmdf::test::FailNthKeyOpen(unsigned n) { g_failKeyOpen.store(n); }
