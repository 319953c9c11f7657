// The short form of a configuration file's path on the Configure page.
#include <gtest/gtest.h>

#include "short_path.h"

#include <string>

namespace {

// One case: the name that becomes the test's suffix, the full path given to QvwShortenPath, and
// the exact text expected back.
struct PathRow {
    const char* name;
    std::string path;
    std::string shown;
};

// Worked lengths: a 28-character name with no separator loses only its first character, leaving
// the last 27. "/tmp/" plus 40 n's plus ".qcf" is 49 characters, so 23 n's and ".qcf" are kept, 27
// in all. The separator cases keep a leading part and the last component around "...".
const PathRow kPaths[] = {
    {"shortUnchanged", std::string(27, 'a'), std::string(27, 'a')},
    {"noSeparatorKeepsTheEnd", "b" + std::string(27, 'a'), std::string(27, 'a')},
    {"backslashes", "C:\\Program Files\\Cameras\\configs\\cam1.qcf", "C:\\...\\cam1.qcf"},
    {"slashes", "/home/operator/cameras/configs/cam1.qcf", "/home/.../cam1.qcf"},
    {"mixed", "C:\\data/cameras\\configs/line/cam1.qcf", "C:\\data/.../cam1.qcf"},
    {"longLastComponent", "/tmp/" + std::string(40, 'n') + ".qcf", std::string(23, 'n') + ".qcf"},
    {"componentsThatFit", "/a/b/c/d/e/f/g/h/i/camera.qcf", "/a/b/c/d/e/.../camera.qcf"},
};

class ShortPath : public ::testing::TestWithParam<PathRow> { };

TEST_P(ShortPath, FitsTwentySevenCharacters)
{
    std::string const shown = QvwShortenPath(GetParam().path);
    EXPECT_EQ(shown, GetParam().shown);
    // Checked apart from the exact text, so a wrong row in kPaths cannot hide an over-long result.
    EXPECT_LE(shown.size(), 27u);
}

// The row's name becomes the test name, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, ShortPath, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
