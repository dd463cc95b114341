// Shared by the client library's own files only: the player's RSA identity in "pubkey" in the home path.
#pragma once

#include <optional>
#include <string>

struct rsa_public_key;
struct rsa_private_key;

namespace CL {

// Loads the pair from "pubkey" in the home path, or makes a new one there when it is missing, empty or
// unreadable. Failures to generate or store are fatal.
void CL_LoadRSAKeys();
// Generates a 2048-bit pair with exponent 65537 and writes it to fileName in the home path (mode 0600).
void CL_GenerateRSAKeys(const std::string& fileName);
// Releases the pair (pedantic shutdown).
void CL_ClearRSAKeys();

// Parses nettle's key-pair S-expression into initialised key records; false for anything else.
bool CL_ParseRSAKeyPair(const std::string& text, rsa_public_key* pub, rsa_private_key* priv);

// The public modulus as lower-case hexadecimal; empty before the keys are loaded.
std::string CL_RSAPublicModulusHex();
// Decrypts a hexadecimal ciphertext with the private key and gives the plain text as a big-endian
// number in lower-case hexadecimal; nothing when the text is not hexadecimal or does not decrypt.
std::optional<std::string> CL_RSADecryptHex(const std::string& cipherHex);

} // namespace CL
