// Operations whose modules are not built yet: each answers
// QVL_ERR_NOT_IMPLEMENTED. A module that implements one removes it here.
#include "operations.h"

eStat qvd::QVL_ComParameterGet(u32, u32, u32*) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat QVD_CommsReceive(hQvl, u8*, u32*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat QVD_CommsTransmit(hQvl, u8*, u32*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat QVD_Test(hQvl, eTest, u32*) { return QVL_ERR_NOT_IMPLEMENTED; }
