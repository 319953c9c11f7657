// Post-processing of a filled buffer and the one-shot white balance (see
// post_process.h).
#include "post_process.h"

void QVD_BufferPostProcess(QvdChan*, void*) { }

eStat QVD_AutoWhiteBalance(QvdChan*) { return QVL_ERR_NOT_IMPLEMENTED; }
