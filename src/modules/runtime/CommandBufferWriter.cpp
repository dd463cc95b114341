/*
 * Writes length-prefixed messages into a ring in memory shared with the engine, which reads them
 * when asked. Init must run first: it maps the region, sets both offsets and tells the engine
 * where the region is. Write copies a record in and only then moves the writer offset, so that
 * offset does not cover unfinished bytes. When space runs short, Write has the engine drain the
 * ring through Consume before it tries again.
 */
#include "modules/runtime/CommandBufferWriter.h"

#include <atomic>
#include <cstring>

#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"
#include "modules/runtime/VMMain.h"

namespace VM {

namespace {

// The offsets are shared with another reader, so they are accessed as atomics laid over the raw
// bytes; position must be a multiple of four.
std::atomic_ref<uint32_t> OffsetAt(void* region, size_t position) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(region) + position));
}

} // namespace

void CommandBufferWriter::Init(uint32_t regionSize) {
    IPC::FileDesc desc = CreateSharedMemory(regionSize);
    shm = IPC::SharedMemory::Map(desc.fd, desc.extra);
    size = shm.GetSize() - IPC::COMMAND_BUFFER_HEADER_SIZE;
    writer = 4;
    OffsetAt(shm.GetBase(), IPC::COMMAND_BUFFER_READER_OFFSET).store(0, std::memory_order_relaxed);
    OffsetAt(shm.GetBase(), IPC::COMMAND_BUFFER_WRITER_OFFSET).store(4, std::memory_order_release);
    IPC::FileDesc handOver{shm.GetDesc(), IPC::TAG_SHARED_MEMORY, shm.GetSize()};
    SendMsg<CommandBufferLocateMsg>(handOver);
}

uint32_t CommandBufferWriter::LoadReaderOffset() const {
    return OffsetAt(shm.GetBase(), IPC::COMMAND_BUFFER_READER_OFFSET).load(std::memory_order_acquire);
}

void CommandBufferWriter::PublishWriterOffset(uint32_t offset) {
    writer = offset;
    OffsetAt(shm.GetBase(), IPC::COMMAND_BUFFER_WRITER_OFFSET).store(offset, std::memory_order_release);
}

void CommandBufferWriter::WriteRing(size_t offset, const void* data, size_t length) {
    uint8_t* ring = static_cast<uint8_t*>(shm.GetBase()) + IPC::COMMAND_BUFFER_HEADER_SIZE;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Wrapping each byte lets a record, or even its length, straddle the end of the ring.
    for (size_t i = 0; i < length; i++) ring[(offset + i) % size] = in[i];
}

void CommandBufferWriter::Write(const IPC::Writer& message) {
    const std::vector<uint8_t>& bytes = message.GetData();
    size_t space = IPC::CommandBufferRecordSpace(bytes.size());
    // Adding size first keeps the unsigned difference from going below zero: size 100, writer 10
    // and reader 90 give 20 bytes used.
    auto used = [&] { return (writer + size - LoadReaderOffset()) % size; };
    // The writer may never catch up with the reader: equal offsets would read as a broken ring.
    if (used() + space >= size) Consume();
    if (used() + space >= size) throw ConnectionError("command buffer record larger than the ring");
    uint32_t length = static_cast<uint32_t>(bytes.size());
    WriteRing(writer, &length, 4);
    WriteRing(writer + 4, bytes.data(), bytes.size());
    PublishWriterOffset(static_cast<uint32_t>((writer + space) % size));
}

void CommandBufferWriter::Consume() { SendMsg<CommandBufferConsumeMsg>(); }

} // namespace VM
