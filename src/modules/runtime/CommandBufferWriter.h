// The module side of a command buffer: records written into a shared-memory ring that the engine
// drains when asked (see common/CommandBufferLayout.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Serialize.h"
#include "common/SharedMemory.h"

namespace VM {

class CommandBufferWriter {
public:
    // Asks the engine for a region of regionSize bytes and hands it over as the command buffer.
    void Init(uint32_t regionSize);
    // Appends one message (its id and arguments); drains first when the ring lacks the space.
    void Write(const IPC::Writer& message);
    // Tells the engine to execute everything written so far.
    void Consume();

    // Raw access for tests of the engine's checks.
    void* Region() const { return shm.GetBase(); }
    size_t RingSize() const { return size; }
    uint32_t WriterOffset() const { return writer; }
    void PublishWriterOffset(uint32_t offset);
    void WriteRing(size_t offset, const void* data, size_t length);

private:
    uint32_t LoadReaderOffset() const;

    IPC::SharedMemory shm;
    size_t size = 0;
    uint32_t writer = 4;
};

} // namespace VM
