// Picture files and golden comparisons: what a mismatch leaves behind, and
// files that are not pictures.
#include "gdi_test_util.h"

#include "test_dir.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

uitest::Picture Checker(int width, int height)
{
    uitest::Picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t v = ((x + y) % 2) ? 255 : 0;
            p.rgb.insert(p.rgb.end(), {v, uint8_t(x * 10), uint8_t(y * 10)});
        }
    return p;
}

TEST(GdiPicture, PngAndPpmFilesKeepEveryPixel)
{
    const std::filesystem::path dir = testfiles::dir();
    const uitest::Picture p = Checker(7, 5);
    ASSERT_TRUE(qvl::gdi::WritePng(p, (dir / "p.png").string()));
    uitest::Picture back;
    ASSERT_TRUE(qvl::gdi::ReadPng((dir / "p.png").string(), back));
    EXPECT_EQ(back, p);
    ASSERT_TRUE(qvl::gdi::WritePpm(p, (dir / "p.ppm").string()));
    std::ifstream ppm(dir / "p.ppm", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(ppm)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n7 5\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + p.rgb.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(0, std::memcmp(bytes.data() + header.size(), p.rgb.data(), p.rgb.size()));
    // Not a picture, or no file: a message, no picture.
    std::ofstream(dir / "bad.png") << "not a png";
    std::string error;
    EXPECT_FALSE(qvl::gdi::ReadPng((dir / "bad.png").string(), back, &error));
    EXPECT_NE(error.find("bad.png"), std::string::npos);
    EXPECT_FALSE(qvl::gdi::ReadPng((dir / "missing.png").string(), back, &error));
    EXPECT_FALSE(qvl::gdi::WritePng(p, (dir / "no-such-folder" / "p.png").string(), &error));
}

TEST(GdiPicture, GoldenMismatchWritesTheActualAndTheDifference)
{
    // The committed golden of the text test, compared with something else
    // (not while goldens are being renewed: it would replace it).
    const char* renewing = std::getenv("QVL_UPDATE_GOLDEN");
    if (renewing != nullptr && std::string(renewing) == "1") GTEST_SKIP() << "QVL_UPDATE_GOLDEN=1 renews goldens";
    const uitest::Picture other = Checker(96, 40);
    const std::string message = uitest::compareGolden(other, "gdi_text");
    EXPECT_NE(message.find("gdi_text: "), std::string::npos) << message;
    EXPECT_NE(message.find("pixels differ"), std::string::npos) << message;
    const std::string out = uitest::pictureOutputFolder();
    uitest::Picture actual, diff;
    ASSERT_TRUE(qvl::gdi::ReadPng(out + "/gdi_text.actual.png", actual));
    EXPECT_EQ(actual, other);
    ASSERT_TRUE(qvl::gdi::ReadPng(out + "/gdi_text.diff.png", diff));
    EXPECT_EQ(diff.width, 96);
    // A size mismatch says so; a missing golden says how to make it.
    EXPECT_NE(uitest::compareGolden(Checker(3, 3), "gdi_text").find("size 3x3, golden 96x40"), std::string::npos);
    EXPECT_NE(uitest::compareGolden(other, "no_such_golden").find("QVL_UPDATE_GOLDEN=1"), std::string::npos);
    std::filesystem::remove(out + "/gdi_text.actual.png");
    std::filesystem::remove(out + "/gdi_text.diff.png");
}

} // namespace
