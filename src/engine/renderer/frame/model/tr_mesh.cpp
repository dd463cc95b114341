// The front end's model entities: frames, level of detail, culling, fog and the draw surfaces of MDV,
// MD5 and IQM models with their custom, skin or alternative shaders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/Log.h"
#include "renderer/frame/model/tr_mesh.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// The radius in normalised screen units of a sphere at a world point; 0 behind the viewer.
float ProjectedRadius(float radius, Vec3f location) {
    // Works in the viewer's frame: the location's depth is its projection on the view's first axis
    // less the viewer's own, and a depth of 0 or less ends the work before any division.
    const viewParms_t& view = tr.viewParms;
    float c = DotProduct(view.orientation.axis[0], view.orientation.origin);
    float dist = DotProduct(view.orientation.axis[0], location) - c;
    if (dist <= 0) return 0;
    const Matrix4& m = view.projectionMatrix;
    // Puts a point one radius above the view axis at that depth, looking down negative z. With
    // m[5] = 1, m[11] = -1 and the other terms 0, a radius of 32 at depth 128 gives y = 32, w =
    // 128 and a result of 0.25.
    Vec4f p{0, std::fabs(radius), -dist, 1};
    float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    float w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    if (w == 0) return 0;
    // The cap keeps a sphere close to the viewer from growing past 1.
    return std::min(y / w, 1.0f);
}

bool UseVBOModels() { return r_vboModels->intValue != 0; }

// Culls the local box and records the world box, its fog and the result on the entity.
int CullAndFog(trRefEntity_t* entity, const Vec3f local[2], int& fogNum) {
    // The local box is carried to the world by tr.orientation, so the entity's own transform must
    // be in place there before this call.
    entity->worldBounds = Matrix4TransformBounds(tr.orientation.transformMatrix, local[0], local[1]);
    const Vec3f world[2] = {entity->worldBounds.mins, entity->worldBounds.maxs};
    // Fog is looked up even for a box that turns out to be culled, so fogNum is set on every
    // return.
    fogNum = R_FogWorldBox(world);
    return R_CullLocalBox(local);
}

// Adds one cull result to its in, clip or out counter of r_speeds 2.
void CountCull(int cull, int& in, int& clip, int& out) {
    ++(cull == CULL_OUT ? out : cull == CULL_CLIP ? clip : in);
}

// Index 0 means no alternative, and a slot whose handle is 0 is unset; both keep the shader passed
// in, which may be null.
shader_t* AlternativeShader(shader_t* shader, int altShaderIndex) {
    // The index arrives from the cgame: only the 63 alternatives a shader can have.
    if (!shader || altShaderIndex <= 0 || altShaderIndex >= MAX_ALT_SHADERS) return shader;
    int handle = shader->altShaders[altShaderIndex].index;
    return handle ? R_GetShaderByHandle(handle) : shader;
}

// The custom skin's shader for a surface: by name when given, else by index; null without a skin.
shader_t* SkinShader(const trEntity_t& e, const char* surfaceName, int index, bool warn) {
    if (e.customSkin <= 0) return nullptr;
    skin_t* skin = R_GetSkinByHandle(e.customSkin);
    // A skin equal to the one under handle 0 counts as no skin, so the caller goes on to its next
    // choice of shader.
    if (!skin || skin == R_GetSkinByHandle(0)) return nullptr;
    const skinSurface_t* entry = nullptr;
    if (surfaceName) {
        for (int i = 0; i < skin->numSurfaces && i < MAX_SKIN_SURFACES; i++) {
            // The first matching name wins, and null entries are stepped over.
            if (skin->surfaces[i] && !std::strcmp(skin->surfaces[i]->name, surfaceName)) entry = skin->surfaces[i];
            if (entry) break;
        }
    }
    // Also reached when a name was given but no entry has it, so the surface's position in the
    // model then picks the entry.
    if (!entry && index >= 0 && index < skin->numSurfaces && index < MAX_SKIN_SURFACES) entry = skin->surfaces[index];
    // An entry without a usable shader ends in one of two ways: null lets the caller take the
    // surface's own shader, while with warn set the default shader is returned and shown.
    if (!entry || !entry->shader || entry->shader == shaderRegistry.defaultShader) {
        if (!warn) return nullptr;
        Log::Warn("no shader for surface %i in skin %s", index, skin->name);
        return shaderRegistry.defaultShader;
    }
    if (entry->shader->defaultShader) Log::Warn("shader %s in skin %s not found", entry->shader->name, skin->name);
    return entry->shader;
}

