// The command-buffer ring in a shared-memory region, written by a module and read by the engine.
//   0    u32  reader offset: written only by the engine (release store)
//   64   u32  writer offset: written only by the module (release store), read with an acquire load
//   128  ring data of S = region size - 128 bytes
// A record is a u32 length L and L message bytes (u32 id, then arguments; no descriptors), padded
// to a multiple of 4 and wrapping from the end of the ring to its start. The reader offset stands
// 4 bytes before the next unread length word; the writer offset where the next one goes. An empty
// ring has reader 0 and writer 4.
#pragma once

#include <cstddef>

namespace IPC {

constexpr size_t COMMAND_BUFFER_READER_OFFSET = 0;
constexpr size_t COMMAND_BUFFER_WRITER_OFFSET = 64;
constexpr size_t COMMAND_BUFFER_HEADER_SIZE = 128;

// Ring bytes one record of length L occupies.
constexpr size_t CommandBufferRecordSpace(size_t length) {
    return (length + 7) & ~size_t(3);
}

} // namespace IPC
