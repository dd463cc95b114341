// Debug drawing of a view: the immediate debug batch and the overlays chosen by the r_show* cvars.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/frame/world/tr_world_view.h"

namespace {

// Colour and alpha generators of the debug program: from u_Color, or from the vertexes.
constexpr int CGEN_VERTEX = 5, AGEN_VERTEX = 3, CGEN_CUSTOM = 9, AGEN_CUSTOM = 8;

// Vertexes per batch by mode (points, lines, triangles, quads): a batch always ends on a whole primitive.
constexpr int batchCapacity[4] = {9999, 9998, 9999, 9996};
// Quads share GL_TRIANGLES because DebugDrawVertex turns each group of four vertexes into six
// indexes.
constexpr GLenum batchPrimitive[4] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_TRIANGLES};

// Mode and size of the open batch, kept so that DebugDrawVertex can close a full batch and open
// another just like it.
int debugMode = 0;
float debugSize = 1;

uint32_t Pack(const float color[4]) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) bytes[i] = uint8_t(std::lround(std::fmin(std::fmax(color[i], 0.0f), 1.0f) * 255.0f));
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

// The generic program with every macro off, white texture, no alpha test.
GLShader_generic* BindDebugProgram(bool vertexColors, const float color[4]) {
    // Without the generic program the result is null, and callers test it before setting further
    // uniforms.
    GLShader_generic* program = gl_genericShader;
    if (!program) return nullptr;
    // Cleared before the bind so that the program is bound with no macros left over from earlier
    // drawing.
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

// Puts drawing back into world space. The model-view matrix is loaded first because the combined
// matrix is then read from glState. Overlays that loaded an entity's or a flat orientation finish
// with this, so that later drawing does not inherit it.
void LoadWorldOrientation(GLShader_generic* program) {
    backEnd.orientation = backEnd.viewParms.world;
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
}

// The twelve edges of a box as lines.
void Box(Vec3f mins, Vec3f maxs, uint32_t color) {
    Vec3f corners[8];
    // The bits of the index pick the side on each axis: bit 0 for x, bit 1 for y, bit 2 for z.
    // Corner 5 is therefore maxs.x, mins.y, maxs.z.
    for (int i = 0; i < 8; i++) corners[i] = {(i & 1) ? maxs.x : mins.x, (i & 2) ? maxs.y : mins.y, (i & 4) ? maxs.z : mins.z};
    // Each pair differs in one bit, so it joins two corners along one axis: four edges along x,
    // then four along y, then four along z. The vertexes go out in pairs, which needs a batch
    // opened in line mode.
    const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : edges) {
        DebugDrawVertex(corners[edge[0]], color, nullptr);
        DebugDrawVertex(corners[edge[1]], color, nullptr);
    }
}

