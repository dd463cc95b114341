// The GPU-driven material system: world surfaces grouped into materials, drawn by indirect draws
// that compute programs cull and compact one frame ahead. The renderer's front door to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/Log.h"

#include "renderer/frame/material/MaterialFormats.h"
#include "renderer/frame/scene/tr_scene_types.h"
#include "renderer/assets/shade/tr_shader.h"

class GLShader;
struct Texture;
struct VBO;
struct IBO;
struct drawSurf_t;

// One indirect draw of a surface stage; its textures are made resident with its material.
struct DrawCommand {
    uint32_t count = 0;
    uint32_t firstIndex = 0;
    uint32_t baseInstance = 0;
    uint32_t materialsOffset = 0;   // equals baseInstance
    uint32_t textureCount = 0;
    std::array<Texture*, MaterialGPU::MAX_DRAWCOMMAND_TEXTURES> textures{};
};

// One program permutation with its GL state and buffers; every surface stage drawn the same way.
struct Material {
    uint32_t id = 0;          // index in its group
    uint32_t globalID = 0;    // counter slot, over all groups
    uint32_t surfaceCommandBatchOffset = 0;   // culled-command block, in units of 64 commands
    uint32_t surfaceCommandBatchCount = 0;
    uint32_t staticMaterialsSSBOOffset = 0;   // words
    uint32_t dynamicMaterialsSSBOOffset = 0;
    uint32_t totalDrawSurfCount = 0;
    uint32_t totalStaticDrawSurfCount = 0;
    uint32_t totalDynamicDrawSurfCount = 0;
    bool useSync = false;       // follows a previous stage of the same surfaces
    uint32_t syncMaterial = 0;  // that stage's material index
    uint32_t stateBits = 0;
    int cullType = 0;
    bool usePolygonOffset = false;
    stageMaterialBind_t bindCallback = nullptr;
    GLShader* shader = nullptr;
    uint32_t permutation = 0;   // of the shader's enabled macros and deform index; built when first bound
    int deformIndex = 0;
    // Permutation flags chosen by the process callback.
    bool vertexAnimation = false, tcGenEnvironment = false, tcGenLightmap = false, hasDepthFade = false;
    bool bspSurface = false, enableDeluxeMapping = false, enableGridLighting = false, enableGridDeluxeMapping = false;
    bool hasHeightMapInNormalMap = false, enableReliefMapping = false, enableNormalMapping = false;
    bool enableSpecularMapping = false, enablePhysicalMapping = false, reflectiveSpecular = false;
    uint32_t groupIndex = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    std::vector<drawSurf_t*> drawSurfs;
    std::vector<DrawCommand> drawCommands;
    std::vector<Texture*> textures;
    bool texturesResident = false;
};

// Materials of one range of shader sorts, in draw order.
struct MaterialGroup {
    int firstSort;
    int lastSort;
    std::vector<Material> materials;
};

constexpr uint16_t NO_MATERIAL = 0xFFFF;

// A world surface as the material system keeps it: the draw surface and its per-stage slots.
struct MaterialSurface : drawSurf_t {
    std::array<uint16_t, MAX_SHADER_STAGES> materialIDs{};
    std::array<uint16_t, MAX_SHADER_STAGES> materialPackIDs{};
    std::array<uint32_t, MAX_SHADER_STAGES> materialsSSBOOffset{};   // in units of the material struct
    std::array<uint32_t, MAX_SHADER_STAGES> drawCommandIDs{};
    std::array<bool, MAX_SHADER_STAGES> initialized{};               // written once
    bool texturesDynamic = false;
    MaterialSurface* depthCopy = nullptr;   // the depth variant drawn before it
    bool isDepthCopy = false;
};

// The planes and origin a view is culled with.
struct MaterialView {
    float frustum[6][4];   // normal, distance
    float origin[3];
    float modelViewMatrix[16];
    float projectionMatrix[16];
};

// Dispatch sizes of the culling pass.
struct DispatchSize {
    uint32_t x, y;
};
// Groups of depth-pyramid level `level` for a level-0 size of width x height.
DispatchSize MaterialDepthReductionGroups(uint32_t width, uint32_t height, uint32_t level);
// Groups of the cull program: one per 64 surfaces, then one per 64 portals.
uint32_t MaterialCullGroups(uint32_t drawSurfaces, uint32_t portalSurfaces);

