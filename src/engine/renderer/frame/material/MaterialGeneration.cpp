// World materials: every stage of every world surface grouped into materials, the materials
// buffer written through the stage callbacks, and the surface commands the culling pass reads.
#include <algorithm>
#include <cstring>

#include "framework/Log.h"
#include "renderer/frame/Frame.h"
#include "renderer/frame/material/MaterialBuffers.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/world/tr_world.h"

using MaterialGPU::COMMANDS_PER_BATCH;
using MaterialGPU::MAX_COMMAND_COUNTERS;
using MaterialGPU::MAX_SURFACE_COMMAND_BATCHES;
using MaterialGPU::MAX_VIEWFRAMES;

namespace {

// The state bits a material keeps; the rest belong to the draw.
constexpr uint32_t MATERIAL_STATE_MASK = 0x3c7fffff;

// The geometry of one surface as a draw needs it: the two buffers, the index count and first
// index, and the sphere the culling pass tests. The buffer pointers are borrowed, not owned.
struct StaticRange {
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    uint32_t count = 0;
    uint32_t firstIndex = 0;
    MaterialGPU::BoundingSphere sphere{};
};

// The index range of a world surface in the static world buffers; none for surfaces drawn
// through the tessellator's streaming buffers.
template <typename S> std::optional<StaticRange> RangeOf(const S* s, uint32_t count) {
    // A negative firstIndex has to be turned away here, because the cast to unsigned below would
    // make it a huge offset. A zero count is refused too, so a surface with no triangles gets no
    // draw command.
    if (!s->vbo || !s->ibo || count == 0 || s->firstIndex < 0) return std::nullopt;
    return StaticRange{s->vbo, s->ibo, count, static_cast<uint32_t>(s->firstIndex),
                       {{s->origin.x, s->origin.y, s->origin.z}, s->radius}};
}

// The int that surface.surface points to is the type tag at the head of the surface data, and it
// decides which struct the pointer is cast to. A null pointer or a type without a case here gives
// no range, and the caller then leaves the surface out.
std::optional<StaticRange> SurfaceRange(const drawSurf_t& surface) {
    if (!surface.surface) return std::nullopt;
    switch (*surface.surface) {
    case SF_FACE: {
        auto* s = reinterpret_cast<const faceSurface_t*>(surface.surface);
        // Triangles become indexes, so 12 triangles give a count of 36. A negative triangle count
        // is clamped to 0, which RangeOf answers with no range.
        return RangeOf(s, static_cast<uint32_t>(std::max(s->numTriangles, 0)) * 3);
    }
    case SF_GRID: {
        auto* s = reinterpret_cast<const gridSurface_t*>(surface.surface);
        return RangeOf(s, static_cast<uint32_t>(std::max(s->numTriangles, 0)) * 3);
    }
    case SF_TRIANGLES: {
        auto* s = reinterpret_cast<const triSurface_t*>(surface.surface);
        return RangeOf(s, static_cast<uint32_t>(std::max(s->numTriangles, 0)) * 3);
    }
    case SF_VBO_MESH: {
        auto* s = reinterpret_cast<const vboMeshSurface_t*>(surface.surface);
        // This type stores its size in indexes already, so there is no factor of 3.
        return RangeOf(s, static_cast<uint32_t>(std::max(s->numIndexes, 0)));
    }
    default: return std::nullopt;
    }
}

// Picks the index into materialPacks: 0 for the depth sort, 1 for sorts from SS_ENVIRONMENT_FOG to
// SS_OPAQUE with both ends included, 2 for everything else. Global IDs and buffer offsets are
// later handed out in this pack order.
uint32_t PackOf(float sort) {
    if (sort == static_cast<float>(SS_DEPTH)) return 0;
    if (sort >= static_cast<float>(SS_ENVIRONMENT_FOG) && sort <= static_cast<float>(SS_OPAQUE)) return 1;
    return 2;
}

// Tests only that the expression has operations, not what they compute, so an expression with a
// constant result still counts as set.
bool ExpressionSet(const expression_t& e) { return e.numOps > 0; }

// Sets the flags that decide whether a stage's uniform values are written once or every frame. The
// result goes into the shared shader stage and depends on the stage alone, so running it again for
// another surface with the same shader gives the same answer. It must run before the stage is
// counted, since stage->dynamic chooses the static or dynamic total.
void ComputeDynamics(shaderStage_t* stage) {
    stage->colorDynamic = stage->rgbGen == CGEN_WAVEFORM || stage->rgbGen == CGEN_CUSTOM_RGB ||
                          stage->rgbGen == CGEN_CUSTOM_RGBs || stage->alphaGen == AGEN_WAVEFORM ||
                          stage->alphaGen == AGEN_CUSTOM;
    // Both flags are only ever raised in the loop below, so they have to be cleared first or a
    // value from an earlier run would stick.
    stage->texMatricesDynamic = false;
    stage->texturesDynamic = false;
    for (const textureBundle_t& bundle : stage->bundle) {
        // The bound is the smaller of numTexMods and MAX_TEXMODS, and a bundle with no texMods
        // array is skipped by the loop condition.
        for (uint64_t i = 0; bundle.texMods && i < std::min<uint64_t>(bundle.numTexMods, MAX_TEXMODS); i++) {
            const texModInfo_t& mod = bundle.texMods[i];
            switch (mod.type) {
            case TMOD_TURBULENT: case TMOD_SCROLL: case TMOD_ROTATE: case TMOD_ENTITY_TRANSLATE:
                stage->texMatricesDynamic = true;
                break;
            case TMOD_STRETCH:
                // A stretch with wave function 0 leaves the matrix static. The expression-driven
                // mods below work alike: they count only when one of their expressions is set.
                stage->texMatricesDynamic |= mod.wave.func != 0;
                break;
            case TMOD_SCROLL2: case TMOD_SCALE2: case TMOD_CENTERSCALE: case TMOD_SHEAR:
                stage->texMatricesDynamic |= ExpressionSet(mod.sExp) || ExpressionSet(mod.tExp);
                break;
            case TMOD_ROTATE2:
                stage->texMatricesDynamic |= ExpressionSet(mod.rExp);
                break;
            default: break;
            }
        }
        // A video map or an image sequence changes which texture is bound, not just the uniform
        // values, so it is tracked apart from the matrices and is also passed on to the surface
        // record.
        if (bundle.isVideoMap || bundle.numImages > 1) stage->texturesDynamic = true;
    }
    const expression_t* expressions[] = {&stage->ifExp, &stage->rgbExp, &stage->redExp, &stage->greenExp, &stage->blueExp,
                                         &stage->alphaExp, &stage->alphaTestExp, &stage->refractionIndexExp,
                                         &stage->specularExponentMin, &stage->specularExponentMax, &stage->fresnelPowerExp,
                                         &stage->fresnelScaleExp, &stage->fresnelBiasExp, &stage->normalIntensityExp,
                                         &stage->fogDensityExp, &stage->depthScaleExp, &stage->deformMagnitudeExp};
    bool anyExpression = false;
    for (const expression_t* e : expressions) anyExpression |= ExpressionSet(*e);
    stage->dynamic = stage->colorDynamic || stage->texMatricesDynamic || stage->texturesDynamic || anyExpression;
}

// The distance in words from one struct to the next in the materials buffer, padding included.
// Offsets, region sizes and struct indexes are all computed with it, so they agree only while they
// share this function.
uint32_t StructWords(const Material& material) {
    return material.shader->materialStructWords + material.shader->materialStructPadding;
}

// Rounds up by division, so the alignment need not be a power of two: AlignUp(20, 12) is 31 / 12 *
// 12 = 24. An alignment of 0 returns the value unchanged.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return alignment ? (value + alignment - 1) / alignment * alignment : value;
}