// An exact comparison: ShowLightTransforms takes a point of exactly zero as one that needs no
// marker.
bool IsZero(Vec3f v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// A small box around a point of a light's own space.
void Marker(const trRefLight_t& light, Vec3f local, uint32_t color) {
    // Only the centre goes through the light's transform. The box itself stays aligned to the
    // world axes and is 4 units wide whatever the light's rotation or scale.
    const Vec3f centre = Matrix4TransformPoint(light.transformMatrix, local);
    const Vec3f size{2, 2, 2};
    Box(centre - size, centre + size, color);
}

// Switches the open batch to another space. Call it after DebugDrawBegin, which loads the world
// orientation itself, and before the vertexes are drawn, since the matrix in force when the batch
// is flushed applies to everything in it.
void LoadOrientation(const orientationr_t& orientation) {
    backEnd.orientation = orientation;
    GL_LoadModelViewMatrix(orientation.modelViewMatrix);
    if (gl_genericShader) {
        gl_genericShader->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    }
}

// The entity's orientation in the current view; the world entity keeps the view's own.
orientationr_t EntityOrientation(const trRefEntity_t* entity) {
    // Interactions may carry no entity; those are treated as belonging to the world.
    if (!entity || entity == &tr.worldEntity) return backEnd.viewParms.world;
    orientationr_t orientation;
    R_SetupEntityOrientation(entity, &backEnd.viewParms, &orientation);
    return orientation;
}

// The bounds are in the model's own space, so a box made from them needs the entity's orientation
// loaded.
void LocalModelBounds(const trRefEntity_t& entity, Vec3f& mins, Vec3f& maxs) {
    float lo[3], hi[3];
    RE_ModelBounds(entity.e.hModel, lo, hi);
    mins = {lo[0], lo[1], lo[2]};
    maxs = {hi[0], hi[1], hi[2]};
}

// Unlike Marker, this transforms nothing: the origin is taken in whatever space is currently
// loaded.
void OriginMarker(Vec3f origin, uint32_t color) {
    const Vec3f size{1, 1, 1};
    Box(origin - size, origin + size, color);
}

void ShowLightTransforms() {
    // The shadow LOD cvar is enough to turn the overlay on by itself, and it also switches the
    // colour from plain blue to one per level.
    const bool lod = r_showShadowLod->intValue;
    if (!r_showLightTransforms->intValue && !lod) return;
    const sceneDef_t& refdef = backEnd.refdef;
    if (!refdef.lights) return;
    static const float lodColors[6][4] = {{1, 0, 0, 0.2f}, {0, 1, 0, 0.2f}, {0, 0, 1, 0.2f}, {1, 1, 0, 0.2f}, {1, 0, 1, 0.2f}, {0, 1, 1, 0.2f}};
    static const float grey[4] = {0.5f, 0.5f, 0.5f, 0.2f}, blue[4] = {0, 0, 1, 0.2f};
    // DebugDrawBegin sets its own blend state and culling, so the overlay's GL_State and GL_Cull
    // have to follow it. One batch serves every light because all the vertexes are already in
    // world space.
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
    GL_Cull(CT_TWO_SIDED);
    for (int i = 0; i < refdef.numLights; i++) {
        const trRefLight_t& light = refdef.lights[i];
        const float* color = blue;
        // Levels 0 to 5 index the table; anything outside, such as -1, is shown in grey.
        if (lod) color = light.shadowLOD >= 0 && light.shadowLOD < 6 ? lodColors[light.shadowLOD] : grey;
        const uint32_t packed = Pack(color);
        // Drawn in world space: the light's bounds and markers at its defining points.
        Box(light.worldBounds.mins, light.worldBounds.maxs, packed);
        if (light.rlType == RL_PROJ) {
            // Each pass draws two lines: from near corner c to far corner c, then from far corner
            // c to the next one, with 3 wrapping to 0. Four passes give the four sides and the far
            // outline; the near outline is not drawn.
            for (int c = 0; c < 4; c++) {
                DebugDrawVertex(light.frustumNearCorners[c], packed, nullptr);
                DebugDrawVertex(light.frustumFarCorners[c], packed, nullptr);
                DebugDrawVertex(light.frustumFarCorners[c], packed, nullptr);
                DebugDrawVertex(light.frustumFarCorners[(c + 1) % 4], packed, nullptr);
            }
            for (Vec3f point : {light.projTarget, light.projRight, light.projUp}) Marker(light, point, packed);
            // Start and end points left at zero get no marker, while target, right and up above
            // are marked regardless.
            for (Vec3f point : {light.projStart, light.projEnd}) {
                if (!IsZero(point)) Marker(light, point, packed);
            }
        } else if (!IsZero(light.center)) {
            // Reached for lights that are not projected, and only when the centre is moved away
            // from the light's origin.
            Marker(light, light.center, packed);
        }
    }
    DebugDrawEnd();
}

void ShowLightInteractions() {
    if (!r_showLightInteractions->intValue) return;
    const viewParms_t& view = backEnd.viewParms;
    // The interactions of all views share one array in the refdef; a view owns the run of
    // numInteractions entries starting at firstInteraction.
    const interaction_t* interactions = backEnd.refdef.interactions;
    if (!interactions || view.numInteractions <= 0) return;
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, cyan[4] = {0, 1, 1, 1}, magenta[4] = {1, 0, 1, 1}, white[4] = {1, 1, 1, 1};
    for (int i = view.firstInteraction; i < view.firstInteraction + view.numInteractions; i++) {
        const interaction_t& ia = interactions[i];
        if (!ia.surface) continue;
        // The surface pointer leads to its type tag, which has to be read before the pointer can
        // be cast to the matching structure.
        const int type = *ia.surface;
        const float* color = type == SF_FACE ? grey : type == SF_GRID ? cyan : type == SF_TRIANGLES ? magenta : white;
        const uint32_t packed = Pack(color);
        // Every interaction gets a batch of its own, because the model-view matrix applies to a
        // whole batch and each entity may need a different one.
        DebugDrawBegin(1, 1);
        GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
        LoadOrientation(EntityOrientation(ia.entity));
        // These three types can be read through srfGeneric_t, which supplies the bounds and origin
        // used here.
        if (type == SF_FACE || type == SF_GRID || type == SF_TRIANGLES) {
            const auto* surface = reinterpret_cast<const srfGeneric_t*>(ia.surface);
            Box(surface->mins, surface->maxs, packed);
            OriginMarker(surface->origin, packed);
        } else if (type == SF_MDV && ia.entity) {
            Vec3f mins, maxs;
            // For this surface type the box is that of the entity's whole model, not of the single
            // surface, so several surfaces of one model draw the same box.
            LocalModelBounds(*ia.entity, mins, maxs);
            Box(mins, maxs, packed);
        } else if (type == SF_VBO_MESH) {
            const auto* surface = reinterpret_cast<const vboMeshSurface_t*>(ia.surface);
            Box(surface->mins, surface->maxs, packed);
        }
        DebugDrawEnd();
    }
    LoadWorldOrientation(gl_genericShader);
}

void ShowEntityTransforms() {
    if (!r_showEntityTransforms->intValue) return;
    const sceneDef_t& refdef = backEnd.refdef;
    const float white[4] = {1, 1, 1, 1}, yellow[4] = {1, 1, 0, 1};
    for (int i = 0; i < refdef.numEntities; i++) {
        const trRefEntity_t& entity = refdef.entities[i];
        // Entities flagged for third person are skipped in the main view and shown when the view
        // is a portal.
        if ((entity.e.renderfx & RF_THIRD_PERSON) && !backEnd.viewParms.isPortal) continue;
        if (entity.e.reType == RT_PORTALSURFACE) continue;
        Vec3f mins, maxs;
        LocalModelBounds(entity, mins, maxs);
        DebugDrawBegin(1, 1);
        GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
        // With the entity's orientation loaded, the box turns and moves with the entity, and the
        // local point 0, 0, 0 lands on its origin.
        LoadOrientation(EntityOrientation(&entity));
        Box(mins, maxs, Pack(white));
        OriginMarker({0, 0, 0}, Pack(yellow));
        DebugDrawEnd();
    }
    LoadWorldOrientation(gl_genericShader);
}

// Three points at the radius around the centre, 120 degrees apart in the plane across the unit axis.
void BaseTriangle(Vec3f centre, Vec3f axis, float radius, Vec3f base[3]) {
    // The cross product vanishes when both vectors are parallel, so the helper is z unless the
    // axis lies close to z, then x. For the axis 0, 0, 1 the helper is 1, 0, 0 and the
    // perpendicular comes out as 0, 1, 0.
    Vec3f side = std::fabs(axis.z) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{1, 0, 0};
    Vec3f perpendicular = CrossProduct(axis, side);
    // The cross product is shorter than 1 unless the vectors are at right angles. Normalizing it
    // here also makes the second cross product a unit vector, so all three points sit at the full
    // radius.
    Vec3Normalize(perpendicular);
    const Vec3f other = CrossProduct(axis, perpendicular);
    for (int k = 0; k < 3; k++) {
        const float angle = float(k) * 2.0f * float(M_PI) / 3.0f;
        base[k] = centre + (perpendicular * std::cos(angle) + other * std::sin(angle)) * radius;
    }
}

// Bones told apart by hue.
uint32_t BoneColor(int bone) {
    // 13 and 32 share no factor, so 32 consecutive bones get 32 different hues, and neighbours lie
    // far apart on the colour wheel. Bone 1 gives 13/32 * 6 = 2.4375, which selects ramp 2 with f
    // = 0.4375: green with some blue. Bone 32 repeats the colour of bone 0.
    const float hue = float((bone * 13) % 32) / 32.0f * 6.0f;
    const float f = hue - std::floor(hue);
    const float ramps[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
    const float* rgb = ramps[int(hue) % 6];
    const float color[4] = {rgb[0], rgb[1], rgb[2], 1};
    return Pack(color);
}

// Two tetrahedra with a shared base 0.2 of the way along the bone, apexes at its two joints.
void Bone(Vec3f parent, Vec3f joint, uint32_t color) {
    Vec3f axis = joint - parent;
    // Vec3Normalize returns the old length and leaves the axis as a unit vector, as BaseTriangle
    // needs. Joints at the same place have no direction, so nothing is drawn for them.
    const float length = Vec3Normalize(axis);
    if (length <= 0) return;
    Vec3f base[3];
    // A bone 10 units long gets its base 2 units from the parent joint, with a radius of 1.
    BaseTriangle(parent + axis * (0.2f * length), axis, 0.1f * length, base);
    // Only the three sides at each apex are drawn, 18 vertexes per bone; the shared base would be
    // hidden inside the shape.
    for (Vec3f apex : {parent, joint}) {
        for (int k = 0; k < 3; k++) {
            DebugDrawVertex(apex, color, nullptr);
            DebugDrawVertex(base[k], color, nullptr);
            DebugDrawVertex(base[(k + 1) % 3], color, nullptr);
        }
    }
}

void ShowSkeleton() {
    if (!r_showSkeleton->intValue) return;
    const sceneDef_t& refdef = backEnd.refdef;
    const bool portal = backEnd.viewParms.isPortal;
    for (int i = 0; i < refdef.numEntities; i++) {
        const trRefEntity_t& entity = refdef.entities[i];
        const int fx = entity.e.renderfx;
        // Together these two tests show first-person entities outside portals and third-person
        // ones inside them. An entity with both flags is skipped everywhere, and one with neither
        // is drawn everywhere.
        if ((fx & RF_THIRD_PERSON) && (!portal || (fx & RF_FIRST_PERSON))) continue;
        if ((fx & RF_FIRST_PERSON) && !(fx & RF_THIRD_PERSON) && portal) continue;
        const trSkeleton_t& skeleton = entity.e.skeleton;
        std::vector<Vec3f> joints;
        std::vector<int> parents;
        float scale = 1;
        // An absolute skeleton carries the entity's current joints and scale. Otherwise the joints
        // come from the model's own bones at scale 1, and entities whose model is not an MD5 are
        // skipped.
        if (skeleton.type == SK_ABSOLUTE) {
            for (int b = 0; b < std::min<int>(skeleton.numBones, MAX_BONES); b++) {
                joints.push_back(skeleton.bones[b].t.translation);
                parents.push_back(skeleton.bones[b].parentIndex);
            }
            scale = skeleton.scale;
        } else {
            const model_t* model = R_GetModelByHandle(entity.e.hModel);
            if (model->type != MOD_MD5 || !model->md5) continue;
            for (int b = 0; b < model->md5->numBones; b++) {
                joints.push_back(model->md5->bones[b].origin);
                parents.push_back(model->md5->bones[b].parentIndex);
            }
        }
        DebugDrawBegin(2, 1);
        GL_State(GLS_DEPTHTEST_DISABLE);
        // Both halves of a bone walk the base in the same order from opposite sides, so their
        // windings are opposite and culling either face would remove half of the shape.
        GL_Cull(CT_TWO_SIDED);
        LoadOrientation(EntityOrientation(&entity));
        for (size_t b = 0; b < joints.size(); b++) {
            // A root bone has a negative parent and so nothing to connect to; it appears only as
            // the end of its children's bones.
            const int parent = parents[b];
            // A parent always precedes its bone; anything else is a malformed skeleton.
            if (parent < 0 || parent >= int(b)) continue;
            Bone(joints[size_t(parent)] * scale, joints[b] * scale, BoneColor(int(b)));
        }
        DebugDrawEnd();
    }
    LoadWorldOrientation(gl_genericShader);
}

void ShowLightScissors() {
    if (!r_showLightScissors->intValue) return;
    const viewParms_t& view = backEnd.viewParms;
    const interaction_t* interactions = backEnd.refdef.interactions;
    if (!interactions || view.numInteractions <= 0) return;
    const float white[4] = {1, 1, 1, 1};
    // The projection is replaced by one in which vertex coordinates are window pixels, and the pop
    // below brings the view's own matrices back.
    GL_PushMatrix();
    GL_LoadProjectionMatrix(RB_ViewPortProjection());
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE);
    // Has to come after DebugDrawBegin, which loads the world's model-view matrix.
    GL_LoadModelViewMatrix(Matrix4Identity());
    // Colour now comes from the uniform instead of the vertexes. Both are the same white, so the
    // picture does not change if a full batch is reopened with vertex colours.
    if (GLShader_generic* program = BindDebugProgram(false, white)) {
        program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    }
    const uint32_t packed = Pack(white);
    for (int i = view.firstInteraction; i < view.firstInteraction + view.numInteractions; i++) {
        const interaction_t& ia = interactions[i];
        // Pixel centres of the scissor's outer rows and columns.
        const float x0 = float(ia.scissorX) + 0.5f, y0 = float(ia.scissorY) + 0.5f;
        // A scissor at x 10 with width 100 covers columns 10 to 109, so the lines run from 10.5 to
        // 109.5. Without the -1 the far edge would fall one pixel outside the rectangle.
        const float x1 = x0 + float(ia.scissorWidth - 1), y1 = y0 + float(ia.scissorHeight - 1);
        const Vec3f corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
        for (int c = 0; c < 4; c++) {
            DebugDrawVertex(corners[c], packed, nullptr);
            DebugDrawVertex(corners[(c + 1) % 4], packed, nullptr);
        }
    }
    DebugDrawEnd();
    // The pop comes before the world orientation is loaded, because that load writes to and reads
    // from the current level of the matrix stack.
    GL_PopMatrix();
    LoadWorldOrientation(gl_genericShader);
}

// A tetrahedron of triangles with its base around d and its apex at the given point.
void Tetrahedron(Vec3f apex, Vec3f d, uint32_t color) {
    Vec3f base[3];
    // The direction must be a unit vector. The base then lies 1.6 units along it with a radius of
    // 0.8, so the solid widens in the direction of d.
    BaseTriangle(apex + d * 1.6f, d, 0.8f, base);
    // Indexes 0 to 2 are base points and -1 stands for the apex: one base face and three sides, 12
    // vertexes in all.
    const int faces[4][3] = {{0, 1, 2}, {0, 1, -1}, {1, 2, -1}, {2, 0, -1}};
    for (const auto& face : faces) {
        for (int corner : face) DebugDrawVertex(corner < 0 ? apex : base[corner], color, nullptr);
    }
}

void ShowLightGrid() {
    if (!r_showLightGrid->intValue || (backEnd.refdef.rdflags & RDF_NOWORLDMODEL) || !R_WorldLoaded()) return;
    const world_t& world = s_worldData;
    if (!world.lightGridData1) return;
    GLimp_LogComment("--- r_showLightGrid > 0: Rendering light grid\n");
    const Vec3f viewOrigin = backEnd.viewParms.orientation.origin;
    DebugDrawBegin(2, 1);
    // Unlike the line overlays above, this one leaves the depth test on and writes depth, so world
    // geometry hides grid points behind it and the solids hide each other correctly.
    GL_State(GLS_DEPTHMASK_TRUE);
    GL_Cull(CT_TWO_SIDED);
    for (int z = 0; z < world.lightGridBounds[2]; z++) {
        for (int y = 0; y < world.lightGridBounds[1]; y++) {
            for (int x = 0; x < world.lightGridBounds[0]; x++) {
                const Vec3f point{world.lightGridOrigin.x + float(x) * world.lightGridSize.x,
                                  world.lightGridOrigin.y + float(y) * world.lightGridSize.y,
                                  world.lightGridOrigin.z + float(z) * world.lightGridSize.z};
                const Vec3f offset = point - viewOrigin;
                // 1048576 is 1024 squared: points more than 1024 units from the eye are dropped
                // before the light lookup, without needing a square root.
                if (DotProduct(offset, offset) > 1048576.0f) continue;
                float p[3] = {point.x, point.y, point.z}, ambient[3], directed[3], direction[3];
                // Points for which the lookup gives no light are left out.
                if (!R_LightForPoint(p, ambient, directed, direction)) continue;
                const Vec3f d{direction[0], direction[1], direction[2]};
                const float a[4] = {ambient[0], ambient[1], ambient[2], 1}, b[4] = {directed[0], directed[1], directed[2], 1};
                Tetrahedron(point, d, Pack(a));
                // The directed light's solid sits 8 units back against the direction, clear of the
                // ambient one. For a point at height 100 and a direction of straight up, the
                // ambient apex is at 100 and the directed apex at 92. Pack clamps both colours, so
                // values above 1 show as full brightness.
                Tetrahedron(point - d * 8.0f, d, Pack(b));
            }
        }
    }
    DebugDrawEnd();
}

// Every rendered probe as a small box showing its own cube image.
void DrawProbeCubes(Vec3f viewOrigin) {
    GLShader_reflection* program = gl_reflectionShader;
    if (!program) return;
    // Geometry still waiting in tess belongs to the previous shader and state, so it is drawn
    // before either changes.
    if (tess.numIndexes) Tess_End();
    // The macros are settled before GL_BindProgram so that the bind takes them into account; the
    // uniforms follow because they go to the bound program.
    program->SetMacro_USE_VERTEX_SKINNING(false);
    program->SetMacro_USE_VERTEX_ANIMATION(false);
    program->SetMacro_USE_HEIGHTMAP_IN_NORMALMAP(false);
    program->SetMacro_USE_RELIEF_MAPPING(false);
    GL_BindProgram(program, 0);
    GL_State(0);
    GL_Cull(CT_FRONT_SIDED);
    const orientationr_t& world = backEnd.viewParms.world;
    backEnd.orientation = world;
    GL_LoadModelViewMatrix(world.modelViewMatrix);
    program->SetUniform_CameraPosition(&viewOrigin.x);
    program->SetUniform_ViewOrigin(&viewOrigin.x);
    program->SetUniform_ModelMatrix(false, world.transformMatrix.data());
    // Read from glState after the model-view load above; taken earlier, it would still hold the
    // previous matrix.
    program->SetUniform_ModelViewProjectionMatrix(false, glState.modelViewProjectionMatrix[glState.stackIndex].data());
    program->SetUniform_InverseLightFactor(tr.mapInverseLightFactor);
    const Matrix4 identity = Matrix4Identity();
    program->SetUniform_TextureMatrix(false, identity.data());
    program->SetUniform_NormalMapBindless(GL_BindToTMU(1, builtinImages.flatImage));
    const float white[4] = {1, 1, 1, 1};
    for (const cubemapProbe_t* probe : cubeProbes.probes) {
        if (!probe->cubemap) continue;
        // Each probe is a draw of its own because each binds a different cube texture. The buffer
        // is emptied and mapped again every time, so a draw holds one cube and not those before
        // it.
        Tess_Reset();
        Tess_MapVBOs(false);
        tess.primitiveType = GL_TRIANGLES;
        Tess_AddCube(probe->origin, {-8, -8, -8}, {8, 8, 8}, white);
        program->SetUniform_ColorMapCubeBindless(GL_BindToTMU(0, probe->cubemap));
        Tess_UpdateVBOs();
        program->SetRequiredVertexAttribs();
        Tess_DrawElements();
    }
    // Leaves tess empty; otherwise the next DebugDrawBegin would find indexes left over and draw
    // the last cube again through Tess_End.
    Tess_Reset();
}

void ShowCubeProbes() {
    // The overlay also depends on reflection mapping being enabled and on at least one probe
    // existing.
    if (!r_showCubeProbes.Get() || cubeProbes.probes.empty() || !r_reflectionMapping->intValue) return;
    if (backEnd.refdef.rdflags & (RDF_NOWORLDMODEL | RDF_NOCUBEMAP)) return;
    Vec3f viewOrigin = backEnd.viewParms.orientation.origin;
    DrawProbeCubes(viewOrigin);
    cubemapProbe_t *nearest = nullptr, *second = nullptr;
    R_FindTwoNearestCubeMaps(&viewOrigin, &nearest, &second);
    if (!nearest) return;
    const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1}, yellow[4] = {1, 1, 0, 1};
    // One unit more on each side than the 8-unit cubes, so the outline stands clear of the cube it
    // surrounds.
    const Vec3f size{9, 9, 9};
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHMASK_TRUE | GLS_POLYMODE_LINE);
    // Green marks the nearest probe and red the second; yellow means that only one was found.
    Box(nearest->origin - size, nearest->origin + size, Pack(second ? green : yellow));
    if (second) Box(second->origin - size, second->origin + size, Pack(red));
    DebugDrawEnd();
}

