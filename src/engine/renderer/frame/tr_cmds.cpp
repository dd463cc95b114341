// The render command queue: reserving room in the frame's list, issuing and flushing it, the frame
// entry points and the r_speeds report.
#include <SDL.h>

#include <atomic>

#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/String.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/GL.h"

// Fills the current frame's command list and hands it to the back end, by running it on the spot
// or by waking the render thread. Reserving room advances the list's used count; issuing writes
// the end marker, rewinds the count and passes the buffer on. With a render thread, one of the two
// frame data is filled while the other is drawn, and R_SwapFrameData switches between them. A
// frame goes from RE_BeginFrame through the queued commands to RE_EndFrame, which adds the swap,
// issues the list and then switches.
backEndData_t* backEndData[2];

namespace {

renderCommandList_t& CurrentList() {
    return backEndData[tr.smpFrame]->commands;
}

// Clears the counters even when r_speeds prints nothing. It also resets backEnd.pc, so it must run
// while no render thread is executing a list.
void R_PerformanceCounters() {
    const frontEndCounters_t& fe = tr.pc;
    const backEndCounters_t& be = backEnd.pc;
    switch (r_speeds ? r_speeds->intValue : 0) {
    case 1:
        Log::Notice("%i views %i portals %i batches %i surfs %i leafs %i verts %i tris", fe.c_views, be.c_portalViews,
                    fe.c_batches, fe.c_surfaces, fe.c_leafs, fe.c_verts, fe.c_tris / 3);
        Log::Notice("%i lights %i bout %i pvsout %i interactions", fe.c_lights, fe.c_bout, fe.c_pvsout,
                    fe.c_interactions);
        Log::Notice("%i draws %i vbos %i ibos %i verts %i tris", be.c_drawElements, be.c_vboVertexBuffers,
                    be.c_vboIndexBuffers, be.c_vboVertexes, be.c_vboIndexes / 3);
        Log::Notice("%i multidraws %i primitives %i tris", be.c_multiDrawElements, be.c_multiDrawPrimitives,
                    be.c_multiVboIndexes / 3);
        if (fe.c_droppedCommands) Log::Notice("%i render commands dropped, the command list was full", fe.c_droppedCommands);
        break;
    case 2:
        Log::Notice("(gen) %i pin %i pout %i bin %i bclip %i bout", fe.c_sphere_cull_in, fe.c_sphere_cull_out,
                    fe.c_box_cull_gen_in, fe.c_box_cull_gen_clip, fe.c_box_cull_gen_out);
        Log::Notice("(mdv) %i sin %i sclip %i sout %i bin %i bclip %i bout", fe.c_sphere_cull_mdv_in,
                    fe.c_sphere_cull_mdv_clip, fe.c_sphere_cull_mdv_out, fe.c_box_cull_mdv_in, fe.c_box_cull_mdv_clip,
                    fe.c_box_cull_mdv_out);
        Log::Notice("(md5) %i bin %i bclip %i bout", fe.c_box_cull_md5_in, fe.c_box_cull_md5_clip, fe.c_box_cull_md5_out);
        break;
    case 3: Log::Notice("viewcluster: %i", fe.c_viewCluster); break;
    case 4:
        Log::Notice("dlight srf:%i culled:%i", fe.c_dlightSurfaces, fe.c_dlightSurfacesCulled);
        Log::Notice("dlights:%i interactions:%i", fe.c_dlights, fe.c_dlightInteractions);
        break;
    case 5:
        Log::Notice("omni pyramid tests:%i bin:%i bclip:%i bout:%i", fe.c_pyramidTests, fe.c_pyramid_cull_ent_in,
                    fe.c_pyramid_cull_ent_clip, fe.c_pyramid_cull_ent_out);
        break;
    case 6: Log::Notice("fog srf:%i batches:%i", fe.c_fogSurfaces, fe.c_fogBatches); break;
    case 7: Log::Notice("flare adds:%i tests:%i renders:%i", fe.c_flareAdds, fe.c_flareTests, fe.c_flareRenders); break;
    case 8:
        Log::Notice("forward shading times: ambient:%i lighting:%i", fe.c_forwardAmbientTime, fe.c_forwardLightingTime);
        break;
    case 10: Log::Notice("zNear: %.0f zFar: %.0f", fe.zNear, fe.zFar); break;
    default: break;
    }
    // The msec totals belong to RE_EndFrame, not to the per-frame counters.
    int frontEndMsec = tr.pc.msec;
    int backEndMsec = backEnd.pc.msec;
    tr.pc = {};
    backEnd.pc = {};
    tr.pc.msec = frontEndMsec;
    backEnd.pc.msec = backEndMsec;
}

// The back end's time for the last list it ended, taken while no render thread runs one.
int endedBackEndMsec = 0;

// With a render thread this yields the time of the previous list, without one that of the list
// just run.
void TakeBackEndMsec() {
    endedBackEndMsec = backEnd.pc.msec;
    backEnd.pc.msec = 0;
}

// Claims size bytes provided that keep bytes stay free behind them. A full list drops the command
// and counts it, so callers must handle null.
void* Reserve(unsigned size, unsigned keep) {
    renderCommandList_t& list = CurrentList();
    if (size > unsigned(MAX_RENDER_COMMANDS - RENDER_COMMAND_END_ROOM)) {
        Sys::Error("R_GetCommandBuffer: bad size %u", size);
    }
    // The sum is 64-bit so it cannot wrap. With 2,097,120 bytes used and 16 to keep, a 16-byte
    // command just fits the 2,097,152, and a 17-byte one is dropped.
    if (uint64_t(list.used) + size + keep > uint64_t(MAX_RENDER_COMMANDS)) {
        tr.pc.c_droppedCommands++;
        return nullptr;
    }
    list.used += int(size);
    return list.cmds + list.used - size;
}

} // namespace