// Two stages share a material only if all of this state is equal, because one material is drawn
// with one program, one state and one pair of buffers. The group index is not compared, as the
// search stays inside a single group.
bool SameMaterial(const Material& a, const Material& b) {
    return a.shader == b.shader && a.permutation == b.permutation && a.stateBits == b.stateBits && a.vbo == b.vbo &&
           a.ibo == b.ibo && a.cullType == b.cullType && a.usePolygonOffset == b.usePolygonOffset;
}

} // namespace

// Builds everything in a fixed order: records, materials, limit check, buffer offsets, uniform
// values with draw commands, then the command and portal buffers. The list must stay alive and
// unmoved for the whole call, since depth links and portal entries point into it. Returns false
// when a limit is exceeded; a count of zero or less is treated as an empty list.
bool MaterialSystem::GenerateWorldMaterials(const drawSurf_t* list, int count, uint32_t maxSurfaceCommands) {
    Free();
    Log::Debug("Generating world materials");
    generatingWorldCommandBuffer = true;

    // Only surfaces with an index range in the static world buffers; sky and portal shaders are
    // drawn by the classic path.
    std::vector<int> recordOf(static_cast<size_t>(std::max(count, 0)), -1);
    // Runs parallel to surfaces: ranges[s] belongs to surfaces[s]. Both are pushed together, and
    // later code finds a record's range by its position in surfaces.
    std::vector<StaticRange> ranges;
    surfaces.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; i++) {
        const drawSurf_t& d = list[i];
        // A remapped shader replaces the surface's own here and is stored in the record, so every
        // later step reads the stages of the replacement.
        shader_t* surfaceShader = d.shader && d.shader->remappedShader ? d.shader->remappedShader : d.shader;
        if (!surfaceShader || !d.surface || *d.surface == SF_SKIP) continue;
        if (surfaceShader->isSky) {
            if (std::find(skyShaders.begin(), skyShaders.end(), surfaceShader) == skyShaders.end())
                skyShaders.push_back(surfaceShader);
            continue;
        }
        if (surfaceShader->isPortal) {
            // Keeps a pointer into the caller's list. BuildPortalSurfaces copies the surface and
            // clears these pointers before this call returns.
            portalSurfacesTmp.push_back(&list[i]);
            continue;
        }
        std::optional<StaticRange> range = SurfaceRange(d);
        if (!range) continue;
        MaterialSurface record;
        static_cast<drawSurf_t&>(record) = d;
        record.shader = surfaceShader;
        record.isDepthCopy = d.isDepthSurface;
        // Taken before the push, so it is the index the record is about to get. Entries that were
        // skipped keep -1.
        recordOf[static_cast<size_t>(i)] = static_cast<int>(surfaces.size());
        surfaces.push_back(record);
        ranges.push_back(*range);
        for (int axis = 0; axis < 3; axis++) {
            float low = range->sphere.origin[axis] - range->sphere.radius;
            float high = range->sphere.origin[axis] + range->sphere.radius;
            // The first accepted surface sets the bounds outright; later ones widen them. Taking
            // the minimum with the previous contents from the start would mix in values that
            // belong to no surface.
            worldBounds[0][axis] = surfaces.size() == 1 ? low : std::min(worldBounds[0][axis], low);
            worldBounds[1][axis] = surfaces.size() == 1 ? high : std::max(worldBounds[1][axis], high);
        }
    }
    // Turns each depth pointer from an address in the caller's list into one in surfaces. This
    // waits until surfaces has stopped growing, because a reallocation would leave the stored
    // addresses dangling. If the depth copy itself was not accepted, depthCopy is left unset.
    for (MaterialSurface& record : surfaces) {
        const drawSurf_t* depth = record.depthSurface;
        record.depthSurface = nullptr;
        if (!depth || depth < list || depth >= list + count) continue;
        int index = recordOf[static_cast<size_t>(depth - list)];
        if (index >= 0) record.depthCopy = &surfaces[static_cast<size_t>(index)];
    }
    Log::Debug("World bounds: min: %f %f %f max: %f %f %f", worldBounds[0][0], worldBounds[0][1], worldBounds[0][2],
               worldBounds[1][0], worldBounds[1][1], worldBounds[1][2]);

    // Stages into materials.
    for (size_t s = 0; s < surfaces.size(); s++) {
        MaterialSurface& record = surfaces[s];
        // Depth copies are not counted, since they get no descriptor of their own; their command
        // goes into the descriptor of the surface they belong to. The descriptor buffer is sized
        // from this total.
        if (!record.isDepthCopy) totalDrawSurfs++;
        shader_t* surfaceShader = record.shader;
        const uint32_t pack = PackOf(surfaceShader->sort);
        MaterialGroup& group = materialPacks[pack];
        bool afterStage = false;
        uint32_t previousMaterial = 0;
        record.materialIDs.fill(NO_MATERIAL);
        // The cap keeps the stage number within the per-stage arrays of the record. The later
        // loops over stages use the same cap.
        const int stageCount =
            std::min<int>(static_cast<int>(surfaceShader->stagesEnd - surfaceShader->stages), MAX_SHADER_STAGES);
        for (int i = 0; i < stageCount; i++) {
            shaderStage_t* stage = surfaceShader->stages + i;
            if (!stage->active) continue;
            Material candidate;
            candidate.stateBits = stage->stateBits & MATERIAL_STATE_MASK;
            candidate.bindCallback = stage->materialBind;
            candidate.cullType = surfaceShader->cullType;
            candidate.usePolygonOffset = surfaceShader->polygonOffset;
            candidate.vbo = ranges[s].vbo;
            candidate.ibo = ranges[s].ibo;
            candidate.groupIndex = pack;
            // From the second accepted stage on, the candidate names the material of the stage
            // before it, so that a surface's stages keep their order when materials are drawn.
            if (afterStage) {
                candidate.useSync = true;
                candidate.syncMaterial = previousMaterial;
            }
            ComputeDynamics(stage);
            if (stage->texturesDynamic) record.texturesDynamic = true;
            // This callback is where the candidate can receive its program and the rest of its
            // key, so it must run before the search for a match.
            if (stage->materialProcess) stage->materialProcess(&candidate, stage, &record);
            // A stage no material program draws stays with the classic path.
            if (!candidate.shader) continue;

            // A later stage may join an existing material only if that one does not come before
            // the previous stage's material. If stage 0 went to material 5, stage 1 can share
            // material 5 or 7 but not an identical material 2; with no other match it gets a new
            // one at the end.
            auto match = std::find_if(group.materials.begin(), group.materials.end(), [&](const Material& m) {
                return SameMaterial(m, candidate) && (!candidate.useSync || m.id >= candidate.syncMaterial);
            });
            if (match == group.materials.end()) {
                // The ID is the position in the group's vector, and later code indexes materials
                // with it, so the vector must not be reordered or have elements removed.
                candidate.id = static_cast<uint32_t>(group.materials.size());
                group.materials.push_back(candidate);
                match = group.materials.end() - 1;
            }
            Material& material = *match;
            material.totalDrawSurfCount++;
            (stage->dynamic ? material.totalDynamicDrawSurfCount : material.totalStaticDrawSurfCount)++;
            // One surface can put several stages into the same material but is listed once.
            // Checking the last entry is enough, because all stages of a surface are handled
            // before the next surface begins.
            if (material.drawSurfs.empty() || material.drawSurfs.back() != &record) material.drawSurfs.push_back(&record);
            record.materialIDs[static_cast<size_t>(i)] = static_cast<uint16_t>(material.id);
            record.materialPackIDs[static_cast<size_t>(i)] = static_cast<uint16_t>(pack);
            afterStage = true;
            previousMaterial = material.id;
        }
    }

    // The limits of the counters and of the batch block: beyond them the classic path draws the world.
    uint32_t materialCount = 0;
    uint32_t batches = 0;
    for (const MaterialGroup& group : materialPacks) {
        for (const Material& material : group.materials) {
            materialCount++;
            // Rounds up to whole batches per material: 64 commands need 1 batch and 65 need 2.
            // Batches are not shared between materials, so many small materials use up the limit
            // faster than their command total suggests.
            batches += (material.totalDrawSurfCount + COMMANDS_PER_BATCH - 1) / COMMANDS_PER_BATCH;
        }
    }
    if (materialCount > MAX_COMMAND_COUNTERS || batches > MAX_SURFACE_COMMAND_BATCHES) {
        if (materialCount > MAX_COMMAND_COUNTERS) {
            Log::Warn("Material system: the world needs %u materials, more than %u; it is drawn without the material system",
                      materialCount, MAX_COMMAND_COUNTERS);
        } else {
            Log::Warn("Material system: the world needs %u surface batches, more than %u; it is drawn without the material system",
                      batches, MAX_SURFACE_COMMAND_BATCHES);
        }
        Free();
        limitExceeded = true;
        return false;
    }

    // "Generating materials buffer": each program's structs start at a multiple of its struct size.
    Log::Debug("Generating materials buffer");
    // All static structs of all packs are laid out first and all dynamic ones after them. The
    // dynamic part is then one unbroken tail that UpdateDynamicMaterials can clear and rewrite
    // without touching static data.
    uint32_t offset = 0;
    for (MaterialGroup& group : materialPacks) {
        for (Material& material : group.materials) {
            offset = AlignUp(offset, StructWords(material));
            material.staticMaterialsSSBOOffset = offset;
            offset += material.totalStaticDrawSurfCount * StructWords(material);
        }
    }
    staticMaterialsWords = offset;
    for (MaterialGroup& group : materialPacks) {
        for (Material& material : group.materials) {
            offset = AlignUp(offset, StructWords(material));
            material.dynamicMaterialsSSBOOffset = offset;
            offset += material.totalDynamicDrawSurfCount * StructWords(material);
        }
    }
    // Includes any words skipped to align the first dynamic material, so the region starts exactly
    // where the static one ends.
    dynamicMaterialsWords = offset - staticMaterialsWords;
    materialsData.assign(offset, 0);
    writeRegion = materialsData.data();
    writeRegionBase = 0;
    writeRegionWords = offset;

    // Offsets, uniform values and one draw command per surface stage.
    for (uint32_t pack = 0; pack < materialPacks.size(); pack++) {
        for (Material& material : materialPacks[pack].materials) {
            // Count the structs used so far in the material's two ranges. They follow the same
            // surfaces and stages that were counted when the materials were formed, so they stay
            // within the space reserved above.
            uint32_t staticOrdinal = 0, dynamicOrdinal = 0;
            const uint32_t words = StructWords(material);
            for (drawSurf_t* surface : material.drawSurfs) {
                auto* record = static_cast<MaterialSurface*>(surface);
                const int stageCount = std::min<int>(static_cast<int>(record->shader->stagesEnd - record->shader->stages), MAX_SHADER_STAGES);
                for (int i = 0; i < stageCount; i++) {
                    const size_t slot = static_cast<size_t>(i);
                    if (record->materialIDs[slot] != material.id || record->materialPackIDs[slot] != pack) continue;
                    shaderStage_t* stage = record->shader->stages + i;
                    const uint32_t base = stage->dynamic ? material.dynamicMaterialsSSBOOffset + dynamicOrdinal++ * words
                                                         : material.staticMaterialsSSBOOffset + staticOrdinal++ * words;
                    // The shader sees a struct index, not a word offset. The division is exact
                    // because each material's offset was aligned to its struct size: with 12-word
                    // structs and an offset of 24, the second struct starts at 36 and has index 3.
                    record->materialsSSBOOffset[slot] = base / words;
                    // Reset before the callback, so the loop below sees only textures recorded for
                    // this stage. A stage without a callback adds none.
                    drawCommand.textureCount = 0;
                    if (stage->materialUpdate) stage->materialUpdate(writeRegion, &material, record, static_cast<uint32_t>(i));
                    for (uint32_t t = 0; t < drawCommand.textureCount; t++) {
                        Texture* texture = drawCommand.textures[t];
                        if (std::find(material.textures.begin(), material.textures.end(), texture) == material.textures.end()) {
                            material.textures.push_back(texture);
                        }
                    }
                    const StaticRange& range = ranges[static_cast<size_t>(record - surfaces.data())];
                    AddDrawCommand(material.id, pack, record->materialsSSBOOffset[slot], range.count, range.firstIndex);
                    // The position of the command in the material's drawCommands;
                    // BuildCommandBuffer uses it to fetch the command and to work out its slot.
                    record->drawCommandIDs[slot] = lastCommandID;
                    // The last entry is compared first as a cheap test. The full search is still
                    // needed, because this loop goes material by material and can meet the same
                    // surface again much later.
                    if (stage->dynamic && (dynamicSurfaces.empty() || dynamicSurfaces.back() != record) &&
                        std::find(dynamicSurfaces.begin(), dynamicSurfaces.end(), record) == dynamicSurfaces.end()) {
                        dynamicSurfaces.push_back(record);
                    }
                }
            }
        }
    }
    writeRegion = nullptr;
    writeRegionWords = 0;
    Log::Debug("Generated %u materials from %u surfaces", materialCount, totalDrawSurfs);

    BuildCommandBuffer(maxSurfaceCommands);
    generatingWorldCommandBuffer = false;
    BuildPortalSurfaces();
    generated = true;
    return true;
}

