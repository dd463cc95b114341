// World materials generated on the CPU side from hand-built world surfaces and shaders.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/assets/world/tr_world.h"

using namespace MaterialGPU;

namespace {

// A program of three floats: a struct of three words.
class ThreeWordProgram : public GLShader, public u_InverseLightFactor, public u_DepthScale, public u_Time {
public:
    // Each uniform base takes the program itself, and the base order gives the struct its order:
    // inverse light factor, depth scale, time. u_Time is therefore word 2 of a slot, which the
    // alignment test relies on when it reads a value back.
    explicit ThreeWordProgram(GLShaderManager* manager)
        : GLShader("threeWords", "threeWords", manager), u_InverseLightFactor(this), u_DepthScale(this), u_Time(this) {
        isMaterialProgram = true;
    }
};
// Stage callbacks are plain functions with no access to the fixture, so they reach the program
// through this pointer. SetUp points it at the fixture's object and TearDown clears it.
ThreeWordProgram* threeWords = nullptr;

// Fills in the program and deform index of a material for one stage. The surface argument is
// unused, so ProcessCheap may pass null for it.
void ProcessThreeWords(Material* material, shaderStage_t* stage, drawSurf_t*) {
    material->shader = threeWords;
    material->deformIndex = stage->deformIndex;
}
// Writes a slot's own struct index into u_Time, so a test can tell from the buffer contents which
// slot an update wrote. The surface must really be a MaterialSurface, because the downcast is
// unchecked.
void UpdateThreeWords(uint32_t* region, Material*, drawSurf_t* surface, uint32_t stage) {
    auto* record = static_cast<MaterialSurface*>(surface);
    threeWords->SetUniform_Time(static_cast<float>(record->materialsSSBOOffset[stage]));
    // materialsSSBOOffset counts structs while the write position counts words, hence the factor
    // of three: struct 12 starts at word 36.
    materialSystem.WriteMaterialWords(region, record->materialsSSBOOffset[stage] * 3, 3,
                                      [](uint32_t* slot) { threeWords->WriteUniformsToBuffer(slot); });
}
void ProcessCheap(Material* material, shaderStage_t* stage, drawSurf_t*) { ProcessThreeWords(material, stage, nullptr); }

// Owns the programs, shaders, stages and faces that the global material system refers to by raw
// pointer. A test builds shaders with Shader(), wraps them in surfaces with Face(), passes the
// list to Generate() and then inspects the public state of materialSystem. Objects stay alive
// until the fixture is destroyed, which is after TearDown has freed the material system.
class MaterialGeneration : public ::testing::Test {
protected:
    static void SetUpTestSuite() { R_Register(); }
    void SetUp() override {
        generic = std::make_unique<GLShader_genericMaterial>(&manager);
        lightMapping = std::make_unique<GLShader_lightMappingMaterial>(&manager);
        three = std::make_unique<ThreeWordProgram>(&manager);
        // The casts give the list a single element type, since the three pointers have different
        // classes. Every program is laid out here before a test can generate materials with it.
        for (GLShader* program : {static_cast<GLShader*>(generic.get()), static_cast<GLShader*>(lightMapping.get()),
                                  static_cast<GLShader*>(three.get())}) {
            GLSL_LayoutUniforms(program);
        }
        gl_genericShaderMaterial = generic.get();
        gl_lightMappingShaderMaterial = lightMapping.get();
        threeWords = three.get();
        // renderState is global and some tests change these values, so each test starts again from
        // no lightmaps, world light 3 and world deluxe 0.
        renderState.lightmaps.clear();
        renderState.worldLight = 3;
        renderState.worldDeluxe = 0;
    }
    void TearDown() override {
        // Free the materials while the programs they point to still exist; the fixture's members
        // are destroyed only after TearDown returns.
        materialSystem.Free();
        gl_genericShaderMaterial = nullptr;
        gl_lightMappingShaderMaterial = nullptr;
        threeWords = nullptr;
    }

