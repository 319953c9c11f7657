// The running test's own temporary folder: made on first use under the
// test temporary directory (TEST_TMPDIR, TMPDIR or /tmp), named after the
// process ("qvl_<pid>_XXXXXX", short whatever the test's name, so that the
// paths of its files stay short under a long temporary directory), and
// removed with everything in it when the test ends, whether it passed,
// failed or stopped at an assertion.
//
//   std::string file = testfiles::path("out.tif");
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testfiles {

namespace detail {

inline std::filesystem::path& current()
{
    static std::filesystem::path dir;
    return dir;
}

inline void removeCurrent()
{
    std::error_code ignored;
    if (!current().empty()) std::filesystem::remove_all(current(), ignored);
    current().clear();
}

// Removes the folder at the end of every test.
class Remover : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { removeCurrent(); }
};

} // namespace detail

// The folder, made when first asked for in a test.
inline const std::filesystem::path& dir()
{
    static const bool removerInstalled = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new detail::Remover);
        return true;
    }();
    (void)removerInstalled;
    if (detail::current().empty()) {
        std::string base = ::testing::TempDir();
        std::string pattern = base + "qvl_" + std::to_string(getpid()) + "_XXXXXX";
        // Without the folder the test's files fail to open; it reports that.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make the temporary folder " << pattern;
        detail::current() = pattern;
    }
    return detail::current();
}

// A path of the folder.
inline std::string path(const std::string& name) { return (dir() / name).string(); }

// Points TMPDIR at the folder while it lives, for code that keeps files of
// its own in the temporary folder; TMPDIR is then as it was.
class TmpdirHere {
public:
    TmpdirHere()
    {
        const char* before = std::getenv("TMPDIR");
        had_ = before != nullptr;
        if (had_) before_ = before;
        setenv("TMPDIR", dir().c_str(), 1);
    }
    ~TmpdirHere()
    {
        if (had_)
            setenv("TMPDIR", before_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TmpdirHere(const TmpdirHere&) = delete;
    TmpdirHere& operator=(const TmpdirHere&) = delete;

private:
    std::string before_;
    bool had_ = false;
};

} // namespace testfiles
