// The simulated machine: machine files, board identities, register windows,
// the frame table, interrupts and fault injection.
#include "sim/board_dma.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include "platform_clock.h"

#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

using namespace qvl::sim;

namespace {

TEST(MachineFile, ParsesBoardsInOrderAndRefusesBadOnes)
{
    // Section names match in any case ("[Board1]"), spaces around "=" are optional, and com_ports
    // is split on commas with the spaces trimmed. The model fixes the subsystem id unless a
    // subsystem key overrides it.
    std::vector<BoardConfig> boards;
    std::string error;
    ASSERT_TRUE(
        ParseMachine("; two boards\n[board0]\nmodel = TW-QVL-FIR-PE4\n"
                     "[Board1]\nfamily=1\nmodel=TW-QVL-B-DOGWOOD-PCI64U\ncom_ports = COM3 , COM4\nsubsystem=0x0001\n",
                     boards, error))
        << error;
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].subsystemId, 0x0310);
    EXPECT_EQ(boards[1].subsystemId, 0x0001) << "subsystem overrides the model's id";
    EXPECT_EQ(boards[1].comPorts, (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_FALSE(boards[0].cameras[0] || boards[0].cameras[1]) << "no camera keys: no camera";

    // After a text with only comments and blank lines, boards is empty even though it held two
    // boards, so ParseMachine replaces the vector's contents.
    ASSERT_TRUE(ParseMachine("; nothing but comments\n\n", boards, error)) << error;
    EXPECT_TRUE(boards.empty());
}

TEST(MachineFile, AUtf8ByteOrderMarkBeforeTheFirstLineIsSkipped)
{
    std::vector<BoardConfig> boards;
    std::string error;
    // CRLF line ends are accepted, and the raw text of each board key is kept in keys under its
    // name.
    ASSERT_TRUE(ParseMachine("\xEF\xBB\xBF[board0]\r\nmodel = TW-QVL-FIR-PE1\r\nflash_id = 0x8919\r\n", boards, error))
        << error;
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].keys.at("flash_id"), "0x8919");
    // The same three bytes after the first line become part of a key and are refused.
    EXPECT_FALSE(ParseMachine("[board0]\n\xEF\xBB\xBFmodel = TW-QVL-FIR-PE1\n", boards, error))
        << "only at the start of the file";
}

