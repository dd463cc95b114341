// Secure rcon ciphertexts from the network: Base64 decoding, then AES-256 decryption.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/Crypto.h"

namespace {
const Crypto::Data key = Crypto::DigestSHA256({'p', 'a', 's', 's', 'w', 'o', 'r', 'd'});
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Crypto::Data text(data, data + size);
    Crypto::Data cipher, plain;
    // The raw bytes as a ciphertext reach the padding check directly.
    if (Crypto::DecryptAES256(text, key, plain) && plain.size() >= text.size()) std::abort();
    if (!Crypto::DecodeBase64(text, cipher)) return 0;
    if (Crypto::EncodeBase64(cipher).size() > text.size() + 3) std::abort();
    if (Crypto::DecryptAES256(cipher, key, plain) && plain.size() >= cipher.size()) std::abort();

    // Whatever was decoded must survive both round trips.
    Crypto::Data again, back;
    if (!Crypto::DecodeBase64(Crypto::EncodeBase64(cipher), again) || again != cipher) std::abort();
    if (!Crypto::EncryptAES256(cipher, key, again)) std::abort();
    if (!Crypto::DecryptAES256(again, key, back) || back != cipher) std::abort();
    return 0;
}
