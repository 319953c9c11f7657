// Automation for tests and tools: pictures, golden comparisons, text read
// back from pixels, the desktop and the fault knobs. Never included by the
// system (its targets build without this folder on the include path).
#pragma once

#include "winui.h"

#include "gdi/gdi/page_printer.h"
#include "gdi/screen/desktop.h"
#include "gdi/screen/picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

using Picture = qvl::gdi::Picture;

// A picture of a DC's drawable area (its clip ignored), of a bitmap, or of
// the screen surface as it stands.
Picture captureDc(HDC dc);
Picture captureBitmap(HBITMAP bitmap);
Picture captureScreen();
// A part of a picture (clipped to it).
Picture crop(const Picture& picture, const RECT& rect);

// Compares a picture with the golden picture NAME.png of a folder of the
// source tree (tests/platform/gdi/golden by default): "" when they are equal, else
// what differs. A mismatch writes NAME.actual.png and NAME.diff.png (changed
// pixels red on grey) into the build tree's pictures folder. With
// QVL_UPDATE_GOLDEN=1 the golden picture is written instead.
std::string compareGolden(const Picture& actual, const std::string& name,
                          const std::string& folder = "tests/platform/gdi/golden");
// Where mismatches are written.
std::string pictureOutputFolder();

// Reads base-size text back from pixels by exact glyph match, in the fixed
// cells or the proportional set of the GUI font, whichever reads longer:
// characters from (x, y), the top-left of the first, until the first place
// that is no glyph in the ink colour over one background.
std::string readText(const Picture& picture, int x, int y, int maxChars = 256);

// Pages printed in this process, oldest first.
std::vector<qvl::gdi::PrintedPage> printedPages();

// A mode change to "WxHxD" (D one of 32 24 16 15 8p 8g 4p 32x); false for a
// bad mode.
bool setDesktop(const std::string& mode);

// Sets a knob of the display adapter ("overlay-stretch", "no"); an empty
// value brings back its default. Not a mode change.
void setKnob(const std::string& name, const std::string& value);

// The n-th call from now of a platform function answers result instead.
void failCall(const char* function, uint32_t nth, int64_t result);

// DirectDraw: marks the primaries and every video-memory surface lost;
// live DirectDraw objects (objects, surfaces, clippers) and surface bytes.
void loseSurfaces();
size_t liveDirectDrawObjects();
size_t liveSurfaceBytes();

// Live GDI objects of a kind (OBJ_BITMAP, OBJ_BRUSH, OBJ_FONT, OBJ_PAL,
// OBJ_REGION, OBJ_DC, OBJ_PEN), stock objects excluded.
size_t liveGdiObjects(int kind);

} // namespace uitest
