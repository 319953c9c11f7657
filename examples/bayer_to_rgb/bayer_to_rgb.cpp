// bayer_to_rgb: acquires one frame from a Bayer camera, turns the mosaic
// into 24-bit colour with the image conversion library and writes it as a
// TIFF file.
//
//   bayer_to_rgb [-m machine.ini] camera.qcf out.tif
//
// The configuration names the camera's pattern (QVL_CAM_SRC_COL) and asks
// for mosaic frames (QVL_DST_FORMAT = QVL_DST_FORMAT_BAYER8).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvb.h"
#include "qvi.h"
#include "qvl.h"

static void PrintError(const char* function, eStat code, const char* message)
{
    std::fprintf(stderr, "%s failed with 0x%X: %s\n", function, code, message);
}

static u32 Get(hQvl camera, eParam param)
{
    u32 value = 0;
    QVL_ParameterGet(camera, param, &value);
    return value;
}

// The mosaic at `pixels` described as a buffer of the buffer library.
static eStat MosaicBuffer(hQvl camera, void* pixels, hQvbBuf* mosaic)
{
    u32 width = Get(camera, QVL_ROI_XLENGTH_SCALED), height = Get(camera, QVL_ROI_YLENGTH_SCALED);
    u32 stride = Get(camera, QVL_BUF_DST_XLENGTH), format = Get(camera, QVL_DST_FORMAT);
    u32 method = QVB_BAYER_AVERAGE;
    // QVL_CAM_SRC_COL 0xC0021201..4 name the patterns RGGB, GRBG, GBRG, BGGR.
    u32 pattern = QVB_BAYER_RGGB + 0x100 * (Get(camera, QVL_CAM_SRC_COL) - 0xC0021201);
    eStat status = QVB_BufferCreate(mosaic, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, camera, PrintError);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_WIDTH, &width);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_HEIGHT, &height);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_STRIDE, &stride);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_FORMAT, &format);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_BAYER_METHOD, &method);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_BAYER_COLOUR, &pattern);
    QVB_BufferParameterSet(*mosaic, QVB_BUF_ADDRESS, pixels);
    return status != QVL_OK ? status : QVB_BufferInit(*mosaic);
}

// A 24-bit colour buffer of the mosaic's size, in memory of its own.
static eStat ColourBuffer(hQvbBuf mosaic, hQvbBuf* colour)
{
    u32 width = 0, height = 0, format = QVL_DST_FORMAT_RGB24;
    QVB_BufferParameterGet(mosaic, QVB_BUF_WIDTH, &width);
    QVB_BufferParameterGet(mosaic, QVB_BUF_HEIGHT, &height);
    eStat status = QVB_BufferCreate(colour, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, PrintError);
    QVB_BufferParameterSet(*colour, QVB_BUF_WIDTH, &width);
    QVB_BufferParameterSet(*colour, QVB_BUF_HEIGHT, &height);
    QVB_BufferParameterSet(*colour, QVB_BUF_FORMAT, &format);
    return status != QVL_OK ? status : QVB_BufferInit(*colour);
}

// Whether the colour picture shows colour. A pixel is coloured when its
// components differ by more than a tenth of full scale; a picture with
// hardly any (fewer than 1 in 10) has none. A grey picture is a guess at
// best: a grey or dark scene gives one as a camera without colour filters
// (a mono camera under a Bayer configuration) does, so it is only remarked.
static bool ShowsColour(hQvbBuf colour)
{
    u32 width = 0, height = 0, stride = 0;
    void* address = nullptr;
    QVB_BufferParameterGet(colour, QVB_BUF_WIDTH, &width);
    QVB_BufferParameterGet(colour, QVB_BUF_HEIGHT, &height);
    QVB_BufferParameterGet(colour, QVB_BUF_STRIDE, &stride);
    QVB_BufferParameterGet(colour, QVB_BUF_ADDRESS, &address);
    if (address == nullptr || width == 0 || height == 0) return true; // nothing to judge
    unsigned long long coloured = 0;
    for (u32 y = 0; y < height; ++y) {
        const unsigned char* p = static_cast<const unsigned char*>(address) + static_cast<size_t>(y) * stride;
        for (u32 x = 0; x < width; ++x, p += 3) {
            const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
            coloured += high - low > 25;
        }
    }
    return coloured * 10 >= static_cast<unsigned long long>(width) * height;
}

