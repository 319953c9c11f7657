// The GDI object table: typed, generation-checked handles usable from any
// thread, with live counts per kind for leak checks.
#pragma once

#include "gdi_export.h"
#include "winui_gdi.h"

#include <cstddef>
#include <memory>
#include <mutex>

namespace qvl::gdi {

// The kinds, valued as GetObjectType answers.
enum class Kind : uint8_t {
    Pen = OBJ_PEN,
    Brush = OBJ_BRUSH,
    Dc = OBJ_DC,
    Palette = OBJ_PAL,
    Font = OBJ_FONT,
    Bitmap = OBJ_BITMAP,
    Region = OBJ_REGION,
};

struct QVL_PLAT_CXX Object {
    explicit Object(Kind k) : kind(k) { }
    virtual ~Object() = default;
    const Kind kind;
    bool stock = false;
    int selections = 0; // DCs that hold it selected (under the table lock)
};

// The table lock guards every object's selection count and the shared state
// of objects that several DCs may use at once (regions, palettes).
QVL_PLAT_CXX std::mutex& TableLock();

QVL_PLAT_CXX HGDIOBJ AddObject(std::shared_ptr<Object> object);
// The live object of a handle, or null (a stale or foreign handle).
QVL_PLAT_CXX std::shared_ptr<Object> FindObject(HGDIOBJ handle);
// Takes the object out of the table; its memory lives while anyone holds it.
QVL_PLAT_CXX bool RemoveObject(HGDIOBJ handle);
// Live objects of a kind (stock objects excluded).
QVL_PLAT_CXX size_t LiveObjects(Kind kind);

template <class T> std::shared_ptr<T> Find(HGDIOBJ handle)
{
    auto object = FindObject(handle);
    return object != nullptr && object->kind == T::kKind ? std::static_pointer_cast<T>(object) : nullptr;
}

} // namespace qvl::gdi
