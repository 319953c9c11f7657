// What the sample library needs of the toolkit: the export mark and a barrier.
#pragma once

#include <cstdint>

#define IMK_API extern "C" __attribute__((visibility("default")))

namespace imk {

template <class Fn> auto Guarded(const char*, Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return decltype(fn()){};
    }
}

} // namespace imk
