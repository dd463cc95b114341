// The adaptive Huffman tree shared by the static message code and whole-message compression.
// Every step is part of the wire format: peers build the same static tree node for node.
#include "net/huffman.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "net/msg.h"

namespace {

// Occurrences of each byte value fed to the static trees (1,053,340 in all).
constexpr int staticFrequencies[256] = {
    250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,
    8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,
    21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,
    10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,
    5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,
    1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,
    2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,
    4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,
    23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,
    1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,
    1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,
    1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,
    3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,
    1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,
    1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,
    1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,
};

// Whole-message coding: 12 header bytes stay plain, then a 2-byte length, high byte first.
constexpr int HEADER_BYTES = 12;
constexpr int OUTPUT_AREA = 65536;

huffman_t staticTrees;
// Building them walks about a million tree updates, so it waits for the first message that
// needs them; a start that sends nothing never pays for it.
std::once_flag staticOnce;
std::atomic<bool> staticBuilt{false};
huffStaticTables_t staticTables;

huffNode_t** GetLeaderSlot(huffTree_t* tree) {
    if (tree->freelist) {
        huffNode_t** slot = tree->freelist;
        tree->freelist = reinterpret_cast<huffNode_t**>(*slot);
        return slot;
    }
    return &tree->nodePtrs[tree->blocPtrs++];
}

void FreeLeaderSlot(huffTree_t* tree, huffNode_t** slot) {
    *slot = reinterpret_cast<huffNode_t*>(tree->freelist);
    tree->freelist = slot;
}

// Puts node where child was under parent (the left slot when it held child, else the right),
// or at the root when there is no parent.
void ReplaceChild(huffTree_t* tree, huffNode_t* parent, const huffNode_t* child, huffNode_t* node) {
    if (!parent) {
        tree->tree = node;
    } else if (parent->left == child) {
        parent->left = node;
    } else {
        parent->right = node;
    }
}

// Swaps two nodes' places under their parents. With a shared parent both children stay where they
// were and only the parent pointers are rewritten; that is what the peers do.
void SwapInTree(huffTree_t* tree, huffNode_t* a, huffNode_t* b) {
    huffNode_t* pa = a->parent;
    huffNode_t* pb = b->parent;
    ReplaceChild(tree, pa, a, b);
    ReplaceChild(tree, pb, b, a);
    a->parent = pb;
    b->parent = pa;
}

void SwapInList(huffNode_t* a, huffNode_t* b) {
    huffNode_t* swap = a->next;
    a->next = b->next;
    b->next = swap;
    swap = a->prev;
    a->prev = b->prev;
    b->prev = swap;
    if (a->next == a) a->next = b;
    if (b->next == b) b->next = a;
    if (a->next) a->next->prev = a;
    if (b->next) b->next->prev = b;
    if (a->prev) a->prev->next = a;
    if (b->prev) b->prev->next = b;
}

void Increment(huffTree_t* tree, huffNode_t* node) {
    if (!node) return;
    if (node->next && node->next->weight == node->weight) {
        huffNode_t* leader = *node->head;
        if (leader != node->parent) SwapInTree(tree, leader, node);
        SwapInList(leader, node);
    }
    if (node->prev && node->prev->weight == node->weight) {
        *node->head = node->prev;
    } else {
        *node->head = nullptr;
        FreeLeaderSlot(tree, node->head);
    }
    node->weight++;
    if (node->next && node->next->weight == node->weight) {
        node->head = node->next->head;
    } else {
        node->head = GetLeaderSlot(tree);
        *node->head = node;
    }
    if (node->parent) {
        Increment(tree, node->parent);
        if (node->prev == node->parent) {
            SwapInList(node, node->parent);
            if (*node->head == node) *node->head = node->parent;
        }
    }
}

// Walks from the root by the bits at the cursor; -1 when the input ends first, 0 for a missing child.
int ReadSymbol(const huffTree_t* tree, huffBits_t* in) {
    const huffNode_t* node = tree->tree;
    while (node && node->symbol == HUFF_INTERNAL_NODE) {
        if (in->bit >= in->limitBits) return -1;
        node = Huffman_GetBits(in, 1) ? node->right : node->left;
    }
    return node ? node->symbol : 0;
}

// The NYT escape is followed by the byte's 8 bits, most significant first.
void PutRawByte(huffBits_t* out, int ch) {
    for (int i = 7; i >= 0; i--) Huffman_PutBits(out, (ch >> i) & 1, 1);
}

int GetRawByte(huffBits_t* in) {
    int ch = 0;
    for (int i = 0; i < 8; i++) {
        if (in->bit >= in->limitBits) return -1;
        ch = (ch << 1) | static_cast<int>(Huffman_GetBits(in, 1));
    }
    return ch;
}

// Makes dst the same tree as src, node for node, with its pointers moved into dst's storage.
void CopyTree(huffTree_t* dst, const huffTree_t* src) {
    std::memcpy(dst, src, sizeof(*dst));
    auto node = [&](huffNode_t* p) { return p ? dst->nodeList + (p - src->nodeList) : nullptr; };
    auto slot = [&](huffNode_t** p) { return p ? dst->nodePtrs + (p - src->nodePtrs) : nullptr; };
    bool freeSlot[HUFF_MAX_NODES] = {};
    for (huffNode_t** p = src->freelist; p; p = reinterpret_cast<huffNode_t**>(*p)) freeSlot[p - src->nodePtrs] = true;
    for (int i = 0; i < src->blocPtrs; i++) {
        huffNode_t* held = src->nodePtrs[i];
        dst->nodePtrs[i] = freeSlot[i] ? reinterpret_cast<huffNode_t*>(slot(reinterpret_cast<huffNode_t**>(held))) : node(held);
    }
    for (int i = 0; i < src->blocNode; i++) {
        huffNode_t& n = dst->nodeList[i];
        n.left = node(n.left);
        n.right = node(n.right);
        n.parent = node(n.parent);
        n.next = node(n.next);
        n.prev = node(n.prev);
        n.head = slot(n.head);
    }
    dst->tree = node(src->tree);
    dst->lhead = node(src->lhead);
    dst->ltail = node(src->ltail);
    for (int i = 0; i <= HUFF_NYT; i++) dst->loc[i] = node(src->loc[i]);
    dst->freelist = slot(src->freelist);
}

void BuildStaticCodes() {
    const huffTree_t& tree = staticTrees.compressor;
    for (int symbol = 0; symbol < 256; symbol++) {
        // Collect the path leaf to root, then reverse it into wire order (root first, lowest bit).
        uint32_t reversed = 0;
        int length = 0;
        for (const huffNode_t* node = tree.loc[symbol]; node->parent; node = node->parent) {
            if (length == HUFF_PEEK_BITS) Sys::Error("Huffman_Init: code of byte %i is longer than %i bits", symbol, HUFF_PEEK_BITS);
            reversed = (reversed << 1) | (node->parent->right == node ? 1u : 0u);
            length++;
        }
        staticTables.codes[symbol] = {reversed, length};
        for (uint32_t rest = 0; rest < (1u << (HUFF_PEEK_BITS - length)); rest++) {
            staticTables.decode[reversed | (rest << length)] = static_cast<uint16_t>(symbol | (length << 8));
        }
    }
    constexpr uint32_t peekMask = (1u << HUFF_PEEK_BITS) - 1;
    for (uint32_t index = 0; index < (1u << HUFF_GROUP_BITS); index++) {
        uint32_t group = 0;
        uint32_t count = 0;
        uint32_t length = 0;
        // Bits above HUFF_GROUP_BITS are unknown here: a further code counts only if it ends below them.
        // The first code always fits, since codes are at most HUFF_PEEK_BITS long.
        while (count < 3) {
            uint16_t entry = staticTables.decode[(index >> length) & peekMask];
            uint32_t codeLength = entry >> 8;
            // No length: the escape code, which no byte has, or too few known bits to tell the
            // next code from it (the escape and the longest code share all but their last bit).
            if (codeLength == 0 && count > 0) break;
            if (length + codeLength > HUFF_GROUP_BITS) break;
            group |= static_cast<uint32_t>(entry & 0xff) << (8 + 8 * count);
            count++;
            length += codeLength;
            // Bits that start with the escape read as the single-symbol look-up reads them: a
            // zero that takes no bits.
            if (codeLength == 0) break;
        }
        staticTables.groups[index] = group | count << 6 | length;
    }
}

} // namespace

