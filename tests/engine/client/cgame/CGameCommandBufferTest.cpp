// The cgame's command-buffer records, each executed against the recording renderer.
#include <unistd.h>

#include "ClientTestSupport.h"
#include "common/CommandBufferLayout.h"
#include "common/CommonSyscalls.h"

namespace {

using namespace ClientTest;
using namespace CGame;

// Executes one record the way the drain does: the id taken off, the rest handed over.
void Execute(const IPC::Writer& record, const std::vector<uint8_t>& extra = {}) {
    // The copy lets a test add bytes behind a complete record without touching the record itself.
    std::vector<uint8_t> bytes = record.GetData();
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    IPC::Reader reader(bytes, {});
    // Reading the id moves the reader to the first argument, where the handler starts. Major and
    // minor are both taken from this one number.
    uint32_t id = reader.ReadU32();
    CL::cgvm.cmdBuffer.HandleCommandBufferSyscall(IPC::Major(id), IPC::Minor(id), reader);
}

// Vertex i gets x = i + 1, so the sum of x that the recording renderer reports tells which
// vertexes it was given. Three vertexes sum to 6, six to 21.
std::vector<polyVert_t> Verts(int count) {
    std::vector<polyVert_t> verts(size_t(count), polyVert_t{});
    for (int i = 0; i < count; i++) verts[size_t(i)].xyz[0] = float(i + 1);
    return verts;
}

// Model 3 is the first number in the recorded "AddEntity" line, the bone count the second. The
// bones themselves stay zero unless a test fills them.
refEntity_t EntityWithBones(int bones) {
    refEntity_t entity{};
    entity.hModel = 3;
    entity.skeleton.numBones = uint16_t(bones);
    return entity;
}

// The field of view is the one value the recording shows for a view, so nothing else is set.
refdef_t View(float fovX) {
    refdef_t view{};
    view.fov_x = fovX;
    return view;
}

// Writes the records into a ring of its own, as the module does, and has the cgame host drain it.
void Drain(const std::vector<IPC::Writer>& records) {
    // The header with the offsets comes first and a ring of 4096 bytes follows it.
    constexpr size_t REGION = IPC::COMMAND_BUFFER_HEADER_SIZE + 4096;
    int fd = IPC::SharedMemory::Create(REGION);
    ASSERT_NE(fd, -1);
    // The mapping gets a duplicate of the descriptor, so that fd itself can be handed to the host
    // in the locate message below.
    IPC::SharedMemory region = IPC::SharedMemory::Map(dup(fd), REGION);
    uint8_t* ring = static_cast<uint8_t*>(region.GetBase()) + IPC::COMMAND_BUFFER_HEADER_SIZE;
    // The first record starts at offset 4 of the ring. Each call creates a new region, so a later
    // Drain begins here again.
    uint32_t writer = 4;
    for (const IPC::Writer& record : records) {
        // A record is its length in four bytes followed by its data. The writer then moves on by
        // CommandBufferRecordSpace and not by the bare length, so both sides agree on where the
        // next record begins.
        uint32_t length = uint32_t(record.GetData().size());
        std::memcpy(ring + writer, &length, 4);
        std::memcpy(ring + writer + 4, record.GetData().data(), length);
        writer += uint32_t(IPC::CommandBufferRecordSpace(length));
    }
    // The records are written without wrapping around, so they must all fit into the ring.
    ASSERT_LT(writer, 4096u);
    // The writer offset is stored once every record is in place, since it tells the host how far
    // it may read.
    std::memcpy(static_cast<uint8_t*>(region.GetBase()) + IPC::COMMAND_BUFFER_WRITER_OFFSET, &writer, 4);

    // The call needs a channel. The other end of the pair stays open until this function returns.
    auto pair = IPC::CreateSocketPair();
    IPC::Channel channel;
    channel.socket = std::move(pair.first);
    // Builds a message that holds only an id, then reads the id off again, so the reader stands
    // where the handler expects it. The descriptors travel with the reader.
    auto call = [](uint32_t id, std::vector<IPC::FileDesc> fds) {
        IPC::Writer message;
        message.WriteU32(id);
        IPC::Reader reader(message.GetData(), std::move(fds));
        reader.ReadU32();
        return reader;
    };
    // Locate has to come first: it gives the host the region that the consume call then drains.
    CL::cgvm.cmdBuffer.Syscall(0, call(VM::CommandBufferLocateMsg::id, {IPC::FileDesc{fd, IPC::TAG_SHARED_MEMORY, REGION}}), channel);
    CL::cgvm.cmdBuffer.Syscall(1, call(VM::CommandBufferConsumeMsg::id, {}), channel);
}

class CGameCommandBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The renderer table and the list of calls are both global, so each test installs the
        // recorder and starts with an empty list.
        CL::re = RecordingRenderer();
        Calls().clear();
    }
    // Filling the slots from an empty table removes the recorder again and leaves entries that can
    // be called but do nothing.
    void TearDown() override { CL::re = CL::CL_FillRendererSlots({}); }
};

