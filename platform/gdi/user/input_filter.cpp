// Message filters per thread, run by CallMsgFilterA newest first.
#include <algorithm>
#include <vector>

#include "input.h"

namespace qvlui {

namespace {

struct Filter {
    QVLMSGFILTER fn;
    void* context;
};

thread_local std::vector<Filter> t_filters;

} // namespace

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API BOOL QvlPushMessageFilter(QVLMSGFILTER filter, void* context)
{
    if (filter == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    t_filters.push_back(Filter{filter, context});
    return TRUE;
}

QVL_PLAT_API BOOL QvlPopMessageFilter(QVLMSGFILTER filter, void* context)
{
    for (auto it = t_filters.rbegin(); it != t_filters.rend(); ++it) {
        if (it->fn == filter && it->context == context) {
            t_filters.erase(std::next(it).base());
            return TRUE;
        }
    }
    return FALSE;
}

QVL_PLAT_API BOOL CallMsgFilterA(LPMSG msg, int)
{
    if (msg == nullptr) return FALSE;
    // A copy: a filter may push or pop while it runs.
    std::vector<Filter> const filters = t_filters;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it)
        if (it->fn(msg, it->context)) return TRUE;
    return FALSE;
}
