// The GPU culling pass: the depth pyramid, then per view frustum and occlusion culling of the world
// surfaces and compaction of the surviving draw commands for the next frame's material draws.
#include <algorithm>

#include <GL/glew.h>

#include "renderer/frame/Frame.h"
#include "renderer/gl/GL.h"
#include "renderer/frame/material/MaterialBuffers.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/tess/tr_tess.h"

using MaterialGPU::COMMANDS_PER_BATCH;
using MaterialGPU::SurfaceCommandsOffset;

namespace {

// Rounds up, so a partly filled group still gets dispatched: 65 items in groups of 8 give 72 / 8 =
// 9, and 0 items give 0. The divisor must not be 0.
uint32_t DivideUp(uint32_t value, uint32_t divisor) { return (value + divisor - 1) / divisor; }

bool LockPVS() { return r_lockpvs->intValue != 0; }

// The r_lockpvs freeze: while it lasts, every view is culled as the view it began with.
struct Freeze {
    bool active = false;
    bool depthImageSaved = false;
    // A copy, so the frozen view does not change when its slot in frames is filled again.
    MaterialView view{};
};
Freeze freeze;

// Level 0 is written from the current depth image, then each level from the one before it. The
// width and height given to the shader are those of the level being written.
void BuildDepthPyramid() {
    Image* depth = builtinImages.depthImage;
    if (!depth || !gl_depthReductionShader) return;
    if (LockPVS()) {
        // The frozen view keeps the pyramid it was culled against.
        freeze.depthImageSaved = true;
        return;
    }
    // The occlusion test fetches the pyramid's upper levels, which a plain nearest filter leaves
    // out of the texture.
    GL_Bind(depth);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    GL_Unbind(depth);
    uint32_t width = depth->uploadWidth;
    uint32_t height = depth->uploadHeight;
    GL_BindProgram(gl_depthReductionShader, 0);
    GL_BindToTMU(0, builtinImages.currentDepthImage);
    glBindImageTexture(2, depth->texnum, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    gl_depthReductionShader->SetUniform_InitialDepthLevel(true);
    gl_depthReductionShader->SetUniform_ViewWidth(width);
    gl_depthReductionShader->SetUniform_ViewHeight(height);
    DispatchSize groups = MaterialDepthReductionGroups(width, height, 0);
    glDispatchCompute(groups.x, groups.y, 1);
    // The next dispatch reads this level through an image binding, so these writes must be visible
    // before it starts.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    for (int level = 1; level < builtinImages.depthImageLevels; level++) {
        // The clamp keeps long, narrow images going: once one side reaches 1 it stays there while
        // the other is still halved.
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
        glBindImageTexture(1, depth->texnum, level - 1, GL_FALSE, 0, GL_READ_ONLY, GL_R32F);
        glBindImageTexture(2, depth->texnum, level, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
        gl_depthReductionShader->SetUniform_InitialDepthLevel(false);
        gl_depthReductionShader->SetUniform_ViewWidth(width);
        gl_depthReductionShader->SetUniform_ViewHeight(height);
        glDispatchCompute(DivideUp(width, 8), DivideUp(height, 8), 1);
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    }
}

// Binds or unbinds the same set of buffers, so the two calls around the cull loop must pass the
// same portals value.
void BindCullBuffers(bool bind, bool portals) {
    auto apply = [bind](const GLBufferObject& buffer) { bind ? buffer.BindBufferBase() : buffer.UnbindBufferBase(); };
    apply(surfaceDescriptorsSSBO);
    apply(surfaceCommandsSSBO);
    apply(culledCommandsBuffer);
    apply(surfaceBatchesUBO);
    apply(atomicCommandCountersBuffer);
    if (portals) apply(portalSurfacesSSBO);
    if (r_materialDebug.Get()) apply(debugSSBO);
}

} // namespace

// Halves the size once per level, rounding down and stopping at 1, then covers it with 8 by 8
// groups. For 1920 by 1080 at level 3 the size is 240 by 135, which takes 30 by 17 groups.
DispatchSize MaterialDepthReductionGroups(uint32_t width, uint32_t height, uint32_t level) {
    for (uint32_t i = 0; i < level; i++) {
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
    }
    return {DivideUp(std::max(width, 1u), 8), DivideUp(std::max(height, 1u), 8)};
}

// The two counts are rounded up separately so that portals start in a group of their own: one
// surface and one portal take two groups. CullSurfaces passes the first term to the shader as the
// first portal group.
uint32_t MaterialCullGroups(uint32_t drawSurfaces, uint32_t portalSurfaces) {
    return DivideUp(drawSurfaces, COMMANDS_PER_BATCH) + DivideUp(portalSurfaces, COMMANDS_PER_BATCH);
}

// Makes the slot just culled the one to draw from and moves culling on to the next, going back to
// 0 after MAX_FRAMES - 1.
void MaterialSystem::AdvanceFrame() {
    if (!generated) return;
    drawnFrame = currentFrame;
    previousFrame = currentFrame;
    currentFrame = currentFrame + 1 < MaterialGPU::MAX_FRAMES ? currentFrame + 1 : 0;
}

// Runs two dispatches per view: one tests the surfaces, the next processes the surviving commands
// by batch. If either shader is missing it returns before AdvanceFrame, so the frame slots stay
// where they are.
void MaterialSystem::CullSurfaces() {
    if (!generated || !gl_cullShader || !gl_processSurfacesShader) return;
    if (r_gpuOcclusionCulling.Get()) BuildDepthPyramid();

    const bool portals = !portalSurfaces.empty();
    BindCullBuffers(true, portals);
    GL_CheckErrorsOffThread();

    const uint32_t surfaceGroups = DivideUp(totalDrawSurfs, COMMANDS_PER_BATCH);
    const uint32_t views = std::min(viewCount[currentFrame], MaterialGPU::MAX_VIEWS);
    Image* depth = builtinImages.depthImage;
    for (uint32_t view = 0; view < views; view++) {
        // Both checks run before the view is chosen, so a new lock captures the first view of this
        // loop and applies to that view at once. Releasing the lock takes effect just as early.
        if (freeze.active && !LockPVS()) freeze.active = false;
        if (!freeze.active && LockPVS()) {
            freeze.active = true;
            freeze.view = frames[currentFrame][view];
        }
        const MaterialView& culled = freeze.active ? freeze.view : frames[currentFrame][view];
        // The offset follows the real view even during a freeze, so the results land where that
        // view's draws look for them.
        const uint32_t offset = SurfaceCommandsOffset(surfaceCommandsCount, currentFrame, view);

        GL_BindProgram(gl_cullShader, 0);
        // BuildDepthPyramid leaves the current depth image on this unit, so the pyramid has to be
        // bound again.
        if (depth) GL_BindToTMU(0, depth);
        gl_cullShader->SetUniform_Frame(currentFrame);
        gl_cullShader->SetUniform_ViewID(view);
        gl_cullShader->SetUniform_TotalDrawSurfs(totalDrawSurfs);
        gl_cullShader->SetUniform_UseFrustumCulling(r_gpuFrustumCulling.Get());
        gl_cullShader->SetUniform_UseOcclusionCulling(r_gpuOcclusionCulling.Get());
        gl_cullShader->SetUniform_CameraPosition(culled.origin);
        gl_cullShader->SetUniform_ModelViewMatrix(false, culled.modelViewMatrix);
        gl_cullShader->SetUniform_FirstPortalGroup(surfaceGroups);
        gl_cullShader->SetUniform_TotalPortals(static_cast<uint32_t>(portalSurfaces.size()));
        gl_cullShader->SetUniform_ViewWidth(depth ? depth->uploadWidth : 1);
        gl_cullShader->SetUniform_ViewHeight(depth ? depth->uploadHeight : 1);
        gl_cullShader->SetUniform_SurfaceCommandsOffset(offset);
        // Elements 0 and 5 are the projection's x and y scale. They come from the current
        // projection stack and are not part of the frozen view.
        gl_cullShader->SetUniform_P00(glState.projectionMatrix[glState.stackIndex][0]);
        gl_cullShader->SetUniform_P11(glState.projectionMatrix[glState.stackIndex][5]);
        gl_cullShader->SetUniform_Frustum(6, &culled.frustum[0][0]);
        glDispatchCompute(MaterialCullGroups(totalDrawSurfs, static_cast<uint32_t>(portalSurfaces.size())), 1, 1);

        GL_BindProgram(gl_processSurfacesShader, 0);
        gl_processSurfacesShader->SetUniform_Frame(currentFrame);
        gl_processSurfacesShader->SetUniform_ViewID(view);
        gl_processSurfacesShader->SetUniform_SurfaceCommandsOffset(offset);
        // The second dispatch depends on the buffer and counter writes of the first, so they must
        // be visible before it runs.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT);
        glDispatchCompute(totalBatchCount, 1, 1);
    }

    BindCullBuffers(false, portals);
    GL_CheckErrorsOffThread();
    // Must come after the loop, because each view's offset and frame uniform use currentFrame.
    AdvanceFrame();
}
