// The parser of a shader body: shader-level keywords, braced stages and the stage keywords.
#include "renderer/shade/tr_shader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/CvarSystem.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/core/tr_local.h"

namespace {

struct NamedInt {
    const char* name;
    int value;
};

const NamedInt sortNames[] = {{"portal", SS_PORTAL}, {"subview", SS_PORTAL}, {"sky", SS_ENVIRONMENT_FOG},
    {"environment", SS_ENVIRONMENT_FOG}, {"opaque", SS_OPAQUE}, {"decal", SS_DECAL}, {"seeThrough", SS_SEE_THROUGH},
    {"banner", SS_BANNER}, {"underwater", SS_UNDERWATER}, {"far", SS_FAR}, {"medium", SS_MEDIUM}, {"close", SS_CLOSE},
    {"additive", SS_BLEND1}, {"almostNearest", SS_ALMOST_NEAREST}, {"nearest", SS_NEAREST},
    {"postProcess", SS_POST_PROCESS}};

const NamedInt srcBlendNames[] = {{"GL_ONE", GLS_SRCBLEND_ONE}, {"GL_ZERO", GLS_SRCBLEND_ZERO},
    {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR}, {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA}, {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA}, {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", static_cast<int>(GLS_SRCBLEND_ALPHA_SATURATE)}};
const NamedInt dstBlendNames[] = {{"GL_ONE", GLS_DSTBLEND_ONE}, {"GL_ZERO", GLS_DSTBLEND_ZERO},
    {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA}, {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA}, {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR}, {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR}};

const NamedInt waveNames[] = {{"sin", 1}, {"square", 2}, {"triangle", 3}, {"sawtooth", 4}, {"inversesawtooth", 5},
    {"noise", 6}};

template <size_t N>
const NamedInt* Lookup(const NamedInt (&table)[N], const char* word) {
    for (const NamedInt& entry : table) {
        if (!Br_stricmp(entry.name, word)) return &entry;
    }
    return nullptr;
}

bool Is(const char* token, const char* word) { return !Br_stricmp(token, word); }

float Clamp01(float v) {
    if (!(v >= 0.0f)) return 0.0f;   // also NaN
    return v > 1.0f ? 1.0f : v;
}

void ParseWaveForm(const char** text, waveForm_t& wave) {
    const char* token = COM_ParseExt(text, false);
    if (!token[0]) {
        Log::Warn("missing waveform parm in shader '%s'", shader.name);
        return;
    }
    const NamedInt* func = Lookup(waveNames, token);
    if (!func) Log::Warn("invalid genfunc name '%s' in shader '%s'", token, shader.name);
    wave.func = func ? func->value : 1;
    float* values[] = {&wave.base, &wave.amplitude, &wave.phase, &wave.frequency};
    for (float* v : values) {
        token = COM_ParseExt(text, false);
        if (!token[0]) {
            Log::Warn("missing waveform parm in shader '%s'", shader.name);
            return;
        }
        *v = static_cast<float>(std::atof(token));
    }
}

bool ParseVector(const char** text, float out[3]) {
    if (std::strcmp(COM_ParseExt(text, false), "(") != 0) {
        Log::Warn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        const char* token = COM_ParseExt(text, false);
        if (!token[0]) {
            Log::Warn("missing vector element in shader '%s'", shader.name);
            return false;
        }
        out[i] = static_cast<float>(std::atof(token));
    }
    if (std::strcmp(COM_ParseExt(text, false), ")") != 0) {
        Log::Warn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    return true;
}

bool ParseClampMode(const char* word, wrapType_t& wrap) {
    static const NamedInt modes[] = {{"clamp", WT_CLAMP}, {"edgeClamp", WT_EDGE_CLAMP}, {"zeroClamp", WT_ZERO_CLAMP},
        {"alphaZeroClamp", WT_ALPHA_ZERO_CLAMP}, {"noClamp", WT_REPEAT}};
    if (const NamedInt* m = Lookup(modes, word)) {
        wrap.s = wrap.t = m->value;
        return true;
    }
    if (word[0] == 's' || word[0] == 'S' || word[0] == 't' || word[0] == 'T') {
        if (const NamedInt* m = Lookup(modes, word + 1)) {
            (word[0] == 's' || word[0] == 'S' ? wrap.s : wrap.t) = m->value;
            return true;
        }
    }
    return false;
}

// Resolves a stage's map text into bundle 0: "$lightmap" makes a lightmap stage, "$white" the white image.
void LoadStageMap(shaderStage_t& stage, const char* mapText, const wrapType_t& wrap) {
    textureBundle_t& bundle = stage.bundle[0];
    if (Is(mapText, "$lightmap")) {
        stage.type = ST_LIGHTMAP;
        return;
    }
    if (Is(mapText, "$white") || Is(mapText, "$whiteimage") || Is(mapText, "*white")) {
        bundle.image[0] = builtinImages.whiteImage;
        bundle.numImages = 1;
        return;
    }
    ImageParams params;
    if (shader.noPicMip || stage.noPicMip) params.bits |= 0x1;
    if (shader.fitScreen || stage.fitScreen) params.bits |= 0x2;
    params.filterType = stage.overrideFilterType ? stage.filterType : shader.filterType;
    params.wrapType = wrap;
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    bundle.image[0] = R_FindImageFile(mapText, params);
    if (!bundle.image[0]) {
        Log::Warn("Couldn't find image file '%s'", mapText);
        return;
    }
    bundle.numImages = 1;
}

// Reads the rest of the line as one map text (at most 1023 characters).
void RestOfLine(const char** text, char out[1024]) {
    out[0] = '\0';
    for (;;) {
        const char* before = *text;
        const char* token = COM_ParseExt(text, false);
        if (!token[0]) break;
        // A stage written on one line ends the map text at its closing brace.
        if (!std::strcmp(token, "}")) {
            *text = before;
            break;
        }
        if (out[0]) Br_strcat(out, 1024, " ");
        if (std::strlen(out) + std::strlen(token) >= 1023) break;
        Br_strcat(out, 1024, token);
    }
}

bool ParseStage(int slot, const char** text) {
    shaderStage_t& stage = stages[slot];
    uint32_t srcBlend = 0, dstBlend = 0, depthMaskBits = GLS_DEPTHMASK_TRUE, atestBits = 0, depthFuncBits = 0;
    bool depthMaskExplicit = false;
    char mapText[1024] = "";
    wrapType_t wrap = shader.wrapType;

    for (;;) {
        const char* token = COM_ParseExt(text, true);
        if (!token[0]) {
            Log::Warn("no matching '}' found");
            return false;
        }
        if (!std::strcmp(token, "}")) break;
        if (Is(token, "map") || Is(token, "lightmap") || Is(token, "clampmap")) {
            if (Is(token, "clampmap")) wrap = {WT_CLAMP, WT_CLAMP};
            RestOfLine(text, mapText);
            if (!mapText[0]) {
                Log::Warn("missing parameter for '%s' keyword in shader '%s'", token, shader.name);
                return false;
            }
        } else if (Is(token, "blendFunc")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) {
                Log::Warn("missing parm for blendFunc in shader '%s'", shader.name);
                continue;
            }
            if (Is(token, "add")) {
                srcBlend = GLS_SRCBLEND_ONE;
                dstBlend = GLS_DSTBLEND_ONE;
            } else if (Is(token, "filter")) {
                srcBlend = GLS_SRCBLEND_DST_COLOR;
                dstBlend = GLS_DSTBLEND_ZERO;
            } else if (Is(token, "blend")) {
                srcBlend = GLS_SRCBLEND_SRC_ALPHA;
                dstBlend = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
            } else {
                const NamedInt* src = Lookup(srcBlendNames, token);
                if (!src) Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", token, shader.name);
                srcBlend = src ? src->value : static_cast<int>(GLS_SRCBLEND_ONE);
                token = COM_ParseExt(text, false);
                if (!std::strcmp(token, ",")) token = COM_ParseExt(text, false);
                if (!token[0]) {
                    Log::Warn("missing parm for blend in shader '%s'", shader.name);
                    continue;
                }
                const NamedInt* dst = Lookup(dstBlendNames, token);
                if (!dst) Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", token, shader.name);
                dstBlend = dst ? dst->value : static_cast<int>(GLS_DSTBLEND_ONE);
            }
            if (!depthMaskExplicit) depthMaskBits = 0;
        } else if (Is(token, "depthWrite")) {
            depthMaskBits = GLS_DEPTHMASK_TRUE;
            depthMaskExplicit = true;
        } else if (Is(token, "depthFunc")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) {
                Log::Warn("missing parameter for 'depthfunc' keyword in shader '%s'", shader.name);
                return false;
            }
            if (Is(token, "lequal")) depthFuncBits = 0;
            else if (Is(token, "equal")) depthFuncBits = GLS_DEPTHFUNC_EQUAL;
            else Log::Warn("unknown depthfunc '%s' in shader '%s'", token, shader.name);
        } else if (Is(token, "alphaFunc")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) {
                Log::Warn("missing parameter for 'alphaFunc' keyword in shader '%s'", shader.name);
                return false;
            }
            static const NamedInt tests[] = {{"GT0", static_cast<int>(GLS_ATEST_GT_0)},
                {"LT128", static_cast<int>(GLS_ATEST_LT_128)}, {"GE128", static_cast<int>(GLS_ATEST_GE_128)},
                {"LTENT", static_cast<int>(GLS_ATEST_LT_ENT)}, {"GTENT", static_cast<int>(GLS_ATEST_GT_ENT)}};
            const NamedInt* t = Lookup(tests, token);
            if (!t) Log::Warn("invalid alphaFunc name '%s' in shader '%s'", token, shader.name);
            atestBits = t ? static_cast<uint32_t>(t->value) : 0;
        } else if (Is(token, "rgbGen")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) Log::Warn("missing parameters for rgbGen in shader '%s'", shader.name);
            else if (Is(token, "wave")) {
                ParseWaveForm(text, stage.rgbWave);
                stage.rgbGen = CGEN_WAVEFORM;
            } else if (Is(token, "const")) {
                float color[3] = {};
                ParseVector(text, color);
                for (int i = 0; i < 3; i++) stage.constantColor[i] = static_cast<uint8_t>(Clamp01(color[i]) * 255.0f);
                stage.rgbGen = CGEN_CONST;
            } else if (Is(token, "identity")) stage.rgbGen = CGEN_IDENTITY;
            else if (Is(token, "identityLighting")) stage.rgbGen = CGEN_IDENTITY_LIGHTING;
            else if (Is(token, "entity")) stage.rgbGen = CGEN_ENTITY;
            else if (Is(token, "oneMinusEntity")) stage.rgbGen = CGEN_ONE_MINUS_ENTITY;
            else if (Is(token, "vertex")) {
                stage.rgbGen = CGEN_VERTEX;
                if (stage.alphaGen == AGEN_IDENTITY) stage.alphaGen = AGEN_VERTEX;
            } else if (Is(token, "exactVertex")) stage.rgbGen = CGEN_VERTEX;
            else if (Is(token, "lightingDiffuse")) {
                stage.rgbGen = CGEN_IDENTITY_LIGHTING;
                stage.type = ST_DIFFUSEMAP;
            } else if (Is(token, "oneMinusVertex")) stage.rgbGen = CGEN_ONE_MINUS_VERTEX;
            else Log::Warn("unknown rgbGen parameter '%s' in shader '%s'", token, shader.name);
        } else if (Is(token, "alphaGen")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) Log::Warn("missing parameters for alphaGen in shader '%s'", shader.name);
            else if (Is(token, "wave")) {
                ParseWaveForm(text, stage.alphaWave);
                stage.alphaGen = AGEN_WAVEFORM;
            } else if (Is(token, "const")) {
                stage.constantColor[3] =
                    static_cast<uint8_t>(Clamp01(static_cast<float>(std::atof(COM_ParseExt(text, false)))) * 255.0f);
                stage.alphaGen = AGEN_CONST;
            } else if (Is(token, "identity")) stage.alphaGen = AGEN_IDENTITY;
            else if (Is(token, "entity")) stage.alphaGen = AGEN_ENTITY;
            else if (Is(token, "oneMinusEntity")) stage.alphaGen = AGEN_ONE_MINUS_ENTITY;
            else if (Is(token, "vertex")) stage.alphaGen = AGEN_VERTEX;
            else if (Is(token, "oneMinusVertex")) stage.alphaGen = AGEN_ONE_MINUS_VERTEX;
            else if (Is(token, "lightingSpecular"))
                Log::Warn("alphaGen lightingSpecular keyword not supported in shader '%s'", shader.name);
            else if (Is(token, "portal")) {
                stage.alphaGen = AGEN_PORTAL;
                stage.type = ST_PORTALMAP;
                token = COM_ParseExt(text, false);
                if (token[0]) shader.portalRange = static_cast<float>(std::atof(token));
            } else Log::Warn("unknown alphaGen parameter '%s' in shader '%s'", token, shader.name);
        } else if (Is(token, "tcGen") || Is(token, "texGen")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) Log::Warn("missing texGen parm in shader '%s'", shader.name);
            else if (Is(token, "environment")) stage.tcGen_Environment = true;
            else if (Is(token, "lightmap")) stage.tcGen_Lightmap = true;
            else if (Is(token, "texture") || Is(token, "base")) {
            } else if (Is(token, "reflect")) stage.type = ST_REFLECTIONMAP;
            else if (Is(token, "skybox")) stage.type = ST_SKYBOXMAP;
            else {
                Log::Warn("unknown tcGen keyword '%s' not supported in shader '%s'", token, shader.name);
                SkipRestOfLine(text);
            }
        } else if (Is(token, "tcMod")) {
            textureBundle_t& bundle = stage.bundle[0];
            // A fifth modifier is ignored rather than ending the game.
            if (bundle.numTexMods == MAX_TEXMODS) {
                Log::Warn("too many tcMod stages in shader '%s'", shader.name);
                SkipRestOfLine(text);
                continue;
            }
            texModInfo_t& mod = bundle.texMods[bundle.numTexMods];
            mod = {};
            token = COM_ParseExt(text, false);
            static const NamedInt kinds[] = {{"transform", 1}, {"turb", 2}, {"scroll", 3}, {"scale", 4},
                {"stretch", 5}, {"rotate", 6}, {"entityTranslate", 7}, {"centerScale", 10}, {"shear", 11}};
            const NamedInt* kind = Lookup(kinds, token);
            if (!kind) {
                Log::Warn("unknown tcMod '%s' in shader '%s'", token, shader.name);
                return false;
            }
            mod.type = kind->value;
            if (mod.type == 5) ParseWaveForm(text, mod.wave);
            SkipRestOfLine(text);
            bundle.numTexMods++;
        } else if (ParseClampMode(token, wrap)) {
            stage.overrideWrapType = true;
            stage.wrapType = wrap;
        } else if (Is(token, "noPicMip")) {
            stage.noPicMip = true;
        } else if (Is(token, "nearest")) {
            stage.overrideFilterType = true;
            stage.filterType = FT_NEAREST;
        } else if (Is(token, "linear")) {
            stage.overrideFilterType = true;
            stage.filterType = FT_LINEAR;
            stage.noPicMip = true;
        } else {
            Log::Warn("unknown shader stage parameter '%s' in shader '%s'", token, shader.name);
            SkipRestOfLine(text);
        }
    }

    if (stage.rgbGen == CGEN_BAD) {
        bool lit = srcBlend == 0 || srcBlend == GLS_SRCBLEND_ONE || srcBlend == GLS_SRCBLEND_SRC_ALPHA;
        stage.rgbGen = lit ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
    }
    if (mapText[0]) LoadStageMap(stage, mapText, wrap);
    uint32_t blendBits = srcBlend | dstBlend;
    if (srcBlend == GLS_SRCBLEND_ONE && dstBlend == GLS_DSTBLEND_ZERO) {
        blendBits = 0;
        depthMaskBits = GLS_DEPTHMASK_TRUE;
    }
    stage.stateBits = blendBits | depthMaskBits | atestBits | depthFuncBits;
    if (atestBits) shader.alphaTest = true;
    return true;
}

