// The engine side of a module's command buffer: a ring of records in shared memory that the
// module fills and the engine drains on request (see common/CommandBufferLayout.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/CommandBufferLayout.h"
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
    // Moves the reader past a record (at most the ring size and a word) and publishes it with a
    // release store.
    void Advance(size_t recordSpace) {
        readerOffset += recordSpace;
        while (readerOffset >= size) readerOffset -= size;
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + COMMAND_BUFFER_READER_OFFSET))
            .store(static_cast<uint32_t>(readerOffset), std::memory_order_release);
    }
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
    // Executes every record up to the module's writer offset, each through HandleCommandBufferSyscall.
    // An owner that executes its common records inline overrides this with DrainRing.
    virtual void ExecuteRecords();
    // The drain loop: execute(id, arguments, size) runs a record and returns false for one it leaves
    // to HandleCommandBufferSyscall. Everything the module has written is copied out at once before
    // any of it runs: a record's space is the module's again before the record runs (a nested call
    // may write into it), and the module cannot change what is executed.
    template <typename Execute> void DrainRing(Execute&& execute);

private:
    void TakeRegion(Reader reader, Channel& channel);
    void Consume(Reader reader, Channel& channel);
    size_t Available() const;
    // Loads the writer offset again at the end of the cached view: the bytes now readable, 0 once
    // the ring is empty; drops for a partial length word.
    size_t Reload();
    [[noreturn]] void DropIncompleteMessage() const;

    std::string name;
    Log::Logger logger;
    CommandBuffer buffer;
    SharedMemory shm;
    // The records copied out of the ring, kept from drain to drain so the storage is reused, and the
    // reader over one of them.
    std::vector<uint8_t> copied;
    Reader records;
};

template <typename Execute> void CommandBufferHost::DrainRing(Execute&& execute) {
    size_t filled = 0, at = 0;
    while (true) {
        if (filled - at < 4) {
            filled = Reload();
            if (filled == 0) return;
            at = 0;
            if (copied.size() < filled) copied.resize(filled);
            buffer.Read(buffer.ReaderOffset() + 4, copied.data(), filled);
        }
        uint32_t length = LoadU32(copied.data() + at);
        // 64-bit: a length near 2^32 must not wrap around the check.
        if (uint64_t(length) + 4 > filled - at) [[unlikely]] DropIncompleteMessage();
        size_t space = CommandBufferRecordSpace(length);
        const uint8_t* message = copied.data() + at + 4;
        // The padding of the last record may lie beyond what was copied: the next pass reloads.
        at = std::min(at + space, filled);
        // The record's space is the module's again before the record runs.
        buffer.Advance(space);
        if (length < 4) [[unlikely]] Fail(END_OF_MESSAGE);
        uint32_t id = LoadU32(message);
        if (execute(id, message + 4, size_t(length - 4))) continue;
        records.View(message + 4, length - 4);
        HandleCommandBufferSyscall(IPC::Major(id), IPC::Minor(id), records);
    }
}

} // namespace IPC
