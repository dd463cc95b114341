// Anonymous POSIX shared-memory objects: created under a temporary name, unlinked at once,
// then known only by descriptors that travel with messages.
#pragma once

#include <cstddef>
#include <utility>

namespace IPC {

class SharedMemory {
public:
    SharedMemory() = default;
    SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }
    SharedMemory& operator=(SharedMemory&& other) noexcept {
        if (this != &other) {
            Close();
            fd = std::exchange(other.fd, -1);
            base = std::exchange(other.base, nullptr);
            size = std::exchange(other.size, 0);
        }
        return *this;
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { Close(); }

    // A new object of size bytes (close-on-exec, not mapped); -1 with errno set on failure or size 0.
    static int Create(size_t size);
    // Maps the object read-write and takes ownership of fd. Fails (IPC::Fail) when the object is
    // smaller than size or the mapping fails; fd then stays the caller's.
    static SharedMemory Map(int fd, size_t size);

    void Close();

    int GetDesc() const { return fd; }
    void* GetBase() const { return base; }
    size_t GetSize() const { return size; }

private:
    int fd = -1;
    void* base = nullptr;
    size_t size = 0;
};

} // namespace IPC
