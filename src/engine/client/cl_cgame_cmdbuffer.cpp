// The cgame's command-buffer records: scene building, 2D drawing and sound, executed in ring
// order. Records get no end check: bytes after the arguments are ignored.
#include <cstddef>
#include <cstring>

#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "framework/Errors.h"

namespace CL {

namespace {

constexpr const char BAD_MAJOR[] = "Bad major CGame Command Buffer number: %d";
constexpr const char BAD_MINOR[] = "Bad minor CGame QVM Command Buffer number: %d";
// The arguments are passed as polygon count, then vertexes per polygon, the reverse of their order
// in AddPolys. The size is narrowed to unsigned to fit %u.
constexpr const char BAD_POLY_COUNT[] = "CL_AddPolysToScene: %i polygons of %i vertexes but %u vertexes sent";
constexpr const char BAD_2D_COUNT[] = "CL_Add2dPolysIndexed: %i vertexes and %i indexes but %u and %u sent";
constexpr const char BAD_2D_INDEX[] = "CL_Add2dPolysIndexed: index %i outside %i vertexes";

using namespace CGame;

// Reads the arguments of Msg in order and calls func with them.
template <typename Msg, typename Func> void Execute(IPC::Reader& reader, Func&& func) {
    // The whole tuple is read before func is called, so a record that is too short drops here
    // without any renderer or audio call having been made for it.
    typename Msg::Inputs inputs;
    IPC::ReadTuple(reader, inputs);
    // The tuple is passed as an lvalue, so its elements reach func as lvalues. AddPolys and
    // Add2dPolysIndexed depend on this, as they take their vectors by non-const reference; moving
    // the tuple in would not compile for them.
    std::apply(func, inputs);
}

// One entity record reused for every AddRefEntityToSceneMsg: the record is large, and clearing all
// of it per entity would cost more than reading it. The read fills the head and every skeleton field
// (the padding between them stays zero from the start); only the bones an earlier entity left behind
// are cleared, so each entity is read into what a zeroed record would be.
refEntity_t& EntityBuffer() {
    // Callers get a reference to this one record, so what a pointer to it shows lasts only until
    // the next entity is read.
    static refEntity_t entity{};
    return entity;
}
// How many leading bones the last entity read left filled in the buffer. It starts at 0 because
// the static record starts zeroed.
int bonesInBuffer = 0;

void AddRefEntity(IPC::Reader& reader) {
    refEntity_t& entity = EntityBuffer();
    // Must run before the read, or it would wipe bones that belong to the new entity. After an
    // entity with 40 bones, one with 10 first has all 40 cleared; then 10 are read and bones 10 to
    // 39 stay zero.
    if (bonesInBuffer) std::memset(entity.skeleton.bones, 0, sizeof(refBone_t) * size_t(bonesInBuffer));
    bonesInBuffer = 0;
    IPC::SerializeTraits<refEntity_t>::ReadInto(reader, entity);
    // Taken from the entity just read, so that the next call knows how much to clear. An entity
    // without bones leaves 0 and the next clearing is skipped.
    bonesInBuffer = entity.skeleton.numBones;
    // The record has been read by now, so an empty renderer entry skips only the scene call, not
    // the reading of the record.
    if (re.AddRefEntityToScene) re.AddRefEntityToScene(&entity);
}

// Calls with arguments go through Execute and test the audio state inside the lambda, after the
// read. Calls without arguments never touch the reader, so they test it directly. A new call with
// arguments has to keep that order.
void ExecuteSound(int minor, IPC::Reader& reader) {
    // Arguments are read even without audio, so a short record still drops.
    bool on = Audio::IsInitialized();
    switch (minor) {
    case CG_S_STARTSOUND:
        Execute<StartSoundMsg>(reader, [on](bool hasOrigin, const Vec3& origin, int entity, int sample) {
            // A sound with its own origin is not tied to an entity: with hasOrigin set and entity
            // 7 in the record, the 7 is read but -1 is passed on.
            if (on) Audio::StartSound(hasOrigin, origin.data(), hasOrigin ? -1 : entity, sample);
        });
        break;
    case CG_S_STARTLOCALSOUND:
        Execute<StartLocalSoundMsg>(reader, [on](int sample) { if (on) Audio::StartLocalSound(sample); });
        break;
    case CG_S_CLEARLOOPINGSOUNDS:
        if (on) Audio::ClearLoopingSounds();
        break;
    case CG_S_ADDLOOPINGSOUND:
        Execute<AddLoopingSoundMsg>(reader, [on](int entity, int sample) { if (on) Audio::AddEntityLoopingSound(entity, sample); });
        break;
    case CG_S_STOPLOOPINGSOUND:
        Execute<StopLoopingSoundMsg>(reader, [on](int entity) { if (on) Audio::StopEntityLoopingSound(entity); });
        break;
    case CG_S_UPDATEENTITYPOSITION:
        Execute<UpdateEntityPositionMsg>(reader, [on](int entity, const Vec3& position) {
            if (on) Audio::UpdateEntityPosition(entity, position.data());
        });
        break;
    case CG_S_RESPATIALIZE:
        Execute<RespatializeMsg>(reader, [on](int entity, const std::array<Vec3, 3>& axis) {
            // Audio::Respatialize is given a plain 3x3 float array, so the three axis vectors are
            // copied row by row, three floats each.
            float rows[3][3];
            for (int i = 0; i < 3; i++) std::memcpy(rows[i], axis[i].data(), sizeof(rows[i]));
            if (on) Audio::Respatialize(entity, rows);
        });
        break;
    case CG_S_STARTBACKGROUNDTRACK:
        Execute<StartBackgroundTrackMsg>(reader, [on](const std::string& intro, const std::string& loop) {
            if (on) Audio::StartMusic(intro, loop);
        });
        break;
    case CG_S_STOPBACKGROUNDTRACK:
        if (on) Audio::StopMusic();
        break;
    case CG_S_UPDATEENTITYVELOCITY:
        Execute<UpdateEntityVelocityMsg>(reader, [on](int entity, const Vec3& velocity) {
            if (on) Audio::UpdateEntityVelocity(entity, velocity.data());
        });
        break;
    case CG_S_UPDATEENTITYPOSITIONVELOCITY:
        // One record does the work of the separate position and velocity records, with the same
        // two audio calls, position first.
        Execute<UpdateEntityPositionVelocityMsg>(reader, [on](int entity, const Vec3& position, const Vec3& velocity) {
            if (!on) return;
            Audio::UpdateEntityPosition(entity, position.data());
            Audio::UpdateEntityVelocity(entity, velocity.data());
        });
        break;
    case CG_S_SETREVERB:
        Execute<SetReverbMsg>(reader, [on](int slot, const std::string& preset, float ratio) {
            if (on) Audio::SetReverb(slot, preset, ratio);
        });
        break;
    case CG_S_BEGINREGISTRATION:
        if (on) Audio::BeginRegistration();
        break;
    case CG_S_ENDREGISTRATION:
        if (on) Audio::EndRegistration();
        break;
    }
}

// The view record is the same bytes whatever name the renderer's table gives its type.
template <typename View> void RenderScene(void (*slot)(const View*), const refdef_t& view) {
    // Nothing is copied: the renderer gets the view inside Execute's tuple, which is gone once the
    // record has been executed. View is deduced from the table entry, so callers never name the
    // type.
    if (slot) slot(reinterpret_cast<const View*>(&view));
}

// The vertexes arrive as one flat list, polygon after polygon, and the counts come separately from
// the module, so they are checked against the list before the renderer walks it.
void AddPolys(int shader, std::vector<polyVert_t>& verts, int vertsPerPoly, int polyCount) {
    // Both signs are tested first because two negative counts would give a positive product. The
    // product is taken in 64 bits: 65536 times 65536 does not fit an int. With 4 polygons of 3
    // vertexes, 11 vertexes drop, while 12 or more pass and the surplus is ignored.
    if (vertsPerPoly < 0 || polyCount < 0 || int64_t(vertsPerPoly) * polyCount > int64_t(verts.size()))
        Sys::Drop(BAD_POLY_COUNT, polyCount, vertsPerPoly, unsigned(verts.size()));
    if (re.AddPolysToScene) re.AddPolysToScene(shader, vertsPerPoly, verts.data(), polyCount);
}

void Add2dPolysIndexed(std::vector<polyVert_t>& verts, int numVerts, std::vector<int>& indexes, int numIndexes,
                       int translateX, int translateY, int shader) {
    // The counts may be smaller than the lists, since only the first numVerts and numIndexes
    // elements are announced to the renderer, but never larger.
    if (numVerts < 0 || numIndexes < 0 || size_t(numVerts) > verts.size() || size_t(numIndexes) > indexes.size())
        Sys::Drop(BAD_2D_COUNT, numVerts, numIndexes, unsigned(verts.size()), unsigned(indexes.size()));
    // Indexes are held against numVerts, not the list's size: with 4 vertexes announced and 6
    // sent, index 4 still drops. Indexes beyond numIndexes are not looked at, as the renderer
    // isn't told of them.
    for (int i = 0; i < numIndexes; i++) {
        if (indexes[i] < 0 || indexes[i] >= numVerts) Sys::Drop(BAD_2D_INDEX, indexes[i], numVerts);
    }
    if (re.Add2dPolysIndexed) re.Add2dPolysIndexed(verts.data(), numVerts, indexes.data(), numIndexes, translateX, translateY, shader);
}

// Each table entry is tested before it is called, so a renderer that leaves one empty just skips
// that step. Arguments are still read first, as for sounds.
void ExecuteRenderer(int minor, IPC::Reader& reader) {
    switch (minor) {
    case CG_R_SCISSOR_ENABLE:
        Execute<ScissorEnableMsg>(reader, [](bool enable) { if (re.ScissorEnable) re.ScissorEnable(enable); });
        break;
    case CG_R_SCISSOR_SET:
        Execute<ScissorSetMsg>(reader, [](int x, int y, int w, int h) { if (re.ScissorSet) re.ScissorSet(x, y, w, h); });
        break;
    case CG_R_CLEARSCENE:
        if (re.ClearScene) re.ClearScene();
        break;
    // Bypasses Execute, which would build a fresh tuple for each record, and reads into the shared
    // entity buffer instead.
    case CG_R_ADDREFENTITYTOSCENE: AddRefEntity(reader); break;
    case CG_R_ADDPOLYTOSCENE:
        // The count is taken from the vector itself, so unlike AddPolys there is no separate
        // number to check.
        Execute<AddPolyToSceneMsg>(reader, [](int shader, const std::vector<polyVert_t>& verts) {
            if (re.AddPolyToScene) re.AddPolyToScene(shader, int(verts.size()), verts.data());
        });
        break;
    // The message's arguments are matched to AddPolys by position, so the parameters there must
    // stay in the message's order.
    case CG_R_ADDPOLYSTOSCENE: Execute<AddPolysToSceneMsg>(reader, AddPolys); break;
    case CG_R_ADDLIGHTTOSCENE:
        Execute<AddLightToSceneMsg>(reader, [](const Vec3& origin, float radius, float intensity, float r, float g, float b,
                                               int shader, int flags) {
            if (re.AddLightToScene) re.AddLightToScene(origin.data(), radius, intensity, r, g, b, shader, flags);
        });
        break;
    case CG_R_ADDADDITIVELIGHTTOSCENE:
        Execute<AddAdditiveLightToSceneMsg>(reader, [](const Vec3& origin, float radius, float r, float g, float b) {
            if (re.AddAdditiveLightToScene) re.AddAdditiveLightToScene(origin.data(), radius, r, g, b);
        });
        break;
    case CG_R_RENDERSCENE:
        Execute<RenderSceneMsg>(reader, [](const refdef_t& view) { RenderScene(re.RenderScene, view); });
        break;
    case CG_R_ADD2DPOLYSINDEXED: Execute<Add2dPolysIndexedMsg>(reader, Add2dPolysIndexed); break;
    case CG_R_SETMATRIXTRANSFORM:
        Execute<SetMatrixTransformMsg>(reader, [](const Matrix4& matrix) {
            if (re.SetMatrixTransform) re.SetMatrixTransform(matrix.data());
        });
        break;
    case CG_R_RESETMATRIXTRANSFORM:
        if (re.ResetMatrixTransform) re.ResetMatrixTransform();
        break;
    case CG_R_SETCOLOR:
        Execute<SetColorMsg>(reader, [](const Color& color) { if (re.SetColor) re.SetColor(color.data()); });
        break;
    case CG_R_SETCLIPREGION:
        Execute<SetClipRegionMsg>(reader, [](float x, float y, float w, float h) {
            const float region[4] = {x, y, w, h};
            if (re.SetClipRegion) re.SetClipRegion(region);
        });
        break;
    case CG_R_RESETCLIPREGION:
        // Setting and resetting share one table entry: a null region stands for the reset.
        if (re.SetClipRegion) re.SetClipRegion(nullptr);
        break;
    case CG_R_DRAWSTRETCHPIC:
        Execute<DrawStretchPicMsg>(reader, [](float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
            if (re.DrawStretchPic) re.DrawStretchPic(x, y, w, h, s1, t1, s2, t2, shader);
        });
        break;
    case CG_R_DRAWROTATEDPIC:
        Execute<DrawRotatedPicMsg>(reader, [](float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                              int shader, float angle) {
            if (re.DrawRotatedPic) re.DrawRotatedPic(x, y, w, h, s1, t1, s2, t2, shader, angle);
        });
        break;
    case CG_ADDVISTESTTOSCENE:
        Execute<AddVisTestToSceneMsg>(reader, [](int test, const Vec3& position, float depthAdjust, float area) {
            if (re.AddVisTestToScene) re.AddVisTestToScene(test, position.data(), depthAdjust, area);
        });
        break;
    case CG_UNREGISTERVISTEST:
        Execute<UnregisterVisTestMsg>(reader, [](int test) { if (re.UnregisterVisTest) re.UnregisterVisTest(test); });
        break;
    case CG_SETCOLORGRADING:
        Execute<SetColorGradingMsg>(reader, [](int slot, int shader) { if (re.SetColorGrading) re.SetColorGrading(slot, shader); });
        break;
    }
}

} // namespace

// Both numbers are checked before anything is read from the record. Sounds and renderer calls then
// go to separate switches, each of which reads its own arguments.
void CGameVM::CmdBuffer::HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) {
    if (major != IPC::GROUP_MODULE) Sys::Drop(BAD_MAJOR, major);
    if (!IsCommandBufferCall(uint16_t(minor))) Sys::Drop(BAD_MINOR, minor);
    // Relies on the sound calls being one unbroken range of numbers. A sound call numbered outside
    // it would land in ExecuteRenderer, which has no default case and would do nothing without a
    // message.
    if (minor >= CG_S_STARTSOUND && minor <= CG_S_ENDREGISTRATION) ExecuteSound(minor, reader);
    else ExecuteRenderer(minor, reader);
}

} // namespace CL
