#include "formats.h"

namespace qvi {

namespace {

// The row of a format the converter takes; null for any other number.
const qvl::DstFormat* RowOf(uint32_t format)
{
    const qvl::DstFormat* row = qvl::DstFormatOfNumber(format);
    return row != nullptr && row->use == qvl::DstFormatUse::USER ? row : nullptr;
}

} // namespace

uint32_t wordSize(uint32_t format)
{
    const qvl::DstFormat* row = RowOf(format);
    return row != nullptr ? row->word : 1;
}

uint64_t sourceLineBytes(uint32_t format, uint32_t width)
{
    const qvl::DstFormat* row = RowOf(format);
    if (row == nullptr) return uint64_t(width) * 2;
    if (row->bits == 12) return (uint64_t(width) * 3 + 1) / 2; // packed pairs
    return uint64_t(width) * (row->bits / 8);
}

} // namespace qvi
