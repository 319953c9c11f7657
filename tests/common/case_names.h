// Names of the cases of a parameterised test, as the test lists show them: a
// case's own text with every character a test name may not hold made '_'.
#pragma once

#include <cctype>
#include <string>

namespace casenames {

inline std::string Identifier(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text.empty() ? std::string("_") : text;
}

// The name generator of a table whose rows have a `name` text.
struct ByName {
    template <typename Info> std::string operator()(const Info& info) const { return Identifier(info.param.name); }
};

} // namespace casenames
