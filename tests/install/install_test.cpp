// The installed package and the embedded tree, used as an application outside
// this tree uses them. Needs cmake (and a C++ compiler); the pkg-config case
// needs pkg-config.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command with its output in log; true when it exits with 0.
bool RunCommand(const std::string& command, const fs::path& log)
{
    std::string line = "(" + command + ") >" + Quote(log) + " 2>&1";
    return std::system(line.c_str()) == 0;
}

bool HaveTool(const std::string& name) { return RunCommand("command -v " + name, "/dev/null"); }

// The build installed once into a prefix of its own, for every case.
class InstalledPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = fs::path(QVL_WORK_DIR) / ("run-" + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        if (!fs::exists(QVL_CMAKE_COMMAND)) return;
        installed_ = RunCommand(std::string(QVL_CMAKE_COMMAND) + " --install " + Quote(QVL_BUILD_DIR) + " --prefix " +
                                    Quote(Prefix()),
                                work_ / "install.log");
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }

    void SetUp() override
    {
        if (!fs::exists(QVL_CMAKE_COMMAND)) GTEST_SKIP() << "cmake not found at " << QVL_CMAKE_COMMAND;
        ASSERT_TRUE(installed_) << ReadFile(work_ / "install.log");
    }

    static fs::path Prefix() { return work_ / "prefix"; }
    static fs::path Work() { return work_; }

    // Runs the client: the core library must find the board libraries in its
    // own folder, so no library path of ours is passed on.
    static void RunClient(const fs::path& client, const std::string& environment)
    {
        fs::path image = work_ / (client.filename().string() + ".tif");
        fs::path log = work_ / (client.filename().string() + ".log");
        ASSERT_TRUE(RunCommand(
            "env -u QVL_LIBRARY_PATH -u QVL_MACHINE " + environment + " " + Quote(client) + " " + Quote(image), log))
            << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("client: width "), std::string::npos) << ReadFile(log);
        EXPECT_GT(fs::file_size(image), 8u);
    }

private:
    static inline fs::path work_;
    static inline bool installed_ = false;
};

TEST_F(InstalledPackage, LaysOutHeadersLibrariesPackageAndExamples)
{
    const char* files[] = {
        "include/quorvel/qvl.h",
        "include/quorvel/qvl_status.def",
        "include/quorvel/qvb.h",
        "include/quorvel/qvi.h",
        "lib/cmake/Quorvel/QuorvelConfig.cmake",
        "lib/pkgconfig/quorvel.pc",
        "bin/grab",
        "bin/grab_machine.ini",
    };
    for (const char* file : files) EXPECT_TRUE(fs::exists(Prefix() / file)) << file;
    // The libraries under the names of this build's width, and the programs.
    std::stringstream libraries(QVL_INSTALLED_LIBRARIES " " QVL_INSTALLED_PROGRAMS);
    int count = 0;
    for (std::string file; libraries >> file; ++count) {
        EXPECT_TRUE(fs::exists(Prefix() / file)) << file;
    }
    EXPECT_GE(count, 15) << "both families' board libraries, the drivers, the other libraries, the programs";
    std::stringstream named("qvlks01 qvlks02" QVL_NAMED_LIBRARIES);
    for (std::string name; named >> name;)
        EXPECT_NE(std::string(QVL_INSTALLED_LIBRARIES).find(name), std::string::npos) << name;
    // Nothing of the platform's or the board library's own headers, nor the
    // drivers' bus interface (kernel code only).
    EXPECT_FALSE(fs::exists(Prefix() / "include/quorvel/win32.h"));
    EXPECT_FALSE(fs::exists(Prefix() / "include/quorvel/vbc_bus.h"));
    EXPECT_FALSE(fs::exists(Prefix() / "include/win32.h"));
}

TEST_F(InstalledPackage, ClientBuildsWithFindPackageAndOpensABoard)
{
    fs::path build = Work() / "client-cmake";
    std::string flags = QVL_CLIENT_FLAGS;
    ASSERT_TRUE(RunCommand(
        std::string(QVL_CMAKE_COMMAND) + " -S " + Quote(fs::path(QVL_SOURCE_DIR) / "tests/install/client") + " -B " +
            Quote(build) + " -DCMAKE_PREFIX_PATH=" + Quote(Prefix()) + " -DCMAKE_CXX_COMPILER=" +
            Quote(QVL_CXX_COMPILER) + " '-DCMAKE_CXX_FLAGS=" + flags + "' '-DCMAKE_EXE_LINKER_FLAGS=" + flags + "'",
        Work() / "client-configure.log"))
        << ReadFile(Work() / "client-configure.log");
    ASSERT_TRUE(RunCommand(std::string(QVL_CMAKE_COMMAND) + " --build " + Quote(build), Work() / "client-build.log"))
        << ReadFile(Work() / "client-build.log");
    // The package names every board library the core library may load.
    std::string boards = ReadFile(build / "board_libraries.txt");
    EXPECT_NE(boards.find("Quorvel::qvl0310x64"), std::string::npos) << boards;
    EXPECT_NE(boards.find("Quorvel::qvl0001x64"), std::string::npos) << boards;
    EXPECT_NE(boards.find("Quorvel::qvlks01x64"), std::string::npos) << boards;
    EXPECT_NE(boards.find("Quorvel::qvlks02x64"), std::string::npos) << boards;
    RunClient(build / "client", "");
}

