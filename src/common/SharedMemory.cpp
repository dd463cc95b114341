/*
 * Creates POSIX shared-memory objects and maps descriptors into an owning object. Create yields a
 * bare descriptor that the caller must close or hand on; Map turns a descriptor into a
 * SharedMemory, whose Close unmaps and closes it and also runs on destruction and move assignment.
 * The calls share nothing but the name counter.
 */
#include "common/SharedMemory.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/IPCError.h"
#include "common/Sprintf.h"

namespace IPC {

namespace {

const char SHM_NAME_PREFIX[] = "/google-nacl-shm-";

std::atomic<uint32_t> creationCounter{0};

} // namespace

int SharedMemory::Create(size_t size) {
    if (size == 0) return -1;
    while (true) {
        // The atomic increment gives each thread its own number: the first call in process 812
        // tries "/google-nacl-shm--812.1".
        uint32_t n = ++creationCounter;
        std::string name = Str::Sprintf("%s-%u.%u", SHM_NAME_PREFIX, unsigned(getpid()), n);
        // Write permission only: nobody else can open the object in the short time it has a name.
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0200);
        if (fd == -1) {
            // The name is already taken, so the loop goes on with the next number.
            if (errno == EEXIST) continue;
            return -1;
        }
        shm_unlink(name.c_str());
        if (ftruncate(fd, static_cast<off_t>(size)) == -1) {
            // close may overwrite errno, and the caller is promised the cause from ftruncate.
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
}

SharedMemory SharedMemory::Map(int fd, size_t size) {
    // A peer may declare a larger size than its object has; touching the difference would fault.
    struct stat info;
    if (fstat(fd, &info) == -1) Fail("IPC: Failed to map shared memory object of size %zu: %s", size, ErrnoText(errno));
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) < size)
        Fail("IPC: Shared memory object of size %zu is smaller than its declared size %zu", size_t(info.st_size), size);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) Fail("IPC: Failed to map shared memory object of size %zu: %s", size, ErrnoText(errno));
    // Ownership of fd passes only here, after every step that can fail.
    SharedMemory result;
    result.fd = fd;
    result.base = base;
    result.size = size;
    return result;
}

void SharedMemory::Close() {
    if (fd == -1) return;
    if (base) munmap(base, size);
    close(fd);
    fd = -1;
    base = nullptr;
    size = 0;
}

} // namespace IPC