TEST(MachineFile, RefusesWhatItDoesNotKnowNamingTheLine)
{
    // Each case pairs a text with the start of the expected message. Line numbers count from 1 and
    // include comments and blank lines. Long messages, such as the list of models, are given only
    // in their leading part.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ncamera0_colur = rgb\n",
         "machine file, line 3: unknown key \"camera0_colur\" in [board0]"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ncamera2_width = 64\n",
         "machine file, line 3: unknown key \"camera2_width\" in [board0]"},
        {"# a board\n[board0]\nmodel = TW-QVL-FIR-PE1\n[camera]\nwidth = 1\n",
         "machine file, line 4: unknown section [camera]; the sections are [board0], [board1], ..., [machine], "
         "[display] and [printer NAME]"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\n[board2]\nmodel = TW-QVL-FIR-PE1\n",
         "machine file, line 3: section [board2] where [board1] belongs: boards are numbered from [board0] in the "
         "order of the file"},
        {"[board1]\nmodel = TW-QVL-FIR-PE1\n", "machine file, line 1: section [board1] where [board0] belongs"},
        {"model = TW-QVL-FIR-PE1\n[board0]\n", "machine file, line 1: key \"model\" before the first section [board0]"},
        {"[board0\n", "machine file, line 1: bad section"},
        {"[board0]\nmodel\n", "machine file, line 2: expected key = value"},
        {"[board0]\n\nmodel = TW-QVL-OAK-PE1\n",
         "machine file, line 3: unknown first-family model \"TW-QVL-OAK-PE1\"; the models are TW-QVL-ALDER-PCI32, "
         "TW-QVL-B-ALDER-PCI32, "},
        {"[board0]\ncamera0_width = 64\n", "machine file, line 1: [board0] names no model; the models are "},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nfamily = 3\n", "machine file, line 3: family must be 1 or 2"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nsubsystem = 0x10000\n",
         "machine file, line 3: subsystem must be a 16-bit number"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\n[board1]\nmodel = TW-QVL-FIR-PE1\ncamera1_bits = 7\n",
         "machine file, line 5: camera1_bits must be a number from 8 to 16"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nsubsystem = 18446744073709551617\n",
         "machine file, line 3: subsystem must be a 16-bit number"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nsubsystem = -1\n",
         "machine file, line 3: subsystem must be a 16-bit number"},
        // The keys the board's parts read.
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nflash_id = junk\n",
         "machine file, line 3: flash_id must be a 16-bit number, not \"junk\""},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nflash_id = 0x10000\n", "machine file, line 3: flash_id must be a 16-bit"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nflash_jumper = yes\n", "machine file, line 3: flash_jumper must be 0 or 1"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nfpga_id = 4294967296\n", "machine file, line 3: fpga_id must be a 32-bit"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nbus_status = 0x20\n", "machine file, line 3: bus_status must be a number"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ndaughter_card = 1 2\n", "machine file, line 3: daughter_card must be"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nsysclk = 0\n", "machine file, line 3: sysclk must be a frequency"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\nproperties = some\n", "machine file, line 3: properties must be none"},
        {"[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\nfirmware = new\n", "machine file, line 4: firmware must be"},
        {"[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\npcb_revision = B\n",
         "machine file, line 4: pcb_revision must be"},
        {"\xEF\xBB\xBF[board0]\nmodel\n", "machine file, line 2: expected key = value"},
        // A key given twice, in any section and any case.
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ncamera0_width = 64\nCamera0_Width = 32\n",
         "machine file, line 4: key \"camera0_width\" given twice in [board0] (first on line 3)"},
        {"[machine]\nmemory = 1 GiB\nmemory = 2 GiB\n",
         "machine file, line 3: key \"memory\" given twice in [machine] (first on line 2)"},
        {"[display]\ndesktop = 640x480x32\n\ndesktop = 800x600x32\n",
         "machine file, line 4: key \"desktop\" given twice in [display] (first on line 2)"},
        // A COM port name given twice, on one board or two.
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ncom_ports = COM3, COM3\n",
         "machine file, line 3: COM port \"COM3\" is given twice in [board0]"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ncom_ports = COM3, COM4\n[board1]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\n"
         "com_ports = com4\n",
         "machine file, line 7: COM port \"com4\" is given twice (already [board0]'s)"},
        {"[board0]\nmodel = TW-QVL-FIR-PE1\ncom_ports = COM5\n[board1]\nmodel = TW-QVL-FIR-PE1\ncom_ports = COM6, "
         "COM5\n",
         "machine file, line 6: COM port \"COM5\" is given twice (already [board0]'s)"},
        // A second-family board takes no software exposure.
        {"[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\ncamera0_width = 64\ncamera0_timing = trigger\n",
         "machine file, line 5: camera0_timing = trigger is for first-family boards; a second-family board's camera "
         "is free or manual"},
    };
    std::vector<BoardConfig> boards;
    for (const Case& c : cases) {
        // A fresh error for each case, so text left by an earlier case cannot match.
        std::string error;
        EXPECT_FALSE(ParseMachine(c.text, boards, error)) << c.text;
        // compare over strlen(c.error) characters returns 0 only when error begins with the whole
        // expected text.
        EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << error;
    }
    std::string error;
    ASSERT_FALSE(ParseMachine("[board0]\nmodel = TW-QVL-OAK-PE1\n", boards, error));
    // The message for an unknown model must name every name Family1ModelNames returns.
    for (const std::string& model : Family1ModelNames())
        EXPECT_NE(error.find(model), std::string::npos) << "the error lists " << model;
}

