// The adapter as the vision host uses it: the scan of the boards, the INI
// file and its registry value, the pixel formats, streaming with dropped
// frames counted, a stalled camera, and frames copied without padding.
// Each test loads a fresh copy of the plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "adapter_channel.h"
#include "operator_new_fault.h"
#include "clock_ticker.h"
#include "platform_clock.h"
#include "platform_debug_output.h"
#include "platform_messagebox.h"
#include "qvl.h"
#include "registry_store.h"
#include "sim/board_dma.h"
#include "sim/machine.h"
#include "test_dir.h"
#include "vpro_host.h"
#include "sim_boot.h"

namespace {

const char* const kRegistryKey = "SOFTWARE\\Cognex\\AIK\\AdapterQuorvelVPRO";

std::string Board(int k)
{
    return "[board" + std::to_string(k) +
           "]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"
           "camera0_width = 64\ncamera0_height = 32\ncamera0_bits = 8\ncamera0_colour = mono\n"
           "camera0_timing = manual\n";
}

// A camera configuration for the machine's cameras: a region 61 pixels
// wide, whose capture lines are longer than the image's.
const char* const kCamera = "QVL_CAM_SRC_COL = 1\nQVL_CAM_SRC_DEPTH = 8\nQVL_CAM_ACTIVE_XLENGTH = 64\n"
                            "QVL_CAM_ACTIVE_YLENGTH = 32\nQVL_ROI_XLENGTH = 61\nQVL_ROI_YLENGTH = 32\n"
                            "QVL_DST_FORMAT = 0xC0022601\n";

using qvltest::ClockTicker;

class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        setenv("QVL_MACHINE_ROOT", testfiles::path("machine").c_str(), 1);
        std::filesystem::create_directories(testfiles::path("machine"));
        qvl::reg::Reset();
        QvlDebugOutputReset();
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(TRUE);
        std::ofstream(testfiles::path("camera.qcf")) << kCamera;
        // A copy of the plug-in of the test's own: the adapter's channels
        // live as long as the plug-in, which the host never unloads.
        const std::string plugin = testfiles::path("QuorvelVPRO.so");
        std::filesystem::copy_file(VPRO_PLUGIN, plugin);
        std::string error;
        ASSERT_TRUE(host_.Load(plugin, &error)) << error;
    }
    void TearDown() override
    {
        for (size_t k = 0; k < host_.Count(); ++k) host_.Stop(k);
        // The adapter never closes its cameras (the process's end does):
        // every camera of the core library ends with the test's machine.
        for (hQvl camera = 1; camera <= 32; ++camera) {
            hQvl ended = camera;
            QVL_Close(&ended);
            QVL_Destroy(&ended);
        }
        machine_.reset();
        qvl::sim::Shutdown();
        QvlMessageBoxQuiet(FALSE);
        unsetenv("QVL_MACHINE_ROOT");
        unsetenv("QVL_LIBRARY_PATH");
        unsetenv("QVL_DRIVER_DIR");
    }

    void Boot(int boards)
    {
        std::string text;
        for (int k = 0; k < boards; ++k) text += Board(k);
        ASSERT_TRUE(qvltest::Booted(text));
        machine_ = qvl::sim::Current();
    }

    // An INI file named by the registry with each channel's configuration.
    std::string WriteIni(int channels, const std::string& bufferCount = "8")
    {
        const std::string ini = testfiles::path("adapter.ini");
        std::ofstream out(ini);
        for (int c = 0; c < channels; ++c)
            out << "[Quorvel Channel " << c << "]\nQCFFile=" << testfiles::path("camera.qcf")
                << "\nBufferCount=" << bufferCount << "\n";
        out.close();
        qvl::reg::Key key;
        EXPECT_EQ(qvl::reg::Create(qvl::reg::Root(HKEY_LOCAL_MACHINE), kRegistryKey, &key), ERROR_SUCCESS);
        EXPECT_EQ(qvl::reg::Set(key, "INIFile", REG_SZ, ini.c_str(), ini.size() + 1), ERROR_SUCCESS);
        return ini;
    }

    size_t List()
    {
        ClockTicker ticker;
        return host_.ListChannels();
    }

    // Holds both channels of board n open from elsewhere, so that the scan
    // does not find it.
    void HoldBoard(u32 n)
    {
        for (u32 channel : {QVL_CHANNEL_A, QVL_CHANNEL_B}) {
            hQvl camera = 0;
            ASSERT_EQ(QVL_Create(&camera, nullptr), QVL_OK);
            held_.push_back(camera);
            u32 number = 0xC0010000u | n, mode = QVL_MODE_ACQ_ONLY, type = QVL_BOARD_TYPE_ANY;
            ASSERT_EQ(QVL_ParameterSet(camera, QVL_BOARD_TYPE, &type), QVL_OK);
            ASSERT_EQ(QVL_ParameterSet(camera, QVL_BOARD_NUMBER, &number), QVL_OK);
            ASSERT_EQ(QVL_ParameterSet(camera, QVL_CHANNEL, &channel), QVL_OK);
            ASSERT_EQ(QVL_ParameterSet(camera, QVL_BOARD_MODE, &mode), QVL_OK);
            ClockTicker ticker;
            ASSERT_EQ(QVL_Open(camera), QVL_OK);
        }
    }

    qvl::sim::BoardDma& Dma(size_t board) { return *qvl::sim::BoardDma::Of(*machine_->Boards().at(board)); }

    vprohost::Host host_;
    std::shared_ptr<qvl::sim::Machine> machine_;
    std::vector<hQvl> held_;
};

