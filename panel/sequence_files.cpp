// Sequences on disk: the current frame or a range of frames saved as
// numbered TIFF, JPEG, BMP or raw files through the image toolkit, and such
// files loaded back into the capture buffers. Both work on toolkit images
// of their own, and a frame keeps its bytes through a save and a load in a
// lossless file format.
#include "page_sequence.h"
#include "sequence_frame_file.h"
#include "imk.h"
#include "qvi.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The captions head every message box of a save or a load.
const char kSaveCaption[] = "SAVE SEQUENCE";
const char kLoadCaption[] = "LOAD SEQUENCE";
// The two filter lists differ in order: saving lists TIFF first, loading lists JPEG first.
// SaveTarget and LoadExtension each follow their own list.
const char kSaveFilter[] = "TIFF (*.tif)|*.tif|JPEG (*.jpg)|*.jpg|BMP  (*.bmp)|*.bmp|RAW  (*.raw)|*.raw||";
const char kLoadFilter[] = "JPEG (*.jpg)|*.jpg|TIFF (*.tif)|*.tif|BMP  (*.bmp)|*.bmp|RAW  (*.raw)|*.raw||";
// The JPEG quality factor passed to IMK_JPEG_set_Quality_factor before any frame is compressed.
constexpr uint16_t kQuality = 32;

// The message box has no owner window, and every message is shown with an OK button only.
void Say(const char* caption, const std::string& text) { MessageBoxA(nullptr, text.c_str(), caption, MB_OK); }

