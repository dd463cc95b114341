// Debug drawing of a view: the immediate debug batch and the overlays chosen by the r_show* cvars.
#include <cmath>
#include <cstring>

#include "renderer/glsl/gl_shader_programs.h"
#include "renderer/scene/tr_scene.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/view/tr_view.h"
#include "renderer/world/tr_world.h"

namespace {

// Colour and alpha generators of the debug program: from u_Color, or from the vertexes.
constexpr int CGEN_VERTEX = 5, AGEN_VERTEX = 3, CGEN_CUSTOM = 9, AGEN_CUSTOM = 8;

// Vertexes per batch by mode (points, lines, triangles, quads): a batch always ends on a whole primitive.
constexpr int batchCapacity[4] = {9999, 9998, 9999, 9996};
// Quads are drawn as two triangles each, so a full batch of 9996 vertexes holds 2499 quads and
// 14994 indexes.
constexpr GLenum batchPrimitive[4] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_TRIANGLES};

// Mode and size of the open batch, kept so that DebugDrawVertex can reopen an equal one when it
// fills up.
int debugMode = 0;
float debugSize = 1;

// A cvar that does not exist counts as off.
bool LegacyOn(const char* name) {
    legacyCvar_t* cvar = Cvar_Find(name);
    return cvar && cvar->intValue != 0;
}

// Clamps each channel to 0 to 1 and rounds it to a byte: 0.2 becomes 51 and 0.5 becomes 128.
// Copying the bytes keeps red first in memory whatever the byte order of the machine, which
// matches the copy into v.color.
uint32_t Pack(const float color[4]) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) bytes[i] = uint8_t(std::lround(std::fmin(std::fmax(color[i], 0.0f), 1.0f) * 255.0f));
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

// The generic program with every macro off, white texture, no alpha test.
GLShader_generic* BindDebugProgram(bool vertexColors, const float color[4]) {
    GLShader_generic* program = gl_genericShader;
    // Callers get null when the program is not there, and must skip their own uniforms then.
    if (!program) return nullptr;
    program->enabledMacros = 0;
    GL_BindProgram(program, 0);
    program->SetUniform_AlphaThreshold(u_AlphaThreshold::ThresholdFromStateBits(0, 255, false));
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.whiteImage));
    const Matrix4 identity = Matrix4Identity();
    program->SetUniform_TextureMatrix(false, identity.data());
    if (vertexColors) program->SetUniform_ColorModulate(CGEN_VERTEX, AGEN_VERTEX);
    else program->SetUniform_ColorModulate(CGEN_CUSTOM, AGEN_CUSTOM);
    program->SetUniform_Color(color);
    return program;
}

// The matrix has to be loaded before the upload, since the uniform takes the combined matrix from
// glState.
void LoadWorldOrientation(GLShader_generic* program) {
    backEnd.orientation = backEnd.viewParms.world;
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
}

// The twelve edges of a box as lines.
void Box(Vec3f mins, Vec3f maxs, uint32_t color) {
    Vec3f corners[8];
    // Bits 0, 1 and 2 of the corner number choose the maximum in x, y and z. Corner 5 is therefore
    // at maxs.x, mins.y, maxs.z.
    for (int i = 0; i < 8; i++) corners[i] = {(i & 1) ? maxs.x : mins.x, (i & 2) ? maxs.y : mins.y, (i & 4) ? maxs.z : mins.z};
    // Each edge joins two corners whose numbers differ in one bit: the first four run along x, the
    // next four along y and the last four along z.
    const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : edges) {
        DebugDrawVertex(corners[edge[0]], color, nullptr);
        DebugDrawVertex(corners[edge[1]], color, nullptr);
    }
}

// Either cvar turns the outlines on. With r_showShadowLod the colour tells the light's shadow
// level; otherwise the outlines are blue.
void ShowLightTransforms() {
    const bool lod = LegacyOn("r_showShadowLod");
    if (!LegacyOn("r_showLightTransforms") && !lod) return;
    const sceneDef_t& refdef = backEnd.refdef;
    if (!refdef.lights) return;
    static const float lodColors[6][4] = {{1, 0, 0, 0.2f}, {0, 1, 0, 0.2f}, {0, 0, 1, 0.2f}, {1, 1, 0, 0.2f}, {1, 0, 1, 0.2f}, {0, 1, 1, 0.2f}};
    static const float grey[4] = {0.5f, 0.5f, 0.5f, 0.2f}, blue[4] = {0, 0, 1, 0.2f};
    DebugDrawBegin(1, 1);
    // Set after DebugDrawBegin, which sets a state of its own. Without the depth test the outlines
    // show through walls.
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
    GL_Cull(CT_TWO_SIDED);
    for (int i = 0; i < refdef.numLights; i++) {
        const trRefLight_t& light = refdef.lights[i];
        const float* color = blue;
        // Levels 0 to 5 have a colour each, and a level outside that range is drawn grey rather
        // than read past the table.
        if (lod) color = light.shadowLOD >= 0 && light.shadowLOD < 6 ? lodColors[light.shadowLOD] : grey;
        const uint32_t packed = Pack(color);
        // Drawn in world space: the light's bounds and its centre.
        Box(light.worldBounds.mins, light.worldBounds.maxs, packed);
        if (light.rlType == RL_PROJ) {
            // Each step draws one side edge from near to far and one edge of the far rectangle.
            // The remainder closes the rectangle, joining corner 3 to corner 0.
            for (int c = 0; c < 4; c++) {
                DebugDrawVertex(light.frustumNearCorners[c], packed, nullptr);
                DebugDrawVertex(light.frustumFarCorners[c], packed, nullptr);
                DebugDrawVertex(light.frustumFarCorners[c], packed, nullptr);
                DebugDrawVertex(light.frustumFarCorners[(c + 1) % 4], packed, nullptr);
            }
        } else {
            const Vec3f centre = light.origin + light.center;
            // Half the width of the marker, which is thus a box 4 units wide around the light's
            // centre.
            const Vec3f size{2, 2, 2};
            Box(centre - size, centre + size, packed);
        }
    }
    DebugDrawEnd();
}

