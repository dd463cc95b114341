/*
 * Takes a shared-memory ring from a module and runs the records in it on request. Syscall routes a
 * request either to TakeRegion, which maps and checks the region and points the buffer at it, or
 * to Consume, which drains it through ExecuteRecords. A region has to arrive before the first
 * consume. The writer offset lies in shared memory, so each load copies and range-checks it, and
 * the arithmetic uses only the copy.
 */
#include "ipc/CommandBufferHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"
#include "framework/Errors.h"

namespace IPC {

namespace {

std::atomic_ref<uint32_t> OffsetAt(uint8_t* region, size_t position) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(region + position));
}

} // namespace

void CommandBuffer::Init(void* region, size_t regionSize) {
    base = static_cast<uint8_t*>(region);
    size = regionSize - COMMAND_BUFFER_HEADER_SIZE;
    // Reader 0 and writer 4 describe an empty ring: the distance of 4 is just the gap, so
    // Available gives 0.
    writerOffset = 4;
    readerOffset = 0;
}

void CommandBuffer::LoadWriterOffset() {
    uint32_t value = OffsetAt(base, COMMAND_BUFFER_WRITER_OFFSET).load(std::memory_order_acquire);
    // Keeping the offset below size lets Available undo a wrap with a single addition.
    if (value >= size) Sys::Drop("Invalid writerOffset %i for size %i", int(value), int(size));
    writerOffset = value;
}

std::optional<size_t> CommandBuffer::Available() const {
    // The reader stands 4 bytes before the next length word, so a writer offset less than 4
    // bytes ahead of it cannot come from a working module.
    size_t writer = writerOffset < readerOffset ? writerOffset + size : writerOffset;
    // With size 64, reader 56 and writer 4, the writer counts as 68: the distance is 12, so 8
    // bytes are readable.
    size_t distance = writer - readerOffset;
    if (distance < 4) return std::nullopt;
    return distance - 4;
}

void CommandBuffer::Read(size_t offset, void* out, size_t length) const {
    if (length == 0) return;
    while (offset >= size) offset -= size;
    uint8_t* dest = static_cast<uint8_t*>(out);
    // With size 64, offset 60 and length 12, 4 bytes come from the end and 8 from the start. Only
    // one wrap is made, so length must not exceed size.
    size_t first = std::min(length, size - offset);
    std::memcpy(dest, base + COMMAND_BUFFER_HEADER_SIZE + offset, first);
    std::memcpy(dest + first, base + COMMAND_BUFFER_HEADER_SIZE, length - first);
}

CommandBufferHost::CommandBufferHost(std::string name_)
    : name(name_), logger(name_ + ".commandBufferHost", "", Log::Level::WARNING) {}

void CommandBufferHost::Syscall(int minor, Reader reader, Channel& channel) {
    switch (minor) {
    case IPC::Minor(VM::CommandBufferLocateMsg::id): TakeRegion(std::move(reader), channel); break;
    case IPC::Minor(VM::CommandBufferConsumeMsg::id): Consume(std::move(reader), channel); break;
    default: Sys::Drop("Bad command buffer syscall minor number: %d", minor);
    }
}

void CommandBufferHost::TakeRegion(Reader reader, Channel& channel) {
    HandleMsg<VM::CommandBufferLocateMsg>(channel, std::move(reader), [this](FileDesc& desc) {
        SharedMemory region;
        // Mapping into a local first leaves the current ring in use when Map throws; the new
        // descriptor is then closed here.
        try {
            region = SharedMemory::Map(desc.fd, desc.extra);
        } catch (...) {
            close(desc.fd);
            throw;
        }
        shm = std::move(region);
        // The ring must hold at least one length word, and the offsets stay multiples of 4: a ring
        // of 0 bytes would make every position a division by zero.
        size_t regionSize = shm.GetSize();
        if (regionSize < COMMAND_BUFFER_HEADER_SIZE + 8 || (regionSize - COMMAND_BUFFER_HEADER_SIZE) % 4 != 0) {
            int size = int(shm.GetSize());
            shm.Close();
            // The previous mapping is already replaced, so the buffer is cleared too and a later
            // Consume drops instead of using a stale pointer.
            buffer = CommandBuffer();
            Sys::Drop("Buffer is too small, size is %i", size);
        }
        buffer.Init(shm.GetBase(), shm.GetSize());
        logger.Debug("Received buffers of size %i for %s", int(buffer.Size()), name);
    });
}

size_t CommandBufferHost::Available() const {
    std::optional<size_t> available = buffer.Available();
    if (!available) Sys::Drop("Command buffer for %s had a writer offset behind its reader offset", name);
    return *available;
}

size_t CommandBufferHost::Reload() {
    buffer.LoadWriterOffset();
    size_t available = Available();
    if (available < 4 && available != 0) Sys::Drop("Command buffer for %s had an incomplete length write", name);
    return available < 4 ? 0 : available;
}

void CommandBufferHost::DropIncompleteMessage() const {
    Sys::Drop("Command buffer for %s had an incomplete message write", name);
}

void CommandBufferHost::ExecuteRecords() {
    DrainRing([](uint32_t, const uint8_t*, size_t) { return false; });
}

void CommandBufferHost::Consume(Reader reader, Channel& channel) {
    HandleMsg<VM::CommandBufferConsumeMsg>(channel, std::move(reader), [this]() {
        if (!buffer.HasRing()) Sys::Drop("Command buffer for %s consumed before any buffer was given", name);
        // This load serves the logged count; DrainRing loads the offset again, so records written
        // meanwhile run too.
        buffer.LoadWriterOffset();
        logger.Debug("Consuming up to %i data from buffer for %s", int(Available()), name);
        ExecuteRecords();
    });
}

} // namespace IPC