TEST_F(Adapter, ScanListsEveryBoardThatOpens)
{
    ASSERT_NO_FATAL_FAILURE(Boot(2));
    WriteIni(2);
    ASSERT_EQ(List(), 2u) << host_.LastError();
    EXPECT_STREQ(host_.At(0).name, "Quorvel Channel 0");
    EXPECT_STREQ(host_.At(1).name, "Quorvel Channel 1");
    EXPECT_EQ(host_.At(0).width, 61);
    EXPECT_EQ(host_.At(0).height, 32);
    const std::string trace = QvlDebugOutput();
    EXPECT_NE(trace.find("Found: Quorvel Channel 1\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("GetVideoChannel: 2\nNo more devices\n"), std::string::npos) << trace;
    // A second call for an index keeps its record and camera.
    VideoChannelDescriptor again;
    ASSERT_EQ(host_.Channel(1, &again), 0u) << host_.LastError();
    EXPECT_EQ(again.context, host_.At(1).context);
}

// Boards 1 and 3 open (2 is held elsewhere): the channels are boards 1 and 3.
TEST_F(Adapter, ScanWithAGapKeepsEachChannelsBoard)
{
    ASSERT_NO_FATAL_FAILURE(Boot(3));
    WriteIni(2);
    ASSERT_NO_FATAL_FAILURE(HoldBoard(2));
    ASSERT_EQ(List(), 2u) << host_.LastError();
    // Channel 1 acquires from the third board's camera.
    ASSERT_EQ(host_.Start(1), 0u) << host_.LastError();
    vprohost::ImageInfo info;
    ASSERT_EQ(host_.Info(1, &info), 0u) << host_.LastError();
    const u32 f = Dma(2).CameraOf(0).FramesSent();
    Dma(2).PushFrame(0);
    std::vector<uint8_t> image(size_t(info.width) * info.height);
    ASSERT_EQ(host_.Image(1, image.data()), 0u) << host_.LastError();
    u32 counter = 0;
    std::memcpy(&counter, image.data(), 4);
    EXPECT_EQ(counter, f);
}

TEST_F(Adapter, IniDefaultsAreWrittenBack)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    // No registry value: the INI file goes to the common documents folder,
    // and the registry learns its path only when its key exists.
    qvl::reg::Key key;
    ASSERT_EQ(qvl::reg::Create(qvl::reg::Root(HKEY_LOCAL_MACHINE), kRegistryKey, &key), ERROR_SUCCESS);
    List();
    const std::string ini = testfiles::path("machine") + "/Users/Public/Documents/Tarnwell/QuorvelVPRO/QuorvelVPRO.INI";
    char text[300] = "";
    GetPrivateProfileStringA("Quorvel Channel 0", "BufferCount", "", text, sizeof text, ini.c_str());
    EXPECT_STREQ(text, "5");
    GetPrivateProfileStringA("Quorvel Channel 0", "QCFFile", "absent", text, sizeof text, ini.c_str());
    EXPECT_STREQ(text, "");
    qvl::reg::Value value;
    ASSERT_EQ(qvl::reg::Query(key, "INIFile", &value), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data.data())), ini.substr(0, ini.find("/Users")) +
                                                                                 "/Users/Public/Documents\\Tarnwell"
                                                                                 "\\QuorvelVPRO\\QuorvelVPRO.INI");
    // The empty configuration file was shown to the user.
    EXPECT_GE(QvlMessageBoxCount(), 1u);
}