void Huffman_InitTree(huffTree_t* tree) {
    std::memset(tree, 0, sizeof(*tree));
    huffNode_t* nyt = &tree->nodeList[tree->blocNode++];
    nyt->symbol = HUFF_NYT;
    tree->tree = tree->lhead = tree->ltail = tree->loc[HUFF_NYT] = nyt;
}

void Huffman_AddRef(huffTree_t* tree, uint8_t ch) {
    if (tree->loc[ch]) {
        Increment(tree, tree->loc[ch]);
        return;
    }
    huffNode_t* leaf = &tree->nodeList[tree->blocNode++];
    huffNode_t* inner = &tree->nodeList[tree->blocNode++];
    huffNode_t* nyt = tree->lhead;

    inner->symbol = HUFF_INTERNAL_NODE;
    inner->weight = 1;
    inner->next = nyt->next;
    if (nyt->next && nyt->next->weight == 1) {
        inner->head = nyt->next->head;
    } else {
        inner->head = GetLeaderSlot(tree);
        *inner->head = inner;
    }
    if (nyt->next) nyt->next->prev = inner;
    nyt->next = inner;
    inner->prev = nyt;

    leaf->symbol = ch;
    leaf->weight = 1;
    leaf->next = inner;
    inner->prev = leaf;
    leaf->head = inner->head;
    nyt->next = leaf;
    leaf->prev = nyt;

    huffNode_t* parent = nyt->parent;
    ReplaceChild(tree, parent, nyt, inner);
    inner->right = leaf;
    inner->left = nyt;
    inner->parent = parent;
    nyt->parent = leaf->parent = inner;
    tree->loc[ch] = leaf;
    Increment(tree, parent);
}