// Needs the draw commands of all materials to be in place, as it sizes the batches from them. It
// numbers materials across the packs, gives each a run of whole batches, fills the CPU copies of
// the buffers and finally uploads them.
void MaterialSystem::BuildCommandBuffer(uint32_t maxSurfaceCommands) {
    Log::Debug("Generating world command buffer");
    uint32_t globalID = 0;
    totalBatchCount = 0;
    for (MaterialGroup& group : materialPacks) {
        for (Material& material : group.materials) {
            material.globalID = globalID++;
            material.surfaceCommandBatchOffset = totalBatchCount;
            material.surfaceCommandBatchCount = static_cast<uint32_t>((material.drawCommands.size() + COMMANDS_PER_BATCH - 1) / COMMANDS_PER_BATCH);
            totalBatchCount += material.surfaceCommandBatchCount;
        }
    }
    Log::Debug("Total batch count: %u", totalBatchCount);
    surfaceCommandsCount = totalBatchCount * COMMANDS_PER_BATCH;
    maxSurfaceCommandsPerSurface = maxSurfaceCommands;
    descriptorWords = MaterialGPU::DescriptorWords(maxSurfaceCommands);

    surfaceDescriptorsData.assign(static_cast<size_t>(descriptorWords) * totalDrawSurfs, 0);
    // The zeroed entries matter: slots that fill up a material's last batch keep a disabled, empty
    // command.
    surfaceCommandsData.assign(static_cast<size_t>(surfaceCommandsCount) * MAX_VIEWFRAMES, MaterialGPU::SurfaceCommand{});
    surfaceBatchesData.assign(MaterialGPU::SURFACE_BATCHES_BYTES / 4, 0);
    for (const MaterialGroup& group : materialPacks) {
        for (const Material& material : group.materials) {
            for (uint32_t b = 0; b < material.surfaceCommandBatchCount; b++) {
                const uint32_t batch = material.surfaceCommandBatchOffset + b;
                surfaceBatchesData[batch * 2] = material.globalID;
                // The second word is the first batch of the material, not this batch's own number,
                // so it is the same for all batches of one material.
                surfaceBatchesData[batch * 2 + 1] = material.surfaceCommandBatchOffset;
            }
        }
    }

    uint32_t descriptor = 0;
    for (MaterialSurface& record : surfaces) {
        if (record.isDepthCopy) continue;
        uint32_t* words = surfaceDescriptorsData.data() + static_cast<size_t>(descriptor++) * descriptorWords;
        const auto range = SurfaceRange(record);
        if (range) std::memcpy(words, &range->sphere, sizeof(range->sphere));
        uint32_t written = 0;
        // Adds one stage's command to the current descriptor and fills its slot in the first copy
        // of the surface commands. The owner may be the depth copy rather than the surface itself,
        // which is how both end up in one list. Stages without a material add nothing.
        auto addCommand = [&](const MaterialSurface& owner, size_t stage) {
            if (owner.materialIDs[stage] == NO_MATERIAL) return;
            // Checked before the write, since one more ID would land in the sphere of the next
            // descriptor. The surplus command is dropped with a warning, and its slot stays empty.
            if (written >= maxSurfaceCommands) {
                Log::Warn("Material system: surface with shader %s has more than %u commands", owner.shader->name, maxSurfaceCommands);
                return;
            }
            const Material& material = materialPacks[owner.materialPackIDs[stage]].materials[owner.materialIDs[stage]];
            const DrawCommand& command = material.drawCommands[owner.drawCommandIDs[stage]];
            // With a batch offset of 3 and draw command 5 the slot is 3 * 64 + 5 = 197. It is
            // stored in the list as 198, because 0 marks the end.
            const uint32_t slot = material.surfaceCommandBatchOffset * COMMANDS_PER_BATCH + owner.drawCommandIDs[stage];
            surfaceCommandsData[slot] = {0, {command.count, command.firstIndex, command.baseInstance}};
            words[4 + written++] = slot + 1;
        };
        // The depth command comes first in the list, and only stage 0 of the depth copy is used.
        if (record.depthCopy) addCommand(*record.depthCopy, 0);
        const int stageCount = std::min<int>(static_cast<int>(record.shader->stagesEnd - record.shader->stages), MAX_SHADER_STAGES);
        for (int i = 0; i < stageCount; i++) addCommand(record, static_cast<size_t>(i));
    }
    // Every view of both frames starts from the same commands.
    for (uint32_t copy = 1; copy < MAX_VIEWFRAMES; copy++) {
        // Copy n starts at n * surfaceCommandsCount, the layout that SurfaceCommandsOffset
        // computes. Only the first copy was filled above, so this has to come after the descriptor
        // loop.
        std::copy_n(surfaceCommandsData.begin(), surfaceCommandsCount, surfaceCommandsData.begin() + static_cast<std::ptrdiff_t>(copy) * surfaceCommandsCount);
    }
    UploadBuffers();
}

