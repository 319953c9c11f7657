// Camera configuration files: applied in order after the channel opens, clear
// failures naming file and line, and the same form written back.
#include <fstream>
#include <sstream>

#include "corelib_fixture.h"
#include "test_dir.h"

// Adds file helpers to the core fixture: configuration files are written to a temporary folder and
// opened on a camera, and the settings the board received are read back.
class QcfTest : public CoreLibTest {
protected:
    // A file in the test's own temporary folder.
    std::string TempPath(const std::string& name) { return testfiles::path(name); }

    // Binary mode keeps line ends such as \r\n as given. The unnamed stream is closed at the end
    // of the statement, so the text is on disk before the path is returned.
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = TempPath(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string Read(const std::string& path)
    {
        // Reads the whole file, or gives an empty string if it cannot be opened.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Opens a camera (any board) with the file; returns the open's status.
    eStat OpenWith(const std::string& path)
    {
        // The camera goes into the fixture's list, so it is destroyed after the test even when the
        // open fails. The path string outlives the open that reads it.
        hQvl h = Create();
        const char* p = path.c_str();
        EXPECT_EQ(QVL_ParameterSet(h, QVL_CONFIG_FILE, &p), QVL_OK);
        return QVL_Open(h);
    }

    // The settings the board received (besides the error handler handed over
    // after a search for any board).
    std::vector<std::pair<u32, u32>> Sets()
    {
        std::vector<std::pair<u32, u32>> sets;
        for (const TestBoardCall& c : Calls(first, "ParameterSet")) {
            // b is the value sent with each identifier.
            if (c.a != QVL_ERROR_HANDLER) sets.emplace_back(c.a, c.b);
        }
        return sets;
    }
};

TEST_F(QcfTest, GoodFileIsAppliedInOrderAfterTheOpen)
{
    // Covers CRLF and LF line ends, blank and comment lines, spaces around names and '=', trailing
    // comments, and hex, decimal and named values. Negatives are stored as two's complement: -15
    // gives 0xFFFFFFF1 and -2147483648 gives 0x80000000, while 4294967295 is the largest accepted.
    std::string path = Write("good.qcf", "# mono camera\r\n"
                                         "\n"
                                         "QVL_CAM_TYPE = 0xC0021903\r\n"
                                         "  QVL_ROI_XLENGTH=1024   # pixels\n"
                                         "QVL_CAPTURE_FORMAT = QVL_DST_FORMAT_MONO8\n"
                                         "QVL_ACQ_CONTINUOUS = QVL_ENABLE\n"
                                         "QVL_LUT_SHIFT = -15\n"
                                         "QVL_LUT_SHIFT = -2147483648\n"
                                         "QVL_ROI_XLENGTH = 4294967295");
    ASSERT_EQ(OpenWith(path), QVL_OK);
    // QVL_CAPTURE_FORMAT in the file sets QVL_DST_FORMAT, and a name repeated in the file is sent
    // each time, in file order.
    std::vector<std::pair<u32, u32>> expected = {
        {QVL_CAM_TYPE, 0xC0021903u},      {QVL_ROI_XLENGTH, 1024u},     {QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8},
        {QVL_ACQ_CONTINUOUS, QVL_ENABLE}, {QVL_LUT_SHIFT, 0xFFFFFFF1u}, {QVL_LUT_SHIFT, 0x80000000u},
        {QVL_ROI_XLENGTH, 0xFFFFFFFFu},
    };
    EXPECT_EQ(Sets(), expected);
    TestBoardCall firstCall{};
    first->call(0, &firstCall);
    EXPECT_STREQ(firstCall.op, "Open"); // the channel opens before any setting
    EXPECT_TRUE(Reports().empty());
}

// A UTF-8 byte-order mark before the first line is skipped; one anywhere
// else is part of the text.
TEST_F(QcfTest, AByteOrderMarkBeforeTheFirstLineIsSkipped)
{
    ASSERT_EQ(OpenWith(Write("bom.qcf", "\xEF\xBB\xBFQVL_ROI_XLENGTH = 64\n")), QVL_OK);
    EXPECT_EQ(Sets(), (std::vector<std::pair<u32, u32>>{{QVL_ROI_XLENGTH, 64u}}));
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(OpenWith(Write("bom2.qcf", "QVL_ROI_XLENGTH = 64\n\xEF\xBB\xBFQVL_ROI_YLENGTH = 8\n")),
              QVL_ERR_FILE_INVALID);
    ASSERT_FALSE(Reports().empty());
    EXPECT_NE(Reports().back().message.find("line 2: unknown parameter name"), std::string::npos)
        << Reports().back().message;
}

TEST_F(QcfTest, UnparseableLinesNameFileAndLineAndOpenNothing)
{
    // A value must fit 32 bits, unsigned up to 4294967295 or signed down to -2147483648, and must
    // take up the rest of the line. Parameters that can only be read are refused as not settable.
    struct Case {
        const char* text;
        unsigned line;
        const char* why;
    } cases[] = {
        {"QVL_ROI_XLENGTH = 10\nQVL_NO_SUCH_PARAMETER = 1\n", 2, "unknown parameter name \"QVL_NO_SUCH_PARAMETER\""},
        {"QVL_ROI_XLENGTH = ten\n", 1, "bad value \"ten\""},
        {"QVL_ROI_XLENGTH = 0x100000000\n", 1, "bad value"},
        {"QVL_ROI_XLENGTH = 4294967296\n", 1, "bad value"},
        {"QVL_ROI_XLENGTH = -2147483649\n", 1, "bad value"},
        {"QVL_ROI_XLENGTH = 12 34\n", 1, "bad value \"12 34\""},
        {"QVL_ROI_XLENGTH = QVL_NOT_A_VALUE\n", 1, "bad value"},
        {"QVL_ROI_XLENGTH =\n", 1, "bad value"},
        {"# ok\n\nQVL_ROI_XLENGTH 10\n", 3, "expected"},
        {"QVL_DST_PTRS_VIRT = 0\n", 1, "cannot be set"},
        {"QVL_EVENT_CONTEXT = 0\n", 1, "cannot be set"},
        {"= 5\n", 1, "unknown parameter name"},
        {"QVL_ROI_X\x01LENGTH = 5\n", 1, "unknown parameter name"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, so the path in the report points at that case.
        std::string path = Write("bad" + std::to_string(n++) + ".qcf", c.text);
        size_t before = Reports().size();
        EXPECT_EQ(OpenWith(path), QVL_ERR_FILE_INVALID) << c.text;
        ASSERT_EQ(Reports().size(), before + 1) << c.text;
        std::string message = Reports().back().message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("line " + std::to_string(c.line) + ":"), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
    // Even the first case, whose bad line follows a good one, made no board call, so the whole
    // file is checked before the channel opens.
    EXPECT_EQ(first->callCount(), 0); // nothing was opened for a bad file
}

TEST_F(QcfTest, OverlongLineIsRefused)
{
    // The length limit holds for comment lines too.
    std::string path = Write("long.qcf", "# " + std::string(5000, 'x') + "\n");
    EXPECT_EQ(OpenWith(path), QVL_ERR_FILE_INVALID);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].message.find("line 1:"), std::string::npos);
    // A file with no line end at all is refused as soon as its first line
    // is too long, not read to its end.
    EXPECT_EQ(OpenWith("/dev/zero"), QVL_ERR_FILE_INVALID);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_NE(Reports()[1].message.find("line 1: line longer than"), std::string::npos) << Reports()[1].message;
}

TEST_F(QcfTest, MissingFileIsAnOpenFailureNamingIt)
{
    std::string path = TempPath("does_not_exist.qcf");
    // A file that cannot be opened gives a different status from one that cannot be parsed. The
    // report comes from QVL_Open and names the path, and no board call is made.
    EXPECT_EQ(OpenWith(path), QVL_ERR_FILE_OPEN_FAILED);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].function, "QVL_Open");
    EXPECT_NE(Reports()[0].message.find(path), std::string::npos);
    EXPECT_EQ(first->callCount(), 0);
}

