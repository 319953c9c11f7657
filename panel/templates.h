// The panel's dialog templates: the size and style every page shares, and
// each page's template, defined beside the page.
#pragma once

#include "mfc_template.h"

inline constexpr short kQvwPageWidth = 210;
inline constexpr short kQvwPageHeight = 229;
inline constexpr DWORD kQvwPageStyle = WS_CHILD | WS_CAPTION;

// Styles the pages' controls share: a tab stop, a drop-down list, and a
// one-line field that scrolls its text.
inline constexpr DWORD kQvwTab = WS_TABSTOP;
inline constexpr DWORD kQvwList = WS_TABSTOP | CBS_DROPDOWNLIST;
inline constexpr DWORD kQvwField = WS_TABSTOP | ES_AUTOHSCROLL;

// A page's template with the shared size and style.
template <size_t N>
constexpr DLGTEMPLATE_QVL QvwPageTemplate(UINT id, const char* caption, const DLGITEM_QVL (&items)[N])
{
    return MakeDialogTemplate(id, caption, kQvwPageWidth, kQvwPageHeight, kQvwPageStyle, items);
}

// A page with a caption and no controls.
constexpr DLGTEMPLATE_QVL QvwPlainPage(UINT id, const char* caption)
{
    return DLGTEMPLATE_QVL{id, caption, kQvwPageWidth, kQvwPageHeight, 8, kQvwPageStyle, nullptr, 0};
}

extern const DLGTEMPLATE_QVL kQvwDialogConfigure;
extern const DLGTEMPLATE_QVL kQvwDialogSequence;
extern const DLGTEMPLATE_QVL kQvwDialogCamera;
extern const DLGTEMPLATE_QVL kQvwDialogRoi;
extern const DLGTEMPLATE_QVL kQvwDialogLut;
extern const DLGTEMPLATE_QVL kQvwDialogAcqTrig;
extern const DLGTEMPLATE_QVL kQvwDialogComms;
extern const DLGTEMPLATE_QVL kQvwDialogStatus;
extern const DLGTEMPLATE_QVL kQvwDialogTest;
extern const DLGTEMPLATE_QVL kQvwDialogIoPorts;
extern const DLGTEMPLATE_QVL kQvwDialogInterrupt;
extern const DLGTEMPLATE_QVL kQvwDialogExposure;
extern const DLGTEMPLATE_QVL kQvwDialogPocl;
extern const DLGTEMPLATE_QVL kQvwDialogRegister;
extern const DLGTEMPLATE_QVL kQvwDialogCxp;