// The text is formatted into 512 characters, and vsnprintf cuts longer messages short.
__attribute__((format(printf, 1, 2))) std::string Text(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

struct Target {
    uint16_t fileFormat;
    const char* extension;
};
// The filter index counts from 1, as in the dialog. Indexes 2 to 4 follow kSaveFilter's order, and
// any other index, including 1, gives TIFF.
Target SaveTarget(DWORD filter)
{
    switch (filter) {
    case 2:
        return {IMK_FILE_JPEG, ".jpg"};
    case 3:
        return {IMK_FILE_BMP, ".bmp"};
    case 4:
        return {IMK_FILE_RAW, ".raw"};
    default:
        return {IMK_FILE_TIFF, ".tif"};
    }
}
// The indexes follow kLoadFilter's order, and any index other than 2 to 4 gives JPEG.
const char* LoadExtension(DWORD filter)
{
    switch (filter) {
    case 2:
        return ".tif";
    case 3:
        return ".bmp";
    case 4:
        return ".raw";
    default:
        return ".jpg";
    }
}

// The chosen path split into its base and extension (with its dot; empty
// when the name has none).
void SplitName(const std::string& path, std::string* base, std::string* extension)
{
    // Only '/' separates folders. A dot counts only after the last slash and not directly after
    // it, so "dir/.tif" has no extension and "a.b/file" is kept whole as the base.
    size_t const slash = path.find_last_of('/');
    size_t const dot = path.find_last_of('.');
    bool const has = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    *base = has ? path.substr(0, dot) : path;
    *extension = has ? path.substr(dot) : "";
}

// The digits a sequence's numbers take: as many as its length needs, three
// at least.
int Digits(u32 count) { return std::max(3, (int)std::to_string(count).size()); }

// A single frame gets no number. Otherwise the position is zero-padded to Digits(count): with 12
// frames, position 5 gives "shot005.tif", and with 1500 frames it gives "shot0005.tif".
std::string FrameName(const std::string& base, const std::string& extension, u32 position, u32 count)
{
    if (count == 1) return base + extension;
    char number[16];
    snprintf(number, sizeof number, "%0*u", Digits(count), position);
    return base + number + extension;
}

// A picked file of a numbered sequence names the whole sequence: its number
// (as many digits as a sequence of count frames is written with) comes off.
std::string SequenceBase(const std::string& base, u32 count)
{
    // The trailing digits come off only when there are exactly enough of them and all are digits.
    // For 12 frames, "run007" gives "run", while "run7" is kept because "un7" is not all digits.
    size_t const digits = (size_t)Digits(count);
    size_t const slash = base.find_last_of('/');
    size_t const start = slash == std::string::npos ? 0 : slash + 1;
    // A file name shorter than the digit count is kept whole.
    if (base.size() < start + digits) return base;
    for (size_t i = base.size() - digits; i < base.size(); ++i)
        if (base[i] < '0' || base[i] > '9') return base;
    return base.substr(0, base.size() - digits);
}

// Toolkit images of the operation, destroyed with it (never anyone else's).
struct Images {
    // A handle of 0 means the image was not made.
    uint32_t wrapper = 0, convert = 0, jpeg = 0;
    ~Images()
    {
        // The wrapper points into a capture or processed buffer, so its data pointer is cleared
        // before it is destroyed.
        if (wrapper != 0) IMK_image_set_ptr(wrapper, IMK_PTR_DATA, nullptr);
        for (uint32_t image : {wrapper, convert, jpeg})
            if (image != 0 && !IMK_IS_ERROR(image)) IMK_image_destroy(image);
    }
};

// A toolkit handle is usable when it is non-zero and not an error code.
bool Made(uint32_t image) { return image != 0 && !IMK_IS_ERROR(image); }

bool BufferGeometry(hQvbBuf buffer, tQvwFrame* frame)
{
    for (auto [param, value] : {std::pair{QVB_BUF_WIDTH, &frame->width},
                                {QVB_BUF_HEIGHT, &frame->height},
                                {QVB_BUF_STRIDE, &frame->stride},
                                {QVB_BUF_FORMAT, &frame->format}})
        if (QVB_BufferParameterGet(buffer, param, value) != QVL_OK) return false;
    return true;
}

// The camera's scaled region gives the size, its destination line length gives the stride, and its
// destination format gives the format.
bool CameraGeometry(hQvl camera, tQvwFrame* frame)
{
    for (auto [param, value] : {std::pair{QVL_ROI_XLENGTH_SCALED, &frame->width},
                                {QVL_ROI_YLENGTH_SCALED, &frame->height},
                                {QVL_BUF_DST_XLENGTH, &frame->stride},
                                {QVL_DST_FORMAT, &frame->format}})
        if (QVL_ParameterGet(camera, param, value) != QVL_OK) return false;
    return true;
}

// Where a frame's pixels are and their layout: the processed buffer (given
// when it is saved), else the buffer the board handed out, described by the
// page's buffer when it is one, else by the camera.
bool FrameAt(hQvl camera, const tQvlBufferEntry& entry, hQvbBuf buffer, hQvbBuf processed, tQvwFrame* frame)
{
    // For a processed save the entry is not used: both the pixels and the layout come from the
    // processed buffer.
    if (processed != nullptr)
        return BufferGeometry(processed, frame) &&
               QVB_BufferParameterGet(processed, QVB_BUF_ADDRESS, &frame->address) == QVL_OK;
    frame->address = static_cast<uint8_t*>(entry.pAddress);
    // The page's buffer describes the frame only when the entry carries that buffer as its
    // context. Any other entry, such as one with internal pointers, is described by the camera.
    return entry.pContext != nullptr && entry.pContext == buffer ? BufferGeometry(buffer, frame)
                                                                 : CameraGeometry(camera, frame);
}

// The toolkit image W over a frame's memory, lines a stride apart.
bool WrapFrame(uint32_t image, const tQvwFrame& frame, const tQvwFileLayout& layout)
{
    // An alignment is given only when lines are padded. A packed line of 1920 bytes in a stride of
    // 2048 gives 2048, and an equal stride gives 0.
    u32 const alignment = frame.stride > layout.lineBytes ? frame.stride : 0;
    bool ok = true;
    // The parameters are set in order, and after the first error no further calls are made.
    for (auto [id, value] : {std::pair<uint16_t, u32>{IMK_PARAM_WIDTH, layout.width},
                             {IMK_PARAM_DATA_WIDTH, 16},
                             {IMK_PARAM_ALIGNMENT, alignment},
                             {IMK_PARAM_HEIGHT, frame.height},
                             {IMK_PARAM_FORMAT, layout.toolkitFormat},
                             {IMK_PARAM_STRIP_LINES, frame.height}})
        ok = ok && !IMK_IS_ERROR(IMK_image_set_parameter(image, id, value));
    // The image is checked before the frame's memory is attached and the image is locked.
    ok = ok && IMK_image_check(image) == 0;
    ok = ok && !IMK_IS_ERROR(IMK_image_set_ptr(image, IMK_PTR_DATA, frame.address));
    ok = ok && !IMK_IS_ERROR(IMK_image_set_flags(image, IMK_FLAG_LOCKED, 1));
    return ok;
}

} // namespace

