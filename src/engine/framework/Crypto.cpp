/*
 * Wraps nettle's AES-256, SHA-256 and Base64 routines in functions that work on whole byte
 * vectors. Encryption and decryption mirror each other, one adding the padding that the other
 * checks and strips. Each call sets up its own context, so nothing carries over between calls. The
 * decoding functions fill a local buffer and move it to the output only once all checks have
 * passed.
 */
#include "framework/Crypto.h"

#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

namespace Crypto {

namespace {
constexpr std::size_t BLOCK_BYTES = AES_BLOCK_SIZE;
} // namespace

bool EncryptAES256(const Data& plaintext, const Data& key, Data& output) {
    if (key.size() != AES256_KEY_BYTES) return false;
    // A 20-byte text gets 12 bytes and a 16-byte text a full 16. Padding is never absent, so the
    // last byte always tells its length.
    std::size_t padding = BLOCK_BYTES - plaintext.size() % BLOCK_BYTES;
    Data padded = plaintext;
    padded.insert(padded.end(), padding, static_cast<uint8_t>(padding));
    aes256_ctx context;
    aes256_set_encrypt_key(&context, key.data());
    output.resize(padded.size());
    aes256_encrypt(&context, padded.size(), output.data(), padded.data());
    return true;
}

bool DecryptAES256(const Data& ciphertext, const Data& key, Data& output) {
    // The output is cleared before the input is read, so it must not be the same object as
    // ciphertext or key.
    output.clear();
    if (key.size() != AES256_KEY_BYTES) return false;
    // The cipher takes whole blocks only, and plain.back() below needs at least one byte.
    if (ciphertext.empty() || ciphertext.size() % BLOCK_BYTES != 0) return false;
    aes256_ctx context;
    aes256_set_decrypt_key(&context, key.data());
    Data plain(ciphertext.size());
    aes256_decrypt(&context, ciphertext.size(), plain.data(), ciphertext.data());
    // Every padding byte is checked: wrong keys and tampered texts must not pass as commands.
    std::size_t padding = plain.back();
    // This must precede the subtraction below: a last byte of 200 in a 16-byte text would make the
    // unsigned index wrap.
    if (padding < 1 || padding > BLOCK_BYTES) return false;
    for (std::size_t i = plain.size() - padding; i < plain.size(); i++) {
        if (plain[i] != padding) return false;
    }
    plain.resize(plain.size() - padding);
    output = std::move(plain);
    return true;
}

Data DigestSHA256(const Data& data) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, data.size(), data.data());
    Data digest(SHA256_DIGEST_SIZE);
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

Data EncodeBase64(const Data& data) {
    // Room for the update's upper bound plus 3 characters from the final step. One byte reserves
    // (8 + 4) / 6 + 3 = 5 and uses 4.
    Data text((8 * data.size() + 4) / 6 + 3);
    base64_encode_ctx context;
    base64_encode_init(&context);
    char* out = reinterpret_cast<char*>(text.data());
    std::size_t length = base64_encode_update(&context, out, data.size(), data.data());
    length += base64_encode_final(&context, out + length);
    text.resize(length);
    return text;
}

bool DecodeBase64(const Data& text, Data& output) {
    output.clear();
    Data decoded(BASE64_DECODE_LENGTH(text.size()));
    base64_decode_ctx context;
    base64_decode_init(&context);
    std::size_t length = decoded.size();
    if (!base64_decode_update(&context, &length, decoded.data(), text.size(), reinterpret_cast<const char*>(text.data()))) {
        return false;
    }
    // Refuses text that stops inside a group, such as "QUJ" without its "=", which the update step
    // accepts.
    if (!base64_decode_final(&context)) return false;
    decoded.resize(length);
    output = std::move(decoded);
    return true;
}

} // namespace Crypto
