/*
 * Exercises the client's RSA key pair, which is kept in the file "pubkey" under the home path:
 * creating it, loading it, replacing an unusable one, and answering a server's challenge with it.
 * The tests compare public moduli to tell whether a key was kept or replaced. The key in memory
 * and the file outlive a single test, so a test starts from what the one before it left. The last
 * one plays the server's part with nettle and GMP, encrypting a number for the client's public key
 * and checking the reply that gets queued.
 */
#include <sys/stat.h>

#include <gmp.h>
#include <nettle/rsa.h>

#include "ConnectionTestSupport.h"
#include "client/connection/cl_rsa.h"

namespace {

using namespace ConnTest;

std::string Modulus() { return CL::CL_RSAPublicModulusHex(); }

// Fixed bytes counting up from 0x5a for the padding of rsa_encrypt, so the same key and message
// give the same cipher. The context argument is unused, hence the nullptr passed for it.
void RandomBytes(void*, size_t length, uint8_t* out) {
    for (size_t i = 0; i < length; i++) out[i] = static_cast<uint8_t>(0x5a + i);
}

TEST(RsaTest, KeyFileIsOwnerOnlyWhateverTheUmaskAndIsReused) {
    // With a mask of 0 the system removes no permission bits, so 0600 can only come from the code
    // that writes the file. The mask belongs to the whole process and is put back at once.
    mode_t old = umask(0);
    CL::CL_GenerateRSAKeys("pubkey");
    umask(old);
    struct stat info{};
    ASSERT_EQ(stat((Home() / "pubkey").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string generated = Modulus();
    // 512 hex digits of 4 bits each make a 2048-bit modulus.
    EXPECT_EQ(generated.size(), 512u);
    EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos);
    Terminal().Clear();
    CL::CL_LoadRSAKeys();
    EXPECT_TRUE(Terminal().Contains("Vessar RSA public-key found."));
    EXPECT_EQ(Modulus(), generated);
}

TEST(RsaTest, EmptyMissingOrCorruptFilesAreReplaced) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        const char* notice;
    };
    const Case cases[] = {
        {"empty", std::string(), "Vessar RSA public-key file not found, regenerating"},
        {"missing", std::nullopt, "Vessar RSA public-key file not found, regenerating"},
        {"corrupt", std::string("(11:private-key(9:rsa-pkcs1(1:n1:x)))"), "Invalid RSA keypair in file, regenerating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = Modulus();
        // The round before leaves a freshly generated key behind. Removing it first is what makes
        // the "missing" row missing; the "empty" row then writes a file of zero bytes.
        unlink((Home() / "pubkey").c_str());
        if (c.contents) Home().WriteFile("pubkey", *c.contents);
        Terminal().Clear();
        CL::CL_LoadRSAKeys();
        EXPECT_TRUE(Terminal().Contains(c.notice));
        EXPECT_TRUE(Terminal().Contains("Vessar RSA keys generated"));
        EXPECT_NE(Modulus(), before);
        EXPECT_GT(Home().ReadFile("pubkey").size(), 0u);
    }
}

TEST(RsaTest, KeyInAPakIsNotThePlayersIdentity) {
    // A valid pair inside the loaded base pak: the pak path sees it, the key loader must not.
    std::string pakKey = Home().ReadFile("pubkey");
    std::string pakModulus = Modulus();
    Paks().WriteFile("ashgrove_0.54.1.vskdir/pubkey", pakKey);
    FS::PakPath::ClearPaks();
    FS_LoadBasePaks();
    // Proves that the reloaded paks do offer the key, without which the check below would pass for
    // the wrong reason.
    ASSERT_TRUE(FS::PakPath::FileExists("pubkey"));
    unlink((Home() / "pubkey").c_str());
    Terminal().Clear();
    CL::CL_LoadRSAKeys();
    EXPECT_TRUE(Terminal().Contains("Vessar RSA public-key file not found, regenerating"));
    EXPECT_NE(Modulus(), pakModulus);
    unlink((Paks() / "ashgrove_0.54.1.vskdir/pubkey").c_str());
    FS::PakPath::ClearPaks();
    FS_LoadBasePaks();
}

TEST(RsaTest, IdentityChallengeIsAnsweredWithTheDecryptedNumber) {
    rsa_public_key key;
    rsa_public_key_init(&key);
    // The exponent must be the one the client's key pair was made with, since only the modulus is
    // fetched from it.
    mpz_set_ui(key.e, 65537);
    ASSERT_EQ(mpz_set_str(key.n, Modulus().c_str(), 16), 0);
    ASSERT_TRUE(rsa_public_key_prepare(&key));
    // The leading zero byte vanishes because the answer is written as a number: 00 12 ab cd ef
    // becomes "12abcdef".
    const uint8_t secret[] = {0x00, 0x12, 0xab, 0xcd, 0xef};
    mpz_t cipher;
    mpz_init(cipher);
    ASSERT_TRUE(rsa_encrypt(&key, nullptr, RandomBytes, sizeof(secret), secret, cipher));
    char* hex = mpz_get_str(nullptr, 16, cipher);
    // Given a null buffer, mpz_get_str allocates the text, so it is copied and then freed.
    std::string cipherHex = hex;
    free(hex);
    mpz_clear(cipher);
    rsa_public_key_clear(&key);

    EXPECT_EQ(CL::CL_RSADecryptHex(cipherHex), std::optional<std::string>("12abcdef"));
    // "1" is valid hex, but 1 raised to any power stays 1, which carries no valid padding.
    for (const char* bad : {"", "zz", "12 34", "1"}) EXPECT_EQ(CL::CL_RSADecryptHex(bad), std::nullopt) << bad;

    CL::CL_ResetConnection();
    std::string output;
    EXPECT_FALSE(CL::CL_HandleServerCommand("pubkey_decrypt " + cipherHex, output));
    ASSERT_EQ(CL::clc.reliableSequence, 1);
    EXPECT_STREQ(CL::clc.reliableCommands[1], "pubkey_identify 12abcdef");
    EXPECT_FALSE(CL::CL_HandleServerCommand("pubkey_decrypt", output));
    EXPECT_FALSE(CL::CL_HandleServerCommand("pubkey_decrypt nothex", output));
    // Still 1: a challenge with no number or an unreadable one queues no reply.
    EXPECT_EQ(CL::clc.reliableSequence, 1);
}

} // namespace
