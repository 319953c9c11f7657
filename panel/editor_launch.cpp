// The editor runs as a child process; a detached thread reaps it.
#include "editor_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

bool QvwStartEditor(const char* editor, const char* file)
{
    if (editor == nullptr || *editor == '\0' || file == nullptr) return false;
    char* argv[] = {const_cast<char*>(editor), const_cast<char*>(file), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, editor, nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}
