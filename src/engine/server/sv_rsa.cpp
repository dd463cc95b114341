// The identity challenge the game module asks for (game call 13): random bytes encrypted for a
// client's public key with RSA and PKCS #1 v1.5 padding.
#include <cctype>

#include <gmp.h>
#include <nettle/rsa.h>

#include "framework/RsaText.h"
#include "framework/Errors.h"
#include "server/ServerLocal.h"

namespace {

constexpr size_t CHALLENGE_BYTES = 245;
constexpr unsigned long PUBLIC_EXPONENT = 65537;

void RandomBytes(void* /*context*/, size_t length, uint8_t* out) {
    Sys::GenRandomBytes(out, length);
}

} // namespace

RSAChallenge SV_RSAGenMsg(const std::string& publicModulusHex) {
    RSAChallenge result;
    uint8_t bytes[CHALLENGE_BYTES];
    Sys::GenRandomBytes(bytes, sizeof(bytes));

    mpz_t message;
    mpz_init(message);
    mpz_import(message, sizeof(bytes), 1, 1, 0, 0, bytes);
    result.challenge = RsaText::LowerHex(message);
    mpz_clear(message);

    // Any failure leaves the encrypted text empty: the plain challenge must never stand in for it.
    if (!RsaText::IsHexNumber(publicModulusHex)) return result;

    rsa_public_key key;
    rsa_public_key_init(&key);
    mpz_set_ui(key.e, PUBLIC_EXPONENT);
    if (mpz_set_str(key.n, publicModulusHex.c_str(), 16) == 0 && rsa_public_key_prepare(&key)) {
        mpz_t cipher;
        mpz_init(cipher);
        result.success = rsa_encrypt(&key, nullptr, RandomBytes, sizeof(bytes), bytes, cipher) ? 1 : 0;
        if (result.success) result.encrypted = RsaText::LowerHex(cipher);
        mpz_clear(cipher);
    }
    rsa_public_key_clear(&key);
    return result;
}
