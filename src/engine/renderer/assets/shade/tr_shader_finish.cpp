// Finishing a parsed shader: stage checks, the colour-map and lightmap merge, the sort and the copy
// into the registry.
#include "renderer/assets/shade/tr_shader.h"

#include <algorithm>
#include <cstring>

#include "framework/CvarSystem.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/Assets.h"
#include "renderer/gl/GL.h"

namespace {

// What a stage type must satisfy when it is checked on its own. A type with standsAlone false is
// dropped whatever it holds. needsImage asks for an image in bundle 0, and fallsBack decides
// whether a missing one is replaced by the default image or costs the stage; it is read only where
// needsImage is set.
struct StageRule {
    int type;
    bool standsAlone;
    bool needsImage;
    bool fallsBack;
    const char* name;
};
// Rows are found by type, so their order has no effect. The light map row asks for no image
// because LoadMap leaves the bundle untouched for "$lightmap" and SelectStages fills it later.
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

// Closes the gaps between active stages, keeping their order, and recounts numStages. With stages
// 0 and 2 active, stage 2 is copied to slot 1 and numStages becomes 2. A moved stage keeps its
// texMods pointer, so its modifiers may lie in a row of texMods other than its own index. Pointers
// into stages taken before the call may name the wrong stage afterwards.
void R_CompactStages() {
    int count = 0;
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        if (!stages[i].active) continue;
        if (i != count) {
            stages[count] = stages[i];
            // The scan covers the whole array, so a vacated slot left active would be counted as a
            // second copy by the next compaction.
            stages[i].active = false;
        }
        count++;
    }
    numStages = count;
}

// Only switches the active flag or fills in an image; the array keeps its gaps until the caller
// compacts it.
void R_ValidateShaderStages(shaderStage_t& stage) {
    for (const StageRule& rule : stageRules) {
        if (rule.type != stage.type) continue;
        if (!rule.standsAlone) {
            Log::Warn("Shader %s has unexpected standalone %s stage (ignored)", shader.name, rule.name);
            stage.active = false;
            return;
        }
        // A diffuseMap stage without an image goes on with the default image, while a normalMap
        // stage without one is switched off.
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
        return;
    }
    // Types without a row in the table, such as ST_REFLECTIONMAP or ST_SKYBOXMAP, end up here and
    // survive only with an image.
    if (!stage.bundle[0].image[0]) {
        Log::Warn("Shader %s has an undocumented type %d stage with no image (ignored)", shader.name, stage.type);
        stage.active = false;
    }
}

// Tells whether a stage leaves colour and alpha unmodified. MergeLightmap needs this of both
// stages, because the merged stage keeps only the colour map's generators and those of the
// lightmap are lost.
bool IdentityColour(const shaderStage_t& s) {
    return (s.rgbGen == CGEN_IDENTITY || s.rgbGen == CGEN_IDENTITY_LIGHTING) && s.alphaGen == AGEN_IDENTITY;
}

bool HasImage(const textureBundle_t& bundle) { return bundle.image[0] != nullptr; }

// Setting the count to 1 also turns an animated bundle into a single still image.
void SetImage(textureBundle_t& bundle, Image* image) {
    bundle.image[0] = image;
    bundle.numImages = 1;
}

// Takes a source stage's bundle 0, modifiers included, into the target's bundle n.
void TakeBundle(shaderStage_t& target, int n, const shaderStage_t& source) { target.bundle[n] = source.bundle[0]; }

