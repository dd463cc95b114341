#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MsgTestSupport.h"
#include "net/huffman.h"
#include "net/msg.h"

namespace {

// The code of a leaf read off a tree, root first.
std::string TreeCode(const huffTree_t& tree, int symbol) {
    std::string reversed;
    for (const huffNode_t* node = tree.loc[symbol]; node->parent; node = node->parent) {
        reversed += node->parent->right == node ? '1' : '0';
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

// A message over a buffer of exactly maxsize bytes, so AddressSanitizer sees any read past it.
struct ExactMessage {
    explicit ExactMessage(const std::vector<uint8_t>& bytes, int maxsize)
        : buffer(new uint8_t[maxsize]) {
        std::memset(buffer.get(), 0, maxsize);
        int size = std::min(static_cast<int>(bytes.size()), maxsize);
        if (size > 0) std::memcpy(buffer.get(), bytes.data(), size);
        std::memset(&msg, 0, sizeof(msg));
        msg.data = buffer.get();
        msg.maxsize = maxsize;
        msg.cursize = size;
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(msg.data, msg.data + msg.cursize); }
    std::unique_ptr<uint8_t[]> buffer;
    msg_t msg;
};

// 12 plain bytes, as in the out-of-band connect packet, then the payload.
std::vector<uint8_t> WithHeader(const std::string& payload) {
    std::string packet = "\xff\xff\xff\xff" "connect " + payload;
    return std::vector<uint8_t>(packet.begin(), packet.end());
}

std::vector<uint8_t> Compressed(const std::string& payload) {
    ExactMessage message(WithHeader(payload), MAX_MSGLEN);
    EXPECT_TRUE(Huffman_CompressMessage(&message.msg));
    return message.Bytes();
}

// True when the bytes after the header are a prefix of the text followed only by zeros.
bool PrefixThenZeros(const std::vector<uint8_t>& got, const std::string& text) {
    std::size_t decoded = 0;
    while (12 + decoded < got.size() && decoded < text.size() && got[12 + decoded] == static_cast<uint8_t>(text[decoded])) decoded++;
    for (std::size_t i = 12 + decoded; i < got.size(); i++) {
        if (got[i] != 0) return false;
    }
    return true;
}

const char* const CONNECT_TEXT =
    "\"\\cl_voipProtocol\\opus\\cl_guid\\0123456789ABCDEF0123456789ABCDEF\\protocol\\86\\qport\\31337"
    "\\challenge\\-1827362\\name\\Unnamed Player\\rate\\25000\\snaps\\40\\color1\\4\"";

TEST(HuffmanStatic, TreesAreIdenticalAndCoverEveryByte) {
    const huffman_t& trees = Huffman_Static();
    ASSERT_TRUE(Huffman_IsBuilt());
    std::size_t shortest = 99;
    int shortestSymbol = -1;
    for (int symbol = 0; symbol < 256; symbol++) {
        ASSERT_NE(trees.compressor.loc[symbol], nullptr) << symbol;
        ASSERT_NE(trees.decompressor.loc[symbol], nullptr) << symbol;
        std::string code = TreeCode(trees.compressor, symbol);
        EXPECT_EQ(code, TreeCode(trees.decompressor, symbol)) << symbol;
        if (code.size() < shortest) {
            shortest = code.size();
            shortestSymbol = symbol;
        }
    }
    EXPECT_EQ(shortestSymbol, 0);
    EXPECT_EQ(trees.compressor.blocNode, 1 + 2 * 256);
    // Node for node: same shape, weights, list order and blocks in each tree's own storage.
    const huffTree_t& a = trees.compressor;
    const huffTree_t& b = trees.decompressor;
    EXPECT_EQ(a.blocNode, b.blocNode);
    EXPECT_EQ(a.blocPtrs, b.blocPtrs);
    EXPECT_EQ(a.tree - a.nodeList, b.tree - b.nodeList);
    auto index = [](const huffTree_t& t, const huffNode_t* n) { return n ? n - t.nodeList : -1; };
    for (int i = 0; i < a.blocNode; i++) {
        const huffNode_t& x = a.nodeList[i];
        const huffNode_t& y = b.nodeList[i];
        ASSERT_EQ(x.weight, y.weight) << i;
        ASSERT_EQ(x.symbol, y.symbol) << i;
        ASSERT_EQ(index(a, x.left), index(b, y.left)) << i;
        ASSERT_EQ(index(a, x.right), index(b, y.right)) << i;
        ASSERT_EQ(index(a, x.parent), index(b, y.parent)) << i;
        ASSERT_EQ(index(a, x.next), index(b, y.next)) << i;
        ASSERT_EQ(index(a, x.prev), index(b, y.prev)) << i;
        // Only NYT, whose weight never grows, has no block.
        ASSERT_EQ(x.head == nullptr, y.head == nullptr) << i;
        if (!x.head) continue;
        ASSERT_EQ(x.head - a.nodePtrs, y.head - b.nodePtrs) << i;
        ASSERT_EQ(index(a, *x.head), index(b, *y.head)) << i;
    }
    // The static trees keep adapting like any other: a copy must behave the same afterwards.
    auto copy = std::make_unique<huffman_t>(trees);
    Huffman_BuildStatic(copy.get());
    for (int n = 0; n < 3000; n++) {
        Huffman_AddRef(&copy->compressor, static_cast<uint8_t>(n * 7));
        Huffman_AddRef(&copy->decompressor, static_cast<uint8_t>(n * 7));
    }
    for (int symbol = 0; symbol < 256; symbol++) EXPECT_EQ(TreeCode(copy->compressor, symbol), TreeCode(copy->decompressor, symbol));
}

// The independent model's codes; its CTest check (net_huffman_reference) keeps the file honest.
TEST(HuffmanStatic, CodesEqualTheIndependentModel) {
    const huffman_t& trees = Huffman_Static();
    ASSERT_EQ(NetTest::ReferenceCodes()[255].empty(), false) << "huffman_codes.txt not read";
    for (int symbol = 0; symbol < 256; symbol++) {
        const std::string& expected = NetTest::ReferenceCodes()[symbol];
        EXPECT_EQ(TreeCode(trees.compressor, symbol), expected) << symbol;
        // The precomputed table and the table-driven decoder must give the same bits.
        const huffStaticTables_t& tables = Huffman_StaticTables();
        const huffCode_t& code = tables.codes[symbol];
        std::string tableBits;
        for (int i = 0; i < code.length; i++) tableBits += (code.bits >> i) & 1 ? '1' : '0';
        EXPECT_EQ(tableBits, expected) << symbol;
        uint32_t index = 0;
        for (std::size_t i = 0; i < expected.size(); i++) index |= (expected[i] == '1' ? 1u : 0u) << i;
        // Whatever bits follow the code, the decoder finds the symbol and its length.
        for (uint32_t rest : {0u, (1u << HUFF_PEEK_BITS) - 1}) {
            uint16_t entry = tables.decode[(index | (rest << expected.size())) & ((1u << HUFF_PEEK_BITS) - 1)];
            EXPECT_EQ(entry & 0xff, symbol);
            EXPECT_EQ(entry >> 8, static_cast<int>(expected.size()));
        }
    }
}

// Worked out by hand: the first byte is NYT (the empty code of the lone root) plus its 8 bits,
// most significant first; from then on 'a' is the root's right child, code 1.
TEST(HuffmanCompress, HandWorkedPayloads) {
    struct Case {
        std::string payload;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"a", {0x00, 0x01, 0x86, 0x00}},
        {"aaa", {0x00, 0x03, 0x86, 0x03}},
        // 'b' follows NYT, the root's left child: bit 0, then 0x62.
        {"ab", {0x00, 0x02, 0x86, 0x8c, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Compressed(c.payload);
        std::vector<uint8_t> expected = WithHeader("");
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(bytes, expected) << c.payload;
    }
}

TEST(HuffmanCompress, RoundTripsPayloads) {
    std::mt19937 random(7);
    std::vector<std::string> payloads = {CONNECT_TEXT, std::string(300, 'x'), std::string(1, '\0')};
    std::string binary;
    for (int i = 0; i < 5000; i++) binary += static_cast<char>(random() & 0xff);
    payloads.push_back(binary);
    for (const std::string& payload : payloads) {
        std::vector<uint8_t> packed = Compressed(payload);
        ASSERT_EQ(packed[12] * 256 + packed[13], static_cast<int>(payload.size()));
        ExactMessage message(packed, MAX_MSGLEN);
        Huffman_DecompressMessage(&message.msg);
        EXPECT_EQ(message.Bytes(), WithHeader(payload)) << payload.size();
    }
    // n identical bytes: after the first, the codes only get shorter.
    EXPECT_LT(Compressed(std::string(1000, 'z')).size(), 12u + 2 + 1 + 1000 / 8 + 2);
}

TEST(HuffmanCompress, ShortMessagesAreLeftAlone) {
    for (int size : {0, 5, 12}) {
        std::vector<uint8_t> bytes(size, 0x41);
        ExactMessage compress(bytes, 12 + 1);
        compress.msg.cursize = size;
        EXPECT_TRUE(Huffman_CompressMessage(&compress.msg));
        EXPECT_EQ(compress.Bytes(), bytes);
        ExactMessage decompress(bytes, 12 + 1);
        decompress.msg.cursize = size;
        Huffman_DecompressMessage(&decompress.msg);
        EXPECT_EQ(decompress.Bytes(), bytes);
    }
}

TEST(HuffmanCompress, RefusesOutputThatDoesNotFit) {
    std::mt19937 random(3);
    std::string noise;
    for (int i = 0; i < 200; i++) noise += static_cast<char>(random() & 0xff);
    std::vector<uint8_t> original = WithHeader(noise);
    // Random bytes grow when coded; the buffer ends right after the plain payload.
    ExactMessage message(original, static_cast<int>(original.size()) + 4);
    EXPECT_FALSE(Huffman_CompressMessage(&message.msg));
    EXPECT_EQ(message.Bytes(), original);
}

TEST(HuffmanDecompress, DeclaredLengthIsBoundedByInputAndRoom) {
    std::vector<uint8_t> packed = Compressed(CONNECT_TEXT);
    int payload = static_cast<int>(std::strlen(CONNECT_TEXT));

    // Declared 0: nothing but the header remains.
    std::vector<uint8_t> empty = WithHeader("");
    empty.insert(empty.end(), {0x00, 0x00, 0x86});
    ExactMessage none(empty, MAX_MSGLEN);
    Huffman_DecompressMessage(&none.msg);
    EXPECT_EQ(none.msg.cursize, 12);

    // Declared longer than the input holds: decoding stops where the input ends, the rest is zero.
    std::vector<uint8_t> longer = packed;
    longer[12] = 0x01;
    longer[13] = 0x00;
    ExactMessage stretched(longer, MAX_MSGLEN);
    Huffman_DecompressMessage(&stretched.msg);
    ASSERT_EQ(stretched.msg.cursize, 12 + 256);
    std::vector<uint8_t> got = stretched.Bytes();
    EXPECT_EQ(std::string(got.begin() + 12, got.begin() + 12 + payload), CONNECT_TEXT);
    // The padding bits may still decode into a few symbols before the input runs out.
    for (int i = 12 + payload + 16; i < 12 + 256; i++) ASSERT_EQ(got[i], 0) << i;

    // Declared beyond maxsize - 12 is lowered to it.
    std::vector<uint8_t> huge = packed;
    huge[12] = 0xff;
    huge[13] = 0xff;
    ExactMessage capped(huge, 200);
    Huffman_DecompressMessage(&capped.msg);
    EXPECT_EQ(capped.msg.cursize, 200);
    got = capped.Bytes();
    EXPECT_EQ(std::string(got.begin() + 12, got.begin() + 12 + payload), CONNECT_TEXT);
}

// Every cut of a real connect payload, in a buffer that ends where the cut does.
TEST(HuffmanDecompress, TruncatedConnectNeverReadsPastItsEnd) {
    std::vector<uint8_t> packed = Compressed(CONNECT_TEXT);
    ASSERT_LT(packed.size(), 200u);
    for (std::size_t cut = 14; cut < packed.size(); cut++) {
        std::vector<uint8_t> part(packed.begin(), packed.begin() + cut);
        ExactMessage exact(part, static_cast<int>(cut));
        Huffman_DecompressMessage(&exact.msg);
        EXPECT_EQ(exact.msg.cursize, static_cast<int>(cut));

        ExactMessage roomy(part, MAX_MSGLEN);
        roomy.msg.cursize = static_cast<int>(cut);
        Huffman_DecompressMessage(&roomy.msg);
        std::vector<uint8_t> got = roomy.Bytes();
        ASSERT_EQ(got.size(), 12 + std::strlen(CONNECT_TEXT));
        EXPECT_TRUE(PrefixThenZeros(got, CONNECT_TEXT)) << "cut " << cut;
    }
}

} // namespace
