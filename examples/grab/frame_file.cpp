#include "frame_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imk.h"

const char* const kOutputExtensions = ".tif, .tiff, .bmp, .jpg, .jpeg, .eps, .raw";

namespace {

std::string g_imkMessage; // the toolkit's last report (grab writes from one thread)

uint32_t KeepReport(uint32_t, const char* function, uint32_t code, const char* message)
{
    char text[64];
    std::snprintf(text, sizeof text, " (code 0x%08X)", code);
    g_imkMessage = std::string(function) + ": " + message + text;
    return code;
}

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

eStat WriteBytes(const std::vector<uint8_t>& bytes, const std::string& path, std::string* why)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *why = std::string("cannot create it: ") + std::strerror(errno);
        return QVL_ERR_FILE_OPEN_FAILED;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(f) == 0;
    if (ok && closed) return QVL_OK;
    *why = std::string("the write failed: ") + std::strerror(ok ? errno : writeError);
    return ok ? QVL_ERR_FILE_CLOSE_FAILED : QVL_ERR_SYSTEM_CALL_FAILED;
}

// The program named in the files it writes: an EPS file's %%Creator (the
// image's text) and a JPEG file's comment (32 bytes, padded with spaces).
constexpr char kCreator[] = "grab (Quorvel frame grabber)";

void NameCreator(uint32_t image)
{
    auto* record = static_cast<tIMK_Image*>(IMK_image_get_ptr(image, IMK_PTR_RECORD));
    if (record == nullptr) return;
    std::snprintf(record->text, sizeof record->text, "%s", kCreator);
}

// A toolkit image holding the picture, or 0 (the reason in g_imkMessage).
uint32_t ToolkitImage(const Picture& p, const std::string& path)
{
    static constexpr uint16_t kFormats[] = {IMK_Y8, IMK_Y16, IMK_RGB24};
    const uint32_t image = IMK_image_create();
    if (IMK_IS_ERROR(image)) return 0;
    const uint32_t steps[] = {
        IMK_image_set_parameter(image, IMK_PARAM_WIDTH, p.width),
        IMK_image_set_parameter(image, IMK_PARAM_HEIGHT, p.height),
        IMK_image_set_parameter(image, IMK_PARAM_ALIGNMENT, 1),
        IMK_image_set_parameter(image, IMK_PARAM_FORMAT, kFormats[int(p.format)]),
        IMK_image_set_parameter(image, IMK_PARAM_DATA_WIDTH, p.bits),
        IMK_image_set_parameter(image, IMK_PARAM_STRIP_LINES, p.height),
        IMK_image_check(image),
        IMK_image_malloc_a_strip(image),
        IMK_image_set_outfilename(image, path.c_str()),
    };
    auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(image, IMK_PTR_DATA));
    const bool ok = std::none_of(std::begin(steps), std::end(steps), [](uint32_t c) { return IMK_IS_ERROR(c); });
    if (!ok || data == nullptr || size_t(IMK_get_bytes_per_line(image)) * p.height != p.bytes.size()) {
        if (g_imkMessage.empty()) g_imkMessage = "the toolkit cannot hold the picture";
        IMK_image_destroy(image);
        return 0;
    }
    std::memcpy(data, p.bytes.data(), p.bytes.size());
    NameCreator(image);
    return image;
}

uint32_t WriteJpeg(uint32_t image)
{
    const uint32_t jpeg = IMK_JPEG_image_create();
    if (IMK_IS_ERROR(jpeg)) return jpeg;
    char comment[32];
    std::memset(comment, ' ', sizeof comment);
    std::memcpy(comment, kCreator, std::min(sizeof comment, sizeof kCreator - 1));
    IMK_image_set_ptr(jpeg, IMK_PTR_JPEG_BLOCK, comment);
    uint32_t code = IMK_JPEG_compress(image, jpeg, IMK_STRIP_PROCESS);
    if (!IMK_IS_ERROR(code)) code = IMK_JPEG_file_write(jpeg, 0);
    IMK_image_destroy(jpeg);
    return code;
}