// Outlines the scissor rectangle of each interaction of the current view, in window pixels instead
// of world space.
void ShowLightScissors() {
    if (!LegacyOn("r_showLightScissors")) return;
    const viewParms_t& view = backEnd.viewParms;
    const interaction_t* interactions = backEnd.refdef.interactions;
    if (!interactions || view.numInteractions <= 0) return;
    const float white[4] = {1, 1, 1, 1};
    GL_PushMatrix();
    GL_LoadProjectionMatrix(RB_ViewPortProjection());
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE);
    // DebugDrawBegin loaded the world's model-view. The corners are already in pixels, so it is
    // replaced by the identity and the combined matrix is uploaded again below.
    GL_LoadModelViewMatrix(Matrix4Identity());
    if (GLShader_generic* program = BindDebugProgram(false, white)) {
        program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    }
    const uint32_t packed = Pack(white);
    // The interactions of all views share one array, and a view owns the run that starts at
    // firstInteraction.
    for (int i = view.firstInteraction; i < view.firstInteraction + view.numInteractions; i++) {
        const interaction_t& ia = interactions[i];
        // Pixel centres of the scissor's outer rows and columns.
        const float x0 = float(ia.scissorX) + 0.5f, y0 = float(ia.scissorY) + 0.5f;
        // The last column lies width - 1 pixels after the first: with scissorX 10 and a width of 5
        // the lines stand at 10.5 and 14.5.
        const float x1 = x0 + float(ia.scissorWidth - 1), y1 = y0 + float(ia.scissorHeight - 1);
        const Vec3f corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
        for (int c = 0; c < 4; c++) {
            DebugDrawVertex(corners[c], packed, nullptr);
            DebugDrawVertex(corners[(c + 1) % 4], packed, nullptr);
        }
    }
    // The batch must be drawn before the matrices are popped, as its vertexes are in pixels.
    DebugDrawEnd();
    GL_PopMatrix();
    LoadWorldOrientation(gl_genericShader);
}

// A tetrahedron of triangles with its base around d and its apex at the given point.
void Tetrahedron(Vec3f apex, Vec3f d, uint32_t color) {
    // The helper axis must not be nearly parallel to d, or the cross product would shrink towards
    // zero. For d = (0, 0, 1) the x axis is taken.
    Vec3f side = std::fabs(d.z) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{1, 0, 0};
    Vec3f perpendicular = CrossProduct(d, side);
    Vec3Normalize(perpendicular);
    const Vec3f other = CrossProduct(d, perpendicular);
    Vec3f base[3];
    for (int k = 0; k < 3; k++) {
        const float angle = float(k) * 2.0f * float(M_PI) / 3.0f;
        const Vec3f around = perpendicular * std::cos(angle) + other * std::sin(angle);
        // The three base corners lie 120 degrees apart on a circle of radius 0.8, 1.6 units from
        // the apex along d.
        base[k] = apex + d * 1.6f + around * 0.8f;
    }
    // The first face is the base; -1 stands for the apex in the three sides.
    const int faces[4][3] = {{0, 1, 2}, {0, 1, -1}, {1, 2, -1}, {2, 0, -1}};
    for (const auto& face : faces) {
        for (int corner : face) DebugDrawVertex(corner < 0 ? apex : base[corner], color, nullptr);
    }
}

