// The parser of one braced stage: its images, blending and depth state, colour, alpha and texture-coordinate
// generators, texture modifiers, expressions and lighting parameters.
#include "renderer/assets/shade/tr_shader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/assets/cinematic/tr_cinematic.h"
#include "renderer/assets/Assets.h"

namespace {

// Ignores letter case, like its namesake in the shader parser. The closing brace is tested with
// strcmp instead.
bool Is(const char* token, const char* word) { return !Br_stricmp(token, word); }

float Clamp01(float v) {
    // The comparison is negated because NaN fails every comparison and would otherwise be returned
    // as it is.
    if (!(v >= 0.0f)) return 0.0f;   // also NaN
    return v > 1.0f ? 1.0f : v;
}

// Text that is not a number gives 0, so a mistyped normalScale value flattens that channel without
// an error.
float ToFloat(const char* token) { return static_cast<float>(std::atof(token)); }

// The source and destination tables differ because a factor has different bits on each side and
// some factors exist on one side only. GL_DST_COLOR is known only as a source and GL_SRC_COLOR
// only as a destination; in the other place they are unknown and become GL_ONE.
const namedValue_t srcBlendNames[] = {{"GL_ONE", GLS_SRCBLEND_ONE}, {"GL_ZERO", GLS_SRCBLEND_ZERO},
    {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR}, {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA}, {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA}, {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", static_cast<int>(GLS_SRCBLEND_ALPHA_SATURATE)}};
const namedValue_t dstBlendNames[] = {{"GL_ONE", GLS_DSTBLEND_ONE}, {"GL_ZERO", GLS_DSTBLEND_ZERO},
    {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA}, {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA}, {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR}, {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR}};


// Combines shader-wide and stage settings as they stand at the moment of the call. The two flags
// are on if either side asks for them, while the stage's filter replaces the shader's once
// overrideFilterType is set. The wrap type is left for the caller.
ImageParams StageImageParams(const shaderStage_t& stage) {
    ImageParams params;
    if (stage.noPicMip || shader.noPicMip) params.bits |= IF_NOPICMIP;
    if (stage.fitScreen || shader.fitScreen) params.bits |= IF_FITSCREEN;
    params.filterType = stage.overrideFilterType ? stage.filterType : shader.filterType;
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    return params;
}

// The parser locals of one stage.
struct StageState {
    // Zero means that no blend line has set the factor yet, and R_ParseShaderStage treats it as no
    // blending.
    uint32_t srcBlend = 0, dstBlend = 0;
    // Depth is written unless a blend or "maskDepth" clears this.
    uint32_t depthMaskBits = GLS_DEPTHMASK_TRUE;
    // Set by "depthwrite" to keep later blend lines from clearing the depth mask, and taken back
    // by "maskDepth".
    bool depthMaskExplicit = false;
    // Each of these holds one field of the final state word. They stay apart until the closing
    // brace so that a repeated keyword can replace its own field without touching the rest.
    uint32_t atestBits = 0, depthFuncBits = 0, polyModeBits = 0, colorMaskBits = 0;
    // The image text waits here until the closing brace, because the stage type it is loaded with
    // can still be changed by later lines.
    char mapText[MAP_TEXT_SIZE] = "";
    bool hasMapText = false;
};

bool ParseStageMapText(const char** text, StageState& st) {
    // A second "map" or "lightmap" line in the stage overwrites the text of the first, so only the
    // last one is loaded.
    if (!R_ParseMapText(text, st.mapText)) return false;
    st.hasMapText = true;
    return true;
}

bool IsColorStage(const shaderStage_t& stage) {
    return stage.type == ST_COLORMAP || stage.type == ST_DIFFUSEMAP || stage.type == ST_COLLAPSE_COLORMAP ||
           stage.type == ST_COLLAPSE_DIFFUSEMAP;
}

// Blended colour stages write no depth unless "depthwrite" came first.
void ApplyBlendDepthRule(const shaderStage_t& stage, StageState& st) {
    // This runs once per blend line and judges the stage by its type and collapseType at that
    // moment. A "depthwrite" further down still brings the depth write back, because it sets the
    // bits itself.
    if (st.depthMaskExplicit) return;
    // Other kinds, such as light or normal maps, keep their depth write unless the stage also
    // packs several maps together.
    if (!IsColorStage(stage) && !stage.collapseType) return;
    // ONE and ZERO simply replace what is there, which is the same as no blending, so depth must
    // still be written.
    if (st.srcBlend == GLS_SRCBLEND_ONE && st.dstBlend == GLS_DSTBLEND_ZERO) return;
    st.depthMaskBits = 0;
}

// Accepts three forms: a short name such as "add", a map type that changes the stage and leaves
// the factors alone, or a pair of GL factors. They are tried in that order.
void ParseBlend(const char** text, shaderStage_t& stage, StageState& st) {
    std::string word = R_LineToken(text);
    if (word.empty()) {
        Log::Warn("missing parm for blend in shader '%s'", shader.name);
        return;
    }
    const char* w = word.c_str();
    struct Short {
        const char* name;
        uint32_t src, dst;
    };
    // Each row gives the source and destination factor. "filter" yields source times destination,
    // and "none" multiplies the source by 0 and the destination by 1, which leaves the picture as
    // it was.
    static const Short shorts[] = {{"add", GLS_SRCBLEND_ONE, GLS_DSTBLEND_ONE},
        {"filter", GLS_SRCBLEND_DST_COLOR, GLS_DSTBLEND_ZERO}, {"modulate", GLS_SRCBLEND_DST_COLOR, GLS_DSTBLEND_ZERO},
        {"blend", GLS_SRCBLEND_SRC_ALPHA, GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"none", GLS_SRCBLEND_ZERO, GLS_DSTBLEND_ONE}};
    for (const Short& s : shorts) {
        if (!Is(w, s.name)) continue;
        st.srcBlend = s.src;
        st.dstBlend = s.dst;
        ApplyBlendDepthRule(stage, st);
        return;
    }
    static const namedValue_t typeForms[] = {{"diffuseMap", ST_DIFFUSEMAP}, {"normalMap", ST_NORMALMAP},
        {"bumpMap", ST_NORMALMAP}, {"specularMap", ST_SPECULARMAP}, {"physicalMap", ST_PHYSICALMAP},
        {"glowMap", ST_GLOWMAP}};
    if (const namedValue_t* form = R_LookupName(typeForms, w)) {
        if (Is(w, "bumpMap")) {
            Log::Warn("deprecated Orvex4 blend parameter '%s' in shader '%s', better use 'normalMap' keyword in "
                      "place of 'map' keyword and pack related textures within the same stage", w, shader.name);
        } else {
            Log::Warn("deprecated Orvex4 blend parameter '%s' in shader '%s', better use it in place of 'map' "
                      "keyword and pack related textures within the same stage", w, shader.name);
        }
        // Here the word says what the image is, so the blend factors from an earlier line stay in
        // force.
        stage.type = form->value;
        if (form->value == ST_NORMALMAP) R_SetDefaultNormalFormat(stage);
        // The stage may have become a colour stage only now, after its blend line was judged under
        // the old type. The depth rule is therefore applied again, provided both factors are
        // already set.
        if (st.srcBlend && st.dstBlend && (form->value == ST_DIFFUSEMAP || stage.collapseType)) {
            ApplyBlendDepthRule(stage, st);
        }
        return;
    }
    const namedValue_t* src = R_LookupName(srcBlendNames, w);
    if (!src) Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", w, shader.name);
    // An unknown name is replaced instead of failing the stage, so the second factor is still read
    // from its proper place.
    st.srcBlend = src ? static_cast<uint32_t>(src->value) : GLS_SRCBLEND_ONE;
    const char* token = R_LineToken(text);
    // A comma standing alone between the factors is optional, so "GL_ONE , GL_ZERO" reads like
    // "GL_ONE GL_ZERO".
    if (!std::strcmp(token, ",")) token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parm for blend in shader '%s'", shader.name);
        // The new source factor stays, paired with whatever destination was set before, and the
        // depth rule is not applied.
        return;
    }
    const namedValue_t* dst = R_LookupName(dstBlendNames, token);
    if (!dst) Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", token, shader.name);
    st.dstBlend = dst ? static_cast<uint32_t>(dst->value) : GLS_DSTBLEND_ONE;
    // Needs both factors, so it cannot run before the second one is known.
    ApplyBlendDepthRule(stage, st);
}

void ParseStageKind(const char** text, shaderStage_t& stage) {
    const char* token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameters for stage in shader '%s'", shader.name);
        return;
    }
    static const namedValue_t deprecated[] = {{"diffuseMap", ST_DIFFUSEMAP}, {"normalMap", ST_NORMALMAP},
        {"bumpMap", ST_NORMALMAP}, {"specularMap", ST_SPECULARMAP}, {"physicalMap", ST_PHYSICALMAP},
        {"glowMap", ST_GLOWMAP}, {"reflectionMap", ST_REFLECTIONMAP}};
    static const namedValue_t others[] = {{"refractionMap", ST_REFRACTIONMAP}, {"dispersionMap", ST_DISPERSIONMAP},
        {"skyboxMap", ST_SKYBOXMAP}, {"screenMap", ST_SCREENMAP}, {"portalMap", ST_PORTALMAP},
        {"heathazeMap", ST_HEATHAZEMAP}, {"liquidMap", ST_LIQUIDMAP}, {"attenuationMapXY", ST_ATTENUATIONMAP_XY},
        {"attenuationMapZ", ST_ATTENUATIONMAP_XZ}};
    // The two tables have the same effect on the stage. The first only exists so that its words
    // draw a warning.
    const namedValue_t* kind = R_LookupName(deprecated, token);
    if (kind) {
        if (Is(token, "bumpMap")) {
            Log::Warn("deprecated Lumora stage parameter '%s' in shader '%s', better use 'normalMap' keyword in "
                      "place of 'map' keyword and pack related textures within the same stage", token, shader.name);
        } else {
            Log::Warn("deprecated Lumora stage parameter '%s' in shader '%s', better use it in place of 'map' keyword "
                      "and pack related textures within the same stage", token, shader.name);
        }
    } else {
        kind = R_LookupName(others, token);
    }
    if (!kind) {
        Log::Warn("unknown stage parameter '%s' in shader '%s'", token, shader.name);
        return;
    }
    // Only the type changes; the image comes from the "map" line, which is loaded at the closing
    // brace and so may stand before or after this one.
    stage.type = kind->value;
    // These three kinds read a normal map and therefore need channel directions. A normalFormat
    // line that came earlier is kept.
    if (kind->value == ST_NORMALMAP || kind->value == ST_HEATHAZEMAP || kind->value == ST_LIQUIDMAP) {
        R_SetDefaultNormalFormat(stage);
    }
}

void ParseRgbGen(const char** text, shaderStage_t& stage) {
    const char* token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameters for rgbGen in shader '%s'", shader.name);
    } else if (Is(token, "wave")) {
        R_ParseWaveForm(text, stage.rgbWave);
        // Set even when the waveform was incomplete, since R_ParseWaveForm reports problems only
        // in the log.
        stage.rgbGen = CGEN_WAVEFORM;
    } else if (Is(token, "const")) {
        // Starts as black because the result of R_ParseVector is ignored: "( 1 0.5" with nothing
        // after it still gives 1, 0.5 and 0.
        float color[3] = {};
        R_ParseVector(text, color);
        // Out-of-range values would wrap around in the byte.
        for (int i = 0; i < 3; i++) stage.constantColor[i] = static_cast<uint8_t>(Clamp01(color[i]) * 255.0f);
        stage.rgbGen = CGEN_CONST;
    } else if (Is(token, "identity")) {
        stage.rgbGen = CGEN_IDENTITY;
    } else if (Is(token, "identityLighting")) {
        stage.rgbGen = CGEN_IDENTITY_LIGHTING;
    } else if (Is(token, "entity")) {
        stage.rgbGen = CGEN_ENTITY;
    } else if (Is(token, "oneMinusEntity")) {
        stage.rgbGen = CGEN_ONE_MINUS_ENTITY;
    } else if (Is(token, "vertex")) {
        stage.rgbGen = CGEN_VERTEX;
        // Alpha follows the vertex colour only while it is still at identity, so an alphaGen
        // chosen earlier is not lost. "exactVertex" leaves alpha alone.
        if (stage.alphaGen == AGEN_IDENTITY) stage.alphaGen = AGEN_VERTEX;
    } else if (Is(token, "exactVertex")) {
        stage.rgbGen = CGEN_VERTEX;
    } else if (Is(token, "lightingDiffuse")) {
        stage.rgbGen = CGEN_IDENTITY_LIGHTING;
        // Besides the colour generator this turns the stage into a diffuse map, so it also affects
        // how the image is loaded at the end.
        stage.type = ST_DIFFUSEMAP;
    } else if (Is(token, "oneMinusVertex")) {
        stage.rgbGen = CGEN_ONE_MINUS_VERTEX;
    } else {
        Log::Warn("unknown rgbGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

void ParseAlphaGen(const char** text, shaderStage_t& stage) {
    const char* token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameters for alphaGen in shader '%s'", shader.name);
    } else if (Is(token, "wave")) {
        R_ParseWaveForm(text, stage.alphaWave);
        stage.alphaGen = AGEN_WAVEFORM;
    } else if (Is(token, "const")) {
        // A missing number leaves 0, which makes the constant fully transparent.
        float alpha = 0.0f;
        R_ParseNumber(text, alpha);
        // Goes in the fourth byte of the same constant that "rgbGen const" fills, so the two lines
        // do not disturb each other. 0.25 becomes 63, from 63.75.
        stage.constantColor[3] = static_cast<uint8_t>(Clamp01(alpha) * 255.0f);
        stage.alphaGen = AGEN_CONST;
    } else if (Is(token, "identity")) {
        stage.alphaGen = AGEN_IDENTITY;
    } else if (Is(token, "entity")) {
        stage.alphaGen = AGEN_ENTITY;
    } else if (Is(token, "oneMinusEntity")) {
        stage.alphaGen = AGEN_ONE_MINUS_ENTITY;
    } else if (Is(token, "vertex")) {
        stage.alphaGen = AGEN_VERTEX;
    } else if (Is(token, "oneMinusVertex")) {
        stage.alphaGen = AGEN_ONE_MINUS_VERTEX;
    } else if (Is(token, "lightingSpecular")) {
        Log::Warn("alphaGen lightingSpecular keyword not supported in shader '%s'", shader.name);
    } else if (Is(token, "portal")) {
        stage.alphaGen = AGEN_PORTAL;
        stage.type = ST_PORTALMAP;
        float range;
        // The range belongs to the whole shader. It replaces one given by the shader-level
        // "portal" keyword or by an earlier stage.
        if (R_ParseNumber(text, range)) shader.portalRange = range;
    } else {
        Log::Warn("unknown alphaGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

// The next of the stage's four texture modifiers; a fifth ends the game.
texModInfo_t* NextTexMod(shaderStage_t& stage) {
    // The returned slot is cleared but not yet counted. The caller raises numTexMods once it has
    // filled the slot, so a tcMod that fails leaves the number as it was. Plain tcMod lines and
    // the expression forms draw on the same slots.
    textureBundle_t& bundle = stage.bundle[0];
    if (bundle.numTexMods >= MAX_TEXMODS) Sys::Drop("ERROR: too many tcMod stages in shader '%s'", shader.name);
    texModInfo_t* mod = &bundle.texMods[bundle.numTexMods];
    *mod = {};
    return mod;
}

void SetIdentity(float m[16]) {
    // In a 4 by 4 matrix stored as 16 floats the diagonal lies at 0, 5, 10 and 15, the multiples
    // of 5.
    for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// "tcMod" and its numbers; false fails the stage.
bool ParseTexMod(const char** text, shaderStage_t& stage) {
    texModInfo_t* mod = NextTexMod(stage);
    std::string kind = R_LineToken(text);
    const char* k = kind.c_str();
    // Done for each kind, because "transform" overwrites six elements and relies on the other ten
    // being those of the identity.
    SetIdentity(mod->matrix);
    if (Is(k, "turb")) {
        mod->type = TMOD_TURBULENT;
        // The order on the line is base, amplitude, phase, frequency, without a function name. The
        // first number is read apart from the others only to give a different message.
        if (!R_ParseNumber(text, mod->wave.base)) {
            Log::Warn("missing tcMod turb parms in shader '%s'", shader.name);
            return false;
        }
        if (!R_ParseNumbers(text, {&mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency})) {
            Log::Warn("missing tcMod turb in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "scale")) {
        mod->type = TMOD_SCALE;
        if (!R_ParseNumbers(text, {&mod->scale[0], &mod->scale[1]})) {
            Log::Warn("missing scale parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "scroll")) {
        mod->type = TMOD_SCROLL;
        if (!R_ParseNumbers(text, {&mod->scroll[0], &mod->scroll[1]})) {
            Log::Warn("missing scale scroll parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "stretch")) {
        mod->type = TMOD_STRETCH;
        // R_ParseWaveForm cannot report failure, so an empty line has to be caught before it is
        // called. A waveform that merely lacks some numbers is warned about there and accepted.
        if (R_AtEndOfLine(text)) {
            Log::Warn("missing stretch parms in shader '%s'", shader.name);
            return false;
        }
        R_ParseWaveForm(text, mod->wave);
    } else if (Is(k, "transform")) {
        mod->type = TMOD_TRANSFORM;
        float* m = mod->matrix;
        // The first four numbers fill the 2 by 2 part and the last two the offset. For example, "1
        // 0 0 1 0.5 0" keeps the scale at 1 and puts a shift of 0.5 in m[12].
        if (!R_ParseNumbers(text, {&m[0], &m[1], &m[4], &m[5], &m[12], &m[13]})) {
            Log::Warn("missing transform parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "rotate")) {
        mod->type = TMOD_ROTATE;
        if (!R_ParseNumber(text, mod->rotateSpeed)) {
            Log::Warn("missing tcMod rotate parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "entityTranslate")) {
        mod->type = TMOD_ENTITY_TRANSLATE;
    } else {
        Log::Warn("unknown tcMod '%s' in shader '%s'", k, shader.name);
        // Unlike most unknown words in a stage this is fatal: the stage fails, and ParseShader
        // then rejects the whole shader.
        return false;
    }
    // Reached only when every parameter that the kind needs was read.
    stage.bundle[0].numTexMods++;
    // Extra numbers after the expected ones are ignored instead of being taken for keywords.
    SkipRestOfLine(text);
    return true;
}

// "scroll", "scale", "centerScale", "shear" (two expressions) and "rotate" (one).
void ParseExpressionTexMod(const char** text, shaderStage_t& stage, int type) {
    texModInfo_t* mod = NextTexMod(stage);
    SetIdentity(mod->matrix);
    mod->type = type;
    // A rotation needs a single value, so only rExp is read. The other kinds read s first and then
    // t from the same line.
    if (type == TMOD_ROTATE2) {
        R_ParseExpression(text, mod->rExp);
    } else {
        R_ParseExpression(text, mod->sExp);
        R_ParseExpression(text, mod->tExp);
    }
    stage.bundle[0].numTexMods++;
}

void ParseNormalFormat(const char** text, shaderStage_t& stage) {
    // Position decides the channel: the first word must be X or -X, the second Y or -Y, the third
    // Z or -Z. Only the direction can be changed, so "Y X Z" is rejected.
    static const char* const channels[] = {"X", "Y", "Z"};
    // Collected here first, so a line that breaks off or holds a wrong word leaves the stage's
    // format untouched.
    int8_t format[3];
    for (int i = 0; i < 3; i++) {
        const char* token = R_LineWord(text);
        if (!token[0]) {
            Log::Warn("missing normalFormat parm in shader '%s'", shader.name);
            SkipRestOfLine(text);
            return;
        }
        if (Is(token, channels[i])) {
            // The format holds 1 or -1, so its first entry is not zero once a line was accepted.
            // R_SetDefaultNormalFormat depends on that.
            format[i] = 1;
        } else if (token[0] == '-' && Is(token + 1, channels[i])) {
            format[i] = -1;
        } else {
            Log::Warn("unknown normalFormat parm in shader '%s': '%s'", shader.name, token);
            SkipRestOfLine(text);
            return;
        }
    }
    // "X -Y Z" stores 1, -1, 1, which equals the default.
    std::memcpy(stage.normalFormat, format, sizeof(format));
    SkipRestOfLine(text);
}

void ParseNormalScale(const char** text, shaderStage_t& stage) {
    for (int i = 0; i < 3; i++) {
        std::string token = R_LineToken(text);
        if (token.empty()) {
            // The third number is optional and becomes 1 without a warning, so "2 2" gives 2 2 1.
            // A missing first or second number is warned about and keeps its old value.
            if (i < 2) Log::Warn("missing normalScale parm in shader '%s'", shader.name);
            else stage.normalScale[2] = 1.0f;
            if (i < 2) continue;
            break;
        }
        float value = ToFloat(token.c_str());
        if (value < 0.0f) {
            Log::Warn("not recommended negative normalScale parm in shader '%s': '%f', better use 'normalFormat' to "
                      "swap normal map channel direction", shader.name, value);
        }
        // A negative value is stored as written; the message above is only advice.
        stage.normalScale[i] = value;
    }
    SkipRestOfLine(text);
}

void WarnCollapsed(const shaderStage_t& stage, const char* keyword) {
    // Warns and nothing more, so the keyword still takes effect. It sees only the packed maps
    // whose lines came before.
    if (stage.collapseType) Log::Warn("keyword '%s' cannot be used in collapsed shader '%s'", keyword, shader.name);
}

// "clampmap", "cubeMap" and "cameraCubeMap": one image straight into bundle 0.
bool ParseImageKeyword(const char** text, shaderStage_t& stage, const char* keyword, bool cube) {
    WarnCollapsed(stage, keyword);
    std::string name = R_LineToken(text);
    if (name.empty()) {
        Log::Warn(cube ? "missing parameter for 'cubeMap' keyword in shader '%s'"
                       : "missing parameter for 'clampmap' keyword in shader '%s'", shader.name);
        return false;
    }
    if (!R_ImageNameFits(name.c_str())) return false;
    // The image is looked up right away, unlike that of a "map" line, so filter and picmip
    // keywords count only if they stand above this line.
    ImageParams params = StageImageParams(stage);
    // The keyword itself decides the wrap type, whatever clamp mode the stage or the shader has
    // set.
    params.wrapType = cube ? wrapType_t{WT_EDGE_CLAMP, WT_EDGE_CLAMP} : wrapType_t{WT_CLAMP, WT_CLAMP};
    Image* image = cube ? R_FindCubeImage(name.c_str(), params) : R_FindImageFile(name.c_str(), params);
    if (!image) {
        Log::Warn(cube ? "R_FindCubeImage could not find '%s' in shader '%s'"
                       : "R_FindImageFile could not find '%s' in shader '%s'", name, shader.name);
        // A missing image fails the stage here, whereas a missing video below is replaced by a
        // black image.
        return false;
    }
    if (cube) stage.isCubeMap = true;
    // Stored only after the lookup has succeeded, so the bundle does not receive a null image.
    stage.bundle[0].image[0] = image;
    stage.bundle[0].numImages = 1;
    return true;
}

// Reads a speed and then image names up to the end of the line. Each frame must be found, or the
// stage fails.
bool ParseAnimMap(const char** text, shaderStage_t& stage) {
    WarnCollapsed(stage, "animMap");
    textureBundle_t& bundle = stage.bundle[0];
    if (!R_ParseNumber(text, bundle.imageAnimationSpeed)) {
        Log::Warn("missing parameter for 'animMap' keyword in shader '%s'", shader.name);
        return false;
    }
    // A second animMap line starts the list again instead of adding to it.
    bundle.numImages = 0;
    for (;;) {
        std::string name = R_LineToken(text);
        if (name.empty()) break;
        if (!std::strcmp(name.c_str(), "}")) break;
        // Going on instead of leaving the loop uses up the remaining names, which would otherwise
        // be read as stage keywords.
        if (bundle.numImages >= MAX_IMAGE_ANIMATIONS) continue;   // frames past 32 are read and ignored
        if (!R_ImageNameFits(name.c_str())) return false;
        ImageParams params;
        // Frames take only the size limits from the shader; filter, picmip and clamp settings are
        // not passed on.
        params.minDimension = shader.imageMinDimension;
        params.maxDimension = shader.imageMaxDimension;
        Image* image = R_FindImageFile(name.c_str(), params);
        if (!image) {
            Log::Warn("R_FindImageFile could not find '%s' in shader '%s'", name, shader.name);
            return false;
        }
        // The count is raised after the lookup, so images 0 to numImages - 1 are all valid.
        bundle.image[bundle.numImages++] = image;
    }
    return true;
}

bool ParseVideoMap(const char** text, shaderStage_t& stage) {
    WarnCollapsed(stage, "videoMap");
    std::string name = R_LineToken(text);
    if (name.empty()) {
        Log::Warn("missing parameter for 'videoMap' keyword in shader '%s'", shader.name);
        return false;
    }
    textureBundle_t& bundle = stage.bundle[0];
    bundle.isVideoMap = true;
    bundle.videoMapHandle = CIN_OpenVideo(name.c_str());
    // A negative handle means that the video could not be opened. It has to be tested before it is
    // used as an index.
    Image* cinematic = bundle.videoMapHandle >= 0 ? builtinImages.cinematicImage[bundle.videoMapHandle] : nullptr;
    // Black is shown when there is no video or no image for its handle, and the stage still
    // succeeds.
    bundle.image[0] = cinematic ? cinematic : builtinImages.blackImage;
    bundle.numImages = 1;
    return true;
}

bool ParseAlphaFunc(const char** text, StageState& st) {
    const char* token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameter for 'alphaFunc' keyword in shader '%s'", shader.name);
        return false;
    }
    static const namedValue_t tests[] = {{"LT128", static_cast<int>(GLS_ATEST_LT_128)},
        {"GE128", static_cast<int>(GLS_ATEST_GE_128)}, {"LTENT", static_cast<int>(GLS_ATEST_LT_ENT)},
        {"GTENT", static_cast<int>(GLS_ATEST_GT_ENT)}};
    // GT0 is kept out of the table because its meaning depends on r_dpBlend: with that on, the
    // stage gets the GE128 test instead.
    if (Is(token, "GT0")) {
        if (r_dpBlend.Get()) {
            Log::Warn("alphaFunc 'GT0' will be replaced by 'GE128' in shader '%s' because r_dpBlend compatibility "
                      "layer is enabled", shader.name);
            st.atestBits = GLS_ATEST_GE_128;
        } else {
            if (r_dpMaterial.Get()) {
                Log::Warn("alphaFunc 'GT0' will not be replaced by 'GE128' in shader '%s' because r_dpBlend "
                          "compatibility layer is disabled", shader.name);
            }
            st.atestBits = GLS_ATEST_GT_0;
        }
        return true;
    }
    const namedValue_t* t = R_LookupName(tests, token);
    if (!t) Log::Warn("invalid alphaFunc name '%s' in shader '%s'", token, shader.name);
    // An unknown name removes the test that an earlier line had set, but it does not fail the
    // stage.
    st.atestBits = t ? static_cast<uint32_t>(t->value) : 0;
    return true;
}

} // namespace

void R_SetDefaultNormalFormat(shaderStage_t& stage) {
    // Zero in the first entry marks a format that was not given, as a parsed one holds 1 or -1
    // there. This makes the order of normalFormat and the map lines unimportant, and repeated
    // calls do no harm.
    if (stage.normalFormat[0]) return;
    stage.normalFormat[0] = 1;
    stage.normalFormat[1] = -1;
    stage.normalFormat[2] = 1;
}

// Works in two steps. The loop stores each keyword in the stage or in st; after the closing brace
// the type, colour generator and state bits are settled and the "map" image is loaded. The stage
// must come in cleared, because the loop changes only what the script mentions. False makes
// ParseShader reject the whole shader.
bool R_ParseShaderStage(shaderStage_t& stage, const char** text) {
    StageState st;
    struct NamedExp {
        const char* name;
        // A pointer to the member lets one branch at the end of the chain serve all these
        // keywords, so a new plain expression needs only a row in the table.
        expression_t shaderStage_t::*exp;
    };
    static const NamedExp stageExps[] = {{"specularExponentMin", &shaderStage_t::specularExponentMin},
        {"specularExponentMax", &shaderStage_t::specularExponentMax},
        {"refractionIndex", &shaderStage_t::refractionIndexExp}, {"fresnelPower", &shaderStage_t::fresnelPowerExp},
        {"fresnelScale", &shaderStage_t::fresnelScaleExp}, {"fresnelBias", &shaderStage_t::fresnelBiasExp},
        {"normalIntensity", &shaderStage_t::normalIntensityExp}, {"fogDensity", &shaderStage_t::fogDensityExp},
        {"depthScale", &shaderStage_t::depthScaleExp}, {"deformMagnitude", &shaderStage_t::deformMagnitudeExp}};
    // These bits turn writing off for a channel, so several mask lines add up: "maskRed" and
    // "maskGreen" together leave blue and alpha.
    static const namedValue_t colourMasks[] = {{"maskRed", static_cast<int>(GLS_REDMASK_FALSE)},
        {"maskGreen", static_cast<int>(GLS_GREENMASK_FALSE)}, {"maskBlue", static_cast<int>(GLS_BLUEMASK_FALSE)},
        {"maskAlpha", static_cast<int>(GLS_ALPHAMASK_FALSE)},
        {"maskColor", static_cast<int>(GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE)},
        {"maskColorAlpha", static_cast<int>(GLS_COLORMASK_BITS)}};
    static const namedValue_t expTexMods[] = {{"scroll", TMOD_SCROLL2}, {"translate", TMOD_SCROLL2},
        {"scale", TMOD_SCALE2}, {"centerScale", TMOD_CENTERSCALE}, {"shear", TMOD_SHEAR}, {"rotate", TMOD_ROTATE2}};

    for (;;) {
        // The word is copied because some branches test it again after reading parameters, as
        // "normalHeightMap" and "red" do.
        std::string word = COM_ParseExt(text, true);
        const char* token = word.c_str();
        if (!token[0]) {
            Log::Warn("no matching '}' found");
            return false;
        }
        if (!std::strcmp(token, "}")) break;

        if (Is(token, "if")) {
            R_ParseExpression(text, stage.ifExp);
        } else if (Is(token, "map")) {
            if (!ParseStageMapText(text, st)) return false;
            // Needs the image text, so it follows the read. The stage's own image is not loaded
            // until the end.
            R_FindDarkPlacesExtraMaps(&stage, st.mapText);
        } else if (Is(token, "diffuseMap")) {
            // Any packed map makes the stage a collapsed one, but only where no kind is set, so
            // that a Phong or PBR choice made by an earlier line is not lost.
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            stage.type = ST_COLLAPSE_DIFFUSEMAP;
            if (!ParseTypedMap(text, &stage, MAP_COLOR, TB_DIFFUSEMAP)) return false;
        } else if (Is(token, "normalMap") || Is(token, "normalHeightMap")) {
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            // Loaded at once into its own bundle, in contrast to "map", whose text is kept for the
            // end.
            if (!ParseTypedMap(text, &stage, MAP_NORMAL, TB_NORMALMAP)) return false;
            R_SetDefaultNormalFormat(stage);
            if (Is(token, "normalHeightMap")) stage.isHeightMapInNormalMap = true;
        } else if (Is(token, "heightMap")) {
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            if (!ParseTypedMap(text, &stage, MAP_HEIGHT, TB_HEIGHTMAP)) return false;
        } else if (Is(token, "specularMap")) {
            // A stage can pack a specular map or a physical map, not both, and neither after a
            // reflection map. The first one wins, and the line of the second is skipped so that
            // its image name is not read as a keyword.
            if (stage.collapseType == COLLAPSE_REFLECTIONMAP) {
                Log::Warn("Supposedly you shouldn't have a specularMap after a reflectionMap (in shader '%s')?", shader.name);
                SkipRestOfLine(text);
            } else if (stage.collapseType == COLLAPSE_PBR) {
                Log::Warn("Supposedly you shouldn't have a specularMap after a physicalMap (in shader '%s')?", shader.name);
                SkipRestOfLine(text);
            } else {
                // Replaces the generic kind if a diffuse or normal map came first.
                stage.collapseType = COLLAPSE_PHONG;
                if (!ParseTypedMap(text, &stage, MAP_SPECULAR, TB_SPECULARMAP)) return false;
            }
        } else if (Is(token, "physicalMap")) {
            if (stage.collapseType == COLLAPSE_REFLECTIONMAP) {
                Log::Warn("Supposedly you shouldn't have a physicalMap after a reflectionMap (in shader '%s')?", shader.name);
                SkipRestOfLine(text);
            } else if (stage.collapseType == COLLAPSE_PHONG) {
                Log::Warn("Supposedly you shouldn't have a physicalMap after a specularMap (in shader '%s')?", shader.name);
                SkipRestOfLine(text);
            } else {
                // The counterpart of the specular branch: it upgrades a generic stage and refuses
                // one that is already Phong.
                stage.collapseType = COLLAPSE_PBR;
                stage.rgbGen = CGEN_IDENTITY;
                char buffer[MAP_TEXT_SIZE];
                if (!R_ParseMapText(text, buffer) || !LoadMap(&stage, buffer, ST_PHYSICALMAP, TB_PHYSICALMAP)) return false;
            }
        } else if (Is(token, "glowMap")) {
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            if (!ParseTypedMap(text, &stage, MAP_GLOW, TB_GLOWMAP)) return false;
        } else if (Is(token, "lightmap")) {
            if (!ParseStageMapText(text, st)) return false;
        } else if (Is(token, "clampmap")) {
            if (!ParseImageKeyword(text, stage, "clampmap", false)) return false;
        } else if (Is(token, "animMap")) {
            if (!ParseAnimMap(text, stage)) return false;
        } else if (Is(token, "videoMap")) {
            if (!ParseVideoMap(text, stage)) return false;
        } else if (Is(token, "cubeMap") || Is(token, "cameraCubeMap")) {
            if (!ParseImageKeyword(text, stage, token, true)) return false;
        } else if (Is(token, "alphaFunc")) {
            if (!ParseAlphaFunc(text, st)) return false;
        } else if (Is(token, "alphaTest")) {
            R_ParseExpression(text, stage.alphaTestExp);
            // The expression is joined to the GE128 test, whose bits also make the shader count as
            // alpha-tested after the loop. It replaces the test of an earlier alphaFunc line.
            st.atestBits = GLS_ATEST_GE_128;
        } else if (Is(token, "depthfunc")) {
            const char* f = R_LineToken(text);
            if (!f[0]) {
                Log::Warn("missing parameter for 'depthfunc' keyword in shader '%s'", shader.name);
                return false;
            }
            // Less-or-equal is the default and has no bits of its own, so choosing it clears an
            // earlier "equal".
            if (Is(f, "lequal")) st.depthFuncBits = 0;
            else if (Is(f, "equal")) st.depthFuncBits = GLS_DEPTHFUNC_EQUAL;
            else Log::Warn("unknown depthfunc '%s' in shader '%s'", f, shader.name);
        } else if (Is(token, "ignoreAlphaTest")) {
            st.depthFuncBits = 0;
        } else if (Is(token, "nearest")) {
            stage.overrideFilterType = true;
            stage.filterType = FT_NEAREST;
        } else if (Is(token, "linear")) {
            // Linear filtering also turns picmip off, while "nearest" changes the filter alone.
            stage.noPicMip = true;
            stage.overrideFilterType = true;
            stage.filterType = FT_LINEAR;
        } else if (Is(token, "noPicMip")) {
            stage.noPicMip = true;
        } else if (Is(token, "fitScreen")) {
            stage.fitScreen = true;
        } else if (wrapType_t wrap = stage.overrideWrapType ? stage.wrapType : shader.wrapType;
                   R_ParseClampMode(token, wrap)) {
            // A one-direction keyword leaves the other direction as the shader had it.
            stage.wrapType = wrap;
            // From now on the stage's own wrap type is the starting point. With "sClamp" followed
            // by "tClamp", the second line begins with the s value of the first, and both remain.
            stage.overrideWrapType = true;
        } else if (Is(token, "uncompressed")) {
        } else if (Is(token, "highQuality")) {
            stage.noPicMip = true;
            stage.highQuality = true;
        } else if (Is(token, "forceHighQuality")) {
            stage.noPicMip = true;
            stage.forceHighQuality = true;
        } else if (Is(token, "fog")) {
            const char* f = R_LineToken(text);
            // Every word other than "on" turns fog off, and a missing word leaves the setting
            // alone.
            if (!f[0]) Log::Warn("missing parm for fog in shader '%s'", shader.name);
            else stage.noFog = !Is(f, "on");
        } else if (Is(token, "depthFade")) {
            float value;
            if (!R_ParseNumber(text, value)) {
                Log::Warn("missing parameter for 'depthFade' keyword in shader '%s'", shader.name);
                return false;
            }
            // The negated test catches zero, negative values and NaN, all of which are replaced by
            // 1.
            if (!(value > 0.0f)) {
                Log::Warn("depthFade parameter <= 0 in '%s'", shader.name);
                value = 1.0f;
            }
            // This may be taken back after the loop if the stage turns out to write depth.
            stage.hasDepthFade = true;
            stage.depthFadeValue = value;
        } else if (Is(token, "blendfunc") || Is(token, "blend")) {
            ParseBlend(text, stage, st);
        } else if (Is(token, "stage")) {
            ParseStageKind(text, stage);
        } else if (Is(token, "rgbGen")) {
            ParseRgbGen(text, stage);
        } else if (Is(token, "rgb")) {
            stage.rgbGen = CGEN_CUSTOM_RGB;
            R_ParseExpression(text, stage.rgbExp);
        } else if (Is(token, "red") || Is(token, "green") || Is(token, "blue")) {
            // One channel keyword switches the whole stage to separate channel expressions. The
            // channels that are not named keep the expression they already have.
            stage.rgbGen = CGEN_CUSTOM_RGBs;
            R_ParseExpression(text, Is(token, "red") ? stage.redExp : Is(token, "green") ? stage.greenExp : stage.blueExp);
        } else if (Is(token, "colored")) {
            stage.rgbGen = CGEN_ENTITY;
            stage.alphaGen = AGEN_ENTITY;
        } else if (Is(token, "vertexColor")) {
            stage.rgbGen = CGEN_VERTEX;
            // An alpha generator that was chosen earlier is respected; one that comes later
            // replaces this.
            if (stage.alphaGen == AGEN_IDENTITY) stage.alphaGen = AGEN_VERTEX;
        } else if (Is(token, "inverseVertexColor")) {
            stage.rgbGen = CGEN_ONE_MINUS_VERTEX;
            if (stage.alphaGen == AGEN_IDENTITY) stage.alphaGen = AGEN_ONE_MINUS_VERTEX;
        } else if (Is(token, "alphaGen")) {
            ParseAlphaGen(text, stage);
        } else if (Is(token, "alpha")) {
            stage.alphaGen = AGEN_CUSTOM;
            R_ParseExpression(text, stage.alphaExp);
        } else if (Is(token, "color")) {
            stage.rgbGen = CGEN_CUSTOM_RGBs;
            stage.alphaGen = AGEN_CUSTOM;
            // Four expressions stand on the line in the order red, green, blue, alpha, so the
            // calls must keep that order.
            R_ParseExpression(text, stage.redExp);
            R_ParseExpression(text, stage.greenExp);
            R_ParseExpression(text, stage.blueExp);
            R_ParseExpression(text, stage.alphaExp);
        } else if (Is(token, "tcGen") || Is(token, "texGen")) {
            const char* g = R_LineToken(text);
            if (!g[0]) Log::Warn("missing texGen parm in shader '%s'", shader.name);
            else if (Is(g, "environment")) stage.tcGen_Environment = true;
            else if (Is(g, "lightmap")) stage.tcGen_Lightmap = true;
            else if (Is(g, "texture") || Is(g, "base")) {
            } else if (Is(g, "reflect")) stage.type = ST_REFLECTIONMAP;
            else if (Is(g, "skybox")) stage.type = ST_SKYBOXMAP;
            else {
                Log::Warn("unknown tcGen keyword '%s' not supported in shader '%s'", g, shader.name);
                SkipRestOfLine(text);
            }
        } else if (Is(token, "tcMod")) {
            if (!ParseTexMod(text, stage)) return false;
        } else if (const namedValue_t* expMod = R_LookupName(expTexMods, token)) {
            ParseExpressionTexMod(text, stage, expMod->value);
        } else if (Is(token, "depthwrite")) {
            // Sets the bit as well as the flag, so it works on either side of the blend line: it
            // brings back a cleared depth write and prevents a later clearing.
            st.depthMaskBits = GLS_DEPTHMASK_TRUE;
            st.depthMaskExplicit = true;
        } else if (const namedValue_t* mask = R_LookupName(colourMasks, token)) {
            st.colorMaskBits |= static_cast<uint32_t>(mask->value);
        } else if (Is(token, "maskDepth")) {
            st.depthMaskBits = 0;
            // Dropping the flag lets the blend rule act again. A later "depthwrite" turns depth
            // writing back on.
            st.depthMaskExplicit = false;
        } else if (Is(token, "wireFrame")) {
            st.polyModeBits = GLS_POLYMODE_LINE;
        } else if (Is(token, "normalFormat")) {
            ParseNormalFormat(text, stage);
        } else if (Is(token, "normalScale")) {
            ParseNormalScale(text, stage);
        } else {
            const NamedExp* named = nullptr;
            // Tried last, after every keyword with a branch of its own.
            for (const NamedExp& e : stageExps) {
                if (Is(token, e.name)) named = &e;
            }
            if (named) {
                R_ParseExpression(text, stage.*(named->exp));
            } else {
                Log::Warn("unknown shader stage parameter '%s' in shader '%s'", token, shader.name);
                // Only a warning, so the line must be skipped to keep its parameters from being
                // read as keywords.
                SkipRestOfLine(text);
            }
        }
    }

    stage.active = true;
    // A plain colour map next to a specular or physical map becomes the collapsed colour type.
    // With a generic collapse it stays ST_COLORMAP.
    if (stage.type == ST_COLORMAP && (stage.collapseType == COLLAPSE_PHONG || stage.collapseType == COLLAPSE_PBR)) {
        stage.type = ST_COLLAPSE_COLORMAP;
    }
    if (stage.collapseType == COLLAPSE_REFLECTIONMAP) stage.type = ST_COLLAPSE_REFLECTIONMAP;
    // CGEN_BAD means that no line chose a colour generator, so one is derived from the source
    // factor. No blend, ONE and SRC_ALPHA get identity lighting; "filter", whose source factor is
    // DST_COLOR, gets plain identity.
    if (stage.rgbGen == CGEN_BAD) {
        bool lit = st.srcBlend == 0 || st.srcBlend == GLS_SRCBLEND_ONE || st.srcBlend == GLS_SRCBLEND_SRC_ALPHA;
        stage.rgbGen = lit ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
    }
    uint32_t blendBits = st.srcBlend | st.dstBlend;
    // ONE and ZERO draw the same as no blending, so the bits are dropped and depth is written,
    // even after "maskDepth". This must come after the colour generator is chosen and before the
    // depth-fade test, which reads the final mask.
    if (st.srcBlend == GLS_SRCBLEND_ONE && st.dstBlend == GLS_DSTBLEND_ZERO) {
        blendBits = 0;
        st.depthMaskBits = GLS_DEPTHMASK_TRUE;
    }
    // Fading by depth cannot be combined with writing depth, so the fade gives way. It survives on
    // a blended colour stage, where the blend rule has cleared the mask.
    if (st.depthMaskBits && stage.hasDepthFade) {
        Log::Warn("depth fade conflicts with depth mask in shader '%s'", shader.name);
        stage.hasDepthFade = false;
    }
    // The flag belongs to the shader: one stage with an alpha test is enough to set it, and later
    // stages do not clear it.
    if (st.atestBits) shader.alphaTest = true;
    // The parts occupy separate bits of one word, so a plain OR joins them. RetainStage reads the
    // blend fields from this value after the stage returns.
    stage.stateBits = blendBits | st.depthMaskBits | st.atestBits | st.depthFuncBits | st.polyModeBits | st.colorMaskBits;
    // Done last because the type passed on may have been changed by the lines above. A stage
    // without "map" or "lightmap" text has nothing left to load and succeeds.
    if (st.hasMapText) return LoadMap(&stage, st.mapText, stage.type, 0);
    return true;
}
