// The engine side of a module's command buffer: a ring of records in shared memory that the
// module fills and the engine drains on request (see common/CommandBufferLayout.h).
#pragma once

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
    // The length bytes from ring offset (below twice the size) in one piece: in place in the ring,
    // or copied into scratch when they wrap.
    const uint8_t* Span(size_t offset, size_t length, std::vector<uint8_t>& scratch) const {
        if (offset >= size) offset -= size;
        if (length <= size - offset) [[likely]] return base + COMMAND_BUFFER_HEADER_SIZE + offset;
        return Gather(offset, length, scratch);
    }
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
    const uint8_t* Gather(size_t offset, size_t length, std::vector<uint8_t>& scratch) const;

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
    // The drain loop: execute(id, arguments, size) runs each record's arguments where they lie and
    // returns false for a record it leaves to HandleCommandBufferSyscall. Each byte is read once:
    // the length word is taken into a local before it is checked, and a handler copies what it reads
    // before it uses it, so a module writing into the ring meanwhile changes only what is drawn.
    template <typename Execute> void DrainRing(Execute&& execute);

private:
    void TakeRegion(Reader reader, Channel& channel);
    void Consume(Reader reader, Channel& channel);
    size_t Available() const;
    // Loads the writer offset again at the end of the cached view: the bytes now readable, 0 once
    // the ring is empty; drops for a partial length word.
    size_t Reload();
    [[noreturn]] void DropIncompleteMessage() const;
    // Asks for the ring lines up to a few pages past end.
    [[gnu::always_inline]] static void PrefetchAhead(uintptr_t& ahead, uintptr_t end);

    std::string name;
    Log::Logger logger;
    CommandBuffer buffer;
    SharedMemory shm;
    // Reads each record where it lies in the ring; a record that wraps is copied into scratch first.
    Reader records;
    std::vector<uint8_t> scratch;
};

// Each record's place depends on the length word before it, so a drain of records the cache no
// longer holds would wait for every line in turn; the lines ahead of the one being read are asked for
// early instead. ahead is the first line not yet asked for; it starts again after a wrap. A prefetch
// past the mapping is harmless.
inline void CommandBufferHost::PrefetchAhead(uintptr_t& ahead, uintptr_t end) {
    constexpr uintptr_t DISTANCE = 4096, LINE = 64;
    if (ahead < end || ahead > end + 2 * DISTANCE) ahead = end;
    for (; ahead < end + DISTANCE; ahead += LINE) __builtin_prefetch(reinterpret_cast<const void*>(ahead));
}

template <typename Execute> void CommandBufferHost::DrainRing(Execute&& execute) {
    size_t available = 0;
    uintptr_t ahead = 0;
    while (true) {
        if (available < 4) {
            available = Reload();
            if (available == 0) return;
        }
        size_t at = buffer.ReaderOffset() + 4;
        uint32_t length = LoadU32(buffer.Span(at, 4, scratch));
        // 64-bit: a length near 2^32 must not wrap around the check.
        if (uint64_t(length) + 4 > available) [[unlikely]] DropIncompleteMessage();
        size_t space = CommandBufferRecordSpace(length);
        const uint8_t* message = buffer.Span(at + 4, length, scratch);
        PrefetchAhead(ahead, uintptr_t(message) + length);
        // The padding of the last record may lie beyond the writer offset: the next pass reloads.
        available = space < available ? available - space : 0;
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