class MaterialSystem {
public:
    // Groups the stages of the listed world surfaces into materials and builds every buffer's
    // contents (uploaded when the context has the material system). A world beyond the counter
    // or batch limits is refused with a warning and left to the classic path: false.
    bool GenerateWorldMaterials(const drawSurf_t* surfaces, int count, uint32_t maxSurfaceCommands);
    // The same for the loaded world's surfaces; called at the first scene after a world load.
    void GenerateWorldMaterials();
    // The start of a scene with a world: generates the world's materials the first time and
    // starts the scene's view list.
    void BeginScene();
    // Records a view to cull this frame; false beyond the tenth, which the classic path draws.
    bool AddView(const viewParms_t& view);
    // Draws the materials of the groups inside the sort range for a view, then the sky shaders of
    // the range through the classic sky pass; the first call of a frame refreshes the dynamic
    // values and clears this frame's counters.
    void RenderMaterials(int firstSort, int lastSort, uint32_t viewID);
    // Rewrites the dynamic stages' values, once per frame.
    void UpdateDynamicMaterials();
    // Records one draw of a surface stage while generating.
    void AddDrawCommand(uint32_t materialID, uint32_t materialPackID, uint32_t materialsSSBOOffset, uint32_t count,
                        uint32_t firstIndex);
    // Records a texture of the draw command under construction; a 65th is dropped with a warning.
    void AddDrawCommandTexture(Texture* texture);
    // Culls for every view of this frame and flips the frame; the end of a scene.
    void CullSurfaces();
    // Empties every list and forgets the GPU buffers; renderer shutdown or a world change.
    void Free();
    // Flips the current frame once world materials exist.
    void AdvanceFrame();
    // Lets `write` fill `words` words at `offset` of the mapped region being written; a slot
    // beyond the region is refused with a warning.
    template <typename Write> void WriteMaterialWords(uint32_t* region, uint32_t offset, uint32_t words, Write&& write) {
        if (!region || region != writeRegion || offset < writeRegionBase ||
            static_cast<uint64_t>(offset) + words > static_cast<uint64_t>(writeRegionBase) + writeRegionWords) {
            Log::Warn("Material system: material slot %u is outside the buffer being written", offset);
            return;
        }
        write(region + (offset - writeRegionBase));
    }

    // The lightmap and deluxe modes (0 none, 1 vertex / grid, 2 grid / deluxe map, 3 lightmap) of a stage.
    void ChooseLightmaps(const drawSurf_t* surface, int stageType, int* lightMode, int* deluxeMode) const;

    bool generated = false;
    bool generatingWorldCommandBuffer = false;
    bool frameStart = false;
    // The world's materials exceeded a limit; the classic path draws it.
    bool limitExceeded = false;

    uint32_t currentFrame = 0;
    uint32_t previousFrame = 0;
    uint32_t drawnFrame = 0;   // whose culled commands the draws read
    uint32_t currentView = 0;   // views recorded this frame, reset by each scene
    std::array<std::array<MaterialView, MaterialGPU::MAX_VIEWS>, MaterialGPU::MAX_FRAMES> frames{};
    std::array<uint32_t, MaterialGPU::MAX_FRAMES> viewCount{};

    float worldBounds[2][3] = {};
    std::vector<shader_t*> skyShaders;
    std::vector<const drawSurf_t*> portalSurfacesTmp;
    std::vector<MaterialSurface> portalSurfaces;
    std::vector<MaterialGPU::BoundingSphere> portalBounds;
    std::array<MaterialGroup, 3> materialPacks{{{2, 2, {}}, {3, 4, {}}, {5, 22, {}}}};
    std::vector<Material*> renderedMaterials;

    DrawCommand drawCommand;
    uint32_t lastCommandID = 0;

    uint32_t totalDrawSurfs = 0;
    uint32_t totalBatchCount = 0;
    uint32_t surfaceCommandsCount = 0;
    uint32_t staticMaterialsWords = 0;
    uint32_t dynamicMaterialsWords = 0;
    uint32_t descriptorWords = 0;
    std::vector<MaterialSurface> surfaces;          // every world surface, depth copies included
    std::vector<MaterialSurface*> dynamicSurfaces;  // those with a dynamic stage

    // The materials buffer's contents, static region then dynamic region, and the region the
    // update callbacks may write now.
    std::vector<uint32_t> materialsData;
    uint32_t* writeRegion = nullptr;
    uint32_t writeRegionBase = 0;   // the materials-buffer word of writeRegion[0]
    uint32_t writeRegionWords = 0;

    // The contents of the other buffers, one entry per record.
    uint32_t maxSurfaceCommandsPerSurface = 0;
    std::vector<uint32_t> surfaceDescriptorsData;
    std::vector<MaterialGPU::SurfaceCommand> surfaceCommandsData;   // 20 copies
    std::vector<uint32_t> surfaceBatchesData;                      // (global ID, block) per batch
    std::vector<MaterialGPU::PortalSurface> portalSurfacesData;    // 20 copies

private:
    void UpdateAndDraw(Material& material, uint32_t viewID);
    void MakeTexturesResident(Material& material);
    void BuildCommandBuffer(uint32_t maxSurfaceCommands);
    void BuildPortalSurfaces();
    void UploadBuffers();
};

extern MaterialSystem materialSystem;
