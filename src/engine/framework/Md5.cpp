/*
 * Wraps nettle's MD5 in a context that is initialized on construction, fed by MD5Update and
 * finished by MD5Final. The checksum and hex functions run that sequence through Digest and then
 * fold or print the 16 bytes.
 */
#include "framework/Md5.h"

#include <cstring>

#include "framework/LegacyString.h"

namespace {

void Digest(const void* buffer, int length, uint8_t digest[MD5_DIGEST_BYTES]) {
    MD5Context context;
    // A length of zero or less skips the update, giving the digest of empty input without reading
    // buffer.
    if (length > 0) MD5Update(context, buffer, static_cast<std::size_t>(length));
    MD5Final(digest, context);
}

} // namespace

MD5Context::MD5Context() {
    md5_init(&state);
}

void MD5Update(MD5Context& context, const void* data, std::size_t length) {
    md5_update(&context.state, length, static_cast<const uint8_t*>(data));
}

void MD5Final(uint8_t digest[MD5_DIGEST_BYTES], MD5Context& context) {
    md5_digest(&context.state, MD5_DIGEST_BYTES, digest);
    // Zeros are not MD5's initial state, so hashing again needs a new context.
    std::memset(&context.state, 0, sizeof(context.state));
}

uint32_t MD5XorChecksum(const void* buffer, int length) {
    uint8_t digest[MD5_DIGEST_BYTES];
    Digest(buffer, length, digest);
    uint32_t checksum = 0;
    for (int word = 0; word < 4; word++) {
        const uint8_t* b = digest + 4 * word;
        checksum ^= uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    return checksum;
}

void MD5HexString(const void* buffer, int length, char* out, int size) {
    static const char hexDigits[] = "0123456789ABCDEF";
    uint8_t digest[MD5_DIGEST_BYTES];
    Digest(buffer, length, digest);
    char hex[2 * MD5_DIGEST_BYTES + 1];
    for (int i = 0; i < MD5_DIGEST_BYTES; i++) {
        // High half first: byte 0x3A prints as "3A".
        hex[2 * i] = hexDigits[digest[i] >> 4];
        hex[2 * i + 1] = hexDigits[digest[i] & 15];
    }
    hex[2 * MD5_DIGEST_BYTES] = '\0';
    Br_strcat(out, size, hex);
}
