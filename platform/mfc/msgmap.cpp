// Message-map lookup through the chain of base maps.
#include "mfcsub.h"

// The root of every chain: an empty entry list and a null base link, which stops
// AfxFindMessageEntry's outer loop.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY none[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP root = {nullptr, none};
    return &root;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

namespace {

// For messages other than WM_COMMAND and WM_NOTIFY only the message is compared. Otherwise the
// code must match exactly and the id must fall in the inclusive range.
bool Matches(const AFX_MSGMAP_ENTRY& e, UINT message, UINT code, UINT id, bool withId)
{
    if (e.nMessage != message) return false;
    if (!withId) return true;
    return e.nCode == code && id >= e.nID && id <= e.nLastID;
}

} // namespace

const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT message, WPARAM wParam, LPARAM lParam)
{
    UINT code = 0;
    UINT id = 0;
    bool withId = false;
    if (message == WM_COMMAND) {
        code = HIWORD(wParam);
        id = LOWORD(wParam);
        withId = true;
    } else if (message == WM_NOTIFY) {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        // A WM_NOTIFY without a header matches nothing, so no handler runs and the message goes to
        // the default procedure.
        if (header == nullptr) return nullptr;
        code = header->code;
        id = (UINT)wParam;
        withId = true;
    }
    // Derived map first, each in entry order, so a derived entry overrides a base entry for the
    // same message, code and id.
    for (; map != nullptr; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e)
            if (Matches(*e, message, code, id, withId)) return e;
    }
    return nullptr;
}