// The remainder takes the sign of the frame, so a negative one is moved up by count: with 10
// frames, -1 becomes 9 and 12 becomes 2. The count must be above 0.
int WrapFrame(int frame, int count) {
    int wrapped = frame % count;
    return wrapped < 0 ? wrapped + count : wrapped;
}

// The level of detail the entity draws with; null when the model has no frames.
mdvModel_t* EntityLOD(const trRefEntity_t* entity, model_t* model) {
    // RF_FORCENOLOD picks level 0 directly, so r_lodBias has no effect on such an entity either.
    int lod = (entity->e.renderfx & RF_FORCENOLOD) ? 0 : R_ComputeLOD(entity, model);
    mdvModel_t* mdv = model->mdv[std::clamp(lod, 0, MD3_MAX_LODS - 1)];
    // A level with no mesh of its own falls back to the most detailed one.
    if (!mdv) mdv = model->mdv[0];
    if (!mdv || mdv->numFrames <= 0) return nullptr;
    return mdv;
}

// Walks either the VBO surfaces or the plain ones, never a mix. The shader comes from the
// mdvSurface_t in both cases, so the choice of buffers does not change the look.
void EachMDVSurface(const trRefEntity_t* entity, mdvModel_t* mdv, const ModelSurfaceFunction& each) {
    const trEntity_t& e = entity->e;
    bool vbo = UseVBOModels() && mdv->numVBOSurfaces > 0;
    int count = vbo ? mdv->numVBOSurfaces : mdv->numSurfaces;
    for (int i = 0; i < count; i++) {
        mdvSurface_t* surface = vbo ? mdv->vboSurfaces[i]->mdvSurface : &mdv->surfaces[i];
        shader_t* shader = e.customShader ? R_GetShaderByHandle(e.customShader) : R_SkinShaderForSurface(e.customSkin, surface);
        // The callback gets the address of the surfaceType inside the chosen record, and it points
        // into the model's own data.
        int* record = vbo ? &mdv->vboSurfaces[i]->surfaceType : &surface->surfaceType;
        each(record, shader);
    }
}

void AddMDVSurfaces(trRefEntity_t* entity, model_t* model, bool personal) {
    trEntity_t& e = entity->e;
    mdvModel_t* mdv = EntityLOD(entity, model);
    if (!mdv) return;
    // Wrapping is written back to the entity, so later users of its frames see numbers inside the
    // range. It has to come before the range check, which would otherwise reset both frames to 0.
    if (e.renderfx & RF_WRAP_FRAMES) {
        e.frame = WrapFrame(e.frame, mdv->numFrames);
        e.oldframe = WrapFrame(e.oldframe, mdv->numFrames);
    }
    if (e.frame < 0 || e.frame >= mdv->numFrames || e.oldframe < 0 || e.oldframe >= mdv->numFrames) {
        Log::Debug("R_AddMDVSurfaces: no such frame %d to %d for '%s' (%d)", e.oldframe, e.frame, model->name,
                   mdv->numFrames);
        // One bad frame resets both, so the pair indexed below is valid and the model stands still
        // in its first frame.
        e.frame = e.oldframe = 0;
    }
    const mdvFrame_t& now = mdv->frames[e.frame];
    const mdvFrame_t& old = mdv->frames[e.oldframe];
    Vec3f local[2] = {now.bounds[0], now.bounds[1]};
    // The box covers both frames because the drawn shape lies between them; the current frame
    // alone could cull a part still moving in from the old one.
    BoundsUnion(local[0], local[1], old.bounds[0], old.bounds[1]);

    // CULL_CLIP stands for undecided here: it leaves the answer to the box test below.
    int cull = CULL_CLIP;
    // The stored radius fits axes of unit length, so an entity with scaled axes skips the spheres
    // and goes by its box.
    if (!e.nonNormalizedAxes) {
        int a = R_CullPointAndRadius(now.localOrigin, now.radius);
        int b = e.frame == e.oldframe ? a : R_CullPointAndRadius(old.localOrigin, old.radius);
        // The spheres decide when they agree. If one is in and the other out, cull stays CULL_CLIP
        // and the box settles it.
        if (a == b) {
            cull = a;
            CountCull(cull, tr.pc.c_sphere_cull_mdv_in, tr.pc.c_sphere_cull_mdv_clip, tr.pc.c_sphere_cull_mdv_out);
        }
    }
    int fogNum;
    // Called even when the spheres have decided, because it also fills the entity's world box and
    // fogNum.
    int boxCull = CullAndFog(entity, local, fogNum);
    if (cull == CULL_CLIP) {
        cull = boxCull;
        CountCull(cull, tr.pc.c_box_cull_mdv_in, tr.pc.c_box_cull_mdv_clip, tr.pc.c_box_cull_mdv_out);
    }
    entity->cull = cull;
    // A personal entity leaves with its cull result and world box recorded but adds no surfaces to
    // this view.
    if (cull == CULL_OUT || personal) return;

    EachMDVSurface(entity, mdv, [fogNum](int* record, shader_t* shader) { R_AddDrawSurf(record, shader, -1, fogNum); });
}

