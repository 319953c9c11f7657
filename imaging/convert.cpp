// QVI_Convert: reads both buffers, looks the format pair up, checks that the
// image fits both buffers, and converts.
#include "barrier.h"
#include "qvi.h"

#include "bayer_kernels.h"
#include "buffer_desc.h"
#include "convert_pairs.h"
#include "formats.h"
#include "geometry.h"

#include <cstring>

namespace qvi {
namespace {

// Reads, in the order callers have always seen, the values a conversion
// needs; false (status 8) on a buffer not ready, a format of 0, a null
// address or any failed read.
bool readBuffers(hQvbBuf src, hQvbBuf dst, BufferDesc* s, BufferDesc* d)
{
    if (!isReady(src) || !isReady(dst)) return false;
    if (!readWord(dst, QVB_BUF_FORMAT, &d->format) || d->format == 0) return false;
    if (!readWord(src, QVB_BUF_FORMAT, &s->format) || s->format == 0) return false;
    if (!readPointer(src, QVB_BUF_ADDRESS, &s->address) || s->address == nullptr) return false;
    if (!readPointer(dst, QVB_BUF_ADDRESS, &d->address) || d->address == nullptr) return false;
    return readDesc(src, kStride | kHeight | kWidth, s) && readDesc(dst, kStride | kHeight, d);
}

// Mono 8- and 16-bit copies between buffers of one geometry are one block
// copy of the whole buffer, padding included.
bool isBlockCopy(const BufferDesc& s, const BufferDesc& d)
{
    const uint32_t f = s.formatNumber();
    return (f == kMono8 || f == kMono16) && d.formatNumber() == f && d.stride == s.stride && d.height == s.height;
}

bool fits(const BufferDesc& s, const BufferDesc& d, const PairConversion& pair)
{
    const uint32_t sf = s.formatNumber(), df = d.formatNumber();
    if (sf == kYuv422 && (s.width & 1)) return false; // pixel pairs only
    if (isBayer(sf) && (s.width < 2 || s.height < 2)) return false;
    return sourceFits(s, wordSize(sf), sourceLineBytes(sf, s.width)) &&
           destinationFits(d, wordSize(df), uint64_t(s.width) * pair.destinationBytes, s.height);
}

eStat convert(hQvbBuf src, hQvbBuf dst)
{
    BufferDesc s, d;
    if (!readBuffers(src, dst, &s, &d)) return QVL_ERR_INTERNAL;
    const PairConversion* pair = findPair(uint16_t(s.formatNumber() << 8 | d.formatNumber()));
    if (pair == nullptr) return QVL_ERR_NOT_IMPLEMENTED;
    if (isBlockCopy(s, d)) {
        std::memmove(d.address, s.address, s.bytes());
        return QVL_OK;
    }
    if (!fits(s, d, *pair)) return QVL_ERR_INTERNAL;
    if (pair->run == nullptr) {
        uint32_t method = 0, colour = 0;
        if (!readWord(src, QVB_BUF_BAYER_METHOD, &method) || !readWord(src, QVB_BUF_BAYER_COLOUR, &colour))
            return QVL_ERR_INTERNAL;
        return bayer::convert(src, dst, s.formatNumber(), d.formatNumber(), method, colour);
    }
    const uint32_t sw = wordSize(s.formatNumber()), dw = wordSize(d.formatNumber());
    pair->run(s.address, s.stride / sw * sw, d.address, d.stride / dw * dw, s.width, s.height);
    return QVL_OK;
}

} // namespace
} // namespace qvi

QVL_EXPORT eStat QVI_Convert(hQvbBuf source, hQvbBuf destination)
{
    return qvi::Guarded("QVI_Convert", [&] { return qvi::convert(source, destination); });
}