TEST_F(CGameCommandBufferTest, RecordsReachTheRenderer) {
    struct Case {
        const char* name;
        IPC::Writer record;
        std::string call;
    };
    // The last number of the polygon lines is the sum of x over the vertexes used. Two triangles
    // give 1+2+3+4+5+6 = 21; with a count of 1 only the first three are used, which gives 6. The
    // 2D case follows its indexes 0, 1, 2, 2 and gets 1+2+3+3 = 9. 256 bones is the largest count
    // accepted, as 257 is refused further down.
    const std::vector<Case> cases = {
        {"clip region", IPC::BuildMessage<SetClipRegionMsg>(1.0f, 2.0f, 3.0f, 4.0f), "SetClipRegion 1 2 3 4"},
        {"no clip region at all", IPC::BuildMessage<ResetClipRegionMsg>(), "SetClipRegion none"},
        {"colour", IPC::BuildMessage<SetColorMsg>(Color{0.5f, 0.25f, 1.0f, 1.0f}), "SetColor 0.5 0.25 1 1"},
        {"picture", IPC::BuildMessage<DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 9), "StretchPic 1 2 3 4 9"},
        {"empty polygon", IPC::BuildMessage<AddPolyToSceneMsg>(5, std::vector<polyVert_t>{}), "AddPoly 5 0"},
        {"polygons", IPC::BuildMessage<AddPolysToSceneMsg>(5, Verts(6), 3, 2), "AddPolys 5 3 2 21"},
        {"fewer polygons than sent", IPC::BuildMessage<AddPolysToSceneMsg>(5, Verts(6), 3, 1), "AddPolys 5 3 1 6"},
        {"indexed 2D polygons", IPC::BuildMessage<Add2dPolysIndexedMsg>(Verts(3), 3, std::vector<int>{0, 1, 2, 2}, 4, 0, 0, 1),
         "Add2dPolys 3 4 9"},
        {"view", IPC::BuildMessage<RenderSceneMsg>(View(90.0f)), "RenderScene 90"},
        {"entity", IPC::BuildMessage<AddRefEntityToSceneMsg>(EntityWithBones(0)), "AddEntity 3 0"},
        {"entity with 256 bones", IPC::BuildMessage<AddRefEntityToSceneMsg>(EntityWithBones(256)), "AddEntity 3 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        Execute(c.record);
        // One record makes exactly one renderer call, even where it carries several polygons.
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0], c.call);
    }
}

TEST_F(CGameCommandBufferTest, BytesAfterTheArgumentsAreIgnored) {
    Execute(IPC::BuildMessage<DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 9), {1, 2, 3, 4, 5});
    EXPECT_EQ(Calls(), std::vector<std::string>{"StretchPic 1 2 3 4 9"});
}

