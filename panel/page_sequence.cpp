// The Sequence page: capture buffers, the display and playback.
#include "page_sequence.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageDisplay, CQvlPage)

// Caption and size only: the page has no controls yet.
extern const DLGTEMPLATE_QVL kQvwDialogSequence = QvwPlainPage(IDD_QVW_SEQUENCE, "Sequence");
