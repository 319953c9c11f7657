// A frame of a sequence read back from its file into the frame's memory. A
// raw file holds the frame's lines packed or a stride apart; an image file
// (JPEG, TIFF, BMP) is read with the image toolkit, expanded or converted to
// the toolkit format of the frame's layout, and copied in only when it has
// the frame's size exactly. Nothing is written outside the frame, whatever
// the file holds.
#pragma once

#include "sequence_format.h"

#include <cstdint>
#include <string>

// Where a frame lies and how its lines are laid out.
struct tQvwFrame {
    uint8_t* address = nullptr;
    u32 width = 0, height = 0, stride = 0, format = 0;
};

enum class eQvwFrameRead {
    Read,
    Unreadable,      // the toolkit cannot read the file
    NotDecompressed, // a JPEG file that does not decompress
    NotConverted,    // the image cannot be had in the frame's toolkit format
    DoesNotFit,      // not the frame's size (or a raw file of another length)
};

// The load dialog's file kinds (its filter numbers).
enum eQvwFrameFileKind : u32 { kQvwFrameJpeg = 1, kQvwFrameTiff = 2, kQvwFrameBmp = 3, kQvwFrameRaw = 4 };

// The toolkit images a load works in, made once for a whole sequence.
class CQvwFrameReader {
public:
    CQvwFrameReader();
    ~CQvwFrameReader();
    CQvwFrameReader(const CQvwFrameReader&) = delete;
    CQvwFrameReader& operator=(const CQvwFrameReader&) = delete;
    // False when the images could not be made.
    bool Ready() const;
    // Reads the file named into the frame; the layout is QvwFileLayout's
    // for the frame, its line at most the frame's stride.
    eQvwFrameRead Read(const std::string& name, u32 kind, const tQvwFrame& frame, const tQvwFileLayout& layout);

private:
    uint32_t InFormat(uint32_t image, uint16_t format);

    uint32_t jpeg_ = 0, convert_ = 0, scratch_ = 0, expanded_ = 0;
};