void ShowBspNodes() {
    // Mode 2 leaves out the decision nodes and mode 3 the leaves; any other nonzero value draws
    // both.
    const int mode = r_showBspNodes->intValue;
    if (!mode || (backEnd.refdef.rdflags & RDF_NOWORLDMODEL) || !R_WorldLoaded()) return;
    const world_t& world = s_worldData;
    if (!world.nodes || world.numNodes <= 0) return;
    const viewParms_t& view = backEnd.viewParms;

    // A square top-down window over the whole world, its x and y axes the world's.
    const worldNode_t& root = world.nodes[0];
    // A margin keeps the root's outline inside the window.
    const float half = std::fmax(std::fmax(root.maxs.x - root.mins.x, root.maxs.y - root.mins.y) * 0.52f, 1.0f);
    // The window is centred on the root node. For a world from 0 to 1000 on its longer side, half
    // is 520 and that axis of the window runs from -20 to 1020.
    const float cx = (root.mins.x + root.maxs.x) * 0.5f, cy = (root.mins.y + root.maxs.y) * 0.5f;
    const int x = view.viewportX + 20, y = view.viewportY + 90, size = 300;
    GL_Viewport(x, y, size, size);
    GL_Scissor(x, y, size, size);
    GL_PushMatrix();
    // The projection is orthographic, so height does not shift anything on screen; the wide depth
    // range is there to keep tall worlds from being clipped.
    GL_LoadProjectionMatrix(Matrix4Orthographic(cx - half, cx + half, cy - half, cy + half, -131072, 131072));

    // Shade the window so the outlines read over the picture.
    const float shade[4] = {0, 0, 0, 0.6f};
    // Mode 3 takes the four corners below as one quad.
    DebugDrawBegin(3, 1);
    GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLS_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    // Identity matrices let world x and y reach the orthographic projection unchanged.
    LoadOrientation(orientationr_t{{}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, Matrix4Identity(), Matrix4Identity(), Matrix4Identity()});
    for (Vec3f corner : {Vec3f{cx - half, cy - half, 0}, Vec3f{cx + half, cy - half, 0}, Vec3f{cx + half, cy + half, 0},
                         Vec3f{cx - half, cy + half, 0}}) {
        DebugDrawVertex(corner, Pack(shade), nullptr);
    }
    DebugDrawEnd();

    const float white[4] = {1, 1, 1, 1}, visibleNode[4] = {0, 1, 1, 1}, hiddenNode[4] = {0, 0, 1, 1},
                visibleLeaf[4] = {1, 1, 0, 1}, hiddenLeaf[4] = {0.5f, 0.5f, 0.5f, 1};
    // Each DebugDrawBegin loads the world orientation again, so the flat one is saved here and
    // reloaded after every later batch is opened.
    const orientationr_t flat = backEnd.orientation;
    // The view frustum seen from above: the eye and its left and right edges.
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
    LoadOrientation(flat);
    const Vec3f eye = view.orientation.origin;
    // Dividing by 360 instead of 180 gives half the field of view in radians. At 90 degrees the
    // spread is 1, so each edge goes as far sideways as forward.
    const float spread = std::tan(view.fovX * float(M_PI) / 360.0f);
    for (float sign : {1.0f, -1.0f}) {
        const Vec3f edge = eye + (view.orientation.axis[0] + view.orientation.axis[1] * (sign * spread)) * (half * 0.5f);
        DebugDrawVertex(eye, Pack(white), nullptr);
        DebugDrawVertex(edge, Pack(white), nullptr);
    }
    DebugDrawEnd();

    // Seen from above, boxes stacked in height share their outlines, so the drawing order decides what
    // shows: hidden before visible, nodes before leaves.
    DebugDrawBegin(1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_POLYMODE_LINE);
    LoadOrientation(flat);
    for (bool visible : {false, true}) {
        for (int leaves = 0; leaves < 2; leaves++) {
            if ((leaves == 0 && mode == 2) || (leaves == 1 && mode == 3)) continue;
            // Decision nodes come first in the array and leaves follow from numDecisionNodes on,
            // so each kind is one contiguous range.
            const int first = leaves ? world.numDecisionNodes : 0, last = leaves ? world.numNodes : world.numDecisionNodes;
            for (int i = first; i < last; i++) {
                const worldNode_t& node = world.nodes[i];
                // Leaves without surfaces are not drawn. The comparison with the current pass puts
                // each remaining node in exactly one of the two visibility passes.
                if ((leaves && node.numMarkSurfaces <= 0) || R_NodeInPVS(&node) != visible) continue;
                const float* color = leaves ? (visible ? visibleLeaf : hiddenLeaf) : (visible ? visibleNode : hiddenNode);
                Box(node.mins, node.maxs, Pack(color));
            }
        }
    }
    DebugDrawEnd();

    GL_PopMatrix();
    // The overlay had its own viewport, scissor and projection, so the view's setup runs again
    // before the world orientation is loaded.
    RB_SetupViewProjection();
    LoadWorldOrientation(gl_genericShader);
}

} // namespace

