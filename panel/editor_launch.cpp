// The editor runs as a child process started without a shell; the panel
// does not wait for it.
#include "editor_launch.h"

#include <string>

#include "win32.h"

namespace {

// The file as one argument of a command line: quoted, a run of backslashes
// before a quote (the file's own, or the closing one) doubled, the file's
// quotes escaped, so that the child's split gives the name back whole.
std::string QuotedArgument(const char* file)
{
    std::string quoted = "\"";
    size_t slashes = 0;
    for (const char* p = file; *p != '\0'; ++p) {
        if (*p == '\\') {
            ++slashes;
            continue;
        }
        quoted.append(*p == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        quoted += *p;
    }
    quoted.append(2 * slashes, '\\');
    return quoted + "\"";
}

} // namespace

bool QvwStartEditor(const char* editor, const char* file)
{
    if (editor == nullptr || *editor == '\0' || file == nullptr) return false;
    // The program's name is quoted whole: it cannot hold a quote itself.
    for (const char* p = editor; *p != '\0'; ++p)
        if (*p == '"') return false;
    std::string commandLine = std::string("\"") + editor + "\" " + QuotedArgument(file);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return false;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return true;
}
