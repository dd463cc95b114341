// The cgame's command-buffer records: scene building, 2D drawing and sound, executed in ring
// order. Records get no end check: bytes after the arguments are ignored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "framework/Errors.h"

namespace CL {

namespace {

constexpr const char BAD_MAJOR[] = "Bad major CGame Command Buffer number: %d";
constexpr const char BAD_MINOR[] = "Bad minor CGame QVM Command Buffer number: %d";
constexpr const char BAD_POLY_COUNT[] = "CL_AddPolysToScene: %i polygons of %i vertexes but %u vertexes sent";
constexpr const char BAD_2D_COUNT[] = "CL_Add2dPolysIndexed: %i vertexes and %i indexes but %u and %u sent";
constexpr const char BAD_2D_INDEX[] = "CL_Add2dPolysIndexed: index %i outside %i vertexes";

using namespace CGame;

// Arguments of a fixed width. A record whose arguments all have one is checked once for its length,
// then each argument is decoded straight from its bytes.
template <typename T> struct Fixed;
template <> struct Fixed<int> {
    static constexpr size_t width = 4;
    static int Load(const uint8_t* p) { return int(IPC::LoadU32(p)); }
};
template <> struct Fixed<float> {
    static constexpr size_t width = 4;
    // Copies the bit pattern with memcpy, since reading the integer through a float pointer would
    // break the aliasing rules.
    static float Load(const uint8_t* p) {
        uint32_t bits = IPC::LoadU32(p);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
};
// A bool takes one byte and only its lowest bit counts: 1 and 3 read as true, 0 and 2 as false.
template <> struct Fixed<bool> {
    static constexpr size_t width = 1;
    static bool Load(const uint8_t* p) { return p[0] & 1; }
};
// Elements lie back to back with no padding, so an array of three floats takes 12 bytes with its
// elements at 0, 4 and 8. Nested arrays work through the same specialisation, as the element type
// only needs a Fixed of its own.
template <typename T, size_t N> struct Fixed<std::array<T, N>> {
    static constexpr size_t width = N * Fixed<T>::width;
    static std::array<T, N> Load(const uint8_t* p) {
        std::array<T, N> value;
        for (size_t i = 0; i < N; i++) value[i] = Fixed<T>::Load(p + i * Fixed<T>::width);
        return value;
    }
};

// Holds only for types that have a Fixed specialisation. The primary template is declared but not
// defined, so strings, vectors and other types of variable length fail the test instead of
// breaking the build.
template <typename T> concept FixedWidth = requires { Fixed<T>::width; };

// The arguments of a message when all have a fixed width: width is the bytes they take, and Call
// decodes them from bytes already checked for that width and calls func with them.
template <typename Inputs, typename = std::make_index_sequence<std::tuple_size_v<Inputs>>> struct FixedArgs {
    // Chosen when at least one argument has no fixed width. Execute on a reader then falls back to
    // reading the arguments one after another.
    static constexpr bool fixed = false;
};
template <typename... T, size_t... I>
    requires(FixedWidth<T> && ...)
struct FixedArgs<std::tuple<T...>, std::index_sequence<I...>> {
    static constexpr bool fixed = true;
    // Running sum of the widths, worked out at compile time. For the arguments int, float, bool
    // the widths 4, 4, 1 give the offsets 0, 4, 8, 9: one start per argument, and the last entry
    // is the total.
    static constexpr std::array<size_t, sizeof...(T) + 1> offsets = [] {
        // The extra 0 keeps this array from having no elements when a message has no arguments.
        // The loop stops before it, so it adds nothing to the offsets.
        constexpr size_t widths[] = {Fixed<T>::width..., 0};
        std::array<size_t, sizeof...(T) + 1> at{};
        for (size_t i = 0; i < sizeof...(T); i++) at[i + 1] = at[i] + widths[i];
        return at;
    }();
    static constexpr size_t width = offsets[sizeof...(T)];
    template <typename Func> [[gnu::always_inline]] static void Call(const uint8_t* bytes, Func&& func) {
        // C++ leaves the order in which call arguments are evaluated open. That does no harm here,
        // because each load has its own offset and none depends on how far an earlier one read.
        func(Fixed<T>::Load(bytes + offsets[I])...);
    }
};

// Reads the arguments of Msg in order and calls func with them.
template <typename Msg, typename Func> [[gnu::always_inline]] inline void Execute(IPC::Reader& reader, Func&& func) {
    using Args = FixedArgs<typename Msg::Inputs>;
    if constexpr (Args::fixed) {
        // The reader moves past all the arguments in one step, and the decoding then works on the
        // bytes that Take returned.
        Args::Call(reader.Take(Args::width), func);
    } else {
        // Arguments of variable length have to be read in sequence, as the start of each depends
        // on the length of the one before. They live in this tuple, so func may take them by
        // non-const reference, as AddPolys does with its vertices.
        typename Msg::Inputs inputs;
        IPC::ReadTuple(reader, inputs);
        std::apply(func, inputs);
    }
}

// The same for a message of fixed-width arguments where it lies: size bytes at args.
template <typename Msg, typename Func> [[gnu::always_inline]] inline void Execute(const uint8_t* args, size_t size, Func&& func) {
    using Args = FixedArgs<typename Msg::Inputs>;
    // This overload works without a reader and so cannot handle arguments of variable length;
    // using it for such a message stops the build.
    static_assert(Args::fixed);
    if (size < Args::width) [[unlikely]] IPC::Fail(IPC::END_OF_MESSAGE);
    Args::Call(args, func);
}

// One entity record reused for every AddRefEntityToSceneMsg: the record is large, and clearing all
// of it per entity would cost more than reading it. The read fills the head and every skeleton field
// (the padding between them stays zero from the start); only the bones an earlier entity left behind
// are cleared, so each entity is read into what a zeroed record would be.
refEntity_t& EntityBuffer() {
    static refEntity_t entity{};
    return entity;
}
// Number of bones the last entity wrote into the shared record. It tells the next AddRefEntity how
// much of the bone array to clear, so it must change together with the record.
int bonesInBuffer = 0;

// Adds the entity in the size bytes at args; returns the bytes it took.
[[gnu::always_inline]] inline size_t AddRefEntity(const uint8_t* args, size_t size) {
    refEntity_t& entity = EntityBuffer();
    // Clears what the previous entity wrote, not what the next will need. After an entity with 60
    // bones, one with 20 finds all 60 cleared, so bones 20 to 59 are zero and not leftovers.
    if (bonesInBuffer) std::memset(entity.skeleton.bones, 0, sizeof(refBone_t) * size_t(bonesInBuffer));
    bonesInBuffer = 0;
    size_t used = IPC::SerializeTraits<refEntity_t>::ReadInto(args, size, entity);
    bonesInBuffer = entity.skeleton.numBones;
    // The pointer leads to the shared record, which the next entity overwrites.
    re.AddRefEntityToScene(&entity);
    return used;
}

// A named function and not a lambda in the table, because both the handler table and the inline
// path in ExecuteRecords call it. The same goes for DrawRotatedPic and SetColor.
void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
    re.DrawStretchPic(x, y, w, h, s1, t1, s2, t2, shader);
}

void DrawRotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader, float angle) {
    re.DrawRotatedPic(x, y, w, h, s1, t1, s2, t2, shader, angle);
}

void SetColor(const Color& color) {
    re.SetColor(color.data());
}

void RenderScene(const refdef_t& view) {
    re.RenderScene(&view);
}

void AddPolys(int shader, std::vector<polyVert_t>& verts, int vertsPerPoly, int polyCount) {
    // The module states the counts apart from the vertices it sends, so both are checked against
    // the real vector before the renderer gets a bare pointer. The product is taken in 64 bits:
    // 65536 times 65536 would overflow an int. Two polygons of 3 vertexes need at least 6; surplus
    // vertexes are accepted and left unused.
    if (vertsPerPoly < 0 || polyCount < 0 || int64_t(vertsPerPoly) * polyCount > int64_t(verts.size()))
        Sys::Drop(BAD_POLY_COUNT, polyCount, vertsPerPoly, unsigned(verts.size()));
    re.AddPolysToScene(shader, vertsPerPoly, verts.data(), polyCount);
}

void Add2dPolysIndexed(std::vector<polyVert_t>& verts, int numVerts, std::vector<int>& indexes, int numIndexes,
                       int translateX, int translateY, int shader) {
    // Negative counts are caught first, because the casts to size_t would turn them into huge
    // values. Counts smaller than the vectors are allowed, and the rest of each vector is then
    // ignored.
    if (numVerts < 0 || numIndexes < 0 || size_t(numVerts) > verts.size() || size_t(numIndexes) > indexes.size())
        Sys::Drop(BAD_2D_COUNT, numVerts, numIndexes, unsigned(verts.size()), unsigned(indexes.size()));
    // Each index in use must name one of the numVerts vertexes, even if more were sent: with
    // numVerts 4, indexes 0 to 3 pass and 4 drops. The whole list is checked before anything is
    // drawn, so a bad record draws nothing.
    for (int i = 0; i < numIndexes; i++) {
        if (indexes[i] < 0 || indexes[i] >= numVerts) Sys::Drop(BAD_2D_INDEX, indexes[i], numVerts);
    }
    re.Add2dPolysIndexed(verts.data(), numVerts, indexes.data(), numIndexes, translateX, translateY, shader);
}

using Handler = void (*)(IPC::Reader&);
// Relies on CG_SETCOLORGRADING being the highest minor with a handler. Raise it when a later minor
// joins the ring, or the assertion on HandlersMatchCalls fails.
constexpr size_t HANDLER_COUNT = CG_SETCOLORGRADING + 1;

// One small function per record kind, found by its minor: a frame holds thousands of records.
// Sound records read their arguments even without audio, so a short record still drops.
constexpr std::array<Handler, HANDLER_COUNT> Handlers() {
    // Value-initialised, so each minor without an assignment below stays null.
    // HandleCommandBufferSyscall and HandlersMatchCalls both read null as "not a ring call".
    std::array<Handler, HANDLER_COUNT> table{};
    table[CG_S_STARTSOUND] = [](IPC::Reader& reader) {
        Execute<StartSoundMsg>(reader, [](bool hasOrigin, const Vec3& origin, int entity, int sample) {
            // A sound with its own origin is started with entity -1, whatever entity the record
            // names; without an origin the entity is passed on.
            if (Audio::IsInitialized()) Audio::StartSound(hasOrigin, origin.data(), hasOrigin ? -1 : entity, sample);
        });
    };
    table[CG_S_STARTLOCALSOUND] = [](IPC::Reader& reader) {
        Execute<StartLocalSoundMsg>(reader, [](int sample) { if (Audio::IsInitialized()) Audio::StartLocalSound(sample); });
    };
    table[CG_S_CLEARLOOPINGSOUNDS] = [](IPC::Reader&) { if (Audio::IsInitialized()) Audio::ClearLoopingSounds(); };
    table[CG_S_ADDLOOPINGSOUND] = [](IPC::Reader& reader) {
        Execute<AddLoopingSoundMsg>(reader, [](int entity, int sample) {
            if (Audio::IsInitialized()) Audio::AddEntityLoopingSound(entity, sample);
        });
    };
    table[CG_S_STOPLOOPINGSOUND] = [](IPC::Reader& reader) {
        Execute<StopLoopingSoundMsg>(reader, [](int entity) { if (Audio::IsInitialized()) Audio::StopEntityLoopingSound(entity); });
    };
    table[CG_S_UPDATEENTITYPOSITION] = [](IPC::Reader& reader) {
        Execute<UpdateEntityPositionMsg>(reader, [](int entity, const Vec3& position) {
            if (Audio::IsInitialized()) Audio::UpdateEntityPosition(entity, position.data());
        });
    };
    table[CG_S_RESPATIALIZE] = [](IPC::Reader& reader) {
        Execute<RespatializeMsg>(reader, [](int entity, const std::array<Vec3, 3>& axis) {
            // The three axis vectors are copied into one plain 3 by 3 array, the form in which the
            // audio code receives them.
            float rows[3][3];
            for (int i = 0; i < 3; i++) std::memcpy(rows[i], axis[i].data(), sizeof(rows[i]));
            if (Audio::IsInitialized()) Audio::Respatialize(entity, rows);
        });
    };
    table[CG_S_STARTBACKGROUNDTRACK] = [](IPC::Reader& reader) {
        Execute<StartBackgroundTrackMsg>(reader, [](const std::string& intro, const std::string& loop) {
            if (Audio::IsInitialized()) Audio::StartMusic(intro, loop);
        });
    };
    table[CG_S_STOPBACKGROUNDTRACK] = [](IPC::Reader&) { if (Audio::IsInitialized()) Audio::StopMusic(); };
    table[CG_S_UPDATEENTITYVELOCITY] = [](IPC::Reader& reader) {
        Execute<UpdateEntityVelocityMsg>(reader, [](int entity, const Vec3& velocity) {
            if (Audio::IsInitialized()) Audio::UpdateEntityVelocity(entity, velocity.data());
        });
    };
    table[CG_S_UPDATEENTITYPOSITIONVELOCITY] = [](IPC::Reader& reader) {
        Execute<UpdateEntityPositionVelocityMsg>(reader, [](int entity, const Vec3& position, const Vec3& velocity) {
            // One check covers both updates. The arguments have been read by this point, so
            // leaving early does not skip any part of the record.
            if (!Audio::IsInitialized()) return;
            Audio::UpdateEntityPosition(entity, position.data());
            Audio::UpdateEntityVelocity(entity, velocity.data());
        });
    };
    table[CG_S_SETREVERB] = [](IPC::Reader& reader) {
        Execute<SetReverbMsg>(reader, [](int slot, const std::string& preset, float ratio) {
            if (Audio::IsInitialized()) Audio::SetReverb(slot, preset, ratio);
        });
    };
    table[CG_S_BEGINREGISTRATION] = [](IPC::Reader&) { if (Audio::IsInitialized()) Audio::BeginRegistration(); };
    table[CG_S_ENDREGISTRATION] = [](IPC::Reader&) { if (Audio::IsInitialized()) Audio::EndRegistration(); };

    table[CG_R_SCISSOR_ENABLE] = [](IPC::Reader& reader) {
        Execute<ScissorEnableMsg>(reader, [](bool enable) { re.ScissorEnable(enable); });
    };
    table[CG_R_SCISSOR_SET] = [](IPC::Reader& reader) {
        Execute<ScissorSetMsg>(reader, [](int x, int y, int w, int h) { re.ScissorSet(x, y, w, h); });
    };
    table[CG_R_CLEARSCENE] = [](IPC::Reader&) { re.ClearScene(); };
    // AddRefEntity parses raw bytes and does not move the reader. It therefore gets all the
    // remaining bytes, and Take then advances the reader by the number it reports as used.
    table[CG_R_ADDREFENTITYTOSCENE] = [](IPC::Reader& reader) { reader.Take(AddRefEntity(reader.Rest(), reader.BytesLeft())); };
    table[CG_R_ADDPOLYTOSCENE] = [](IPC::Reader& reader) {
        Execute<AddPolyToSceneMsg>(reader, [](int shader, const std::vector<polyVert_t>& verts) {
            // No separate count is sent for a single polygon; the length of the vector is the
            // vertex count, so the two cannot disagree.
            re.AddPolyToScene(shader, int(verts.size()), verts.data());
        });
    };
    table[CG_R_ADDPOLYSTOSCENE] = [](IPC::Reader& reader) { Execute<AddPolysToSceneMsg>(reader, AddPolys); };
    table[CG_R_ADDLIGHTTOSCENE] = [](IPC::Reader& reader) {
        Execute<AddLightToSceneMsg>(reader, [](const Vec3& origin, float radius, float intensity, float r, float g, float b,
                                               int shader, int flags) {
            re.AddLightToScene(origin.data(), radius, intensity, r, g, b, shader, flags);
        });
    };
    table[CG_R_ADDADDITIVELIGHTTOSCENE] = [](IPC::Reader& reader) {
        Execute<AddAdditiveLightToSceneMsg>(reader, [](const Vec3& origin, float radius, float r, float g, float b) {
            re.AddAdditiveLightToScene(origin.data(), radius, r, g, b);
        });
    };
    table[CG_R_RENDERSCENE] = [](IPC::Reader& reader) {
        Execute<RenderSceneMsg>(reader, [](const refdef_t& view) { RenderScene(view); });
    };
    table[CG_R_ADD2DPOLYSINDEXED] = [](IPC::Reader& reader) { Execute<Add2dPolysIndexedMsg>(reader, Add2dPolysIndexed); };
    table[CG_R_SETMATRIXTRANSFORM] = [](IPC::Reader& reader) {
        Execute<SetMatrixTransformMsg>(reader, [](const Matrix4& matrix) {
            re.SetMatrixTransform(matrix.data());
        });
    };
    table[CG_R_RESETMATRIXTRANSFORM] = [](IPC::Reader&) { re.ResetMatrixTransform(); };
    table[CG_R_SETCOLOR] = [](IPC::Reader& reader) { Execute<SetColorMsg>(reader, SetColor); };
    table[CG_R_SETCLIPREGION] = [](IPC::Reader& reader) {
        Execute<SetClipRegionMsg>(reader, [](float x, float y, float w, float h) {
            // The region is passed as two corners' worth of loose values gathered in one array.
            // CG_R_RESETCLIPREGION uses the same renderer call with null in place of the array.
            const float region[4] = {x, y, w, h};
            re.SetClipRegion(region);
        });
    };
    table[CG_R_RESETCLIPREGION] = [](IPC::Reader&) { re.SetClipRegion(nullptr); };
    table[CG_R_DRAWSTRETCHPIC] = [](IPC::Reader& reader) { Execute<DrawStretchPicMsg>(reader, DrawStretchPic); };
    table[CG_R_DRAWROTATEDPIC] = [](IPC::Reader& reader) { Execute<DrawRotatedPicMsg>(reader, DrawRotatedPic); };
    table[CG_ADDVISTESTTOSCENE] = [](IPC::Reader& reader) {
        Execute<AddVisTestToSceneMsg>(reader, [](int test, const Vec3& position, float depthAdjust, float area) {
            re.AddVisTestToScene(test, position.data(), depthAdjust, area);
        });
    };
    table[CG_UNREGISTERVISTEST] = [](IPC::Reader& reader) {
        Execute<UnregisterVisTestMsg>(reader, [](int test) { re.UnregisterVisTest(test); });
    };
    table[CG_SETCOLORGRADING] = [](IPC::Reader& reader) {
        Execute<SetColorGradingMsg>(reader, [](int slot, int shader) { re.SetColorGrading(slot, shader); });
    };
    return table;
}
constexpr std::array<Handler, HANDLER_COUNT> HANDLERS = Handlers();

// The table and the split between ring and socket calls must agree.
constexpr bool HandlersMatchCalls() {
    // Walks all 65536 values a 16-bit minor can have. Both directions are checked: a ring call
    // without a handler fails, and so does a handler for a minor that belongs to the socket.
    for (size_t minor = 0; minor < 0x10000; minor++) {
        bool handled = minor < HANDLER_COUNT && HANDLERS[minor] != nullptr;
        if (handled != IsCommandBufferCall(uint16_t(minor))) return false;
    }
    return true;
}
// Evaluated while compiling, so a mismatch stops the build and costs nothing at run time.
static_assert(HandlersMatchCalls());

} // namespace