TEST_F(QcfTest, EmptyPathMeansNoFile)
{
    hQvl h = Create();
    const char* empty = "";
    // The empty path is accepted when set, and open then applies nothing.
    ASSERT_EQ(QVL_ParameterSet(h, QVL_CONFIG_FILE, &empty), QVL_OK);
    EXPECT_EQ(QVL_Open(h), QVL_OK);
    EXPECT_TRUE(Sets().empty());
}

TEST_F(QcfTest, RefusedSettingFailsTheOpenAndReleasesTheChannel)
{
    std::string path = Write("refused.qcf", "QVL_ROI_XLENGTH = 10\nQVL_ROI_YLENGTH = 99999\n");
    first->failParameter(QVL_ROI_YLENGTH, QVL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(OpenWith(path), QVL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Calls(first, "CameraRelease").size(), 1u);
    // The board library's own report, then the line it came from.
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[0].function, "QVD_ParameterSet");
    EXPECT_EQ(Reports()[1].function, "QVL_Open");
    EXPECT_EQ(Reports()[1].code, eStat(QVL_ERR_OUT_OF_RANGE));
    // The core's report keeps the board's code and gives the file, the line and the setting as
    // written.
    EXPECT_EQ(Reports()[1].message,
              "camera configuration file \"" + path + "\", line 2: the board refused QVL_ROI_YLENGTH = 99999");
}

