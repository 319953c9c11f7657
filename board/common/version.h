// Version of the board library, as its reports and revision words give it.
#pragma once

#define QVL_LIBRARY_VERSION_TEXT "6.63"
#define QVL_LIBRARY_REVISION_WORD 0x00066300u
