// Writes one captured frame to a file: TIFF through the image conversion
// library when the format allows it, raw bytes otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvl.h"

struct CapturedFrame {
    u32 width = 0;   // pixels per line
    u32 height = 0;  // lines
    u32 stride = 0;  // bytes between line starts
    u32 format = 0;  // QVL_DST_FORMAT value
    std::vector<uint8_t> bytes; // height x stride
};

// Writes the frame to path; when TIFF cannot hold it (or the conversion
// library is not built in) the frame goes raw to path with the extension
// ".raw" instead. *written receives the file name used. Returns 0 or a status.
eStat WriteFrameFile(const CapturedFrame& frame, const std::string& path, std::string* written,
                     tQvlErrHandler handler);
