/* The public headers compile as C, as a client in C includes them. */
#include <stddef.h>

#include "qvd.h"
#include "qvl_width.h"

_Static_assert(sizeof(QvdOperationTable) == (1 + QVD_OPERATION_COUNT) * sizeof(void*),
               "first-family table: size word and 20 operations");
_Static_assert(sizeof(QvdOperationTable) == QVL_BY_WIDTH(0xA8, 0x54), "first-family table size word");
_Static_assert(sizeof(QvdOperationTableFamily2) == (1 + QVD_OPERATION_COUNT_FAMILY2) * sizeof(void*),
               "second-family table: size word and 23 operations");
_Static_assert(sizeof(QvdOperationTableFamily2) == QVL_BY_WIDTH(0xC0, 0x60), "second-family table size word");
_Static_assert(offsetof(QvdOpenSelector, dwBoardType) == 32 && offsetof(QvdOpenSelector, dwBoardNumber) == 36 &&
                   offsetof(QvdOpenSelector, dwChannel) == 40 && offsetof(QvdOpenSelector, dwMode) == 44,
               "open selector words at byte offsets 32..44");

/* Referenced by the C++ tests so that this unit is linked. */
int QvlPublicHeadersCompileAsC(void) { return (int)sizeof(QvdOperationTable); }
