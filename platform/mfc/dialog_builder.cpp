// A template's controls made inside a dialog window.
#include "mfc_dialogs.h"

namespace {

// The window class and base style used for one kind of template item.
struct KindClass {
    LPCSTR className;
    DWORD style;
};

KindClass ClassOf(const DLGITEM_QVL& item)
{
    switch (item.kind) {
    case DlgKind::PushButton:
        return {WC_BUTTONA, BS_PUSHBUTTON};
    case DlgKind::DefPushButton:
        return {WC_BUTTONA, BS_DEFPUSHBUTTON};
    case DlgKind::CheckBox:
        return {WC_BUTTONA, BS_AUTOCHECKBOX};
    case DlgKind::RadioButton:
        return {WC_BUTTONA, BS_AUTORADIOBUTTON};
    case DlgKind::GroupBox:
        return {WC_BUTTONA, BS_GROUPBOX};
    case DlgKind::Edit:
        return {WC_EDITA, WS_BORDER};
    case DlgKind::ComboBox:
        // If the template style sets either of the two low bits, it chooses the combo type itself;
        // otherwise a drop-down list is used.
        return {WC_COMBOBOXA, (item.style & 0x3) ? 0u : (DWORD)CBS_DROPDOWNLIST};
    case DlgKind::Static:
        return {WC_STATICA, 0};
    case DlgKind::ScrollBar:
        return {WC_SCROLLBARA, 0};
    }
    // A kind not listed above becomes a static control.
    return {WC_STATICA, 0};
}

RECT PixelRect(const DLGITEM_QVL& item)
{
    return AfxDialogUnitsToPixels(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy});
}

} // namespace

BOOL AfxBuildDialogControls(HWND dialog, const DLGTEMPLATE_QVL* dlg)
{
    for (size_t i = 0; i < dlg->itemCount; ++i) {
        const DLGITEM_QVL& item = dlg->items[i];
        KindClass const kc = ClassOf(item);
        RECT const r = PixelRect(item);
        // The item's own style is ORed onto the base style of its kind.
        DWORD const style = WS_CHILD | WS_VISIBLE | kc.style | item.style;
        HWND const control =
            CreateWindowExA(0, kc.className, item.text ? item.text : "", style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, dialog, (HMENU)(INT_PTR)item.id, nullptr, nullptr);
        // The build stops at the first failure, and the controls made before it remain.
        if (control == nullptr) return FALSE;
        // rows is a null-terminated list, and each entry is added with CB_ADDSTRING.
        for (const char* const* row = item.rows; row != nullptr && *row != nullptr; ++row)
            SendMessageA(control, CB_ADDSTRING, 0, (LPARAM)*row);
    }
    return TRUE;
}
