// Finishing a parsed shader: stage checks, the colour-map and lightmap merge, the sort and the copy
// into the registry.
#include "renderer/shade/tr_shader.h"

#include "framework/CvarSystem.h"
#include "framework/Log.h"
#include "renderer/core/tr_local.h"
#include "renderer/tess/tr_tess.h"

namespace {

// How R_ValidateShaderStages treats one stage type. A type that does not stand alone is dropped at
// once, before its image is looked at; fallsBack matters only when needsImage is set.
struct StageRule {
    int type;
    bool standsAlone;
    bool needsImage;
    bool fallsBack;
    const char* name;
};
// A type without a row here still needs an image, or its stage is dropped. The names serve the
// warnings.
const StageRule stageRules[] = {
    {ST_COLORMAP, true, true, true, "color map"},
    {ST_GLOWMAP, true, true, false, "glowMap"},
    {ST_DIFFUSEMAP, true, true, true, "diffuseMap"},
    {ST_NORMALMAP, true, true, false, "normalMap"},
    {ST_HEIGHTMAP, true, true, false, "heightMap"},
    {ST_PHYSICALMAP, false, false, false, "physicalMap"},
    {ST_SPECULARMAP, true, true, false, "specularMap"},
    {ST_HEATHAZEMAP, true, true, false, "heatHazeMap"},
    {ST_LIQUIDMAP, true, true, false, "liquidMap"},
    {ST_LIGHTMAP, true, false, false, "light map"},
    {ST_STYLELIGHTMAP, true, false, false, "style light map"},
    {ST_STYLECOLORMAP, true, true, false, "style color map"},
    {ST_COLLAPSE_COLORMAP, true, true, true, "collapsed color map"},
    {ST_COLLAPSE_DIFFUSEMAP, true, true, true, "collapsed diffuseMap"},
    {ST_ATTENUATIONMAP_XY, true, true, false, "attenuationMapXY"},
    {ST_ATTENUATIONMAP_XZ, true, true, false, "attenuationMapZ"},
};

// Stage types without a pass (the special passes come later) draw nothing.
void Render_none(shaderStage_t*) {}

// Moves the active stages to the front in their old order and sets numStages. With 0, 2 and 3
// active they end up as 0, 1 and 2. It must run after anything that switches a stage off, because
// the other loops trust numStages.
void R_CompactStages() {
    int count = 0;
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        if (!stages[i].active) continue;
        if (i != count) {
            // count never exceeds i, and this slot is already inactive or moved away, so no live
            // stage is overwritten.
            stages[count] = stages[i];
            stages[i].active = false;
        }
        count++;
    }
    numStages = count;
}

// Repairs a stage or marks it inactive, but leaves the gap for R_CompactStages to close.
void R_ValidateShaderStages(shaderStage_t& stage) {
    for (const StageRule& rule : stageRules) {
        if (rule.type != stage.type) continue;
        if (!rule.standsAlone) {
            Log::Warn("Shader %s has unexpected standalone %s stage (ignored)", shader.name, rule.name);
            stage.active = false;
            return;
        }
        if (rule.needsImage && !stage.bundle[0].image[0]) {
            if (rule.fallsBack) {
                Log::Warn("Shader %s has a %s stage with no image (using default as a fallback)", shader.name, rule.name);
                stage.bundle[0].image[0] = builtinImages.defaultImage;
                stage.bundle[0].numImages = 1;
            } else {
                Log::Warn("Shader %s has a %s stage with no image (ignored)", shader.name, rule.name);
                stage.active = false;
            }
        }
        // The first matching row settles the matter, so the test below the loop is reached only by
        // types without a row.
        return;
    }
    if (!stage.bundle[0].image[0]) {
        Log::Warn("Shader %s has an undocumented type %d stage with no image (ignored)", shader.name, stage.type);
        stage.active = false;
    }
}

bool IdentityColour(const shaderStage_t& s) {
    return (s.rgbGen == CGEN_IDENTITY || s.rgbGen == CGEN_IDENTITY_LIGHTING) && s.alphaGen == AGEN_IDENTITY;
}

// Turns a colour map followed by a lightmap into a single diffuse stage. Normal, height, physical
// and specular maps between them are skipped, so colour, normal, lightmap becomes diffuse, normal.
// Both stages need identity colours, the colour map no environment texture coordinates, and the
// lightmap no depth function bits; otherwise the stages stay as they are.
void MergeLightmap() {
    shaderStage_t* colour = nullptr;
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        if (!s.active) continue;
        if (s.type == ST_NORMALMAP || s.type == ST_HEIGHTMAP || s.type == ST_PHYSICALMAP || s.type == ST_SPECULARMAP) continue;
        if (!colour) {
            if ((s.type != ST_COLORMAP && s.type != ST_COLLAPSE_COLORMAP) || !IdentityColour(s) || s.tcGen_Environment) return;
            colour = &s;
            continue;
        }
        if (s.type == ST_LIGHTMAP && IdentityColour(s) && !(s.stateBits & GLS_DEPTHFUNC_BITS)) {
            colour->type = colour->type == ST_COLORMAP ? ST_DIFFUSEMAP : ST_COLLAPSE_DIFFUSEMAP;
            s.active = false;
        }
        // Whatever follows the colour map decides the outcome, so a lightmap further down is not
        // merged.
        return;
    }
}

