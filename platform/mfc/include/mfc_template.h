// Dialog templates as code: constexpr tables of the module that owns them,
// exported in its resource table (AFX_MODULE_RESOURCES). Sizes and positions
// are dialog units (x px = du * base x / 4, y px = du * base y / 8, the base
// units derived from the dialog font).
#pragma once

#include "winui.h"

#include <cstddef>

enum class DlgKind : uint8_t {
    PushButton,
    DefPushButton,
    CheckBox,    // auto check box
    RadioButton, // auto radio button; a group runs to the next WS_GROUP
    GroupBox,
    Edit,
    ComboBox, // drop-down list unless the style says otherwise
    Static,
    ScrollBar,
};

struct DLGITEM_QVL {
    DlgKind kind;
    int id;
    short x, y, cx, cy;
    const char* text;
    DWORD style;             // WS_TABSTOP, WS_GROUP, WS_DISABLED, and the control's own bits
    const char* const* rows; // initial combo rows, null-ended; or null
};

struct DLGTEMPLATE_QVL {
    UINT id;
    const char* caption;
    short cx, cy;
    short fontSize;
    DWORD style; // WS_CHILD for a page, WS_POPUP | WS_CAPTION for a dialog
    const DLGITEM_QVL* items;
    size_t itemCount;
};

template <size_t N>
constexpr DLGTEMPLATE_QVL MakeDialogTemplate(UINT id, const char* caption, short cx, short cy, DWORD style,
                                             const DLGITEM_QVL (&items)[N])
{
    return DLGTEMPLATE_QVL{id, caption, cx, cy, 8, style, items, N};
}
