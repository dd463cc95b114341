// The material system's compute programs on llvmpipe, run on buffers laid out by hand.
#include <algorithm>
#include <memory>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "GLContext.h"
#include "gl/GLTestContext.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"
#include "framework/CvarSystem.h"
#include "renderer/frame/Frame.h"
#include "renderer/frame/material/MaterialBuffers.h"
#include "renderer/frame/material/MaterialFormats.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/assets/world/tr_world.h"

using namespace MaterialGPU;

namespace {

// Runs the material system's compute programs on small hand-filled buffers and textures and
// compares what they write with results worked out on the CPU. Most tests upload through Buffer,
// set uniforms, dispatch, and fetch the output through Read, which issues the memory barrier
// first. The context, the shader manager and the loaded programs are shared by the suite, while
// buffers belong to a single test. Later tests draw from culled commands, drive the material
// system's own culling pass over a generated world, and check group counts and frame alternation
// without the GPU. This constant sizes both the CPU descriptor and the array in the shaders, so
// the two layouts agree.
constexpr uint32_t SURFACE_COMMANDS = 4;   // MAX_SURFACE_COMMANDS of the test world

// The members are public because RunCull, a free function, calls Buffer and Read on the fixture.
class MaterialCompute : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        R_Register();
        context = new TestSupport::GLTestContext(16, 16);
        // On failure the manager and the program pointers stay null, which is why
        // TearDownTestSuite tests the manager before using it.
        if (!context->Ready()) return;
        manager = new GLShaderManager();
        GLShaderManager& m = *manager;
        m.features = GLSL_QueryFeatures();
        // These four features are switched on whatever the query returned, and before the headers
        // are built and the compute programs loaded.
        m.features.shadingLanguage420PackAvailable = true;
        m.features.explicitUniformLocationAvailable = true;
        m.features.shaderImageLoadStoreAvailable = true;
        m.features.shaderAtomicCountersAvailable = true;
        m.settings = GLSLSettings();
        m.settings.glslCache = false;
        m.shaderKind = ShaderKind::BUILTIN;
        m.maxSurfaceCommands = SURFACE_COMMANDS;
        m.BuildHeaders();
        // Loading fills the static pointers, which start out null.
        m.LoadShader(cull);
        m.LoadShader(processSurfaces);
        m.LoadShader(clearSurfaces);
        m.LoadShader(depthReduction);
    }
    static void TearDownTestSuite() {
        // The programs are shut down while the context still exists, since deleting GL objects
        // needs one.
        if (manager) manager->ShutdownPrograms();
        delete manager;
        manager = nullptr;
        delete context;
        context = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(context->Ready()) << context->Error(); }
    void TearDown() override {
        // The list holds the names of the buffers made by the test that just ran, so a test need
        // not delete what it gets from Buffer.
        for (GLuint buffer : buffers) glDeleteBuffers(1, &buffer);
        buffers.clear();
        // GL keeps an error flag until it is read, so this catches a bad call made anywhere in the
        // test, not just in the deletion above.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Creates a buffer holding a copy of the data and leaves it bound to the target. The caller
    // may change or drop its own array afterwards. The fixture owns the returned name, and binding
    // is ignored for targets without indexed binding points.
    GLuint Buffer(GLenum target, GLuint binding, const void* data, size_t bytes) {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(target, buffer);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_COPY);
        // glBindBufferBase rejects targets such as GL_ARRAY_BUFFER with an error, which TearDown
        // would then report.
        const bool indexed = target == GL_SHADER_STORAGE_BUFFER || target == GL_UNIFORM_BUFFER || target == GL_ATOMIC_COUNTER_BUFFER;
        if (indexed) glBindBufferBase(target, binding, buffer);
        buffers.push_back(buffer);
        return buffer;
    }
    // Count is in elements of T, not bytes. The barrier comes first because shader writes are not
    // otherwise guaranteed to be visible to glGetBufferSubData. The buffer stays bound to the
    // target.
    template <typename T> std::vector<T> Read(GLenum target, GLuint buffer, size_t count) {
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        std::vector<T> values(count);
        glBindBuffer(target, buffer);
        glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(count * sizeof(T)), values.data());
        return values;
    }

    static TestSupport::GLTestContext* context;
    static GLShaderManager* manager;
    static GLShader_cull* cull;
    static GLShader_processSurfaces* processSurfaces;
    static GLShader_clearSurfaces* clearSurfaces;
    static GLShader_depthReduction* depthReduction;
    std::vector<GLuint> buffers;
};
TestSupport::GLTestContext* MaterialCompute::context = nullptr;
GLShaderManager* MaterialCompute::manager = nullptr;
GLShader_cull* MaterialCompute::cull = nullptr;
GLShader_processSurfaces* MaterialCompute::processSurfaces = nullptr;
GLShader_clearSurfaces* MaterialCompute::clearSurfaces = nullptr;
GLShader_depthReduction* MaterialCompute::depthReduction = nullptr;

