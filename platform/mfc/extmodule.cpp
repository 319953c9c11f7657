// Extension modules: their resource tables on the process chain, and the
// module entry convention.
#include "mfcsub.h"
#include "mfc_template.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex& ChainLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<const AFX_MODULE_RESOURCES*>& Chain()
{
    // The vector is never freed, so it survives static destruction; the newest entry is last.
    static auto* chain = new std::vector<const AFX_MODULE_RESOURCES*>; // newest last
    return *chain;
}

} // namespace

IMPLEMENT_DYNAMIC(CDynLinkLibrary, CCmdTarget)

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& module, HMODULE hInstance)
{
    module.hModule = hInstance;
    module.hResource = hInstance;
    // The resource table is found through the symbol the module exports.
    module.resources =
        hInstance ? static_cast<const AFX_MODULE_RESOURCES*>(dlsym(hInstance, AFX_RESOURCE_SYMBOL)) : nullptr;
    // A module counts as initialized only when its table was found.
    module.bInitialized = module.resources != nullptr;
    return module.bInitialized;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& module, BOOL)
{
    module.bInitialized = FALSE;
    module.resources = nullptr;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& module) : m_resources(module.resources)
{
    if (m_resources == nullptr) return;
    std::lock_guard<std::mutex> guard(ChainLock());
    // Tables registered later are searched first.
    Chain().push_back(m_resources);
}

CDynLinkLibrary::~CDynLinkLibrary()
{
    std::lock_guard<std::mutex> guard(ChainLock());
    auto& chain = Chain();
    auto it = std::find(chain.rbegin(), chain.rend(), m_resources);
    // Only the newest matching entry is removed, so a table registered twice stays once;
    // std::next(it).base() gives the forward iterator to the same element.
    if (it != chain.rend()) chain.erase(std::next(it).base());
}

const DLGTEMPLATE_QVL* AfxFindDialogTemplate(UINT id)
{
    std::lock_guard<std::mutex> guard(ChainLock());
    const auto& chain = Chain();
    // The search runs from newest to oldest, so a later module's template with the same id wins.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (size_t i = 0; i < (*it)->dialogCount; ++i)
            if ((*it)->dialogs[i]->id == id) return (*it)->dialogs[i];
    return nullptr;
}

size_t AfxDialogTemplates(const DLGTEMPLATE_QVL** out, size_t capacity)
{
    std::lock_guard<std::mutex> guard(ChainLock());
    size_t n = 0;
    for (const AFX_MODULE_RESOURCES* r : Chain())
        for (size_t i = 0; i < r->dialogCount; ++i, ++n)
            if (n < capacity) out[n] = r->dialogs[i];
    // The total count is returned even beyond capacity, so a call with capacity 0 tells the caller
    // how much room to give.
    return n;
}

AfxModuleEntry::AfxModuleEntry(AFX_DLL_ENTRY entry) : m_entry(entry)
{
    Dl_info info{};
    // dladdr maps the address of this object to the shared object that contains it.
    if (dladdr(this, &info) != 0 && info.dli_fname != nullptr) {
        // RTLD_NOLOAD returns a handle only when the object is already loaded, and dlclose drops
        // the extra reference it took.
        void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (self != nullptr) dlclose(self); // loaded already: the handle stays valid while it is
        m_module = self;
    }
    m_attached = m_entry(m_module, DLL_PROCESS_ATTACH, nullptr);
    if (!m_attached) fprintf(stderr, "module %s: its entry refused the load\n", info.dli_fname ? info.dli_fname : "?");
}

AfxModuleEntry::~AfxModuleEntry()
{
    // DLL_PROCESS_DETACH is sent only when the attach succeeded.
    if (m_attached) m_entry(m_module, DLL_PROCESS_DETACH, nullptr);
}
