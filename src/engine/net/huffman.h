// Adaptive Huffman trees: the static code of bit-stream messages and whole-message compression.
#pragma once

#include <cstdint>

struct msg_t;

constexpr int HUFF_NYT = 256;
constexpr int HUFF_INTERNAL_NODE = 257;
constexpr int HUFF_MAX_NODES = 768;

struct huffNode_t {
    huffNode_t* left;
    huffNode_t* right;
    huffNode_t* parent;
    huffNode_t* next;
    huffNode_t* prev;
    huffNode_t** head;
    int weight;
    int symbol;
};

struct huffTree_t {
    int blocNode;
    int blocPtrs;
    huffNode_t* tree;
    huffNode_t* lhead;
    huffNode_t* ltail;
    huffNode_t* loc[HUFF_NYT + 1];
    huffNode_t** freelist;
    huffNode_t nodeList[HUFF_MAX_NODES];
    huffNode_t* nodePtrs[HUFF_MAX_NODES];
};

struct huffman_t {
    huffTree_t compressor;
    huffTree_t decompressor;
};

// A bit cursor over a byte array; bits at or beyond limitBits are neither written nor read (reads give 0).
struct huffBits_t {
    uint8_t* data;
    int bit;
    int limitBits;
};

// Puts count (0..32) bits of value, lowest first; a bit put at bit 0 of a byte first clears that byte.
inline void Huffman_PutBits(huffBits_t* out, uint32_t value, int count) {
    while (count > 0) {
        int byte = out->bit >> 3;
        int offset = out->bit & 7;
        int take = count < 8 - offset ? count : 8 - offset;
        if (out->bit + take <= out->limitBits) {
            if (offset == 0) out->data[byte] = 0;
            out->data[byte] |= static_cast<uint8_t>((value & ((1u << take) - 1)) << offset);
        }
        value >>= take;
        count -= take;
        out->bit += take;
    }
}

// Gets count (0..32) bits, lowest first.
inline uint32_t Huffman_GetBits(huffBits_t* in, int count) {
    uint32_t value = 0;
    int got = 0;
    while (got < count) {
        int byte = in->bit >> 3;
        int offset = in->bit & 7;
        int take = count - got < 8 - offset ? count - got : 8 - offset;
        if (in->bit + take <= in->limitBits) value |= ((static_cast<uint32_t>(in->data[byte]) >> offset) & ((1u << take) - 1)) << got;
        got += take;
        in->bit += take;
    }
    return value;
}

// Resets a tree to the empty tree whose only node is NYT.
void Huffman_InitTree(huffTree_t* tree);
// Counts one more occurrence of a byte, adapting the tree.
void Huffman_AddRef(huffTree_t* tree, uint8_t ch);
// Appends the code of ch (NYT and 8 raw bits when the byte has no leaf yet).
void Huffman_Transmit(const huffTree_t* tree, int ch, huffBits_t* out);
// Appends the path from the root down to child, whose parent is node.
void Huffman_SendPath(const huffNode_t* node, const huffNode_t* child, huffBits_t* out);

// Builds both trees of the static code from the fixed byte frequencies.
void Huffman_BuildStatic(huffman_t* trees);
// Builds the process-wide static trees once; later calls do nothing.
void Huffman_Init();
bool Huffman_IsBuilt();
const huffman_t& Huffman_Static();

// The static code as tables for the message writer and reader, filled by Huffman_Init.
// Codes are at most HUFF_PEEK_BITS long, first bit lowest, so one look-up decodes a symbol.
constexpr int HUFF_PEEK_BITS = 11;
// The group table decodes up to three symbols per look-up. Text codes are near 8 bits long under
// this code, so it takes 16 bits for two of them; the table then lives in the second-level cache.
constexpr int HUFF_GROUP_BITS = 16;
static_assert(HUFF_GROUP_BITS >= HUFF_PEEK_BITS, "a group look-up decodes its first symbol whole");
struct huffCode_t {
    uint32_t bits;
    int length;
};
struct huffStaticTables_t {
    huffCode_t codes[256];
    // Indexed by the next HUFF_PEEK_BITS bits: symbol in the low byte, code length above it.
    uint16_t decode[1 << HUFF_PEEK_BITS];
    // Indexed by the next HUFF_GROUP_BITS bits: the total code length of the one to three symbols
    // whose codes lie wholly inside them in bits 0-5 (so the decoder shifts by the entry as it is),
    // their count in bits 6-7, and the symbols a byte each from bit 8.
    uint32_t groups[1 << HUFF_GROUP_BITS];
};
// Builds them first when needed.
const huffStaticTables_t& Huffman_StaticTables();

// Codes the bytes from 12 on with a fresh adaptive tree; the first 12 bytes stay as they are.
// Returns false, leaving the message as it was, when the compressed form does not fit in maxsize.
bool Huffman_CompressMessage(msg_t* msg);
// Decodes the bytes from 12 on; never reads past cursize, and declared bytes the input lacks are zero.
void Huffman_DecompressMessage(msg_t* msg);
