// Configuration files on the Configure page: choosing one (and how its path
// is shown), a bad file, Save As and a reload, and the editor started with
// the file as one argument.
#include "panel_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace paneltest {
namespace {

class PanelFiles : public Panel {
protected:
    void SetUp() override
    {
        Panel::SetUp();
        char pattern[] = "/tmp/qvw-panel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        Panel::TearDown();
        std::string const command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string const path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    void Choose(const std::string& path)
    {
        uitest::scriptFileDialog(path);
        Click(kSelectFile);
    }
    std::string dir;
};

TEST_F(PanelFiles, ChosenPathIsShownShortenedAtSlashes)
{
    Open();
    std::string const path = Write("cam1.qcf", "");
    Choose(path);
    EXPECT_EQ(Text(kFileText), "/tmp/.../cam1.qcf");
    EXPECT_TRUE(Enabled(kEditFile));
    uitest::scriptFileDialogCancel();
    Click(kSelectFile); // cancel keeps the choice
    EXPECT_EQ(Text(kFileText), "/tmp/.../cam1.qcf");
}

TEST_F(PanelFiles, BadConfigurationFileLeavesThePanelUnopened)
{
    Open();
    Choose(Write("bad.qcf", "QVL_NO_SUCH_PARAMETER = 12\nnot a line at all\n"));
    Configure(kRowDogwoodPe4);
    u32 camera = 1;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_EQ(camera, 0u);
    EXPECT_GE(QvlMessageBoxCount(), 1u);
    EXPECT_TRUE(Enabled(kConfigure));
    EXPECT_FALSE(Enabled(kRelease));
}

TEST_F(PanelFiles, SaveAsAddsTheExtensionOnlyWhenMissingAndTheFileOpensAgain)
{
    Open();
    Configure(kRowDogwoodPe4);
    uitest::scriptFileDialog(dir + "/cam1");
    Click(kSaveAs);
    uitest::scriptFileDialog(dir + "/cam2.txt");
    Click(kSaveAs);
    EXPECT_TRUE(Exists(dir + "/cam1.qcf"));
    EXPECT_TRUE(Exists(dir + "/cam2.txt"));
    EXPECT_FALSE(Exists(dir + "/cam2.txt.qcf"));
    Click(kRelease);
    Choose(dir + "/cam1.qcf");
    Configure(kRowDogwoodPe4);
    u32 camera = 0;
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    EXPECT_NE(camera, 0u);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

// The editor gets the path as one argument: spaces, quotes, backslashes and
// shell characters stay part of the name and run nothing.
TEST_F(PanelFiles, EditFilePassesThePathWholeWithoutAShell)
{
    Open();
    for (const char* name : {"my cam;touch injected.qcf", "a \"quoted\\\" $(touch injected) cam\\.qcf"}) {
        SCOPED_TRACE(name);
        std::string const path = Write(name, "");
        Choose(path);
        setenv("QVW_EDITOR", "rm", 1);
        Click(kEditFile);
        unsetenv("QVW_EDITOR");
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Exists(path) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(Exists("injected.qcf"));
        EXPECT_FALSE(Exists("injected"));
        EXPECT_FALSE(Exists(dir + "/injected.qcf"));
    }
}

// An editor that cannot be started says so, naming the editor and how to
// choose another; nothing else happens.
TEST_F(PanelFiles, EditFileWithAnEditorThatCannotStartSaysSo)
{
    Open();
    Choose(Write("cam1.qcf", ""));
    struct {
        const char* setting; // null: the default editor
        const char* named;
    } const cases[] = {{"qvw-no-such-editor", "\"qvw-no-such-editor\""}, {"", "\"notepad\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        setenv("QVW_EDITOR", c.setting, 1);
        QvlMessageBoxScript(IDOK);
        DWORD const before = QvlMessageBoxCount();
        Click(kEditFile);
        unsetenv("QVW_EDITOR");
        ASSERT_EQ(QvlMessageBoxCount(), before + 1);
        char caption[64], text[512];
        UINT type = 0;
        ASSERT_TRUE(QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, &type));
        EXPECT_STREQ(caption, "Edit File");
        EXPECT_NE(std::string(text).find(c.named), std::string::npos) << text;
        EXPECT_NE(std::string(text).find("QVW_EDITOR"), std::string::npos) << text;
        EXPECT_EQ(type & 0xF0u, static_cast<UINT>(MB_ICONWARNING)); // the icon bits
    }
}

} // namespace
} // namespace paneltest
