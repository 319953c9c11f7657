// The main of every test program: the board library's lock checks (lock
// order and held-lock assertions, board/common/lock_order.cpp) are switched on
// before any test runs, whatever the build, in this process and in every
// program it starts. QVL_LOCK_CHECKS=0 set outside keeps them off.
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QVL_LOCK_CHECKS", "1", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