// Light shaders start with an attenuation-Z stage and draw their other stages as attenuation-XY.
void CompleteLightShader() {
    // The shift works on fixed slots, so it has to run before the stages are compacted. A script
    // that already begins with the attenuation-Z stage keeps its slots.
    if (stages[0].type != ST_ATTENUATIONMAP_XZ) {
        // Runs from the top down so that each stage is moved out before its slot is overwritten by
        // the one below.
        for (int i = MAX_SCRIPT_STAGES - 1; i >= 0; i--) {
            stages[i + 1] = stages[i];
            // The copied stage still points at the modifier row of its old slot. It is pointed at
            // the row of the new slot, which then receives the modifiers themselves.
            stages[i + 1].bundle[0].texMods = texMods[i + 1];
            std::memcpy(texMods[i + 1], texMods[i], sizeof(texMods[i]));
        }
        R_ClearStage(0);
        shaderStage_t& s0 = stages[0];
        s0.active = true;
        s0.type = ST_ATTENUATIONMAP_XZ;
        s0.rgbGen = CGEN_IDENTITY;
        s0.stateBits = GLS_DEPTHMASK_TRUE;
        // The wrap override has to be in place before LoadMap, which reads it from the stage when
        // it builds the image parameters.
        s0.overrideWrapType = true;
        s0.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        Log::Debug("loading '%s' image as shader", "lights/squarelight1a");
        // If this image can't be loaded, bundle 0 stays empty and R_ValidateShaderStages later
        // drops the stage, since attenuation stages have no fallback.
        LoadMap(&s0, "lights/squarelight1a", ST_COLORMAP, 0);
    }
    // Retyping stops at the first inactive slot.
    for (int i = 1; i < MAX_SHADER_STAGES && stages[i].active; i++) stages[i].type = ST_ATTENUATIONMAP_XY;
}

// The tests run in order of precedence and the first match wins: an explicit sort gives way to sky
// and forceOpaque but beats polygon offset and blending. stages[0] must be the first live stage,
// so the array has to be compacted beforehand.
float ChooseSort() {
    // Handled apart because the later tests read stages[0]. A shader with no stages that is not a
    // sky sorts as fog, even if it has an explicit sort.
    if (numStages == 0) {
        if (shader.isSky) return shader.forceOpaque ? SS_OPAQUE : shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
        return SS_FOG;
    }
    if (shader.isSky) {
        // One unfogged stage takes the whole sky out of the fog, and this is decided even before
        // forceOpaque.
        for (int i = 0; i < numStages; i++) {
            if (stages[i].noFog) return SS_ENVIRONMENT_NOFOG;
        }
    }
    if (shader.forceOpaque) return SS_OPAQUE;
    if (shader.isSky) return shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
    if (shader.sort != 0.0f) return shader.sort;
    if (shader.polygonOffset) return SS_DECAL;
    const shaderStage_t& first = stages[0];
    if (first.type == ST_HEATHAZEMAP) return SS_BLEND0;
    // A blended first stage that also writes depth sorts as SS_SEE_THROUGH; the same stage without
    // depth writes sorts as SS_BLEND0.
    if (first.stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
        return first.stateBits & GLS_DEPTHMASK_TRUE ? SS_SEE_THROUGH : SS_BLEND0;
    }
    // A heat haze stage further back still moves an otherwise unblended shader to SS_BLEND0.
    for (int i = 1; i < numStages; i++) {
        if (stages[i].type == ST_HEATHAZEMAP) return SS_BLEND0;
    }
    return shader.translucent ? SS_DECAL : SS_OPAQUE;
}

// Folds a plain colour map followed by a lightmap into one lit stage. For a color map and a
// "$lightmap" stage, the first becomes ST_DIFFUSEMAP and the second goes inactive. It must run
// before FindMergeSources, so that the new diffuse stage is found there and the spent lightmap is
// skipped.
void MergeLightmap() {
    shaderStage_t* colour = nullptr;
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        if (!s.active) continue;
        // Material maps may stand before or between the two stages without preventing the merge.
        if (s.type == ST_NORMALMAP || s.type == ST_HEIGHTMAP || s.type == ST_PHYSICALMAP || s.type == ST_SPECULARMAP) continue;
        if (!colour) {
            // The first other stage must be an unmodified colour map with ordinary texture
            // coordinates, or nothing is merged.
            if ((s.type != ST_COLORMAP && s.type != ST_COLLAPSE_COLORMAP) || !IdentityColour(s) || s.tcGen_Environment) return;
            colour = &s;
            continue;
        }
        // Depth function bits on the lightmap stage rule out the merge, as the colour stage would
        // not carry them over.
        if (s.type == ST_LIGHTMAP && IdentityColour(s) && !(s.stateBits & GLS_DEPTHFUNC_BITS)) {
            colour->type = colour->type == ST_COLORMAP ? ST_DIFFUSEMAP : ST_COLLAPSE_DIFFUSEMAP;
            s.active = false;
        }
        // Only the stage right after the colour map, material maps aside, is considered; whatever
        // it is, the search ends here.
        return;
    }
}