void Huffman_SendPath(const huffNode_t* node, const huffNode_t* child, huffBits_t* out) {
    if (node->parent) Huffman_SendPath(node->parent, node, out);
    if (child) Huffman_PutBits(out, node->right == child ? 1 : 0, 1);
}

void Huffman_Transmit(const huffTree_t* tree, int ch, huffBits_t* out) {
    const huffNode_t* leaf = tree->loc[ch];
    if (!leaf) {
        Huffman_Transmit(tree, HUFF_NYT, out);
        PutRawByte(out, ch);
        return;
    }
    if (leaf->parent) Huffman_SendPath(leaf->parent, leaf, out);
}

// Both trees see the same sequence of additions, so building one and copying it is the same.
void Huffman_BuildStatic(huffman_t* trees) {
    Huffman_InitTree(&trees->compressor);
    for (int ch = 0; ch < 256; ch++) {
        for (int n = 0; n < staticFrequencies[ch]; n++) Huffman_AddRef(&trees->compressor, static_cast<uint8_t>(ch));
    }
    CopyTree(&trees->decompressor, &trees->compressor);
}

void Huffman_Init() {
    std::call_once(staticOnce, [] {
        Huffman_BuildStatic(&staticTrees);
        BuildStaticCodes();
        staticBuilt.store(true, std::memory_order_release);
    });
}

bool Huffman_IsBuilt() {
    return staticBuilt.load(std::memory_order_acquire);
}

const huffman_t& Huffman_Static() {
    Huffman_Init();
    return staticTrees;
}

// A message read before any MSG_Init (one filled straight from a socket) still needs the code.
const huffStaticTables_t& Huffman_StaticTables() {
    if (!staticBuilt.load(std::memory_order_acquire)) Huffman_Init();
    return staticTables;
}

bool Huffman_CompressMessage(msg_t* msg) {
    if (msg->cursize <= HEADER_BYTES) return true;
    int payload = msg->cursize - HEADER_BYTES;
    int room = msg->maxsize - HEADER_BYTES;
    if (room > OUTPUT_AREA) room = OUTPUT_AREA;
    if (payload > 0xffff) {
        Log::Warn("Huffman_CompressMessage: payload of %i bytes is too long", payload);
        return false;
    }

    huffTree_t tree;
    Huffman_InitTree(&tree);
    uint8_t output[OUTPUT_AREA];
    std::memset(output, 0, sizeof(output));
    huffBits_t out{output, 16, room * 8};
    output[0] = static_cast<uint8_t>(payload >> 8);
    output[1] = static_cast<uint8_t>(payload & 0xff);
    const uint8_t* input = msg->data + HEADER_BYTES;
    for (int i = 0; i < payload; i++) {
        Huffman_Transmit(&tree, input[i], &out);
        Huffman_AddRef(&tree, input[i]);
    }
    out.bit += 8;
    int length = out.bit / 8;
    if (length > room) {
        Log::Warn("Huffman_CompressMessage: %i compressed bytes don't fit in %i", length, room);
        return false;
    }
    std::memcpy(msg->data + HEADER_BYTES, output, length);
    msg->cursize = length + HEADER_BYTES;
    return true;
}

void Huffman_DecompressMessage(msg_t* msg) {
    if (msg->cursize <= HEADER_BYTES) return;
    int received = (msg->cursize < msg->maxsize ? msg->cursize : msg->maxsize) - HEADER_BYTES;
    if (received <= 0) return;
    const uint8_t* input = msg->data + HEADER_BYTES;
    int declared = input[0] * 256 + (received > 1 ? input[1] : 0);
    if (declared > msg->maxsize - HEADER_BYTES) declared = msg->maxsize - HEADER_BYTES;

    huffTree_t tree;
    Huffman_InitTree(&tree);
    uint8_t output[OUTPUT_AREA];
    std::memset(output, 0, sizeof(output));
    huffBits_t in{msg->data + HEADER_BYTES, 16, received * 8};
    for (int i = 0; i < declared; i++) {
        int ch = ReadSymbol(&tree, &in);
        if (ch == HUFF_NYT) ch = GetRawByte(&in);
        if (ch < 0) break;
        output[i] = static_cast<uint8_t>(ch);
        Huffman_AddRef(&tree, static_cast<uint8_t>(ch));
    }
    std::memcpy(msg->data + HEADER_BYTES, output, declared);
    msg->cursize = declared + HEADER_BYTES;
}
