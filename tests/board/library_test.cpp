// Each built board library loads with dlopen and hands out its table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "qvd.h"
#include "qvl_width.h"
#include "width_names.h"

extern "C" int QvlPublicHeadersCompileAsC(void);

namespace {

// The size word is (1 + operations) x pointer size: 0xA8 and 0xC0 in a 64-bit
// build, 0x54 and 0x60 in a 32-bit one.
TEST(PublicHeaders, TableSizeWordMatchesTheLayout)
{
    EXPECT_EQ(QvlPublicHeadersCompileAsC(), QVL_BY_WIDTH(0xA8, 0x54));
    EXPECT_EQ(sizeof(QvdOperationTableFamily2), QVL_BY_WIDTH(0xC0u, 0x60u));
}

const char* const kLibraries[] = {"qvl0310", "qvl03f0", "qvl0110", "qvl03d0",
                                  "qvl01d0", "qvl0180", "qvl0140", "qvl0001"};

class BoardLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string path = widthnames::File(QVL_BOARD_LIBRARY_DIR, GetParam());
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }

    template <typename T> T Export(const char* name) { return reinterpret_cast<T>(dlsym(library_, name)); }

    void* library_ = nullptr;
};

TEST_P(BoardLibrary, EntryHandsOutTheFirstFamilyTable)
{
    auto entry = Export<tQvdEntry>(QVD_EXPORT_ENTRY);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(nullptr), QVL_ERR_INTERNAL);

    void* address = nullptr;
    ASSERT_EQ(entry(&address), QVL_OK);
    auto* table = static_cast<const QvdOperationTable*>(address);
    EXPECT_EQ(table->dwSize, QVL_BY_WIDTH(0xA8u, 0x54u));
    auto* slots = reinterpret_cast<void* const*>(table);
    for (u32 slot = 1; slot <= QVD_OPERATION_COUNT; ++slot) {
        EXPECT_NE(slots[slot], nullptr) << slot;
    }

    char text[256] = "";
    EXPECT_EQ(table->pfnErrCodeDecode(text, QVL_ERR_TIMEOUT), QVL_OK);
    EXPECT_STREQ(text, "(Timeout)");
    // Open refuses a missing error-info pointer; operations whose modules
    // are not built yet answer "not implemented".
    hQvl handle = 0;
    EXPECT_EQ(table->pfnOpen(&handle, 0xC0010011, nullptr, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(table->pfnMutexAcquire(0xAA000011, nullptr, 0), QVL_ERR_NOT_IMPLEMENTED);
}

TEST_P(BoardLibrary, ExportsTheFourNamesAndHidesTheRest)
{
    auto setHandle = Export<tQvdSetHandle>(QVD_EXPORT_SET_HANDLE);
    auto comParameterGet = Export<tQvdComParameterGet>(QVD_EXPORT_COM_PARAMETER_GET);
    auto freeAndNull = Export<tQvdMemoryFreeAndNull>(QVD_EXPORT_MEMORY_FREE_AND_NULL);
    ASSERT_NE(setHandle, nullptr);
    ASSERT_NE(comParameterGet, nullptr);
    ASSERT_NE(freeAndNull, nullptr);
    EXPECT_EQ(setHandle(0xDA000011, 0x100), QVL_ERR_INTERNAL); // no board open
    u32 count = 0;
    EXPECT_EQ(comParameterGet(0, QVL_COM_PORT_COUNT, &count), QVL_OK);
    EXPECT_EQ(comParameterGet(0, QVL_COM_PORT_BY_INDEX, &count), QVL_ERR_INTERNAL); // ports count from 1
    void* pointer = &count;
    freeAndNull(0xAA000011, &pointer); // a class the library does not serve
    EXPECT_EQ(pointer, &count);

    EXPECT_EQ(dlsym(library_, "g_dwQvdBoardId"), nullptr);
    EXPECT_EQ(dlsym(library_, "_Z15CDA_MemoryAllocjPPvjjj"), nullptr);
    EXPECT_EQ(dlsym(library_, "_Z13QVL_ErrReportPKcjS0_P7ErrInfo"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllBoards, BoardLibrary, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