// A surface descriptor of the test world: sphere, then SURFACE_COMMANDS command IDs.
struct Descriptor {
    BoundingSphere sphere;
    uint32_t commandIDs[SURFACE_COMMANDS];
};

// The box |x|, |y|, |z| <= 10 as six inward planes, the far plane last.
const float boxFrustum[6][4] = {{1, 0, 0, -10}, {-1, 0, 0, -10}, {0, 1, 0, -10}, {0, -1, 0, -10}, {0, 0, 1, -10}, {0, 0, -1, -10}};

// One sphere and the flag expected for it. RunCull does not look at visible; the callers compare
// it with the returned flags.
struct CullCase {
    const char* what;
    float origin[3];
    float radius;
    bool visible;
};

// Runs the cull program over one sphere per case, each surface owning one command, and returns
// the enabled flags of view `view` in frame `frame`.
std::vector<bool> RunCull(MaterialCompute& test, GLShader_cull* cull, const std::vector<CullCase>& cases, const float frustum[6][4],
                          bool occlusion, uint32_t frame, uint32_t view, GLuint depthTexture) {
    std::vector<Descriptor> descriptors;
    for (size_t i = 0; i < cases.size(); ++i) {
        Descriptor d{};
        std::memcpy(d.sphere.origin, cases[i].origin, sizeof(d.sphere.origin));
        d.sphere.radius = cases[i].radius;
        // Command IDs count from one: the sphere at index 0 gets ID 1, and its flag is read back
        // from slot 0 of the view's region. The other IDs of the descriptor stay zero.
        d.commandIDs[0] = static_cast<uint32_t>(i) + 1;
        descriptors.push_back(d);
    }
    const uint32_t commandCount = 64;
    // Each slot starts with flag 7, which is neither on nor off, and a recognisable draw command.
    // A slot the shader skipped, or a draw command it overwrote, therefore shows up in the checks
    // below.
    std::vector<SurfaceCommand> commands(commandCount * MAX_VIEWFRAMES, SurfaceCommand{7, {1, 2, 3}});
    test.Buffer(GL_SHADER_STORAGE_BUFFER, BIND_SURFACE_DESCRIPTORS, descriptors.data(), descriptors.size() * sizeof(Descriptor));
    GLuint commandBuffer = test.Buffer(GL_SHADER_STORAGE_BUFFER, BIND_SURFACE_COMMANDS, commands.data(), commands.size() * sizeof(SurfaceCommand));
    // No portals are processed, but one zeroed element gives the binding a buffer of non-zero
    // size.
    PortalSurface none{};
    test.Buffer(GL_SHADER_STORAGE_BUFFER, BIND_PORTAL_SURFACES, &none, sizeof(none));

    GL_BindProgram(cull, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, depthTexture);
    // The same offset goes to the shader and to the read-back, so writing to the wrong view or
    // frame fails the checks.
    const uint32_t offset = SurfaceCommandsOffset(commandCount, frame, view);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float camera[3] = {0, 0, 0};
    cull->SetUniform_Frame(frame);
    cull->SetUniform_ViewID(view);
    cull->SetUniform_TotalDrawSurfs(static_cast<uint32_t>(cases.size()));
    cull->SetUniform_SurfaceCommandsOffset(offset);
    cull->SetUniform_Frustum(6, &frustum[0][0]);
    cull->SetUniform_UseFrustumCulling(true);
    cull->SetUniform_UseOcclusionCulling(occlusion);
    cull->SetUniform_CameraPosition(camera);
    cull->SetUniform_ModelViewMatrix(false, identity);
    // Portal groups would start right after the surface groups. With no portals this equals the
    // number of groups dispatched, so no group reaches the portal part. Twelve spheres need one
    // group.
    cull->SetUniform_FirstPortalGroup(MaterialCullGroups(static_cast<uint32_t>(cases.size()), 0));
    cull->SetUniform_TotalPortals(0);
    cull->SetUniform_ViewWidth(16);
    cull->SetUniform_ViewHeight(16);
    // Scales of 1 on both axes make a projected position simply x or y over the distance: a sphere
    // at x = 5 and distance 30 lands near 0.17.
    cull->SetUniform_P00(1.0f);
    cull->SetUniform_P11(1.0f);
    glDispatchCompute(MaterialCullGroups(static_cast<uint32_t>(cases.size()), 0), 1, 1);

    std::vector<SurfaceCommand> result = test.Read<SurfaceCommand>(GL_SHADER_STORAGE_BUFFER, commandBuffer, commands.size());
    std::vector<bool> enabled;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Slot i of the region belongs to case i, because each surface owns just one command and
        // the IDs follow the order of the cases.
        enabled.push_back(result[offset + i].enabled != 0);
        EXPECT_EQ(result[offset + i].drawCommand.count, 1u) << "the cull program only writes the flag";
    }
    // Other view-frame copies are untouched.
    EXPECT_EQ(result[offset == 0 ? commandCount : 0].enabled, 7u);
    return enabled;
}