// Copies each portal surface out of the caller's list and pairs it with its sphere at the same
// index, so drawSurfID can look up portalSurfaces. A portal without a static index range gets a
// zero sphere instead of being dropped, which keeps the two vectors in step.
void MaterialSystem::BuildPortalSurfaces() {
    Log::Debug("Generating portal bounding spheres");
    for (const drawSurf_t* portal : portalSurfacesTmp) {
        const auto range = SurfaceRange(*portal);
        MaterialGPU::BoundingSphere sphere{};
        if (range) sphere = range->sphere;
        MaterialSurface copy;
        static_cast<drawSurf_t&>(copy) = *portal;
        portalSurfaces.push_back(copy);
        portalBounds.push_back(sphere);
    }
    portalSurfacesTmp.clear();
    portalSurfacesData.clear();
    // One full set of portals per view-frame copy: with 3 portals there are 60 entries, and slot 2
    // starts at entry 6. Each starts at distance -1, the culled value.
    for (uint32_t copy = 0; copy < MAX_VIEWFRAMES; copy++) {
        for (size_t i = 0; i < portalBounds.size(); i++) {
            portalSurfacesData.push_back({portalBounds[i], static_cast<uint32_t>(i), -1.0f, {0, 0}});
        }
    }
    // OpenGL rejects a buffer storage of size zero, so a world without portals creates no buffer.
    // The CPU data above is built even when the context lacks the material system.
    if (portalSurfacesData.empty() || !glConfig2.materialSystemAvailable) return;
    portalSurfacesSSBO.Generate();
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, portalSurfacesSSBO.id);
    // A persistent mapping needs immutable storage created with the same map flags. The mapping
    // stays valid after the buffer is unbound, so the results can be read without mapping it
    // again.
    glBufferStorage(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(portalSurfacesData.size() * sizeof(MaterialGPU::PortalSurface)),
                    portalSurfacesData.data(), GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT);
    portalSurfacesSSBO.mappedData = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0,
        static_cast<GLsizeiptr>(portalSurfacesData.size() * sizeof(MaterialGPU::PortalSurface)), GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT);
    portalSurfacesSSBO.mapped = portalSurfacesSSBO.mappedData != nullptr;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Runs after all CPU arrays are complete, including the first values of the dynamic materials, and