// Draws two tetrahedra at each lit grid point near the viewer, one in the ambient and one in the
// directed colour, both aligned with the light direction.
void ShowLightGrid() {
    if (!LegacyOn("r_showLightGrid") || (backEnd.refdef.rdflags & RDF_NOWORLDMODEL) || !R_WorldLoaded()) return;
    const world_t& world = s_worldData;
    if (!world.lightGridData1) return;
    GLimp_LogComment("--- r_showLightGrid > 0: Rendering light grid\n");
    const Vec3f viewOrigin = backEnd.viewParms.orientation.origin;
    DebugDrawBegin(2, 1);
    // Replaces the blending set by DebugDrawBegin, so these solids are opaque and hide each other
    // by depth.
    GL_State(GLS_DEPTHMASK_TRUE);
    GL_Cull(CT_TWO_SIDED);
    for (int z = 0; z < world.lightGridBounds[2]; z++) {
        for (int y = 0; y < world.lightGridBounds[1]; y++) {
            for (int x = 0; x < world.lightGridBounds[0]; x++) {
                const Vec3f point{world.lightGridOrigin.x + float(x) * world.lightGridSize.x,
                                  world.lightGridOrigin.y + float(y) * world.lightGridSize.y,
                                  world.lightGridOrigin.z + float(z) * world.lightGridSize.z};
                const Vec3f offset = point - viewOrigin;
                // Compares squared distances to spare a square root: 1048576 is 1024 squared, so
                // points more than 1024 units away are left out.
                if (DotProduct(offset, offset) > 1048576.0f) continue;
                float p[3] = {point.x, point.y, point.z}, ambient[3], directed[3], direction[3];
                if (!R_LightForPoint(p, ambient, directed, direction)) continue;
                const Vec3f d{direction[0], direction[1], direction[2]};
                const float a[4] = {ambient[0], ambient[1], ambient[2], 1}, b[4] = {directed[0], directed[1], directed[2], 1};
                Tetrahedron(point, d, Pack(a));
                // Set 8 units back along d so that the two do not overlap: this one spans -8 to
                // -6.4 along d, the ambient one 0 to 1.6.
                Tetrahedron(point - d * 8.0f, d, Pack(b));
            }
        }
    }
    DebugDrawEnd();
}

} // namespace

// Opens a batch with world-space matrices, alpha blending and front-sided culling. Callers that
// want another state or matrix must set it afterwards.
void DebugDrawBegin(int mode, float size) {
    // Surfaces still waiting in the batch have to be drawn with their own state before it is
    // reset.
    if (tess.numIndexes) Tess_End();
    Tess_Reset();
    Tess_MapVBOs(false);
    // The mask keeps the mode inside the four-entry tables.
    debugMode = mode & 3;
    debugSize = size;
    tess.primitiveType = batchPrimitive[debugMode];
    if (debugMode == 0) glPointSize(size);
    else if (debugMode == 1) glLineWidth(size);
    const float none[4] = {0, 0, 0, 0};
    GLShader_generic* program = BindDebugProgram(true, none);
    GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    GL_Cull(CT_FRONT_SIDED);
    GL_VertexAttribPointers(attr_Position | attr_Color | attr_TexCoord0);
    if (program) LoadWorldOrientation(program);
}

// Adds one vertex and the indexes it completes. A full batch is drawn and reopened on the way, so
// callers may send any number of vertexes.
void DebugDrawVertex(const Vec3f& position, uint32_t color, const float* texCoords) {
    if (!tess.verts) return;
    if (tess.numVertexes >= batchCapacity[debugMode]) {
        // Keep the same model-view: an overlay may have loaded its own.
        const Matrix4 modelView = glState.modelViewMatrix[glState.stackIndex];
        // Saved because DebugDrawBegin switches to its own blending state, while the overlay may
        // have chosen another.
        const uint32_t state = glState.glStateBits;
        DebugDrawEnd();
        DebugDrawBegin(debugMode, debugSize);
        GL_State(state);
        GL_LoadModelViewMatrix(modelView);
        if (gl_genericShader) {
            gl_genericShader->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
        }
    }
    shaderVertex_t& v = tess.verts[tess.numVertexes];
    // Clears what an earlier batch left in the slot, so a vertex without texture coordinates gets
    // zeros.
    v = {};
    v.xyz[0] = position.x, v.xyz[1] = position.y, v.xyz[2] = position.z;
    std::memcpy(v.color, &color, 4);
    if (texCoords) v.texCoords[0] = texCoords[0], v.texCoords[1] = texCoords[1];
    const int n = tess.numVertexes++;
    if (debugMode != 3) {
        tess.indexes[tess.numIndexes++] = uint32_t(n);
    } else if (n % 4 == 3) {
        const uint32_t corner[6] = {0, 1, 2, 0, 2, 3};
        for (uint32_t c : corner) tess.indexes[tess.numIndexes++] = uint32_t(n - 3) + c;
    }
}

// Each overlay checks its own cvars and returns before touching any state when it is off.
void RB_RenderDebugUtils() {
    GLimp_LogComment("--- RB_RenderDebugUtils ---\n");
    ShowLightTransforms();
    ShowLightScissors();
    ShowLightGrid();
    // TODO: the interaction, entity, skeleton, cube-probe and BSP-node overlays need the model, cube-probe
    // and world-node records of their issues.
    RB_CheckErrors();
}