// Builds a 16 x 16 texture with the same depth on all five levels, 16, 8, 4, 2 and 1 texels wide,
// so the result does not depend on the level the shader picks. The texture is left bound to the
// active unit, and the caller deletes it.
GLuint DepthPyramid(float depth) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    for (int level = 0, size = 16; size >= 1; ++level, size /= 2) {
        std::vector<float> texels(static_cast<size_t>(size * size), depth);
        glTexImage2D(GL_TEXTURE_2D, level, GL_R32F, size, size, 0, GL_RED, GL_FLOAT, texels.data());
    }
    // Nearest filtering returns stored texels unchanged. Blending would soften the edge of the
    // hole cut by the occlusion test.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

TEST_F(MaterialCompute, CullKeepsSpheresInsideAndStraddlingEachPlaneAndDropsThoseOutside) {
    std::vector<CullCase> cases = {{"inside", {0, 0, 0}, 1, true}};
    const char* names[5] = {"-x", "+x", "-y", "+y", "-z"};
    // Each of the first five planes gets one sphere outside and one across it. Plane 3 gives axis
    // 1 and sign +1, so its outside sphere sits at (0, 11.5, 0).
    for (int plane = 0; plane < 5; ++plane) {
        float outside[3] = {0, 0, 0}, straddling[3] = {0, 0, 0};
        int axis = plane / 2;
        float sign = plane % 2 == 0 ? -1.0f : 1.0f;
        // With radius 1 and the plane at 10, a centre at 11.5 leaves the nearest point at 10.5,
        // still outside. A centre at 10.5 reaches in to 9.5, so that sphere must be kept.
        outside[axis] = sign * 11.5f;
        straddling[axis] = sign * 10.5f;
        cases.push_back({names[plane], {outside[0], outside[1], outside[2]}, 1, false});
        cases.push_back({names[plane], {straddling[0], straddling[1], straddling[2]}, 1, true});
    }
    // The far plane gives this sphere a signed distance of -30 + 10 = -20, well past its radius,
    // so a test of all six planes would drop it.
    cases.push_back({"beyond the far plane, which is not tested", {0, 0, 30}, 1, true});
    GLuint depth = DepthPyramid(1.0f);
    // The first pair uses the region at offset 0. The second repeats the cases with another frame
    // and view, where a shader ignoring the offset would write to the wrong place.
    for (auto [frame, view] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 2}}) {
        std::vector<bool> enabled = RunCull(*this, cull, cases, boxFrustum, false, frame, view, depth);
        for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(enabled[i], cases[i].visible) << cases[i].what << " case " << i;
    }
    glDeleteTextures(1, &depth);
}

TEST_F(MaterialCompute, OcclusionCullsOnlyBehindTheDepthPyramidAndOnlyInTheFirstView) {
    // Nothing culls by frustum: the planes are far away.
    const float open[6][4] = {{1, 0, 0, -1e6f}, {-1, 0, 0, -1e6f}, {0, 1, 0, -1e6f}, {0, -1, 0, -1e6f}, {0, 0, 1, -1e6f}, {0, 0, -1, -1e6f}};
    // Depth 0.5 is an occluder at view distance 6 with the near plane at 3.
    GLuint depth = DepthPyramid(0.5f);
    // The sphere at -20 has its nearest point at distance 19, beyond the occluder at 6, so it is
    // hidden. The one at -4 comes as near as 3.5 and is in front. The one at -3.2 spans distances
    // 2.2 to 4.2 and so crosses the near plane at 3.
    std::vector<CullCase> cases = {
        {"behind the occluder", {0, 0, -20}, 1, false},
        {"behind the occluder, off centre", {5, -4, -30}, 1, false},
        {"in front of the occluder", {0, 0, -4}, 0.5f, true},
        {"straddling the near plane", {0, 0, -3.2f}, 1, true},
        {"behind the camera, reaching the near plane", {0, 0, 2}, 3, true},
    };
    std::vector<bool> enabled = RunCull(*this, cull, cases, open, true, 0, 0, depth);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(enabled[i], cases[i].visible) << cases[i].what;
    // Same spheres and same pyramid, only the view differs. The occlusion test must not apply
    // here, so even the hidden spheres are expected to stay enabled.
    enabled = RunCull(*this, cull, cases, open, true, 0, 1, depth);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(enabled[i]) << "view 1: " << cases[i].what;
    glDeleteTextures(1, &depth);

    // A hole in the occluder keeps what is seen through it.
    depth = DepthPyramid(0.5f);
    std::vector<float> far(16 * 16, 0.5f);
    // The hole covers columns and rows 6 to 9 in the middle. A sphere of radius 1 at distance 20
    // projects to about 0.05 either side of the centre, less than half a texel at this size, so it
    // lies well within the hole.
    for (int y = 6; y < 10; ++y) for (int x = 6; x < 10; ++x) far[static_cast<size_t>(y * 16 + x)] = 1.0f;
    // No bind is needed, since DepthPyramid has just left this texture bound.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 16, GL_RED, GL_FLOAT, far.data());
    // The coarser levels are set to the far depth throughout, so a lookup on any of them also
    // finds the hole.
    for (int level = 1, size = 8; size >= 1; ++level, size /= 2) {
        std::vector<float> texels(static_cast<size_t>(size * size), 1.0f);
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, size, size, GL_RED, GL_FLOAT, texels.data());
    }
    enabled = RunCull(*this, cull, {{"seen through the hole", {0, 0, -20}, 1, true}}, open, true, 0, 0, depth);
    EXPECT_TRUE(enabled[0]);
    glDeleteTextures(1, &depth);
}