// sends each array whole.
void MaterialSystem::UploadBuffers() {
    // Only a context with the material system holds these buffers.
    if (!glConfig2.materialSystemAvailable) return;
    auto upload = [](GLBufferObject& buffer, const void* data, size_t bytes, GLenum usage) {
        buffer.Generate();
        glBindBuffer(buffer.target, buffer.id);
        glBufferData(buffer.target, static_cast<GLsizeiptr>(bytes), data, usage);
        glBindBuffer(buffer.target, 0);
    };
    upload(materialsSSBO, materialsData.data(), materialsData.size() * 4, GL_DYNAMIC_DRAW);
    upload(surfaceDescriptorsSSBO, surfaceDescriptorsData.data(), surfaceDescriptorsData.size() * 4, GL_STATIC_DRAW);
    upload(surfaceCommandsSSBO, surfaceCommandsData.data(), surfaceCommandsData.size() * sizeof(MaterialGPU::SurfaceCommand), GL_DYNAMIC_DRAW);
    // Zeroed commands have no indexes and no instances, so a slot the culling program has not
    // written draws nothing.
    std::vector<MaterialGPU::GLIndirectCommand> culled(static_cast<size_t>(surfaceCommandsCount) * MAX_VIEWFRAMES, MaterialGPU::GLIndirectCommand{});
    upload(culledCommandsBuffer, culled.data(), culled.size() * sizeof(MaterialGPU::GLIndirectCommand), GL_DYNAMIC_DRAW);
    upload(surfaceBatchesUBO, surfaceBatchesData.data(), MaterialGPU::SURFACE_BATCHES_BYTES, GL_STATIC_DRAW);
    std::vector<uint32_t> counters(MaterialGPU::COMMAND_COUNTERS_BYTES / 4, 0);
    upload(atomicCommandCountersBuffer, counters.data(), MaterialGPU::COMMAND_COUNTERS_BYTES, GL_DYNAMIC_DRAW);
    if (r_materialDebug.Get()) {
        // The culling program writes five uvec4 for every surface it culls, commands or not.
        std::vector<uint32_t> debug(static_cast<size_t>(totalDrawSurfs) * 20, 0);
        upload(debugSSBO, debug.data(), debug.size() * 4, GL_DYNAMIC_DRAW);
    }
    GL_CheckErrors();
}

