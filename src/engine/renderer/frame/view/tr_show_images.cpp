// r_showImages: every image of the list drawn in a 20 x 15 grid over the frame, just before the
// swap, through the generic program.
#include "framework/Errors.h"
#include "framework/Log.h"
#include "renderer/frame/Frame.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {
// Clears the frame and tiles it with the entries of the image list, one textured quad per cell,
// then logs how long the drawing took.
constexpr int GRID_COLUMNS = 20;
constexpr int GRID_ROWS = 15;
} // namespace

void RB_ShowImages() {
    GLimp_LogComment("--- RB_ShowImages ---\n");
    if (!backEnd.projection2D) RB_SetGL2D();
    glClear(GL_COLOR_BUFFER_BIT);
    // Waits for earlier GL work, so that the time measured below does not include it; the second
    // glFinish makes it cover the image draws.
    glFinish();
    GLShader_generic* program = gl_genericShader;
    if (!program) return;
    program->enabledMacros = 0;   // skinning, animation, both texture generators and depth fade off
    GL_BindProgram(program, 0);
    GL_Cull(CT_TWO_SIDED);
    program->SetUniform_AlphaThreshold(1.5f);
    program->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
    const float none[4] = {0, 0, 0, 0};
    program->SetUniform_Color(none);
    const Matrix4 identity = Matrix4Identity();
    program->SetUniform_TextureMatrix(false, identity.data());
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    GL_SelectTexture(0);
    const int start = Sys::Milliseconds();

    GL_PushMatrix();
    const float vx = static_cast<float>(glState.viewportX), vy = static_cast<float>(glState.viewportY);
    const float vw = static_cast<float>(glState.viewportWidth), vh = static_cast<float>(glState.viewportHeight);
    // Bottom and top are swapped, so y grows downwards and the first image lands at the top left.
    GL_LoadProjectionMatrix(Matrix4Orthographic(vx, vx + vw, vy + vh, vy, -99999, 99999));
    const float cellWidth = static_cast<float>(glConfig.vidWidth) / GRID_COLUMNS;
    const float cellHeight = static_cast<float>(glConfig.vidHeight) / GRID_ROWS;
    for (std::size_t i = 0; i < images.size(); ++i) {
        Image* image = images[i];
        float w = cellWidth, h = cellHeight;
        // Mode 2 scales each quad by its upload size against 512: a 256 image fills half the cell
        // each way, and a 1024 one covers twice the cell and overlaps its neighbours.
        if (r_showImages->intValue == 2) {
            w *= image->uploadWidth / 512.0f;
            h *= image->uploadHeight / 512.0f;
        }
        // Image 45 goes to column 5 of row 2. From index 300 on, rows fall below the 15 that fit.
        const float x = static_cast<float>(i % GRID_COLUMNS) * cellWidth;
        const float y = static_cast<float>(i / GRID_COLUMNS) * cellHeight;
        program->SetUniform_ColorMapBindless(GL_BindToTMU(0, image));
        Tess_InstantQuad(*program, x, y, w, h);
    }
    GL_PopMatrix();
    glFinish();
    Log::Debug("%i msec to draw all images", Sys::Milliseconds() - start);
    GL_CheckErrorsOffThread();
}
