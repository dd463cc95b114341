// The stencil bracket around a view seen through a portal or mirror surface.
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"

namespace {

// The state word applied with its own bits locked, so stage state cannot undo them.
void LockState(uint32_t stateBits) {
    // An earlier lock would hold back some of the new bits, so the mask is cleared before the
    // state is set.
    glState.glStateBitsMask = 0;
    GL_State(stateBits);
    glState.glStateBitsMask = stateBits;
}

void UnlockState() {
    glState.glStateBitsMask = 0;
}

void DrawPortalSurface(const drawSurf_t& surface, stageIterator_t iterator, int lightmap, int fog) {
    // Begin to end in one call, so the surface is drawn under the stencil and depth state set just
    // before.
    Tess_Begin(iterator, surface.shader, nullptr, false, lightmap, fog, surface.bspSurface);
    Tess_Surface(surface.surface);
    Tess_End();
}

void Enter(const sceneDef_t& refdef, const viewParms_t& viewParms, const drawSurf_t& surface) {
    // The view is entered first because the projection and the entity's orientation are derived
    // from it.
    RB_EnterView(refdef, viewParms);
    RB_SetupViewProjection();
    RB_SetSurfaceEntity(surface.entity);
}

} // namespace

template <typename T> void QueuePortalCommand(const drawSurf_t* surface) {
    if (!surface) return;
    if (auto* cmd = R_GetRenderCommand<T>()) {
        // The scene and view are stored by value, since tr may describe another view by the time
        // the command runs.
        cmd->refdef = tr.refdef;
        cmd->viewParms = tr.viewParms;
        cmd->surface = *surface;
    }
}

void R_AddPreparePortalCmd(const drawSurf_t* surface) {
    QueuePortalCommand<PreparePortalCommand>(surface);
}

void R_AddFinalisePortalCmd(const drawSurf_t* surface) {
    QueuePortalCommand<FinalisePortalCommand>(surface);
}

void RB_SetSurfaceEntity(trRefEntity_t* entity) {
    const viewParms_t& view = backEnd.viewParms;
    backEnd.currentEntity = entity;
    // Entities that are not models use the world's orientation, as does a null entity.
    if (!entity || entity == &tr.worldEntity || entity->e.reType != RT_MODEL) {
        backEnd.orientation = view.world;
    } else {
        R_SetupEntityOrientation(entity, &view, &backEnd.orientation);
    }
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

const RenderCommand* PreparePortalCommand::ExecuteSelf() const {
    GLimp_LogComment("--- PreparePortalCommand::ExecuteSelf ---\n");
    if (!surface.surface || !surface.shader) return RB_After(this);
    Enter(refdef, viewParms, surface);
    const int level = viewParms.portalLevel;
    // The outermost portal switches the stencil test on; nested ones build on its values.
    if (level == 0) {
        glEnable(GL_STENCIL_TEST);
        glStencilMask(0xFF);
    }
    glStencilFunc(GL_EQUAL, level, 0xFF);
    // Counts up where the surface also passes the depth test, so hidden parts stay unmarked. At
    // level 1, visible pixels inside the outer portal go from 1 to 2.
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    LockState(GLS_COLORMASK_BITS);
    DrawPortalSurface(surface, Tess_StageIteratorPortal, -1, 0);
    UnlockState();

    // Writes the farthest depth over the marked pixels so the portal's view can draw there.
    // Depth-always is needed because the wall's nearer depth would reject it.
    glDepthRange(1, 1);
    // This test stays set after the command and confines the portal's view to the opening.
    glStencilFunc(GL_EQUAL, level + 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    LockState(GLS_COLORMASK_BITS | GLS_DEPTHFUNC_ALWAYS | GLS_DEPTHMASK_TRUE);
    DrawPortalSurface(surface, Tess_StageIteratorPortal, -1, 0);
    UnlockState();
    glDepthRange(0, 1);
    GL_CheckErrorsOffThread();
    return RB_After(this);
}

const RenderCommand* FinalisePortalCommand::ExecuteSelf() const {
    GLimp_LogComment("--- FinalisePortalCommand::ExecuteSelf ---\n");
    if (!surface.surface || !surface.shader) return RB_After(this);
    Enter(refdef, viewParms, surface);
    const int level = viewParms.portalLevel;
    // Draws the surface over the finished portal view and writes its real depth, so the enclosing
    // view is tested against the surface and not against what lies behind it.
    LockState(GLS_DEPTHFUNC_ALWAYS | GLS_DEPTHMASK_TRUE);
    glStencilFunc(GL_EQUAL, level + 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    DrawPortalSurface(surface, Tess_StageIteratorColor, surface.lightmapNum(), surface.fogNum());

    // Takes the marked pixels back from level + 1 to level, undoing the count of
    // PreparePortalCommand.
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    // Requested under the lock above: colour writes go off, depth-always and depth writes stay.
    GL_State(GLS_COLORMASK_BITS | GLS_DEPTHFUNC_ALWAYS);
    glState.glStateBitsMask = GLS_COLORMASK_BITS | GLS_DEPTHFUNC_ALWAYS;
    DrawPortalSurface(surface, Tess_StageIteratorPortal, -1, 0);

    // The enclosing view goes on inside its own area; at level 0 there is none, so the test is
    // switched off.
    glStencilFunc(GL_EQUAL, level, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    UnlockState();
    if (level == 0) glDisable(GL_STENCIL_TEST);
    GL_CheckErrorsOffThread();
    return RB_After(this);
}