// Uploads and draws what DebugDrawVertex collected, then empties tess. Matrices and state in force
// now apply to the whole batch, so overlays change them before adding vertexes.
void DebugDrawEnd() {
    Tess_UpdateVBOs();
    GL_VertexAttribPointers(attr_Position | attr_TexCoord0 | attr_Color);
    if (glState.currentVBO && glState.currentIBO) {
        // The shared tess index buffer holds this batch from indexBase onward, while other buffers
        // are read from the start. An indexBase of 300 becomes a byte offset of 1200.
        bool dynamic = std::string_view(glState.currentIBO->name) == "tessVertexArray_IBO";
        size_t offset = dynamic ? size_t(tess.indexBase) * sizeof(uint32_t) : 0;
        glDrawElements(tess.primitiveType, tess.numIndexes, GL_UNSIGNED_INT, reinterpret_cast<const void*>(offset));
        backEnd.pc.c_vboVertexes += tess.numVertexes;
        backEnd.pc.c_vboIndexes += tess.numIndexes;
        backEnd.pc.c_drawElements++;
    }
    Tess_Reset();
    // Line width and point size persist in the GL context, so they return to their default of 1
    // for whatever is drawn next.
    glLineWidth(1);
    glPointSize(1);
}

// Opens a batch with alpha blending, front-sided culling, vertex colours and the world
// orientation. Callers override any of these afterwards, add vertexes with DebugDrawVertex and
// finish with DebugDrawEnd.
void DebugDrawBegin(int mode, float size) {
    // Pending geometry is flushed first, while its own shader and state still apply.
    if (tess.numIndexes) Tess_End();
    Tess_Reset();
    Tess_MapVBOs(false);
    // The mask keeps the mode within the two four-entry tables.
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

void DebugDrawVertex(const Vec3f& position, uint32_t color, const float* texCoords) {
    // With no vertex memory mapped there is nowhere to write, so the vertex is dropped.
    if (!tess.verts) return;
    // Tested before the write, so a full batch is drawn and a new one opened for this vertex. Long
    // overlays can therefore add vertexes without counting them.
    if (tess.numVertexes >= batchCapacity[debugMode]) {
        // Keep the same model-view: an overlay may have loaded its own.
        const Matrix4 modelView = glState.modelViewMatrix[glState.stackIndex];
        // DebugDrawBegin replaces the state bits and the model-view matrix with its defaults, so
        // both are saved here and put back once the new batch is open.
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
    // Clears fields left from earlier use of the buffer; texture coordinates stay at zero when
    // none are passed.
    v = {};
    v.xyz[0] = position.x, v.xyz[1] = position.y, v.xyz[2] = position.z;
    std::memcpy(v.color, &color, 4);
    if (texCoords) v.texCoords[0] = texCoords[0], v.texCoords[1] = texCoords[1];
    const int n = tess.numVertexes++;
    if (debugMode != 3) {
        tess.indexes[tess.numIndexes++] = uint32_t(n);
    } else if (n % 4 == 3) {
        // The fourth vertex completes a quad and emits its two triangles. For n = 7 the quad
        // starts at 4 and the indexes are 4, 5, 6, 4, 6, 7. A quad left incomplete has no indexes
        // and does not show.
        const uint32_t corner[6] = {0, 1, 2, 0, 2, 3};
        for (uint32_t c : corner) tess.indexes[tess.numIndexes++] = uint32_t(n - 3) + c;
    }
}

// Each overlay tests its own cvar and returns early when off. The BSP window comes last and
// ignores depth, so its shading and outlines lie over the other overlays.
void RB_RenderDebugUtils() {
    GLimp_LogComment("--- RB_RenderDebugUtils ---\n");
    ShowLightTransforms();
    ShowLightInteractions();
    ShowEntityTransforms();
    ShowSkeleton();
    ShowLightScissors();
    ShowCubeProbes();
    ShowLightGrid();
    ShowBspNodes();
    GL_CheckErrorsOffThread();
}