TEST_F(Adapter, BufferCountOutOfRangeGivesTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    for (const char* bad : {"0", "65", "99999999999", "x"}) {
        const std::string ini = WriteIni(1, bad);
        List();
        char text[32] = "";
        GetPrivateProfileStringA("Quorvel Channel 0", "BufferCount", "", text, sizeof text, ini.c_str());
        EXPECT_STREQ(text, "5") << bad;
    }
}

// The capture format (from the channel's configuration file) and the host's
// pixel-format code; formats without a row are not supported.
struct FormatCase {
    const char* name;
    u32 format, hostCode, result, bytesPerPixel;
};

class PixelFormats : public Adapter, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(PixelFormats, HostCodeAndFrameSize)
{
    const FormatCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    std::ofstream(testfiles::path("camera.qcf"))
        << "QVL_CAM_SRC_COL = 1\nQVL_CAM_SRC_DEPTH = " << (c.bytesPerPixel == 2 ? 16 : 8)
        << "\nQVL_CAM_ACTIVE_XLENGTH = 64\nQVL_CAM_ACTIVE_YLENGTH = 32\nQVL_ROI_XLENGTH = 64\n"
           "QVL_ROI_YLENGTH = 32\nQVL_DST_FORMAT = 0x"
        << std::hex << c.format << "\n";
    ASSERT_EQ(List(), 1u) << host_.LastError();
    vprohost::ImageInfo info;
    EXPECT_EQ(host_.Info(0, &info), c.result) << host_.LastError();
    EXPECT_EQ(info.pixelFormat, c.hostCode);
    EXPECT_EQ(info.width, 64u);
    if (c.result == 1) {
        EXPECT_NE(host_.LastError().find("is not supported"), std::string::npos) << host_.LastError();
    }
}