TEST_F(MaterialCompute, ProcessSurfacesCompactsEachMaterialsEnabledCommands) {
    // Material 0 has 70 commands (batches 0 and 1, block 0), material 1 has 3 (batch 2, block 2).
    const uint32_t batches = 3, commandCount = batches * 64, frame = 1, view = 3;
    const uint32_t offset = SurfaceCommandsOffset(commandCount, frame, view);
    std::vector<SurfaceCommand> commands(commandCount * MAX_VIEWFRAMES, SurfaceCommand{});
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> expected[2];
    // Writes one command into the tested view's region and, if enabled, records it as expected
    // output. Each field is derived from the slot, so no two commands are alike: slot 128 gets
    // count 131, first index 768 and base instance 1128.
    auto add = [&](uint32_t slot, uint32_t material, bool enabled) {
        SurfaceCommand& c = commands[offset + slot];
        c = {enabled ? 1u : 0u, {slot + 3, slot * 6, 1000 + slot}};
        if (enabled) expected[material].insert({c.drawCommand.count, c.drawCommand.firstIndex, c.drawCommand.baseInstance});
    };
    // Every third command is off, starting at slot 1. That disables 23 of the 70 and leaves 47,
    // spread over both batches. Slots 70 to 127 stay zeroed and act as disabled padding.
    for (uint32_t k = 0; k < 70; ++k) add(k < 64 ? k : 64 + (k - 64), 0, k % 3 != 1);
    // Material 1 starts at batch 2, so at slot 128, and keeps two of its three commands.
    for (uint32_t k = 0; k < 3; ++k) add(128 + k, 1, k != 1);
    // A disabled copy in another view must not leak in.
    commands[SurfaceCommandsOffset(commandCount, 0, 0)] = {1, {99, 99, 99}};

    uint32_t batchPairs[MAX_SURFACE_COMMAND_BATCHES * 2] = {};
    // Each pair is a material and the block where its output begins. Both batches of material 0
    // name block 0, so survivors of the second batch are packed behind those of the first.
    // Material 1 writes from block 2.
    const uint32_t pairs[3][2] = {{0, 0}, {0, 0}, {1, 2}};
    for (uint32_t b = 0; b < batches; ++b) batchPairs[b * 2] = pairs[b][0], batchPairs[b * 2 + 1] = pairs[b][1];
    std::vector<uint32_t> counters(MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES, 0);
    std::vector<GLIndirectCommand> culled(commandCount * MAX_VIEWFRAMES, GLIndirectCommand{});

    Buffer(GL_SHADER_STORAGE_BUFFER, BIND_SURFACE_COMMANDS, commands.data(), commands.size() * sizeof(SurfaceCommand));
    GLuint culledBuffer = Buffer(GL_SHADER_STORAGE_BUFFER, BIND_CULLED_COMMANDS, culled.data(), culled.size() * sizeof(GLIndirectCommand));
    Buffer(GL_UNIFORM_BUFFER, BIND_SURFACE_BATCHES, batchPairs, sizeof(batchPairs));
    GLuint counterBuffer = Buffer(GL_ATOMIC_COUNTER_BUFFER, BIND_COMMAND_COUNTERS, counters.data(), counters.size() * 4);
    // The hand-made arrays must be as large as the renderer's own buffers, or the layouts tested
    // here would not be the ones it uses.
    ASSERT_EQ(sizeof(batchPairs), SURFACE_BATCHES_BYTES);
    ASSERT_EQ(counters.size() * 4, COMMAND_COUNTERS_BYTES);

    GL_BindProgram(processSurfaces, 0);
    processSurfaces->SetUniform_Frame(frame);
    processSurfaces->SetUniform_ViewID(view);
    processSurfaces->SetUniform_SurfaceCommandsOffset(offset);
    // One work group handles one batch of 64 commands.
    glDispatchCompute(batches, 1, 1);

    counters = Read<uint32_t>(GL_ATOMIC_COUNTER_BUFFER, counterBuffer, counters.size());
    culled = Read<GLIndirectCommand>(GL_SHADER_STORAGE_BUFFER, culledBuffer, culled.size());
    const uint32_t blocks[2] = {0, 2};
    for (uint32_t material = 0; material < 2; ++material) {
        // The counter is both the number of survivors and the length of the packed run, so only
        // that many commands are read back from the start of the material's block.
        const uint32_t count = counters[CounterIndex(material, frame, view)];
        EXPECT_EQ(count, expected[material].size()) << "material " << material;
        // Invocations reach the atomic counter in no fixed order, so the commands are compared as
        // sets. A command written twice would shrink the set and fail the comparison.
        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> written;
        for (uint32_t k = 0; k < count; ++k) {
            const GLIndirectCommand& c = culled[offset + blocks[material] * 64 + k];
            EXPECT_EQ(c.instanceCount, 1u);
            EXPECT_EQ(c.baseVertex, 0);
            written.insert({c.count, c.firstIndex, c.baseInstance});
        }
        EXPECT_EQ(written, expected[material]) << "material " << material;
    }
    // The sum covers all views and frames. It must be 47 + 2 = 49, so a count added to any other
    // counter is noticed.
    uint32_t total = 0;
    for (uint32_t value : counters) total += value;
    EXPECT_EQ(total, expected[0].size() + expected[1].size());
}

