// Changes to a file such as anyone who can write it could make, for tests of what must notice them.
// Header-only, like ExpectDrop.h.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

struct FileChange {
    const char* name;
    std::function<void(const std::string& path)> apply;
};

// Flips one byte in the middle of the file and puts its access and modification times back, so that
// only its change time tells.
inline void ChangeByteKeepingTimes(const std::string& path) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    char byte;
    off_t middle = info.st_size / 2;
    ASSERT_EQ(pread(fd, &byte, 1, middle), 1);
    byte = static_cast<char>(byte ^ 0x40);
    ASSERT_EQ(pwrite(fd, &byte, 1, middle), 1);
    close(fd);
    timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes the replacement beside the file and renames it over the file.
inline void ReplaceFile(const std::string& path, const std::string& replacement) {
    std::string other = path + ".new";
    FILE* file = std::fopen(other.c_str(), "wb");
    ASSERT_NE(file, nullptr) << other;
    bool written = std::fwrite(replacement.data(), 1, replacement.size(), file) == replacement.size();
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_TRUE(written) << other;
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0) << path;
}

// A byte changed in place with the times put back, a cut, and a replacement by rename.
inline std::vector<FileChange> ChangesOfAFile(const std::string& replacement) {
    return {
        {"one byte changed in place, modification time put back", ChangeByteKeepingTimes},
        {"cut short", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 4096), 0) << path; }},
        {"replaced by another file", [replacement](const std::string& path) { ReplaceFile(path, replacement); }},
    };
}

} // namespace TestSupport
