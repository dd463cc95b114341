// The cgame protocol's encodings: scene records and their skeleton, the client-state record, whole
// messages written and read back, and the keys the engine takes from the module.
#include <gtest/gtest.h>

#include <cstring>

#include "IPCTestFailure.h"
#include "common/CGameCalls.h"

namespace {

using namespace CGame;

// Encodes a value, decodes the bytes with a new reader and returns the copy. CheckEndRead makes a
// decoder that consumes less than the encoder wrote fail here, even if the fields compared later
// match. The reader gets an empty handle list, so the helper suits types that carry no
// descriptors.
template <typename T> T RoundTrip(const T& value, size_t* encodedSize = nullptr) {
    IPC::Writer writer;
    writer.Write(value);
    if (encodedSize) *encodedSize = writer.GetData().size();
    IPC::Reader reader(writer.GetData(), {});
    T out = reader.Read<T>();
    reader.CheckEndRead();
    return out;
}

TEST(CGameCallsTest, EntityTravelsAsItsHeadAndTheBonesItUses) {
    refEntity_t entity{};
    entity.reType = 1;
    entity.hModel = 42;
    entity.origin[2] = 7.5f;
    entity.altShaderIndex = 3;
    entity.skeleton.type = SK_ABSOLUTE;
    entity.skeleton.numBones = 2;
    entity.skeleton.scale = 2.0f;
    entity.skeleton.bones[1].parentIndex = 0;
    entity.skeleton.bones[1].t.trans[1] = 4.0f;
    entity.skeleton.bones[5].t.scale = 9.0f;  // beyond the count: not sent
    size_t size = 0;
    refEntity_t out = RoundTrip(entity, &size);
    // The skeleton has 36 fixed bytes and 48 for each counted bone, so two bones give 144 + 36 +
    // 96 = 276 bytes.
    EXPECT_EQ(size, 144u + 36u + 2u * 48u);
    EXPECT_EQ(std::memcmp(&out, &entity, REFENTITY_HEAD_SIZE), 0);
    EXPECT_EQ(out.skeleton.numBones, 2);
    EXPECT_EQ(out.skeleton.scale, 2.0f);
    EXPECT_EQ(out.skeleton.bones[1].t.trans[1], 4.0f);
    // Bone 5 was set to 9.0 but lies past numBones, so the decoded entity must hold zero there and
    // not stale memory.
    EXPECT_EQ(out.skeleton.bones[5].t.scale, 0.0f);

    // A full bone array is still legal; the next test shows that 257 is refused.
    entity.skeleton.numBones = MAX_BONES;
    EXPECT_EQ(RoundTrip(entity).skeleton.numBones, MAX_BONES);
}

TEST(CGameCallsTest, SkeletonBoneCountsAreChecked) {
    struct Case {
        uint32_t bones;
        uint32_t bonesSent;
        const char* failure;
    };
    // The first case sends bytes for all 257 bones, so the count itself must be what is refused.
    // The second sends no bones and shows the count printed as a signed number. The third passes
    // the count check and runs out of data in its last bone.
    for (Case c : {Case{257, 257, "IPC: Too many bones for refSkeleton_t: 257"},
                   Case{0xFFFFFFFF, 0, "IPC: Too many bones for refSkeleton_t: -1"},
                   Case{3, 2, "IPC: Unexpected end of message"}}) {
        IPC::Writer writer;
        writer.WriteU32(SK_RELATIVE);
        writer.WriteU32(c.bones);
        // The two words above take 8 of the skeleton's 36 fixed bytes, so 28 zero bytes complete
        // it before the bones. With two bones sent that is 28 + 96 = 124 bytes.
        writer.WriteRaw(std::vector<uint8_t>(28 + 48 * c.bonesSent).data(), 28 + 48 * c.bonesSent);
        IPC::Reader reader(writer.GetData(), {});
        EXPECT_IPC_FAILURE(reader.Read<refSkeleton_t>(), c.failure);
    }
}

TEST(CGameCallsTest, MessagesRoundTrip) {
    ClientStateRecord state{};
    state.connState = 8;
    std::strcpy(state.servername, "loopback");
    IPC::Writer writer = IPC::BuildMessage<CgameConnectionStateMsg>(state);
    EXPECT_EQ(writer.GetData().size(), 4u + 3084u);

    ConfigStrings configstrings;
    // The escaped backslashes count once each, so this string is 14 bytes long. It and the 4 bytes
    // of "last" are the final two terms of the expected size.
    configstrings[0] = "\\mapname\\plaza";
    configstrings[1023] = "last";
    IPC::Writer init = IPC::BuildMessage<CgameInitMsg>(5, 2, GLConfigBytes{}, configstrings);
    // Four ints, the raw window record and 1024 counted strings, the empty ones as a zero count.
    EXPECT_EQ(init.GetData().size(), 4u + 8u + 3120u + 1024u * 4u + 14u + 4u);
    IPC::Reader reader(init.GetData(), {});
    // The id precedes the arguments and is not part of Inputs, so it has to be read before
    // ReadTuple.
    EXPECT_EQ(reader.ReadU32(), CgameInitMsg::id);
    CgameInitMsg::Inputs inputs;
    IPC::ReadTuple(reader, inputs);
    reader.CheckEndRead();
    EXPECT_EQ(std::get<3>(inputs)[0], "\\mapname\\plaza");
    EXPECT_EQ(std::get<3>(inputs)[1023], "last");

    IPC::Writer polys = IPC::BuildMessage<Add2dPolysIndexedMsg>(std::vector<polyVert_t>(2), 2, std::vector<int>{0, 1}, 2, 3, 4, 5);
    IPC::Reader polysReader(polys.GetData(), {});
    polysReader.ReadU32();
    Add2dPolysIndexedMsg::Inputs polyInputs;
    IPC::ReadTuple(polysReader, polyInputs);
    EXPECT_EQ(std::get<0>(polyInputs).size(), 2u);
    EXPECT_EQ(std::get<2>(polyInputs), (std::vector<int>{0, 1}));
    // The last argument sits behind both vectors, so a wrong length in either of them would shift
    // it.
    EXPECT_EQ(std::get<6>(polyInputs), 5);
}

TEST(CGameCallsTest, KeysFromTheModuleAreValidated) {
    struct Case {
        KeyRecord in, out;
    };
    // The pairs sit on both sides of each limit. For kind 1, 'W' is folded to 'w', ids below 32
    // are refused, and so are 0xE000 to 0xF8FF and 0xF0000 upwards. Kind 2 ends at 356 and kind 3
    // at 511. A refused key comes back as {0, 0}, not as a failure.
    const std::vector<Case> cases = {
        {{1, 'W'}, {1, 'w'}},
        {{1, 'w'}, {1, 'w'}},
        {{1, 31}, {0, 0}},
        {{1, 32}, {1, 32}},
        {{1, 0xE000}, {0, 0}},
        {{1, 0xF8FF}, {0, 0}},
        {{1, 0xF900}, {1, 0xF900}},
        {{1, 0xEFFFF}, {1, 0xEFFFF}},
        {{1, 0xF0000}, {0, 0}},
        {{1, 0x110000}, {0, 0}},
        {{2, 0}, {0, 0}},
        {{2, 356}, {2, 356}},
        {{2, 357}, {0, 0}},
        {{3, 511}, {3, 511}},
        {{3, 512}, {0, 0}},
        {{4, 1}, {0, 0}},
        {{-1, 5}, {0, 0}},
    };
    for (const Case& c : cases) {
        KeyRecord out = ValidatedKey(c.in);
        EXPECT_EQ(out.kind, c.out.kind) << c.in.kind << " " << c.in.id;
        EXPECT_EQ(out.id, c.out.id) << c.in.kind << " " << c.in.id;
    }
}

TEST(CGameCallsTest, CommandBufferAndSocketMinorsArePartitioned) {
    int buffer = 0;
    // Each true result adds one. The loop includes CG_LAST_CALL itself, so a new last call is
    // counted too.
    for (uint16_t minor = 0; minor <= CG_LAST_CALL; minor++) buffer += IsCommandBufferCall(minor);
    // 14 sound messages (21 is a socket request), 20 renderer ones.
    EXPECT_EQ(buffer, 34);
    // The total alone would not notice two calls swapping sides, so a few are checked by name.
    EXPECT_FALSE(IsCommandBufferCall(CG_S_REGISTERSOUND));
    EXPECT_FALSE(IsCommandBufferCall(CG_UNUSED_38));
    EXPECT_TRUE(IsCommandBufferCall(CG_SETCOLORGRADING));
}

} // namespace