// Lightmap and light-style stages are kept only in the light modes that draw them.
bool RetainStage(shaderStage_t& stage) {
    legacyCvar_t* lightStyles = Cvar_Find("r_lightStyles");
    bool mapMode = r_lightMode.Get() == MAP;
    bool styles = mapMode && lightStyles && lightStyles->intValue;
    if (stage.type == ST_LIGHTMAP) {
        if (stage.tcGen_Lightmap &&
            (stage.stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) == (GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE)) {
            stage.type = ST_STYLELIGHTMAP;
        } else {
            return mapMode;
        }
    } else if (stage.tcGen_Lightmap) {
        stage.type = ST_STYLECOLORMAP;
    }
    if (stage.type == ST_STYLELIGHTMAP || stage.type == ST_STYLECOLORMAP) return styles;
    return true;
}

bool ParseSort(const char** text) {
    const char* token = COM_ParseExt(text, false);
    if (!token[0]) {
        Log::Warn("missing sort parameter in shader '%s'", shader.name);
        return true;
    }
    if (const NamedInt* named = Lookup(sortNames, token)) {
        shader.sort = static_cast<float>(named->value);
        return true;
    }
    // A typo must not give the sort that makes every view drop; keep the automatic one.
    float value = static_cast<float>(std::atof(token));
    if (!(value > 0.0f) || !std::isfinite(value)) {
        Log::Warn("invalid sort parameter '%s' in shader '%s'", token, shader.name);
        return true;
    }
    shader.sort = value;
    return true;
}

