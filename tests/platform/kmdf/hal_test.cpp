// Register windows mapped through the HAL: accesses reach the board model
// with their offset and width, a direct dereference faults, and accesses
// outside a mapping or across its end are verifier breaches.
#include "kmdf_fixture.h"
#include "sim/machine.h"

namespace kmdftest {
namespace {

// Board model that answers each read with 0xA0000000, the access width shifted left 16 bits and
// the offset OR'd together, and records each write in order, so a test sees which offset and width
// reached the board.
class RecordingModel : public qvl::sim::BoardModel {
public:
    uint32_t WindowSize() const override { return 0x1000; }
    uint32_t Read(uint32_t offset, unsigned width) override { return 0xA0000000u | width << 16 | offset; }
    void Write(uint32_t offset, unsigned width, uint32_t value) override { writes.push_back({offset, width, value}); }
    struct Access {
        uint32_t offset;
        unsigned width;
        uint32_t value;
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> writes;
};

// Boots the default machine and swaps board 0's model for a recording one; base_ is that board's
// window on the bus, and breaches are recorded so each test can take them.
class HalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qvl::sim::Boot(qvl::sim::DefaultMachineText()));
        board_ = qvl::sim::Current()->Boards().at(0);
        model_ = std::make_shared<RecordingModel>();
        board_->pci->AttachModel(model_);
        base_.QuadPart = static_cast<LONGLONG>(board_->pci->WindowBusAddress());
        qvl::kmdf::test::RecordBreaches(true);
    }
    void TearDown() override
    {
        qvl::kmdf::test::RecordBreaches(false);
        board_->pci->AttachModel(board_->model);
        board_.reset();
        qvl::sim::Shutdown();
    }
    std::shared_ptr<qvl::sim::Board> board_;
    std::shared_ptr<RecordingModel> model_;
    PHYSICAL_ADDRESS base_{};
};

TEST_F(HalTest, RegistersReachTheModelWithOffsetAndWidth)
{
    PHYSICAL_ADDRESS at = base_;
    at.QuadPart += 0x100;
    // The mapping starts 0x100 into the window, and the model sees window offsets: window + 8
    // arrives as 0x108, so a 4-byte read gives 0xA0000000 | 4 << 16 | 0x108 = 0xA0040108.
    auto* window = static_cast<uint8_t*>(MmMapIoSpace(at, 0x40, MmNonCached));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + 8)), 0xA0040108u);
    // Narrower reads keep only their low bits: offset 0x102 at width 2 gives 0xA0020102, cut to
    // 0x0102; offset 0x101 at width 1 leaves 0x01.
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(window + 2)), 0x0102u);
    EXPECT_EQ(READ_REGISTER_UCHAR(window + 1), 0x01u);
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + 0x3C), 0x12345678u);
    WRITE_REGISTER_UCHAR(window, 0x9A);
    EXPECT_EQ(model_->writes, (std::vector<RecordingModel::Access>{{0x13C, 4, 0x12345678u}, {0x100, 1, 0x9A}}));
    EXPECT_TRUE(qvl::kmdf::test::TakeBreaches().empty());
    MmUnmapIoSpace(window, 0x40);
}

TEST_F(HalTest, AccessesAcrossTheEndOrOutsideAreBreaches)
{
    auto* window = static_cast<uint8_t*>(MmMapIoSpace(base_, 0x10, MmNonCached));
    ASSERT_NE(window, nullptr);
    // Bytes 0xE to 0x11 run past the 16-byte mapping: the read yields all ones without reaching
    // the model (first breach), and the 2-byte write at 0xF is dropped (second).
    EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + 0xE)), 0xFFFFFFFFu);
    WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(window + 0xF), 1);
    EXPECT_TRUE(model_->writes.empty());
    // A length other than the mapped 0x10 is the third breach; the matching unmap after it adds
    // none, so the mapping was still there.
    MmUnmapIoSpace(window, 0x8);
    MmUnmapIoSpace(window, 0x10);
    READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window));
    auto breaches = qvl::kmdf::test::TakeBreaches();
    ASSERT_EQ(breaches.size(), 4u);
    EXPECT_NE(breaches[0].find("straddles"), std::string::npos);
    EXPECT_NE(breaches[2].find("another length"), std::string::npos);
    EXPECT_NE(breaches[3].find("outside every mapped window"), std::string::npos);
}

TEST_F(HalTest, WindowsOutsideEveryBoardAreNotMapped)
{
    PHYSICAL_ADDRESS nowhere{};
    nowhere.QuadPart = 0x1000;
    EXPECT_EQ(MmMapIoSpace(nowhere, 0x10, MmNonCached), nullptr);
    PHYSICAL_ADDRESS tail = base_;
    tail.QuadPart += 0xFF8;
    // 0xFF8 + 0x10 = 0x1008 passes the model's 0x1000-byte window.
    EXPECT_EQ(MmMapIoSpace(tail, 0x10, MmNonCached), nullptr) << "runs past the window";
}

using HalDeathTest = HalTest;

TEST_F(HalDeathTest, DirectDereferenceFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* window = static_cast<volatile ULONG*>(MmMapIoSpace(base_, 0x10, MmNonCached));
    ASSERT_NE(window, nullptr);
    // Mapped registers are reachable only through the register calls; a plain dereference must
    // kill the process, and the empty pattern accepts any message.
    EXPECT_DEATH({ (void)*window; }, "");
    MmUnmapIoSpace(const_cast<ULONG*>(window), 0x10);
}

} // namespace
} // namespace kmdftest