void CGameVM::CmdBuffer::HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) {
    if (major != IPC::GROUP_MODULE) Sys::Drop(BAD_MAJOR, major);
    // The cast to unsigned lets one comparison reject negative minors too: -1 becomes 4294967295,
    // far above HANDLER_COUNT. The null test comes second because it indexes the table.
    if (unsigned(minor) >= HANDLER_COUNT || !HANDLERS[size_t(minor)]) Sys::Drop(BAD_MINOR, minor);
    HANDLERS[size_t(minor)](reader);
}

// A frame's bulk (entities and 2D pictures) runs inline in the drain loop; the rest goes through
// the table.
void CGameVM::CmdBuffer::ExecuteRecords() {
    // The callback returns true for a record it has executed and false for one it leaves alone.
    // The cases compare the full id, major included, so they need none of the checks made in
    // HandleCommandBufferSyscall. Each case must do the same as the table entry for its minor.
    DrainRing([](uint32_t id, const uint8_t* args, size_t size) {
        switch (id) {
        // The byte count AddRefEntity returns is not needed here, as this path has no reader to
        // advance.
        case AddRefEntityToSceneMsg::id: AddRefEntity(args, size); return true;
        case DrawStretchPicMsg::id: Execute<DrawStretchPicMsg>(args, size, DrawStretchPic); return true;
        case DrawRotatedPicMsg::id: Execute<DrawRotatedPicMsg>(args, size, DrawRotatedPic); return true;
        case SetColorMsg::id: Execute<SetColorMsg>(args, size, SetColor); return true;
        default: return false;
        }
    });
}

} // namespace CL
