/*
 * Puts test dialog templates on the resource chain for the rest of the process. Each call adds one
 * Registration to a static list, and that Registration holds the table, the module that points at
 * it and the chain link.
 */
#include "mfc_test_support.h"

#include <list>
#include <memory>

namespace mfctest {

namespace {
struct Registration {
    AFX_MODULE_RESOURCES table;
    AFX_EXTENSION_MODULE module{};
    std::unique_ptr<CDynLinkLibrary> link; // off the chain again at exit
};
} // namespace

void UseTemplates(const DLGTEMPLATE_QVL* const* dialogs, size_t count)
{
    // A std::list never moves its elements, so r.module can keep pointing at r.table after later
    // registrations are added.
    static std::list<Registration> registrations;
    Registration& r = registrations.emplace_back();
    r.table = {dialogs, count};
    r.module.resources = &r.table;
    r.link = std::make_unique<CDynLinkLibrary>(r.module);
}

} // namespace mfctest