    // A shader of `count` generic stages with these state bits, sorted opaque.
    shader_t* Shader(int count, uint32_t stateBits = 0x100, float sort = SS_OPAQUE) {
        auto shader = std::make_unique<shader_t>();
        auto stages = std::make_unique<shaderStage_t[]>(static_cast<size_t>(count));
        // The number of shaders made so far makes the name unique within a test: textures/test0,
        // then textures/test1.
        std::snprintf(shader->name, sizeof(shader->name), "textures/test%zu", shaders.size());
        shader->sort = sort;
        for (int i = 0; i < count; i++) {
            shaderStage_t& s = stages[static_cast<size_t>(i)];
            s.active = true;
            s.type = ST_COLORMAP;
            s.stateBits = stateBits;
            s.rgbGen = CGEN_CONST;
            s.alphaGen = AGEN_CONST;
            // Full constant colour reaches u_Color as 1.0, which the dynamic colour test reads
            // back from slot 0.
            s.constantColor[0] = s.constantColor[1] = s.constantColor[2] = s.constantColor[3] = 255;
            // These three callbacks make the stage use the generic material program. Tests that
            // need another program replace them after Shader() returns and before Generate().
            s.materialProcess = MaterialProcess_generic;
            s.materialBind = MaterialBind_generic;
            s.materialUpdate = MaterialUpdate_generic;
        }
        // Stages form a half-open range. Moving the owning pointer into stageArrays below does not
        // move the array, so both raw pointers stay valid, but they have to be taken before the
        // move.
        shader->stages = stages.get();
        shader->stagesEnd = stages.get() + count;
        stageArrays.push_back(std::move(stages));
        shaders.push_back(std::move(shader));
        return shaders.back().get();
    }
    // A face of the static world buffer with its index range and bounding sphere.
    drawSurf_t Face(shader_t* shader, int firstIndex, int triangles, float x = 0) {
        auto face = std::make_unique<faceSurface_t>();
        face->surfaceType = SF_FACE;
        // All faces share the fixture's one vertex and one index buffer. A test clears the vbo
        // pointer to get a face that is outside the static world buffer.
        face->vbo = &vbo;
        face->ibo = &ibo;
        face->firstIndex = firstIndex;
        face->numTriangles = triangles;
        face->origin = {x, 0, 0};
        face->radius = 8;
        drawSurf_t d{};
        // The draw surface holds a bare pointer and owns nothing. The face itself goes into
        // `faces`, and right after a call faces.back() is the face just made, which lets a test
        // alter it.
        d.surface = reinterpret_cast<int*>(face.get());
        d.shader = shader;
        d.bspSurface = true;
        faces.push_back(std::move(face));
        return d;
    }
    // maxSurfaceCommands sets how many command entries each surface descriptor has room for. The
    // default of 4 covers a surface whose stages, plus those of its depth copy, number at most
    // four.
    bool Generate(const std::vector<drawSurf_t>& list, uint32_t maxSurfaceCommands = 4) {
        return materialSystem.GenerateWorldMaterials(list.data(), static_cast<int>(list.size()), maxSurfaceCommands);
    }
    // Pack 1 receives the opaque surfaces, while pack 0 receives the depth ones. It returns a
    // reference to the live vector, so references to its elements should not be kept across
    // another Generate().
    std::vector<Material>& Opaque() { return materialSystem.materialPacks[1].materials; }