TEST(MachineFile, CameraKeysHaveDefaultsAndBadValuesAreRefused)
{
    const char* const kFpsRange = "camera0_fps must be a number from 0.001 to 1000";
    std::vector<BoardConfig> boards;
    std::string error;
    // Numbers may be given in hex (0x100 is 256), colour and scene names match in any case, and
    // levels are comma-separated. camera1 gives only colour and timing, so its other keys take
    // their defaults.
    ASSERT_TRUE(ParseMachine("[board0]\nmodel = TW-QVL-FIR-PE4\n"
                             "camera0_width = 1024\ncamera0_height = 0x100\ncamera0_bits = 12\n"
                             "camera0_colour = Bayer\ncamera0_fps = 12.5\n"
                             "camera0_scene = Levels\ncamera0_levels = 4095, 0x100, 7\n"
                             "camera1_colour = rgb\ncamera1_timing = trigger\n",
                             boards, error))
        << error;
    ASSERT_TRUE(boards[0].cameras[0] && boards[0].cameras[1]);
    const CameraConfig& a = *boards[0].cameras[0];
    EXPECT_EQ(a.width, 1024u);
    EXPECT_EQ(a.height, 256u);
    EXPECT_EQ(a.bits, 12u);
    EXPECT_EQ(a.colour, CameraColour::Bayer);
    // A camera0_fps with no timing key makes the camera free-running.
    EXPECT_EQ(a.timing, CameraTiming::FreeRun) << "a frame rate makes the camera run free";
    EXPECT_DOUBLE_EQ(a.framesPerSecond, 12.5);
    // The period is 1000 / fps in milliseconds: 1000 / 12.5 = 80.
    EXPECT_EQ(a.PeriodMs(), 80u);
    // Rates the parser refuses still give a bounded period: a tiny rate gives kMaxPeriodMs, a huge
    // one gives 1 ms, and a zero rate gives 1000 ms.
    for (auto [fps, period] : {std::pair{1e-300, CameraConfig::kMaxPeriodMs}, {1e300, 1u}, {0.0, 1000u}}) {
        CameraConfig rate;
        rate.framesPerSecond = fps;
        EXPECT_EQ(rate.PeriodMs(), period) << fps << " frames/s: the period stays within the clock's bounds";
    }
    EXPECT_EQ(a.scene, CameraScene::Levels);
    EXPECT_EQ(a.levels[0], 4095u);
    EXPECT_EQ(a.levels[1], 256u);
    EXPECT_EQ(a.levels[2], 7u);
    const CameraConfig& b = *boards[0].cameras[1];
    EXPECT_EQ(b.width, 640u) << "a camera's keys have defaults";
    EXPECT_EQ(b.height, 480u);
    EXPECT_EQ(b.bits, 8u);
    EXPECT_EQ(b.colour, CameraColour::Rgb);
    EXPECT_EQ(b.timing, CameraTiming::Triggered);
    EXPECT_EQ(b.scene, CameraScene::Standard);

    // The levels bound follows camera bits: 255 at the default 8 bits and 1023 at 10 bits. A
    // testbox scene needs rgb colour. A 16384 × 16384 frame is 256 Mi pixels, so at 16 bits it is
    // past 256 MiB.
    struct Bad {
        const char* key;
        const char* message;
    } bad[] = {
        {"camera0_width = 0", "camera0_width must be a number from 1 to 16384"},
        {"camera1_height = 16385", "camera1_height must be a number from 1 to 16384"},
        {"camera0_bits = 7", "camera0_bits must be a number from 8 to 16"},
        {"camera0_bits = 12 bits", "camera0_bits must be a number from 8 to 16"},
        {"camera0_colour = grey", "camera0_colour must be one of mono, bayer, rgb"},
        {"camera1_timing = often", "camera1_timing must be one of manual, free, trigger"},
        {"camera0_fps = 0", kFpsRange},
        {"camera0_fps = 1001", kFpsRange},
        {"camera0_fps = fast", kFpsRange},
        {"camera0_fps = nan", kFpsRange},
        {"camera0_fps = 1e-300", kFpsRange},
        {"camera0_fps = 0.0009", kFpsRange},
        {"camera0_scene = bars", "camera0_scene must be one of standard, levels, testbox"},
        {"camera1_scene = testbox\ncamera1_colour = mono",
         "camera1_scene testbox sends RGB: camera1_colour must be rgb"},
        {"camera0_levels = 1, 2", "camera0_levels must be three numbers r, g, b from 0 to 255"},
        {"camera0_levels = 1, 2, 256", "camera0_levels must be three numbers r, g, b from 0 to 255"},
        {"camera0_bits = 10\ncamera0_levels = 1, x, 3", "camera0_levels must be three numbers r, g, b from 0 to 1023"},
        {"camera0_width = 16384\ncamera0_height = 16384\ncamera0_bits = 16\ncamera0_colour = rgb",
         "the frame of camera0 exceeds 256 MiB"},
    };
    for (const Bad& c : bad) {
        // Each key is added to a board that is otherwise valid, so only that key can be at fault.
        std::string text = std::string("[board0]\nmodel = TW-QVL-FIR-PE4\n") + c.key + "\n";
        EXPECT_FALSE(ParseMachine(text, boards, error)) << c.key;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(Boot(text, &error)) << "a bad camera stops the boot";
        // A refused boot leaves no current machine.
        EXPECT_EQ(Current(), nullptr);
    }
}

