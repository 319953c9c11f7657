// Message boxes without a desktop: MessageBoxA writes the caption and text to
// stderr and answers with the box's default button. Tests script the answers
// and read back what was shown.
#pragma once

#include "win32.h"

// Queues an answer (IDOK, IDYES, ...) for the next box; answers are used in
// order, one per box, before falling back to the default button.
QVL_PLAT_API void QvlMessageBoxScript(int answer);
// Forgets queued answers and the record of shown boxes.
QVL_PLAT_API void QvlMessageBoxReset(void);
// Number of boxes shown since the last reset.
QVL_PLAT_API DWORD QvlMessageBoxCount(void);
// The last box shown: caption and text copied (cut and terminated) into the
// buffers, which may be null; type may be null. FALSE when none was shown.
QVL_PLAT_API BOOL QvlMessageBoxLast(char* caption, size_t captionSize, char* text, size_t textSize, UINT* type);
// TRUE stops the echo to stderr (the record is kept either way).
QVL_PLAT_API void QvlMessageBoxQuiet(BOOL quiet);

// The windowed road of the desktop layer: asked for a box no scripted answer
// took; TRUE with the answer when it showed the box, FALSE to leave it to
// the default button. One hook per process (null removes it).
typedef BOOL (*QvlMessageBoxWindowed)(HWND owner, LPCSTR text, LPCSTR caption, UINT type, int* answer);
QVL_PLAT_API void QvlMessageBoxSetWindowed(QvlMessageBoxWindowed windowed);
// The last box's owner and answer (0 when none was shown).
QVL_PLAT_API int QvlMessageBoxLastAnswer(HWND* owner);
// Boxes answered by the default button, neither scripted nor windowed,
// since the last reset: a test fixture can fail on them.
QVL_PLAT_API DWORD QvlMessageBoxUnscripted(void);
