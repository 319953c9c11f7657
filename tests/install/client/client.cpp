// A client of the libraries as an application outside the tree builds it:
// opens a channel through the core library (which loads the board library
// from its own folder), reads the image width, and writes a small image
// through the buffer and conversion libraries. Prints "client: width W".
#include <cstdio>

#include "qvb.h"
#include "qvi.h"
#include "qvl.h"

#if __has_include("win32.h") || __has_include("sim/machine.h") || __has_include("models.h")
#error "a header of the platform or of the board library is on the client's include path"
#endif

namespace {

void Report(const char* function, eStat code, const char* message)
{
    std::fprintf(stderr, "client: %s failed (0x%x): %s\n", function, static_cast<unsigned>(code), message);
}

eStat SetU32(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

eStat ReadWidth(u32* width)
{
    hQvl camera = 0;
    eStat status = QVL_Create(&camera, Report);
    if (status != QVL_OK) return status;
    if ((status = SetU32(camera, QVL_BOARD_TYPE, QVL_BOARD_TYPE_ANY)) == QVL_OK &&
        (status = SetU32(camera, QVL_CHANNEL, QVL_CHANNEL_A)) == QVL_OK &&
        (status = SetU32(camera, QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY)) == QVL_OK &&
        (status = QVL_Open(camera)) == QVL_OK) {
        status = QVL_ParameterGet(camera, QVL_CAM_ACTIVE_XLENGTH, width);
        QVL_Close(&camera);
    }
    QVL_Destroy(&camera);
    return status;
}

eStat WriteImage(const char* path)
{
    static unsigned char pixels[4 * 2] = {0, 32, 64, 96, 128, 160, 192, 224};
    u32 width = 4, height = 2, stride = 4, format = QVL_DST_FORMAT_MONO8;
    hQvbBuf buffer = nullptr;
    eStat status = QVB_BufferCreate(&buffer, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, Report);
    if (status == QVL_OK && (status = QVB_BufferParameterSet(buffer, QVB_BUF_WIDTH, &width)) == QVL_OK &&
        (status = QVB_BufferParameterSet(buffer, QVB_BUF_HEIGHT, &height)) == QVL_OK &&
        (status = QVB_BufferParameterSet(buffer, QVB_BUF_STRIDE, &stride)) == QVL_OK &&
        (status = QVB_BufferParameterSet(buffer, QVB_BUF_FORMAT, &format)) == QVL_OK &&
        (status = QVB_BufferParameterSet(buffer, QVB_BUF_ADDRESS, pixels)) == QVL_OK &&
        (status = QVB_BufferInit(buffer)) == QVL_OK)
        status = QVI_FileWrite(buffer, path, QVI_FILE_TIFF);
    if (buffer != nullptr) QVB_BufferDestroy(&buffer);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: client IMAGE.tif\n");
        return 2;
    }
    u32 width = 0;
    if (ReadWidth(&width) != QVL_OK || WriteImage(argv[1]) != QVL_OK) return 1;
    std::printf("client: width %u\n", static_cast<unsigned>(width));
    return 0;
}
