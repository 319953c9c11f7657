// MJPEG sequence files.
#include "sequence_files.h"

namespace imk {

void clearMjpegContexts() {}

}  // namespace imk