void* R_GetCommandBuffer(unsigned size) {
    return Reserve(size, RENDER_COMMAND_END_ROOM);
}

void* R_CommandBufferRefused(unsigned size) {
    return Reserve(size, RENDER_COMMAND_END_ROOM);
}

// Keeps only the marker's own size. With 8-byte pointers the swap and the marker take 8 bytes
// each, which together fill the 16 bytes that ordinary commands leave free.
void* R_GetFrameEndCommandBuffer(unsigned size) {
    return Reserve(size, sizeof(EndOfListCommand));
}

void R_IssueRenderCommands(bool runPerformanceCounters) {
    renderCommandList_t& list = CurrentList();
    // This needs no room check, because each reservation left at least the marker's size free.
    new (list.cmds + list.used) EndOfListCommand();
    // Only the fill position is rewound; the commands stay in the buffer for the back end. Nothing
    // may be queued into this list again until they have been executed.
    list.used = 0;

    if (glConfig.smpActive) {
        if (GLimp_RenderThreadBusy()) {
            backEnd.c_smpBlockedOnRender++;
            if (r_showSmp && r_showSmp->intValue) Log::Notice("R");
        } else {
            backEnd.c_smpBlockedOnMain++;
            if (r_showSmp && r_showSmp->intValue) Log::Notice(".");
        }
        // The render thread must be done with its previous list before the counters are read and
        // cleared and the next list is handed over.
        GLimp_FrontEndSleep();
        // Once woken, the render thread writes the time of the list handed to it.
        if (runPerformanceCounters) TakeBackEndMsec();
    }

    // Printed before this list runs, so the back-end figures come from lists already executed.
    if (runPerformanceCounters) R_PerformanceCounters();
    // The list is already rewound here, so skipping the back end simply discards its commands.
    if (r_skipBackEnd && r_skipBackEnd->intValue) return;

    if (glConfig.smpActive) {
        GLimp_WakeRenderer(list.cmds);
    } else {
        RB_ExecuteRenderCommands(list.cmds);
        if (runPerformanceCounters) TakeBackEndMsec();
    }
}

// With a render thread, waits for the list to finish and takes the GL context, so the caller can
// issue GL calls itself afterwards.
void R_FlushRenderCommands() {
    R_IssueRenderCommands(false);
    if (glConfig.smpActive) {
        GLimp_FrontEndSleep();
        GLimp_MakeCurrent(true);
    }
}

void R_SyncRenderThread() {
    if (!tr.registered) return;
    R_FlushRenderCommands();
}

void R_SwapFrameData() {
    // Alternates 0, 1, 0 when r_smp is on and the second frame data exist; otherwise it stays at
    // 0.
    tr.smpFrame = (r_smp && r_smp->intValue && backEndData[1]) ? 1 - tr.smpFrame : 0;
    R_ResetSceneCounters();
    backEndData[tr.smpFrame]->commands.used = 0;
}