struct MergeSources {
    shaderStage_t *glow, *diffuse, *normal, *physical, *specular, *reflection, *lightmap;
};

// Collects the first active stage of each kind that can be merged. The results point into stages,
// so the array must not be compacted until MergeLightingStages has used them.
MergeSources FindMergeSources() {
    struct Kind {
        int type;
        shaderStage_t* MergeSources::*slot;
        const char* message;
    };
    static const Kind kinds[] = {
        {ST_GLOWMAP, &MergeSources::glow, "more than one glow map stage in shader '%s'"},
        {ST_DIFFUSEMAP, &MergeSources::diffuse, "more than one diffuse map stage in shader '%s'"},
        {ST_NORMALMAP, &MergeSources::normal, "more than one normal map stage in shader '%s'"},
        {ST_PHYSICALMAP, &MergeSources::physical, "more than one physical map stage in shader '%s'"},
        {ST_SPECULARMAP, &MergeSources::specular, "more than one specular map stage in shader '%s'"},
        {ST_REFLECTIONMAP, &MergeSources::reflection, "more than one reflection map stage in shader '%s'"},
        {ST_LIGHTMAP, &MergeSources::lightmap, "more than one lightmap stage in shader '%s'"},
    };
    // Value initialization makes every slot null, which stands for "no such stage" from here on.
    MergeSources found = {};
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        if (!s.active) continue;
        for (const Kind& kind : kinds) {
            if (s.type != kind.type) continue;
            // A duplicate is only reported: the first stage keeps the slot, and the later one
            // stays active as a stage of its own.
            if (found.*kind.slot) Log::Warn(kind.message, shader.name);
            else found.*kind.slot = &s;
        }
    }
    return found;
}

// Moves the images of separate material stages into the bundles of the stage that draws them and
// switches the emptied stages off. The caller compacts the array afterwards.
void MergeLightingStages(MergeSources& m) {
    if (m.reflection && m.normal) {
        Log::Debug("found reflection collapsible stage in shader '%s':", shader.name);
        m.reflection->type = ST_COLLAPSE_REFLECTIONMAP;
        m.reflection->collapseType = COLLAPSE_REFLECTIONMAP;
        TakeBundle(*m.reflection, TB_NORMALMAP, *m.normal);
        m.normal->active = false;
        // Reflection has first claim on the normal map. Clearing the slot means that a diffuse
        // stage in the same shader gets no normal map from it.
        m.normal = nullptr;
    }
    if (m.specular && m.physical) {
        Log::Warn("Supposedly you shouldn't have both specularMap and physicalMap (in shader '%s')?", shader.name);
        m.physical->active = false;
        m.physical = nullptr;
    }
    // A diffuse stage with nothing to take in keeps its type and its collapseType.
    if (!m.diffuse || !(m.normal || m.specular || m.physical || m.glow)) return;
    shaderStage_t& d = *m.diffuse;
    if (m.physical) {
        Log::Debug("found PBR lighting collapsible stage in shader '%s'", shader.name);
        d.collapseType = COLLAPSE_PBR;
    } else {
        Log::Debug("found Phong lighting collapsible stage in shader '%s'", shader.name);
        d.collapseType = COLLAPSE_PHONG;
    }
    if (m.normal) {
        TakeBundle(d, TB_NORMALMAP, *m.normal);
        // These settings live on the stage and not in the bundle, so TakeBundle does not bring
        // them along.
        d.normalIntensityExp = m.normal->normalIntensityExp;
        std::memcpy(d.normalFormat, m.normal->normalFormat, sizeof(d.normalFormat));
        std::memcpy(d.normalScale, m.normal->normalScale, sizeof(d.normalScale));
        d.isHeightMapInNormalMap = m.normal->isHeightMapInNormalMap;
        m.normal->active = false;
    }
    if (m.specular) {
        TakeBundle(d, TB_SPECULARMAP, *m.specular);
        d.specularExponentMin = m.specular->specularExponentMin;
        d.specularExponentMax = m.specular->specularExponentMax;
        m.specular->active = false;
    }
    if (m.physical) {
        TakeBundle(d, TB_PHYSICALMAP, *m.physical);
        m.physical->active = false;
    }
    if (m.glow) {
        TakeBundle(d, TB_GLOWMAP, *m.glow);
        m.glow->active = false;
    }
}