TEST(MachineFile, ModelTextsMapToTheBoardTable)
{
    // Variants with a prefix or a suffix such as "-B" share their base model's id. An id of 0
    // marks an unknown model: either an unknown name, or a text without the leading "TW-". PE
    // models are express and PCI ones are not.
    struct Case {
        const char* model;
        uint16_t id;
        bool express;
    } cases[] = {
        {"TW-QVL-ALDER-PCI32", 0x0080, false},
        {"TW-QVL-ALDER-PC104P32-B", 0x0080, false},
        {"TW-QVL-C-ALDER-PCI32", 0x0080, false},
        {"TW-QVL-ALDER-PE1", 0x0180, true},
        {"TW-QVL-HAZEL-PE1", 0x0120, true},
        {"TW-QVL-BIRCH-PCI32", 0x0048, false},
        {"TW-QVL-CEDAR-PCI64U-B", 0x0050, false},
        {"TW-QVL-CEDAR-PE4H", 0x0340, true},
        {"TW-QVL-GINKGO-PE4", 0x0350, true},
        {"TW-QVL-DOGWOOD-3CPCI32-B", 0x00C0, false},
        {"TW-QVL-B-DOGWOOD-6CPCI64", 0x00F0, false},
        {"TW-QVL-DOGWOOD-104PE1", 0x01D0, true},
        {"TW-QVL-DOGWOOD-PE4H", 0x03D0, true},
        {"TW-QVL-ELDER-PE4", 0x03F0, true},
        {"TW-QVL-OAK-PE4", 0, true},
        {"QVL-FIR-PE1", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Family1SubsystemId(c.model), c.id) << c.model;
        // The express flag is checked only for models the table knows.
        if (c.id != 0) {
            EXPECT_EQ(Family1IsExpress(c.model), c.express) << c.model;
        }
    }
}

// BootText boots and keeps a shared_ptr to the current machine. TearDown clears armed faults,
// drops that reference and then shuts down, so a fault armed in one test cannot reach the next.
class Sim : public ::testing::Test {
protected:
    void BootText(const char* text)
    {
        std::string error;
        ASSERT_TRUE(Boot(text, &error)) << error;
        // Tests that need the boards gone must reset machine themselves before calling Shutdown,
        // as the shutdown tests do.
        machine = Current();
    }
    void TearDown() override
    {
        ClearFaults();
        machine.reset();
        Shutdown();
    }
    std::shared_ptr<Machine> machine;
};

