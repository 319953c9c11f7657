// The application's destination list replaced by capture buffers of the
// library's own, one per application buffer.
#pragma once

#include "camera_formats.h"
#include "camera_table.h"

namespace qva {

// Builds a capture buffer and a buffer wrapping the application's memory for
// every entry of list (ended by a null address), gives the core the capture
// list, and only then retires the pairs of the previous list. On any failure
// the new pairs are destroyed and the record and the core keep the previous
// list. The caller holds record.lock.
eStat SetDestinationList(hQvl camera, const tQvlBufferEntry* list, CameraRecord& record, const CameraFormats& formats);

// Destroys the retired pairs: the ring was built from a later list.
void ReleaseRetired(CameraRecord& record);

} // namespace qva
