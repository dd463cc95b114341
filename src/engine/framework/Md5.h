// MD5 fingerprints of byte buffers: shader cache keys, the single-instance socket name, digest texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nettle/md5.h>

// A fresh context holds the standard initial state.
struct MD5Context {
    MD5Context();
    md5_ctx state;
};

constexpr int MD5_DIGEST_BYTES = 16;

void MD5Update(MD5Context& context, const void* data, std::size_t length);
// Writes the 16-byte digest and clears the context.
void MD5Final(uint8_t digest[MD5_DIGEST_BYTES], MD5Context& context);

// The digest read as four little-endian words, combined with exclusive or; a negative length hashes nothing.
uint32_t MD5XorChecksum(const void* buffer, int length);
// Appends the 32 upper-case hex digits of the digest to the terminated text in out (size bytes).
void MD5HexString(const void* buffer, int length, char* out, int size);