TEST_F(Sim, DefaultMachineHasACameraLinkBoardAndACoaxpressBoard)
{
    BootText(DefaultMachineText());
    ASSERT_EQ(machine->Boards().size(), 2u);
    EXPECT_EQ(machine->Boards()[1]->pci->Identity().subsystemId, 0xD302) << "and one CoaXPress board";
    const PciIdentity& id = machine->Boards()[0]->pci->Identity();
    EXPECT_EQ(id.vendorId, 0x10EE);
    EXPECT_EQ(id.deviceId, 0x0300);
    EXPECT_EQ(id.subsystemVendorId, 0x5457);
    EXPECT_EQ(id.subsystemId, 0x03D0);
    EXPECT_TRUE(qvl::dev::DeviceExists("qvl0"));
    // The handle is released before Shutdown. After Shutdown the device qvl0 no longer exists.
    auto dma = BoardDma::Of(*machine->Boards()[0]);
    ASSERT_NE(dma, nullptr);
    for (uint32_t c = 0; c < 2; ++c) {
        const CameraConfig& camera = dma->CameraOf(c).Config();
        EXPECT_EQ(camera.colour, CameraColour::Mono);
        EXPECT_EQ(camera.timing, CameraTiming::FreeRun) << "frames come without a test pushing them";
    }
    dma.reset();
    Shutdown();
    EXPECT_FALSE(qvl::dev::DeviceExists("qvl0"));
}

TEST_F(Sim, BootGivesEachChannelTheCameraOfTheMachineFile)
{
    BootText("[board0]\nmodel = TW-QVL-CEDAR-PCI32\ncamera1_width = 100\ncamera1_bits = 10\n"
             "camera1_timing = trigger\n");
    auto dma = BoardDma::Of(*machine->Boards()[0]);
    ASSERT_NE(dma, nullptr);
    // Only camera1 keys are given, so channel 0 has no camera.
    EXPECT_FALSE(dma->CameraOf(0).Present()) << "no camera0_ keys: no camera";
    ASSERT_TRUE(dma->CameraOf(1).Present());
    const CameraConfig& camera = dma->CameraOf(1).Config();
    EXPECT_EQ(camera.width, 100u);
    EXPECT_EQ(camera.bits, 10u);
    EXPECT_EQ(camera.timing, CameraTiming::Triggered);
}

TEST_F(Sim, ConfigSpaceCarriesTheIdentityAndRestoresItsHeader)
{
    BootText("[board0]\nmodel = TW-QVL-CEDAR-PCI32\n[board1]\nmodel = TW-QVL-CEDAR-PCI32\n");
    PciFunction& pci = *machine->Boards()[1]->pci;
    uint32_t v = 0;
    ASSERT_TRUE(pci.ConfigRead(0, 4, v));
    // Dword 0 holds the device id in its high half and the vendor id in its low half: 0x0300 << 16
    // | 0x10EE.
    EXPECT_EQ(v, 0x030010EEu);
    ASSERT_TRUE(pci.ConfigRead(0x2C, 4, v));
    // Dword 0x2C holds the subsystem id 0x0040 above the subsystem vendor id 0x5457.
    EXPECT_EQ(v, 0x00405457u);
    // Four bytes at 0xFE would reach 0x102, past the end of the configuration space.
    EXPECT_FALSE(pci.ConfigRead(0xFE, 4, v));
    auto saved = pci.ConfigHeader();
    // The write at 0x10 changes a header field that RestoreConfigHeader must put back. The write
    // at 0x00 leaves the identity unchanged.
    ASSERT_TRUE(pci.ConfigWrite(0x10, 4, 0));
    ASSERT_TRUE(pci.ConfigWrite(0x00, 4, 0)); // identity stays
    pci.RestoreConfigHeader(saved);
    EXPECT_EQ(pci.ConfigHeader(), saved);
    // Two boards of the same model still get distinct register windows on the bus.
    EXPECT_NE(machine->Boards()[0]->pci->WindowBusAddress(), pci.WindowBusAddress());
}

