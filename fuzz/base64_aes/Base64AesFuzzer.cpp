// Secure rcon ciphertexts from the network: Base64 decoding, then AES-256 decryption.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "framework/Crypto.h"

using FuzzSupport::Check;

namespace {
const Crypto::Data key = Crypto::DigestSHA256({'p', 'a', 's', 's', 'w', 'o', 'r', 'd'});
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::StartInput();
    Crypto::Data text(data, data + size);
    Crypto::Data cipher, plain;
    // The raw bytes as a ciphertext reach the padding check directly; padding always goes.
    if (Crypto::DecryptAES256(text, key, plain)) Check(plain.size() < text.size());
    if (!Crypto::DecodeBase64(text, cipher)) return 0;
    Check(Crypto::EncodeBase64(cipher).size() <= text.size() + 3);
    if (Crypto::DecryptAES256(cipher, key, plain)) Check(plain.size() < cipher.size());

    // Whatever was decoded must survive both round trips.
    Crypto::Data again, back;
    Check(Crypto::DecodeBase64(Crypto::EncodeBase64(cipher), again) && again == cipher);
    Check(Crypto::EncryptAES256(cipher, key, again));
    Check(Crypto::DecryptAES256(again, key, back) && back == cipher);
    return 0;
}
