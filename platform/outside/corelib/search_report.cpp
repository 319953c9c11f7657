#include "search_report.h"

#include <algorithm>

namespace corelib {

namespace {

// Whether the library found no board of its own: it has none, or no device
// answered its device open (whose failure has the status of any failed
// system call: its text tells it apart).
bool FoundNoBoard(const Attempt& a)
{
    return a.status == QVL_ERR_NO_QVL_BOARDS ||
           (a.status == QVL_ERR_SYSTEM_CALL_FAILED && a.report.find("failed to open CDA device") != std::string::npos);
}

std::string Entry(const Attempt& a) { return a.library + ": " + a.report; }

std::string NoBoardSummary(const std::vector<const Attempt*>& none, bool others)
{
    std::vector<std::string> reports;
    for (const Attempt* a : none)
        if (std::find(reports.begin(), reports.end(), a->report) == reports.end()) reports.push_back(a->report);
    return std::to_string(none.size()) + (others ? " other" : "") + " libraries that found no board (" +
           Join(reports, " / ") + ")";
}

} // namespace

std::string TriedText(const std::vector<Attempt>& attempts)
{
    std::vector<std::string> entries;
    std::vector<const Attempt*> none;
    for (const Attempt& a : attempts) {
        if (FoundNoBoard(a))
            none.push_back(&a);
        else
            entries.push_back(Entry(a));
    }
    if (none.size() == 1) entries.push_back(Entry(*none.front()));
    if (none.size() > 1) entries.push_back(NoBoardSummary(none, !entries.empty()));
    return Join(entries, "; ");
}

std::string Join(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
    return text;
}

} // namespace corelib
