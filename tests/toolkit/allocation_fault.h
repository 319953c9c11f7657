// Makes one of the toolkit's allocations fail, so that the reports of
// allocation failures can be tested.
#pragma once

#include <cstdint>

extern "C" void imk_test_fail_allocation(uint32_t nth);

// Arms the fault for the nth toolkit allocation from now; disarmed again at
// the end of the scope.
class AllocationFault {
public:
    explicit AllocationFault(uint32_t nth) { imk_test_fail_allocation(nth); }
    ~AllocationFault() { imk_test_fail_allocation(0); }
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;
};
