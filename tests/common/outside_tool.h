// Outside programs that tests run (ImageMagick, libtiff's tools,
// Ghostscript, libjpeg's tools): whether the real program is there, and
// running one without a shell.
//
//   REQUIRE_TOOL("convert");              // skips the test, saying why
//   ASSERT_TOOL_RUNS({"convert", in, out}); // stops the test unless it ran
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace outside {

// Whether a program is on the PATH.
inline bool onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

inline std::string commandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

// Runs a program with the argument vector (no shell) and no input. Its
// standard output goes to the file `output` when given; with `capture` its
// standard output and error are collected there instead (the first 64 KiB);
// otherwise both are dropped. Returns the exit status, -1 when the program
// could not run or was killed.
inline int run(const std::vector<std::string>& args, const std::filesystem::path& output = {},
               std::string* capture = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (capture && pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = capture ? pipeFds[1]
                          : open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = capture ? pipeFds[1] : open("/dev/null", O_WRONLY);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        if (capture) close(pipeFds[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (capture) {
        close(pipeFds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            if (capture->size() < 65536) capture->append(buffer, size_t(n));
        }
        close(pipeFds[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How the real program of a name introduces itself: the words `says` in
// what it prints for `args`. A program of the same name that does not say
// them (GraphicsMagick's convert, a wrapper) is not the one tests expect.
struct Signature {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

inline const Signature* signatureOf(const std::string& name)
{
    static const Signature known[] = {
        {"convert", {"-version"}, "ImageMagick"},
        {"identify", {"-version"}, "ImageMagick"},
        {"tiffinfo", {}, "LIBTIFF"},
        {"tiffcp", {}, "LIBTIFF"},
        {"tiffcmp", {}, "LIBTIFF"},
        {"gs", {"--help"}, "Ghostscript"},
        {"djpeg", {"-version"}, "JPEG"},
        {"cjpeg", {"-version"}, "JPEG"},
    };
    for (const Signature& s : known) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// Why the program cannot serve a test; empty when it can. Asked once per
// program and process.
inline std::string unavailable(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> answers;
    std::lock_guard<std::mutex> lock(mutex);
    auto known = answers.find(name);
    if (known != answers.end()) return known->second;
    std::string why;
    if (!onPath(name)) {
        why = "the program '" + name + "' is not installed";
    } else if (const Signature* s = signatureOf(name)) {
        std::vector<std::string> args{name};
        args.insert(args.end(), s->args.begin(), s->args.end());
        std::string said;
        run(args, {}, &said);
        if (said.find(s->says) == std::string::npos) {
            why = "the program '" + name + "' is not " + s->says + "'s ('" + commandLine(args) + "' does not say so)";
        }
    }
    answers.emplace(name, why);
    return why;
}

// Runs the program and fails fatally unless it ran and exited with 0; use
// through ASSERT_TOOL_RUNS, or in a helper under ASSERT_NO_FATAL_FAILURE.
inline void mustRun(const std::vector<std::string>& args, const std::filesystem::path& output = {})
{
    int status = run(args, output);
    ASSERT_EQ(status, 0) << "'" << commandLine(args) << "' failed";
}

} // namespace outside

// Skips the test, with the reason, unless the real program is there.
#define REQUIRE_TOOL(name)                                                                                             \
    do {                                                                                                               \
        const std::string whyNot_ = outside::unavailable(name);                                                        \
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;                                                                 \
    } while (0)

// Runs a program (the arguments of outside::run) and stops the test unless
// it succeeded, before anything reads what it should have written.
#define ASSERT_TOOL_RUNS(...) ASSERT_NO_FATAL_FAILURE(outside::mustRun(__VA_ARGS__))
