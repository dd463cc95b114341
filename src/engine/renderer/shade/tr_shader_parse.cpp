// The parser of a shader body: shader-level keywords, braced stages and the stage keywords.
#include "renderer/shade/tr_shader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/core/tr_local.h"

namespace {

// One row of a keyword table. Every such table is read through Lookup, so matching ignores case,
// and bit flags are stored as int and cast back to uint32_t where they join a stage's state bits.
struct NamedInt {
    const char* name;
    int value;
};

// Tried by ParseSort before it reads the word as a number. Two names may share one value, as
// "portal" and "subview" do.
const NamedInt sortNames[] = {{"portal", SS_PORTAL}, {"subview", SS_PORTAL}, {"sky", SS_ENVIRONMENT_FOG},
    {"environment", SS_ENVIRONMENT_FOG}, {"opaque", SS_OPAQUE}, {"decal", SS_DECAL}, {"seeThrough", SS_SEE_THROUGH},
    {"banner", SS_BANNER}, {"underwater", SS_UNDERWATER}, {"far", SS_FAR}, {"medium", SS_MEDIUM}, {"close", SS_CLOSE},
    {"additive", SS_BLEND1}, {"almostNearest", SS_ALMOST_NEAREST}, {"nearest", SS_NEAREST},
    {"postProcess", SS_POST_PROCESS}};

// The two blend tables accept different words. GL_DST_COLOR and GL_SRC_ALPHA_SATURATE exist only
// as a source factor, GL_SRC_COLOR only as a destination factor, so a word from the wrong side
// counts as unknown and ParseBlend substitutes GL_ONE.
const NamedInt srcBlendNames[] = {{"GL_ONE", GLS_SRCBLEND_ONE}, {"GL_ZERO", GLS_SRCBLEND_ZERO},
    {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR}, {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA}, {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA}, {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", static_cast<int>(GLS_SRCBLEND_ALPHA_SATURATE)}};
const NamedInt dstBlendNames[] = {{"GL_ONE", GLS_DSTBLEND_ONE}, {"GL_ZERO", GLS_DSTBLEND_ZERO},
    {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA}, {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA}, {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR}, {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR}};

// ParseWaveForm falls back to GF_SIN for a name that is not in this table.
const NamedInt waveNames[] = {{"sin", GF_SIN}, {"square", GF_SQUARE}, {"triangle", GF_TRIANGLE},
    {"sawtooth", GF_SAWTOOTH}, {"inversesawtooth", GF_INVERSE_SAWTOOTH}, {"noise", GF_NOISE}};

// One surface word and the bits that R_SurfaceParmLookup ORs into the shader's surface and content
// flags. A row with both masks zero still makes its word a known one, so no warning is given for
// it.
struct SurfaceParm {
    const char* name;
    bool clearSolid;
    int surfaceFlags;
    int contentFlags;
};
// Shared with the map compiler; the first row of a name wins ("metal" and "glass" appear twice).
const SurfaceParm surfaceParmTable[] = {
    {"clipmissile", true, 0x0, 0x80}, {"water", true, 0x0, 0x20}, {"slag", true, 0x0, 0x10},
    {"lava", true, 0x0, 0x8}, {"playerclip", true, 0x0, 0x10000}, {"monsterclip", true, 0x0, 0x20000},
    {"nodrop", true, 0x0, static_cast<int>(0x80000000u)}, {"nonsolid", true, 0x4000, 0x0},
    {"blood", true, 0x0, 0x20}, {"origin", true, 0x0, 0x1000000}, {"trans", false, 0x0, 0x20000000},
    {"translucent", false, 0x0, 0x20000000}, {"detail", false, 0x0, 0x8000000},
    {"structural", false, 0x0, 0x10000000}, {"areaportal", true, 0x0, 0x8000},
    {"clusterportal", true, 0x0, 0x100000}, {"donotenter", true, 0x0, 0x200000},
    {"donotenterlarge", true, 0x0, 0x400000}, {"fog", true, 0x0, 0x40}, {"sky", false, 0x4, 0x0},
    {"lightfilter", false, 0x8000, 0x0}, {"alphashadow", false, 0x10000, 0x0}, {"hint", false, 0x80, 0x0},
    {"slick", false, 0x2, 0x0}, {"noimpact", false, 0x10, 0x0}, {"nomarks", false, 0x20, 0x0},
    {"nooverlays", false, 0x20, 0x0}, {"ladder", false, 0x8, 0x0}, {"nodamage", false, 0x1, 0x0},
    {"monsterslick", false, 0x4000000, 0x0}, {"glass", false, 0x200000, 0x0}, {"splash", false, 0x40, 0x0},
    {"metal", false, 0x1000, 0x0}, {"metalsteps", false, 0x1000, 0x0}, {"nosteps", false, 0x2000, 0x0},
    {"woodsteps", false, 0x40000, 0x0}, {"grasssteps", false, 0x80000, 0x0}, {"gravelsteps", false, 0x100000, 0x0},
    {"carpetsteps", false, 0x2000000, 0x0}, {"snowsteps", false, 0x400000, 0x0}, {"roofsteps", false, 0x800000, 0x0},
    {"rubble", false, 0x1000000, 0x0}, {"nodraw", false, 0x80, 0x0}, {"pointlight", false, 0x800, 0x0},
    {"nolightmap", false, 0x400, 0x0}, {"nodlight", false, 0x0, 0x0}, {"monsterslicknorth", false, 0x10000000, 0x0},
    {"monsterslickeast", false, 0x20000000, 0x0}, {"monsterslicksouth", false, 0x40000000, 0x0},
    {"monsterslickwest", false, 0x8000000, 0x0}, {"metal", false, 0x1000, 0x0}, {"stone", false, 0x0, 0x0},
    {"wood", false, 0x40000, 0x0}, {"cardboard", false, 0x0, 0x0}, {"liquid", false, 0x0, 0x0},
    {"glass", false, 0x0, 0x0}, {"plastic", false, 0x0, 0x0}, {"ricochet", false, 0x0, 0x0},
    {"surftype10", false, 0x0, 0x0}, {"surftype11", false, 0x0, 0x0}, {"surftype12", false, 0x0, 0x0},
    {"surftype13", false, 0x0, 0x0}, {"surftype14", false, 0x0, 0x0}, {"surftype15", false, 0x0, 0x0},
    {"trigger", false, 0x0, 0x0}, {"flashlight_trigger", false, 0x0, 0x0}, {"aassolid", false, 0x0, 0x0},
    {"aasobstacle", false, 0x0, 0x0}, {"nullNormal", false, 0x0, 0x0}, {"discrete", false, 0x0, 0x0},
};
// Pins the row count, so a row added or lost by accident stops the build. Change the number
// together with the table.
static_assert(std::size(surfaceParmTable) == 70);

// Linear search without regard to case that returns the first matching row, or null when the word
// is absent. The array size is deduced, so only real arrays can be passed, not pointers.
template <size_t N>
const NamedInt* Lookup(const NamedInt (&table)[N], const char* word) {
    for (const NamedInt& entry : table) {
        if (!Br_stricmp(entry.name, word)) return &entry;
    }
    return nullptr;
}

bool Is(const char* token, const char* word) { return !Br_stricmp(token, word); }

// A cvar that does not exist counts as off. The lookup goes by name at each call, so a changed
// value takes effect with the next shader that is parsed.
bool CvarOn(const char* name) {
    legacyCvar_t* cv = Cvar_Find(name);
    return cv && cv->intValue;
}

float Clamp01(float v) {
    if (!(v >= 0.0f)) return 0.0f;   // also NaN
    return v > 1.0f ? 1.0f : v;
}

// The next token of the line, or "" at its end. Unlike the tokenizer alone, the cursor then stays on
// this line, so that a later read or line skip cannot reach into the next one.
const char* LineToken(const char** text) {
    const char* before = *text;
    const char* token = COM_ParseExt(text, false);
    // An empty token with a non-null cursor means the line ended, so the cursor goes back to where
    // it was. A null cursor means the text itself ended and is left null, so that the end is not
    // forgotten.
    if (!token[0] && *text) *text = before;
    return token;
}

// The same end-of-line rule as LineToken, with the word tokenizer instead. ParseNormalFormat reads
// its signed letters, such as -Y, through it.
const char* LineWord(const char** text) {
    const char* before = *text;
    const char* token = COM_ParseWord(text, false);
    if (!token[0] && *text) *text = before;
    return token;
}

// atof gives 0 for text that is not a number, so a misspelt number reads as 0 and ParseNumber
// still reports success. Callers that must refuse such input have to test the value, as ParseSort
// does.
float ToFloat(const char* token) { return static_cast<float>(std::atof(token)); }

// The next number on the line, or false when the line has none.
bool ParseNumber(const char** text, float& out) {
    const char* token = LineToken(text);
    if (!token[0]) return false;
    out = ToFloat(token);
    return true;
}

// Reads the numbers in order; false at the first one missing (those read so far are kept).
bool ParseNumbers(const char** text, std::initializer_list<float*> outs) {
    for (float* out : outs) {
        if (!ParseNumber(text, *out)) return false;
    }
    return true;
}

// Looks ahead through a copy of the cursor, so the caller's position does not move and the same
// token can be read again.
bool AtEndOfLine(const char** text) {
    const char* peek = *text;
    return !COM_ParseExt(&peek, false)[0];
}

// Reads a function name and then base, amplitude, phase and frequency. It returns nothing: with no
// name the wave stays as it was, and with too few numbers those already read are kept. A caller
// that must fail on an empty line has to check first, as the "stretch" branch of ParseTexMod does.
void ParseWaveForm(const char** text, waveForm_t& wave) {
    const char* token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing waveform parm in shader '%s'", shader.name);
        return;
    }
    const NamedInt* func = Lookup(waveNames, token);
    if (!func) Log::Warn("invalid genfunc name '%s' in shader '%s'", token, shader.name);
    // An unknown name becomes a sine and parsing goes on, so the four numbers are still taken from
    // the line instead of being read as the next keywords.
    wave.func = func ? func->value : GF_SIN;
    if (!ParseNumbers(text, {&wave.base, &wave.amplitude, &wave.phase, &wave.frequency})) {
        Log::Warn("missing waveform parm in shader '%s'", shader.name);
    }
}

// Expects the form "( 1 0 0 )" with each parenthesis as a token of its own. On failure the
// elements read so far stay in out, so callers either preset the array, as rgbGen const does, or
// give up, as fogParms does.
bool ParseVector(const char** text, float out[3]) {
    if (std::strcmp(LineToken(text), "(") != 0) {
        Log::Warn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (!ParseNumber(text, out[i])) {
            Log::Warn("missing vector element in shader '%s'", shader.name);
            return false;
        }
    }
    if (std::strcmp(LineToken(text), ")") != 0) {
        Log::Warn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    return true;
}

// Recognises a wrap keyword and changes wrap only when it returns true, which lets callers use it
// as a test in an else-if chain. The full name sets both directions. With a leading s or t only
// that direction changes: "sClamp" is looked up as "Clamp" and sets wrap.s alone.
bool ParseClampMode(const char* word, wrapType_t& wrap) {
    static const NamedInt modes[] = {{"clamp", WT_CLAMP}, {"edgeClamp", WT_EDGE_CLAMP}, {"zeroClamp", WT_ZERO_CLAMP},
        {"alphaZeroClamp", WT_ALPHA_ZERO_CLAMP}, {"noClamp", WT_REPEAT}};
    if (const NamedInt* m = Lookup(modes, word)) {
        wrap.s = wrap.t = m->value;
        return true;
    }
    // Tried only after the whole word has failed. An empty word ends here as false, and so does a
    // word such as "scale", because "cale" is not a mode.
    if (word[0] == 's' || word[0] == 'S' || word[0] == 't' || word[0] == 'T') {
        if (const NamedInt* m = Lookup(modes, word + 1)) {
            (word[0] == 's' || word[0] == 'S' ? wrap.s : wrap.t) = m->value;
            return true;
        }
    }
    return false;
}

// Gives the stage X, -Y, Z unless a format is already there. A non-zero first element marks a
// chosen format, because ParseNormalFormat stores only 1 or -1. This is why normalFormat may stand
// before or after normalMap.
void SetDefaultNormalFormat(shaderStage_t& stage) {
    if (stage.normalFormat[0]) return;
    stage.normalFormat[0] = 1;
    stage.normalFormat[1] = -1;
    stage.normalFormat[2] = 1;
}

// Combines stage and shader settings: either of them can switch picmip off or ask for screen
// fitting, while the stage's filter replaces the shader's when given. The wrap type is left to the
// caller.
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
    // Zero in both means that no blend was given. ParseStage relies on this when it chooses a
    // default rgbGen.
    uint32_t srcBlend = 0, dstBlend = 0;
    uint32_t depthMaskBits = GLS_DEPTHMASK_TRUE;
    // Set by "depthwrite" and cleared by "maskDepth". While it is set, ApplyBlendDepthRule leaves
    // the depth mask alone.
    bool depthMaskExplicit = false;
    uint32_t atestBits = 0, depthFuncBits = 0, polyModeBits = 0, colorMaskBits = 0;
    // Holds the text of "map" or "lightmap" until the closing brace, where ParseStage loads it. A
    // second such line in the same stage replaces the first.
    char mapText[MAP_TEXT_SIZE] = "";
    bool hasMapText = false;
};

bool ParseStageMapText(const char** text, StageState& st) {
    if (!R_ParseMapText(text, st.mapText)) return false;
    st.hasMapText = true;
    return true;
}

// Tests for the plain and the collapsed colour and diffuse types. Only these, and stages with a
// collapse type, lose depth writes through blending.
bool IsColorStage(const shaderStage_t& stage) {
    return stage.type == ST_COLORMAP || stage.type == ST_DIFFUSEMAP || stage.type == ST_COLLAPSE_COLORMAP ||
           stage.type == ST_COLLAPSE_DIFFUSEMAP;
}

// Blended colour stages write no depth unless "depthwrite" came first.
void ApplyBlendDepthRule(const shaderStage_t& stage, StageState& st) {
    // The rule sees the stage type, collapse type and depth flag as they are when the blend line
    // is read, so the order of keywords within the stage matters.
    if (st.depthMaskExplicit) return;
    if (!IsColorStage(stage) && !stage.collapseType) return;
    // GL_ONE with GL_ZERO simply replaces the destination, so such a stage is opaque and keeps
    // writing depth.
    if (st.srcBlend == GLS_SRCBLEND_ONE && st.dstBlend == GLS_DSTBLEND_ZERO) return;
    st.depthMaskBits = 0;
}

// Handles three forms of the line: a short name such as "add", a stage type used as a blend name,
// or a pair of GL factors. The short names come first because they stand for both factors and need
// no second token. Bad input only warns and never fails the stage.
void ParseBlend(const char** text, shaderStage_t& stage, StageState& st) {
    // Copied, because the word is still needed after further tokens have been read from the line.
    std::string word = LineToken(text);
    if (word.empty()) {
        Log::Warn("missing parm for blend in shader '%s'", shader.name);
        return;
    }
    const char* w = word.c_str();
    struct Short {
        const char* name;
        uint32_t src, dst;
    };
    // "add" is source plus destination, "filter" and "modulate" multiply the two, "blend" mixes by
    // source alpha, and "none" (zero and one) leaves the destination as it is.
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
    static const NamedInt typeForms[] = {{"diffuseMap", ST_DIFFUSEMAP}, {"normalMap", ST_NORMALMAP},
        {"bumpMap", ST_NORMALMAP}, {"specularMap", ST_SPECULARMAP}, {"physicalMap", ST_PHYSICALMAP},
        {"glowMap", ST_GLOWMAP}};
    if (const NamedInt* form = Lookup(typeForms, w)) {
        if (Is(w, "bumpMap")) {
            Log::Warn("deprecated Orvex4 blend parameter '%s' in shader '%s', better use 'normalMap' keyword in "
                      "place of 'map' keyword and pack related textures within the same stage", w, shader.name);
        } else {
            Log::Warn("deprecated Orvex4 blend parameter '%s' in shader '%s', better use it in place of 'map' "
                      "keyword and pack related textures within the same stage", w, shader.name);
        }
        // This form names a stage type, not blend factors, so any factors set earlier stay in
        // force.
        stage.type = form->value;
        if (form->value == ST_NORMALMAP) SetDefaultNormalFormat(stage);
        // An earlier blend line may have skipped the depth rule because the stage was not yet a
        // colour stage. Now that the type has changed, the rule is applied again, provided both
        // factors are set.
        if (st.srcBlend && st.dstBlend && (form->value == ST_DIFFUSEMAP || stage.collapseType)) {
            ApplyBlendDepthRule(stage, st);
        }
        return;
    }
    const NamedInt* src = Lookup(srcBlendNames, w);
    if (!src) Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", w, shader.name);
    st.srcBlend = src ? static_cast<uint32_t>(src->value) : GLS_SRCBLEND_ONE;
    const char* token = LineToken(text);
    // A comma standing alone between the factors is skipped, so "GL_ONE , GL_ZERO" reads like
    // "GL_ONE GL_ZERO".
    if (!std::strcmp(token, ",")) token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parm for blend in shader '%s'", shader.name);
        // The source factor has already been stored here, while the destination factor keeps its
        // earlier value and the depth rule is not applied.
        return;
    }
    const NamedInt* dst = Lookup(dstBlendNames, token);
    if (!dst) Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", token, shader.name);
    st.dstBlend = dst ? static_cast<uint32_t>(dst->value) : GLS_DSTBLEND_ONE;
    ApplyBlendDepthRule(stage, st);
}

// Sets the stage type from the "stage" keyword. The first table holds names that still work but
// draw a deprecation warning, the second holds names accepted silently. An unknown name leaves the
// type unchanged.
void ParseStageKind(const char** text, shaderStage_t& stage) {
    const char* token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameters for stage in shader '%s'", shader.name);
        return;
    }
    static const NamedInt deprecated[] = {{"diffuseMap", ST_DIFFUSEMAP}, {"normalMap", ST_NORMALMAP},
        {"bumpMap", ST_NORMALMAP}, {"specularMap", ST_SPECULARMAP}, {"physicalMap", ST_PHYSICALMAP},
        {"glowMap", ST_GLOWMAP}, {"reflectionMap", ST_REFLECTIONMAP}};
    static const NamedInt others[] = {{"refractionMap", ST_REFRACTIONMAP}, {"dispersionMap", ST_DISPERSIONMAP},
        {"skyboxMap", ST_SKYBOXMAP}, {"screenMap", ST_SCREENMAP}, {"portalMap", ST_PORTALMAP},
        {"heathazeMap", ST_HEATHAZEMAP}, {"liquidMap", ST_LIQUIDMAP}, {"attenuationMapXY", ST_ATTENUATIONMAP_XY},
        {"attenuationMapZ", ST_ATTENUATIONMAP_XZ}};
    const NamedInt* kind = Lookup(deprecated, token);
    if (kind) {
        if (Is(token, "bumpMap")) {
            Log::Warn("deprecated Lumora stage parameter '%s' in shader '%s', better use 'normalMap' keyword in "
                      "place of 'map' keyword and pack related textures within the same stage", token, shader.name);
        } else {
            Log::Warn("deprecated Lumora stage parameter '%s' in shader '%s', better use it in place of 'map' keyword "
                      "and pack related textures within the same stage", token, shader.name);
        }
    } else {
        kind = Lookup(others, token);
    }
    if (!kind) {
        Log::Warn("unknown stage parameter '%s' in shader '%s'", token, shader.name);
        return;
    }
    stage.type = kind->value;
    // These three types read a normal map, so they need a channel format even when the script
    // gives none.
    if (kind->value == ST_NORMALMAP || kind->value == ST_HEATHAZEMAP || kind->value == ST_LIQUIDMAP) {
        SetDefaultNormalFormat(stage);
    }
}