// Builds the surface list from submodel 0 and passes it to the overload above. Without a world or
// submodels it returns before anything is freed or rebuilt.
void MaterialSystem::GenerateWorldMaterials() {
    const world_t* world = renderState.world;
    if (!world || world->numSubmodels < 1 || !world->submodels) return;
    // GL objects are made on the main thread with the render thread idle.
    R_SyncRenderThread();
    // Every surface of the world model, as the world walk hands them over without culling.
    const worldSubmodel_t& model = world->submodels[0];
    std::vector<drawSurf_t> list;
    // A surface adds at most two entries, itself and its depth copy.
    list.reserve(static_cast<size_t>(std::max(model.numSurfaces, 0)) * 2);
    for (int i = 0; i < model.numSurfaces; i++) {
        const worldSurface_t& surface = model.firstSurface[i];
        if (!surface.shader || !surface.data) continue;
        drawSurf_t d{};
        d.entity = &tr.worldEntity;
        d.surface = reinterpret_cast<int*>(surface.data);
        d.shader = surface.shader;
        d.bspSurface = true;
        d.sort = R_DrawSurfKey(surface.shader, surface.lightmapNum, 0, surface.fogIndex, static_cast<int>(list.size()));
        list.push_back(d);
        shader_t* depth = surface.shader->depthShader;
        if (depth && depth != surface.shader) {
            // The copy keeps the geometry of its surface and changes only the shader, the sort key
            // and the flag. It goes directly behind its surface, and the linking loop below relies
            // on that.
            drawSurf_t copy = d;
            copy.shader = depth;
            copy.sort = R_DrawSurfKey(depth, 0, 0, 0, static_cast<int>(list.size()));
            copy.isDepthSurface = true;
            list.push_back(copy);
        }
    }
    // Depth copies follow their surface; the pointers are set once the list stops growing.
    for (size_t i = 0; i + 1 < list.size(); i++) {
        // A surface followed by another surface has no depth copy and keeps a null pointer. The
        // loop stops one short of the end because it looks at the next entry.
        if (!list[i].isDepthSurface && list[i + 1].isDepthSurface) list[i].depthSurface = &list[i + 1];
    }
    // The descriptors must have the layout the culling program was built with.
    GenerateWorldMaterials(list.data(), static_cast<int>(list.size()),
                           static_cast<uint32_t>(std::max(gl_shaderManager.maxSurfaceCommands, 0)));
}

