// Status texts and bounded text appends.
#include "status.h"

#include <cstring>

namespace {

struct StatusText {
    eStat code;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {QVL_ERR_BAD_CAMERA_HANDLE, "(Bad Camera Handle)"},
    {QVL_ERR_BAD_PARAMETER, "(Bad Parameter)"},
    {QVL_ERR_BAD_PARAMETER_VALUE, "(Bad Parameter Value)"},
    {QVL_ERR_READ_ONLY_PARAMETER, "(Read Only Parameter)"},
    {QVL_ERR_OPEN_FAILED, "(Open Failed)"},
    {QVL_ERR_INCOMPATIBLE, "(Incompatible)"},
    {QVL_ERR_HANDSHAKE, "(Handshake/comms Problem)"},
    {QVL_ERR_INTERNAL, "(Internal Error in Library)"},
    {QVL_ERR_OVERFLOW, "(Overflow)"},
    {QVL_ERR_NOT_IMPLEMENTED, "(Not Implemented)"},
    {QVL_ERR_HARDWARE_PROBLEM, "(Hardware Problem)"},
    {QVL_ERR_NOT_SUPPORTED, "(Not Supported)"},
    {QVL_ERR_OUT_OF_RANGE, "(Out of Range)"},
    {QVL_ERR_MALLOC_FAILED, "(Malloc Failed)"},
    {QVL_ERR_SYSTEM_CALL_FAILED, "(System Call Failed)"},
    {QVL_ERR_FILE_OPEN_FAILED, "(File open failed)"},
    {QVL_ERR_FILE_CLOSE_FAILED, "(File close failed)"},
    {QVL_ERR_FILE_INVALID, "(File invalid)"},
    {QVL_ERR_BAD_MEMBER, "(Bad member)"},
    {QVL_ERR_HARDWARE_NOT_CONFIGURED, "(Hardware not configured)"},
    {QVL_ERR_INVALID_FLASH_PROPERTIES, "(Invalid flash properties)"},
    {QVL_ERR_ACQUISITION_IN_PROGRESS, "(Acquisition Already In Progress)"},
    {QVL_ERR_INVALID_POINTER, "(Invalid pointer)"},
    {QVL_ERR_LIBRARY_INCOMPATIBLE, "(Library incompatible)"},
    {QVL_ERR_DISPLAY_CREATE_FAILED, "(Display create failed)"},
    {QVL_ERR_DISPLAY_DESTROY_FAILED, "(Display destroy failed)"},
    {QVL_ERR_DIRECTDRAW_INIT_FAILED, "(DirectDraw initialisation failed)"},
    {QVL_ERR_DISPLAY_BUFFER_CREATE_FAILED, "(Display buffer create failed)"},
    {QVL_ERR_DISPLAY_BUFFER_DESTROY_FAILED, "(Display buffer destroy failed)"},
    {QVL_ERR_DIRECTDRAW_OPERATION_FAILED, "(DirectDraw operation failed)"},
    {QVL_ERR_REGISTRY_PARSING, "(Win32 Registry Parsing Error)"},
    {QVL_ERR_TIMEOUT, "(Timeout)"},
    {QVL_ERR_FLASH_RECONFIGURATION, "(Flash Reconfiguration)"},
    {QVL_ERR_ZBT_RECONFIGURATION, "(ZBT Reconfiguration)"},
    {QVL_ERR_NOT_QVL_COM_PORT, "(Not a Quorvel COM Port)"},
    {QVL_ERR_NO_QVL_BOARDS, "(No Quorvel Boards Installed)"},
};

const char* StatusTextOf(eStat code)
{
    for (const StatusText& row : kStatusTexts) {
        if (row.code == code) {
            return row.text;
        }
    }
    return "(Error Code Not Recognised)";
}

} // namespace

eStat QVD_ErrCodeDecode(char* text, eStat code)
{
    QVL_ErrStrCat(text, StatusTextOf(code), QVL_TEXT_SIZE);
    return QVL_OK;
}

void QVL_ErrStrCat(char* dst, const char* src, size_t size)
{
    if (dst == nullptr || src == nullptr || size == 0) {
        return;
    }
    size_t length = strnlen(dst, size);
    if (length >= size - 1) {
        dst[size - 1] = '\0';
        return;
    }
    size_t room = size - 1 - length;
    size_t count = strnlen(src, room);
    std::memcpy(dst + length, src, count);
    dst[length + count] = '\0';
}
