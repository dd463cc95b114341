// The static Huffman code against zlib on the same payloads, entity delta coding, and the
// start-up cost of building the static trees.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "Compare.h"
#include "net/huffman.h"
#include "net/msg.h"

namespace {

// Room for the largest benchmark message; the engine's own messages stop at 32768 bytes.
constexpr int BIG_BUFFER = 1 << 21;

// The message points into the caller's buffer, which must outlive it and not be resized. The limit
// is raised after MSG_Init, which is not told the size of the buffer.
msg_t BigMessage(std::vector<uint8_t>& buffer) {
    buffer.assign(BIG_BUFFER, 0);
    msg_t msg;
    MSG_Init(&msg, buffer.data());
    msg.maxsize = BIG_BUFFER;
    return msg;
}

// Draws from the generator in a fixed order, so the same seed gives the same entities. Fields not
// set here stay zero.
entityState_t MovingEntity(int number, std::mt19937& random) {
    entityState_t s{};
    s.number = number;
    s.eType = 1 + random() % 6;
    s.pos.trType = 2;
    s.pos.trTime = 120000 + random() % 500;
    s.pos.trBase[0] = static_cast<float>(random() % 4000) - 2000.0f;
    s.pos.trBase[1] = static_cast<float>(random() % 4000) * 0.5f;
    s.pos.trBase[2] = 24.0f;
    s.pos.trDelta[0] = static_cast<float>(random() % 640) * 0.25f;
    s.apos.trBase[1] = static_cast<float>(random() % 360);
    s.origin[0] = s.pos.trBase[0];
    s.origin[1] = s.pos.trBase[1];
    s.modelindex = random() % 256;
    s.clientNum = number % 64;
    s.weapon = random() % 12;
    s.legsAnim = random() % 1024;
    s.torsoAnim = random() % 1024;
    return s;
}

// The bytes the message code sees for a snapshot: each value of the delta-coded fields of 256
// moving entities against their baselines, whole bytes only, as the writer hands them over.
std::vector<uint8_t> SnapshotPayload() {
    std::mt19937 random(5);
    std::vector<uint8_t> payload;
    // Appends the low bytes first: put(0x1234, 2) adds 0x34, then 0x12.
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) payload.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    for (int number = 0; number < 256; number++) {
        entityState_t base = MovingEntity(number, random);
        entityState_t now = base;
        now.pos.trTime += 50;
        now.pos.trBase[0] += 3.25f;
        now.origin[0] = now.pos.trBase[0];
        // Entities 0, 3, 6 and so on also get a changed animation, so the deltas are not all of
        // one shape.
        if (number % 3 == 0) now.legsAnim ^= 128;
        put(number, 1);  // 13 bits: 5 raw, one coded byte
        // Ends as the index of the last differing field plus one, or 0 if none differ. If fields 1
        // and 5 differ, lc is 6 and the loop below looks at fields 0 to 5.
        int lc = 0;
        for (std::size_t i = 0; i < entityStateFields.size(); i++) {
            uint32_t a, b;
            // Fields are compared as raw 4-byte patterns through their offsets, floats included,
            // so no conversion can hide or invent a change.
            std::memcpy(&a, reinterpret_cast<uint8_t*>(&base) + entityStateFields[i].offset, 4);
            std::memcpy(&b, reinterpret_cast<uint8_t*>(&now) + entityStateFields[i].offset, 4);
            if (a != b) lc = static_cast<int>(i) + 1;
        }
        put(lc, 1);
        for (int i = 0; i < lc; i++) {
            const netField_t& field = entityStateFields[i];
            uint32_t a, b;
            std::memcpy(&a, reinterpret_cast<uint8_t*>(&base) + field.offset, 4);
            std::memcpy(&b, reinterpret_cast<uint8_t*>(&now) + field.offset, 4);
            if (a == b) continue;
            // A width of 0 marks a float, which takes all 4 bytes. Other widths are rounded up to
            // whole bytes: 8 bits give 1 byte, 10 bits give (10 + 7) / 8 = 2.
            put(b, field.bits == 0 ? 4 : (field.bits + 7) / 8);
        }
    }
    return payload;
}

