// WMI providers and instances, and the machine's table of registered
// instances that tests query.
#include "framework.h"
#include "kmdf/test.h"

#include <algorithm>

namespace qvl::kmdf {

namespace {

struct WmiProvider : Object {
    static constexpr Kind kKind = Kind::WmiProvider;
    WmiProvider() : Object(Kind::WmiProvider) { }
    // A copy of the caller's config. WmiQuery matches its Guid and enforces its
    // MinInstanceBufferSize.
    WDF_WMI_PROVIDER_CONFIG config{};
};

struct WmiInstance : Object {
    static constexpr Kind kKind = Kind::WmiInstance;
    WmiInstance() : Object(Kind::WmiInstance) { }
    void Teardown() override;
    Device* device = nullptr;
    WmiProvider* provider = nullptr;
    // The driver's query callback, which may be null. In that case WmiQuery returns
    // STATUS_INVALID_DEVICE_REQUEST.
    PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE query = nullptr;
};

// Guards g_table for all devices and drivers.
std::mutex g_tableLock;
std::vector<WmiInstance*> g_table; // registered instances, in registration order

// Removes every entry for this instance, so WmiQuery can no longer find it once teardown runs.
void WmiInstance::Teardown()
{
    std::lock_guard<std::mutex> lock(g_tableLock);
    g_table.erase(std::remove(g_table.begin(), g_table.end(), this), g_table.end());
}

// The provider is parented to the device. On failure *out is null.
NTSTATUS CreateProvider(Device* device, const WDF_WMI_PROVIDER_CONFIG& config, PWDF_OBJECT_ATTRIBUTES attributes,
                        WmiProvider** out)
{
    auto* provider = new WmiProvider;
    provider->config = config;
    provider->driver = device->driver;
    NTSTATUS status = Attach(provider, attributes, device);
    *out = NT_SUCCESS(status) ? provider : nullptr;
    return status;
}

} // namespace

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfWmiProviderCreate(WDFDEVICE handle, PWDF_WMI_PROVIDER_CONFIG config,
                                           PWDF_OBJECT_ATTRIBUTES attributes, WDFWMIPROVIDER* out)
{
    Device* device = As<Device>(handle, "WdfWmiProviderCreate");
    // Size must match this build's config struct exactly.
    if (device == nullptr || config == nullptr || config->Size != sizeof(*config) || out == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfWmiProviderCreate")) return STATUS_INVALID_DEVICE_STATE;
    WmiProvider* provider = nullptr;
    NTSTATUS status = CreateProvider(device, *config, attributes, &provider);
    *out = HandleOf<WDFWMIPROVIDER>(provider);
    return status;
}

QVL_KMDF_API NTSTATUS WdfWmiInstanceCreate(WDFDEVICE handle, PWDF_WMI_INSTANCE_CONFIG config,
                                           PWDF_OBJECT_ATTRIBUTES attributes, WDFWMIINSTANCE* out)
{
    Device* device = As<Device>(handle, "WdfWmiInstanceCreate");
    if (device == nullptr || config == nullptr || config->Size != sizeof(*config)) return STATUS_INVALID_PARAMETER;
    if (!LevelAtMost(PASSIVE_LEVEL, "WdfWmiInstanceCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (out != nullptr) *out = nullptr;
    WmiProvider* provider = nullptr;
    // A provider handle takes precedence. Otherwise a provider is built from ProviderConfig
    // without attributes, and if neither is given, or the handle does not convert, the call fails.
    if (config->Provider != nullptr)
        provider = As<WmiProvider>(config->Provider, "WdfWmiInstanceCreate");
    else if (config->ProviderConfig != nullptr) {
        NTSTATUS status = CreateProvider(device, *config->ProviderConfig, nullptr, &provider);
        if (!NT_SUCCESS(status)) return status;
    }
    if (provider == nullptr) return STATUS_INVALID_PARAMETER;
    auto* instance = new WmiInstance;
    instance->device = device;
    instance->provider = provider;
    instance->query = config->EvtWmiInstanceQueryInstance;
    instance->driver = device->driver;
    // The instance is parented to its provider.
    NTSTATUS status = Attach(instance, attributes, provider);
    if (!NT_SUCCESS(status)) return status;
    // Only registered instances enter the table. Unregistered ones can never be found by WmiQuery.
    if (config->Register) {
        std::lock_guard<std::mutex> lock(g_tableLock);
        g_table.push_back(instance);
    }
    if (out != nullptr) *out = HandleOf<WDFWMIINSTANCE>(instance);
    return STATUS_SUCCESS;
}

QVL_KMDF_API WDFDEVICE WdfWmiInstanceGetDevice(WDFWMIINSTANCE handle)
{
    auto* instance = As<WmiInstance>(handle, "WdfWmiInstanceGetDevice");
    return instance == nullptr ? nullptr : HandleOf<WDFDEVICE>(instance->device);
}

QVL_KMDF_API NTSTATUS WDF_WMI_BUFFER_APPEND_STRING(PVOID buffer, ULONG bufferLength, PCUNICODE_STRING string,
                                                   PULONG requiredSize)
{
    if (string == nullptr || requiredSize == nullptr) return STATUS_INVALID_PARAMETER;
    // The layout is a USHORT byte count followed by the string bytes. For example, Length 10 needs
    // 12 bytes, and *requiredSize is set even when the buffer is too small.
    ULONG needed = sizeof(USHORT) + string->Length;
    *requiredSize = needed;
    if (buffer == nullptr || bufferLength < needed) return STATUS_BUFFER_TOO_SMALL;
    USHORT length = string->Length;
    // Uses memcpy, so the buffer needs no particular alignment.
    std::memcpy(buffer, &length, sizeof length);
    if (length != 0) std::memcpy(static_cast<uint8_t*>(buffer) + sizeof length, string->Buffer, length);
    return STATUS_SUCCESS;
}

namespace qvl::kmdf::test {

NTSTATUS WmiQuery(const GUID& block, unsigned index, std::vector<uint8_t>& buffer, ULONG* used)
{
    if (used == nullptr) return STATUS_INVALID_PARAMETER;
    *used = 0;
    WmiInstance* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        unsigned seen = 0;
        for (WmiInstance* candidate : g_table)
            if (candidate->provider->config.Guid == block && seen++ == index) {
                instance = candidate;
                // The reference is taken under the table lock, so the instance stays alive after
                // the lock drops and while its callback runs.
                Reference(instance);
                break;
            }
    }
    if (instance == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    NTSTATUS status;
    ULONG minimum = instance->provider->config.MinInstanceBufferSize;
    // The size check comes before the callback check, so a small buffer reports the minimum even
    // when there is no callback.
    if (buffer.size() < minimum) {
        *used = minimum;
        status = STATUS_BUFFER_TOO_SMALL;
    } else if (instance->query == nullptr) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else {
        status = STATUS_SUCCESS;
        // The callback's status is captured through the lambda's reference, and the buffer size is
        // cast to ULONG.
        RunPassive(instance->driver, [&] {
            status = instance->query(HandleOf<WDFWMIINSTANCE>(instance), static_cast<ULONG>(buffer.size()),
                                     buffer.data(), used);
        });
    }
    // Drops the reference taken during the lookup, on every path that found an instance.
    Release(instance);
    return status;
}

} // namespace qvl::kmdf::test
