// Parameter names from the name table the board libraries use too (the shared
// tables library).
#include "names.h"
#include "param_names.h"

namespace corelib {

bool ParameterIdFromName(std::string_view name, u32* id)
{
    for (const QvlParamName* row = QVL_ParamNameTable(); row->id != 0; ++row) {
        if (name == row->name) {
            *id = row->id;
            return true;
        }
    }
    return false;
}

const char* ParameterName(u32 id)
{
    const char* name = nullptr;
    return QVL_ParamEnum2Str(&name, id) == QVL_OK ? name : nullptr;
}

} // namespace corelib
