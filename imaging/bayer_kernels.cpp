// The exported Bayer kernels, each an instance of the generic kernel, and the
// table by which the conversion entry finds them. Both are generated from the
// one kernel list in qvi.h.
#include "bayer_kernels.h"

#include "bayer_kernel.h"
#include "barrier.h"
#include "qvi.h"

#include <cstdlib>

namespace qvi::bayer {

bool wideLoops()
{
#if defined(__GNUC__) && defined(__x86_64__)
    // A function-local static, so the check runs once, on the first call; setting QVI_FORCE_SCALAR
    // later changes nothing. Only the variable's presence is tested, so any value selects the
    // scalar loops.
    static const bool wide = __builtin_cpu_supports("avx2") && std::getenv("QVI_FORCE_SCALAR") == nullptr;
    return wide;
#else
    // Other compilers and processors always run the scalar build of the interior loops.
    return false;
#endif
}

namespace {

// The word class (16) gives 16-bit samples for every depth from 10 to 16; only class 8 gives
// bytes.
template <int DepthClass> struct SampleOf {
    using type = uint16_t;
};
template <> struct SampleOf<8> {
    using type = uint8_t;
};

// The BGGR duplication kernels into 24- and 32-bit colour take the first
// column's green of blue-first lines from the line above; every other kernel
// takes it from the same line.
constexpr bool blueFirstFromAbove(uint8_t format, uint32_t pattern)
{
    // True only for BGGR into a destination other than kRgb16 and kBgr16, so it holds for BGGR
    // into RGB24 and both 32-bit formats.
    return pattern == QVB_BAYER_BGGR && format != kRgb16 && format != kBgr16;
}

} // namespace
} // namespace qvi::bayer

#define QVI_FORMAT_RGB16 qvi::kRgb16
#define QVI_FORMAT_BGR16 qvi::kBgr16
#define QVI_FORMAT_RGB24 qvi::kRgb24
#define QVI_FORMAT_BGRX32 qvi::kBgrx32
#define QVI_FORMAT_RGBX32 qvi::kRgbx32
#define QVI_METHOD_Dup qvi::bayer::Method::Dup
#define QVI_METHOD_Avg qvi::bayer::Method::Avg
#define QVI_METHOD_Median qvi::bayer::Method::Median
#define QVI_METHOD_VALUE_Dup QVB_BAYER_DUPLICATE
#define QVI_METHOD_VALUE_Avg QVB_BAYER_AVERAGE
#define QVI_METHOD_VALUE_Median QVB_BAYER_MEDIAN
#define QVI_DEPTH_8 8u
#define QVI_DEPTH_N depth
#define QVI_CLASS_8 8
#define QVI_CLASS_N 16

// Each list row defines one export, for example class 8, RGB24, Dup, BGGR giving
// QVI_Bayer8ToRGB24_DupBGGR. Its body runs inside Guarded, so a throw becomes a status. 8-bit
// kernels pass depth 8; word kernels pass the caller's depth.
#define QVI_DEFINE_BAYER_KERNEL(depthClass, dst, method, pattern)                                                      \
    QVL_EXPORT eStat QVI_Bayer##depthClass##To##dst##_##method##pattern(QVI_BAYER_ARGS_##depthClass)                   \
    {                                                                                                                  \
        return qvi::Guarded("QVI_Bayer" #depthClass "To" #dst "_" #method #pattern, [&] {                              \
            using namespace qvi::bayer;                                                                                \
            return demosaic<SampleOf<QVI_CLASS_##depthClass>::type, QVB_BAYER_##pattern, QVI_METHOD_##method,          \
                            qvi::WriterOf<QVI_FORMAT_##dst>,                                                           \
                            blueFirstFromAbove(QVI_FORMAT_##dst, QVB_BAYER_##pattern)>(source, destination,            \
                                                                                       QVI_DEPTH_##depthClass);        \
        });                                                                                                            \
    }
QVI_BAYER_KERNELS(QVI_DEFINE_BAYER_KERNEL)

namespace qvi::bayer {
namespace {

// One row per exported kernel. Exactly one of the two pointers is set: kernel8 for class 8,
// kernelN for the word class.
struct Entry {
    bool words; // 10- to 16-bit mosaic
    uint8_t destination;
    uint32_t method;
    uint32_t pattern;
    eStat (*kernel8)(hQvbBuf, hQvbBuf);
    eStat (*kernelN)(hQvbBuf, hQvbBuf, u32);
};

#define QVI_KERNEL_PTRS_8(name) name, nullptr
#define QVI_KERNEL_PTRS_N(name) nullptr, name
#define QVI_BAYER_ENTRY(depthClass, dst, method, pattern)                                                              \
    Entry{QVI_CLASS_##depthClass != 8, QVI_FORMAT_##dst, QVI_METHOD_VALUE_##method, QVB_BAYER_##pattern,               \
          QVI_KERNEL_PTRS_##depthClass(QVI_Bayer##depthClass##To##dst##_##method##pattern)},

// Built from the same list as the exports, so every export has a row, in list order.
constexpr Entry kKernels[] = {QVI_BAYER_KERNELS(QVI_BAYER_ENTRY)};

} // namespace

eStat convert(hQvbBuf source, hQvbBuf destination, uint32_t sourceFormat, uint32_t destinationFormat, uint32_t method,
              uint32_t pattern)
{
    // Every source format other than kBayer8 counts as a word mosaic, with its depth taken from
    // bayerDepth.
    const bool words = sourceFormat != kBayer8;
    // A linear search in which the first matching row wins, so a later duplicate row would never
    // be reached.
    for (const Entry& e : kKernels) {
        if (e.words != words || e.destination != destinationFormat || e.method != method || e.pattern != pattern)
            continue;
        // e.words matched `words`, so the pointer called here is the row's non-null one.
        return words ? e.kernelN(source, destination, bayerDepth(sourceFormat)) : e.kernel8(source, destination);
    }
    // No kernel exists for this combination of depth class, destination, method and pattern.
    return QVL_ERR_BAD_PARAMETER_VALUE;
}

} // namespace qvi::bayer