static const char kUsage[] = "usage: bayer_to_rgb [-m machine.ini] camera.qcf out.tif\n"
                             "Acquires one frame from channel A of the first board with a Bayer camera's\n"
                             "configuration, turns the mosaic into 24-bit colour and writes it as TIFF.\n"
                             "\n"
                             "  camera.qcf            camera configuration: the pattern (QVL_CAM_SRC_COL)\n"
                             "                        and mosaic frames (QVL_DST_FORMAT_BAYER8), e.g.\n"
                             "                        grab's bayer8_640x480.qcf\n"
                             "  out.tif               the colour picture\n"
                             "  -m, --machine FILE    simulated machine file, as grab takes it (default:\n"
                             "                        QVL_MACHINE, else the built-in machine), e.g. grab's\n"
                             "                        bayer_machine.ini\n"
                             "  -h, --help            this text\n"
                             "\n"
                             "Exit status: 0 written, 1 a failure (the message says which), 2 a bad\n"
                             "command line. A picture without colour is written too, with a line that\n"
                             "says so: a grey scene, or a camera without colour filters.\n";

// The command line: [-m FILE] camera.qcf out.tif. Returns -1 to go on, else
// the exit status.
static int ParseArguments(int argc, char** argv, const char** files)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-m") == 0 || std::strcmp(argv[i], "--machine") == 0) {
            if (i + 1 >= argc) break;
            setenv("QVL_MACHINE", argv[++i], 1); // the simulated machine boots from it
        } else if (argv[i][0] == '-' || count == 2) {
            std::fprintf(stderr, "bayer_to_rgb: unexpected \"%s\"\nTry 'bayer_to_rgb --help'.\n", argv[i]);
            return 2;
        } else {
            files[count++] = argv[i];
        }
    }
    if (count == 2) return -1;
    std::fprintf(stderr, "usage: bayer_to_rgb [-m machine.ini] camera.qcf out.tif\nTry 'bayer_to_rgb --help'.\n");
    return 2;
}

int main(int argc, char** argv)
{
    const char* files[2] = {nullptr, nullptr};
    const int parsed = ParseArguments(argc, argv, files);
    if (parsed >= 0) return parsed;
    const char* config = files[0];
    const char* output = files[1];
    // Open any board's channel A for acquisition only, with the configuration.
    hQvl camera = 0;
    if (QVL_CameraConfigLoad(&camera, config, QVL_MODE_ACQ_ONLY | QVL_CHANNEL_A, PrintError) != QVL_OK) return 1;
    // One buffer-ready event, waited for on this thread (no callback); a DMA
    // time-out ends the wait when no frame comes.
    u32 events = QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_TIMEOUT, timeoutMs = 5000;
    QVL_ParameterSet(camera, QVL_INTRPT_SET, &events);
    QVL_ParameterSet(camera, QVL_TIMEOUT_DMA, &timeoutMs);
    tQvlBufferEntry frame = {};
    u32 happened = 0;
    eStat status = QVL_Acquire(camera, QVL_START, nullptr);
    if (status == QVL_OK) status = QVL_Acquire(camera, QVL_WAIT_FOR_EVENT, &happened);
    if (status == QVL_OK && (happened & QVL_INTRPT_BUFFER_READY) == 0) {
        std::fprintf(stderr, "bayer_to_rgb: no frame came (events 0x%X)\n", happened);
        status = QVL_ERR_TIMEOUT;
    }
    if (status == QVL_OK) status = QVL_Acquire(camera, QVL_BUFFER_GET, &frame);
    // Convert the mosaic and write the colour picture.
    hQvbBuf mosaic = nullptr, colour = nullptr;
    if (status == QVL_OK && (status = MosaicBuffer(camera, frame.pAddress, &mosaic)) == QVL_OK &&
        (status = ColourBuffer(mosaic, &colour)) == QVL_OK && (status = QVI_Convert(mosaic, colour)) == QVL_OK) {
        if (!ShowsColour(colour))
            std::printf("bayer_to_rgb: the picture shows no colour: a grey or dark scene, or a camera without "
                        "colour filters\n");
        status = QVI_FileWrite(colour, output, QVI_FILE_TIFF);
    }
    if (status != QVL_OK) std::fprintf(stderr, "bayer_to_rgb: failed with status 0x%X\n", status);
    if (mosaic != nullptr) QVB_BufferDestroy(&mosaic);
    if (colour != nullptr) QVB_BufferDestroy(&colour);
    QVL_Acquire(camera, QVL_ABORT, nullptr);
    QVL_CameraRelease(&camera);
    return status != QVL_OK ? 1 : 0;
}
