// A frame of a sequence read back from its file (sequence_frame_file.h).
#include "sequence_frame_file.h"

#include "imk.h"
#include "win32.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool Made(uint32_t image) { return image != 0 && !IMK_IS_ERROR(image); }

// The file's size in bytes (UINT64_MAX when it cannot be told); the file is
// left at its start.
uint64_t FileSize(FILE* file)
{
    if (fseek(file, 0, SEEK_END) != 0) return UINT64_MAX;
    long const size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) return UINT64_MAX;
    return uint64_t(size);
}

// A raw file holds the frame's lines packed or a stride apart.
bool ReadRaw(const std::string& name, const tQvwFrame& frame, const tQvwFileLayout& layout)
{
    DWORD const attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    FILE* file = fopen(name.c_str(), "rb");
    if (file == nullptr) return false;
    uint64_t const size = FileSize(file);
    uint64_t const packed = uint64_t(layout.lineBytes) * frame.height;
    uint64_t const strided = uint64_t(frame.stride) * frame.height;
    if (size != packed && size != strided) {
        fclose(file);
        return false;
    }
    size_t const step = size == packed ? layout.lineBytes : frame.stride;
    std::vector<uint8_t> line(step);
    bool ok = true;
    for (u32 y = 0; y < frame.height && ok; ++y) {
        ok = fread(line.data(), 1, step, file) == step;
        if (ok) memcpy(frame.address + size_t(y) * frame.stride, line.data(), layout.lineBytes);
    }
    fclose(file);
    return ok;
}

tIMK_Image* Record(uint32_t image) { return static_cast<tIMK_Image*>(IMK_image_get_ptr(image, IMK_PTR_RECORD)); }

// Whether an image has the frame's width and height.
bool HasGeometry(uint32_t image, const tQvwFrame& frame, const tQvwFileLayout& layout)
{
    tIMK_Image* rec = Record(image);
    return rec != nullptr && rec->width == layout.width && rec->height == frame.height;
}

// Copies a toolkit image into the frame when it has the frame's layout
// exactly; nothing is written otherwise.
bool CopyImage(uint32_t image, const tQvwFrame& frame, const tQvwFileLayout& layout)
{
    tIMK_Image* rec = Record(image);
    if (rec == nullptr || rec->data == nullptr || rec->format != layout.toolkitFormat || rec->width != layout.width ||
        rec->height != frame.height || rec->lines_in_strip < frame.height || rec->bytes_per_line < layout.lineBytes)
        return false;
    for (u32 y = 0; y < frame.height; ++y)
        memcpy(frame.address + size_t(y) * frame.stride, rec->data + size_t(y) * rec->bytes_per_line, layout.lineBytes);
    return true;
}

} // namespace

CQvwFrameReader::CQvwFrameReader()
    : jpeg_(IMK_JPEG_image_create()), convert_(IMK_image_create()), scratch_(IMK_image_create()),
      expanded_(IMK_image_create())
{ }

CQvwFrameReader::~CQvwFrameReader()
{
    for (uint32_t image : {jpeg_, convert_, scratch_, expanded_})
        if (Made(image)) IMK_image_destroy(image);
}

bool CQvwFrameReader::Ready() const { return Made(jpeg_) && Made(convert_) && Made(scratch_) && Made(expanded_); }

// The image in the toolkit format of the frame's layout: itself, or its
// conversion (a paletted file is expanded first); 0 when it cannot be had.
uint32_t CQvwFrameReader::InFormat(uint32_t image, uint16_t format)
{
    tIMK_Image* rec = Record(image);
    if (rec != nullptr && rec->format == IMK_PALETTED) {
        if (IMK_IS_ERROR(IMK_image_convert(image, expanded_, IMK_PALETTED_EXPAND, 0, IMK_STRIP_PROCESS))) return 0;
        image = expanded_;
        rec = Record(image);
    }
    if (rec == nullptr) return 0;
    if (rec->format == format) return image;
    return IMK_IS_ERROR(IMK_image_convert(image, scratch_, format, 0, IMK_STRIP_PROCESS)) ? 0 : scratch_;
}

eQvwFrameRead CQvwFrameReader::Read(const std::string& name, u32 kind, const tQvwFrame& frame,
                                    const tQvwFileLayout& layout)
{
    if (kind == kQvwFrameRaw) return ReadRaw(name, frame, layout) ? eQvwFrameRead::Read : eQvwFrameRead::DoesNotFit;
    uint32_t const reader = kind == kQvwFrameJpeg ? jpeg_ : convert_;
    IMK_image_set_infilename(reader, name.c_str());
    if (IMK_IS_ERROR(IMK_image_read(reader, kind == kQvwFrameJpeg ? IMK_FILE_JPEG : IMK_FILE_NONE, IMK_STRIP_PROCESS)))
        return eQvwFrameRead::Unreadable;
    uint32_t image = reader;
    if (kind == kQvwFrameJpeg) {
        // The header's geometry decides what decompression allocates: a
        // small file may declare an image of gigabytes.
        if (!HasGeometry(jpeg_, frame, layout)) return eQvwFrameRead::DoesNotFit;
        if (IMK_IS_ERROR(IMK_JPEG_decompress(jpeg_, convert_, IMK_STRIP_PROCESS)))
            return eQvwFrameRead::NotDecompressed;
        image = convert_;
    }
    image = InFormat(image, layout.toolkitFormat);
    if (image == 0) return eQvwFrameRead::NotConverted;
    return CopyImage(image, frame, layout) ? eQvwFrameRead::Read : eQvwFrameRead::DoesNotFit;
}