TEST_F(QcfTest, SaveWritesTheSameFormAndLoadsBack)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    first->setValue(QVL_DST_FORMAT, QVL_DST_FORMAT_BAYER8);
    first->setValue(QVL_ROI_XLENGTH, 1280);
    first->setValue(QVL_CAM_TYPE, 0xC0021903u);
    std::string path = TempPath("saved.qcf");
    // Values set on the script stand for the board's current settings. The save writes named
    // values by name, QVL_CAM_TYPE in hex and QVL_ROI_XLENGTH in decimal, and writes settings
    // never set as 0.
    ASSERT_EQ(QVL_CameraConfigSave(h, path.c_str(), QVL_CONFIG_SAVE_ALL), QVL_OK);
    std::string text = Read(path);
    EXPECT_NE(text.find("QVL_CAPTURE_FORMAT = QVL_DST_FORMAT_BAYER8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("QVL_ROI_XLENGTH = 1280\n"), std::string::npos) << text;
    EXPECT_NE(text.find("QVL_CAM_TYPE = 0xC0021903\n"), std::string::npos) << text;
    EXPECT_NE(text.find("QVL_EXPTRIG_SRC = 0\n"), std::string::npos) << text;

    // Only the camera group.
    std::string cameraOnly = TempPath("camera.qcf");
    ASSERT_EQ(QVL_CameraConfigSave(h, cameraOnly.c_str(), QVL_CONFIG_SAVE_CAMERA), QVL_OK);
    // The camera group leaves out the region settings.
    EXPECT_EQ(Read(cameraOnly).find("QVL_ROI_XLENGTH"), std::string::npos);

    // Resetting the script clears its values, so whatever it holds after the load came from the
    // file.
    first->reset();
    hQvl loaded = 0;
    ASSERT_EQ(QVL_CameraConfigLoad(&loaded, path.c_str(), 0, Handler), QVL_OK);
    // The loaded handle joins the fixture's list so it is destroyed after the test.
    cameras.push_back(loaded);
    EXPECT_EQ(first->value(QVL_DST_FORMAT), QVL_DST_FORMAT_BAYER8);
    EXPECT_EQ(first->value(QVL_ROI_XLENGTH), 1280u);
    EXPECT_EQ(first->value(QVL_CAM_TYPE), 0xC0021903u);

    // Group words the save does not know are refused, as are a null path and a path in a folder
    // that does not exist.
    EXPECT_EQ(QVL_CameraConfigSave(h, path.c_str(), 0xC0040008u), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(QVL_CameraConfigSave(h, path.c_str(), 0x00000007u), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_EQ(QVL_CameraConfigSave(h, nullptr, QVL_CONFIG_SAVE_ALL), QVL_ERR_INVALID_POINTER);
    std::string unwritable = TempPath("no-such-dir/x.qcf");
    EXPECT_EQ(QVL_CameraConfigSave(h, unwritable.c_str(), QVL_CONFIG_SAVE_ALL), QVL_ERR_FILE_OPEN_FAILED);
    EXPECT_NE(Reports().back().message.find(unwritable), std::string::npos);
}