    // Declared before the programs so that it is destroyed after them, as they are constructed
    // with a pointer to it.
    GLShaderManager manager;
    std::unique_ptr<GLShader_genericMaterial> generic;
    std::unique_ptr<GLShader_lightMappingMaterial> lightMapping;
    std::unique_ptr<ThreeWordProgram> three;
    // Elements are held through unique_ptr so that a growing vector never moves the objects whose
    // addresses were already handed out.
    std::vector<std::unique_ptr<shader_t>> shaders;
    std::vector<std::unique_ptr<shaderStage_t[]>> stageArrays;
    std::vector<std::unique_ptr<faceSurface_t>> faces;
    VBO vbo{};
    IBO ibo{};
};

TEST_F(MaterialGeneration, SurfacesWithTheSameProgramAndStateShareAMaterial) {
    shader_t* a = Shader(1);
    shader_t* b = Shader(1);            // another shader, drawn the same way
    shader_t* blended = Shader(1, 0x65);   // other state bits
    // Two triangles at index 0 give a command of 6 indices, one triangle at index 6 gives 3, and
    // the blended three triangles at index 9 give 9.
    ASSERT_TRUE(Generate({Face(a, 0, 2), Face(b, 6, 1, 100), Face(blended, 9, 3)}));
    ASSERT_EQ(Opaque().size(), 2u);
    const Material& shared = Opaque()[0];
    EXPECT_EQ(shared.drawSurfs.size(), 2u);
    ASSERT_EQ(shared.drawCommands.size(), 2u);
    EXPECT_EQ(shared.drawCommands[0].count, 6u);
    EXPECT_EQ(shared.drawCommands[1].count, 3u);
    EXPECT_EQ(shared.drawCommands[1].firstIndex, 6u);
    // Each command's base instance is its slot of the materials buffer, in structs.
    EXPECT_EQ(shared.drawCommands[1].baseInstance, shared.drawCommands[0].baseInstance + 1);
    EXPECT_EQ(shared.drawCommands[1].materialsOffset, shared.drawCommands[1].baseInstance);
    EXPECT_EQ(Opaque()[1].globalID, 1u);
    EXPECT_EQ(materialSystem.totalDrawSurfs, 3u);
    EXPECT_EQ(materialSystem.totalBatchCount, 2u);
    EXPECT_TRUE(materialSystem.generated);

    // The descriptors: sphere, then command slot + 1 per stage, 0 ending the list.
    ASSERT_EQ(materialSystem.surfaceDescriptorsData.size(), 3u * DescriptorWords(4));
    // Descriptors follow the order of the input list, so one descriptor's length in words leads to
    // the surface of shader b, the one placed at x = 100.
    const uint32_t* second = materialSystem.surfaceDescriptorsData.data() + DescriptorWords(4);
    float origin;
    // The buffer is made of 32-bit words, and memcpy reads a float's bits from it without breaking
    // the aliasing rules.
    std::memcpy(&origin, second, 4);
    EXPECT_EQ(origin, 100.0f);
    EXPECT_EQ(second[4], 2u);   // block 0, command 1
    EXPECT_EQ(second[5], 0u);
    const uint32_t* third = second + DescriptorWords(4);
    EXPECT_EQ(third[4], 64u + 1);   // the second material's block starts at 64
    // Twenty view-frame copies of the commands, each disabled until culled.
    ASSERT_EQ(materialSystem.surfaceCommandsData.size(), 2u * 64 * MAX_VIEWFRAMES);
    // One copy spans 2 materials of 64 commands, 128 in all. Index 19 * 128 + 64 is thus the last
    // copy's first command of the second material, the blended surface.
    const SurfaceCommand& copy = materialSystem.surfaceCommandsData[19 * 128 + 64];
    EXPECT_EQ(copy.enabled, 0u);
    EXPECT_EQ(copy.drawCommand.count, 9u);
    EXPECT_EQ(copy.drawCommand.firstIndex, 9u);
    // A batch takes two words here, so words 2 and 3 belong to batch 1.
    EXPECT_EQ(materialSystem.surfaceBatchesData[2], 1u);   // batch 1: material 1, block 1
    EXPECT_EQ(materialSystem.surfaceBatchesData[3], 1u);
}

TEST_F(MaterialGeneration, ALaterStageNeverTakesAMaterialBeforeItsFirstStages) {
    shader_t* two = Shader(2);
    shader_t* one = Shader(1);
    // two: stage 0 -> material 0, stage 1 could join material 0 but must not go below it.
    ASSERT_TRUE(Generate({Face(one, 0, 1), Face(two, 3, 1)}));
    ASSERT_EQ(Opaque().size(), 1u);
    // This total counts stages, one from the first surface and two from the second, whereas
    // drawSurfs lists a surface once however many of its stages use the material.
    EXPECT_EQ(Opaque()[0].totalDrawSurfCount, 3u);
    EXPECT_EQ(Opaque()[0].drawSurfs.size(), 2u);
    EXPECT_EQ(materialSystem.surfaces[1].materialIDs[1], 0u);
}

TEST_F(MaterialGeneration, DynamicColourMakesTheStageDynamicEvenWithConstantAlpha) {
    shader_t* shader = Shader(2);
    shader->stages[1].rgbGen = CGEN_WAVEFORM;
    // With a zero amplitude the sine stays at its base, so the expected red is 0.25 whatever the
    // time.
    shader->stages[1].rgbWave = {GF_SIN, 0.25f, 0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(Generate({Face(shader, 0, 1)}));
    EXPECT_FALSE(shader->stages[0].dynamic);
    EXPECT_TRUE(shader->stages[1].colorDynamic);
    EXPECT_TRUE(shader->stages[1].dynamic);
    ASSERT_EQ(Opaque().size(), 1u);
    const Material& material = Opaque()[0];
    // Static and dynamic stages may share a material; the split is counted per stage, not per
    // material.
    EXPECT_EQ(material.totalStaticDrawSurfCount, 1u);
    EXPECT_EQ(material.totalDynamicDrawSurfCount, 1u);
    ASSERT_EQ(materialSystem.dynamicSurfaces.size(), 1u);
    const uint32_t words = generic->materialStructWords + generic->materialStructPadding;
    EXPECT_EQ(materialSystem.staticMaterialsWords, words);
    EXPECT_EQ(materialSystem.dynamicMaterialsWords, words);
    // Static slots come first in the buffer. With one static slot at index 0, the dynamic stage
    // lands at index 1.
    EXPECT_EQ(materialSystem.surfaces[0].materialsSSBOOffset[1], 1u);

    // u_Color follows the matrix and the modulation: words 20 to 23 of a slot.
    auto color = [&](uint32_t slot) {
        float red;
        std::memcpy(&red, materialSystem.materialsData.data() + slot * words + 20, 4);
        return red;
    };
    EXPECT_FLOAT_EQ(color(0), 1.0f);
    EXPECT_FLOAT_EQ(color(1), 0.25f);
    // A static stage is written once; a dynamic one at every update.
    shader->stages[0].constantColor[0] = 0;
    // The static stage's colour was changed too, so red staying at 1.0 in slot 0 shows that the
    // update left that slot alone, while slot 1 follows the new base.
    shader->stages[1].rgbWave.base = 0.75f;
    materialSystem.UpdateDynamicMaterials();
    EXPECT_FLOAT_EQ(color(0), 1.0f);
    EXPECT_FLOAT_EQ(color(1), 0.75f);
    shader->stages[1].rgbWave.base = 0.5f;
    materialSystem.UpdateDynamicMaterials();
    EXPECT_FLOAT_EQ(color(1), 0.5f);
}

TEST_F(MaterialGeneration, MaterialStartsAlignToTheirStructSize) {
    shader_t* first = Shader(1);
    shader_t* small = Shader(1, 0x100);
    shader_t* smallBlended = Shader(1, 0x65);
    for (shader_t* s : {small, smallBlended}) {
        // Process and update are replaced together, because the update writes three-word slots
        // that fit only the program chosen by the process callback.
        s->stages[0].materialProcess = ProcessThreeWords;
        s->stages[0].materialUpdate = UpdateThreeWords;
    }
    shader_t* last = Shader(1, 0x65);
    // This yields four materials, since small's two surfaces share one. In words: the generic slot
    // fills 0 to 31, small starts at 33 and takes 6, smallBlended takes 39 to 41, and the last
    // generic slot has to wait until 64. The last shader has smallBlended's state bits but another
    // program, so it stays separate.
    ASSERT_TRUE(Generate({Face(first, 0, 1), Face(small, 3, 1), Face(small, 6, 1), Face(smallBlended, 9, 1), Face(last, 12, 1)}));
    ASSERT_EQ(Opaque().size(), 4u);
    EXPECT_EQ(three->materialStructWords + three->materialStructPadding, 3u);
    EXPECT_EQ(Opaque()[0].staticMaterialsSSBOOffset, 0u);
    EXPECT_EQ(Opaque()[1].staticMaterialsSSBOOffset, 33u);   // 32 words of the generic struct, up to a multiple of 3
    EXPECT_EQ(Opaque()[2].staticMaterialsSSBOOffset, 39u);
    EXPECT_EQ(Opaque()[3].staticMaterialsSSBOOffset, 64u);   // 42 up to a multiple of 32
    // The three-word slots hold what their updates wrote, at struct index offset / 3.
    float time;
    // Material 1 starts at word 33, so its second slot starts at 36, and u_Time is the third word
    // there.
    std::memcpy(&time, materialSystem.materialsData.data() + 36 + 2, 4);
    EXPECT_EQ(time, 12.0f);
    EXPECT_EQ(Opaque()[1].drawCommands[1].baseInstance, 12u);
}

TEST_F(MaterialGeneration, PortalsSkyAndSkippedSurfacesStayWithTheClassicPath) {
    shader_t* wall = Shader(1);
    ASSERT_TRUE(Generate({Face(wall, 0, 1)}));
    EXPECT_TRUE(materialSystem.portalSurfacesData.empty());
    EXPECT_EQ(materialSystem.portalSurfaces.size(), 0u);

    shader_t* portal = Shader(1);
    portal->isPortal = true;
    shader_t* sky = Shader(1);
    sky->isSky = true;
    drawSurf_t skip = Face(wall, 0, 1);
    // Face() has just stored this face, and the draw surface points at the same object, so the
    // change applies to `skip` as well.
    faces.back()->surfaceType = SF_SKIP;
    drawSurf_t streamed = Face(wall, 0, 1);
    faces.back()->vbo = nullptr;
    // A second generation replaces the results of the first: the total is 1, for the wall alone,
    // and not 2. The two sky faces share a shader, which is listed once.
    ASSERT_TRUE(Generate({Face(wall, 0, 1), Face(portal, 3, 1, 50), Face(sky, 6, 1), Face(sky, 9, 1), skip, streamed}));
    EXPECT_EQ(materialSystem.totalDrawSurfs, 1u);
    EXPECT_EQ(materialSystem.skyShaders, std::vector<shader_t*>{sky});
    ASSERT_EQ(materialSystem.portalSurfaces.size(), 1u);
    // One portal gets one entry per view frame; index 19 checks that the last of them was filled
    // in too, with its distance starting at -1.
    ASSERT_EQ(materialSystem.portalSurfacesData.size(), MAX_VIEWFRAMES);
    EXPECT_EQ(materialSystem.portalSurfacesData[19].distance, -1.0f);
    EXPECT_EQ(materialSystem.portalSurfacesData[19].boundingSphere.origin[0], 50.0f);
}

TEST_F(MaterialGeneration, DepthCopiesDrawFirstAndAreNotCounted) {
    shader_t* depth = Shader(1, 0x100, SS_DEPTH);
    shader_t* wall = Shader(2);
    std::vector<drawSurf_t> list = {Face(wall, 0, 1), Face(depth, 0, 1)};
    list[1].isDepthSurface = true;
    // This points into the vector's own storage, so the list must not grow after this line.
    list[0].depthSurface = &list[1];
    ASSERT_TRUE(Generate(list));
    EXPECT_EQ(materialSystem.totalDrawSurfs, 1u);
    ASSERT_EQ(materialSystem.materialPacks[0].materials.size(), 1u);
    // The first descriptor belongs to the wall. It holds the depth copy's command ahead of the
    // wall's two stages, and the fourth entry is the 0 that ends the list.
    const uint32_t* descriptor = materialSystem.surfaceDescriptorsData.data();
    // The depth group's material comes first, so its block is 0 and the wall's is 1.
    EXPECT_EQ(descriptor[4], 1u);
    EXPECT_EQ(descriptor[5], 64u + 1);
    EXPECT_EQ(descriptor[6], 64u + 2);
    EXPECT_EQ(descriptor[7], 0u);
}

TEST_F(MaterialGeneration, AWorldBeyondTheCounterOrBatchLimitsIsRefused) {
    TestSupport::CapturedLog log;
    std::vector<drawSurf_t> list;
    // Different state bits for every shader prevent sharing, so 65 surfaces need 65 materials, one
    // above the limit.
    for (uint32_t i = 0; i < 65; i++) list.push_back(Face(Shader(1, 0x100 + i), 0, 1));
    EXPECT_FALSE(Generate(list));
    EXPECT_TRUE(materialSystem.limitExceeded);
    EXPECT_FALSE(materialSystem.generated);
    EXPECT_EQ(log.Count("the world needs 65 materials, more than 64"), 1);

    // One material of 4097 batches: 16 stages on each of 16385 surfaces.
    shader_t* many = Shader(16);
    // All stages keep the same program and state, so they fall into one material and the batch
    // limit is reached without touching the material limit.
    for (shaderStage_t* s = many->stages; s != many->stagesEnd; ++s) s->materialProcess = ProcessCheap;
    // 16385 * 16 is 262160 commands; at 64 to a batch that is 4096.25, rounded up to 4097. One
    // surface fewer would give exactly 4096. The entries are copies that all refer to the same
    // face.
    list.assign(16385, Face(many, 0, 1));
    // The command limit per surface is raised to 20 because 16 stages would not fit in the default
    // of 4.
    EXPECT_FALSE(Generate(list, 20));
    EXPECT_EQ(log.Count("the world needs 4097 surface batches, more than 4096"), 1);
    EXPECT_TRUE(materialSystem.materialsData.empty());

    // The largest counter index of 64 materials stays inside the counter buffer.
    EXPECT_LT(CounterIndex(MAX_COMMAND_COUNTERS - 1, 1, MaterialGPU::MAX_VIEWS - 1) * 4, COMMAND_COUNTERS_BYTES);
}

TEST_F(MaterialGeneration, ViewsBeyondTheTenthAreLeftToTheClassicPath) {
    viewParms_t view{};
    EXPECT_FALSE(materialSystem.AddView(view)) << "no world materials yet";
    ASSERT_TRUE(Generate({Face(Shader(1), 0, 1)}));
    materialSystem.BeginScene();
    for (uint32_t i = 0; i < MaterialGPU::MAX_VIEWS; i++) {
        // A different distance in each view makes the stored copies distinguishable: view 9 must
        // come back with 9 in the plane's fourth component.
        view.frustums[0][0].distance = static_cast<float>(i);
        EXPECT_TRUE(materialSystem.AddView(view)) << i;
    }
    EXPECT_FALSE(materialSystem.AddView(view));
    EXPECT_EQ(materialSystem.viewCount[0], MaterialGPU::MAX_VIEWS);
    EXPECT_EQ(materialSystem.frames[0][9].frustum[0][3], 9.0f);
    // The next frame records its own views.
    materialSystem.AdvanceFrame();
    materialSystem.BeginScene();
    // Counts are kept per frame, so the new frame starts at zero while frame 0 still holds its
    // full count.
    EXPECT_EQ(materialSystem.viewCount[1], 0u);
    EXPECT_TRUE(materialSystem.AddView(view));
    EXPECT_EQ(materialSystem.viewCount[0], MaterialGPU::MAX_VIEWS);
}

TEST_F(MaterialGeneration, TheSixtyFifthTextureOfADrawCommandDrops) {
    std::vector<Texture> textures(65);
    // The textures are distinct objects because the list is checked by address.
    for (int i = 0; i < 64; i++) materialSystem.AddDrawCommandTexture(&textures[size_t(i)]);
    EXPECT_EQ(materialSystem.drawCommand.textureCount, MAX_DRAWCOMMAND_TEXTURES);
    EXPECT_EQ(materialSystem.drawCommand.textures[63], &textures[63]);
    EXPECT_EQ(TestSupport::DropMessage([&] { materialSystem.AddDrawCommandTexture(&textures[64]); }),
              "Exceeded max DrawCommand textures");
    // The failed call leaves the count at its limit, so nothing was recorded past the last entry.
    EXPECT_EQ(materialSystem.drawCommand.textureCount, MAX_DRAWCOMMAND_TEXTURES);
}

// While world draw commands are recorded, a bound texture joins the command's list and hands back its
// handle; it is made resident only when the command's material is drawn.
TEST_F(MaterialGeneration, TexturesBoundWhileRecordingJoinTheDrawCommand) {
    Texture texture;
    texture.hasBindlessHandle = true;
    texture.bindlessTextureHandle = 0x5eed;
    Image image{};
    image.texture = &texture;
    // glConfig2 is global, so its flag is saved here. Both it and the recording flag are put back
    // before the first ASSERT, which would otherwise return early and leave them set for later
    // tests.
    const bool bindless = glConfig2.bindlessTexturesAvailable;
    glConfig2.bindlessTexturesAvailable = true;
    materialSystem.generatingWorldCommandBuffer = true;
    EXPECT_EQ(GL_BindToTMU(3, &image), 0x5eedu);
    // Binding the same image to a second unit adds a second entry; the list does not merge
    // duplicates, hence the count of 2.
    EXPECT_EQ(GL_BindToTMU(4, &image), 0x5eedu);
    materialSystem.generatingWorldCommandBuffer = false;
    glConfig2.bindlessTexturesAvailable = bindless;
    ASSERT_EQ(materialSystem.drawCommand.textureCount, 2u);
    EXPECT_EQ(materialSystem.drawCommand.textures[0], &texture);
    EXPECT_FALSE(texture.bindlessTextureResident);
}

TEST_F(MaterialGeneration, LightModesOfBspSurfacesAndCollapsedColourMaps) {
    shader_t* shader = Shader(1);
    drawSurf_t surface = Face(shader, 0, 1);
    // Two entries make lightmap numbers 0 and 1 valid. Key 2 means number 1 and is accepted, key 3
    // means number 2 and is out of range, and key 0 means no lightmap.
    renderState.lightmaps.assign(2, nullptr);
    struct Case {
        const char* what;
        int lightmapKey;   // lightmap number + 1
        int stageType;
        int surfaceFlags;
        int light, deluxe;
    } cases[] = {
        {"a lightmapped stage", 2, ST_DIFFUSEMAP, 0, 3, 0},
        {"no lightmap in the key", 0, ST_DIFFUSEMAP, 0, 1, 0},
        {"a lightmap beyond those loaded", 3, ST_DIFFUSEMAP, 0, 1, 0},
        {"a collapsed colour map", 2, ST_COLLAPSE_COLORMAP, 0, 0, 0},
        {"nolightmap without vertex colours", 2, ST_DIFFUSEMAP, 0x400, 0, 0},
    };
    for (const Case& c : cases) {
        // The lightmap key sits in the sort value from bit 39 upwards; the other bits stay zero.
        surface.sort = uint64_t(c.lightmapKey) << 39;
        shader->surfaceFlags = c.surfaceFlags;
        // Starting at -1, which no case expects, shows that both outputs are really written.
        int light = -1, deluxe = -1;
        materialSystem.ChooseLightmaps(&surface, c.stageType, &light, &deluxe);
        EXPECT_EQ(light, c.light) << c.what;
        EXPECT_EQ(deluxe, c.deluxe) << c.what;
    }
    // A surface outside the BSP takes the model light and deluxe modes instead of the world's. The
    // flags are cleared because the last case left 0x400 set.
    surface.bspSurface = false;
    shader->surfaceFlags = 0;
    renderState.modelLight = 2;
    renderState.modelDeluxe = 1;
    int light = -1, deluxe = -1;
    materialSystem.ChooseLightmaps(&surface, ST_DIFFUSEMAP, &light, &deluxe);
    EXPECT_EQ(light, 2);
    EXPECT_EQ(deluxe, 1);
}

TEST_F(MaterialGeneration, ALightMappingStageChoosesItsPermutationFromTheLightMode) {
    shader_t* shader = Shader(1);
    shader->stages[0].type = ST_COLLAPSE_COLORMAP;
    shader->stages[0].materialProcess = MaterialProcess_lightMapping;
    shader->stages[0].materialUpdate = MaterialUpdate_lightMapping;
    shader_t* grid = Shader(1);
    grid->stages[0].type = ST_DIFFUSEMAP;
    grid->stages[0].materialProcess = MaterialProcess_lightMapping;
    grid->stages[0].materialUpdate = MaterialUpdate_lightMapping;
    // These must be set before Generate(), which picks the permutations. Neither face has a
    // lightmap in its sort key, so the diffuse stage falls back to grid lighting, with grid deluxe
    // mapping since worldDeluxe is 1, while the collapsed colour map gets no light.
    renderState.worldLight = 2;
    renderState.worldDeluxe = 1;
    ASSERT_TRUE(Generate({Face(shader, 0, 1), Face(grid, 3, 1)}));
    // Both stages have the same program and state bits, so it is the light mode that keeps them in
    // separate materials.
    ASSERT_EQ(Opaque().size(), 2u);
    EXPECT_FALSE(Opaque()[0].enableGridLighting);
    EXPECT_TRUE(Opaque()[1].enableGridLighting);
    EXPECT_TRUE(Opaque()[1].enableGridDeluxeMapping);
    EXPECT_NE(Opaque()[0].permutation, Opaque()[1].permutation);
    EXPECT_EQ(Opaque()[0].shader, lightMapping.get());
}

} // namespace