bool HasSkeleton(const trEntity_t& e) {
    return e.skeleton.type != SK_INVALID && e.skeleton.numBones > 0;
}

void EachMD5Surface(const trRefEntity_t* entity, md5Model_t* md5, const ModelSurfaceFunction& each) {
    const trEntity_t& e = entity->e;
    bool gpuSkinning = glConfig2.vboVertexSkinningAvailable;
    // Vertexes in a VBO can follow an absolute pose only if the GPU does the skinning; without
    // that, a posed model uses its plain surfaces.
    bool vbo = UseVBOModels() && md5->numVBOSurfaces > 0 && (e.skeleton.type != SK_ABSOLUTE || gpuSkinning);
    int count = vbo ? md5->numVBOSurfaces : md5->numSurfaces;
    for (int i = 0; i < count; i++) {
        // A VBO surface's place in the list need not match its source surface, so skinIndex leads
        // back to the one whose shader and skin entry apply.
        int index = vbo ? md5->vboSurfaces[i]->skinIndex : i;
        const md5Surface_t& source = md5->surfaces[index];
        shader_t* shader;
        // A custom shader beats the skin, and the skin beats the alternatives. SkinShader can
        // still return null when the handle leads to no usable skin, and the surface's own shader
        // then fills in.
        if (e.customShader) shader = R_GetShaderByHandle(e.customShader);
        else if (e.customSkin > 0) shader = SkinShader(e, nullptr, index, true);
        else shader = AlternativeShader(R_GetShaderByHandle(source.shaderIndex), e.altShaderIndex);
        if (!shader) shader = R_GetShaderByHandle(source.shaderIndex);
        int* record = vbo ? &md5->vboSurfaces[i]->surfaceType : &md5->surfaces[i].surfaceType;
        each(record, shader);
    }
}

void AddMD5Surfaces(trRefEntity_t* entity, model_t* model, bool personal) {
    const trEntity_t& e = entity->e;
    md5Model_t* md5 = model->md5;
    Vec3f local[2] = {md5->bounds[0], md5->bounds[1]};
    if (HasSkeleton(e)) {
        // The pose's box replaces the model's box instead of joining it, since a pose can leave
        // the bind pose's space altogether. The skeleton's scale applies to it alone.
        local[0] = e.skeleton.bounds[0] * e.skeleton.scale;
        local[1] = e.skeleton.bounds[1] * e.skeleton.scale;
    }
    int fogNum;
    entity->cull = CullAndFog(entity, local, fogNum);
    CountCull(entity->cull, tr.pc.c_box_cull_md5_in, tr.pc.c_box_cull_md5_clip, tr.pc.c_box_cull_md5_out);
    if (entity->cull == CULL_OUT || personal) return;
    EachMD5Surface(entity, md5, [fogNum](int* record, shader_t* shader) { R_AddDrawSurf(record, shader, -1, fogNum); });
}

// Declared ahead because AddIQMSurfaces calls it before its definition.
void EachIQMSurface(const trRefEntity_t* entity, IQModel_t* iqm, const ModelSurfaceFunction& each);

