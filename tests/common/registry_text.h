// A value of the machine's registry as text, for tests that check what was
// registered: a string as it stands, a DWORD in decimal, and "<no key>" or
// "<no value>" when there is none.
#pragma once

#include <string>

#include "registry_store.h"

namespace qvltest {

inline std::string RegistryText(const std::string& path, const std::string& name)
{
    qvl::reg::Key key;
    if (qvl::reg::Open(qvl::reg::Root(HKEY_LOCAL_MACHINE), path, &key) != ERROR_SUCCESS) return "<no key>";
    qvl::reg::Value value;
    if (qvl::reg::Query(key, name, &value) != ERROR_SUCCESS) return "<no value>";
    if (value.type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(value.data.data()));
    return std::string(reinterpret_cast<char*>(value.data.data()));
}

} // namespace qvltest