TEST_F(CGameCommandBufferTest, SlotsNoRendererFillsAreSkipped) {
    // Replaces the recorder from SetUp, so the records below meet a table that no renderer has
    // filled.
    CL::re = CL::CL_FillRendererSlots({});
    Execute(IPC::BuildMessage<DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 9));
    Execute(IPC::BuildMessage<ClearSceneMsg>());
    Execute(IPC::BuildMessage<RenderSceneMsg>(refdef_t{}));
    // Sound records without audio do nothing either.
    Execute(IPC::BuildMessage<StartSoundMsg>(true, Vec3{1, 2, 3}, 4, 5));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CGameCommandBufferTest, BrokenRecordsDrop) {
    // Holds the first of the nine arguments only, so reading the second runs past the end.
    IPC::Writer shortPicture;
    shortPicture.WriteU32(DrawStretchPicMsg::id);
    shortPicture.Write(1.0f);
    // Claims 257 bones and carries none. The expected message names the count and not a short
    // message, so the count is checked before any bone is read.
    IPC::Writer lyingBones;
    lyingBones.WriteU32(AddRefEntityToSceneMsg::id);
    refEntity_t head{};
    lyingBones.WriteRaw(&head, REFENTITY_HEAD_SIZE);
    lyingBones.WriteU32(SK_ABSOLUTE);
    lyingBones.WriteU32(257);
    struct Case {
        const char* name;
        IPC::Writer record;
        std::string drop;
    };
    // 65536 times 65536 is 2 to the power of 32, which would wrap to 0 in 32 bits and pass for "no
    // more than 6". In the case of index 2, three vertexes were sent but the record declares two,
    // so the declared count is the limit.
    const std::vector<Case> cases = {
        {"cut short", shortPicture, "IPC: Unexpected end of message"},
        {"257 bones", lyingBones, "IPC: Too many bones for refSkeleton_t: 257"},
        {"more polygons than vertexes", IPC::BuildMessage<AddPolysToSceneMsg>(5, Verts(6), 3, 3),
         "CL_AddPolysToScene: 3 polygons of 3 vertexes but 6 vertexes sent"},
        {"negative polygon count", IPC::BuildMessage<AddPolysToSceneMsg>(5, Verts(6), -3, -3),
         "CL_AddPolysToScene: -3 polygons of -3 vertexes but 6 vertexes sent"},
        {"count overflowing 32 bits", IPC::BuildMessage<AddPolysToSceneMsg>(5, Verts(6), 65536, 65536),
         "CL_AddPolysToScene: 65536 polygons of 65536 vertexes but 6 vertexes sent"},
        {"more 2D vertexes than sent", IPC::BuildMessage<Add2dPolysIndexedMsg>(Verts(3), 4, std::vector<int>{0}, 1, 0, 0, 1),
         "CL_Add2dPolysIndexed: 4 vertexes and 1 indexes but 3 and 1 sent"},
        {"more indexes than sent", IPC::BuildMessage<Add2dPolysIndexedMsg>(Verts(3), 3, std::vector<int>{0}, 2, 0, 0, 1),
         "CL_Add2dPolysIndexed: 3 vertexes and 2 indexes but 3 and 1 sent"},
        {"index outside the vertexes", IPC::BuildMessage<Add2dPolysIndexedMsg>(Verts(3), 2, std::vector<int>{0, 2}, 2, 0, 0, 1),
         "CL_Add2dPolysIndexed: index 2 outside 2 vertexes"},
        {"negative index", IPC::BuildMessage<Add2dPolysIndexedMsg>(Verts(3), 3, std::vector<int>{-1}, 1, 0, 0, 1),
         "CL_Add2dPolysIndexed: index -1 outside 3 vertexes"},
        {"socket request", IPC::BuildMessage<UpdateScreenMsg>(), "Bad minor CGame QVM Command Buffer number: 1"},
        {"unassigned 38", IPC::BuildMessage<IPC::Message<IPC::Id(0, 38)>>(), "Bad minor CGame QVM Command Buffer number: 38"},
        {"beyond the table", IPC::BuildMessage<IPC::Message<IPC::Id(0, 92)>>(), "Bad minor CGame QVM Command Buffer number: 92"},
        {"other major", IPC::BuildMessage<IPC::Message<IPC::Id(1, 52)>>(), "Bad major CGame Command Buffer number: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DROP(Execute(c.record), c.drop);
    }
    // The list is not cleared between the cases, so this covers them all.
    EXPECT_TRUE(Calls().empty()) << "nothing of a refused record reaches the renderer";
}

// The drain runs a frame's common records inline and the rest through the table, all in ring order.
TEST_F(CGameCommandBufferTest, TheDrainRunsRecordsInOrder) {
    // The stock recorder does not show bone data, so this one adds the scale of bone 1. SetUp puts
    // the recorder back for the next test.
    CL::re.AddRefEntityToScene = [](const refEntity_t* entity) {
        Calls().push_back(fmt::format("AddEntity {} {} {}", entity->hModel, entity->skeleton.numBones, entity->skeleton.bones[1].t.scale));
    };
    refEntity_t boned = EntityWithBones(2);
    // 2.5 is a value that the zeroed bones of the other entity can't have, so a leftover would be
    // noticed.
    boned.skeleton.bones[1].t.scale = 2.5f;
    IPC::Writer shortPicture;
    shortPicture.WriteU32(DrawStretchPicMsg::id);
    shortPicture.Write(1.0f);
    std::vector<IPC::Writer> records = {
        IPC::BuildMessage<SetColorMsg>(Color{0.5f, 0.25f, 1.0f, 1.0f}),
        IPC::BuildMessage<DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 9),
        IPC::BuildMessage<AddRefEntityToSceneMsg>(boned),
        IPC::BuildMessage<AddRefEntityToSceneMsg>(EntityWithBones(0)),
        IPC::BuildMessage<RenderSceneMsg>(View(90.0f)),
    };
    Drain(records);
    // The entity without bones follows the one with two, and its scale must read 0. A 2.5 there
    // would mean that bones of the earlier record were carried over.
    const std::vector<std::string> expected = {"SetColor 0.5 0.25 1 1", "StretchPic 1 2 3 4 9", "AddEntity 3 2 2.5",
                                               "AddEntity 3 0 0", "RenderScene 90"};
    EXPECT_EQ(Calls(), expected) << "an entity after one with bones gets none of them";

    Calls().clear();
    // The broken record stands between two good ones. The one before it has already reached the
    // renderer when the drop happens, and the one after it is never run.
    records = {IPC::BuildMessage<DrawStretchPicMsg>(1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 1.0f, 1.0f, 9), shortPicture,
               IPC::BuildMessage<ClearSceneMsg>()};
    EXPECT_DROP(Drain(records), "IPC: Unexpected end of message");
    EXPECT_EQ(Calls(), std::vector<std::string>{"StretchPic 1 2 3 4 9"});
}

} // namespace