void AddIQMSurfaces(trRefEntity_t* entity, model_t* model, bool personal) {
    const trEntity_t& e = entity->e;
    IQModel_t* iqm = model->iqm;
    Vec3f local[2] = {iqm->bounds[0], iqm->bounds[1]};
    if (iqm->num_anims > 0 && iqm->anims[0].bounds) {
        // Six floats make a box, mins then maxs; this reads the first frame of the first
        // animation.
        const float* b = iqm->anims[0].bounds;
        BoundsUnion(local[0], local[1], {b[0], b[1], b[2]}, {b[3], b[4], b[5]});
    }
    float scale = 1.0f;
    if (HasSkeleton(e)) {
        // Unlike the MD5 path, the pose's box joins the model's, and the scale is then applied to
        // the whole union.
        BoundsUnion(local[0], local[1], e.skeleton.bounds[0], e.skeleton.bounds[1]);
        scale = e.skeleton.scale;
    }
    local[0] = local[0] * scale;
    local[1] = local[1] * scale;
    int fogNum;
    entity->cull = CullAndFog(entity, local, fogNum);
    // IQM models are counted together with MD5 models in r_speeds.
    CountCull(entity->cull, tr.pc.c_box_cull_md5_in, tr.pc.c_box_cull_md5_clip, tr.pc.c_box_cull_md5_out);
    // A first person model is drawn even if its box is culled, though entity->cull still holds
    // CULL_OUT. The personal test stands outside that exception.
    if ((entity->cull == CULL_OUT && !(e.renderfx & RF_FIRST_PERSON)) || personal) return;
    EachIQMSurface(entity, iqm, [fogNum](int* record, shader_t* shader) { R_AddDrawSurf(record, shader, -1, fogNum); });
}

void EachIQMSurface(const trRefEntity_t* entity, IQModel_t* iqm, const ModelSurfaceFunction& each) {
    const trEntity_t& e = entity->e;
    for (int i = 0; i < iqm->num_surfaces; i++) {
        IQSurface_t& surface = iqm->surfaces[i];
        // No warning is asked for, so a skin without an entry for this surface quietly yields null
        // and the surface's own shader, or its alternative, is used.
        shader_t* shader = e.customShader ? R_GetShaderByHandle(e.customShader) : SkinShader(e, surface.name, i, false);
        if (!shader) shader = AlternativeShader(surface.shader, e.altShaderIndex);
        each(&surface.surfaceType, shader);
    }
}

} // namespace

int R_ComputeLOD(const trRefEntity_t* entity, const model_t* model) {
    int n = model->numLods;
    int lod = 0;
    // With a single level, or no frames to measure, the size is not computed and just the bias and
    // the final limits apply.
    if (n > 1 && model->mdv[0] && model->mdv[0]->numFrames > 0) {
        // The frame is clamped because this runs before AddMDVSurfaces has wrapped or checked it.
        int frame = std::clamp(entity->e.frame, 0, model->mdv[0]->numFrames - 1);
        const mdvFrame_t& f = model->mdv[0]->frames[frame];
        float radius = BoundsRadius(f.bounds[0], f.bounds[1]);
        float projected = ProjectedRadius(radius, entity->e.origin);
        // A size of 0 also means behind the viewer; such an entity keeps level 0 before the bias.
        if (projected != 0) {
            float scale = std::min(r_lodScale->floatValue, 20.0f);
            // Smaller on screen means a higher level with less detail. With 3 levels and a scale
            // of 1, a size of 0.25 gives 0.75 * 3 = 2.25, so level 2, and a size of 0.5 gives
            // level 1.
            lod = std::clamp(int((1.0f - projected * scale) * float(n)), 0, n - 1);
        }
    }
    lod += r_lodBias->intValue;
    // The upper limit comes first so that a model with 0 levels, where n - 1 is -1, still ends at
    // 0.
    lod = std::min(lod, n - 1);
    return std::max(lod, 0);
}

void R_AddModelSurfaces(trRefEntity_t* entity, model_t* model, bool personal) {
    switch (model->type) {
    case MOD_MESH: AddMDVSurfaces(entity, model, personal); break;
    case MOD_MD5:
        if (model->md5) AddMD5Surfaces(entity, model, personal);
        break;
    case MOD_IQM:
        if (model->iqm) AddIQMSurfaces(entity, model, personal);
        break;
    default: break;
    }
}

// Shares the surface walks with R_AddModelSurfaces, so both pick the same buffers and shaders.
// Nothing is culled here and the entity is not changed.
void R_ForEachModelSurface(const trRefEntity_t* entity, model_t* model, const ModelSurfaceFunction& each) {
    switch (model->type) {
    case MOD_MESH:
        if (mdvModel_t* mdv = EntityLOD(entity, model)) EachMDVSurface(entity, mdv, each);
        break;
    case MOD_MD5:
        if (model->md5) EachMD5Surface(entity, model->md5, each);
        break;
    case MOD_IQM:
        if (model->iqm) EachIQMSurface(entity, model->iqm, each);
        break;
    default: break;
    }
}
