// The value names a camera configuration file may use: the named value words
// of qvl.h.
#include <cstring>

#include "names.h"

namespace corelib {

namespace {

// One row of the lookup table: the spelling of a value word and the number it stands for.
struct ValueNameRow {
    const char* name;
    u32 value;
};

// `#name` turns the argument into text before it is expanded, so each row pairs the word exactly
// as written with the value that word expands to.
#define QVL_VALUE(name)                                                                                                \
    {                                                                                                                  \
#name, name                                                                                                    \
    }

// Both lookups scan this table from the top and stop at the first match. If two words shared a
// value, ValueName would return the earlier row.
constexpr ValueNameRow kValueNames[] = {
    QVL_VALUE(QVL_ENABLE),
    QVL_VALUE(QVL_DISABLE),
    QVL_VALUE(QVL_DST_FORMAT_MONO8),
    QVL_VALUE(QVL_DST_FORMAT_MONO16),
    QVL_VALUE(QVL_DST_FORMAT_MONO32),
    QVL_VALUE(QVL_DST_FORMAT_RGB15),
    QVL_VALUE(QVL_DST_FORMAT_RGB16),
    QVL_VALUE(QVL_DST_FORMAT_XBGR32),
    QVL_VALUE(QVL_DST_FORMAT_BGRX32),
    QVL_VALUE(QVL_DST_FORMAT_RGB48),
    QVL_VALUE(QVL_DST_FORMAT_BGR15),
    QVL_VALUE(QVL_DST_FORMAT_BGR16),
    QVL_VALUE(QVL_DST_FORMAT_XRGB32),
    QVL_VALUE(QVL_DST_FORMAT_RGBX32),
    QVL_VALUE(QVL_DST_FORMAT_BGR48),
    QVL_VALUE(QVL_DST_FORMAT_RGB32),
    QVL_VALUE(QVL_DST_FORMAT_BGR32),
    QVL_VALUE(QVL_DST_FORMAT_RGB24),
    QVL_VALUE(QVL_DST_FORMAT_BGR24),
    QVL_VALUE(QVL_DST_FORMAT_MONO10),
    QVL_VALUE(QVL_DST_FORMAT_MONO12),
    QVL_VALUE(QVL_DST_FORMAT_MONO14),
    QVL_VALUE(QVL_DST_FORMAT_BAYER8),
    QVL_VALUE(QVL_DST_FORMAT_BAYER10),
    QVL_VALUE(QVL_DST_FORMAT_BAYER12),
    QVL_VALUE(QVL_DST_FORMAT_BAYER14),
    QVL_VALUE(QVL_DST_FORMAT_BAYER16),
    QVL_VALUE(QVL_DST_FORMAT_MONO12X2),
    QVL_VALUE(QVL_DST_FORMAT_RGB36),
    QVL_VALUE(QVL_DST_FORMAT_BGR36),
    QVL_VALUE(QVL_DST_FORMAT_YUV422),
    QVL_VALUE(QVL_DST_FORMAT_MONO12B),
    QVL_VALUE(QVL_DST_FORMAT_RGB8_PLANAR),
    QVL_VALUE(QVL_CAM_CLOCK_MAX_DEFAULT),
    QVL_VALUE(QVL_CAM_HTAP_LINEAR),
    QVL_VALUE(QVL_CAM_HTAP_ALTERNATE),
    QVL_VALUE(QVL_CAM_HTAP_CONVERGE),
    QVL_VALUE(QVL_CAM_HTAP_DIVERGE),
    QVL_VALUE(QVL_CAM_VTAP_TOP),
    QVL_VALUE(QVL_CAM_VTAP_BOTTOM),
    QVL_VALUE(QVL_CAM_VTAP_LINEAR),
    QVL_VALUE(QVL_CAM_VTAP_ALTERNATE),
    QVL_VALUE(QVL_DST_PTR_INTERNAL),
    QVL_VALUE(QVL_DST_PTR_USER_VIRT),
    QVL_VALUE(QVL_DST_PTR_USER_PHYS),
};

#undef QVL_VALUE

} // namespace

// Matching is exact and case-sensitive, with no trimming. On a miss it returns false and leaves
// *value unchanged.
bool ValueFromName(std::string_view name, u32* value)
{
    for (const ValueNameRow& row : kValueNames) {
        if (name == row.name) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

const char* ValueName(u32 id, u32 value)
{
    // A value is named only if its upper 24 bits equal those of id. For example, with id
    // 0x00012305, the value 0x00012340 is looked up but 0x00012440 gets nullptr.
    if ((value & 0xFFFFFF00u) != (id & 0xFFFFFF00u)) return nullptr;
    for (const ValueNameRow& row : kValueNames) {
        if (row.value == value) return row.name;
    }
    return nullptr;
}

} // namespace corelib