// Rewrites only the CPU copy in materialsData; nothing is uploaded here. Does nothing before a
// successful generation or when no stage is dynamic.
void MaterialSystem::UpdateDynamicMaterials() {
    if (!generated || dynamicMaterialsWords == 0) return;
    // The dynamic region is rewritten whole each frame; static stages skip themselves.
    std::fill(materialsData.begin() + staticMaterialsWords, materialsData.end(), 0u);
    // The region now starts part way into the buffer, while the struct offsets still count from
    // its beginning. writeRegionBase holds the difference, so it must be set together with the
    // pointer.
    writeRegion = materialsData.data() + staticMaterialsWords;
    writeRegionBase = staticMaterialsWords;
    writeRegionWords = dynamicMaterialsWords;
    for (MaterialSurface* record : dynamicSurfaces) {
        const int stageCount = std::min<int>(static_cast<int>(record->shader->stagesEnd - record->shader->stages), MAX_SHADER_STAGES);
        for (int i = 0; i < stageCount; i++) {
            const size_t slot = static_cast<size_t>(i);
            if (record->materialIDs[slot] == NO_MATERIAL) continue;
            shaderStage_t* stage = record->shader->stages + i;
            Material& material = materialPacks[record->materialPackIDs[slot]].materials[record->materialIDs[slot]];
            if (stage->materialUpdate) stage->materialUpdate(writeRegion, &material, record, static_cast<uint32_t>(i));
        }
    }
    // Cleared so that no pointer into materialsData remains after the update; a later generation
    // reassigns that vector and may move its storage.
    writeRegion = nullptr;
    writeRegionWords = 0;
}