// Which stages the configuration draws; true when no stage brings light (no lightmap, diffuse or style stage).
bool SelectStages() {
    // lightSeen serves only the lightmap display below, while unlit is the result for the whole
    // shader.
    bool lightSeen = false, unlit = true;
    bool showLightMaps = r_showLightMaps && r_showLightMaps->intValue;
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        // With r_showLightMaps on, everything after the first light-bringing stage is hidden. The
        // flag is set further down in the loop, so that first stage itself stays visible.
        if (showLightMaps && lightSeen) s.active = false;
        switch (s.type) {
        case ST_REFLECTIONMAP:
        case ST_COLLAPSE_REFLECTIONMAP:
            s.active = s.active && r_reflectionMapping->intValue;
            break;
        case ST_REFRACTIONMAP:
        case ST_DISPERSIONMAP:
            s.active = false;
            break;
        case ST_HEATHAZEMAP:
            s.active = s.active && r_heatHaze->intValue;
            break;
        case ST_LIQUIDMAP:
            // With liquid mapping off, the stage is drawn as a lit white surface. FinishShader has
            // already emptied its bundle 0, so it needs an image here.
            if (!r_liquidMapping->intValue) {
                s.type = ST_COLLAPSE_DIFFUSEMAP;
                SetImage(s.bundle[0], builtinImages.whiteImage);
            }
            break;
        case ST_LIGHTMAP:
            // The lightmap stage is drawn by the light mapping pass like a diffuse stage, and
            // white as its surface colour leaves the light unchanged.
            SetImage(s.bundle[0], builtinImages.whiteImage);
            [[fallthrough]];
        case ST_DIFFUSEMAP:
        case ST_COLLAPSE_DIFFUSEMAP:
            lightSeen = true;
            unlit = false;
            break;
        case ST_STYLELIGHTMAP:
        case ST_STYLECOLORMAP:
            unlit = false;
            break;
        case ST_ATTENUATIONMAP_XY:
        case ST_ATTENUATIONMAP_XZ:
            // Attenuation stages stay only when real-time lighting is on and its renderer setting
            // is 0.
            s.active = s.active && glConfig2.realtimeLighting && r_realtimeLightingRenderer.Get() == 0;
            break;
        default:
            break;
        }
    }
    return unlit;
}

// Index 0 stands for "no deform program". It is also the result when the build fails, so such a
// shader is drawn undeformed instead of stopping the load.
int RegisterDeforms(const shader_t& s) {
    // Without the program set there is no deform program to choose.
    if (!s.numDeforms || gl_shaderManager.deformShaders.empty()) return 0;
    try {
        return GLSL_RegisterDeforms(s.deforms, s.numDeforms);
    } catch (const ShaderException& error) {
        Log::Warn("deform program for shader '%s' failed: %s", s.name, error.what());
        return 0;
    }
}

