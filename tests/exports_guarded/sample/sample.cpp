// A sample library the check refuses: of the exports written out and of
// those a macro makes, one of each is guarded and one is not; one enters the
// barrier under another export's name; and one is exported under a second
// name that no definition in the sources shows.
#include "sample_api.h"

IMK_API uint32_t IMK_sample_guarded(uint32_t image)
{
    return imk::Guarded("IMK_sample_guarded", [&]() -> uint32_t { return image; });
}

IMK_API uint32_t IMK_sample_bare(uint32_t image)
{
    return image;
}

IMK_API uint32_t IMK_sample_misnamed(uint32_t image)
{
    return imk::Guarded("IMK_sample_guarded", [&]() -> uint32_t { return image; });
}

IMK_API __attribute__((alias("IMK_sample_guarded"))) uint32_t IMK_sample_alias(uint32_t image);

#define SAMPLE_GUARDED_GETTER(name)                                                                                    \
    IMK_API uint32_t name(uint32_t image)                                                                              \
    {                                                                                                                  \
        return imk::Guarded(#name, [&] { return image; });                                                             \
    }
#define SAMPLE_BARE_GETTER(name)                                                                                       \
    IMK_API uint32_t name(uint32_t image) { return image; }
SAMPLE_GUARDED_GETTER(IMK_sample_macro_guarded)
SAMPLE_BARE_GETTER(IMK_sample_macro_bare)