bool IsSurfaceParm(const char* name) {
    static const NamedInt parms[] = {{"fog", 0x40}, {"sky", 0}, {"nodraw", 0}, {"trans", 0}, {"water", 0x20},
        {"slime", 0x10}, {"lava", 0x8}, {"nolightmap", 0}, {"nonsolid", 0}, {"playerclip", 0}};
    const NamedInt* p = Lookup(parms, name);
    if (!p) return false;
    shader.contentFlags |= p->value;
    return true;
}

} // namespace

bool ParseShader(const char** text) {
    const char* token = COM_ParseExt(text, true);
    if (std::strcmp(token, "{") != 0) {
        Log::Warn("no preceding '}' in shader %s", shader.name);
        return false;
    }
    for (;;) {
        token = COM_ParseExt(text, true);
        if (!token[0]) {
            Log::Warn("no concluding '}' in shader %s", shader.name);
            return false;
        }
        if (!std::strcmp(token, "}")) return true;
        if (!std::strcmp(token, "{")) {
            if (numStages >= MAX_SCRIPT_STAGES) {
                Log::Warn("too many stages in shader %s", shader.name);
                return false;
            }
            // A dropped stage left its slot dirty; start every stage from a clean one.
            R_ClearStage(numStages);
            if (!ParseStage(numStages, text)) return false;
            stages[numStages].active = true;
            if (RetainStage(stages[numStages])) numStages++;
            else stages[numStages].active = false;
            continue;
        }
        if (!Br_strnicmp(token, "qer", 3) || Is(token, "description") || Is(token, "renderbump") ||
            Is(token, "guiSurf") || !Br_strnicmp(token, "q3map", 5) || !Br_strnicmp(token, "brume3map", 9) ||
            Is(token, "tesssize") || Is(token, "light")) {
            SkipRestOfLine(text);
        } else if (Is(token, "sort")) {
            ParseSort(text);
        } else if (Is(token, "noShadows")) {
            shader.noShadows = true;
        } else if (Is(token, "translucent")) {
            shader.translucent = true;
        } else if (Is(token, "forceOpaque")) {
            shader.forceOpaque = true;
        } else if (Is(token, "nomipmap") || Is(token, "nomipmaps")) {
            shader.noPicMip = true;
            shader.filterType = FT_LINEAR;
        } else if (Is(token, "nopicmip")) {
            shader.noPicMip = true;
        } else if (Is(token, "fitScreen")) {
            shader.fitScreen = true;
        } else if (Is(token, "polygonOffset")) {
            shader.polygonOffset = true;
            token = COM_ParseExt(text, false);
            if (token[0]) shader.polygonOffsetValue = static_cast<float>(std::atof(token));
        } else if (Is(token, "entityMergable")) {
            shader.entityMergable = true;
        } else if (Is(token, "noFog")) {
            shader.noFog = true;
        } else if (Is(token, "portal") || Is(token, "mirror")) {
            shader.sort = SS_PORTAL;
            shader.isPortal = true;
            token = Is(token, "portal") ? COM_ParseExt(text, false) : "";
            if (token[0]) shader.portalRange = static_cast<float>(std::atof(token));
        } else if (Is(token, "fogParms")) {
            if (!ParseVector(text, shader.fogParms.color)) return false;
            token = COM_ParseExt(text, false);
            if (!token[0]) Log::Warn("missing parm for 'fogParms' keyword in shader '%s'", shader.name);
            else shader.fogParms.depthForOpaque = static_cast<float>(std::atof(token));
            shader.sort = SS_FOG;
            SkipRestOfLine(text);
        } else if (Is(token, "skyParms")) {
            shader.isSky = true;
            COM_ParseExt(text, false);
            token = COM_ParseExt(text, false);
            shader.skyCloudHeight = token[0] ? static_cast<float>(std::atof(token)) : 0.0f;
            if (shader.skyCloudHeight == 0.0f) shader.skyCloudHeight = 512.0f;
            SkipRestOfLine(text);
        } else if (Is(token, "cull")) {
            token = COM_ParseExt(text, false);
            if (!token[0]) Log::Warn("missing cull parms in shader '%s'", shader.name);
            else if (Is(token, "none") || Is(token, "twoSided") || Is(token, "disable")) shader.cullType = CT_TWO_SIDED;
            else if (Is(token, "back") || Is(token, "backside") || Is(token, "backsided")) shader.cullType = CT_BACK_SIDED;
            else Log::Warn("invalid cull parm '%s' in shader '%s'", token, shader.name);
        } else if (Is(token, "twoSided")) {
            shader.cullType = CT_TWO_SIDED;
        } else if (Is(token, "backSided")) {
            shader.cullType = CT_BACK_SIDED;
        } else if (ParseClampMode(token, shader.wrapType)) {
        } else if (Is(token, "surfaceParm")) {
            IsSurfaceParm(COM_ParseExt(text, false));
        } else if (Is(token, "deformVertexes") || Is(token, "deform")) {
            SkipRestOfLine(text);
        } else if (IsSurfaceParm(token)) {
        } else if (!Br_strnicmp(token, "dp", 2)) {
            Log::Warn("disabled DarkPlaces shader parameter '%s' in '%s'", token, shader.name);
            SkipRestOfLine(text);
        } else {
            Log::Warn("unknown general shader parameter '%s' in '%s'", token, shader.name);
            SkipRestOfLine(text);
        }
    }
}
