// The board-test operation (QVD_Test): no board test is built yet.
#include "operations.h"

eStat QVD_Test(hQvl, eTest, u32*) { return QVL_ERR_NOT_IMPLEMENTED; }
