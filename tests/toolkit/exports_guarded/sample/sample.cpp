// A sample the check refuses: one export guarded, one not.
IMK_API uint32_t IMK_sample_guarded(uint32_t image)
{
    return imk::Guarded("IMK_sample_guarded", [&]() -> uint32_t { return image; });
}

IMK_API uint32_t IMK_sample_bare(uint32_t image)
{
    return image;
}
