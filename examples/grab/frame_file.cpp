#include "frame_file.h"

#include <cstdio>

#ifdef GRAB_HAVE_CONVERSION_LIBRARY
#include "qvb.h"
#include "qvi.h"
#endif

namespace {

std::string RawName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + ".raw";
    return path + ".raw";
}

eStat WriteRaw(const CapturedFrame& frame, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return QVL_ERR_FILE_OPEN_FAILED;
    bool ok = std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), f) == frame.bytes.size();
    bool closed = std::fclose(f) == 0;
    return !ok ? QVL_ERR_SYSTEM_CALL_FAILED : closed ? QVL_OK : QVL_ERR_FILE_CLOSE_FAILED;
}

#ifdef GRAB_HAVE_CONVERSION_LIBRARY
// The frame described as a buffer of the buffer library over its bytes.
eStat DescribeFrame(const CapturedFrame& frame, hQvbBuf* buffer, tQvlErrHandler handler)
{
    eStat status = QVB_BufferCreate(buffer, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, handler);
    if (status != QVL_OK)
        return status;
    u32 width = frame.width, height = frame.height, stride = frame.stride, format = frame.format;
    const std::pair<etQvbParam, void*> settings[] = {
        {QVB_BUF_WIDTH, &width},   {QVB_BUF_HEIGHT, &height}, {QVB_BUF_STRIDE, &stride},
        {QVB_BUF_FORMAT, &format}, {QVB_BUF_ADDRESS, const_cast<uint8_t*>(frame.bytes.data())},
    };
    for (const auto& [param, value] : settings)
        if ((status = QVB_BufferParameterSet(*buffer, param, value)) != QVL_OK)
            return status;
    return QVB_BufferInit(*buffer);
}

eStat WriteTiff(const CapturedFrame& frame, const std::string& path, tQvlErrHandler handler)
{
    hQvbBuf buffer = nullptr;
    eStat status = DescribeFrame(frame, &buffer, handler);
    if (status == QVL_OK)
        status = QVI_FileWrite(buffer, path.c_str(), QVI_FILE_TIFF);
    if (buffer != nullptr)
        QVB_BufferDestroy(&buffer);
    return status;
}
#endif

} // namespace

eStat WriteFrameFile(const CapturedFrame& frame, const std::string& path, std::string* written,
                     tQvlErrHandler handler)
{
    if (frame.bytes.size() < uint64_t(frame.height) * frame.stride || frame.bytes.empty())
        return QVL_ERR_INTERNAL;
#ifdef GRAB_HAVE_CONVERSION_LIBRARY
    eStat status = WriteTiff(frame, path, handler);
    if (status != QVL_ERR_NOT_SUPPORTED) {
        *written = path;
        if (status != QVL_OK)
            std::remove(path.c_str());
        return status;
    }
    std::remove(path.c_str()); // the writer leaves its header behind
#else
    (void)handler;
#endif
    *written = RawName(path);
    return WriteRaw(frame, *written);
}
