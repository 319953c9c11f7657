#include "grab_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

const char* const kUsage =
    "usage: grab [options]\n"
    "Acquires frames from a frame-grabber channel and writes the last one to a file.\n"
    "\n"
    "  -n, --frames N      frames to acquire (default 100)\n"
    "  -c, --config FILE   camera configuration (.qcf); default: 640 x 480 8-bit mono\n"
    "  -o, --output FILE   file for the last frame (default grab_last.tif; a raw file\n"
    "                      with the extension .raw when TIFF cannot hold the format)\n"
    "  -b, --board N       board number 1..7 (default: the first board found)\n"
    "      --channel A|B   channel (default A)\n"
    "  -r, --ring N        buffers in the capture ring, 1..1024 (default 4)\n"
    "  -t, --timeout MS    fail when no frame arrives for MS milliseconds (default 5000)\n"
    "  -m, --machine FILE  simulated machine file (default: QVL_MACHINE, else\n"
    "                      grab_machine.ini beside the program)\n"
    "  -q, --quiet         no progress lines\n"
    "  -h, --help          this text\n";

bool ParseNumber(const char* text, u32 low, u32 high, u32* out)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v < low || v > high)
        return false;
    *out = static_cast<u32>(v);
    return true;
}

int Bad(const char* what, const char* value)
{
    std::fprintf(stderr, "grab: %s: \"%s\"\n%s", what, value != nullptr ? value : "", kUsage);
    return 2;
}

} // namespace

int ParseGrabOptions(int argc, char** argv, GrabOptions* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto is = [&](const char* shortName, const char* longName) {
            return (shortName != nullptr && arg == shortName) || arg == longName;
        };
        if (is("-h", "--help")) {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (is("-q", "--quiet")) {
            o->quiet = true;
            continue;
        }
        if (i + 1 >= argc)
            return Bad("option needs a value", argv[i]);
        const char* value = argv[++i];
        if (is("-n", "--frames")) {
            if (!ParseNumber(value, 1, 100000000, &o->frames))
                return Bad("frames must be a number from 1", value);
        } else if (is("-c", "--config")) {
            o->config = value;
        } else if (is("-o", "--output")) {
            o->output = value;
        } else if (is("-m", "--machine")) {
            o->machine = value;
        } else if (is("-b", "--board")) {
            if (!ParseNumber(value, 1, 7, &o->boardNumber))
                return Bad("board number must be 1..7", value);
        } else if (is(nullptr, "--channel")) {
            if (std::strcmp(value, "A") != 0 && std::strcmp(value, "B") != 0 && std::strcmp(value, "a") != 0 &&
                std::strcmp(value, "b") != 0)
                return Bad("channel must be A or B", value);
            o->channel = (value[0] == 'B' || value[0] == 'b') ? 1 : 0;
        } else if (is("-r", "--ring")) {
            if (!ParseNumber(value, 1, 1024, &o->ring))
                return Bad("ring must be 1..1024 buffers", value);
            o->ringGiven = true;
        } else if (is("-t", "--timeout")) {
            if (!ParseNumber(value, 1, 3600000, &o->timeoutMs))
                return Bad("timeout must be 1..3600000 ms", value);
        } else {
            return Bad("unknown option", argv[i - 1]);
        }
    }
    return 0;
}
