// Child processes: the command line split into the child's arguments by the
// Windows rules and no shell, the process handles, the exit code and the
// refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "outside_tool.h"
#include "test_dir.h"
#include "win32_test_util.h"

namespace {

// Holds the result of one start: whether CreateProcessA succeeded, its last error when it failed
// (0 otherwise), and the handles and ids it filled in.
struct Child {
    BOOL started = FALSE;
    DWORD error = 0;
    PROCESS_INFORMATION info{};
};

Child Start(const std::string& commandLine, const char* applicationName = nullptr)
{
    Child c;
    // CreateProcessA takes a writable command line, so the caller's string is copied and the
    // copy's buffer is passed.
    std::string line = commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    c.started =
        CreateProcessA(applicationName, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &c.info);
    // The error is read at once, before any other call can overwrite the thread's last error.
    c.error = c.started ? 0 : GetLastError();
    return c;
}

// Waits for the child, closes its handles and answers its exit code.
DWORD Finish(const Child& c)
{
    EXPECT_EQ(WaitForSingleObject(c.info.hProcess, INFINITE), WAIT_OBJECT_0);
    // The thread handle is waited on with a zero time-out: once the process has ended, its main
    // thread must already be signalled.
    EXPECT_EQ(WaitForSingleObject(c.info.hThread, 0), WAIT_OBJECT_0);
    // Starting from STILL_ACTIVE means a failed GetExitCodeProcess leaves a value that no
    // successful child here returns.
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(c.info.hProcess, &code));
    EXPECT_TRUE(CloseHandle(c.info.hProcess));
    EXPECT_TRUE(CloseHandle(c.info.hThread));
    return code;
}

// Collects the plain file names directly inside dir. Because they go into a std::set, order and
// repeats do not matter when comparing them with a case's expected names.
std::set<std::string> NamesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The program's full path on the PATH, or empty.
std::string OnPath(const std::string& name)
{
    // Splits PATH at colons, the host's separator. An unset PATH gives no directories, and empty
    // entries are skipped. The first entry where the name is executable wins.
    std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

struct SplitCase {
    const char* name;
    const char* arguments; // after the program; @ stands for the folder
    // The file names touch should create in the folder. Each argument the child receives becomes
    // one file, so these names show how the command line was split.
    std::set<std::string> made;
};

TEST(Process, TheCommandLineSplitsByTheWindowsRulesWithoutAShell)
{
    REQUIRE_TOOL("touch");
    const SplitCase cases[] = {
        {"blanks separate, quotes keep them", "\"@/a b\"\t@/c", {"a b", "c"}},
        {"quoted parts join the argument", "@/a\"b c\"d", {"ab cd"}},
        {"a backslash not before a quote stays", "@/a\\b", {"a\\b"}},
        {"an odd run before a quote gives a quote", "@/a\\\"b", {"a\"b"}},
        {"an even run before a quote halves and quotes", "\"@/a b\\\\\" @/c", {"a b\\", "c"}},
        {"three before a quote inside quotes", "\"@/x\\\\\\\"y\"", {"x\\\"y"}},
        {"shell words are only text", "\"@/$(id); `id` | y & *\" @/>z", {"$(id); `id` | y & *", ">z"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, named after its index in cases (the third case uses "2"),
        // so files from earlier cases do not mix in.
        const std::filesystem::path dir = testfiles::dir() / std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        std::string arguments = c.arguments;
        // Every @ in the arguments is replaced by the case's folder path before the line is built.
        for (size_t at; (at = arguments.find('@')) != std::string::npos;) arguments.replace(at, 1, dir.string());
        // The program name is quoted, which the splitting rules strip off. The rest of the line
        // becomes touch's arguments.
        const Child child = Start("\"touch\" " + arguments);
        ASSERT_TRUE(child.started) << child.error;
        EXPECT_EQ(Finish(child), 0u);
        EXPECT_EQ(NamesIn(dir), c.made);
    }
}

TEST(Process, TheNamedProgramRunsWithTheCommandLinesArguments)
{
    const std::string touch = OnPath("touch");
    if (touch.empty()) GTEST_SKIP() << "the program 'touch' is not installed";
    const std::string file = testfiles::path("named");
    // The full path is given as the application name, so the first word, "editor", is not what
    // runs. The created file shows touch ran with the quoted argument that follows.
    const Child child = Start("editor \"" + file + "\"", touch.c_str());
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(Finish(child), 0u);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(Process, TheExitCodeIsStillActiveUntilTheChildEnds)
{
    REQUIRE_TOOL("false");
    REQUIRE_TOOL("sleep");
    const Child failing = Start("false");
    ASSERT_TRUE(failing.started) << failing.error;
    // The program false exits with 1, and Finish passes that code back.
    EXPECT_EQ(Finish(failing), 1u);

    // The child sleeps two seconds: it has not ended when its start returns.
    const Child sleeping = Start("sleep 2");
    ASSERT_TRUE(sleeping.started) << sleeping.error;
    DWORD code = 0;
    // The code is queried right after the start, before Finish waits. sleep 2 is still running, so
    // the code is STILL_ACTIVE.
    EXPECT_TRUE(GetExitCodeProcess(sleeping.info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(Finish(sleeping), 0u);
}

TEST(Process, StartsThatCannotBeAreRefused)
{
    // A program found nowhere gives ERROR_FILE_NOT_FOUND. Start already stored the error, so
    // GetLastError still holds it here.
    EXPECT_FALSE(Start("no-such-program-anywhere x").started);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A line of blanks and an empty quoted program name are both refused as invalid parameters.
    EXPECT_EQ(Start("   ").error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Start("\"\" x").error, ERROR_INVALID_PARAMETER);

    char line[] = "true";
    STARTUPINFOA startup{};
    // Each of the next three starts is refused with ERROR_INVALID_PARAMETER: one with a null
    // PROCESS_INFORMATION, one with an environment block, and one that asks to inherit handles.
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    PROCESS_INFORMATION info{};
    // The literal's own terminator follows the written \0, so the block is properly double-null
    // terminated. The refusal is therefore about passing an environment at all, not about its
    // format.
    char environment[] = "A=1\0";
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, environment, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