// Settles which mapping features a stage uses and puts neutral images where a feature is off. Must
// run once per stage, since the normal scale is multiplied in place, and after merging, since it
// looks at what the bundles hold.
void SetLightingSwitches(shaderStage_t& s) {
    bool normalMap = HasImage(s.bundle[TB_NORMALMAP]);
    s.enableNormalMapping = glConfig2.normalMapping && normalMap;
    // Without a normal map there is no height to read from it; relief mapping below relies on this
    // flag being right.
    if (!normalMap) s.isHeightMapInNormalMap = false;
    s.enableDeluxeMapping = glConfig2.deluxeMapping &&
        (s.enableNormalMapping || normalMap || HasImage(s.bundle[TB_MATERIALMAP]));
    s.enableReliefMapping = glConfig2.reliefMapping && !shader.disableReliefMapping &&
        (HasImage(s.bundle[TB_HEIGHTMAP]) || s.isHeightMapInNormalMap);
    // Any state bit besides depth writing, be it blending or alpha test, turns relief mapping off.
    if (s.enableReliefMapping && (s.stateBits & ~static_cast<uint32_t>(GLS_DEPTHMASK_TRUE))) {
        Log::Debug("Workaround: disabling relief mapping for stage %d in shader '%s' because of alpha mask",
                   static_cast<int>(&s - stages), shader.name);
        s.enableReliefMapping = false;
    }
    s.enableGlowMapping = r_glowMapping->intValue && HasImage(s.bundle[TB_GLOWMAP]);
    if (!s.enableGlowMapping) SetImage(s.bundle[TB_GLOWMAP], builtinImages.blackImage);
    bool material = HasImage(s.bundle[TB_MATERIALMAP]);
    if (s.collapseType == COLLAPSE_PBR) {
        s.enablePhysicalMapping = glConfig2.physicalMapping && material;
        s.enableSpecularMapping = false;
    } else {
        s.enableSpecularMapping = glConfig2.specularMapping && material;
        s.enablePhysicalMapping = false;
    }
    // Where specular mapping is available but the stage has nothing to feed it, a black image
    // switches it on without adding any highlight.
    if (!s.enableSpecularMapping && !s.enablePhysicalMapping && glConfig2.specularMapping) {
        s.enableSpecularMapping = true;
        SetImage(s.bundle[TB_MATERIALMAP], builtinImages.blackImage);
    }
    // The real normal map stays bound while relief mapping reads the height from it, even if
    // normal mapping itself is off. Otherwise a flat normal takes its place.
    if (!s.enableNormalMapping && !(s.isHeightMapInNormalMap && s.enableReliefMapping)) {
        SetImage(s.bundle[TB_NORMALMAP], builtinImages.flatImage);
        s.isHeightMapInNormalMap = false;
    }
    if (normalMap) {
        // An unset format would multiply the scale by 0 and flatten the surface. With 1, 1, 1 the
        // scale stays as it was.
        if (!s.normalFormat[0]) s.normalFormat[0] = s.normalFormat[1] = s.normalFormat[2] = 1;
        s.normalScale[0] *= s.normalFormat[0];
        s.normalScale[1] *= s.normalFormat[1];
        if (s.isHeightMapInNormalMap) s.normalScale[2] *= s.normalFormat[2];
    }
}

} // namespace

// The special passes (frame/tess/tr_shade_special.cpp).
void Render_reflection_CB(shaderStage_t*);
void Render_skybox(shaderStage_t*);
void Render_screen(shaderStage_t*);
void Render_portal(shaderStage_t*);
void Render_heatHaze(shaderStage_t*);
void Render_liquid(shaderStage_t*);


