// Whole numbers of the machine's text inputs.
#include "number_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qvl::sim {

bool ParseWholeNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    // strtoull would skip spaces and accept a sign, turning "-1" into its
    // largest value.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
    if (errno == ERANGE || end == nullptr || *end != '\0' || n > max) return false;
    value = n;
    return true;
}

} // namespace qvl::sim