INSTANTIATE_TEST_SUITE_P(Map, PixelFormats,
                         ::testing::Values(FormatCase{"Mono8", QVL_DST_FORMAT_MONO8, 0, 0, 1},
                                           FormatCase{"Mono16", QVL_DST_FORMAT_MONO16, 9, 0, 2},
                                           FormatCase{"Mono12", QVL_DST_FORMAT_MONO12, 13, 0, 2},
                                           FormatCase{"Bayer8", QVL_DST_FORMAT_BAYER8, 4, 0, 1},
                                           FormatCase{"Mono10", QVL_DST_FORMAT_MONO10, 12, 0, 2},
                                           FormatCase{"Mono14", QVL_DST_FORMAT_MONO14, 16, 0, 2},
                                           FormatCase{"Rgb8Planar", QVL_DST_FORMAT_RGB8_PLANAR, 2, 0, 3},
                                           FormatCase{"Rgb24", QVL_DST_FORMAT_RGB24, 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's trigger flags become the trigger source and the acquisition
// trigger's edge.
TEST_F(Adapter, TriggerFlagsSetTheSourceAndTheEdge)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    ASSERT_EQ(List(), 1u) << host_.LastError();
    // The adapter's camera: the one handle of the core library that answers.
    hQvl camera = 0;
    for (hQvl k = 1; k <= 32 && camera == 0; ++k) {
        u32 word = 0;
        if (QVL_ParameterGet(k, QVL_ACQTRIG_TYPE, &word) == QVL_OK) camera = k;
    }
    ASSERT_NE(camera, 0u);
    const struct {
        bool triggered, risingEdge;
        u32 source, type;
    } cases[] = {
        {true, true, 0xC0027202u, 0xC0020504u},  // acquisition trigger, each positive edge
        {true, false, 0xC0027202u, 0xC0020505u}, // each negative edge
        {false, true, 0xC0027203u, 0xC0020501u}, // no trigger
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.triggered << c.risingEdge);
        ASSERT_EQ(host_.SetupTrigger(0, c.triggered, c.risingEdge), 0u);
        u32 source = 0, type = 0;
        ASSERT_EQ(QVL_ParameterGet(camera, QVL_EXPTRIG_SRC, &source), QVL_OK);
        ASSERT_EQ(QVL_ParameterGet(camera, QVL_ACQTRIG_TYPE, &type), QVL_OK);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(type, c.type);
    }
}

// 1,000 frames pushed one to three at a time between the host's gets: every
// frame is either delivered (newest first) or counted as dropped.
TEST_F(Adapter, ThousandFramesWithDropsCounted)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    ASSERT_EQ(List(), 1u) << host_.LastError();
    ASSERT_EQ(host_.SetupTrigger(0, false, false), 0u);
    vprohost::ImageInfo info;
    ASSERT_EQ(host_.Info(0, &info), 0u) << host_.LastError();
    ASSERT_EQ(info.pixelFormat, 0u);
    ASSERT_EQ(host_.Start(0), 0u) << host_.LastError();
    const u32 first = Dma(0).CameraOf(0).FramesSent();
    std::vector<uint8_t> image(size_t(info.width) * info.height);
    u32 pushed = 0, delivered = 0, last = first - 1;
    while (pushed < 1000) {
        const u32 batch = std::min<u32>(1 + pushed % 3, 1000 - pushed);
        for (u32 k = 0; k < batch; ++k) Dma(0).PushFrame(0);
        pushed += batch;
        ASSERT_EQ(host_.Image(0, image.data()), 0u) << host_.LastError();
        u32 counter = 0;
        std::memcpy(&counter, image.data(), 4);
        EXPECT_GT(counter - first + 1, last - first + 1) << "frame " << counter << " after " << last;
        last = counter;
        ++delivered;
    }
    // The last frames may still be on their way.
    while (last != first + 999) {
        ASSERT_EQ(host_.Image(0, image.data()), 0u) << host_.LastError();
        std::memcpy(&last, image.data(), 4);
        ++delivered;
    }
    u32 dropped = 0;
    const std::string trace = QvlDebugOutput();
    for (size_t at = trace.find("*** GetImage: Dropped "); at != std::string::npos;
         at = trace.find("*** GetImage: Dropped ", at + 1))
        dropped += static_cast<u32>(std::strtoul(trace.c_str() + at + 22, nullptr, 10));
    EXPECT_EQ(delivered + dropped, 1000u);
    EXPECT_GT(dropped, 0u);
}

TEST_F(Adapter, GetImageOnAStalledCameraReturnsAfterItsTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    ASSERT_EQ(List(), 1u);
    vprohost::ImageInfo info;
    ASSERT_EQ(host_.Info(0, &info), 0u);
    ASSERT_EQ(host_.Start(0), 0u);
    EXPECT_FALSE(host_.FrameWaiting(0));
    std::vector<uint8_t> image(size_t(info.width) * info.height);
    EXPECT_EQ(host_.Image(0, image.data()), 1u);
    EXPECT_NE(host_.LastError().find("(Timeout)"), std::string::npos) << host_.LastError();
    // A stop ends a wait at once.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host_.Stop(0);
    });
    EXPECT_EQ(host_.Image(0, image.data()), 1u);
    stopper.join();
}

