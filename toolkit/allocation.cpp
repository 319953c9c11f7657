// The toolkit's allocations of pixel and working memory, and the fault a
// test arms to make one of them fail.
#include "barrier.h"
#include "imk_internal.h"

#include <atomic>
#include <cstdlib>

namespace {

// 0: no fault armed; n: the n-th allocation from now fails.
std::atomic<uint32_t> g_failIn{0};

bool faultStrikes()
{
    uint32_t n = g_failIn.load();
    while (n != 0) {
        if (g_failIn.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

} // namespace

namespace imk {

void* allocate(size_t bytes)
{
    if (faultStrikes()) return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

} // namespace imk

IMK_EXTERN_C __attribute__((visibility("default"))) void imk_test_fail_allocation(uint32_t nth)
{
    imk::Guarded("imk_test_fail_allocation", [&] { g_failIn.store(nth); });
}