// Hands the entry back and says why the operation stops.
static bool Stop(hQvl camera, tQvlBufferEntry* entry, const char* caption, const std::string& text)
{
    // The entry is handed back before the message, so the board's queue keeps the buffer while the
    // user reads it.
    QVL_Acquire(camera, QVL_BUFFER_RELEASE, entry);
    Say(caption, text);
    return false;
}

// The board's queue is cycled until the buffer of frame f is handed out;
// false (with a message) when it is not found or the queue fails.
static bool FindFrame(hQvl camera, const hQvbBuf* buffers, int count, u32 f, const char* caption, const char* operation,
                      tQvlBufferEntry* entry)
{
    eStat status = QVL_Acquire(camera, QVL_BUFFER_GET, entry);
    if (status != QVL_OK) {
        Say(caption, Text("Error %u getting a buffer - aborting %s", (unsigned)status, operation));
        return false;
    }
    u32 type = 0;
    if (QVL_ParameterGet(camera, QVL_DST_PTR_TYPE, &type) != QVL_OK)
        return Stop(camera, entry, caption, Text("Error getting QVL_DST_PTR_TYPE - aborting %s", operation));
    // With internal pointers an entry's context is the frame number itself. With user pointers it
    // is the page's buffer handle for that frame.
    bool const internal = type == QVL_DST_PTR_INTERNAL;
    if (!internal && type != QVL_DST_PTR_USER_VIRT && type != QVL_DST_PTR_USER_PHYS)
        return Stop(camera, entry, caption, Text("Unrecognised QVL_DST_PTR_TYPE - aborting %s", operation));
    std::string const missing = Text("No image data found - aborting %s", operation);
    // A frame beyond the buffers is found nowhere.
    void* const wanted = internal ? (void*)(uintptr_t)f : (int)f <= count ? buffers[f - 1] : nullptr;
    if (wanted == nullptr) return Stop(camera, entry, caption, missing);
    // Each entry that does not match is handed back before the next is taken. The search gives up
    // with the "no image data" message once count fetched entries have failed to match.
    for (int looked = 0; entry->pContext != wanted; ++looked) {
        QVL_Acquire(camera, QVL_BUFFER_RELEASE, entry);
        status = QVL_Acquire(camera, QVL_BUFFER_GET, entry);
        // There is no release here: the entry was handed back just above and the get failed.
        if (status != QVL_OK) {
            Say(caption, Text("Error %u getting a buffer - aborting %s", (unsigned)status, operation));
            return false;
        }
        if (looked >= count) return Stop(camera, entry, caption, missing);
    }
    return true;
}

// The frames Save and Load work on: the whole sequence or the current frame.
void CQvlPageDisplay::ChosenFrames(u32* first, u32* last)
{
    // A choice of 1 means frames 1 to m_seqLength, and any other choice means just m_currentFrame,
    // so first equals last.
    UpdateControls(0, 0);
    *first = m_sequenceChoice == 1 ? 1 : m_currentFrame;
    *last = m_sequenceChoice == 1 ? (u32)m_seqLength : m_currentFrame;
}

void CQvlPageDisplay::OnSave()
{
    u32 first = 0, last = 0;
    ChosenFrames(&first, &last);
    SaveSequence(m_owner->GetCameraHandle(), first, last);
}

void CQvlPageDisplay::OnLoad()
{
    u32 first = 0, last = 0;
    ChosenFrames(&first, &last);
    LoadSequence(m_owner->GetCameraHandle(), first, last);
}

