// Collections and string objects.
#include "framework.h"

#include <algorithm>

namespace qvl::kmdf {

// Collections keep framework objects in a vector, and each held item carries one reference, taken
// when it is added and dropped when it is removed or the collection is torn down. String objects
// keep UTF-16 text, which AssignString and WdfDeviceRetrieveDeviceName replace and
// WdfStringGetUnicodeString lends out as a counted view. Each create call checks the level, builds
// the object, then attaches it to the current driver. The handle is written out only when the
// attach succeeds.
struct Collection : Object {
    static constexpr Kind kKind = Kind::Collection;
    Collection() : Object(Kind::Collection) { }
    void Teardown() override
    {
        for (Object* item : items) Release(item);
        items.clear();
    }
    // Unlocked inside, as documented: the driver's lock guards it.
    std::vector<Object*> items;
};

struct String : Object {
    static constexpr Kind kKind = Kind::String;
    String() : Object(Kind::String) { }
    std::u16string text;
};

void AssignString(WDFSTRING handle, const std::u16string& text);

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfCollectionCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFCOLLECTION* out)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfCollectionCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (out == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto* created = new Collection;
    NTSTATUS status = Attach(created, attributes, CurrentDriver());
    if (NT_SUCCESS(status)) *out = HandleOf<WDFCOLLECTION>(created);
    return status;
}

QVL_KMDF_API NTSTATUS WdfCollectionAdd(WDFCOLLECTION handle, WDFOBJECT object)
{
    Collection* c = As<Collection>(handle, "WdfCollectionAdd");
    auto* item = static_cast<Object*>(object);
    // The magic check rejects a pointer that is not a framework object before it is referenced.
    if (c == nullptr || item == nullptr || item->magic != Object::kMagic) return STATUS_INVALID_PARAMETER;
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfCollectionAdd")) return STATUS_INVALID_DEVICE_STATE;
    Reference(item);
    c->items.push_back(item);
    return STATUS_SUCCESS;
}

QVL_KMDF_API void WdfCollectionRemove(WDFCOLLECTION handle, WDFOBJECT object)
{
    Collection* c = As<Collection>(handle, "WdfCollectionRemove");
    if (c == nullptr) return;
    // Only the first matching entry is removed, so an object added twice is still held once after
    // one removal.
    auto it = std::find(c->items.begin(), c->items.end(), static_cast<Object*>(object));
    if (it == c->items.end()) {
        Breach("removing an object the collection does not hold", object, "WdfCollectionRemove", false);
        return;
    }
    Object* item = *it;
    c->items.erase(it);
    Release(item);
}

QVL_KMDF_API void WdfCollectionRemoveItem(WDFCOLLECTION handle, ULONG index)
{
    Collection* c = As<Collection>(handle, "WdfCollectionRemoveItem");
    if (c == nullptr) return;
    // An index equal to the count is already past the end.
    if (index >= c->items.size()) {
        Breach("collection index past the end", c, "WdfCollectionRemoveItem");
        return;
    }
    Object* item = c->items[index];
    // Later items shift down one place: removing index 2 from {a,b,c,d} leaves {a,b,d}, with d now
    // at index 2.
    c->items.erase(c->items.begin() + index);
    Release(item);
}

QVL_KMDF_API ULONG WdfCollectionGetCount(WDFCOLLECTION handle)
{
    Collection* c = As<Collection>(handle, "WdfCollectionGetCount");
    return c == nullptr ? 0 : static_cast<ULONG>(c->items.size());
}

QVL_KMDF_API WDFOBJECT WdfCollectionGetItem(WDFCOLLECTION handle, ULONG index)
{
    Collection* c = As<Collection>(handle, "WdfCollectionGetItem");
    // An out-of-range index returns null without a breach, unlike WdfCollectionRemoveItem.
    if (c == nullptr || index >= c->items.size()) return nullptr;
    return c->items[index];
}

QVL_KMDF_API NTSTATUS WdfStringCreate(PCUNICODE_STRING initial, PWDF_OBJECT_ATTRIBUTES attributes, WDFSTRING* out)
{
    if (!LevelAtMost(DISPATCH_LEVEL, "WdfStringCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (out == nullptr) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    auto* created = new String;
    if (initial != nullptr && initial->Buffer != nullptr)
        created->text.assign(initial->Buffer, initial->Length / sizeof(WCHAR));
    NTSTATUS status = Attach(created, attributes, CurrentDriver());
    if (NT_SUCCESS(status)) *out = HandleOf<WDFSTRING>(created);
    return status;
}

QVL_KMDF_API void WdfStringGetUnicodeString(WDFSTRING handle, PUNICODE_STRING value)
{
    String* s = As<String>(handle, "WdfStringGetUnicodeString");
    if (s == nullptr || value == nullptr) return;
    // The buffer points into the object's own text, so it holds only until that text is reassigned
    // or the object goes away.
    value->Buffer = s->text.data();
    // The cap is the largest even USHORT: 40000 units (80000 bytes) report 65534 bytes, or 32767
    // units, with no spare room past them.
    value->Length = static_cast<USHORT>(std::min<size_t>(s->text.size() * sizeof(WCHAR), 0xFFFE));
    value->MaximumLength = value->Length;
}

void qvl::kmdf::AssignString(WDFSTRING handle, const std::u16string& text)
{
    if (String* s = As<String>(handle, "string assignment")) s->text = text;
}

QVL_KMDF_API NTSTATUS WdfDeviceRetrieveDeviceName(WDFDEVICE deviceHandle, WDFSTRING name)
{
    Device* device = As<Device>(deviceHandle, "WdfDeviceRetrieveDeviceName");
    if (device == nullptr || As<String>(name, "WdfDeviceRetrieveDeviceName") == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A device without a name leaves the string object unchanged.
    if (device->name.empty()) return STATUS_INVALID_DEVICE_STATE;
    AssignString(name, device->name);
    return STATUS_SUCCESS;
}
