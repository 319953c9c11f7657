// The wait cursor: a process-wide nesting count.
#include "mfcsub.h"

#include <mutex>

namespace {
std::mutex lock;
int depth = 0;
} // namespace

void AfxBeginWaitCursor()
{
    std::lock_guard<std::mutex> guard(lock);
    ++depth;
}

void AfxEndWaitCursor()
{
    std::lock_guard<std::mutex> guard(lock);
    if (depth > 0) --depth;
}

int AfxWaitCursorDepth()
{
    std::lock_guard<std::mutex> guard(lock);
    return depth;
}
