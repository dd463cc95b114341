// Primitives of the secure remote console: AES-256 blocks with a fixed padding rule, SHA-256, Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Crypto {

using Data = std::vector<uint8_t>;

constexpr std::size_t AES256_KEY_BYTES = 32;

// Pads with n bytes of value n (1 to 16) and encrypts each 16-byte block on its own.
// False, with nothing done, unless the key is 32 bytes.
bool EncryptAES256(const Data& plaintext, const Data& key, Data& output);
// Decrypts each block and removes the padding. False, with the output empty, for a key that is
// not 32 bytes, a length that is not a positive multiple of 16, or padding that breaks the rule.
bool DecryptAES256(const Data& ciphertext, const Data& key, Data& output);

Data DigestSHA256(const Data& data);

// Standard alphabet with "=" padding and no line breaks.
Data EncodeBase64(const Data& data);
// False, with the output empty, for text that is not Base64 (white space is skipped).
bool DecodeBase64(const Data& text, Data& output);

} // namespace Crypto