namespace {

// Empty callbacks, so that a stage without material work can be called like any other.
void MaterialUpdate_none(uint32_t*, Material*, drawSurf_t*, uint32_t) {}
void MaterialBind_none(Material*) {}
void MaterialProcess_none(Material*, shaderStage_t*, drawSurf_t*) {}

struct MaterialFamily {
    stageMaterialUpdate_t update;
    stageMaterialBind_t bind;
    stageMaterialProcess_t process;
};

#define FAMILY(name) MaterialFamily{MaterialUpdate_##name, MaterialBind_##name, MaterialProcess_##name}

// The three material callbacks are taken as a set: if one is null, all three become the empty
// ones, so no stage runs half a family. A null pass becomes Render_none.
void SetPass(shaderStage_t& s, stageRenderer_t pass, MaterialFamily family) {
    s.colorRenderer = pass ? pass : Render_none;
    s.materialUpdate = family.update && family.bind && family.process ? family.update : MaterialUpdate_none;
    s.materialBind = family.update && family.bind && family.process ? family.bind : MaterialBind_none;
    s.materialProcess = family.update && family.bind && family.process ? family.process : MaterialProcess_none;
}

// Picks the draw pass and material callbacks from the final stage type. Types and shader.sort must
// be settled first, because the sort decides whether a color map stage casts shadows.
void R_SetStageRenderers() {
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        // Cleared for every stage first, so a case has to set only the flags it wants.
        s.writesShadowMap = s.receivesDynamicLights = false;
        switch (s.type) {
        case ST_COLORMAP:
            SetPass(s, Render_generic, FAMILY(generic));
            s.writesShadowMap = shader.sort <= static_cast<float>(SS_OPAQUE);
            break;
        case ST_DIFFUSEMAP:
        case ST_LIGHTMAP:
        case ST_COLLAPSE_DIFFUSEMAP:
            SetPass(s, Render_lightMapping, FAMILY(lightMapping));
            s.writesShadowMap = s.receivesDynamicLights = true;
            break;
        case ST_COLLAPSE_COLORMAP:
            SetPass(s, Render_lightMapping, FAMILY(lightMapping));
            s.writesShadowMap = true;
            break;
        case ST_STYLELIGHTMAP:
        case ST_STYLECOLORMAP:
            SetPass(s, Render_generic3D, FAMILY(generic));
            s.writesShadowMap = true;
            break;
        case ST_REFLECTIONMAP:
        case ST_COLLAPSE_REFLECTIONMAP:
            SetPass(s, Render_reflection_CB, FAMILY(reflection));
            break;
        case ST_SKYBOXMAP:
            SetPass(s, Render_skybox, FAMILY(skybox));
            break;
        case ST_SCREENMAP:
            SetPass(s, Render_screen, FAMILY(screen));
            break;
        case ST_PORTALMAP:
            SetPass(s, Render_portal, FAMILY(none));
            break;
        case ST_HEATHAZEMAP:
            SetPass(s, Render_heatHaze, FAMILY(heatHaze));
            break;
        case ST_LIQUIDMAP:
            SetPass(s, Render_liquid, FAMILY(liquid));
            break;
        case ST_ATTENUATIONMAP_XY:
        case ST_ATTENUATIONMAP_XZ:
            SetPass(s, Render_none, FAMILY(none));
            // Attenuation stages draw nothing themselves; they only mark the shader as taking
            // dynamic light.
            s.receivesDynamicLights = true;
            break;
        default:
            SetPass(s, Render_none, FAMILY(none));
            Log::Warn("Missing renderer for stage type %d in shader %s, stage %d", s.type, shader.name, i);
        }
    }
}

#undef FAMILY

bool WritesDepth(const shaderStage_t& s) { return s.stateBits & GLS_DEPTHMASK_TRUE; }

// Rounds count + 1 up to a multiple of four and keeps the largest value seen: 3 stages give 4
// commands, 4 stages give 8.
void RecordStageCount(int count) {
    int commands = (count + 1 + 3) & ~3;
    if (commands > shaderRegistry.maxSurfaceCommands) shaderRegistry.maxSurfaceCommands = commands;
}

