// The conversion frame (see convert_frame.h).
#include "convert_frame.h"
#include "strip_kernels.h"
#include "strip_protocol.h"

#include <cstdlib>

namespace imk {

// Decided once per process by the function-local static: wide loops only when built with
// IMK_WIDE_LOOPS, the processor reports AVX2, and IMK_FORCE_SCALAR is unset.
bool useWideLoops()
{
#if IMK_WIDE_LOOPS
    // The environment is read only on the first call, so setting or clearing IMK_FORCE_SCALAR
    // later has no effect.
    static const bool wide = __builtin_cpu_supports("avx2") && std::getenv("IMK_FORCE_SCALAR") == nullptr;
    return wide;
#else
    return false;
#endif
}

// Scans at most kMaxListedFormats entries and stops at the first zero, so a full list of 12 needs
// no terminator. Format 0 is never reported as listed, because the loop ends before comparing it.
bool listed(const uint16_t* list, uint16_t format)
{
    for (int i = 0; i < kMaxListedFormats && list[i] != 0; ++i) {
        if (list[i] == format) return true;
    }
    return false;
}

namespace {

// Reports the converter's own refusal text under its export name with IMK_ERR_NOT_SUPPORTED; the
// code from fail becomes the call's result.
uint32_t refuseSource(const Converter& c) { return fail(c.name, IMK_ERR_NOT_SUPPORTED, c.refusal); }

// Parameter copy, output alignment and the destination format with the
// converter's extras: the description every converter gives its destination.
uint32_t describeDestination(const Converter& c, uint32_t source, uint32_t destination)
{
    tIMK_Image& src = *record(source);
    tIMK_Image& dst = *record(destination);
    // The destination's data width is read before IMK_image_copy_parameters replaces it, so extras
    // can put the caller's value back. A width of 0 counts as 8.
    uint16_t keptDataWidth = dst.data_width ? dst.data_width : 8;
    if (uint32_t code = IMK_image_copy_parameters(source, destination)) return code;
    // Only converters with outputAlignment take the source's output alignment, and only when it is
    // nonzero; otherwise dst.alignment keeps what the parameter copy left.
    if (c.outputAlignment && src.output_alignment != 0) dst.alignment = src.output_alignment;
    // With destinationFor set, the format is chosen per source (the paletted expansion picks Y8 or
    // RGB24); otherwise the fixed destination field is used.
    uint16_t format = c.destinationFor ? c.destinationFor(source) : c.destination;
    IMK_image_set_parameter(destination, IMK_PARAM_FORMAT, format);
    // extras runs after the format is set, so it can adjust parameters that go with that format,
    // such as data width or colour map size.
    if (c.extras) c.extras(source, destination, keptDataWidth);
    return 0;
}

// Validates the finished description; a failure keeps the check's own code but is reported as
// "Corrupt image" under the export name.
uint32_t checkDestination(const Converter& c, uint32_t destination)
{
    uint32_t code = IMK_image_check(destination);
    return code ? fail(c.name, code, "Corrupt image") : 0;
}

// The preparation step handed to the strip protocol: describe, check, then the converter's own
// prepare hook (table building). It stops at the first nonzero code.
uint32_t prepare(Converter& c, uint32_t source, uint32_t destination)
{
    if (uint32_t code = describeDestination(c, source, destination)) return code;
    if (uint32_t code = checkDestination(c, destination)) return code;
    return c.prepare ? c.prepare(c, source, destination) : 0;
}

// The per-strip step. Both records are re-read on every call because the protocol runs this once
// per strip, and the images may change between strips.
uint32_t convertStrip(Converter& c, uint32_t source, uint32_t destination)
{
    tIMK_Image& src = *record(source);
    tIMK_Image& dst = *record(destination);
    if (src.data == nullptr) return fail(c.workerName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    if (c.workerCheck) {
        if (uint32_t code = c.workerCheck(c, src, dst)) return code;
    }
    // The mask starts as all ones, so a table accessor that leaves it alone indexes its table with
    // unmasked values; palettedTable narrows it for Y16 sources.
    uint32_t mask = 0xFFFFFFFFu;
    // The table is fetched again for each strip rather than kept from preparation. If a
    // converter's accessor now returns null, the strip fails with IMK_ERR_INVALID_STATE and the
    // kernel does not run.
    const void* table = c.table ? c.table(src, &mask) : nullptr;
    if (c.table && table == nullptr) // freed since the preparation
        return fail(c.workerName, IMK_ERR_INVALID_STATE, "Conversion table is not available");
    // The kernel is chosen from the current source and destination once per strip. A null choice
    // is reported by convertOneStrip as an unsupported format.
    return convertOneStrip(c.workerName, source, destination, c.kernel(src, dst), table, mask);
}

} // namespace

Converter makeConverter(const char* name, const char* workerName, uint16_t destination,
                        std::initializer_list<uint16_t> accepted, std::initializer_list<uint16_t> copied,
                        const char* refusal, StripKernel (*kernel)(const tIMK_Image&, const tIMK_Image&))
{
    // Value-initialisation zeroes every flag, hook and list entry, so the entries after the given
    // formats act as terminators, and an empty copied list matches nothing.
    Converter c{};
    c.name = name;
    c.workerName = workerName;
    c.destination = destination;
    int i = 0;
    for (uint16_t f : accepted) c.accepted[i++] = f;
    i = 0;
    for (uint16_t f : copied) c.copied[i++] = f;
    c.refusal = refusal;
    c.kernel = kernel;
    return c;
}

// Builds one StripJob from the current source strip and destination and calls the kernel once; the
// kernel covers all lines_in_strip lines of that strip.
uint32_t convertOneStrip(const char* workerName, uint32_t source, uint32_t destination, StripKernel kernel,
                         const void* table, uint32_t tableMask)
{
    tIMK_Image& src = *record(source);
    tIMK_Image& dst = *record(destination);
    if (src.data == nullptr) return fail(workerName, IMK_ERR_CORRUPT_IMAGE, "No image data");
    if (kernel == nullptr) return fail(workerName, IMK_ERR_NOT_SUPPORTED, "Unsupported image format");
    // A destination changed between strips must still hold the strip.
    if (uint64_t(dst.bytes_per_line) < uint64_t(src.width) * bytesPerPixel(dst.depth) ||
        dst.lines_in_strip < src.lines_in_strip)
        return fail(workerName, IMK_ERR_CORRUPT_IMAGE, "Output image too small for the strip");
    // The header describes this as freeing and reallocating the destination's strip, so dst.data
    // is read only after it.
    if (uint32_t code = renewStrip(destination)) return code;
    StripJob job{};
    job.src = src.data;
    job.srcStride = src.bytes_per_line;
    job.dst = dst.data;
    job.dstStride = dst.bytes_per_line;
    job.width = src.width;
    job.lines = src.lines_in_strip;
    // A Y16 source with data width 12 gets srcShift 12 - 8 = 4, so a 12-bit sample is brought down
    // to 8 bits. Widths of 8 or less give 0.
    job.srcShift = src.data_width > 8 ? src.data_width - 8u : 0;
    // Likewise for a Y16 destination: data width 10 gives dstShift 2, which Y8ToY16 uses to raise
    // 8-bit grey to the top of 10 bits.
    job.dstShift = dst.data_width > 8 ? dst.data_width - 8u : 0;
    job.cmap = src.cmap;
    job.info = src.cmap_info;
    job.dstCmap = dst.cmap;
    job.dstCmapSize = dst.cmap_size;
    job.table = table;
    job.tableMask = tableMask;
    // Kernels return nothing, so a strip that reaches this point always reports 0.
    kernel(job);
    return 0;
}

uint32_t checkDestinationHandle(const char* name, uint32_t source, uint32_t destination)
{
    tIMK_Image* dst = record(destination);
    if (dst == nullptr) return fail(name, IMK_ERR_INVALID_HANDLE, "Output image does not exist");
    // Comparing record pointers rather than handle numbers also catches two handles that resolve
    // to the same record.
    if (dst == record(source)) return fail(name, IMK_ERR_BAD_PARAMETER, "Input and output are the same image");
    return 0;
}

// Checks run in this order: source validity, destination handle, then either a describe call or
// dispatch on the source format (copy list, accepted list, Y16 data width, the converter's source
// check) before the strip protocol runs.
uint32_t runConverter(Converter& c, uint32_t source, uint32_t destination, int32_t mode)
{
    uint32_t code = IMK_image_check(source);
    // corruptMessage overrides only the text; the check's code is kept.
    if (code) return fail(c.name, code, c.corruptMessage ? c.corruptMessage : "Corrupt image");
    if ((code = checkDestinationHandle(c.name, source, destination))) return code;
    tIMK_Image& src = *record(source);
    // A source with no lines in its strip is a describe call, and only the destination's
    // description is produced. Without describeRefuses, even a format the converter would later
    // refuse is described.
    if (src.lines_in_strip == 0) {
        if (c.describeRefuses && !listed(c.accepted, src.format)) return refuseSource(c);
        if ((code = describeDestination(c, source, destination))) return code;
        return checkDestination(c, destination);
    }
    // The copy list is tried before the accepted list, so a format in both is copied. Copies
    // bypass the strip protocol and leave c.state untouched.
    if (listed(c.copied, src.format)) return IMK_image_copy(source, destination);
    if (!listed(c.accepted, src.format)) return refuseSource(c);
    // With the flag set, a Y16 source of data width 7 fails here, while 8 or more passes.
    if (c.y16DataWidthCheck && src.format == IMK_Y16 && src.data_width < 8)
        return fail(c.name, IMK_ERR_CORRUPT_IMAGE, "Data width must be > 7 for Y16");
    if (c.sourceCheck && (code = c.sourceCheck(c, src))) return code;
    // Only a processing call gives the destination the source's strip height, and it does so
    // before the protocol's preparation and per-strip steps run.
    if (mode == IMK_STRIP_PROCESS) record(destination)->lines_in_strip = src.lines_in_strip;
    // The lambdas capture this call's handles. The third step always returns 0. c.state lives in
    // the converter object, so every call of one export shares one protocol state.
    return runStripProtocol(
        c.state, src, mode, [&] { return prepare(c, source, destination); },
        [&] { return convertStrip(c, source, destination); }, [] { return 0u; });
}

} // namespace imk
