/*
 * Records indirect draws and culling views for the world's materials, and resets the system
 * between worlds. While the world's commands are generated, textures are first collected in one
 * pending draw command, which is then completed and appended to its material. BeginScene must come
 * before AddView, because it resets the view list and generates the materials that AddView
 * requires. Free returns everything to the ungenerated state, so the next scene builds the
 * materials again.
 */
#include "renderer/frame/material/MaterialSystem.h"

#include <algorithm>
#include <cstring>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "renderer/frame/material/MaterialBuffers.h"

using namespace MaterialGPU;

MaterialSystem materialSystem;

void MaterialSystem::AddDrawCommand(uint32_t materialID, uint32_t materialPackID, uint32_t materialsSSBOOffset,
                                    uint32_t count, uint32_t firstIndex) {
    // The pack is checked first because its material list is read in the second test.
    if (materialPackID >= materialPacks.size() || materialID >= materialPacks[materialPackID].materials.size()) {
        Log::Warn("Material system: draw command for unknown material %u in pack %u", materialID, materialPackID);
        return;
    }
    Material& material = materialPacks[materialPackID].materials[materialID];
    drawCommand.count = count;
    drawCommand.firstIndex = firstIndex;
    // The slot number is also the base instance, so a draw carries the index of its own material
    // values.
    drawCommand.baseInstance = materialsSSBOOffset;
    drawCommand.materialsOffset = materialsSSBOOffset;
    material.drawCommands.push_back(drawCommand);
    lastCommandID = static_cast<uint32_t>(material.drawCommands.size() - 1);
    // The pending command is reused. Resetting the count makes the next command's textures start
    // at entry 0, so textures must be recorded before the command they belong to.
    drawCommand.textureCount = 0;
}

void MaterialSystem::AddDrawCommandTexture(Texture* texture) {
    // Checked before the write, so the index below stays inside the fixed array.
    if (drawCommand.textureCount >= MAX_DRAWCOMMAND_TEXTURES) Sys::Drop("Exceeded max DrawCommand textures");
    drawCommand.textures[drawCommand.textureCount++] = texture;
}

bool R_RecordDrawCommandTexture(Texture* texture) {
    // False tells the caller that nothing was recorded because no world commands are being
    // generated.
    if (!materialSystem.generatingWorldCommandBuffer) return false;
    materialSystem.AddDrawCommandTexture(texture);
    return true;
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
    materialsData.clear();
    surfaceDescriptorsData.clear();
    surfaceCommandsData.clear();
    surfaceBatchesData.clear();
    portalSurfacesData.clear();
    writeRegion = nullptr;
    writeRegionBase = writeRegionWords = 0;
    maxSurfaceCommandsPerSurface = 0;
    std::memset(worldBounds, 0, sizeof(worldBounds));
    for (GLBufferObject* buffer : {&materialsSSBO, &surfaceDescriptorsSSBO, &surfaceCommandsSSBO, &culledCommandsBuffer,
                                   &surfaceBatchesUBO, &atomicCommandCountersBuffer, &portalSurfacesSSBO, &debugSSBO}) {
        // The names belong to this context; the next world or renderer start makes new ones.
        buffer->Delete();
    }
    currentFrame = previousFrame = currentView = 0;
    viewCount = {};
    totalDrawSurfs = totalBatchCount = surfaceCommandsCount = 0;
    staticMaterialsWords = dynamicMaterialsWords = descriptorWords = 0;
    drawCommand = DrawCommand();
    lastCommandID = 0;
    // Only the materials are removed; the packs keep their sort ranges, which are set once when
    // the system is constructed.
    for (MaterialGroup& group : materialPacks) group.materials.clear();
}

void MaterialSystem::BeginScene() {
    viewCount[currentFrame] = 0;
    currentView = 0;
    // A world that exceeded a limit is not tried again at every scene; Free clears the flag.
    if (!generated && !limitExceeded) GenerateWorldMaterials();
}

bool MaterialSystem::AddView(const viewParms_t& view) {
    if (!generated || currentView >= MaterialGPU::MAX_VIEWS) return false;
    MaterialView& record = frames[currentFrame][currentView];
    for (int i = 0; i < 6; i++) {
        const Plane& plane = view.frustums[0][i];
        record.frustum[i][0] = plane.normal.x;
        record.frustum[i][1] = plane.normal.y;
        record.frustum[i][2] = plane.normal.z;
        record.frustum[i][3] = plane.distance;
    }
    record.origin[0] = view.orientation.origin.x;
    record.origin[1] = view.orientation.origin.y;
    record.origin[2] = view.orientation.origin.z;
    std::copy(view.world.modelViewMatrix.begin(), view.world.modelViewMatrix.end(), record.modelViewMatrix);
    std::copy(view.projectionMatrix.begin(), view.projectionMatrix.end(), record.projectionMatrix);
    currentView++;
    // Kept per frame, because currentView restarts with each scene.
    viewCount[currentFrame] = currentView;
    return true;
}