TEST_F(InstalledPackage, ClientBuildsWithPkgConfig)
{
    if (!HaveTool("pkg-config")) GTEST_SKIP() << "pkg-config not found";
    fs::path client = Work() / "client-pkgconfig";
    fs::path pcdir = Prefix() / "lib/pkgconfig";
    ASSERT_TRUE(RunCommand("PKG_CONFIG_PATH=" + Quote(pcdir) + " && export PKG_CONFIG_PATH && " +
                               Quote(QVL_CXX_COMPILER) + " " + QVL_CLIENT_FLAGS + " -o " + Quote(client) + " " +
                               Quote(fs::path(QVL_SOURCE_DIR) / "tests/install/client/client.cpp") +
                               " $(pkg-config --cflags --libs quorvel)",
                           Work() / "client-pkgconfig-build.log"))
        << ReadFile(Work() / "client-pkgconfig-build.log");
    RunClient(client, "LD_LIBRARY_PATH=" + Quote(Prefix() / "lib"));
}

// The installed grab on a machine of each family (the example machine's
// second board is its CoaXPress one), with nothing of the build tree's: the core library finds both families' board libraries beside
// itself, and the machine its drivers beside the platform library.
TEST_F(InstalledPackage, GrabAcquiresOnBothFamiliesFromTheInstalledTree)
{
    struct Case {
        const char* machine;
        const char* board;
    } cases[] = {{"grab_machine.ini", "1"}, {"grab_machine.ini", "2"}, {"cxp_machine.ini", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " board " + c.board);
        const fs::path log = Work() / (std::string("grab-") + c.board + "-" + c.machine + ".log");
        const fs::path image = Work() / (std::string("grab-") + c.board + "-" + c.machine + ".tif");
        ASSERT_TRUE(RunCommand("env -u QVL_LIBRARY_PATH -u QVL_MACHINE -u QVL_DRIVER_DIR QVL_PRESENT=none " +
                                   Quote(Prefix() / "bin/grab") + " -n 5 -t 60000 -b " + c.board + " -m " +
                                   Quote(Prefix() / "bin" / c.machine) + " -o " + Quote(image),
                               log))
            << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("5 frames of 640 x 480"), std::string::npos) << ReadFile(log);
        EXPECT_GT(fs::file_size(image), 640u * 480u);
    }
}

TEST(EmbeddedTree, HandsTheBoardLibrariesToItsParentAndNoPlatformHeadersToTheClient)
{
    if (!fs::exists(QVL_CMAKE_COMMAND)) GTEST_SKIP() << "cmake not found at " << QVL_CMAKE_COMMAND;
    fs::path build = fs::path(QVL_WORK_DIR) / ("embed-" + std::to_string(getpid()));
    fs::remove_all(build);
    fs::path log = build.string() + ".log";
    ASSERT_TRUE(RunCommand(std::string(QVL_CMAKE_COMMAND) + " -S " +
                               Quote(fs::path(QVL_SOURCE_DIR) / "tests/install/embed") + " -B " + Quote(build) +
                               " -DQUORVEL_SOURCE_DIR=" + Quote(QVL_SOURCE_DIR) +
                               " -DCMAKE_CXX_COMPILER=" + Quote(QVL_CXX_COMPILER),
                           log))
        << ReadFile(log);
    std::string boards = ReadFile(build / "board_libraries.txt");
    EXPECT_NE(boards.find("qvl0310x64"), std::string::npos) << boards;
    EXPECT_NE(boards.find("qvl03d0x64"), std::string::npos) << boards;
    std::string includes = ReadFile(build / "include_directories.txt");
    EXPECT_NE(includes.find(std::string(QVL_SOURCE_DIR) + "/include"), std::string::npos) << includes;
    EXPECT_EQ(includes.find("/platform"), std::string::npos) << includes;
    EXPECT_EQ(includes.find("/board"), std::string::npos) << includes;
    fs::remove_all(build);
    fs::remove(log);
}

} // namespace
