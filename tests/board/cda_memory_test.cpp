// The device layer's allocator.
#include <gtest/gtest.h>

#include "cda/cda.h"

namespace {

TEST(CdaMemory, AllocateAndFree)
{
    // Zero is among the sizes: an allocation of 0 bytes still succeeds with a non-null block.
    for (u32 size : {0u, 1u, 4096u}) {
        void* block = nullptr;
        ASSERT_EQ(CDA_MemoryAlloc(0, &block, size, 0, 0), 0u) << size;
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(CDA_MemoryFree(0, &block), 0u);
        EXPECT_NE(block, nullptr); // the variable is left to the caller
    }
}

TEST(CdaMemory, BadArgumentsAreRefused)
{
    void* block = nullptr;
    // CDA_MAX_DEVICES itself is a valid device index, as the allocation further down shows; only
    // the index past it is refused.
    EXPECT_EQ(CDA_MemoryAlloc(CDA_MAX_DEVICES + 1, &block, 16, 0, 0), CDA_ERR_BAD_PARAM);
    EXPECT_EQ(CDA_MemoryAlloc(0, nullptr, 16, 0, 0), CDA_ERR_BAD_PARAM);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(CDA_MemoryFree(0, nullptr), CDA_ERR_BAD_PARAM);
    // Freeing through a pointer that holds null is refused like a null pointer.
    EXPECT_EQ(CDA_MemoryFree(0, &block), CDA_ERR_BAD_PARAM);
    ASSERT_EQ(CDA_MemoryAlloc(CDA_MAX_DEVICES, &block, 16, 0, 0), 0u);
    EXPECT_EQ(CDA_MemoryFree(CDA_MAX_DEVICES + 1, &block), CDA_ERR_BAD_PARAM);
    EXPECT_EQ(CDA_MemoryFree(CDA_MAX_DEVICES, &block), 0u);
}

} // namespace
