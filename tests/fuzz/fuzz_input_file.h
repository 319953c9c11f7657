// The fuzz input as a file that the readers open by name: an anonymous file
// in memory, named through /proc/self/fd, so that no input is ever left on
// disk, whether the run ends, is stopped or finds a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class FuzzInputFile {
public:
    FuzzInputFile() : fd_(memfd_create("imk_fuzz_input", 0))
    {
        if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~FuzzInputFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Makes the bytes the file's whole content; false when that failed.
    bool hold(const uint8_t* data, size_t size)
    {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
        for (size_t done = 0; done < size;) {
            ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    const char* path() const { return path_.c_str(); }

    // The one input file of the process.
    static FuzzInputFile& get()
    {
        static FuzzInputFile file;
        return file;
    }

private:
    int fd_;
    std::string path_;
};
