// A captured frame and the picture made of it for an image file: grey of 8
// or 16 bits, or red-green-blue bytes; a Bayer mosaic turned into colour by
// the image conversion library, or kept as it is on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvl.h"

// One frame as the board delivered it, with what the channel says of it.
struct CapturedFrame {
    u32 width = 0;              // pixels per line
    u32 height = 0;             // lines
    u32 stride = 0;             // bytes between line starts
    u32 format = 0;             // QVL_DST_FORMAT value
    u32 colour = 0;             // QVL_CAM_SRC_COL value
    u32 firstX = 0;             // camera pixel of the first pixel (QVL_ROI_SRC_XOFFSET)
    u32 firstY = 0;             // camera line of the first line (QVL_ROI_SRC_YOFFSET)
    std::vector<uint8_t> bytes; // height x stride
};

enum class BayerMethod { Raw, Duplicate, Average, Median };

enum class PictureFormat { Grey8, Grey16, Rgb24 };

struct Picture {
    PictureFormat format = PictureFormat::Grey8;
    u32 width = 0;
    u32 height = 0;
    u32 bits = 8;               // significant bits of a grey sample
    std::vector<uint8_t> bytes; // lines without padding; 16-bit samples little-endian; r, g, b
};

bool IsBayerColour(u32 colour);

// Whether MakePicture takes frames of this format from a camera of this colour.
bool PictureFormatKnown(u32 format, u32 colour);

// Makes the picture of a frame. Returns 0, or a status with the reason in *why.
eStat MakePicture(const CapturedFrame& frame, BayerMethod bayer, Picture* picture, std::string* why);

// The picture with its grey samples reduced to 8 bits (their top bits).
Picture EightBit(const Picture& picture);
