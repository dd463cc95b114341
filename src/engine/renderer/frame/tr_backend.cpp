// The back end: walks a command list on the thread that owns the GL context, and the commands that end
// a frame.
#include "framework/Hunk.h"
#include "renderer/frame/Frame.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/gl/GL.h"

// Runs a command list from its first record: a command does its work and returns the address
// behind itself, and the end marker returns null, which stops the walk. The records therefore have
// to lie back to back in the list. Commands share their state through backEnd, and the swap
// command draws what is still batched before it presents the window.
backEndState_t backEnd;
GLBufferCounters& glBufferCounters = backEnd.pc;

namespace {

// T has to be the concrete command type, because its size is the step to the next record.
template <typename T> const RenderCommand* After(const T* command) {
    return reinterpret_cast<const RenderCommand*>(reinterpret_cast<const uint8_t*>(command) + sizeof(T));
}

void RB_SwapBuffers() {
    Tess_End();
    // What follows reads and presents the window, whatever view target is still bound.
    R_BindNullFBO();
    if (r_showImages->intValue) RB_ShowImages();

    if (r_measureOverdraw->intValue) {
        int size = glConfig.vidWidth * glConfig.vidHeight;
        auto* stencil = static_cast<uint8_t*>(Hunk_AllocateTempMemory(size));
        glReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
        long sum = 0;
        // RE_BeginFrame made the stencil count fragments per pixel, so the sum is the number of
        // fragments drawn over the window.
        for (int i = 0; i < size; i++) sum += stencil[i];
        backEnd.pc.c_overDraw += float(sum);
        Hunk_FreeTempMemory(stencil);
    }

    GLimp_LogComment("***************** RB_SwapBuffers *****************\n\n\n");
    GLimp_EndFrame();
    // Begin2DDraw tests this flag, so the next frame's first 2D draw sets up the 2D state again.
    backEnd.projection2D = false;
}

} // namespace

void RB_ExecuteRenderCommands(const void* data) {
    GLimp_LogComment("--- RB_ExecuteRenderCommands ---\n");
    int start = Sys::Milliseconds();
    // The list's address tells whose data are drawn: with r_smp on, a list other than frame 0's
    // means frame 1.
    backEnd.smpFrame = r_smp->intValue && data != backEndData[0]->commands.cmds;
    materialSystem.frameStart = true;
    const RenderCommand* command = static_cast<const RenderCommand*>(data);
    while (command) command = command->ExecuteSelf();
    backEnd.pc.msec = Sys::Milliseconds() - start;
}

const RenderCommand* EndOfListCommand::ExecuteSelf() const {
    return nullptr;
}

const RenderCommand* SwapBuffersCommand::ExecuteSelf() const {
    RB_SwapBuffers();
    return After(this);
}

const RenderCommand* RenderFinishCommand::ExecuteSelf() const {
    glFinish();
    return After(this);
}

const RenderCommand* DrawBufferCommand::ExecuteSelf() const {
    GLimp_LogComment("--- DrawBufferCommand::ExecuteSelf ---\n");
    GL_DrawBuffer(GLenum(buffer));
    glState.finishCalled = false;
    return After(this);
}

const RenderCommand* VideoFrameCommand::ExecuteSelf() const {
    RB_TakeVideoFrameCmd(*this);
    return After(this);
}