namespace {

// Writes the wrapper image of one frame in the file format, converting where
// the file format does not hold the toolkit format.
void WriteFrame(const Images& im, uint16_t fileFormat, uint16_t format)
{
    // The wrapper is converted into the convert image. On failure the message is shown, and false
    // ends this frame's write.
    auto convert = [&](uint16_t to, const std::string& failure) {
        if (IMK_IS_ERROR(IMK_image_convert(im.wrapper, im.convert, to, 0, IMK_STRIP_PROCESS))) {
            Say(kSaveCaption, failure);
            return false;
        }
        return true;
    };
    std::string const toRgb = Text("Failed to convert from Format[%d] to RGB24", (int)format);
    uint32_t written = im.wrapper;
    // TIFF takes RGB24, Y8 and Y16 as they are, and every other format is converted to RGB24.
    if (fileFormat == IMK_FILE_TIFF && format != IMK_RGB24 && format != IMK_Y8 && format != IMK_Y16) {
        if (!convert(IMK_RGB24, toRgb)) return;
        written = im.convert;
    } else if (fileFormat == IMK_FILE_BMP && format != IMK_RGB24 && format != IMK_Y8) {
        if (!(format == IMK_Y16 ? convert(IMK_Y8, "Failed to convert from Y16 to Y8") : convert(IMK_RGB24, toRgb)))
            return;
        written = im.convert;
    } else if (fileFormat == IMK_FILE_JPEG) {
        uint32_t source = im.wrapper;
        if (format != IMK_RGB24) {
            if (!(format == IMK_Y16 ? convert(IMK_Y8, "Failed to convert from Y16 to Y8") : convert(IMK_RGB24, toRgb)))
                return;
            source = im.convert;
        }
        if (IMK_IS_ERROR(IMK_JPEG_compress(source, im.jpeg, IMK_STRIP_PROCESS))) {
            Say(kSaveCaption, "Failed to compress the image");
            return;
        }
        written = im.jpeg;
    }
    // RAW, and formats the file already holds, are written straight from the wrapper. Every write
    // error is shown with the same message.
    if (IMK_IS_ERROR(IMK_image_write(written, 0, fileFormat, IMK_STRIP_PROCESS)))
        Say(kSaveCaption, "Failed to write file - disk full?");
}

} // namespace

void CQvlPageDisplay::SaveSequence(hQvl camera, u32 firstFrame, u32 lastFrame)
{
    CFileDialog dialog(FALSE, nullptr, "*.tif", OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kSaveFilter,
                       nullptr);
    dialog.m_ofn.nFilterIndex = 1;
    dialog.m_ofn.lpstrInitialDir = ".";
    // Cancelling, or an empty or reversed range, returns without touching any buffer.
    if (dialog.DoModal() != IDOK || firstFrame > lastFrame || firstFrame < 1) return;
    std::string base, extension;
    SplitName(dialog.GetPathName().str(), &base, &extension);
    // The filter picks the file format. A typed extension is kept even when it names another
    // format, and the filter's own extension is added only when none was typed.
    Target const target = SaveTarget(dialog.m_ofn.nFilterIndex);
    if (extension.empty()) extension = target.extension;
    // The processed image is saved only when format transfer is on, saving processed images is
    // chosen and a processed buffer exists.
    bool const processed = m_formatTransfer && m_saveProcessed && m_processedBuffer != nullptr;
    Images im;
    im.wrapper = IMK_image_create();
    im.convert = IMK_image_create();
    im.jpeg = IMK_JPEG_image_create();
    // If any image fails to be made, the function returns without a message, and Images destroys
    // those that were made.
    if (!Made(im.wrapper) || !Made(im.convert) || !Made(im.jpeg)) return;
    IMK_JPEG_set_Quality_factor(im.jpeg, kQuality);
    CWaitCursor wait;
    // Files are numbered by position in the range, so saving frames 5 to 7 writes base001 to
    // base003.
    u32 const count = lastFrame - firstFrame + 1;
    for (u32 f = firstFrame; f <= lastFrame; ++f) {
        std::string const name = FrameName(base, extension, f - firstFrame + 1, count);
        // Every image gets the name, since any of the three may be the one written.
        for (uint32_t image : {im.wrapper, im.convert, im.jpeg}) IMK_image_set_outfilename(image, name.c_str());
        tQvlBufferEntry entry{};
        if (!FindFrame(camera, m_buffers.get(), PlaybackLength(), f, kSaveCaption, "save", &entry)) return;
        // Each frame is converted first, whatever the display painted last.
        eStat const converted = processed ? QVI_Convert(Buffer((int)f), m_processedBuffer) : eStat(QVL_OK);
        if (converted != QVL_OK) {
            Stop(camera, &entry, kSaveCaption,
                 converted == QVL_ERR_NOT_IMPLEMENTED
                     ? "This conversion is not implemented in the current software release -  aborting save"
                     : "Error in QVI_Convert -  aborting save");
            return;
        }
        tQvwFrame frame;
        bool const known = FrameAt(camera, entry, Buffer((int)f), processed ? m_processedBuffer : nullptr, &frame);
        tQvwFileLayout const layout = QvwFileLayout(frame.format, frame.width);
        // A frame is wrapped only when its packed line fits within its stride.
        if (!known || frame.address == nullptr || layout.lineBytes > frame.stride ||
            !WrapFrame(im.wrapper, frame, layout)) {
            Stop(camera, &entry, kSaveCaption, "The frame's buffer cannot be read - aborting save");
            return;
        }
        // A failed conversion or write is only reported: the entry is still handed back and the
        // next frame is saved.
        WriteFrame(im, target.fileFormat, layout.toolkitFormat);
        QVL_Acquire(camera, QVL_BUFFER_RELEASE, &entry);
    }
}