// The first test that matches wins, so the order of the tests is the priority. The case without
// stages must come first because stages[0] is read further down.
float ChooseSort() {
    if (numStages == 0) {
        if (shader.isSky) return shader.forceOpaque ? SS_OPAQUE : shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
        return SS_FOG;
    }
    if (shader.isSky) {
        for (int i = 0; i < numStages; i++) {
            // One unfogged stage is enough for a sky, and it outranks forceOpaque here.
            if (stages[i].noFog) return SS_ENVIRONMENT_NOFOG;
        }
    }
    if (shader.forceOpaque) return SS_OPAQUE;
    if (shader.isSky) return shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
    // Zero means that no sort was set; an explicit one beats polygonOffset and the guesses from
    // the stages.
    if (shader.sort != 0.0f) return shader.sort;
    if (shader.polygonOffset) return SS_DECAL;
    const shaderStage_t& first = stages[0];
    if (first.type == ST_HEATHAZEMAP) return SS_BLEND0;
    // A blended first stage that still writes depth sorts as see-through; without depth writes it
    // goes to SS_BLEND0.
    if (first.stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
        return first.stateBits & GLS_DEPTHMASK_TRUE ? SS_SEE_THROUGH : SS_BLEND0;
    }
    for (int i = 1; i < numStages; i++) {
        if (stages[i].type == ST_HEATHAZEMAP) return SS_BLEND0;
    }
    return shader.translucent ? SS_DECAL : SS_OPAQUE;
}

// Picks the draw function and the shadow and light flags by stage type. It reads shader.sort and
// the merged types, so it has to follow ChooseSort and MergeLightmap.
void R_SetStageRenderers() {
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        s.colorRenderer = Render_none;
        switch (s.type) {
        case ST_COLORMAP:
            s.colorRenderer = Render_generic;
            // Colour maps sorted after SS_OPAQUE, such as blended ones, cast no shadow.
            s.writesShadowMap = shader.sort <= static_cast<float>(SS_OPAQUE);
            break;
        case ST_DIFFUSEMAP:
        case ST_LIGHTMAP:
        case ST_COLLAPSE_DIFFUSEMAP:
            s.colorRenderer = Render_lightMapping;
            s.writesShadowMap = s.receivesDynamicLights = true;
            break;
        case ST_COLLAPSE_COLORMAP:
            s.colorRenderer = Render_lightMapping;
            s.writesShadowMap = true;
            break;
        case ST_STYLELIGHTMAP:
        case ST_STYLECOLORMAP:
            s.colorRenderer = Render_generic3D;
            s.writesShadowMap = true;
            break;
        // These keep Render_none and are marked for dynamic lights alone.
        case ST_ATTENUATIONMAP_XY:
        case ST_ATTENUATIONMAP_XZ:
            s.receivesDynamicLights = true;
            break;
        // Listed so that they keep Render_none without the warning below.
        case ST_REFLECTIONMAP:
        case ST_COLLAPSE_REFLECTIONMAP:
        case ST_SKYBOXMAP:
        case ST_SCREENMAP:
        case ST_PORTALMAP:
        case ST_HEATHAZEMAP:
        case ST_LIQUIDMAP:
            break;
        default:
            Log::Warn("Missing renderer for stage type %d in shader %s, stage %d", s.type, shader.name, i);
        }
    }
}

} // namespace

// Works on the shared shader and stages, then copies them into the registry. Stages are checked,
// sorted and merged in that order, with a compaction after each step that may drop some, and the
// renderers are chosen last from the result.
shader_t* FinishShader() {
    if (shader.portalRange == 0.0f) {
        legacyCvar_t* range = Cvar_Find("r_portalDefaultRange");
        // An unset range takes the cvar's value, or 1024 when the cvar does not exist.
        shader.portalRange = range ? range->floatValue : 1024.0f;
    }
    R_CompactStages();
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        // This looks at the types before the merge, so a lightmap counts even if MergeLightmap
        // later folds it into the colour map.
        if (!shader.isSky && (s.type == ST_DIFFUSEMAP || s.type == ST_NORMALMAP || s.type == ST_LIGHTMAP ||
                              s.type == ST_STYLELIGHTMAP || s.type == ST_STYLECOLORMAP || s.type == ST_COLLAPSE_DIFFUSEMAP)) {
            shader.interactLight = true;
        }
        R_ValidateShaderStages(s);
        if (shader.forceOpaque && s.active) s.stateBits |= GLS_DEPTHMASK_TRUE;
    }
    // ChooseSort reads stages[0] and numStages, so stages dropped by the check must be gone by
    // now.
    R_CompactStages();
    shader.sort = ChooseSort();
    MergeLightmap();
    R_CompactStages();
    R_SetStageRenderers();
    shader_t* permanent = MakeShaderPermanent();
    // Past the table limit the result is the default shader, which must not be changed.
    if (permanent == shaderRegistry.defaultShader && shaderRegistry.numShaders == MAX_SHADERS) return permanent;
    // Slot 0 is not resolved here. An alternate that turns out to be a default shader gets index 0
    // in place of its own.
    for (int n = 1; n < MAX_ALT_SHADERS; n++) {
        if (!permanent->altShaders[n].name) continue;
        shader_t* alt = R_FindOrParseShader(permanent->altShaders[n].name, permanent->type, permanent->registerFlags);
        permanent->altShaders[n].index = alt->defaultShader ? 0 : alt->index;
    }
    return permanent;
}
