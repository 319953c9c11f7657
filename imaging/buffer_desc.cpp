/*
 * Reads buffer parameters through QVB_BufferParameterGet, each into a value preset beforehand, so
 * a failed get leaves 0 or null behind; readDesc combines the single reads that a flag mask asks
 * for.
 */
#include "buffer_desc.h"

namespace qvi {

bool readWord(hQvbBuf h, etQvbParam id, uint32_t* value)
{
    *value = 0;
    return QVB_BufferParameterGet(h, id, value) == QVL_OK;
}

bool readPointer(hQvbBuf h, etQvbParam id, uint8_t** value)
{
    void* p = nullptr;
    bool ok = QVB_BufferParameterGet(h, id, &p) == QVL_OK;
    *value = static_cast<uint8_t*>(p);
    return ok;
}

bool isReady(hQvbBuf h)
{
    uintptr_t ready = 0;
    return QVB_BufferParameterGet(h, QVB_BUF_READY, &ready) == QVL_OK && ready != 0;
}

bool readDesc(hQvbBuf h, unsigned wanted, BufferDesc* desc)
{
    bool ok = true;
    // Each read is placed before `&& ok` so it still runs after an earlier failure, and every
    // requested field is filled in or left at its preset.
    if (wanted & kAddress) ok = readPointer(h, QVB_BUF_ADDRESS, &desc->address) && ok;
    if (wanted & kStride) ok = readWord(h, QVB_BUF_STRIDE, &desc->stride) && ok;
    if (wanted & kHeight) ok = readWord(h, QVB_BUF_HEIGHT, &desc->height) && ok;
    if (wanted & kWidth) ok = readWord(h, QVB_BUF_WIDTH, &desc->width) && ok;
    if (wanted & kFormat) ok = readWord(h, QVB_BUF_FORMAT, &desc->format) && ok;
    return ok;
}

} // namespace qvi
