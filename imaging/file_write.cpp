// QVI_FileWrite: a buffer to a raw file (its memory, height x stride bytes,
// no header) or a TIFF file.
#include "barrier.h"
#include "qvi.h"

#include "buffer_desc.h"

#include <cstdio>

namespace qvi {
namespace {

eStat writeRaw(hQvbBuf buffer, const char* path)
{
    BufferDesc b;
    // A descriptor that can't be read or has no memory is reported before the path is checked.
    if (!readDesc(buffer, kAddress | kHeight | kStride, &b) || b.address == nullptr) return QVL_ERR_INTERNAL;
    if (path == nullptr) return QVL_ERR_OPEN_FAILED;
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return QVL_ERR_OPEN_FAILED;
    const uint64_t bytes = b.bytes();
    const bool written = std::fwrite(b.address, 1, bytes, f) == bytes;
    // The file is closed even after a short write, and a failed write is reported ahead of a
    // failed close.
    const bool closed = std::fclose(f) == 0;
    if (!written) return QVL_ERR_SYSTEM_CALL_FAILED;
    return closed ? QVL_OK : QVL_ERR_FILE_CLOSE_FAILED;
}

} // namespace
} // namespace qvi

QVL_EXPORT eStat QVI_FileWrite(hQvbBuf buffer, const char* path, i32 type)
{
    return qvi::Guarded("QVI_FileWrite", [&]() -> eStat {
        // Readiness is checked before the type, so an unready buffer gives QVL_ERR_INTERNAL for
        // any type.
        if (!qvi::isReady(buffer)) return QVL_ERR_INTERNAL;
        switch (type) {
        case QVI_FILE_RAW:
            return qvi::writeRaw(buffer, path);
        case QVI_FILE_TIFF:
            return QVI_TiffWrite(buffer, path);
        default:
            return QVL_ERR_NOT_IMPLEMENTED;
        }
    });
}
