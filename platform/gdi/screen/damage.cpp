// The damage accumulator.
#include "damage.h"

#include <mutex>

namespace qvl::ui {

namespace {

// One mutex guards the region, so AddDamage and TakeDamage can be called from any thread.
struct Damage {
    std::mutex lock;
    qvl::gdi::Region region;
};

Damage& damage()
{
    // The accumulator is never deleted, so it outlives static destruction.
    static auto* d = new Damage;
    return *d;
}

} // namespace

void AddDamage(const RECT& screenRect)
{
    if (qvl::gdi::RectIsEmpty(screenRect)) return;
    std::lock_guard<std::mutex> lk(damage().lock);
    damage().region.Unite(screenRect);
}

qvl::gdi::Region TakeDamage()
{
    std::lock_guard<std::mutex> lk(damage().lock);
    qvl::gdi::Region out;
    // The swap hands the whole region out and leaves an empty one, under one lock, so no rectangle
    // added in between can be lost.
    std::swap(out, damage().region);
    return out;
}

} // namespace qvl::ui