// A game state's worth of text: server and system info, model and sound names, player infos
// and chat lines, each distinct as on a real server.
std::vector<uint8_t> TextPayload() {
    static const char* const weapons[] = {"rifle", "shotgun", "blaster", "chaingun", "flamer", "lcannon", "mdriver", "prifle", "lgun", "psaw"};
    static const char* const words[] = {"nice", "shot", "anyone", "defend", "base", "the", "alien", "eggs", "are", "under",
                                        "attack", "build", "more", "turrets", "near", "reactor", "gg", "rush", "now", "lol"};
    std::mt19937 random(21);
    std::string text;
    // Ends each string with a zero byte, so the terminators are part of the payload too.
    auto line = [&](const std::string& s) {
        text += s;
        text += '\0';
    };
    line("\\sv_hostname\\^3Ashgrove ^7Public #" + std::to_string(random() % 90) + "\\mapname\\plat23\\sv_maxclients\\24"
         "\\protocol\\86\\timelimit\\45\\g_needpass\\0\\sv_minPing\\0\\sv_maxPing\\400\\gamename\\ashgrove");
    line("\\sv_serverid\\" + std::to_string(random()) + "\\sv_pure\\1\\sv_paks\\ashgrove_0.54.1 map-plat23_1.1 "
         "tex-common_2.0\\sv_cheats\\0");
    for (const char* weapon : weapons) {
        line(std::string("models/weapons/") + weapon + "/" + weapon + ".iqm");
        line(std::string("sound/weapons/") + weapon + "/fire" + std::to_string(random() % 3) + ".opus");
    }
    for (int i = 0; i < 20; i++) {
        std::string name;
        // The length is drawn once, in the loop's initializer: 4 to 11 letters.
        for (int c = 4 + random() % 8; c > 0; c--) name += static_cast<char>('a' + random() % 26);
        line("\\n\\" + name + "\\t\\" + std::to_string(random() % 3) + "\\model\\human_base\\c1\\" +
             std::to_string(random() % 10) + "\\hc\\" + std::to_string(60 + random() % 40) + "\\skill\\" + std::to_string(random() % 5));
    }
    for (int i = 0; i < 40; i++) {
        std::string chat = "chat \"^" + std::to_string(random() % 8) + "player" + std::to_string(random() % 24) + "^7: ";
        // Adds 3 to 9 words. The 20 is the length of the word list and has to change with it.
        for (int w = 3 + random() % 7; w > 0; w--) chat += std::string(words[random() % 20]) + " ";
        line(chat + "\"");
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Both payloads are built on the first call and kept until exit, so the coders work on identical
// bytes and the references stay valid. Any argument other than 0 gives the text.
const std::vector<uint8_t>& Payload(int which) {
    static const std::vector<uint8_t> snapshot = SnapshotPayload();
    static const std::vector<uint8_t> text = TextPayload();
    return which == 0 ? snapshot : text;
}

void HuffmanEncode(benchmark::State& state) {
    const std::vector<uint8_t>& payload = Payload(state.range(0));
    std::vector<uint8_t> buffer;
    msg_t msg = BigMessage(buffer);
    for (auto _ : state) {
        // Rewinds the message; without this each pass would append to the last until the buffer
        // was full.
        msg.cursize = msg.bit = 0;
        MSG_WriteData(&msg, payload.data(), static_cast<int>(payload.size()));
        benchmark::DoNotOptimize(msg.data);
    }
    state.SetBytesProcessed(state.iterations() * payload.size());
    state.counters["in_bytes"] = payload.size();
    // The size after the last pass, which is the size of one coded payload because each pass
    // starts from zero.
    state.counters["out_bytes"] = msg.cursize;
}

void HuffmanDecode(benchmark::State& state) {
    const std::vector<uint8_t>& payload = Payload(state.range(0));
    std::vector<uint8_t> buffer;
    msg_t msg = BigMessage(buffer);
    // Encoded once, outside the timing; the loop only rewinds the read position and decodes the
    // same bytes again.
    MSG_WriteData(&msg, payload.data(), static_cast<int>(payload.size()));
    std::vector<uint8_t> out(payload.size());
    for (auto _ : state) {
        msg.readcount = msg.bit = 0;
        MSG_ReadData(&msg, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    // Compared after the loop to keep the check out of the timing; it sees the result of the last
    // pass.
    if (out != payload) state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(state.iterations() * payload.size());
}

// The yardsticks keep one stream across packets (deflateReset / inflateReset), as a real sender would.
void ZlibDeflate1(benchmark::State& state) {
    const std::vector<uint8_t>& payload = Payload(state.range(0));
    // compressBound is the worst case for this input, so a single deflate call has room to finish.
    std::vector<uint8_t> out(compressBound(payload.size()));
    z_stream stream{};
    deflateInit(&stream, 1);
    uLong length = 0;
    for (auto _ : state) {
        // Keeps the allocated state and the level but forgets the earlier data, so each pass
        // compresses the payload on its own.
        deflateReset(&stream);
        // Some builds of zlib declare next_in without const; deflate only reads through it. The
        // pointers and counts are set again on each pass because deflate moves them along.
        stream.next_in = const_cast<Bytef*>(payload.data());
        stream.avail_in = static_cast<uInt>(payload.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
        // The reset also clears total_out, so this is the size of one pass and not a running sum.
        length = stream.total_out;
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&stream);
    state.SetBytesProcessed(state.iterations() * payload.size());
    state.counters["in_bytes"] = payload.size();
    state.counters["out_bytes"] = length;
}

void ZlibInflate(benchmark::State& state) {
    const std::vector<uint8_t>& payload = Payload(state.range(0));
    std::vector<uint8_t> packed(compressBound(payload.size()));
    // Goes in as the room available and comes back as the length actually written, which the loop
    // feeds to inflate.
    uLongf packedLength = packed.size();
    compress2(packed.data(), &packedLength, payload.data(), payload.size(), 1);
    std::vector<uint8_t> out(payload.size());
    z_stream stream{};
    inflateInit(&stream);
    for (auto _ : state) {
        inflateReset(&stream);
        stream.next_in = packed.data();
        stream.avail_in = static_cast<uInt>(packedLength);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END also means that the checksum at the end of the stream matched.
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&stream);
    if (out != payload) state.SkipWithError("inflated bytes differ");
    state.SetBytesProcessed(state.iterations() * payload.size());
}

// Argument 0: the snapshot payload, 1: the text payload.
BENCHMARK(HuffmanEncode)->Arg(0)->Arg(1);
BENCHMARK(ZlibDeflate1)->Arg(0)->Arg(1);
BENCHMARK(HuffmanDecode)->Arg(0)->Arg(1);
BENCHMARK(ZlibInflate)->Arg(0)->Arg(1);

BENCH_COMPARE("HuffmanEncode/0", "ZlibDeflate1/0");
BENCH_COMPARE("HuffmanEncode/1", "ZlibDeflate1/1");
BENCH_COMPARE("HuffmanDecode/0", "ZlibInflate/0");
BENCH_COMPARE("HuffmanDecode/1", "ZlibInflate/1");

constexpr int ENTITIES = 1024;

// Pairs of states for 1024 entities with the given number of changed fields (61: all).
void Entities(int changed, std::vector<entityState_t>& from, std::vector<entityState_t>& to) {
    // The fixed seed gives the writing and the reading benchmark the same pairs for the same
    // count.
    std::mt19937 random(11);
    from.clear();
    to.clear();
    for (int number = 0; number < ENTITIES; number++) {
        entityState_t a = MovingEntity(number, random), b = a;
        for (int i = 0; i < changed; i++) {
            // 17 and 61 share no factor, so the picks for one entity do not repeat, and the entity
            // number shifts them. With 3 changes, entity 5 gets fields 5, 22 and 39, and entity 50
            // gets 50, 6 and 23.
            const netField_t& field = entityStateFields[changed == 61 ? i : (i * 17 + number) % 61];
            uint32_t value;
            std::memcpy(&value, reinterpret_cast<uint8_t*>(&b) + field.offset, 4);
            if (field.bits == 0) {
                float f;
                std::memcpy(&f, &value, 4);
                f += 1.5f;
                std::memcpy(&value, &f, 4);
            } else {
                // Adds one within the field's width, as higher bits would not survive the trip. An
                // 8-bit 255 wraps to 0 and becomes 1 below. Width 32 has its own case because
                // shifting a 32-bit value by 32 is undefined.
                value = (value + 1) & (field.bits == 32 ? ~0u : (1u << field.bits) - 1);
                if (value == 0) value = 1;
            }
            std::memcpy(reinterpret_cast<uint8_t*>(&b) + field.offset, &value, 4);
        }
        from.push_back(a);
        to.push_back(b);
    }
}

void WriteDeltaEntities(benchmark::State& state) {
    std::vector<entityState_t> from, to;
    Entities(state.range(0), from, to);
    std::vector<uint8_t> buffer;
    msg_t msg = BigMessage(buffer);
    for (auto _ : state) {
        msg.cursize = msg.bit = 0;
        // Not forced, unlike in the reading benchmark, so with argument 0 this measures finding
        // that nothing changed.
        for (int i = 0; i < ENTITIES; i++) MSG_WriteDeltaEntity(&msg, &from[i], &to[i], false);
        benchmark::DoNotOptimize(msg.data);
    }
    // An overflowed message would make both the time and the byte count meaningless.
    if (msg.overflowed) state.SkipWithError("overflowed");
    state.SetItemsProcessed(state.iterations() * ENTITIES);
    // A rate divides the count by the elapsed time, and the inversion turns that into seconds per
    // entity: 1024000 entities in 1.024 s show as one microsecond.
    state.counters["seconds_per_entity"] = benchmark::Counter(state.iterations() * ENTITIES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes"] = msg.cursize;
}

void ReadDeltaEntities(benchmark::State& state) {
    std::vector<entityState_t> from, to;
    Entities(state.range(0), from, to);
    std::vector<uint8_t> buffer;
    msg_t msg = BigMessage(buffer);
    // Forced, so that unchanged entities are still there to be read.
    for (int i = 0; i < ENTITIES; i++) MSG_WriteDeltaEntity(&msg, &from[i], &to[i], true);
    std::vector<entityState_t> read(ENTITIES);
    for (auto _ : state) {
        msg.readcount = msg.bit = 0;
        for (int i = 0; i < ENTITIES; i++) {
            // The entity number comes ahead of the delta and must be taken off the message first;
            // the delta reader gets it as an argument.
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            // Each delta is decoded against the same from[i] it was written with; another base
            // would give wrong values for the fields that were not sent.
            MSG_ReadDeltaEntity(&msg, &from[i], &read[i], number);
        }
        benchmark::DoNotOptimize(read.data());
    }
    // Compares whole structures byte for byte, so a field the delta coding misses would show up as
    // well as a wrongly read one.
    if (std::memcmp(read.data(), to.data(), sizeof(entityState_t) * ENTITIES) != 0) state.SkipWithError("read states differ");
    state.SetItemsProcessed(state.iterations() * ENTITIES);
    state.counters["seconds_per_entity"] = benchmark::Counter(state.iterations() * ENTITIES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// No change, a few changed fields, and all 61.
BENCHMARK(WriteDeltaEntities)->Arg(0)->Arg(3)->Arg(61);
BENCHMARK(ReadDeltaEntities)->Arg(0)->Arg(3)->Arg(61);

// The start-up cost: both static trees from the frequency table (goal: under 50 ms).
void BuildStaticTrees(benchmark::State& state) {
    // Allocated once, outside the timing; each pass builds over the trees of the pass before.
    auto trees = std::make_unique<huffman_t>();
    for (auto _ : state) {
        Huffman_BuildStatic(trees.get());
        benchmark::DoNotOptimize(trees.get());
    }
}

BENCHMARK(BuildStaticTrees)->Unit(benchmark::kMillisecond);

} // namespace
