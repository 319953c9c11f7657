#include "grab_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace {

// The built-in camera: 640 x 480 8-bit monochrome, one tap, whole frame.
const char* const kBuiltInCamera = "# grab's built-in camera: 640 x 480 8-bit monochrome, one tap\n"
                                   "QVL_CAM_SRC_COL = 1\n"
                                   "QVL_CAM_SRC_DEPTH = 8\n"
                                   "QVL_CAM_HTAP_NUM = 1\n"
                                   "QVL_CAM_ACTIVE_XLENGTH = 640\n"
                                   "QVL_CAM_ACTIVE_YLENGTH = 480\n"
                                   "QVL_ROI_SRC_XOFFSET = 0\n"
                                   "QVL_ROI_SRC_YOFFSET = 0\n"
                                   "QVL_ROI_XLENGTH = 640\n"
                                   "QVL_ROI_YLENGTH = 480\n"
                                   "QVL_DST_FORMAT = QVL_DST_FORMAT_MONO8\n";

constexpr std::string_view kRingName = "QVL_ACQ_NUM_IMAGES";

// A camera configuration is a short text: a larger file is refused unread,
// and so is anything but a regular file (a FIFO or a device may never end,
// and a FIFO's open waits for a writer).
constexpr size_t kMaxConfigBytes = 1u << 20;

// Why the open file is no camera configuration grab reads, or "".
std::string RefuseKind(int fd)
{
    struct stat st { };
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file (a FIFO or a device, say)";
    if (uint64_t(st.st_size) > kMaxConfigBytes) return "it is larger than 1 MiB, which no camera configuration is";
    return {};
}

// Reads at most the bound, and one byte more to tell a file that grew past it.
std::string ReadBounded(int fd, std::string* text)
{
    text->assign(kMaxConfigBytes + 1, '\0');
    size_t got = 0;
    while (got < text->size()) {
        const ssize_t n = read(fd, text->data() + got, text->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) break;
        got += size_t(n);
    }
    text->resize(got);
    return got > kMaxConfigBytes ? "it is larger than 1 MiB, which no camera configuration is" : "";
}

// The configuration file's text; false with the reason in *why.
bool ReadConfigFile(const std::string& path, std::string* text, std::string* why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string problem = fd < 0 ? std::strerror(errno) : RefuseKind(fd);
    if (problem.empty()) problem = ReadBounded(fd, text);
    if (fd >= 0) close(fd);
    if (problem.empty()) return true;
    *why = "cannot read the camera configuration file \"" + path + "\": " + problem;
    return false;
}

unsigned CountLines(const std::string& text)
{
    unsigned lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

// Whether a line of the text sets the ring's length.
bool NamesRing(const std::string& text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t from = line.find_first_not_of(" \t");
        if (from == std::string::npos || line.compare(from, kRingName.size(), kRingName) != 0) continue;
        const size_t after = from + kRingName.size();
        if (after == line.size() || line[after] == ' ' || line[after] == '\t' || line[after] == '=') return true;
    }
    return false;
}

} // namespace

GrabConfig::~GrabConfig()
{
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool GrabConfig::Prepare(const GrabOptions& options, std::string* why)
{
    userFile_ = options.config;
    settings_ = options.settings;
    std::string text = kBuiltInCamera;
    if (!userFile_.empty() && !ReadConfigFile(userFile_, &text, why)) return false;
    setsRing_ = NamesRing(text);
    for (const std::string& s : settings_) setsRing_ = setsRing_ || NamesRing(s);
    if (!userFile_.empty() && settings_.empty()) {
        path_ = userFile_; // the file as it is: its messages name it
        return true;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    userLines_ = CountLines(text);
    for (const std::string& s : settings_) text += s + "\n";
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/grab-XXXXXX.qcf";
    int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        *why = "cannot create a temporary configuration file in " + name.substr(0, name.rfind('/'));
        return false;
    }
    temporary_ = path_ = name;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0 || !written) {
        *why = "cannot write the temporary configuration file " + name;
        return false;
    }
    return true;
}

std::string GrabConfig::Explain(const std::string& message) const
{
    if (temporary_.empty()) return message;
    const std::string where = "\"" + temporary_ + "\", line ";
    const size_t at = message.find(where);
    if (at == std::string::npos) return message;
    const size_t number = at + where.size();
    size_t end = number;
    const unsigned line = unsigned(std::strtoul(message.c_str() + number, nullptr, 10));
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    std::string origin;
    if (line > userLines_ && line - userLines_ <= settings_.size())
        origin = "setting -s \"" + settings_[line - userLines_ - 1] + "\"";
    else if (!userFile_.empty())
        origin = "\"" + userFile_ + "\", line " + std::to_string(line);
    else
        return message;
    // "camera configuration file "X", line N: why" becomes "<origin>: why".
    const std::string prefix = "camera configuration file ";
    size_t from =
        at >= prefix.size() && message.compare(at - prefix.size(), prefix.size(), prefix) == 0 && line > userLines_
            ? at - prefix.size()
            : at;
    return message.substr(0, from) + origin + message.substr(end);
}
