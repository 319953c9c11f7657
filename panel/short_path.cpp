// Shortening a path: leading components that fit, "...", the last one.
#include "short_path.h"

std::string QvwShortenPath(const std::string& p)
{
    constexpr size_t kMax = 27;
    if (p.size() <= kMax) return p;
    size_t const last = p.find_last_of("\\/");
    std::string const tail = "..." + (last == std::string::npos ? p : p.substr(last));
    // A tail of 27 characters or more keeps only its last 27, so a long last name can lose the
    // "..." as well.
    if (tail.size() >= kMax) return tail.substr(tail.size() - kMax);
    std::string head;
    size_t start = 0;
    for (;;) {
        size_t const sep = p.find_first_of("\\/", start);
        if (sep == std::string::npos) break;
        std::string const candidate = p.substr(start, sep - start + 1);
        // Components are added whole, each with its separator, while the total stays below 27.
        if (tail.size() + head.size() + candidate.size() >= kMax) break;
        head += candidate;
        start = sep + 1;
    }
    return head + tail;
}
