// Writes a frame to a file of the kind its name's extension asks for: TIFF,
// BMP, JPEG and EPS through the image toolkit, or the frame's bytes as the
// board delivered them (.raw).
#pragma once

#include <string>

#include "frame_picture.h"
#include "qvl.h"

enum class OutputKind { Tiff, Bmp, Jpeg, Eps, Raw };

// The extensions grab writes, for messages: ".tif, .tiff, ...".
extern const char* const kOutputExtensions;

// The kind of file a name asks for (the extension, in any case); false for
// an extension grab does not write.
bool OutputKindOf(const std::string& path, OutputKind* kind);

// Writes the frame's bytes (Raw) or its picture into a temporary file beside
// the path, renamed to the path once whole: a failed write leaves no partial
// file. A path longer than the image toolkit's name field is handed to the
// toolkit by the open file's short name. Returns 0 or a status, the reason
// (the system's where it gave one) in *why.
eStat WriteFrameFile(const CapturedFrame& frame, const Picture& picture, OutputKind kind, const std::string& path,
                     std::string* why);

// Whether a file of the kind can be written at the path: the path is not a
// folder and the system takes its name, its folder exists and may be
// written, and the image toolkit can be given a name for it. False with the
// reason (the system's where it gave one).
bool OutputWritable(const std::string& path, OutputKind kind, std::string* why);