TEST_F(Sim, RegisterWindowChecksTheWholeWidthAndComposesNarrowAccesses)
{
    BootText(DefaultMachineText());
    PciFunction& pci = *machine->Boards()[0]->pci;
    const uint32_t top = pci.WindowSize();
    uint32_t v = 0;
    // Narrow accesses compose in little-endian order. The byte written at 0x101 replaces the
    // second byte of the dword at 0x100 (0x11223344 becomes 0x1122AA44), and the 2-byte read at
    // 0x102 gives its upper half, 0x1122.
    ASSERT_TRUE(pci.RegisterWrite(0x100, 4, 0x11223344));
    ASSERT_TRUE(pci.RegisterWrite(0x101, 1, 0xAA));
    ASSERT_TRUE(pci.RegisterRead(0x100, 4, v));
    EXPECT_EQ(v, 0x1122AA44u);
    ASSERT_TRUE(pci.RegisterRead(0x102, 2, v));
    EXPECT_EQ(v, 0x1122u);
    // top - 4 is the last whole dword in the window. A 4-byte access at top - 2 ends two bytes
    // past the end, and a width of 3 is refused anywhere.
    EXPECT_TRUE(pci.RegisterRead(top - 4, 4, v));
    EXPECT_FALSE(pci.RegisterRead(top - 2, 4, v)) << "an access reaching past the window's end";
    EXPECT_FALSE(pci.RegisterWrite(top, 1, 0));
    EXPECT_FALSE(pci.RegisterRead(0x100, 3, v));

    // The armed fault fails only the second register access after arming; the accesses before and
    // after it succeed.
    ArmFault(Fault::RegisterAccess, 2);
    EXPECT_TRUE(pci.RegisterRead(0x100, 4, v));
    EXPECT_FALSE(pci.RegisterRead(0x100, 4, v)) << "the second access fails";
    EXPECT_TRUE(pci.RegisterRead(0x100, 4, v));
}

TEST_F(Sim, HooksOwnTheirRegisters)
{
    BootText(DefaultMachineText());
    Family1Board& board = *machine->Boards()[0]->Family1();
    uint32_t pops = 0, written = 0;
    // The hook covers 0x200 through 0x20C, end included. Reads return the hook's value, and writes
    // pass the value to the hook instead of storing it.
    board.AddHook(0x200, 0x20C,
                  {[&](uint32_t) { return ++pops; }, [&](uint32_t, uint32_t v, uint32_t) { written = v; }});
    EXPECT_EQ(board.Read(0x204, 4), 1u);
    // 0x20C is the range's end and still goes to the hook, which counts its second read.
    EXPECT_EQ(board.Read(0x20C, 4), 2u);
    board.Write(0x208, 4, 77);
    EXPECT_EQ(written, 77u);
    board.Write(0x210, 4, 5);
    EXPECT_EQ(board.Read(0x210, 4), 5u) << "outside the hook: plain storage";
}

