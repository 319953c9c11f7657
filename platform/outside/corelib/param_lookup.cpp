// TEMPORARY until the board library's name table lands.
#include "names.h"

namespace corelib {
namespace {
struct Row { u32 id; const char* name; };
#define P(n) {n, #n}
constexpr Row kRows[] = {P(QVL_ACQ_CONTINUOUS), P(QVL_ACQ_NUM_IMAGES), P(QVL_CAPTURE_FORMAT), P(QVL_DST_FORMAT),
                         P(QVL_ROI_XLENGTH), P(QVL_ROI_YLENGTH), P(QVL_EVENT_CONTEXT), P(QVL_CAM_TYPE), P(QVL_ACQ_TYPE),
                         P(QVL_EXPTRIG_SRC), P(QVL_EXP_SRC), P(QVL_LUT_SHIFT), P(QVL_DST_PTRS_VIRT)};
}
bool ParameterIdFromName(std::string_view name, u32* id) {
    for (const Row& r : kRows) if (name == r.name) { *id = r.id; return true; }
    return false;
}
const char* ParameterName(u32 id) {
    for (const Row& r : kRows) if (id == r.id) return r.name;
    return nullptr;
}
}
