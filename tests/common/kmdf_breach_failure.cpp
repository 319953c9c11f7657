// Linked into every test program on the platform: a breach of the kernel
// framework's verifier met while a test runs fails that test by name (the
// breaching call then returns its error status, as when a test records
// breaches), where an abort would end the whole program and lose the name.
// Outside a test the verifier still aborts.
#include "kmdf/test.h"

#include <gtest/gtest.h>

namespace {

bool FailRunningTest(const char* text)
{
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return false;
    ADD_FAILURE() << text;
    return true;
}

const bool g_installed = (qvl::kmdf::test::SetBreachHandler(&FailRunningTest), true);

} // namespace
