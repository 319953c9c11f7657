// The desktop from the machine file's [display] section, and mode changes.
#include "gdi/screen/desktop.h"
#include "sim/machine.h"
#include "uitest.h"

#include <gtest/gtest.h>

namespace {

// The mode-change hook is a lambda that captures nothing, so it reports through these globals.
int g_modeChanges = 0;
qvl::gdi::DesktopInfo g_before, g_after;

class GdiDesktop : public ::testing::Test {
protected:
    // Shuts the machine down and puts back the default desktop, so later tests do not start in
    // this test's mode.
    void TearDown() override
    {
        qvl::sim::Shutdown();
        uitest::setDesktop("1280x1024x32");
    }
};

TEST_F(GdiDesktop, MachineFileSetsTheScreenAndTheAdapterKnobs)
{
    std::string error;
    // The ';' starts a trailing comment on the desktop line, so the value read is 800x600x15; 15
    // bits makes the format Rgb555.
    ASSERT_TRUE(qvl::sim::Boot("[display]\n"
                               "desktop = 800x600x15   ; five bits a channel\n"
                               "bitspixel = 15\n"
                               "overlay-formats = YUY2, RGB16\n"
                               "align-dst-boundary = 3\n",
                               &error))
        << error;
    const auto info = qvl::gdi::Desktop();
    EXPECT_EQ(info.width, 800);
    EXPECT_EQ(info.height, 600);
    EXPECT_EQ(info.format, qvl::gdi::PixelFormat::Rgb555);
    EXPECT_EQ(info.bitsPixel, 15);
    // DesktopKnob returns a key's text as written, or the given default when the key is absent, as
    // "bob" shows.
    EXPECT_EQ(qvl::gdi::DesktopKnob("align-dst-boundary", "0"), "3");
    EXPECT_EQ(qvl::gdi::DesktopKnob("overlay-formats", ""), "YUY2, RGB16");
    EXPECT_EQ(qvl::gdi::DesktopKnob("bob", "yes"), "yes");
    // The screen surface follows the desktop's size and format.
    auto screen = qvl::gdi::ScreenSurface();
    EXPECT_EQ(screen->width, 800);
    EXPECT_EQ(screen->format, qvl::gdi::PixelFormat::Rgb555);

    // A machine without [display] has the default screen again.
    ASSERT_TRUE(qvl::sim::Boot("", &error)) << error;
    // Booting an empty machine file after the first boot restores the default 1280-wide Bgrx32
    // desktop.
    EXPECT_EQ(qvl::gdi::Desktop().width, 1280);
    EXPECT_EQ(qvl::gdi::Desktop().format, qvl::gdi::PixelFormat::Bgrx32);
}

TEST_F(GdiDesktop, BadDisplaySectionsAreRefusedWithTheirLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[display]\ndesktop = 800x600x12\n",
         "machine file, line 2: bad value \"800x600x12\" for \"desktop\" in [display]"},
        {"[display]\n\nbrightness = 3\n", "machine file, line 3: unknown key \"brightness\" in [display]"},
        {"[display]\noverlay = maybe\n", "machine file, line 2: bad value \"maybe\" for \"overlay\" in [display]"},
        {"[display]\n[display]\n", "machine file, line 2: a second [display] section"},
        {"[display]\ndesktop = 16384x16384x32\n",
         "machine file, line 2: bad value \"16384x16384x32\" for \"desktop\" in [display]"},
        {"[printer p]\nsize = 0x10\n", "machine file, line 2: bad value \"0x10\" for \"size\" in [printer p]"},
    };
    for (const Case& c : cases) {
        std::string error;
        // Boot returns false, and the error text names the line and the key or section.
        EXPECT_FALSE(qvl::sim::Boot(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(GdiDesktop, ModeChangeRebuildsTheScreenAndTellsTheHooks)
{
    // Counts every change and keeps the last pair of before and after descriptions.
    qvl::gdi::AddModeChangeHook([](const qvl::gdi::DesktopInfo& before, const qvl::gdi::DesktopInfo& after) {
        ++g_modeChanges;
        g_before = before;
        g_after = after;
    });
    // Starting from a known 32-bit mode makes the next change's before format Bgrx32.
    ASSERT_TRUE(uitest::setDesktop("640x480x32"));
    auto old = qvl::gdi::ScreenSurface();
    // Counting from here leaves out the first switch, so the palette switch has to make exactly
    // one call.
    const int changes = g_modeChanges;
    ASSERT_TRUE(uitest::setDesktop("640x480x8p"));
    EXPECT_EQ(g_modeChanges, changes + 1);
    EXPECT_EQ(g_before.format, qvl::gdi::PixelFormat::Bgrx32);
    EXPECT_EQ(g_after.paletteSize, 256);
    auto now = qvl::gdi::ScreenSurface();
    // The mode change builds a new screen surface rather than changing the old one.
    EXPECT_NE(now, old);
    EXPECT_EQ(now->format, qvl::gdi::PixelFormat::Index8);
    // The palette desktop's surface uses the System colours.
    EXPECT_EQ(now->colours, qvl::gdi::Colours::System);
    // A mode without a depth, and one with zero width, are both refused.
    EXPECT_FALSE(uitest::setDesktop("640x480"));
    EXPECT_FALSE(uitest::setDesktop("0x480x32"));
}

} // namespace