TEST_F(MaterialCompute, ClearSurfacesZeroesTheCountersOfOneFrame) {
    for (uint32_t frame : {0u, 1u}) {
        // All bits set differs from the cleared value, so both a missed counter and one cleared by
        // mistake can be seen.
        std::vector<uint32_t> counters(MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES, 0xFFFFFFFFu);
        // Here the counters are bound as a storage buffer, while the compaction test binds the
        // same kind of data as an atomic counter buffer. The two targets have separate binding
        // points, so the clear program needs this one.
        GLuint buffer = Buffer(GL_SHADER_STORAGE_BUFFER, BIND_COMMAND_COUNTERS, counters.data(), counters.size() * 4);
        GL_BindProgram(clearSurfaces, 0);
        clearSurfaces->SetUniform_Frame(frame);
        // One group is dispatched per view; together they cover the counters of the chosen frame.
        glDispatchCompute(MaterialGPU::MAX_VIEWS, 1, 1);
        counters = Read<uint32_t>(GL_SHADER_STORAGE_BUFFER, buffer, counters.size());
        for (uint32_t i = 0; i < counters.size(); ++i) {
            // The counters of all views of one frame lie next to each other, so dividing the index
            // by that run's length gives the frame it belongs to.
            const bool cleared = i / (MAX_COMMAND_COUNTERS * MaterialGPU::MAX_VIEWS) == frame;
            ASSERT_EQ(counters[i], cleared ? 0u : 0xFFFFFFFFu) << "frame " << frame << " counter " << i;
        }
    }
}

