// The wait cursor: a process-wide nesting count; the cursor is the wait
// cursor while it is above 0 and the arrow again when it drops to 0.
#include "mfcsub.h"

#include <mutex>

namespace {
std::mutex lock;
int depth = 0;
} // namespace

void AfxBeginWaitCursor()
{
    std::lock_guard<std::mutex> guard(lock); // no window procedure runs under it
    if (++depth == 1) SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}

void AfxEndWaitCursor()
{
    std::lock_guard<std::mutex> guard(lock);
    if (depth > 0 && --depth == 0) SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}

int AfxWaitCursorDepth()
{
    std::lock_guard<std::mutex> guard(lock);
    return depth;
}
