#include "mfc_test_support.h"

#include <vector>

namespace mfctest {

void UseTemplates(const DLGTEMPLATE_QVL* const* dialogs, size_t count)
{
    static std::vector<AFX_MODULE_RESOURCES*> kept;
    auto* table = new AFX_MODULE_RESOURCES{dialogs, count};
    kept.push_back(table);
    static AFX_EXTENSION_MODULE module{};
    module.resources = table;
    new CDynLinkLibrary(module); // stays on the chain for the process
}

} // namespace mfctest
