// The staged decoder: Huffman decoding into a block image, inverse zig-zag,
// dequantisation with the inverse DCT, and blocks to raster.  Each stage
// frees its output's data and gives it one strip; the results are those of
// the fused decoders.
#include <algorithm>
#include <cstring>

#include "barrier.h"
#include "jpeg_dct.h"
#include "jpeg_decoder.h"
#include "jpeg_internal.h"

namespace imk::jpeg {
namespace {

// Block images hold 64 int32 coefficients or samples per 8x8 block, so each block takes 256 bytes;
// these three formats are the only ones the staged functions accept as input.
constexpr uint16_t kBlocksY8 = IMK_JPEG_BLOCKS_Y8, kBlocks422 = IMK_JPEG_BLOCKS_422, kBlocks411 = IMK_JPEG_BLOCKS_411;
constexpr size_t kBlockBytes = 64 * sizeof(int32_t);

// Maps a block-image format to its MCU layout: Y8 blocks to Gray, 4:2:2 blocks to YUV422 and 4:1:1
// blocks to YUV420. Any other format returns false, and blockInput reports that as unsupported.
bool blockLayout(uint16_t format, McuLayout& layout)
{
    switch (format) {
    case kBlocksY8:
        layout = McuLayout::Gray;
        return true;
    case kBlocks422:
        layout = McuLayout::YUV422;
        return true;
    case kBlocks411:
        layout = McuLayout::YUV420;
        return true;
    default:
        return false;
    }
}

// The blocks of an image of `width` x `lines` pixels in whole MCUs.
size_t blockCount(McuLayout layout, uint32_t width, uint32_t lines)
{
    // Integer division drops a partial MCU at the right or bottom edge, so only whole MCUs are
    // counted. Converting the first factor to size_t makes the whole product 64-bit.
    size_t perMcu = 0;
    blockPlan(layout, perMcu);
    return size_t{width / mcuWidth(layout)} * (lines / mcuHeight(layout)) * perMcu;
}

// Frees the output's data and allocates its strip; checks that it holds
// `bytes`.
uint32_t prepareOutput(const char* fn, uint32_t output, size_t bytes)
{
    // The output's old data is freed before the new strip is allocated, so its previous contents
    // are lost even when the check fails. With `bytes` of 0, the check only asks for allocated
    // data.
    tIMK_Image* o = record(output);
    if (!o) return fail(fn, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
    IMK_image_free_data(output);
    const uint32_t rc = IMK_image_malloc_a_strip(output);
    if (isError(rc)) return rc;
    if (!o->data || size_t{o->bytes_per_line} * o->lines_in_strip < bytes)
        return fail(fn, IMK_ERR_CORRUPT_IMAGE, "Corrupt image");
    return 0;
}

// An input block image with its layout and block count.
struct BlockInput {
    tIMK_Image* image = nullptr;
    McuLayout layout = McuLayout::Gray;
    size_t blocks = 0;
    uint32_t code = 0;
};

// `code` is nonzero on any failure, and callers must stop then. `lines` is capped at the image
// height, so strip lines past the image add no blocks. The size check still measures the whole
// strip against those blocks.
BlockInput blockInput(const char* fn, uint32_t input)
{
    BlockInput in;
    in.image = record(input);
    if (!in.image) {
        in.code = fail(fn, IMK_ERR_INVALID_HANDLE, "Input image does not exist");
        return in;
    }
    if (!blockLayout(in.image->format, in.layout)) {
        in.code = fail(fn, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
        return in;
    }
    const uint32_t lines = std::min(in.image->lines_in_strip, in.image->height);
    in.blocks = blockCount(in.layout, in.image->width, lines);
    if (!in.image->data || size_t{in.image->bytes_per_line} * in.image->lines_in_strip < in.blocks * kBlockBytes)
        in.code = fail(fn, IMK_ERR_CORRUPT_IMAGE, "Corrupt image");
    return in;
}

// Block b's 64 values start at element 64 * b.
int32_t* blocksOf(tIMK_Image& image) { return reinterpret_cast<int32_t*>(image.data); }

} // namespace
} // namespace imk::jpeg

using namespace imk::jpeg;

// Only JPEG images in Y8, YUV422 or YUV411 are decoded; YUV411 uses the YUV420 MCU layout. The
// output is sized for whole MCUs over the full image height, and the decoder writes blocks into it
// instead of a raster.
IMK_API uint32_t IMK_Huffman_decode_1_strip(uint32_t jpegHandle, uint32_t output)
{
    return imk::Guarded("IMK_Huffman_decode_1_strip", [&]() -> uint32_t {
        const char* fn = "IMK_Huffman_decode_1_strip";
        JpegImage j = findJpeg(fn, jpegHandle);
        if (j.code) return j.code;
        const uint16_t format = j.image->format;
        if (format != IMK_Y8 && format != IMK_YUV422 && format != IMK_YUV411)
            return imk::fail(fn, IMK_ERR_NOT_SUPPORTED, "Unsupported image type");
        const McuLayout layout = format == IMK_Y8       ? McuLayout::Gray
                                 : format == IMK_YUV422 ? McuLayout::YUV422
                                                        : McuLayout::YUV420;
        const uint32_t width = j.image->width, height = j.image->height;
        uint32_t rc = prepareOutput(fn, output, blockCount(layout, width, height) * kBlockBytes);
        if (rc) return rc;
        return runDecoder(fn, *j.tj, layout, nullptr, blocksOf(*imk::record(output)), 0, width, height);
    });
}

IMK_API uint32_t IMK_JPEG_izz_1_strip(uint32_t input, uint32_t output)
{
    return imk::Guarded("IMK_JPEG_izz_1_strip", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_izz_1_strip";
        BlockInput in = blockInput(fn, input);
        if (in.code) return in.code;
        // Only the 4:1:1 layout adds this strip-height rule.
        if (in.layout == McuLayout::YUV420 && in.image->lines_in_strip % 16)
            return imk::fail(fn, IMK_ERR_NOT_SUPPORTED,
                             "For YUV 4:1:1 JPEG decoding, strip must be multiple of 16 lines");
        const uint32_t rc = prepareOutput(fn, output, in.blocks * kBlockBytes);
        if (rc) return rc;
        size_t perMcu = 0;
        const BlockPlan* plan = blockPlan(in.layout, perMcu);
        const int32_t* src = blocksOf(*in.image);
        int32_t* dst = blocksOf(*imk::record(output));
        // Each component has its own DC predictor, reset to zero for every strip. Blocks come in
        // MCU order, so b % perMcu gives a block's position in its MCU, and the plan entry for
        // that position names its component.
        int32_t predictors[3] = {0, 0, 0};
        for (size_t b = 0; b < in.blocks; ++b, src += 64, dst += 64) {
            int32_t natural[64];
            // AC coefficients 1..63 move from zig-zag to natural order; entry 0 is the DC value
            // and is filled separately through the predictor.
            for (int k = 1; k < 64; ++k) natural[kZigzagToNatural[k]] = src[k];
            natural[0] = predict(predictors[plan[b % perMcu].component], src[0]);
            std::memcpy(dst, natural, sizeof natural);
        }
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_IDCT_1_strip(uint32_t input, uint32_t output)
{
    return imk::Guarded("IMK_JPEG_IDCT_1_strip", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_IDCT_1_strip";
        BlockInput in = blockInput(fn, input);
        if (in.code) return in.code;
        // The input must keep its JPEG record, because the quantisation steps come from it: one
        // table for Gray, three otherwise.
        if (!in.image->jpeg) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "Not a JPEG image");
        const uint32_t rc = prepareOutput(fn, output, in.blocks * kBlockBytes);
        if (rc) return rc;
        uint8_t steps[3][64];
        componentSteps(*in.image->jpeg, in.layout == McuLayout::Gray ? 1 : 3, steps);
        size_t perMcu = 0;
        const BlockPlan* plan = blockPlan(in.layout, perMcu);
        const int32_t* src = blocksOf(*in.image);
        int32_t* dst = blocksOf(*imk::record(output));
        for (size_t b = 0; b < in.blocks; ++b, src += 64, dst += 64) {
            const uint8_t* step = steps[plan[b % perMcu].component];
            int32_t coef[64];
            // Coefficients arrive in natural order, but the step tables are read by zig-zag
            // position, hence kNaturalToZigzag.
            for (int n = 0; n < 64; ++n) coef[n] = dequantise(src[n], step[kNaturalToZigzag[n]]);
            uint8_t samples[64];
            inverseDct(coef, samples);
            // inverseDct gives samples from 0 to 255. Storing them minus 128 keeps the signed
            // range that block_to_raster clamps and shifts back.
            for (int n = 0; n < 64; ++n) dst[n] = samples[n] - 128;
        }
        return 0;
    });
}

IMK_API uint32_t IMK_JPEG_block_to_raster_1_strip(uint32_t input, uint32_t output)
{
    return imk::Guarded("IMK_JPEG_block_to_raster_1_strip", [&]() -> uint32_t {
        const char* fn = "IMK_JPEG_block_to_raster_1_strip";
        BlockInput in = blockInput(fn, input);
        if (in.code) return in.code;
        tIMK_Image* o = imk::record(output);
        if (!o) return imk::fail(fn, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
        // Gray rasters use 1 byte per pixel and the other layouts 2. Lines and width are rounded
        // down to whole MCUs, the same blocks blockInput counted.
        const unsigned pixelBytes = in.layout == McuLayout::Gray ? 1 : 2;
        const uint32_t mcuW = mcuWidth(in.layout), mcuH = mcuHeight(in.layout);
        const uint32_t lines = std::min(in.image->lines_in_strip, in.image->height) / mcuH * mcuH;
        const uint32_t width = in.image->width / mcuW * mcuW;
        uint32_t rc = prepareOutput(fn, output, 0);
        if (rc) return rc;
        // prepareOutput was given 0 bytes, so this is the only check that the output strip is wide
        // and tall enough for the raster written below.
        if (o->bytes_per_line < size_t{width} * pixelBytes || o->lines_in_strip < lines)
            return imk::fail(fn, IMK_ERR_CORRUPT_IMAGE, "Corrupt image");
        size_t perMcu = 0;
        const BlockPlan* plan = blockPlan(in.layout, perMcu);
        const int32_t* src = blocksOf(*in.image);
        for (uint32_t my = 0; my < lines; my += mcuH)
            for (uint32_t mx = 0; mx < width; mx += mcuW) {
                // `mcu` is the top-left pixel of this MCU. `src` only ever advances, taking perMcu
                // blocks per MCU, row of MCUs by row, in the order the earlier stages wrote them.
                uint8_t* mcu = o->data + size_t{my} * o->bytes_per_line + size_t{mx} * pixelBytes;
                for (size_t b = 0; b < perMcu; ++b, src += 64) {
                    uint8_t samples[64];
                    // Values are clamped to -128..127 and then shifted back to 0..255.
                    for (int n = 0; n < 64; ++n) samples[n] = static_cast<uint8_t>(std::clamp(src[n], -128, 127) + 128);
                    placeBlock(samples, mcu, o->bytes_per_line, plan[b]);
                }
            }
        return 0;
    });
}
