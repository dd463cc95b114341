/*
 * Compares the MD5, SHA-256, AES-256 and Base64 functions with known vectors, then probes their
 * limits: buffer bounds, padding, key sizes and malformed input. Small helpers turn text or hex
 * into byte vectors and back, so inputs and expectations can be written as strings. Output vectors
 * often start with leftover bytes, which shows whether a call replaces, empties or leaves them.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/Crypto.h"
#include "framework/Md5.h"

namespace {

using Crypto::Data;

Data Bytes(const std::string& text) {
    return Data(text.begin(), text.end());
}

// Reads two digits per byte, so "0a1" gives the single byte 10 and drops the odd digit. Writing
// the bound as i + 1 < size() keeps an empty string from wrapping round, as size() - 1 would.
Data Hex(const std::string& hex) {
    Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const Data& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// FIPS-197 appendix C.3 key.
const Data fipsKey = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(Md5Test, RfcTestSuite) {
    // RFC 1321 appendix A.5.
    const struct { std::string text; const char* digest; } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        // MD5HexString appends to the text already in the buffer, so the buffer has to start as an
        // empty string.
        char out[64] = "";
        MD5HexString(c.text.data(), static_cast<int>(c.text.size()), out, sizeof(out));
        EXPECT_STREQ(out, c.digest) << c.text;
    }
}

TEST(Md5Test, IncrementalUpdatesGiveTheDigestOfTheWhole) {
    MD5Context context;
    MD5Update(context, "message ", 8);
    MD5Update(context, "digest", 6);
    uint8_t digest[MD5_DIGEST_BYTES];
    MD5Final(digest, context);
    EXPECT_EQ(ToHex(Data(digest, digest + 16)), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Md5Test, HexStringAppendsWithinTheBound) {
    char out[40] = "id-";
    MD5HexString("abc", 3, out, sizeof(out));
    EXPECT_STREQ(out, "id-900150983CD24FB0D6963F7D28E17F72");

    // Eight bytes hold the "x", six digits and the terminator; the other 26 digits are cut off.
    char small[8] = "x";
    MD5HexString("abc", 3, small, sizeof(small));
    EXPECT_STREQ(small, "x900150");
}

// The digest of the empty text starts with bytes D4 1D 8C D9, read as 0xd98c1dd4. XOR with the
// next words 0x04b2008f, 0x980980e9 and 0x7e42f8ec gives 0x3b75655e. A length of -1 counts as
// empty, whatever the text.
TEST(Md5Test, XorChecksumFoldsTheLittleEndianWords) {
    // Folded from the RFC digests above (computed with Python's hashlib while writing the test).
    EXPECT_EQ(MD5XorChecksum("", 0), 0x3b75655eu);
    EXPECT_EQ(MD5XorChecksum("abc", 3), 0x275fa452u);
    EXPECT_EQ(MD5XorChecksum("abc", -1), 0x3b75655eu);
}

TEST(Sha256Test, KnownDigests) {
    // FIPS 180-2 appendix B and the digest of nothing.
    EXPECT_EQ(ToHex(Crypto::DigestSHA256(Bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes the text leaves too little room for the padding mark and the 8-byte length in
    // its 64-byte block, so a second block is hashed.
    EXPECT_EQ(ToHex(Crypto::DigestSHA256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(ToHex(Crypto::DigestSHA256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Aes256Test, EncryptsEachBlockAndAddsPadding) {
    Data out;
    ASSERT_TRUE(Crypto::EncryptAES256(Hex("00112233445566778899aabbccddeeff"), fipsKey, out));
    // FIPS-197 C.3 ciphertext, then a whole block of padding (sixteen bytes of 16).
    EXPECT_EQ(ToHex(out), "8ea2b7ca516745bfeafc49904b496089" "9f3b7504926f8bd36e3118e903a4cd4a");

    ASSERT_TRUE(Crypto::EncryptAES256(Bytes("abc"), fipsKey, out));
    EXPECT_EQ(ToHex(out), "d1d00088422280392f0e2568ada86436");
}

TEST(Aes256Test, PaddedLengths) {
    // The cipher length is (plain / 16 + 1) * 16: 15 bytes need one byte of padding and stay at
    // 16, while 16 bytes gain a full block and become 32.
    const struct { std::size_t plain, cipher; } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}};
    for (const auto& c : cases) {
        Data plain(c.plain, 'p');
        Data cipher, back;
        ASSERT_TRUE(Crypto::EncryptAES256(plain, fipsKey, cipher));
        EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
        ASSERT_TRUE(Crypto::DecryptAES256(cipher, fipsKey, back));
        EXPECT_EQ(back, plain) << c.plain;
    }
}

TEST(Aes256Test, EqualBlocksGiveEqualCiphertext) {
    Data out;
    ASSERT_TRUE(Crypto::EncryptAES256(Hex("00112233445566778899aabbccddeeff" "00112233445566778899aabbccddeeff"), fipsKey, out));
    ASSERT_EQ(out.size(), 48u);
    // Blocks are encrypted independently, without chaining, so a repeated block repeats in the
    // result.
    EXPECT_EQ(Data(out.begin(), out.begin() + 16), Data(out.begin() + 16, out.begin() + 32));
}

TEST(Aes256Test, RefusesBadKeysAndLengths) {
    Data out{1, 2, 3};
    EXPECT_FALSE(Crypto::EncryptAES256(Bytes("abc"), Data(31, 0), out));
    EXPECT_EQ(out, (Data{1, 2, 3})) << "nothing is done";
    EXPECT_FALSE(Crypto::EncryptAES256(Bytes("abc"), Data(33, 0), out));

    // The key must be 32 bytes and the cipher a non-empty multiple of 16, since even empty text
    // encrypts to one block. Unlike the refused encryption above, these refusals leave the output
    // empty.
    EXPECT_FALSE(Crypto::DecryptAES256(Data(16, 0), Data(31, 0), out));
    EXPECT_FALSE(Crypto::DecryptAES256(Data(20, 0), fipsKey, out));
    EXPECT_FALSE(Crypto::DecryptAES256({}, fipsKey, out));
    EXPECT_TRUE(out.empty());
}

// The last byte n must lie between 1 and 16, and the last n bytes must all equal n. An ending of
// 01 02 03 asks for three bytes of 03 and so fails.
TEST(Aes256Test, DecryptChecksEveryPaddingByte) {
    // Blocks encrypted under the FIPS key with Python's cryptography package; plaintexts in the comments.
    const struct { const char* cipher; bool valid; const char* plain; } cases[] = {
        {"d1d00088422280392f0e2568ada86436", true, "616263"},                        // "abc" + 13 x 0x0d
        {"c8e2206170e9a44ae090e701313a618d", true, "6161616161616161616161616161"}, // 14 x 'a' + 02 02
        {"fe139215abf85de7993ba7b4ef1a556b", false, ""},                             // ... 01 02 03
        {"ac67e08f1d448ce61ca7f9d3800896b2", false, ""},                             // ... 00
        {"0799f68de977c2cf30c0f1f5be519e5b", false, ""},                             // ... 11 (longer than a block)
        {"8ea2b7ca516745bfeafc49904b496089", false, ""},                             // ... ff (longer than the text)
    };
    for (const auto& c : cases) {
        Data out{9};
        EXPECT_EQ(Crypto::DecryptAES256(Hex(c.cipher), fipsKey, out), c.valid) << c.cipher;
        EXPECT_EQ(ToHex(out), c.plain) << c.cipher;
    }
}

TEST(Aes256Test, WrongKeyIsRefused) {
    Data cipher, out;
    ASSERT_TRUE(Crypto::EncryptAES256(Bytes("rcon status"), fipsKey, cipher));
    Data otherKey = fipsKey;
    otherKey[0] ^= 1;
    EXPECT_FALSE(Crypto::DecryptAES256(cipher, otherKey, out));
    EXPECT_TRUE(out.empty());
}

TEST(Base64Test, RfcVectorsBothWays) {
    // RFC 4648 section 10.
    const struct { const char* data; const char* text; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crypto::EncodeBase64(Bytes(c.data)), Bytes(c.text)) << c.data;
        Data decoded{1};
        EXPECT_TRUE(Crypto::DecodeBase64(Bytes(c.text), decoded)) << c.text;
        EXPECT_EQ(decoded, Bytes(c.data)) << c.text;
    }
}

TEST(Base64Test, EncodesEveryByteAndNoLineBreaks) {
    Data all;
    for (int i = 0; i < 256; i++) all.push_back(static_cast<uint8_t>(i));
    Data text = Crypto::EncodeBase64(all);
    // 256 bytes are 85 groups of three and one byte over: 85 * 4 + 4 = 344 characters.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(std::string(text.begin(), text.end()).find('\n'), std::string::npos);
    Data back;
    ASSERT_TRUE(Crypto::DecodeBase64(text, back));
    EXPECT_EQ(back, all);
}

TEST(Base64Test, RefusesMalformedText) {
    // In turn: one pad character too few, a lone symbol with only 6 bits, a character outside the
    // alphabet, data after the padding, and padding in the middle.
    for (const char* text : {"Zg=", "Z", "Zm9v!", "Zg==Zg", "Zm9v=A=="}) {
        Data out{1};
        EXPECT_FALSE(Crypto::DecodeBase64(Bytes(text), out)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

} // namespace