TEST_F(Sim, FramesAreScatteredStableAndOnTheBoardsSideOf4GiB)
{
    BootText(DefaultMachineText());
    PhysicalMemory& memory = machine->Memory();
    // buffer.data() is not page aligned, so 16 pages of bytes from start can span 17 pages, which
    // is why there may be more than 16 pieces.
    std::vector<uint8_t> buffer(16 * kPageSize + 0x300);
    uint8_t* start = buffer.data() + 0x100;
    // A lock asked for low frames must get only addresses below 4 GiB, and one not asked for them
    // only addresses above it.
    for (bool low : {true, false}) {
        std::vector<PhysPiece> pieces;
        ASSERT_TRUE(memory.Lock(start, 16 * kPageSize, low, pieces));
        ASSERT_GE(pieces.size(), 16u);
        uint64_t total = 0;
        size_t jumps = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            total += pieces[i].length;
            EXPECT_LE(pieces[i].address % kPageSize + pieces[i].length, kPageSize) << "crosses a page";
            EXPECT_EQ(pieces[i].address < (1ull << 32), low);
            // A jump is a piece that does not begin where the previous one ends; more than two
            // jumps show the frames are not one run.
            if (i > 0 && pieces[i].address != pieces[i - 1].address + pieces[i - 1].length) ++jumps;
        }
        EXPECT_EQ(total, 16 * kPageSize);
        EXPECT_GT(jumps, 2u) << "frames are scattered";
        // The first piece starts at the same offset within its frame as start has within its page.
        EXPECT_EQ(pieces[0].address % kPageSize, reinterpret_cast<uintptr_t>(start) % kPageSize);
        memory.Unlock(start, 16 * kPageSize);
        EXPECT_EQ(memory.LockedPageCount(), 0u);
    }
}

TEST_F(Sim, DmaGoesThroughLockedFramesOnly)
{
    BootText(DefaultMachineText());
    PhysicalMemory& memory = machine->Memory();
    std::vector<uint8_t> buffer(3 * kPageSize, 0);
    std::vector<PhysPiece> pieces, again;
    // Locks are counted per page: the second, nested lock takes the same frame, 10 bytes in.
    ASSERT_TRUE(memory.Lock(buffer.data(), buffer.size(), true, pieces));
    ASSERT_TRUE(memory.Lock(buffer.data() + 10, 20, true, again));
    EXPECT_EQ(again[0].address, pieces[0].address + 10) << "a page keeps its frame while locked";
    const char text[] = "pixels";
    ASSERT_TRUE(memory.DmaWrite(pieces.back().address + 4, text, sizeof text));
    // The last piece ends where the buffer ends, so it begins buffer.size() minus its length into
    // the buffer.
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.data() + buffer.size() - pieces.back().length + 4), text);
    memory.Unlock(buffer.data(), buffer.size());
    // FrameOf returns ~0 for a page with no frame; the nested lock still holds the first page
    // after the outer Unlock.
    EXPECT_NE(memory.FrameOf(buffer.data()), ~0ull) << "still locked once";
    memory.Unlock(buffer.data() + 10, 20);
    uint64_t faults = memory.FaultCount();
    // Once its last lock is gone the frame takes no DMA. The write is refused, counted as a fault,
    // and its bus address recorded.
    EXPECT_FALSE(memory.DmaWrite(pieces[0].address, text, sizeof text));
    EXPECT_EQ(memory.FaultCount(), faults + 1);
    EXPECT_EQ(memory.LastFaultAddress(), pieces[0].address);
}

