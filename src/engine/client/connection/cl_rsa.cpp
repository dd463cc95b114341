// The player's RSA key pair: loaded from or written to "pubkey" in the home path (never from a pak, which
// would let a pak replace the player's identity), in nettle's key-pair S-expression form.
#include "client/connection/cl_rsa.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmp.h>
#include <nettle/buffer.h>
#include <nettle/rsa.h>

#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/RsaText.h"

namespace CL {

namespace {

constexpr const char KEY_FILE[] = "pubkey";
constexpr const char LOADING[] = "Loading RSA keys from %s";
constexpr const char FOUND[] = "Vessar RSA public-key found.";
constexpr const char INVALID[] = "Invalid RSA keypair in file, regenerating";
constexpr const char NOT_FOUND[] = "Vessar RSA public-key file not found, regenerating";
constexpr const char GENERATE_FAILED[] = "Error generating RSA keypair";
constexpr const char SEXP_FAILED[] = "Error converting RSA keypair to sexp";
constexpr const char REGENERATING[] = "^5Regenerating RSA keypair; writing to %s";
constexpr const char OPEN_FAILED[] = "Vessar could not open %s for writing the RSA keypair";
constexpr const char WRITE_FAILED[] = "Vessar could not write the RSA keypair to %s: %s";
constexpr const char GENERATED[] = "Vessar RSA keys generated";

constexpr unsigned KEY_BITS = 2048;
constexpr unsigned long PUBLIC_EXPONENT = 65537;
constexpr size_t MAX_DECRYPTED = 1008;

rsa_public_key publicKey;
rsa_private_key privateKey;
bool keysInitialised = false;
bool keysLoaded = false;

void RandomBytes(void* /*context*/, size_t length, uint8_t* out) {
    Sys::GenRandomBytes(out, length);
}

std::string HomeFile(const std::string& name) {
    return FS::Path::Build(FS::GetHomePath(), name);
}

// The whole file, or nothing when it cannot be opened; an empty file reads as empty.
std::optional<std::string> ReadHomeFile(const std::string& name) {
    int fd = open(HomeFile(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    if (got < 0) return std::nullopt;
    return text;
}

enum class WriteResult { OK, CANNOT_OPEN, CANNOT_WRITE };

// Written owner-only under a temporary name and moved into place, so a crash never leaves a half key file
// and no other user ever sees the private key. reason: the system's text of a failed write.
WriteResult WriteHomeFilePrivate(const std::string& name, const uint8_t* data, size_t length, std::string& reason) {
    std::string path = HomeFile(name);
    std::error_code err;
    FS::File file = FS::RawPath::OpenTemporary(path, err, true);
    if (err) return WriteResult::CANNOT_OPEN;
    file.Write(data, length, err);
    FS::RawPath::CommitTemporary(file, path, err);
    if (!err) return WriteResult::OK;
    reason = err.message();
    return WriteResult::CANNOT_WRITE;
}

void InitKeys() {
    if (keysInitialised) return;
    rsa_public_key_init(&publicKey);
    rsa_private_key_init(&privateKey);
    keysInitialised = true;
}

} // namespace

bool CL_ParseRSAKeyPair(const std::string& text, rsa_public_key* pub, rsa_private_key* priv) {
    if (text.empty()) return false;
    // nettle's reader works on a copy it may change in place.
    std::vector<uint8_t> copy(text.begin(), text.end());
    return rsa_keypair_from_sexp(pub, priv, 0, copy.size(), copy.data()) != 0;
}

void CL_LoadRSAKeys() {
    InitKeys();
    keysLoaded = false;
    Log::Notice(LOADING, KEY_FILE);
    std::optional<std::string> text = ReadHomeFile(KEY_FILE);
    if (text && !text->empty()) {
        if (CL_ParseRSAKeyPair(*text, &publicKey, &privateKey)) {
            keysLoaded = true;
            Log::Notice(FOUND);
            return;
        }
        Log::Notice("^1%s", INVALID);
    } else {
        Log::Notice("^2%s\n", NOT_FOUND);
    }
    CL_GenerateRSAKeys(KEY_FILE);
}

void CL_GenerateRSAKeys(const std::string& fileName) {
    InitKeys();
    keysLoaded = false;
    mpz_set_ui(publicKey.e, PUBLIC_EXPONENT);
    if (!rsa_generate_keypair(&publicKey, &privateKey, nullptr, RandomBytes, nullptr, nullptr, KEY_BITS, 0)) {
        Sys::Error(GENERATE_FAILED);
    }
    nettle_buffer buffer;
    nettle_buffer_init(&buffer);
    if (!rsa_keypair_to_sexp(&buffer, nullptr, &publicKey, &privateKey)) {
        nettle_buffer_clear(&buffer);
        Sys::Error(SEXP_FAILED);
    }
    Log::Notice(REGENERATING, fileName);
    std::string reason;
    WriteResult written = WriteHomeFilePrivate(fileName, buffer.contents, buffer.size, reason);
    nettle_buffer_clear(&buffer);
    if (written == WriteResult::CANNOT_OPEN) Sys::Error(OPEN_FAILED, fileName);
    // A full disk keeps the new pair for this session; the next start makes another.
    if (written == WriteResult::CANNOT_WRITE) Log::Warn(WRITE_FAILED, fileName, reason);
    keysLoaded = true;
    Log::Notice(GENERATED);
}

void CL_ClearRSAKeys() {
    if (!keysInitialised) return;
    rsa_public_key_clear(&publicKey);
    rsa_private_key_clear(&privateKey);
    keysInitialised = false;
    keysLoaded = false;
}

std::string CL_RSAPublicModulusHex() {
    if (!keysLoaded) return "";
    return RsaText::LowerHex(publicKey.n);
}

std::optional<std::string> CL_RSADecryptHex(const std::string& cipherHex) {
    if (!keysLoaded || !RsaText::IsHexNumber(cipherHex)) return std::nullopt;
    mpz_t cipher;
    mpz_init(cipher);
    std::optional<std::string> result;
    if (mpz_set_str(cipher, cipherHex.c_str(), 16) == 0) {
        uint8_t plain[MAX_DECRYPTED];
        size_t length = sizeof(plain);
        // The blinded form: decryption time must not depend on the private key.
        if (rsa_decrypt_tr(&publicKey, &privateKey, nullptr, RandomBytes, &length, plain, cipher)) {
            mpz_t number;
            mpz_init(number);
            mpz_import(number, length, 1, 1, 0, 0, plain);
            result = RsaText::LowerHex(number);
            mpz_clear(number);
        }
    }
    mpz_clear(cipher);
    return result;
}

} // namespace CL