// The depth-only variant for the depth pre-pass, built in the record under construction from the
// finished shader's first stage.
shader_t* MakeDepthShader(const shader_t* finished) {
    // No variant is made for sky, stageless, 2D or polygon offset shaders, nor where the first
    // stage writes no depth or tests for equal depth.
    const shaderStage_t& first = finished->stages[0];
    if (finished->isSky || finished->stages == finished->stagesEnd || !WritesDepth(first) ||
        (first.stateBits & GLS_DEPTHFUNC_BITS) == GLS_DEPTHFUNC_EQUAL || finished->type == SHADER_2D ||
        finished->polygonOffset) {
        return nullptr;
    }
    if (!R_CheckShaderNameLength("FinishShader", finished->name, "$depth")) return nullptr;

    // Stage and modifiers are copied to locals before the record under construction is rewritten
    // below.
    shaderStage_t firstCopy = first;
    texModInfo_t mods[MAX_TEXMODS];
    std::memcpy(mods, first.bundle[0].texMods ? first.bundle[0].texMods : texMods[0],
                sizeof(texModInfo_t) * std::min<uint64_t>(first.bundle[0].numTexMods, MAX_TEXMODS));
    uint32_t stateBits = (first.stateBits & ~static_cast<uint32_t>(GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) |
                         GLS_COLORMASK_BITS;
    bool alphaTested = first.stateBits & GLS_ATEST_BITS;
    // An opaque, front-sided, undeformed surface needs nothing of its own for depth, so all such
    // shaders share the default shader's variant. Until that variant exists, the code goes on and
    // builds one.
    if (!alphaTested && finished->cullType == CT_FRONT_SIDED && !finished->numDeforms &&
        shaderRegistry.defaultShader && shaderRegistry.defaultShader->depthShader) {
        return shaderRegistry.defaultShader->depthShader;
    }

    // The record under construction still holds the finished shader's settings.
    Br_strcat(shader.name, sizeof(shader.name), "$depth");
    // The variant must not inherit the finished shader's alternates.
    for (altShader_t& alt : shader.altShaders) alt = {};
    for (int i = 1; i < MAX_SHADER_STAGES; i++) stages[i].active = false;
    stages[0] = firstCopy;
    // The copied pointer refers to the finished shader's modifiers; the variant needs its own row
    // in the record.
    stages[0].bundle[0].texMods = texMods[0];
    std::memcpy(texMods[0], mods, sizeof(mods));
    stages[0].active = true;
    stages[0].stateBits = stateBits;
    stages[0].type = ST_COLORMAP;
    if (!alphaTested) {
        // Without alpha test the picture can't affect depth, so the images go and plain white
        // stands in. The texMods pointers are carried over, as resetting a bundle would lose them.
        // An alpha-tested stage keeps its image, whose alpha decides which pixels write depth.
        for (textureBundle_t& bundle : stages[0].bundle) {
            texModInfo_t* keep = bundle.texMods;
            bundle = {};
            bundle.texMods = keep;
        }
        SetImage(stages[0].bundle[0], builtinImages.whiteImage);
        stages[0].rgbGen = CGEN_IDENTITY;
        stages[0].alphaGen = AGEN_IDENTITY;
        stages[0].tcGen_Environment = stages[0].tcGen_Lightmap = false;
    }
    numStages = 1;
    // Sort and stage count have to be set before R_SetStageRenderers, which reads both.
    shader.sort = SS_DEPTH;
    shader.depthShader = nullptr;
    R_SetStageRenderers();
    return MakeShaderPermanent();
}

} // namespace

void Render_none(shaderStage_t*) {}

// Turns the record filled by the parser into a registered shader. Stages are completed, validated
// and compacted, then sorted, merged, given their features and passes, and copied to the registry.
// Each compaction follows steps that switch stages off, because later loops run over numStages.
// The depth variant and the alternates come last, as they overwrite the record.
shader_t* FinishShader() {
    if (shader.portalRange == 0.0f) shader.portalRange = r_portalDefaultRange->floatValue;
    if (shader.type == SHADER_LIGHT) CompleteLightShader();
    R_CompactStages();
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        // Read before MergeLightmap retypes anything, but a colour map it turns into a diffuse
        // stage had a lightmap beside it, which sets the flag here.
        if (!shader.isSky && (s.type == ST_DIFFUSEMAP || s.type == ST_NORMALMAP || s.type == ST_LIGHTMAP ||
                              s.type == ST_STYLELIGHTMAP || s.type == ST_STYLECOLORMAP || s.type == ST_COLLAPSE_DIFFUSEMAP)) {
            shader.interactLight = true;
        }
        R_ValidateShaderStages(s);
        // With depth writing forced on, MakeDepthShader can also build a variant for the shader.
        if (shader.forceOpaque && s.active) s.stateBits |= GLS_DEPTHMASK_TRUE;
    }
    R_CompactStages();
    shader.sort = ChooseSort();
    // With shadow mapping, an alpha-tested shader casts shadows even if its script asked for none.
    if (glConfig2.shadowMapping && shader.alphaTest) shader.noShadows = false;

    MergeLightmap();
    MergeSources sources = FindMergeSources();
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        if (!s.active || (s.type != ST_HEATHAZEMAP && s.type != ST_LIQUIDMAP)) continue;
        // Their image is a normal map.
        s.bundle[TB_NORMALMAP] = s.bundle[0];
        // Empties the colour bundle together with its modifiers, which now belong to the normal
        // map bundle.
        s.bundle[0] = {};
    }
    MergeLightingStages(sources);

    R_CompactStages();
    // Runs after the merge, so it sees the combined types, and before the passes are chosen,
    // because it can retype a liquid stage.
    bool noLight = SelectStages();
    int deformIndex = RegisterDeforms(shader);
    for (int i = 0; i < numStages; i++) {
        shaderStage_t& s = stages[i];
        // Every stage gets the same index, which lets GLSL_ReregisterShaderDeforms judge a shader
        // by its first stage alone.
        s.deformIndex = deformIndex;
        uint32_t blend = s.stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS);
        s.appliesNoLight = noLight;
        // A source factor of DST_COLOR multiplies by what is already drawn, so the stage is not
        // marked as unlit.
        if ((s.stateBits & GLS_SRCBLEND_BITS) == GLS_SRCBLEND_DST_COLOR) s.appliesNoLight = false;
        // For decals this replaces the result above: in a shader without light, an unblended stage
        // is marked and a blended one is not.
        if (shader.sort == static_cast<float>(SS_DECAL)) s.appliesNoLight = noLight && !blend;
        SetLightingSwitches(s);
    }

    R_CompactStages();
    R_SetStageRenderers();
    int stageCount = numStages;
    shader_t* permanent = MakeShaderPermanent();
    // Past the table limit the result is the default shader, which must not be changed.
    if (permanent == shaderRegistry.defaultShader && shaderRegistry.numShaders == MAX_SHADERS) return permanent;
    RecordStageCount(stageCount);

    shader_t* depth = MakeDepthShader(permanent);
    // A variant that came back as the default shader means the registry had no room for it, so the
    // shader goes without one.
    if (depth && depth != shaderRegistry.defaultShader) {
        permanent->depthShader = depth;
        // The depth variant already writes depth for this shader, so its first stage no longer has
        // to.
        permanent->stages[0].stateBits &= ~static_cast<uint32_t>(GLS_DEPTHMASK_TRUE);
    }

    // The lookups reuse the record under construction, so walk the permanent copy.
    for (int n = 1; n < MAX_ALT_SHADERS; n++) {
        if (!permanent->altShaders[n].name) continue;
        shader_t* alt = R_FindOrParseShader(permanent->altShaders[n].name, permanent->type, permanent->registerFlags);
        // An alternate that could not be found resolves to index 0 and not to the default shader's
        // own entry.
        permanent->altShaders[n].index = alt->defaultShader ? 0 : alt->index;
    }
    return permanent;
}

