// The channel form of QVD_Fail (common/err_info.h): it reads the channel
// record, which lives here, above the common services.
#include "common/err_info.h"
#include "qvd_records.h"

eStat QVD_Fail(const char* functionName, eStat code, const char* message, QvdChan* channel)
{
    return QVD_Fail(functionName, code, message, channel != nullptr ? channel->psErrInfo : nullptr);
}
