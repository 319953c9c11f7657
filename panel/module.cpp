// The module's entry: the extension module and its dialog templates on the
// resource chain while the module is loaded.
#include "mfcsub.h"

namespace {

AFX_EXTENSION_MODULE panelModule = {FALSE, nullptr, nullptr, nullptr};
CDynLinkLibrary* resourceLink = nullptr;

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        if (!AfxInitExtensionModule(panelModule, instance)) return FALSE;
        resourceLink = new CDynLinkLibrary(panelModule);
    } else if (reason == DLL_PROCESS_DETACH) {
        delete resourceLink;
        resourceLink = nullptr;
        AfxTermExtensionModule(panelModule);
    }
    return TRUE;
}

} // namespace

AFX_MODULE_ENTRY(DllMain)
