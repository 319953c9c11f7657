// Running grab as a user does: the program with a command line, its exit
// status, output and error text; and what its files should hold.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "outside_tool.h"
#include "test_dir.h"
#include "sim/camera.h"

namespace grabtest {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadText(const fs::path& path)
{
    std::vector<uint8_t> bytes = files::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Starts a program (no shell), its output and error text kept apart in the
// test's folder (in files whose names start with `tag`, for programs that
// run side by side); -1 when it cannot start.
inline pid_t Start(const std::vector<std::string>& args, const std::string& tag = "")
{
    const fs::path out = testfiles::path(tag + "stdout.txt"), err = testfiles::path(tag + "stderr.txt");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int o1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int o2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o1 >= 0) dup2(o1, 1);
        if (o2 >= 0) dup2(o2, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The output a started program wrote so far.
inline std::string OutputSoFar(const std::string& tag = "") { return ReadText(testfiles::path(tag + "stdout.txt")); }

// Waits for a started program: its exit status (-1 when a signal ended it),
// output and error text.
inline Outcome Finish(pid_t pid, const std::string& tag = "")
{
    Outcome o;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadText(testfiles::path(tag + "stdout.txt"));
    o.err = ReadText(testfiles::path(tag + "stderr.txt"));
    return o;
}

// Runs a program to its end.
inline Outcome Run(const std::vector<std::string>& args) { return Finish(Start(args)); }

// Runs a program that must end by itself within `seconds`: one still running
// then is killed, and its status is -1 with the reason in `err`.
inline Outcome RunWithin(const std::vector<std::string>& args, int seconds)
{
    const pid_t pid = Start(args);
    for (int waited = 0; pid > 0 && waited < seconds * 10; ++waited) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return Finish(pid);
        usleep(100000);
    }
    if (pid > 0) kill(pid, SIGKILL);
    Outcome o = Finish(pid);
    o.status = -1;
    o.err += "still running after " + std::to_string(seconds) + " s: killed\n";
    return o;
}

// The counter the camera put in a picture's first four samples.
inline uint32_t CounterOf(const files::Pnm& p)
{
    return p.samples.at(0) | p.samples.at(1) << 8 | p.samples.at(2) << 16 | p.samples.at(3) << 24;
}

// The camera's sample c of pixel (x, y) in frame f: the counter's bytes in
// the first four samples, the camera's pattern elsewhere.
inline uint32_t Expected(const qvl::sim::CameraConfig& camera, uint32_t x, uint32_t y, uint32_t c, uint32_t f)
{
    const uint32_t samples = camera.colour == qvl::sim::CameraColour::Rgb ? 3 : 1;
    const uint64_t index = (uint64_t(y) * camera.width + x) * samples + c;
    if (index < 4) return f >> (8 * index) & 0xFF;
    return qvl::sim::Camera::PatternSample(camera, x, y, c, f);
}

// The first difference between a picture and frame f of the camera (the
// picture's samples shifted right by `shift`), or "".
inline std::string Difference(const files::Pnm& p, const qvl::sim::CameraConfig& camera, uint32_t f, uint32_t shift = 0)
{
    if (p.width != camera.width || p.height != camera.height)
        return "picture of " + std::to_string(p.width) + " x " + std::to_string(p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            for (uint32_t c = 0; c < p.channels; ++c) {
                const uint32_t want = Expected(camera, x, y, c, f) >> shift;
                if (p.at(x, y, c) != want)
                    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") sample " + std::to_string(c) + ": " +
                           std::to_string(p.at(x, y, c)) + " instead of " + std::to_string(want);
            }
    return "";
}

} // namespace grabtest
