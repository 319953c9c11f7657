// Shared by the file tests: a temporary folder per test, file bytes, the
// standard image tools run as outside programs, and PNM pictures.
#pragma once

#include "outside_tool.h"
#include "test_dir.h"
#include "toolkit_fixture.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace files {

namespace fs = std::filesystem;

inline std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at] << 8 | b[at + 1]); }
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A PNM picture (P5 grey or P6 colour, 8 or 16 bits per sample).
struct Pnm {
    uint32_t width = 0, height = 0, channels = 0, maxval = 0;
    std::vector<uint32_t> samples; // row by row, channel by channel
    // A sample outside the picture throws, so that a test fails rather than crashes.
    uint32_t at(uint32_t x, uint32_t y, uint32_t c = 0) const
    {
        if (x >= width || y >= height || c >= channels) throw std::out_of_range("outside the picture");
        return samples.at((size_t(y) * width + x) * channels + c);
    }
};

inline bool readPnm(const fs::path& path, Pnm& pnm)
{
    std::vector<uint8_t> b = readBytes(path);
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < b.size()) {
            if (b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n') ++pos;
            } else if (isspace(b[pos])) {
                if (!t.empty()) break;
                ++pos;
            } else {
                t += char(b[pos++]);
            }
        }
        return t;
    };
    std::string magic = token();
    if (magic != "P5" && magic != "P6") return false;
    pnm.channels = magic == "P5" ? 1 : 3;
    pnm.width = uint32_t(std::stoul(token()));
    pnm.height = uint32_t(std::stoul(token()));
    pnm.maxval = uint32_t(std::stoul(token()));
    ++pos;
    size_t count = size_t(pnm.width) * pnm.height * pnm.channels;
    size_t bytes = pnm.maxval > 255 ? 2 : 1;
    if (b.size() < pos + count * bytes) return false;
    pnm.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        pnm.samples[i] = bytes == 2 ? uint32_t(b[pos + 2 * i] << 8 | b[pos + 2 * i + 1]) : b[pos + i];
    }
    return true;
}

inline void writePnm(const fs::path& path, uint32_t width, uint32_t height, uint32_t channels,
                     const std::vector<uint8_t>& samples)
{
    std::string header =
        (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    writeBytes(path, bytes);
}

// A deterministic test pattern of `n` bytes.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> v(n);
    uint32_t s = seed * 2654435761u + 12345;
    for (auto& b : v) {
        s = s * 1103515245u + 12345;
        b = uint8_t(s >> 16);
    }
    return v;
}

} // namespace files

// The toolkit fixture with the test's own temporary folder for its files.
class FileTest : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        dir_ = testfiles::dir();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Writes the image through `writer` to `name`; returns the code.
    uint32_t writeTo(uint32_t image, const std::string& name, uint32_t (*writer)(uint32_t, int16_t),
                     int16_t mode = IMK_STRIP_PROCESS)
    {
        IMK_image_set_outfilename(image, path(name).c_str());
        return writer(image, mode);
    }
    // Reads `name` into a new image through `reader`; the code goes to `code`.
    uint32_t readFrom(const std::string& name, uint32_t (*reader)(uint32_t, int16_t), uint32_t* code,
                      int16_t mode = IMK_STRIP_PROCESS)
    {
        uint32_t h = IMK_image_create();
        IMK_image_set_infilename(h, path(name).c_str());
        *code = reader(h, mode);
        return h;
    }
    // Reads `name` back through `reader`, expecting success, the format and
    // the size; returns the image.
    uint32_t readBack(const std::string& name, uint32_t (*reader)(uint32_t, int16_t), uint16_t format, uint32_t width,
                      uint32_t height)
    {
        uint32_t code = 0;
        uint32_t h = readFrom(name, reader, &code);
        EXPECT_EQ(code, 0u) << lastReport().message;
        EXPECT_EQ(IMK_image_get_parameter(h, IMK_PARAM_FORMAT), format);
        EXPECT_EQ(IMK_get_width(h), width);
        EXPECT_EQ(IMK_get_height(h), height);
        return h;
    }

    // Numbers at offsets of a file: {offset, bytes, value}.
    struct Field {
        size_t at;
        int bytes;
        uint32_t value;
    };
    static void expectFields(const std::vector<uint8_t>& f, bool bigEndian, std::initializer_list<Field> fields)
    {
        for (const Field& field : fields) {
            uint32_t v = 0;
            for (int k = 0; k < field.bytes; ++k) {
                v |= uint32_t(f.at(field.at + size_t(k))) << 8 * (bigEndian ? field.bytes - 1 - k : k);
            }
            EXPECT_EQ(v, field.value) << "at offset " << field.at;
        }
    }

    // The image's pixel bytes line by line without padding.
    static std::vector<uint8_t> pixelsOf(uint32_t h, uint32_t lineBytes)
    {
        auto* data = static_cast<uint8_t*>(IMK_image_get_ptr(h, IMK_PTR_DATA));
        std::vector<uint8_t> out;
        uint32_t stride = IMK_get_bytes_per_line(h);
        if (stride == 0) stride = lineBytes;
        for (uint32_t y = 0; data && y < IMK_get_height(h); ++y) {
            out.insert(out.end(), data + size_t(stride) * y, data + size_t(stride) * y + lineBytes);
        }
        return out;
    }

    files::fs::path dir_;
};
