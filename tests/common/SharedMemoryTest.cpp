/*
 * Checks the creation, mapping and closing of shared memory objects. Create returns a plain
 * descriptor, or -1 on refusal, and Map turns it into an object with a base address and size.
 * Until a mapping succeeds the descriptor is the caller's to close.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IPCTestFailure.h"
#include "common/SharedMemory.h"

namespace {

// The process id in the prefix leaves out objects of other programs. Comparing rfind at position 0
// with 0 is a starts-with test.
int CountOwnShmNames() {
    std::string prefix = "google-nacl-shm--" + std::to_string(getpid()) + ".";
    int count = 0;
    DIR* dir = opendir("/dev/shm");
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) count += std::string(entry->d_name).rfind(prefix, 0) == 0;
    closedir(dir);
    return count;
}

TEST(SharedMemoryTest, CreateGivesAnonymousObjectOfTheSize) {
    int fd = IPC::SharedMemory::Create(5000);
    ASSERT_NE(fd, -1);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, 5000);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(CountOwnShmNames(), 0) << "the name is gone right after creation";

    IPC::SharedMemory shm = IPC::SharedMemory::Map(fd, 5000);
    std::memset(shm.GetBase(), 0xab, 5000);
    EXPECT_EQ(shm.GetSize(), 5000u);
    shm.Close();
    // A second Close must do nothing, as the descriptor is already -1 by then.
    shm.Close();
    EXPECT_EQ(shm.GetDesc(), -1);
}

TEST(SharedMemoryTest, ZeroSizeIsRefused) {
    EXPECT_EQ(IPC::SharedMemory::Create(0), -1);
}

TEST(SharedMemoryTest, MapRefusesObjectSmallerThanDeclared) {
    int fd = IPC::SharedMemory::Create(4096);
    ASSERT_NE(fd, -1);
    // 1 << 20 is 1048576, while the object really has 4096 bytes; touching pages past its end
    // would raise SIGBUS.
    EXPECT_IPC_FAILURE(IPC::SharedMemory::Map(fd, 1 << 20),
                       "IPC: Shared memory object of size 4096 is smaller than its declared size 1048576");
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "a refused descriptor stays the caller's";
    close(fd);
}

} // namespace
