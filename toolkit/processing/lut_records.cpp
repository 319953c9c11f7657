// The 16-slot table of LUT records and their release.
#include "barrier.h"
#include "imk_internal.h"

#include <cstdlib>

namespace {

struct LutRecord {
    uint16_t kind;
    void* buffers[8]; // kind 1 owns the first four, any other kind the last four
};

constexpr int32_t kLutSlots = 16;
LutRecord* g_luts[kLutSlots + 1]; // handles 1..16

void destroyLut(int32_t handle)
{
    LutRecord* lut = g_luts[handle];
    if (lut == nullptr) return;
    int first = lut->kind == 1 ? 0 : 4;
    for (int i = first; i < first + 4; ++i) std::free(lut->buffers[i]);
    std::free(lut);
    g_luts[handle] = nullptr;
}

} // namespace

IMK_API uint32_t IMK_LUT_destroy(int32_t lut)
{
    return imk::Guarded("IMK_LUT_destroy", [&]() -> uint32_t {
        imk::LockGuard lock;
        if (!lock.ok()) return IMK_ERR_SYSTEM_CALL;
        if (lut == int32_t(IMK_ALL_IMAGES)) {
            for (int32_t h = 1; h <= kLutSlots; ++h) destroyLut(h);
        } else if (lut >= 1 && lut <= kLutSlots) {
            destroyLut(lut);
        }
        return 0;
    });
}