void RE_BeginFrame() {
    if (!tr.registered) return;
    GLimp_LogComment("--- RE_BeginFrame ---\n");
    // The render thread stamps bound images with it while this thread begins the next frame.
    std::atomic_ref<int>(tr.frameCount).fetch_add(1, std::memory_order_relaxed);
    tr.frameSceneNum = 0;
    tr.sceneCount = 0;

    // The state is set with direct GL calls, hence the flush first. The stencil test passes
    // everywhere and counts a fragment whether or not it passes the depth test, which
    // RB_SwapBuffers adds up.
    if (r_measureOverdraw->intValue) {
        R_FlushRenderCommands();
        glEnable(GL_STENCIL_TEST);
        glStencilMask(~0u);
        GL_ClearStencil(0);
        glStencilFunc(GL_ALWAYS, 0, ~0u);
        glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
        r_measureOverdraw->modified = false;
    } else if (r_measureOverdraw->modified) {
        R_FlushRenderCommands();
        glDisable(GL_STENCIL_TEST);
        r_measureOverdraw->modified = false;
    }

    if (r_textureMode->modified) {
        R_FlushRenderCommands();
        GL_TextureMode(r_textureMode->text);
        r_textureMode->modified = false;
    }

    if (r_checkGLErrors->intValue > 0) {
        R_FlushRenderCommands();
        GL_CheckErrors();
    }

    if (auto* cmd = R_GetRenderCommand<DrawBufferCommand>()) {
        // Any other text, or none, selects the back buffer.
        bool front = r_drawBuffer->text && Str::EqualsNoCase(r_drawBuffer->text, "GL_FRONT");
        cmd->buffer = front ? GL_FRONT : GL_BACK;
    }
}

void RE_EndFrame(int* frontEndMsec, int* backEndMsec) {
    if (!tr.registered) return;

    if (auto interval = r_swapInterval.GetModifiedValue()) GLimp_SetSwapInterval(*interval);

    if (auto fullscreen = r_fullscreen.GetModifiedValue()) {
        // Skips the switch when the window is already in the wanted mode. A failed switch falls
        // back to a queued vid_restart.
        if (*fullscreen != GLimp_WindowIsFullscreen()) {
            std::string error;
            if (!GLimp_SetFullscreen(*fullscreen, error)) {
                Log::Warn("SDL_SetWindowFullscreen failed: %s", error);
                Log::Warn("Trying vid_restart");
                Cmd::BufferCommandText("vid_restart");
            }
        }
    }
    if (auto noBorder = r_noBorder.GetModifiedValue()) GLimp_SetBordered(!*noBorder);

    // The swap may use the room kept for the end marker, so a full list still ends with a swap.
    if (void* room = R_GetFrameEndCommandBuffer(sizeof(SwapBuffersCommand))) new (room) SwapBuffersCommand();
    // The order matters: issuing works on the list that tr.smpFrame selects, so the switch to the
    // other frame data comes after it.
    R_IssueRenderCommands(true);
    R_SwapFrameData();

    // After the switch, with two frame data in use, this is the one the back end has finished, so
    // its visibility results can be read and its count cleared.
    R_CopyVisTestResults(backEndData[tr.smpFrame]);
    backEndData[tr.smpFrame]->numVisTestResults = 0;

    // Either pointer may be null; the totals are reset regardless, so the next frame starts from
    // zero.
    if (frontEndMsec) *frontEndMsec = tr.pc.msec;
    tr.pc.msec = 0;
    if (backEndMsec) *backEndMsec = endedBackEndMsec;
    endedBackEndMsec = 0;
}

void RE_Finish() {
    Log::Notice("RE_Finish");
    // Before the first start there is no list to queue into.
    if (!backEndData[tr.smpFrame]) return;
    // The command has no fields to fill, so a null from a full list needs no check.
    R_GetRenderCommand<RenderFinishCommand>();
}

// Only the buffer pointers are queued, so both buffers must stay valid until the back end has
// executed the command.
void RE_TakeVideoFrame(int width, int height, unsigned char* captureBuffer, unsigned char* encodeBuffer,
                       bool motionJpeg) {
    if (!tr.registered) return;
    auto* cmd = R_GetRenderCommand<VideoFrameCommand>();
    if (!cmd) return;
    cmd->width = width;
    cmd->height = height;
    cmd->captureBuffer = captureBuffer;
    cmd->encodeBuffer = encodeBuffer;
    cmd->motionJpeg = motionJpeg;
}