TEST_F(MaterialCompute, DepthReductionKeepsTheFarthestDepthAndTheOddColumnAndRow) {
    // Level 0 is copied from a depth texture; level 1 of the 5 x 3 image is 2 x 1.
    std::vector<float> depth(5 * 3, 0.1f);
    depth[2 * 5 + 4] = 0.95f;   // last column, last row: only the last output texel takes it
    depth[2 * 5 + 0] = 0.7f;    // last row
    depth[1 * 5 + 2] = 0.3f;    // third column belongs to the second output texel
    GLuint source = 0, pyramid = 0;
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_2D, source);
    // A depth format cannot be bound as a shader image, so the first pass samples this texture and
    // writes the values to an R32F level that later passes can load.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 5, 3, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    // The default minifying filter needs mipmaps. With level 0 alone the texture would be
    // incomplete and sampling it would not return the depths.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glGenTextures(1, &pyramid);
    glBindTexture(GL_TEXTURE_2D, pyramid);
    // Storage for all three levels is allocated up front, because a level must exist before it can
    // be bound as an image.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 5, 3, 0, GL_RED, GL_FLOAT, nullptr);
    glTexImage2D(GL_TEXTURE_2D, 1, GL_R32F, 2, 1, 0, GL_RED, GL_FLOAT, nullptr);
    glTexImage2D(GL_TEXTURE_2D, 2, GL_R32F, 1, 1, 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 2);

    GL_BindProgram(depthReduction, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    // Image unit 2 is the level being written. Unit 1, the level being read, is not bound until
    // the loop, as the first pass takes its input from the sampler.
    glBindImageTexture(2, pyramid, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    depthReduction->SetUniform_InitialDepthLevel(true);
    depthReduction->SetUniform_ViewWidth(5);
    depthReduction->SetUniform_ViewHeight(3);
    DispatchSize groups = MaterialDepthReductionGroups(5, 3, 0);
    glDispatchCompute(groups.x, groups.y, 1);
    // The next pass loads what this one stored, so the writes must be made visible to image access
    // first.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    uint32_t width = 5, height = 3;
    for (int level = 1; level <= 2; ++level) {
        // Sizes halve rounding down but never reach zero: 5 x 3 becomes 2 x 1, then 1 x 1.
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
        glBindImageTexture(1, pyramid, level - 1, GL_FALSE, 0, GL_READ_ONLY, GL_R32F);
        glBindImageTexture(2, pyramid, level, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
        depthReduction->SetUniform_InitialDepthLevel(false);
        // The uniforms take the size of the level being written, while the group count below is
        // worked out from the full size and the level number.
        depthReduction->SetUniform_ViewWidth(width);
        depthReduction->SetUniform_ViewHeight(height);
        groups = MaterialDepthReductionGroups(5, 3, static_cast<uint32_t>(level));
        glDispatchCompute(groups.x, groups.y, 1);
        // The texture update bit is for glGetTexImage after the loop; the image bit covers the
        // next pass.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    }

    glBindTexture(GL_TEXTURE_2D, pyramid);
    std::vector<float> level0(15), level1(2), level2(1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, level0.data());
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RED, GL_FLOAT, level1.data());
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RED, GL_FLOAT, level2.data());
    for (size_t i = 0; i < depth.size(); ++i) EXPECT_FLOAT_EQ(level0[i], depth[i]) << i;
    // The first texel covers columns 0 and 1 over all three rows, whose largest value is 0.7 in
    // the last row. The second covers columns 2 to 4, because the odd column is folded in, and so
    // finds 0.95. A plain 2 x 2 reduction would miss both values, since they lie in the odd row.
    EXPECT_FLOAT_EQ(level1[0], 0.7f);
    EXPECT_FLOAT_EQ(level1[1], 0.95f);
    EXPECT_FLOAT_EQ(level2[0], 0.95f);
    glDeleteTextures(1, &source);
    glDeleteTextures(1, &pyramid);
}

TEST_F(MaterialCompute, AnIndirectCountDrawTakesTheMaterialsCountFromItsCounter) {
    // Four quads side by side, one per culled command; the counter says three survived.
    const uint32_t surfaceCommands = 128, block = 1, globalID = 5, frame = 1, view = 2;
    // The offset helpers take the combined slot of view and frame, whereas CounterIndex takes the
    // two separately.
    const uint32_t slot = ViewFrameSlot(view, frame);
    std::vector<float> positions;
    std::vector<uint32_t> indexes;
    for (uint32_t quad = 0; quad < 4; ++quad) {
        // Each quad is 0.5 wide in clip space, which is 4 of the 16 pixels. Quad 2 runs from 0 to
        // 0.5.
        const float left = -1.0f + 0.5f * static_cast<float>(quad), right = left + 0.5f;
        const float corners[4][2] = {{left, -1}, {right, -1}, {right, 1}, {left, 1}};
        for (const auto& corner : corners) positions.insert(positions.end(), {corner[0], corner[1]});
        const uint32_t base = quad * 4;
        indexes.insert(indexes.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    std::vector<GLIndirectCommand> culled(surfaceCommands * MAX_VIEWFRAMES, GLIndirectCommand{});
    // The helper returns bytes, as the draw call needs, so the offset is divided by the command
    // size to index the vector.
    const size_t first = CulledCommandsByteOffset(block, surfaceCommands, slot) / sizeof(GLIndirectCommand);
    // All four commands are valid and draw six indices each, starting at 6 * k. Only the counter
    // can keep the last quad from being drawn.
    for (uint32_t k = 0; k < 4; ++k) culled[first + k] = {6, 1, 6 * k, 0, 0};
    std::vector<uint32_t> counters(MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES, 0);
    counters[CounterByteOffset(slot, globalID) / 4] = 3;
    // The draw addresses counters by byte offset and the compaction test by index. Both must reach
    // the same counter.
    ASSERT_EQ(CounterByteOffset(slot, globalID) / 4, CounterIndex(globalID, frame, view));

    GLuint vertexBuffer = Buffer(GL_ARRAY_BUFFER, 0, positions.data(), positions.size() * sizeof(float));
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    GLuint indexBuffer = Buffer(GL_ELEMENT_ARRAY_BUFFER, 0, indexes.data(), indexes.size() * 4);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    GLuint commandBuffer = Buffer(GL_DRAW_INDIRECT_BUFFER, 0, culled.data(), culled.size() * sizeof(GLIndirectCommand));
    GLuint counterBuffer = Buffer(GL_ATOMIC_COUNTER_BUFFER, BIND_COMMAND_COUNTERS, counters.data(), counters.size() * 4);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commandBuffer);
    // The draw count is fetched from the parameter buffer binding, so the counter buffer is bound
    // there a second time and no copy is made.
    glBindBuffer(GL_PARAMETER_BUFFER_ARB, counterBuffer);

    // Compile status is not checked here, because a shader that failed to compile also makes the
    // link check below fail.
    auto compile = [](GLenum type, const char* text) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint vertex = compile(GL_VERTEX_SHADER, "#version 450 core\nlayout(location = 0) in vec2 position;\n"
                                              "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n");
    GLuint fragment = compile(GL_FRAGMENT_SHADER, "#version 450 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n");
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    glUseProgram(program);
    context->Clear();
    glDisable(GL_DEPTH_TEST);
    // The GPU draws the smaller of the stored count and the limit of 4, so three commands run. A
    // stride of 0 means the commands are tightly packed.
    glMultiDrawElementsIndirectCountARB(GL_TRIANGLES, GL_UNSIGNED_INT,
                                        reinterpret_cast<const void*>(CulledCommandsByteOffset(block, surfaceCommands, slot)),
                                        static_cast<GLintptr>(CounterByteOffset(slot, globalID)), 4, 0);
    glFinish();
    for (int quad = 0; quad < 4; ++quad) {
        // Samples the middle of each quad at x = 2, 6, 10 and 14. The last one must still show the
        // clear colour.
        EXPECT_EQ(context->ReadPixel(quad * 4 + 2, 8)[0], quad < 3 ? 1.0f : 0.0f) << "quad " << quad;
    }
    // The context is shared by the suite, so the program, attribute and buffer bindings are undone
    // before the next test.
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    glBindBuffer(GL_PARAMETER_BUFFER_ARB, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

TEST_F(MaterialCompute, TheCullingPassCullsTheGeneratedWorldAndCompactsItsCommands) {
    // A generated world of three faces drawn alike, uploaded as a context with the material system would.
    GLShader_genericMaterial generic(manager);
    // Only the uniform layout of this program is prepared. It is not loaded here, since the test
    // culls surfaces but draws none.
    GLSL_LayoutUniforms(&generic);
    // The material system finds its programs through these globals. They are set back to null at
    // the end, because this one points at a local object.
    gl_genericShaderMaterial = &generic;
    gl_cullShader = cull;
    gl_processSurfacesShader = processSurfaces;
    shaderStage_t stage{};
    stage.active = true;
    stage.type = ST_COLORMAP;
    stage.stateBits = 0x100;
    stage.rgbGen = CGEN_CONST;
    stage.alphaGen = AGEN_CONST;
    stage.materialProcess = MaterialProcess_generic;
    stage.materialUpdate = MaterialUpdate_generic;
    stage.materialBind = MaterialBind_generic;
    auto shader = std::make_unique<shader_t>();
    shader->sort = SS_OPAQUE;
    // The end pointer is one past the only stage, so the stage range holds a single element.
    shader->stages = &stage;
    shader->stagesEnd = &stage + 1;
    VBO vbo{};
    IBO ibo{};
    // Against a box reaching to 100 on each side and a radius of 4, the faces at 0 and 50 are
    // inside and the one at 5000 is far outside.
    const float xs[3] = {0, 5000, 50};
    faceSurface_t faces[3] = {};
    std::vector<drawSurf_t> list(3);
    for (int i = 0; i < 3; ++i) {
        faces[i].surfaceType = SF_FACE;
        faces[i].vbo = &vbo;
        faces[i].ibo = &ibo;
        // Each face starts at its own index, 0, 3 or 6, which later tells which faces survived.
        faces[i].firstIndex = 3 * i;
        faces[i].numTriangles = 1;
        faces[i].origin = {xs[i], 0, 0};
        faces[i].radius = 4;
        list[static_cast<size_t>(i)].surface = reinterpret_cast<int*>(&faces[i]);
        list[static_cast<size_t>(i)].shader = shader.get();
    }
    const bool available = glConfig2.materialSystemAvailable;
    glConfig2.materialSystemAvailable = true;
    // With occlusion culling off, the frustum alone decides, and the test needs no depth pyramid.
    Cvar::SetValue("r_gpuOcclusionCulling", "0");
    ASSERT_TRUE(materialSystem.GenerateWorldMaterials(list.data(), 3, SURFACE_COMMANDS));

    viewParms_t view{};
    const float box[6][4] = {{1, 0, 0, -100}, {-1, 0, 0, -100}, {0, 1, 0, -100}, {0, -1, 0, -100}, {0, 0, 1, -100}, {0, 0, -1, -100}};
    for (int i = 0; i < 6; ++i) {
        // The planes use the same form as boxFrustum: a point is inside when the dot product with
        // the normal is not less than the distance.
        view.frustums[0][i].normal = {box[i][0], box[i][1], box[i][2]};
        view.frustums[0][i].distance = box[i][3];
    }
    view.world.modelViewMatrix = Matrix4Identity();
    materialSystem.BeginScene();
    ASSERT_TRUE(materialSystem.AddView(view));
    materialSystem.CullSurfaces();
    // The frame has moved from 0 to 1 by the time the pass returns, so the results checked below
    // are those of frame 0.
    EXPECT_EQ(materialSystem.currentFrame, 1u);

    const uint32_t commandCount = materialSystem.surfaceCommandsCount;
    // Three surfaces with one command each still take a whole batch of 64 slots.
    ASSERT_EQ(commandCount, 64u);
    std::vector<SurfaceCommand> commands = Read<SurfaceCommand>(GL_SHADER_STORAGE_BUFFER, surfaceCommandsSSBO.id, commandCount * MAX_VIEWFRAMES);
    EXPECT_EQ(commands[0].enabled, 1u);
    EXPECT_EQ(commands[1].enabled, 0u);
    EXPECT_EQ(commands[2].enabled, 1u);
    EXPECT_EQ(commands[commandCount + 2].enabled, 0u) << "only the recorded view is culled";
    std::vector<uint32_t> counters = Read<uint32_t>(GL_ATOMIC_COUNTER_BUFFER, atomicCommandCountersBuffer.id, MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES);
    // The faces are drawn alike and so share material 0, whose counter for frame 0 and view 0
    // holds the two survivors.
    EXPECT_EQ(counters[CounterIndex(0, 0, 0)], 2u);
    std::vector<GLIndirectCommand> culled = Read<GLIndirectCommand>(GL_SHADER_STORAGE_BUFFER, culledCommandsBuffer.id, 2);
    // The order of the packed commands is not fixed, so a set is compared. First indices 0 and 6
    // identify the faces at 0 and 50.
    std::set<uint32_t> firstIndexes = {culled[0].firstIndex, culled[1].firstIndex};
    EXPECT_EQ(firstIndexes, (std::set<uint32_t>{0, 6}));
    EXPECT_EQ(culled[0].count, 3u);

    materialSystem.Free();
    EXPECT_EQ(surfaceCommandsSSBO.id, 0u);
    Cvar::SetValue("r_gpuOcclusionCulling", "1");
    // Settings and program pointers are global and would otherwise carry over into later tests.
    glConfig2.materialSystemAvailable = available;
    gl_genericShaderMaterial = nullptr;
    gl_cullShader = nullptr;
    gl_processSurfacesShader = nullptr;
}

TEST(MaterialDispatch, GroupCountsOfThePyramidAndTheCullProgram) {
    // Each group covers 8 x 8 texels and partial groups round up. Level 1 of 1920 x 1080 is 960 x
    // 540, giving 120 groups across and 67.5, so 68, down. A level past the last still counts as
    // one texel and needs one group.
    struct Case {
        uint32_t width, height, level, x, y;
    } cases[] = {{1920, 1080, 0, 240, 135}, {1920, 1080, 1, 120, 68}, {1, 1, 0, 1, 1}, {1, 1, 3, 1, 1}, {5, 3, 1, 1, 1}};
    for (const Case& c : cases) {
        DispatchSize groups = MaterialDepthReductionGroups(c.width, c.height, c.level);
        EXPECT_EQ(groups.x, c.x) << c.width << "x" << c.height << " level " << c.level;
        EXPECT_EQ(groups.y, c.y) << c.width << "x" << c.height << " level " << c.level;
    }
    EXPECT_EQ(MaterialCullGroups(64, 0), 1u);
    EXPECT_EQ(MaterialCullGroups(65, 0), 2u);
    // Surfaces and portals are rounded up separately: 65 surfaces take two groups of 64, and a
    // single portal adds a third although the second still has room.
    EXPECT_EQ(MaterialCullGroups(65, 1), 3u);
    EXPECT_EQ(MaterialCullGroups(0, 0), 0u);
}

TEST(MaterialFrames, FramesAlternateOnlyOnceWorldMaterialsExist) {
    MaterialSystem system;
    // Until world materials are generated, advancing leaves the frame at 0.
    system.AdvanceFrame();
    EXPECT_EQ(system.currentFrame, 0u);
    system.generated = true;
    std::vector<uint32_t> frames;
    for (int i = 0; i < 4; ++i) {
        // The frame is noted before it advances, so the list starts with the initial 0.
        frames.push_back(system.currentFrame);
        system.AdvanceFrame();
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 0, 1}));
    // The fourth advance goes from frame 1 back to 0, which leaves 1 as the previous frame.
    EXPECT_EQ(system.previousFrame, 1u);
}

} // namespace