void CQvlPageDisplay::LoadSequence(hQvl camera, u32 firstFrame, u32 lastFrame)
{
    CFileDialog dialog(TRUE, nullptr, "*.jpg", OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, kLoadFilter,
                       nullptr);
    dialog.m_ofn.nFilterIndex = 1;
    dialog.m_ofn.lpstrInitialDir = ".";
    if (dialog.DoModal() != IDOK || firstFrame > lastFrame || firstFrame < 1) return;
    DWORD const filter = dialog.m_ofn.nFilterIndex;
    std::string base, extension;
    SplitName(dialog.GetPathName().str(), &base, &extension);
    // With no extension typed, the filter's extension is used to read the files.
    if (extension.empty()) extension = LoadExtension(filter);
    u32 const count = lastFrame - firstFrame + 1;
    // Picking "run003.jpg" for three frames reads run001.jpg to run003.jpg.
    if (count > 1) base = SequenceBase(base, count);
    CQvwFrameReader reader;
    // Without a ready reader the load ends silently.
    if (!reader.Ready()) return;
    CWaitCursor wait;
    for (u32 f = firstFrame; f <= lastFrame; ++f) {
        std::string const name = FrameName(base, extension, f - firstFrame + 1, count);
        tQvlBufferEntry entry{};
        if (!FindFrame(camera, m_buffers.get(), PlaybackLength(), f, kLoadCaption, "load", &entry)) return;
        tQvwFrame frame;
        bool const known = FrameAt(camera, entry, Buffer((int)f), nullptr, &frame);
        tQvwFileLayout const layout = QvwFileLayout(frame.format, frame.width);
        if (!known || frame.address == nullptr || layout.lineBytes > frame.stride) {
            Stop(camera, &entry, kLoadCaption, "Error getting capture buffer format - aborting load");
            return;
        }
        // Each failure is reported and the loop goes on to the next frame. A frame that was read
        // but not converted gets no message.
        switch (reader.Read(name, filter, frame, layout)) {
        case eQvwFrameRead::Unreadable:
            Say(kLoadCaption, Text("Failed to read file [%s]", name.c_str()));
            break;
        case eQvwFrameRead::NotDecompressed:
            Say(kLoadCaption, Text("Error decompressing file [%s]", name.c_str()));
            break;
        case eQvwFrameRead::DoesNotFit:
            Say(kLoadCaption, Text("File [%s] does not fit the capture buffer", name.c_str()));
            break;
        case eQvwFrameRead::Read:
        case eQvwFrameRead::NotConverted:
            break;
        }
        QVL_Acquire(camera, QVL_BUFFER_RELEASE, &entry);
    }
}