TEST_F(Adapter, PaddingNeverReachesTheHostBuffer)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    ASSERT_EQ(List(), 1u);
    vprohost::ImageInfo info;
    ASSERT_EQ(host_.Info(0, &info), 0u) << host_.LastError();
    ASSERT_EQ(info.width, 61u);
    ASSERT_EQ(info.line, 61u);
    ASSERT_EQ(host_.Start(0), 0u);
    const u32 f = Dma(0).CameraOf(0).FramesSent();
    Dma(0).PushFrame(0);
    const size_t size = size_t(info.width) * info.height;
    std::vector<uint8_t> image(size + 64, 0xA5);
    ASSERT_EQ(host_.Image(0, image.data()), 0u) << host_.LastError();
    for (size_t k = size; k < image.size(); ++k) ASSERT_EQ(image[k], 0xA5) << "byte " << k << " past the image";
    qvl::sim::CameraConfig camera{64, 32, 8, qvl::sim::CameraColour::Mono};
    for (u32 y = 0; y < info.height; ++y)
        for (u32 x = 0; x < info.width; ++x) {
            if (y == 0 && x < 4) continue; // the frame counter
            ASSERT_EQ(image[size_t(y) * info.width + x], qvl::sim::Camera::PatternSample(camera, x, y, 0, f) & 0xFF)
                << x << ", " << y;
        }
}

TEST_F(Adapter, ImageInfoBeforeTheChannelOpened)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    ASSERT_EQ(List(), 1u);
    // A channel of a later scan that could not open: its board is held.
    VideoChannelDescriptor d;
    ASSERT_EQ(host_.Channel(5, &d), 1u);
    EXPECT_NE(QvlDebugOutput().find("No more devices"), std::string::npos);
}

} // namespace

// A first-family board beside a second-family one: the scan opens both,
// one channel each, whatever their family.
TEST_F(Adapter, ScanListsBoardsOfBothFamilies)
{
    // The second family's board is reached through its acquisition driver,
    // loaded from beside the board libraries.
    setenv("QVL_DRIVER_DIR", QVL_BOARD_LIBRARY_DIR, 1);
    ASSERT_TRUE(qvltest::Booted(Board(0) + "[board1]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\n"));
    machine_ = qvl::sim::Current();
    WriteIni(2);
    ASSERT_EQ(List(), 2u) << host_.LastError();
    // The cameras the adapter holds open are one board of each family.
    std::string models;
    for (hQvl camera = 1; camera <= 32; ++camera) {
        const char* properties = nullptr;
        if (QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties) == QVL_OK && properties != nullptr)
            models += std::strstr(properties, "Model=TW-KST-TEAK-2PE8") != nullptr ? "2" : "1";
    }
    EXPECT_EQ(models, "12");
}

namespace {

// A scan whose record of a found channel cannot be allocated: the host gets
// its failure and the report in its error text, naming the call.
TEST_F(Adapter, AScanThatCannotAllocateAChannelReportsToTheHost)
{
    ASSERT_NO_FATAL_FAILURE(Boot(1));
    WriteIni(1);
    VideoChannelDescriptor descriptor{};
    uint32_t result = 0;
    {
        ClockTicker ticker;
        qvl::test::FailNextAllocation(sizeof(vpro::AdapterChannel), sizeof(vpro::AdapterChannel));
        result = host_.Channel(0, &descriptor);
    }
    ASSERT_FALSE(qvl::test::AllocationFaultMissed());
    EXPECT_EQ(result, 1u);
    EXPECT_NE(host_.LastError().find("GetVideoChannel: exception caught"), std::string::npos) << host_.LastError();
    EXPECT_NE(QvlDebugOutput().find("GetVideoChannel: exception caught"), std::string::npos);
}

} // namespace
