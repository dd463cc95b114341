// The chunk format of IPC messages on a SOCK_SEQPACKET socket, and the raw send and receive of chunks.
//
// One chunk is one packet (integers little-endian):
//   0   u32  magic 0xd3c0de01
//   4   u32  descriptor block length D (0 without descriptors)
//   8   8    zero when sent, ignored on receipt
//   16  D    descriptor block: entries in SCM_RIGHTS order, one 0xFF byte, zero padding to D
//   16+D 1   more-chunks byte: 1 when further chunks of the message follow
//   17+D n   payload bytes (at most 4096 sent)
// Descriptor entry: u8 tag, u32 flags (zero), then u64 size for tag 7 or u32 mode for tag 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct iovec;

namespace IPC {

constexpr uint32_t CHUNK_MAGIC = 0xd3c0de01;
constexpr size_t CHUNK_HEADER_SIZE = 16;
constexpr size_t MAX_CHUNK_PAYLOAD = 4096;
constexpr size_t MAX_CHUNK_DESCRIPTORS = 8;
// Room for the descriptor block, the more-chunks byte and the payload of one received chunk.
constexpr size_t RECV_BUFFER_SIZE = 131320;
constexpr uint8_t DESCRIPTOR_BLOCK_END = 0xFF;

// Bounds of one whole received message; a module cannot make the engine buffer more.
constexpr size_t MAX_MESSAGE_SIZE = 128u << 20;
constexpr size_t MAX_MESSAGE_DESCRIPTORS = 1024;

enum FileDescTag : int {
    TAG_HOST_FILE = 2,      // extra: the file's open mode
    TAG_SHARED_MEMORY = 7,  // extra: the object's size
    TAG_PLAIN = 13,
};

// One descriptor travelling with a message.
struct FileDesc {
    int fd = -1;
    int tag = TAG_PLAIN;
    uint64_t extra = 0;
};

// True when the sum of the lengths fits in 32 bits.
bool CheckIovecLength(const iovec* iov, size_t count);
// Closes every entry that is not -1.
void CloseReceivedFds(int (&fds)[MAX_CHUNK_DESCRIPTORS]);
// Frees the calling thread's receive buffer (also done when the thread ends).
void ReleaseRecvBuffer();

// Sends a whole message: descriptors in the first chunks, 8 per chunk, then the remaining bytes.
// Fails (IPC::Fail) on an invalid descriptor or a failed send; the descriptors stay the caller's.
void SendChunks(int socket, const std::vector<uint8_t>& bytes, const std::vector<FileDesc>& fds);
// Receives one chunk and appends its payload and its descriptors (now owned by the caller).
// Returns the more-chunks flag. Fails (IPC::Fail) leaving no received descriptor open.
bool RecvChunk(int socket, std::vector<uint8_t>& bytes, std::vector<FileDesc>& fds);

} // namespace IPC
