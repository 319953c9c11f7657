// Child processes: the command line split by the Windows rules, the program
// started without a shell, and a process object signalled when it ends.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "handle_table.h"
#include "win32.h"

// Starts child processes with posix_spawn and this process's environment, and gives each one a
// waitable object that becomes signalled once the child ends. CreateProcessA accepts only the
// default set-up and splits the command line by the Windows quoting rules into an argv. After
// spawning, it hands the pid to a detached thread that reaps the child, records its exit code
// under the dispatcher lock and wakes the waiters. GetExitCodeProcess reads that object under the
// same lock.
extern char** environ;

namespace qvlplat {
namespace {

// A child process: signalled, with its exit code, once it has ended.
class ProcessObject : public Object {
public:
    bool waitable() const override { return true; }
    // Stays signalled once ended, for every waiter; acquire keeps the base version, so a wait
    // takes nothing.
    bool signalledFor(const ThreadObject&) const override { return ended_; }
    // Under the dispatcher lock.
    void end(DWORD code)
    {
        ended_ = true;
        exitCode_ = code;
        wakeWaiters();
    }
    // Reports STILL_ACTIVE until end has run, so a running child never reads as one that exited
    // with 0.
    DWORD exitCode() const { return ended_ ? exitCode_ : STILL_ACTIVE; }

private:
    bool ended_ = false;
    DWORD exitCode_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(const char*& p)
{
    while (IsBlank(*p)) ++p;
}

// The program's name: up to a blank outside double quotes, backslashes kept.
std::string ProgramName(const char*& p)
{
    std::string name;
    bool quoted = false;
    // Quotes only toggle whether blanks end the name, and backslashes are copied as they are, so
    // "C:\a b\x.exe" -y yields C:\a b\x.exe.
    for (; *p != '\0' && (quoted || !IsBlank(*p)); ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else {
            name += *p;
        }
    }
    return name;
}

// A later argument, by the backslash and double-quote rules.
std::string NextArgument(const char*& p)
{
    std::string arg;
    bool quoted = false;
    while (*p != '\0' && (quoted || !IsBlank(*p))) {
        size_t slashes = 0;
        // A run of backslashes matters only before a double quote. 2n+1 of them give n backslashes
        // and a literal quote, and 2n give n and toggle quoting, so a\\\"b yields a\"b, while a\\b
        // keeps both backslashes.
        for (; *p == '\\'; ++p) ++slashes;
        if (*p == '"') {
            arg.append(slashes / 2, '\\');
            if (slashes % 2 != 0) {
                arg += '"';
            } else {
                quoted = !quoted;
            }
            ++p;
        } else if (slashes != 0) {
            arg.append(slashes, '\\');
        } else {
            arg += *p++;
        }
    }
    return arg;
}

std::vector<std::string> SplitCommandLine(const char* line)
{
    std::vector<std::string> args;
    SkipBlanks(line);
    // A blank or empty line yields no arguments.
    if (*line == '\0') return args;
    args.push_back(ProgramName(line));
    for (SkipBlanks(line); *line != '\0'; SkipBlanks(line)) args.push_back(NextArgument(line));
    return args;
}

DWORD ExitCodeOf(int status)
{
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    // A child killed by a signal reports 128 plus the signal number, e.g. 137 for signal 9; any
    // other status gives 0.
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 0;
}

// Waits for the child on a thread of its own and signals its object.
void Reap(pid_t child, std::shared_ptr<ProcessObject> process)
{
    // The lambda holds its own reference, so the object outlives every handle until the child is
    // reaped; waitpid is retried only when a signal interrupts it.
    std::thread([child, process] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        DispatchGuard lk(dispatcherLock());
        process->end(ExitCodeOf(status));
    }).detach();
}

// Starts the program with args (no shell); 0 or the errno of the failure.
int Spawn(const char* applicationName, const std::vector<std::string>& args, pid_t& child)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // argv points into args, which outlive the call. With an application name that path is used as
    // given; without one, args[0] is searched on PATH.
    if (applicationName != nullptr) return posix_spawn(&child, applicationName, nullptr, nullptr, argv.data(), environ);
    return posix_spawnp(&child, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
}

bool DefaultSetUp(LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                  DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory)
{
    return processAttributes == nullptr && threadAttributes == nullptr && inheritHandles == FALSE &&
           creationFlags == 0 && environment == nullptr && currentDirectory == nullptr;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace
} // namespace qvlplat

using namespace qvlplat;

QVL_PLAT_API BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                 LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                                 LPPROCESS_INFORMATION processInformation)
{
    return noThrow(FALSE, [&]() -> BOOL {
        if (processInformation == nullptr || !DefaultSetUp(processAttributes, threadAttributes, inheritHandles,
                                                           creationFlags, environment, currentDirectory))
            return Fail(ERROR_INVALID_PARAMETER);
        std::vector<std::string> args = SplitCommandLine(commandLine != nullptr ? commandLine : "");
        // With no command line the application name becomes the only argument; an empty first
        // argument, as from a quoted empty name, is refused.
        if (args.empty() && applicationName != nullptr) args.push_back(applicationName);
        if (args.empty() || args[0].empty()) return Fail(ERROR_INVALID_PARAMETER);
        auto process = std::make_shared<ProcessObject>();
        pid_t child = 0;
        // posix_spawn returns the error number rather than setting errno. ENOENT and ENOTDIR
        // become ERROR_FILE_NOT_FOUND, and every other failure becomes ERROR_ACCESS_DENIED.
        if (const int error = Spawn(applicationName, args, child))
            return Fail(error == ENOENT || error == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        Reap(child, process);
        // Reaping starts before the handles exist, so a fast child may already be signalled at the
        // first wait. Both handles refer to the process object, and both ids carry the pid.
        processInformation->hProcess = handleInsert(process);
        processInformation->hThread = handleInsert(process);
        processInformation->dwProcessId = static_cast<DWORD>(child);
        processInformation->dwThreadId = static_cast<DWORD>(child);
        return TRUE;
    });
}

QVL_PLAT_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    if (exitCode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return withObject<ProcessObject>(process, FALSE, [&](ProcessObject& p) {
        *exitCode = p.exitCode();
        return TRUE;
    });
}
