/*
 * Collects draw commands per material, picks the light and deluxe modes of a surface, and resets
 * the system's state. A command is built up in the shared drawCommand: its textures are added
 * first, then AddDrawCommand fills in the rest and stores a copy with the material. Free empties
 * the lists and counters, after which materials must be filled in again before commands are
 * accepted.
 */
#include "renderer/material/MaterialSystem.h"

#include "framework/Log.h"
#include "renderer/material/MaterialBuffers.h"

using namespace MaterialGPU;

MaterialSystem materialSystem;

namespace {
// The surface flag of the "nolightmap" surface parameter.
constexpr int SURF_NOLIGHTMAP = 0x400;
}

void MaterialSystem::AddDrawCommand(uint32_t materialID, uint32_t materialPackID, uint32_t materialsSSBOOffset,
                                    uint32_t count, uint32_t firstIndex) {
    if (materialPackID >= materialPacks.size() || materialID >= materialPacks[materialPackID].materials.size()) {
        Log::Warn("Material system: draw command for unknown material %u in pack %u", materialID, materialPackID);
        return;
    }
    Material& material = materialPacks[materialPackID].materials[materialID];
    drawCommand.count = count;
    drawCommand.firstIndex = firstIndex;
    drawCommand.baseInstance = materialsSSBOOffset;
    drawCommand.materialsOffset = materialsSSBOOffset;
    material.drawCommands.push_back(drawCommand);
    // The index counts within this material's own list, so its third command gets 2.
    lastCommandID = static_cast<uint32_t>(material.drawCommands.size() - 1);
    // Starts the next command with no textures; the copy just stored keeps its own count.
    drawCommand.textureCount = 0;
}

void MaterialSystem::AddDrawCommandTexture(Texture* texture) {
    // Once the array is full, further textures are dropped with a warning and the count stays at
    // the limit.
    if (drawCommand.textureCount >= MAX_DRAWCOMMAND_TEXTURES) {
        Log::Warn("Exceeded max DrawCommand textures");
        return;
    }
    drawCommand.textures[drawCommand.textureCount++] = texture;
}

void MaterialSystem::ChooseLightmaps(const drawSurf_t* surface, int stageType, int* lightMode, int* deluxeMode) const {
    *lightMode = 0;
    *deluxeMode = 0;
    const shader_t* shader = surface->shader;
    // A "nolightmap" shader gets modes 0 and 0, unless its first stage takes vertex colours. The
    // empty test comes first so that stages[0] is not read when there are no stages.
    if (shader && (shader->surfaceFlags & SURF_NOLIGHTMAP) &&
        (shader->stages == shader->stagesEnd || shader->stages[0].rgbGen != CGEN_VERTEX)) {
        return;
    }
    if (stageType == ST_COLLAPSE_COLORMAP) return;
    if (surface->bspSurface) {
        *lightMode = worldLightMode;
        *deluxeMode = worldDeluxeMode;
        const int lightmap = surface->lightmapNum();   // -1: the key holds no lightmap
        // Mode 3 needs a loaded lightmap. With 4 loaded, numbers 0 to 3 keep it, while -1 and 4
        // fall back to mode 1 without deluxe.
        if (*lightMode == 3 && (lightmap < 0 || lightmap >= loadedLightmaps)) {
            *lightMode = 1;
            *deluxeMode = 0;
        }
        return;
    }
    *lightMode = modelLightMode;
    *deluxeMode = modelDeluxeMode;
}

void MaterialSystem::Free() {
    generated = false;
    generatingWorldCommandBuffer = false;
    limitExceeded = false;
    skyShaders.clear();
    portalSurfacesTmp.clear();
    portalSurfaces.clear();
    portalBounds.clear();
    renderedMaterials.clear();
    dynamicSurfaces.clear();
    surfaces.clear();
    for (GLBufferObject* buffer : {&materialsSSBO, &surfaceDescriptorsSSBO, &surfaceCommandsSSBO, &culledCommandsBuffer,
                                   &surfaceBatchesUBO, &atomicCommandCountersBuffer, &portalSurfacesSSBO, &debugSSBO}) {
        buffer->Unmap();
    }
    currentFrame = previousFrame = currentView = 0;
    viewCount = {};
    totalDrawSurfs = totalBatchCount = surfaceCommandsCount = 0;
    staticMaterialsWords = dynamicMaterialsWords = descriptorWords = 0;
    drawCommand = DrawCommand();
    lastCommandID = 0;
    // The packs themselves stay, so pack numbers remain valid, but every material ID is unknown
    // until materials are added.
    for (MaterialGroup& group : materialPacks) group.materials.clear();
}