uint32_t WriteImage(uint32_t image, OutputKind kind)
{
    switch (kind) {
    case OutputKind::Tiff:
        return IMK_write_TIFF_file(image, IMK_STRIP_PROCESS);
    case OutputKind::Bmp:
        return IMK_write_BMP_file(image, IMK_STRIP_PROCESS);
    case OutputKind::Eps:
        return IMK_write_EPS_file(image, IMK_STRIP_PROCESS);
    case OutputKind::Jpeg:
        return WriteJpeg(image);
    default:
        return IMK_ERR_NOT_SUPPORTED;
    }
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new empty file beside the path, of the same extension, kept open: its
// descriptor gives the file a short second name where its path is longer
// than the image toolkit takes. The name starts with the path's own, unless
// that would pass the system's limit on a name. The file goes with the
// object unless it was renamed to the path.
class Temporary {
public:
    explicit Temporary(const std::string& target) : folder_(FolderOf(target))
    {
        const size_t slash = target.find_last_of('/');
        const std::string ext = LowerExtension(target);
        std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        if (base.size() + ext.size() + 8 > NAME_MAX) base = "grab";
        std::string name = target.substr(0, slash + 1) + "." + base + ".XXXXXX" + ext; // npos + 1: no folder
        fd_ = mkostemps(name.data(), int(ext.size()), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        // The permissions a file the program created would have.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
        path_ = name;
    }
    ~Temporary()
    {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) std::remove(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Whether the file was made; false with the system's reason.
    bool Made(std::string* why) const
    {
        if (!path_.empty()) return true;
        *why = "cannot create a file in " + folder_ + ": " + std::strerror(error_);
        return false;
    }

    const std::string& Path() const { return path_; }

    // The name the image toolkit can write the file by: its path where that
    // fits the toolkit's name field, else the name the system gives the open
    // file (/proc/self/fd/N); "" where there is none.
    std::string ToolkitName() const
    {
        if (path_.size() < IMK_NAME_LENGTH) return path_;
        const std::string alias = "/proc/self/fd/" + std::to_string(fd_);
        const int probe = open(alias.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) return {};
        close(probe);
        return alias;
    }

    // Gives the whole file the target's name; false with the system's reason.
    bool RenameTo(const std::string& target, std::string* why)
    {
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            *why = "cannot rename " + path_ + " to it: " + std::strerror(errno);
            return false;
        }
        path_.clear();
        return true;
    }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

const char* const kNameTooLong =
    "its name is longer than the image toolkit takes (127 characters) and this system gives "
    "the file no shorter one (/proc/self/fd): choose a shorter path, or write a .raw file";

eStat WriteKind(const CapturedFrame& frame, const Picture& picture, OutputKind kind, const Temporary& file,
                std::string* why)
{
    if (kind == OutputKind::Raw) return WriteBytes(frame.bytes, file.Path(), why);
    const std::string name = file.ToolkitName();
    if (name.empty()) {
        *why = kNameTooLong;
        return QVL_ERR_FILE_OPEN_FAILED;
    }
    IMK_InitLibrary();
    IMK_ErrHandlerInstall(&KeepReport);
    g_imkMessage.clear();
    errno = 0;
    // Only TIFF files keep 16-bit grey.
    const uint32_t image = ToolkitImage(kind == OutputKind::Tiff ? picture : EightBit(picture), name);
    uint32_t code = image == 0 ? IMK_ERR_INTERNAL : WriteImage(image, kind);
    const int systemError = errno;
    if (image != 0) IMK_image_destroy(image);
    if (!IMK_IS_ERROR(code)) return QVL_OK;
    *why = g_imkMessage.empty() ? "the image toolkit refused it" : g_imkMessage;
    if (systemError != 0) *why += std::string(": ") + std::strerror(systemError);
    return QVL_ERR_SYSTEM_CALL_FAILED;
}

} // namespace

bool OutputKindOf(const std::string& path, OutputKind* kind)
{
    static const std::pair<const char*, OutputKind> kKinds[] = {
        {".tif", OutputKind::Tiff},  {".tiff", OutputKind::Tiff}, {".bmp", OutputKind::Bmp}, {".jpg", OutputKind::Jpeg},
        {".jpeg", OutputKind::Jpeg}, {".eps", OutputKind::Eps},   {".raw", OutputKind::Raw},
    };
    const std::string ext = LowerExtension(path);
    for (const auto& [name, k] : kKinds)
        if (ext == name) {
            *kind = k;
            return true;
        }
    return false;
}

eStat WriteFrameFile(const CapturedFrame& frame, const Picture& picture, OutputKind kind, const std::string& path,
                     std::string* why)
{
    Temporary file(path);
    if (!file.Made(why)) return QVL_ERR_FILE_OPEN_FAILED;
    const eStat status = WriteKind(frame, picture, kind, file, why);
    if (status != QVL_OK) return status;
    return file.RenameTo(path, why) ? eStat(QVL_OK) : eStat(QVL_ERR_SYSTEM_CALL_FAILED);
}

bool OutputWritable(const std::string& path, OutputKind kind, std::string* why)
{
    struct stat info { };
    const int found = stat(path.c_str(), &info) == 0 ? 0 : errno;
    if (found == 0 && S_ISDIR(info.st_mode)) {
        *why = "it is a folder";
        return false;
    }
    if (found == ENAMETOOLONG) {
        *why = std::strerror(found);
        return false;
    }
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &info) != 0) {
        *why = "its folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The file written at the end is made here once: a name the system or
    // the toolkit cannot take is refused before any frame is acquired.
    const Temporary probe(path);
    if (!probe.Made(why)) return false;
    if (kind != OutputKind::Raw && probe.ToolkitName().empty()) {
        *why = kNameTooLong;
        return false;
    }
    return true;
}