TEST_F(Sim, BootFromTheEnvironmentReadsQvlMachine)
{
    std::string path = testfiles::path("machine.ini");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[board0]\nmodel = TW-QVL-FIR-PE1\n[board1]\nmodel = TW-QVL-FIR-PE1\n", f);
    std::fclose(f);
    // QVL_MACHINE names the machine file; the 1 passed to setenv replaces any earlier value.
    setenv("QVL_MACHINE", path.c_str(), 1);
    std::string error;
    EXPECT_TRUE(BootFromEnvironment(&error)) << error;
    ASSERT_EQ(Current()->Boards().size(), 2u);
    EXPECT_TRUE(qvl::dev::DeviceExists("qvl1"));

    setenv("QVL_MACHINE", (path + ".missing").c_str(), 1);
    EXPECT_FALSE(BootFromEnvironment(&error));
    // A missing file fails the boot and leaves no current machine.
    EXPECT_EQ(Current(), nullptr);
    f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# nothing installed\n", f);
    std::fclose(f);
    setenv("QVL_MACHINE", path.c_str(), 1);
    // A file without boards boots, yet error still receives a note saying no board is installed.
    EXPECT_TRUE(BootFromEnvironment(&error)) << "a machine without boards boots";
    EXPECT_TRUE(Current()->Boards().empty());
    EXPECT_EQ(error, "the machine file \"" + path + "\" installs no board (it has no [board0] section)");

    // A folder, and a file of bytes that are no machine: each message names the file.
    const std::string folder = path + ".d";
    std::filesystem::create_directories(folder);
    setenv("QVL_MACHINE", folder.c_str(), 1);
    EXPECT_FALSE(BootFromEnvironment(&error));
    EXPECT_EQ(error, "the QVL_MACHINE file \"" + folder + "\" is a directory");
    f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("\x7f\x45\x4c\x46 \x01\x02\n", f);
    std::fclose(f);
    setenv("QVL_MACHINE", path.c_str(), 1);
    EXPECT_FALSE(BootFromEnvironment(&error));
    EXPECT_EQ(error.rfind("machine file \"" + path + "\", line 1: ", 0), 0u) << error;
    // A file without end is read to a bound, and refused.
    setenv("QVL_MACHINE", "/dev/zero", 1);
    EXPECT_FALSE(BootFromEnvironment(&error));
    // /dev/zero never ends, so it is read only up to the 1 MiB bound and then refused.
    EXPECT_EQ(error, "the QVL_MACHINE file \"/dev/zero\" is larger than 1 MiB, which no machine file is");

    unsetenv("QVL_MACHINE");
    // Without the variable, the built-in default boots with its two boards.
    EXPECT_TRUE(BootFromEnvironment(&error));
    EXPECT_EQ(Current()->Boards().size(), 2u) << "the built-in default";
}

TEST_F(Sim, ShutdownStopsTheCameraClocksBeforeTheBoardsGo)
{
    // The manual clock starts at 0. At 1000 fps the period is 1 ms, so 4 ms gives 4 frames; at 500
    // fps the period is 2 ms, giving 2 frames.
    QvlClockUseManual(0);
    BootText(
        "[board0]\nmodel = TW-QVL-FIR-PE4\ncamera0_fps = 1000\n[board1]\nmodel = TW-QVL-FIR-PE4\ncamera1_fps = 500\n");
    auto first = BoardDma::Of(*machine->Boards()[0]);
    auto second = BoardDma::Of(*machine->Boards()[1]);
    QvlClockAdvance(4);
    EXPECT_EQ(first->CameraOf(0).FramesSent(), 4u);
    EXPECT_EQ(second->CameraOf(1).FramesSent(), 2u);
    machine.reset();
    Shutdown();
    EXPECT_FALSE(qvl::dev::DeviceExists("qvl0"));
    QvlClockAdvance(100);
    // The test still holds both boards through their BoardDma handles, yet no camera clock sends
    // frames after the shutdown.
    EXPECT_EQ(first->CameraOf(0).FramesSent(), 4u) << "a board still held sends nothing after the shutdown";
    EXPECT_EQ(second->CameraOf(1).FramesSent(), 2u);
    first.reset();
    second.reset();
    // The real clock is restored for the tests that follow.
    QvlClockUseReal();
}

TEST_F(Sim, MachinesWithFastCamerasComeAndGoCleanly)
{
    // Under the address sanitizer this shows a frame clock that ticks into
    // a board already gone.
    for (int round = 0; round < 20; ++round) {
        // Each round sleeps 0 to 3 ms, so the shutdown lands at different points in the 1 ms frame
        // clocks.
        BootText("[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_fps = 1000\ncamera1_fps = 1000\n"
                 "[board1]\nmodel = TW-QVL-CEDAR-PCI32\ncamera0_fps = 1000\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        machine.reset();
        Shutdown();
    }
}

} // namespace
