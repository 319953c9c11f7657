// Profile files, the common documents folder, directories and file
// attributes on the host's file system, and the debugger output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform_debug_output.h"
#include "test_dir.h"
#include "win32.h"

namespace {

// Reads the whole file as text. A missing file reads as an empty string.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ProfileFiles, ReadWriteAndRemove)
{
    // The profile path uses a backslash, while Read uses a slash. The comparisons below show the
    // profile calls map the Windows separator to the host's.
    const std::string dir = testfiles::dir().string(), ini = dir + "\\a.ini";
    char text[8] = "";
    // Missing file: the default, cut to the buffer.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "defaultvalue", text, sizeof text, ini.c_str()), 7u);
    EXPECT_STREQ(text, "default");
    ASSERT_TRUE(WritePrivateProfileStringA("Sec One", "Key", "value 1", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Other", "Key", "2", ini.c_str()));
    // Section and key match without case. The existing entry in "Sec One" is rewritten, the
    // section keeps its first spelling, and the key takes the new spelling "KEY". Lines end in
    // CRLF.
    ASSERT_TRUE(WritePrivateProfileStringA("sec one", "KEY", "  v  ", ini.c_str()));
    EXPECT_EQ(Read(dir + "/a.ini"), "[Sec One]\r\nKEY=  v  \r\n[Other]\r\nKey=2\r\n");
    char value[64] = "";
    // Blanks around a value are trimmed on reading, so "  v  " comes back as "v" with length 1.
    EXPECT_EQ(GetPrivateProfileStringA("SEC ONE", "key", "", value, sizeof value, ini.c_str()), 1u);
    EXPECT_STREQ(value, "v");
    EXPECT_EQ(GetPrivateProfileIntA("Other", "Key", 7, ini.c_str()), 2u);
    EXPECT_EQ(GetPrivateProfileIntA("Other", "None", 7, ini.c_str()), 7u);
    // A null value deletes one key, and a null key deletes a whole section. Other stays as an
    // empty section.
    ASSERT_TRUE(WritePrivateProfileStringA("Other", "Key", nullptr, ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Sec One", nullptr, nullptr, ini.c_str()));
    EXPECT_EQ(Read(dir + "/a.ini"), "[Other]\r\n");
    // With no buffer and a size of 0, nothing is copied and 0 is returned.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "d", nullptr, 0, ini.c_str()), 0u);
    // Writing into a folder that does not exist fails; the folder is not created.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir + "/missing/b.ini").c_str()));
}

TEST(ShellFolders, CommonDocumentsUnderTheMachineRoot)
{
    const std::string dir = testfiles::dir().string();
    char path[MAX_PATH] = "";
    unsetenv("QVL_MACHINE_ROOT");
    // Without QVL_MACHINE_ROOT set, the folder cannot be found, even with the create flag.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE, nullptr, 0, path), E_FAIL);
    setenv("QVL_MACHINE_ROOT", dir.c_str(), 1);
    // Without CSIDL_FLAG_CREATE, a folder that does not exist yet gives E_FAIL. With the flag it
    // is made below the root, at Users/Public/Documents.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, path), E_FAIL); // not made
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), dir + "/Users/Public/Documents");
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, 0, path), E_INVALIDARG);
    // Users now exists because the previous call made it. CreateDirectoryA does not create missing
    // parents, so x/y fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryA((dir + "\\Users").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA((dir + "/x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The variable is unset again so later tests do not see this root.
    unsetenv("QVL_MACHINE_ROOT");
}

struct AttributeCase {
    const char* name;
    std::string path;
    DWORD attributes;
    // Cases that succeed expect 0, the value set just before the call, so a success must leave the
    // last error alone.
    DWORD error; // the last error with INVALID_FILE_ATTRIBUTES
};

TEST(FileAttributes, DirectoriesFilesAndNothing)
{
    const std::string dir = testfiles::dir().string();
    const std::string file = dir + "/file.raw";
    std::ofstream(file) << "x";
    // A directory path with a trailing backslash is still found. A plain file reports
    // FILE_ATTRIBUTE_NORMAL. A missing last part gives ERROR_FILE_NOT_FOUND, but a path through a
    // file gives ERROR_PATH_NOT_FOUND.
    const AttributeCase cases[] = {
        {"a directory", dir, FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a directory the Windows way", dir + "\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a file", file, FILE_ATTRIBUTE_NORMAL, 0},
        {"nothing", dir + "/missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"below a file", file + "/x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"an empty path", "", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.attributes);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(DebugOutput, KeptInOrder)
{
    QvlDebugOutputReset();
    OutputDebugStringA("one\n");
    // A null string adds nothing; the other strings are joined in call order.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("two\n");
    EXPECT_EQ(QvlDebugOutput(), "one\ntwo\n");
    QvlDebugOutputReset();
    EXPECT_EQ(QvlDebugOutput(), "");
}

} // namespace