// Chooses where the stage colour comes from. Missing or unknown words leave rgbGen as it was, and
// if it is still CGEN_BAD at the closing brace, ParseStage picks a default from the blend mode.
void ParseRgbGen(const char** text, shaderStage_t& stage) {
    const char* token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameters for rgbGen in shader '%s'", shader.name);
    } else if (Is(token, "wave")) {
        ParseWaveForm(text, stage.rgbWave);
        // Set even when ParseWaveForm warned, so the stage then runs on whatever the wave holds.
        stage.rgbGen = CGEN_WAVEFORM;
    } else if (Is(token, "const")) {
        // Starts at zero, so elements missing from a broken vector become black. For "const ( 0.5
        // 1 2 )" the stored bytes are 127, 255 and 255.
        float color[3] = {};
        ParseVector(text, color);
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
        // Alpha follows the vertex only while it is still the identity, so an alphaGen chosen
        // earlier survives. "exactVertex" below differs in just this point: it leaves alpha alone.
        if (stage.alphaGen == AGEN_IDENTITY) stage.alphaGen = AGEN_VERTEX;
    } else if (Is(token, "exactVertex")) {
        stage.rgbGen = CGEN_VERTEX;
    } else if (Is(token, "lightingDiffuse")) {
        stage.rgbGen = CGEN_IDENTITY_LIGHTING;
        // This word also changes the stage type, turning the stage into a diffuse map stage.
        stage.type = ST_DIFFUSEMAP;
    } else if (Is(token, "oneMinusVertex")) {
        stage.rgbGen = CGEN_ONE_MINUS_VERTEX;
    } else {
        Log::Warn("unknown rgbGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

// The alpha counterpart of ParseRgbGen, with the same tolerance: bad input warns and leaves
// alphaGen as it was.
void ParseAlphaGen(const char** text, shaderStage_t& stage) {
    const char* token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameters for alphaGen in shader '%s'", shader.name);
    } else if (Is(token, "wave")) {
        ParseWaveForm(text, stage.alphaWave);
        stage.alphaGen = AGEN_WAVEFORM;
    } else if (Is(token, "const")) {
        // A "const" without a number gives alpha 0.
        float alpha = 0.0f;
        ParseNumber(text, alpha);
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
        // The range is optional and belongs to the whole shader, not to the stage. Without a
        // number shader.portalRange keeps its value.
        if (ParseNumber(text, range)) shader.portalRange = range;
    } else {
        Log::Warn("unknown alphaGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

// The next of the stage's four texture modifiers, or null (with a warning) when all four are taken.
texModInfo_t* NextTexMod(shaderStage_t& stage) {
    textureBundle_t& bundle = stage.bundle[0];
    // A fifth modifier is ignored rather than ending the game.
    if (bundle.numTexMods >= MAX_TEXMODS) {
        Log::Warn("too many tcMod stages in shader '%s'", shader.name);
        return nullptr;
    }
    // The slot is handed out but not yet counted. Callers raise numTexMods once they have filled
    // it, so a line that fails leaves the count unchanged and the next request gets the same slot,
    // cleared again.
    texModInfo_t* mod = &bundle.texMods[bundle.numTexMods];
    *mod = {};
    return mod;
}

void SetIdentity(float m[16]) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, and these are the multiples of 5
    // below 16.
    for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// "tcMod" and its numbers; false fails the stage.
bool ParseTexMod(const char** text, shaderStage_t& stage) {
    texModInfo_t* mod = NextTexMod(stage);
    if (!mod) {
        // The arguments of an ignored modifier must be consumed as well, or ParseStage would read
        // them as stage keywords.
        SkipRestOfLine(text);
        return true;
    }
    std::string kind = LineToken(text);
    const char* k = kind.c_str();
    // Each modifier starts from the identity. "transform" then overwrites only six of the
    // elements.
    SetIdentity(mod->matrix);
    if (Is(k, "turb")) {
        mod->type = TMOD_TURBULENT;
        // "turb" takes four numbers and no function name, so it does not go through ParseWaveForm.
        // Unlike there, a missing number fails the stage.
        if (!ParseNumber(text, mod->wave.base)) {
            Log::Warn("missing tcMod turb parms in shader '%s'", shader.name);
            return false;
        }
        if (!ParseNumbers(text, {&mod->wave.amplitude, &mod->wave.phase, &mod->wave.frequency})) {
            Log::Warn("missing tcMod turb in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "scale")) {
        mod->type = TMOD_SCALE;
        if (!ParseNumbers(text, {&mod->scale[0], &mod->scale[1]})) {
            Log::Warn("missing scale parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "scroll")) {
        mod->type = TMOD_SCROLL;
        if (!ParseNumbers(text, {&mod->scroll[0], &mod->scroll[1]})) {
            Log::Warn("missing scale scroll parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "stretch")) {
        mod->type = TMOD_STRETCH;
        // ParseWaveForm only warns about a missing name, so the empty line has to be caught here
        // to make the stage fail.
        if (AtEndOfLine(text)) {
            Log::Warn("missing stretch parms in shader '%s'", shader.name);
            return false;
        }
        ParseWaveForm(text, mod->wave);
    } else if (Is(k, "transform")) {
        mod->type = TMOD_TRANSFORM;
        float* m = mod->matrix;
        // The six numbers fill the upper left 2x2 part (0, 1, 4, 5) and the offset (12, 13). The
        // rest keeps its identity values.
        if (!ParseNumbers(text, {&m[0], &m[1], &m[4], &m[5], &m[12], &m[13]})) {
            Log::Warn("missing transform parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "rotate")) {
        mod->type = TMOD_ROTATE;
        if (!ParseNumber(text, mod->rotateSpeed)) {
            Log::Warn("missing tcMod rotate parms in shader '%s'", shader.name);
            return false;
        }
    } else if (Is(k, "entityTranslate")) {
        mod->type = TMOD_ENTITY_TRANSLATE;
    } else {
        Log::Warn("unknown tcMod '%s' in shader '%s'", k, shader.name);
        return false;
    }
    // Counted last, after all the returns for bad input, so a half-filled modifier does not become
    // active.
    stage.bundle[0].numTexMods++;
    SkipRestOfLine(text);
    return true;
}

// "scroll", "scale", "centerScale", "shear" (two expressions) and "rotate" (one).
void ParseExpressionTexMod(const char** text, shaderStage_t& stage, int type) {
    texModInfo_t* mod = NextTexMod(stage);
    if (!mod) {
        SkipRestOfLine(text);
        return;
    }
    SetIdentity(mod->matrix);
    mod->type = type;
    // Rotation has a single angle expression. The other kinds read one expression for s and then
    // one for t, in the order they stand in the text.
    if (type == TMOD_ROTATE2) {
        R_ParseExpression(text, mod->rExp);
    } else {
        R_ParseExpression(text, mod->sExp);
        R_ParseExpression(text, mod->tExp);
    }
    stage.bundle[0].numTexMods++;
}

// The letters must come in the order X, Y, Z, each with an optional minus: "X -Y Z" gives 1, -1,
// 1. A swapped order such as "Y X Z" is refused.
void ParseNormalFormat(const char** text, shaderStage_t& stage) {
    static const char* const channels[] = {"X", "Y", "Z"};
    int8_t format[3];
    for (int i = 0; i < 3; i++) {
        const char* token = LineWord(text);
        if (!token[0]) {
            Log::Warn("missing normalFormat parm in shader '%s'", shader.name);
            SkipRestOfLine(text);
            return;
        }
        if (Is(token, channels[i])) {
            format[i] = 1;
        } else if (token[0] == '-' && Is(token + 1, channels[i])) {
            format[i] = -1;
        } else {
            Log::Warn("unknown normalFormat parm in shader '%s': '%s'", shader.name, token);
            SkipRestOfLine(text);
            return;
        }
    }
    // Written in one go after all three letters have passed, so a bad line leaves an earlier or
    // default format intact.
    std::memcpy(stage.normalFormat, format, sizeof(format));
    SkipRestOfLine(text);
}

// The first two numbers are expected and the third is optional: "normalScale 2 3" gives 2, 3, 1. A
// missing first or second number warns and leaves that element as it was. Negative values are used
// despite the warning.
void ParseNormalScale(const char** text, shaderStage_t& stage) {
    for (int i = 0; i < 3; i++) {
        std::string token = LineToken(text);
        if (token.empty()) {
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
        stage.normalScale[i] = value;
    }
    SkipRestOfLine(text);
}

// Only warns. The keyword is still carried out by the caller.
void WarnCollapsed(const shaderStage_t& stage, const char* keyword) {
    if (stage.collapseType) Log::Warn("keyword '%s' cannot be used in collapsed shader '%s'", keyword, shader.name);
}

// "clampmap", "cubeMap" and "cameraCubeMap": one image straight into bundle 0.
bool ParseImageKeyword(const char** text, shaderStage_t& stage, const char* keyword, bool cube) {
    WarnCollapsed(stage, keyword);
    std::string name = LineToken(text);
    if (name.empty()) {
        Log::Warn(cube ? "missing parameter for 'cubeMap' keyword in shader '%s'"
                       : "missing parameter for 'clampmap' keyword in shader '%s'", shader.name);
        return false;
    }
    // A name that does not fit counts as an error. As with a missing image, false fails the stage,
    // and ParseShader then fails the whole shader.
    if (!R_ImageNameFits(name.c_str())) return false;
    // The image is looked up right here, not at the closing brace as for "map", so filter, picmip
    // and fitScreen keywords take effect only when they stand before this line.
    ImageParams params = StageImageParams(stage);
    // The wrap is fixed by the keyword and overrides clamp settings of both stage and shader: edge
    // clamp for cubes, plain clamp otherwise.
    params.wrapType = cube ? wrapType_t{WT_EDGE_CLAMP, WT_EDGE_CLAMP} : wrapType_t{WT_CLAMP, WT_CLAMP};
    Image* image = cube ? R_FindCubeImage(name.c_str(), params) : R_FindImageFile(name.c_str(), params);
    if (!image) {
        Log::Warn(cube ? "R_FindCubeImage could not find '%s' in shader '%s'"
                       : "R_FindImageFile could not find '%s' in shader '%s'", name, shader.name);
        return false;
    }
    if (cube) stage.isCubeMap = true;
    stage.bundle[0].image[0] = image;
    stage.bundle[0].numImages = 1;
    return true;
}

// Reads the animation speed and then the frame names up to the end of the line. A missing speed, a
// name that does not fit or an image that is not found fails the stage.
bool ParseAnimMap(const char** text, shaderStage_t& stage) {
    WarnCollapsed(stage, "animMap");
    textureBundle_t& bundle = stage.bundle[0];
    if (!ParseNumber(text, bundle.imageAnimationSpeed)) {
        Log::Warn("missing parameter for 'animMap' keyword in shader '%s'", shader.name);
        return false;
    }
    // Starts the list again, so a second animMap in one stage replaces the frames of the first.
    bundle.numImages = 0;
    for (;;) {
        std::string name = LineToken(text);
        if (name.empty()) break;
        if (!std::strcmp(name.c_str(), "}")) break;
        if (bundle.numImages >= MAX_IMAGE_ANIMATIONS) continue;   // frames past 32 are read and ignored
        if (!R_ImageNameFits(name.c_str())) return false;
        // Frames take only the shader's dimension limits. The filter, picmip and wrap settings
        // stay at the ImageParams defaults.
        ImageParams params;
        params.minDimension = shader.imageMinDimension;
        params.maxDimension = shader.imageMaxDimension;
        Image* image = R_FindImageFile(name.c_str(), params);
        if (!image) {
            Log::Warn("R_FindImageFile could not find '%s' in shader '%s'", name, shader.name);
            return false;
        }
        bundle.image[bundle.numImages++] = image;
    }
    return true;
}

// The cinematic player comes later: the stage is recorded as a video stage on the first cinematic image.
bool ParseVideoMap(const char** text, shaderStage_t& stage) {
    WarnCollapsed(stage, "videoMap");
    std::string name = LineToken(text);
    if (name.empty()) {
        Log::Warn("missing parameter for 'videoMap' keyword in shader '%s'", shader.name);
        return false;
    }
    textureBundle_t& bundle = stage.bundle[0];
    bundle.isVideoMap = true;
    bundle.videoMapHandle = -1;
    // Falls back to the black image when there is no cinematic image, so that the bundle has a
    // picture to bind.
    bundle.image[0] = builtinImages.cinematicImage[0] ? builtinImages.cinematicImage[0] : builtinImages.blackImage;
    bundle.numImages = 1;
    return true;
}

// Stores the alpha test in the stage state, where ParseStage later merges it. Only a missing name
// fails the stage; an unknown name warns and clears the test.
bool ParseAlphaFunc(const char** text, StageState& st) {
    const char* token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing parameter for 'alphaFunc' keyword in shader '%s'", shader.name);
        return false;
    }
    static const NamedInt tests[] = {{"LT128", static_cast<int>(GLS_ATEST_LT_128)},
        {"GE128", static_cast<int>(GLS_ATEST_GE_128)}, {"LTENT", static_cast<int>(GLS_ATEST_LT_ENT)},
        {"GTENT", static_cast<int>(GLS_ATEST_GT_ENT)}};
    // Kept out of the table because its meaning depends on r_dpBlend: with that on, GT0 becomes
    // the GE128 test. The warning in the other case appears only while r_dpMaterial is on.
    if (Is(token, "GT0")) {
        if (CvarOn("r_dpBlend")) {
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
    const NamedInt* t = Lookup(tests, token);
    if (!t) Log::Warn("invalid alphaFunc name '%s' in shader '%s'", token, shader.name);
    st.atestBits = t ? static_cast<uint32_t>(t->value) : 0;
    return true;
}

// Reads keywords until the closing brace, after ParseShader has consumed the opening one. Some
// keywords write straight into the stage, others gather bits in StageState, and those bits and any
// pending map are settled after the loop because they depend on each other. False means the stage
// cannot be used, though fields may already have been written.
bool ParseStage(shaderStage_t& stage, const char** text) {
    StageState st;
    struct NamedExp {
        const char* name;
        expression_t shaderStage_t::*exp;
    };
    // Pointers to members let all keywords that take one expression share the single branch at the
    // end of the chain. A new one needs just a row here.
    static const NamedExp stageExps[] = {{"specularExponentMin", &shaderStage_t::specularExponentMin},
        {"specularExponentMax", &shaderStage_t::specularExponentMax},
        {"refractionIndex", &shaderStage_t::refractionIndexExp}, {"fresnelPower", &shaderStage_t::fresnelPowerExp},
        {"fresnelScale", &shaderStage_t::fresnelScaleExp}, {"fresnelBias", &shaderStage_t::fresnelBiasExp},
        {"normalIntensity", &shaderStage_t::normalIntensityExp}, {"fogDensity", &shaderStage_t::fogDensityExp},
        {"depthScale", &shaderStage_t::depthScaleExp}, {"deformMagnitude", &shaderStage_t::deformMagnitudeExp}};
    static const NamedInt colourMasks[] = {{"maskRed", static_cast<int>(GLS_REDMASK_FALSE)},
        {"maskGreen", static_cast<int>(GLS_GREENMASK_FALSE)}, {"maskBlue", static_cast<int>(GLS_BLUEMASK_FALSE)},
        {"maskAlpha", static_cast<int>(GLS_ALPHAMASK_FALSE)},
        {"maskColor", static_cast<int>(GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE)},
        {"maskColorAlpha", static_cast<int>(GLS_COLORMASK_BITS)}};
    // These keywords take expressions, while "tcMod" takes plain numbers. "scroll" and "translate"
    // are the same modifier.
    static const NamedInt expTexMods[] = {{"scroll", TMOD_SCROLL2}, {"translate", TMOD_SCROLL2},
        {"scale", TMOD_SCALE2}, {"centerScale", TMOD_CENTERSCALE}, {"shear", TMOD_SHEAR}, {"rotate", TMOD_ROTATE2}};

    for (;;) {
        // Line breaks may be crossed here, since a keyword can start on any line, while its
        // arguments are read with the tokenizers that stay on the line. The word is copied because
        // it is compared again after arguments have been read.
        std::string word = COM_ParseExt(text, true);
        const char* token = word.c_str();
        // An empty token here means that the text ran out before the stage was closed.
        if (!token[0]) {
            Log::Warn("no matching '}' found");
            return false;
        }
        if (!std::strcmp(token, "}")) break;

        if (Is(token, "if")) {
            R_ParseExpression(text, stage.ifExp);
        } else if (Is(token, "map")) {
            // Only the text is taken now. The loading waits for the closing brace, so wrap, filter
            // and type keywords after this line still count.
            if (!ParseStageMapText(text, st)) return false;
            R_FindDarkPlacesExtraMaps(&stage, st.mapText);
        } else if (Is(token, "diffuseMap")) {
            // A stage becomes collapsed with its first typed map. The generic kind is set only
            // when none is there yet, so it does not undo a kind that specularMap or physicalMap
            // has chosen.
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            stage.type = ST_COLLAPSE_DIFFUSEMAP;
            if (!ParseTypedMap(text, &stage, MAP_COLOR, TB_DIFFUSEMAP)) return false;
        } else if (Is(token, "normalMap") || Is(token, "normalHeightMap")) {
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            if (!ParseTypedMap(text, &stage, MAP_NORMAL, TB_NORMALMAP)) return false;
            SetDefaultNormalFormat(stage);
            // Marks that the normal map also carries the height, which is the only difference from
            // "normalMap" in this branch.
            if (Is(token, "normalHeightMap")) stage.isHeightMapInNormalMap = true;
        } else if (Is(token, "heightMap")) {
            if (!stage.collapseType) stage.collapseType = COLLAPSE_generic;
            if (!ParseTypedMap(text, &stage, MAP_HEIGHT, TB_HEIGHTMAP)) return false;
        } else if (Is(token, "specularMap")) {
            // The specular and physical models exclude each other, and the first one named wins.
            // The later line is skipped with a warning and the stage goes on.
            if (stage.collapseType == COLLAPSE_REFLECTIONMAP) {
                Log::Warn("Supposedly you shouldn't have a specularMap after a reflectionMap (in shader '%s')?", shader.name);
                SkipRestOfLine(text);
            } else if (stage.collapseType == COLLAPSE_PBR) {
                Log::Warn("Supposedly you shouldn't have a specularMap after a physicalMap (in shader '%s')?", shader.name);
                SkipRestOfLine(text);
            } else {
                // Replaces the generic kind if a diffuse or normal map came first, so those maps
                // may stand before or after this line.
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
                stage.collapseType = COLLAPSE_PBR;
                // Overrides an rgbGen given earlier in the stage, while one given later still
                // wins. It also keeps the default at the closing brace from choosing identity
                // lighting.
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
            // The threshold comes from the expression, but a test bit is still needed: without it
            // the stage would have no alpha test state and shader.alphaTest would stay unset.
            st.atestBits = GLS_ATEST_GE_128;
        } else if (Is(token, "depthfunc")) {
            const char* f = LineToken(text);
            if (!f[0]) {
                Log::Warn("missing parameter for 'depthfunc' keyword in shader '%s'", shader.name);
                return false;
            }
            // Less-or-equal is the default and has no bit of its own, so it is expressed by
            // clearing the field.
            if (Is(f, "lequal")) st.depthFuncBits = 0;
            else if (Is(f, "equal")) st.depthFuncBits = GLS_DEPTHFUNC_EQUAL;
            else Log::Warn("unknown depthfunc '%s' in shader '%s'", f, shader.name);
        } else if (Is(token, "ignoreAlphaTest")) {
            st.depthFuncBits = 0;
        } else if (Is(token, "nearest")) {
            stage.overrideFilterType = true;
            stage.filterType = FT_NEAREST;
        } else if (Is(token, "linear")) {
            // "linear" also turns picmip off, which "nearest" does not.
            stage.noPicMip = true;
            stage.overrideFilterType = true;
            stage.filterType = FT_LINEAR;
        } else if (Is(token, "noPicMip")) {
            stage.noPicMip = true;
        } else if (Is(token, "fitScreen")) {
            stage.fitScreen = true;
        } else if (wrapType_t wrap = stage.overrideWrapType ? stage.wrapType : shader.wrapType;
                   ParseClampMode(token, wrap)) {
            // A one-direction keyword leaves the other direction as the shader had it.
            stage.wrapType = wrap;
            // Once this is set, the next wrap keyword starts from the stage's own wrap and no
            // longer from the shader's. So "sClamp" followed by "tClamp" ends with both directions
            // clamped.
            stage.overrideWrapType = true;
        } else if (Is(token, "uncompressed")) {
        } else if (Is(token, "highQuality")) {
            stage.noPicMip = true;
            stage.highQuality = true;
        } else if (Is(token, "forceHighQuality")) {
            stage.noPicMip = true;
            stage.forceHighQuality = true;
        } else if (Is(token, "fog")) {
            const char* f = LineToken(text);
            // Any word other than "on" turns fog off for this stage. A missing word changes
            // nothing.
            if (!f[0]) Log::Warn("missing parm for fog in shader '%s'", shader.name);
            else stage.noFog = !Is(f, "on");
        } else if (Is(token, "depthFade")) {
            float value;
            if (!ParseNumber(text, value)) {
                Log::Warn("missing parameter for 'depthFade' keyword in shader '%s'", shader.name);
                return false;
            }
            // Written so that a NaN is caught together with zero and negative values. All of these
            // become 1.0 after the warning.
            if (!(value > 0.0f)) {
                Log::Warn("depthFade parameter <= 0 in '%s'", shader.name);
                value = 1.0f;
            }
            // Only a request so far: it is dropped after the loop if the stage turns out to write
            // depth.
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
            // Each of these lines fills one channel, but the mode covers all three, so channels
            // without a line of their own keep the expression they already had.
            stage.rgbGen = CGEN_CUSTOM_RGBs;
            R_ParseExpression(text, Is(token, "red") ? stage.redExp : Is(token, "green") ? stage.greenExp : stage.blueExp);
        } else if (Is(token, "colored")) {
            stage.rgbGen = CGEN_ENTITY;
            stage.alphaGen = AGEN_ENTITY;
        } else if (Is(token, "vertexColor")) {
            stage.rgbGen = CGEN_VERTEX;
            // The same rule as for "rgbGen vertex": alpha follows only while it is still the
            // identity.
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
            // The four expressions are read in the order red, green, blue, alpha, and the order of
            // these calls is the order in the script.
            R_ParseExpression(text, stage.redExp);
            R_ParseExpression(text, stage.greenExp);
            R_ParseExpression(text, stage.blueExp);
            R_ParseExpression(text, stage.alphaExp);
        } else if (Is(token, "tcGen") || Is(token, "texGen")) {
            const char* g = LineToken(text);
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
            // A known or surplus modifier returns true. A missing number or an unknown name fails
            // the stage, which is stricter than most keywords here.
            if (!ParseTexMod(text, stage)) return false;
        } else if (const NamedInt* expMod = Lookup(expTexMods, token)) {
            ParseExpressionTexMod(text, stage, expMod->value);
        } else if (Is(token, "depthwrite")) {
            // Works on either side of a blend line: after it, this brings depth writes back
            // directly; before it, the flag stops ApplyBlendDepthRule from removing them.
            st.depthMaskBits = GLS_DEPTHMASK_TRUE;
            st.depthMaskExplicit = true;
        } else if (const NamedInt* mask = Lookup(colourMasks, token)) {
            // Mask bits add up, so "maskRed" and then "maskGreen" blocks both channels. No keyword
            // takes a mask away again.
            st.colorMaskBits |= static_cast<uint32_t>(mask->value);
        } else if (Is(token, "maskDepth")) {
            st.depthMaskBits = 0;
            // Drops an earlier "depthwrite" as well, so that a following blend line is judged by
            // the normal rule.
            st.depthMaskExplicit = false;
        } else if (Is(token, "wireFrame")) {
            st.polyModeBits = GLS_POLYMODE_LINE;
        } else if (Is(token, "normalFormat")) {
            ParseNormalFormat(text, stage);
        } else if (Is(token, "normalScale")) {
            ParseNormalScale(text, stage);
        } else {
            const NamedExp* named = nullptr;
            for (const NamedExp& e : stageExps) {
                if (Is(token, e.name)) named = &e;
            }
            if (named) {
                R_ParseExpression(text, stage.*(named->exp));
            } else {
                // An unknown word costs only its own line. The arguments are skipped with it so
                // that they are not taken for keywords.
                Log::Warn("unknown shader stage parameter '%s' in shader '%s'", token, shader.name);
                SkipRestOfLine(text);
            }
        }
    }

    stage.active = true;
    // A plain colour map that also brought specular or physical maps is drawn as a collapsed
    // stage. This must come before the LoadMap call below, which is given the final type.
    if (stage.type == ST_COLORMAP && (stage.collapseType == COLLAPSE_PHONG || stage.collapseType == COLLAPSE_PBR)) {
        stage.type = ST_COLLAPSE_COLORMAP;
    }
    if (stage.collapseType == COLLAPSE_REFLECTIONMAP) stage.type = ST_COLLAPSE_REFLECTIONMAP;
    // CGEN_BAD means that no keyword chose a colour. Stages without blending, or with GL_ONE or
    // GL_SRC_ALPHA as source, get identity lighting. Others get plain identity: "blend filter" has
    // GL_DST_COLOR as source and so is not scaled by the lighting factor.
    if (stage.rgbGen == CGEN_BAD) {
        bool lit = st.srcBlend == 0 || st.srcBlend == GLS_SRCBLEND_ONE || st.srcBlend == GLS_SRCBLEND_SRC_ALPHA;
        stage.rgbGen = lit ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
    }
    uint32_t blendBits = st.srcBlend | st.dstBlend;
    // One times source plus zero times destination equals no blending, so the bits are dropped.
    // The stage then writes depth, even when "maskDepth" was given.
    if (st.srcBlend == GLS_SRCBLEND_ONE && st.dstBlend == GLS_DSTBLEND_ZERO) {
        blendBits = 0;
        st.depthMaskBits = GLS_DEPTHMASK_TRUE;
    }
    // Depth fading applies only to stages that do not write depth. The test stands after the
    // GL_ONE and GL_ZERO case because that one can turn the depth mask back on.
    if (st.depthMaskBits && stage.hasDepthFade) {
        Log::Warn("depth fade conflicts with depth mask in shader '%s'", shader.name);
        stage.hasDepthFade = false;
    }
    // One alpha-tested stage marks the whole shader. The mark stays even if RetainStage later
    // drops this stage.
    if (st.atestBits) shader.alphaTest = true;
    stage.stateBits = blendBits | st.depthMaskBits | st.atestBits | st.depthFuncBits | st.polyModeBits | st.colorMaskBits;
    // The loading comes last so that it sees the final type and all stage settings. If it fails,
    // the stage fails.
    if (st.hasMapText) return LoadMap(&stage, st.mapText, stage.type, 0);
    return true;
}

// Lightmap and light-style stages are kept only in the light modes that draw them.
bool RetainStage(shaderStage_t& stage) {
    // Runs after ParseStage because it reads the finished type and state bits. It may also change
    // the type, even when the stage is then dropped.
    bool mapMode = r_lightMode.Get() == MAP;
    bool styles = mapMode && CvarOn("r_lightStyles");
    if (stage.type == ST_LIGHTMAP) {
        // A lightmap stage with lightmap coordinates that is blended with GL_SRC_ALPHA and GL_ONE
        // is treated as a light style layer. Any other lightmap stage is an ordinary one and stays
        // only in map light mode.
        if (stage.tcGen_Lightmap &&
            (stage.stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) == (GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE)) {
            stage.type = ST_STYLELIGHTMAP;
        } else {
            return mapMode;
        }
    } else if (stage.tcGen_Lightmap) {
        stage.type = ST_STYLECOLORMAP;
    }
    // Both style types need map light mode as well as r_lightStyles. Every other type that gets
    // this far is kept.
    if (stage.type == ST_STYLELIGHTMAP || stage.type == ST_STYLECOLORMAP) return styles;
    return true;
}

// Takes a name from sortNames or a plain number, so "sort 3.5" can place a shader between two
// named values. Missing or bad input leaves shader.sort untouched.
void ParseSort(const char** text) {
    const char* token = LineToken(text);
    if (!token[0]) {
        Log::Warn("missing sort parameter in shader '%s'", shader.name);
        return;
    }
    if (const NamedInt* named = Lookup(sortNames, token)) {
        shader.sort = static_cast<float>(named->value);
        return;
    }
    // A typo must not give the sort that makes every view drop; keep the automatic one.
    float value = ToFloat(token);
    // A misspelt name reads as 0 through atof and is caught here, along with negative numbers, NaN
    // and infinity.
    if (!(value > 0.0f) || !std::isfinite(value)) {
        Log::Warn("invalid sort parameter '%s' in shader '%s'", token, shader.name);
        return;
    }
    shader.sort = value;
}

// Autosprite words set a mode on the shader and use no deform slot, so they work even when all
// slots are taken. Every other kind takes one slot.
void ParseDeform(const char** text) {
    std::string kind = LineToken(text);
    const char* k = kind.c_str();
    if (!k[0]) {
        Log::Warn("missing deform parm in shader '%s'", shader.name);
        return;
    }
    if (Is(k, "autosprite") || Is(k, "sprite")) {
        shader.autoSpriteMode = 1;
        return;
    }
    if (Is(k, "autosprite2")) {
        shader.autoSpriteMode = 2;
        return;
    }
    if (shader.numDeforms >= MAX_SHADER_DEFORMS) {
        Log::Warn("MAX_SHADER_DEFORMS in '%s'", shader.name);
        return;
    }
    // The slot is counted before its numbers are read and stays counted when the line is short or
    // the kind unknown. It is cleared first, so unread fields are zero.
    deformStage_t& ds = shader.deforms[shader.numDeforms++];
    ds = {};
    if (Is(k, "bulge")) {
        ds.deformation = DEFORM_BULGE;
        if (!ParseNumbers(text, {&ds.bulgeWidth, &ds.bulgeHeight, &ds.bulgeSpeed})) {
            Log::Warn("missing deformVertexes bulge parm in shader '%s'", shader.name);
        }
    } else if (Is(k, "wave")) {
        float divisor;
        if (!ParseNumber(text, divisor)) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
            return;
        }
        // The script gives a divisor and the shader stores its inverse: 50 becomes 0.02. Zero
        // cannot be inverted and becomes a spread of 100.
        if (divisor == 0.0f) {
            Log::Warn("illegal div value of 0 in deformVertexes command for shader '%s'", shader.name);
            ds.deformationSpread = 100.0f;
        } else {
            ds.deformationSpread = 1.0f / divisor;
        }
        ds.deformation = DEFORM_WAVE;
        ParseWaveForm(text, ds.deformationWave);
    } else if (Is(k, "normal")) {
        ds.deformation = DEFORM_NORMALS;
        // Normal deformation needs just two numbers, which borrow the amplitude and frequency of
        // the wave. Its other fields stay zero.
        if (!ParseNumbers(text, {&ds.deformationWave.amplitude, &ds.deformationWave.frequency})) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
        }
    } else if (Is(k, "move")) {
        ds.deformation = DEFORM_MOVE;
        if (!ParseNumbers(text, {&ds.moveVector[0], &ds.moveVector[1], &ds.moveVector[2]})) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
            return;
        }
        // The direction vector comes first and the waveform follows on the same line, so a short
        // vector ends the parsing before the wave is read.
        ParseWaveForm(text, ds.deformationWave);
    } else if (Is(k, "rotgrow")) {
        ds.deformation = DEFORM_ROTGROW;
        if (!ParseNumbers(text, {&ds.moveVector[0], &ds.moveVector[1], &ds.moveVector[2]})) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
        }
    } else if (Is(k, "flare")) {
        if (!ParseNumber(text, ds.flareSize)) Log::Warn("missing deformVertexes flare parm in shader '%s'", shader.name);
    } else {
        Log::Warn("unknown deformVertexes subtype '%s' found in shader '%s'", k, shader.name);
    }
}

// Reads a mode, a depth scale and an optional pair of bias kind and value. Each part is stored as
// soon as it is complete, so a line that stops early keeps what came before: "none" alone still
// disables relief mapping, with a warning about the missing scale.
void ParseDpOffsetMapping(const char** text) {
    std::string mode = LineToken(text);
    const char* m = mode.c_str();
    if (Is(m, "none") || Is(m, "disable") || Is(m, "off")) {
        shader.disableReliefMapping = true;
    } else if (Is(m, "default") || Is(m, "normal") || Is(m, "relief") || Is(m, "-")) {
    } else if (Is(m, "linear")) {
        Log::Warn("unsupported parm for dpoffsetmapping keyword in shader '%s'", shader.name);
    } else {
        Log::Warn("invalid parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        SkipRestOfLine(text);
        return;
    }
    float scale;
    if (!ParseNumber(text, scale)) {
        Log::Warn("missing parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        return;
    }
    shader.reliefDepthScale = scale;
    std::string kind = LineToken(text);
    // The bias pair is optional, so a line that ends after the scale is complete and draws no
    // warning.
    if (kind.empty()) return;
    float value;
    if (!ParseNumber(text, value)) {
        Log::Warn("missing parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        return;
    }
    const char* k = kind.c_str();
    // The forms differ only in scale. "bias 0.25" stores -0.25, "match 0.25" stores 0.75, and
    // "match8" and "match16" first divide by the largest 8-bit or 16-bit value, so "match8 255"
    // stores 0.
    if (Is(k, "bias")) shader.reliefOffsetBias = -value;
    else if (Is(k, "match")) shader.reliefOffsetBias = 1.0f - value;
    else if (Is(k, "match8")) shader.reliefOffsetBias = 1.0f - value / 255.0f;
    else if (Is(k, "match16")) shader.reliefOffsetBias = 1.0f - value / 65535.0f;
    else {
        Log::Warn("invalid parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        SkipRestOfLine(text);
    }
}

// Null means that no box was asked for ("-"), while a name that does not fit or is not found gives
// the black cube. A caller can therefore tell an absent box from a failed one only by the null.
// The first letter of which selects the warning text.
Image* SkyBox(const char* name, const char* which) {
    if (!std::strcmp(name, "-")) return nullptr;
    if (!R_ImageNameFits(name)) return builtinImages.blackCubeImage;
    ImageParams params;
    params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    Image* image = R_FindCubeImage(name, params);
    if (image) return image;
    Log::Warn(which[0] == 'o' ? "could not find cubemap '%s' for outer skybox in shader '%s'"
                              : "could not find cubemap '%s' for inner skybox in shader '%s'", name, shader.name);
    return builtinImages.blackCubeImage;
}

// Needs outer box, cloud height and inner box, in this order. The values are stored as they are
// read, but the shader becomes a sky only when all three are present.
void ParseSkyParms(const char** text) {
    std::string outer = LineToken(text);
    if (outer.empty()) {
        Log::Warn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.skyOuterBox = SkyBox(outer.c_str(), "outer");
    std::string height = LineToken(text);
    if (height.empty()) {
        Log::Warn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.skyCloudHeight = ToFloat(height.c_str());
    // A height written as "-" or any other non-number reads as 0, so it gets the default of 512 as
    // well.
    if (shader.skyCloudHeight == 0.0f) shader.skyCloudHeight = 512.0f;
    std::string inner = LineToken(text);
    if (inner.empty()) {
        Log::Warn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.skyInnerBox = SkyBox(inner.c_str(), "inner");
    shader.isSky = true;
    // These two marks reach beyond the current shader, telling the rest of the renderer that a sky
    // exists.
    shaderWorldLight.hasSky = true;
    shaderRegistry.skyShaderLoaded = true;
}

// Reads six numbers into locals, so a short line leaves the world's sun unchanged. The result is
// shared by all shaders, and a later sun line replaces it.
void ParseSun(const char** text) {
    float color[3], intensity, yaw, elevation;
    if (!ParseNumbers(text, {&color[0], &color[1], &color[2], &intensity, &yaw, &elevation})) {
        Log::Warn("missing parm for 'brume3map_sun' keyword in shader '%s'", shader.name);
        return;
    }
    float length = std::sqrt(color[0] * color[0] + color[1] * color[1] + color[2] * color[2]);
    // The colour gives only the hue: it is scaled to length 1 and then multiplied by the
    // intensity. Colour 3 0 4 with intensity 100 has length 5 and gives 60, 0, 80. The length test
    // keeps a black colour from dividing by zero.
    for (int i = 0; i < 3; i++) shaderWorldLight.sunColor[i] = length > 0.0f ? color[i] / length * intensity : 0.0f;
    float a = yaw * static_cast<float>(M_PI) / 180.0f, b = elevation * static_cast<float>(M_PI) / 180.0f;
    // Turns degrees into a unit vector with z upward. Yaw 90 with elevation 0 points along +y, and
    // elevation 90 points straight up whatever the yaw.
    shaderWorldLight.sunDirection[0] = std::cos(a) * std::cos(b);
    shaderWorldLight.sunDirection[1] = std::sin(a) * std::cos(b);
    shaderWorldLight.sunDirection[2] = std::sin(b);
}

// Records the name of another shader to use under a named condition. The condition's index in the
// R_AltShaderToken list becomes the slot in shader.altShaders, and a second line with the same
// condition replaces the first.
void ParseWhen(const char** text) {
    std::string token = LineToken(text);
    // Zero means that nothing matched, which works because the search starts at 1. An empty
    // condition word skips the loop and ends in the same warning.
    int n = 0;
    for (int i = 1; i < MAX_ALT_SHADERS && !token.empty(); i++) {
        const char* alt = R_AltShaderToken(i);
        if (!alt[0]) break;
        if (!Br_stricmp(alt, token.c_str())) {
            n = i;
            break;
        }
    }
    if (!n) {
        Log::Warn("unknown parameter '%s' for 'when' in '%s'", token, shader.name);
        SkipRestOfLine(text);
        return;
    }
    const char* name = LineToken(text);
    if (!name[0]) {
        Log::Warn("missing shader name for 'when'");
        return;
    }
    // The extra byte is for the terminator. The name is copied to the hunk because the shader
    // keeps the pointer after the token has gone.
    size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(Hunk_Alloc(static_cast<int>(length), 0));
    std::memcpy(copy, name, length);
    shader.altShaders[n].name = copy;
    shader.altShaders[n].index = 0;
}

// Stores the name and state for an implicit shader in globals, not in a stage. ParseShader sends
// every word starting with "implicit" here, so anything but the three names tested below counts as
// the opaque form.
void ParseImplicit(const char** text, const char* keyword) {
    if (Is(keyword, "implicitMapGL1")) {
        // The argument is read and dropped so that it is not taken for a keyword.
        LineToken(text);
        return;
    }
    if (Is(keyword, "implicitBlend")) {
        implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        implicitTwoSided = true;
    } else if (Is(keyword, "implicitMask")) {
        implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
        implicitTwoSided = true;
    } else {
        implicitStateBits = GLS_DEPTHMASK_TRUE;
        implicitTwoSided = false;
    }
    const char* name = LineToken(text);
    // Without a name "-" is stored. The copy is limited to the size of the buffer, so a longer
    // name is cut.
    Br_strncpyz(implicitMapName, name[0] ? name : "-", sizeof(implicitMapName));
}

// Describes a stage that is written as one line at shader level, without braces. The state bits
// are final, because such a line has no keywords that could change them.
struct StandaloneStage {
    const char* keyword;
    int type;
    uint32_t stateBits;
    int kind;   // -1 for a generic image with edge clamp
    bool needsDp;
};
// The last field marks words that work only with r_dpMaterial on: "dpreflectcube" builds the same
// stage as "reflectionMapBlended" but is gated by it. Rows without GLS_DEPTHMASK_TRUE blend over
// what is there and write no depth.
const StandaloneStage standaloneStages[] = {
    {"diffuseMap", ST_DIFFUSEMAP, GLS_DEPTHMASK_TRUE, MAP_COLOR, false},
    {"normalMap", ST_NORMALMAP, GLS_DEPTHMASK_TRUE, MAP_NORMAL, false},
    {"bumpMap", ST_NORMALMAP, GLS_DEPTHMASK_TRUE, MAP_NORMAL, false},
    {"specularMap", ST_SPECULARMAP, GLS_DEPTHMASK_TRUE, MAP_SPECULAR, false},
    {"glowMap", ST_GLOWMAP, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, MAP_GLOW, false},
    {"reflectionMap", ST_REFLECTIONMAP, GLS_DEPTHMASK_TRUE, MAP_REFLECTION, false},
    {"reflectionMapBlended", ST_REFLECTIONMAP, GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE, MAP_REFLECTION, false},
    {"dpreflectcube", ST_REFLECTIONMAP, GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE, MAP_REFLECTION, true},
    {"lightFalloffImage", ST_ATTENUATIONMAP_XZ, GLS_DEPTHMASK_TRUE, -1, false},
};

// A stage of its own from one shader-level line; false when the shader has no slot left.
bool ParseStandaloneStage(const char** text, const StandaloneStage& kind) {
    if (numStages >= MAX_SCRIPT_STAGES) {
        Log::Warn("too many stages in shader %s", shader.name);
        return false;
    }
    if (Is(kind.keyword, "bumpMap")) {
        Log::Warn("deprecated Orvex4 standalone stage '%s' in shader '%s', better use 'normalMap' keyword and move "
                  "this line and pack related textures within one single curly bracket stage pair", kind.keyword, shader.name);
    } else if (!Is(kind.keyword, "dpreflectcube") && !Is(kind.keyword, "lightFalloffImage")) {
        Log::Warn("deprecated Orvex4 standalone stage '%s' in shader '%s', better move this line and pack related "
                  "textures within one single curly bracket stage pair", kind.keyword, shader.name);
    }
    R_ClearStage(numStages);
    // The slot is counted at once and not handed back. If the map text or image then fails, the
    // stage stays in the shader and the function still returns true.
    shaderStage_t& stage = stages[numStages++];
    stage.active = true;
    stage.type = kind.type;
    // Set here because the default that ParseStage picks at a closing brace does not apply to
    // these stages.
    stage.rgbGen = CGEN_IDENTITY;
    stage.stateBits = kind.stateBits;
    if (kind.type == ST_NORMALMAP) SetDefaultNormalFormat(stage);
    char buffer[MAP_TEXT_SIZE];
    if (!R_ParseMapText(text, buffer)) return true;
    if (kind.kind < 0) {
        // The wrap must be set before LoadMap is called, since the stage is what carries it there.
        stage.overrideWrapType = true;
        stage.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        LoadMap(&stage, buffer, ST_COLORMAP, 0);
    } else {
        LoadTypedMap(&stage, buffer, kind.kind, 0);
    }
    return true;
}

// Words starting with "dp" get a text of their own, which tells whether they are unknown or merely
// disabled by r_dpMaterial. The line is skipped so that its arguments are not read as keywords.
void WarnUnknown(const char** text, const char* token) {
    if (!Br_strnicmp(token, "dp", 2)) {
        Log::Warn(r_dpMaterial.Get() ? "unknown DarkPlaces shader parameter '%s' in '%s'"
                                     : "disabled DarkPlaces shader parameter '%s' in '%s'", token, shader.name);
    } else {
        Log::Warn("unknown general shader parameter '%s' in '%s'", token, shader.name);
    }
    SkipRestOfLine(text);
}

} // namespace

// Adds the flags of a surface word to the shader being parsed and returns false for an unknown
// word. It stops at the first matching row, so "glass" adds 0x200000 and its later all-zero row is
// not reached. Flags only accumulate here.
bool R_SurfaceParmLookup(const char* name) {
    for (const SurfaceParm& row : surfaceParmTable) {
        if (Br_stricmp(row.name, name)) continue;
        shader.surfaceFlags |= row.surfaceFlags;
        shader.contentFlags |= row.contentFlags;
        return true;
    }
    return false;
}

// Parses one shader from its opening brace to the matching closing one into the global shader,
// stages and numStages, which the caller must have reset. An inner brace opens a stage, and any
// other word is a shader keyword, a standalone stage or a surface word. Most bad input only warns.
// False comes from a missing brace, a failed stage, too many stages or a broken fogParms vector.
bool ParseShader(const char** text) {
    const char* token = COM_ParseExt(text, true);
    if (std::strcmp(token, "{") != 0) {
        Log::Warn("no preceding '}' in shader %s", shader.name);
        return false;
    }
    for (;;) {
        std::string word = COM_ParseExt(text, true);
        token = word.c_str();
        if (!token[0]) {
            Log::Warn("no concluding '}' in shader %s", shader.name);
            return false;
        }
        if (!std::strcmp(token, "}")) return true;
        if (!std::strcmp(token, "{")) {
            // Checked before the slot is cleared, because with numStages at the limit the next
            // index would lie outside the array.
            if (numStages >= MAX_SCRIPT_STAGES) {
                Log::Warn("too many stages in shader %s", shader.name);
                return false;
            }
            // A dropped stage left its slot dirty; start every stage from a clean one.
            R_ClearStage(numStages);
            shaderStage_t& stage = stages[numStages];
            if (!ParseStage(stage, text)) {
                stage.active = false;
                return false;
            }
            stage.active = true;
            // The count grows only for stages that are kept. A dropped one leaves its slot to the
            // next stage, so the kept stages stay contiguous and in script order.
            if (RetainStage(stage)) numStages++;
            else stage.active = false;
            continue;
        }
        if (!Br_strnicmp(token, "qer", 3) || Is(token, "description") || Is(token, "renderbump") ||
            Is(token, "guiSurf") || Is(token, "tesssize")) {
            SkipRestOfLine(text);
        } else if (Is(token, "brume3map_sun")) {
            // This exact word must be tested before the "brume3map" prefix below, which would
            // otherwise skip the sun line.
            ParseSun(text);
        } else if (!Br_strnicmp(token, "brume3map", 9)) {
            SkipRestOfLine(text);
        } else if (Is(token, "noShadows")) {
            shader.noShadows = true;
        } else if (Is(token, "translucent")) {
            // Caught before the surface words, although "translucent" is one of them too. Bare, it
            // sets this field; only after "surfaceParm" does it set the content flag.
            shader.translucent = true;
        } else if (Is(token, "forceOpaque")) {
            shader.forceOpaque = true;
        } else if (Is(token, "forceSolid") || Is(token, "solid") || Is(token, "noFragment") ||
                   Is(token, "allowcompress") || Is(token, "nocompress")) {
        } else if (Is(token, "deformVertexes") || Is(token, "deform")) {
            ParseDeform(text);
        } else if (Is(token, "surfaceParm")) {
            // The result is ignored, so an unknown word after "surfaceParm" passes without a
            // warning. The same word without that keyword would be reported by WarnUnknown.
            R_SurfaceParmLookup(LineToken(text));
        } else if (Is(token, "nomipmap") || Is(token, "nomipmaps")) {
            shader.noPicMip = true;
            shader.filterType = FT_LINEAR;
        } else if (Is(token, "nopicmip")) {
            shader.noPicMip = true;
        } else if (Is(token, "fitScreen")) {
            shader.fitScreen = true;
        } else if (Is(token, "imageMinDimension") || Is(token, "imageMaxDimension")) {
            const char* value = LineToken(text);
            // With no number on the line the limit stays as it was.
            if (value[0]) (Is(token, "imageMinDimension") ? shader.imageMinDimension : shader.imageMaxDimension) = std::atoi(value);
        } else if (Is(token, "polygonOffset")) {
            shader.polygonOffset = true;
            float value;
            // The number is optional, and without it the offset is on with the value the shader
            // already had.
            if (ParseNumber(text, value)) shader.polygonOffsetValue = value;
        } else if (Is(token, "parallax")) {
            Log::Warn("deprecated keyword '%s' in shader '%s', this was a workaround for a design flaw, there is no "
                      "need for it", token, shader.name);
            SkipRestOfLine(text);
        } else if (Is(token, "dpoffsetmapping") && r_dpMaterial.Get()) {
            // With r_dpMaterial off this branch is not taken, and the word runs on to WarnUnknown,
            // which reports it as disabled and skips its line.
            ParseDpOffsetMapping(text);
        } else if (Is(token, "entityMergable")) {
            shader.entityMergable = true;
        } else if (Is(token, "fogParms")) {
            // The one shader keyword whose broken arguments fail the whole shader. A missing
            // depth, in contrast, only warns.
            if (!ParseVector(text, shader.fogParms.color)) return false;
            float depth;
            if (!ParseNumber(text, depth)) Log::Warn("missing parm for 'fogParms' keyword in shader '%s'", shader.name);
            else shader.fogParms.depthForOpaque = depth;
            shader.sort = SS_FOG;
            SkipRestOfLine(text);
        } else if (Is(token, "noFog")) {
            shader.noFog = true;
        } else if (Is(token, "portal") || Is(token, "mirror")) {
            shader.sort = SS_PORTAL;
            shader.isPortal = true;
            float range;
            // Only "portal" takes a range. The keyword is tested first so that a number after
            // "mirror" is not consumed as one.
            if (Is(token, "portal") && ParseNumber(text, range)) shader.portalRange = range;
        } else if (Is(token, "skyParms")) {
            ParseSkyParms(text);
        } else if (Is(token, "light")) {
            // The value is read and dropped, so that it is not taken for a keyword.
            LineToken(text);
        } else if (Is(token, "cull")) {
            const char* mode = LineToken(text);
            if (!mode[0]) Log::Warn("missing cull parms in shader '%s'", shader.name);
            else if (Is(mode, "none") || Is(mode, "twoSided") || Is(mode, "disable")) shader.cullType = CT_TWO_SIDED;
            else if (Is(mode, "back") || Is(mode, "backside") || Is(mode, "backsided")) shader.cullType = CT_BACK_SIDED;
            else Log::Warn("invalid cull parm '%s' in shader '%s'", mode, shader.name);
        } else if (Is(token, "twoSided")) {
            shader.cullType = CT_TWO_SIDED;
        } else if (Is(token, "backSided")) {
            shader.cullType = CT_BACK_SIDED;
        } else if (ParseClampMode(token, shader.wrapType)) {
        } else if (Is(token, "sort")) {
            ParseSort(text);
        } else if (!Br_strnicmp(token, "implicit", 8)) {
            // Matched by prefix after the exact words above. ParseImplicit sorts out which form it
            // is.
            ParseImplicit(text, token);
        } else if (Is(token, "DECAL_MACRO") || Is(token, "DECAL_ALPHATEST_MACRO")) {
            // Stands for a whole set of decal settings: the sort, a polygon offset of 1, the
            // "discrete" surface word and no shadows. Keywords that follow can still change the
            // sort or the offset.
            shader.sort = SS_DECAL;
            shader.polygonOffset = true;
            shader.polygonOffsetValue = 1.0f;
            R_SurfaceParmLookup("discrete");
            shader.noShadows = true;
        } else if (Is(token, "when")) {
            ParseWhen(text);
        } else {
            // The last resort, tried in the order standalone stage, surface word, warning. A
            // surface word may therefore stand on its own line without "surfaceParm", unless an
            // earlier branch has claimed it.
            const StandaloneStage* standalone = nullptr;
            for (const StandaloneStage& s : standaloneStages) {
                if (Is(token, s.keyword)) standalone = &s;
            }
            if (standalone && standalone->needsDp && !r_dpMaterial.Get()) {
                Log::Warn("disabled DarkPlaces shader parameter '%s' in '%s'", token, shader.name);
                SkipRestOfLine(text);
            } else if (standalone) {
                // False comes back only when no stage slot is left, and it ends the shader just as
                // a surplus braced stage does.
                if (!ParseStandaloneStage(text, *standalone)) return false;
            } else if (!R_SurfaceParmLookup(token)) {
                WarnUnknown(text, token);
            }
        }
    }
}