// Translates the parsed deforms into the form the shader manager takes and returns its program
// index. A failed build can throw; RegisterDeforms catches that, while
// GLSL_ReregisterShaderDeforms runs it under GLSL_BuildOrDie.
int GLSL_RegisterDeforms(const deformStage_t* deforms, int count) {
    GLDeformStage_t deformStages[MAX_SHADER_DEFORMS];
    count = std::clamp(count, 0, MAX_SHADER_DEFORMS);
    for (int i = 0; i < count; ++i) {
        const deformStage_t& from = deforms[i];
        GLDeformStage_t& to = deformStages[i];
        to.kind = from.deformation;
        std::copy(from.moveVector, from.moveVector + 3, to.vector);
        to.wave = {from.deformationWave.func, from.deformationWave.base, from.deformationWave.amplitude,
                   from.deformationWave.phase, from.deformationWave.frequency};
        to.spread = from.deformationSpread;
        to.bulgeWidth = from.bulgeWidth;
        to.bulgeHeight = from.bulgeHeight;
        to.bulgeSpeed = from.bulgeSpeed;
    }
    return gl_shaderManager.RegisterDeformShader(deformStages, count);
}

// Builds the deform programs of all registered shaders again and writes the new indices into their
// stages.
void GLSL_ReregisterShaderDeforms() {
    const int count = std::clamp(shaderRegistry.numShaders, 0, MAX_SHADERS);
    for (int i = 0; i < count; ++i) {
        shader_t* entry = shaderRegistry.shaders[i];
        // Index 0 covers shaders without deforms and those whose program failed earlier; neither
        // is tried again.
        if (!entry || entry->stages == entry->stagesEnd || entry->stages[0].deformIndex == 0) continue;
        int index = 0;
        GLSL_BuildOrDie([&] { index = GLSL_RegisterDeforms(entry->deforms, entry->numDeforms); });
        for (shaderStage_t* stage = entry->stages; stage != entry->stagesEnd; ++stage) stage->deformIndex = index;
    }
}
