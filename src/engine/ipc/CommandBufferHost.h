// The engine side of a module's command buffer: a ring of records in shared memory that the
// module fills and the engine drains on request (see common/CommandBufferLayout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/Log.h"
#include "ipc/IPC.h"

namespace IPC {

class CommandBuffer {
public:
    void Init(void* region, size_t regionSize);
    bool HasRing() const { return base != nullptr; }
    size_t Size() const { return size; }

    // Acquire-loads the module's writer offset; drops "Invalid writerOffset %i for size %i".
    void LoadWriterOffset();
    // Unread bytes between the reader and the cached writer offset; none for a broken ring.
    std::optional<size_t> Available() const;
    // Copies from ring offset (reduced modulo the size), wrapping to the start.
    void Read(size_t offset, void* out, size_t length) const;
    // Moves the reader past a record and publishes it with a release store.
    void Advance(size_t recordSpace);
    size_t ReaderOffset() const { return readerOffset; }

private:
    uint8_t* base = nullptr;
    size_t writerOffset = 0;
    size_t readerOffset = 0;
    size_t size = 0;
};

class CommandBufferHost {
public:
    explicit CommandBufferHost(std::string name);
    virtual ~CommandBufferHost() = default;

    // Minor 0 takes the region (one shared-memory descriptor), minor 1 consumes the records.
    void Syscall(int minor, Reader reader, Channel& channel);

protected:
    // Executes one record; the owner drops for ids it does not know.
    virtual void HandleCommandBufferSyscall(int major, int minor, Reader& reader) = 0;

private:
    void TakeRegion(Reader reader, Channel& channel);
    void Consume(Reader reader, Channel& channel);
    size_t Available() const;

    std::string name;
    Log::Logger logger;
    CommandBuffer buffer;
    SharedMemory shm;
    // The records copied out of the ring, kept from drain to drain so its storage is reused.
    Reader records;
};

} // namespace IPC
