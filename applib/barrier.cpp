/*
 * Builds the exception barrier for a camera from the handler stored in its record, and formats
 * caught exceptions for that handler. Any failed or throwing lookup gives a barrier with no
 * handler.
 */
#include "barrier.h"

#include <cstdio>

#include "camera_table.h"

namespace qva {

void Barrier::Report(const char* call, Status status, const char* what) const
{
    if (handler == nullptr) return;
    char message[256];
    // snprintf truncates a long what so that it fits the 256-byte message.
    std::snprintf(message, sizeof message, "Exception caught: %s", what);
    handler(call, status, message);
}

Barrier BarrierOf(hQvl camera) noexcept
{
    try {
        RecordRef record;
        if (FindRecord(camera, &record) == QVL_OK && record != nullptr) return Barrier{record->handler};
    } catch (...) { }
    return Barrier{};
}

} // namespace qva
