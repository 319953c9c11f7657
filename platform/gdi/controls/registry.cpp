// The list of built-in classes USER registers on first need.
#include "controls.h"

namespace qvlctl {

// Built on the first call and never freed. Each line pairs a class name with its window procedure
// and a system colour: COLOR_WINDOW for the edit, combo and combo list classes, COLOR_SCROLLBAR
// for the scroll bar, and COLOR_BTNFACE for the rest.
const std::vector<BuiltinClass>& builtinClasses()
{
    // One class a line.
    static auto* list = new std::vector<BuiltinClass>{
        {WC_DIALOGA, dialogProc, 0, COLOR_BTNFACE},          //
        {WC_STATICA, staticProc, 0, COLOR_BTNFACE},          //
        {WC_BUTTONA, buttonProc, 0, COLOR_BTNFACE},          //
        {WC_EDITA, editProc, 0, COLOR_WINDOW},               //
        {WC_COMBOBOXA, comboProc, 0, COLOR_WINDOW},          //
        {WC_COMBOLISTA, comboListProc, 0, COLOR_WINDOW},     //
        {WC_SCROLLBARA, scrollBarProc, 0, COLOR_SCROLLBAR},  //
        {WC_TABCONTROLA, tabProc, 0, COLOR_BTNFACE},         //
        {STATUSCLASSNAMEA, statusBarProc, 0, COLOR_BTNFACE}, //
        {WC_MESSAGEBOXA, messageBoxProc, 0, COLOR_BTNFACE},  //
        {WC_FILEDIALOGA, fileDialogProc, 0, COLOR_BTNFACE},  //
    };
    return *list;
}

} // namespace qvlctl
