// The parser of a shader body: shader-level keywords, the braced stages it keeps, the surfaceParm table, and
// the line-bound readers that the stage parser shares.
#include "renderer/assets/shade/tr_shader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/assets/Assets.h"

namespace {

// Portal and subview share one value, as do sky and environment. ParseSort searches these names
// before it tries the token as a number.
const namedValue_t sortNames[] = {{"portal", SS_PORTAL}, {"subview", SS_PORTAL}, {"sky", SS_ENVIRONMENT_FOG},
    {"environment", SS_ENVIRONMENT_FOG}, {"opaque", SS_OPAQUE}, {"decal", SS_DECAL}, {"seeThrough", SS_SEE_THROUGH},
    {"banner", SS_BANNER}, {"underwater", SS_UNDERWATER}, {"far", SS_FAR}, {"medium", SS_MEDIUM}, {"close", SS_CLOSE},
    {"additive", SS_BLEND1}, {"almostNearest", SS_ALMOST_NEAREST}, {"nearest", SS_NEAREST},
    {"postProcess", SS_POST_PROCESS}};

// R_ParseWaveForm warns about a name that is not here and uses GF_SIN in its place.
const namedValue_t waveNames[] = {{"sin", GF_SIN}, {"square", GF_SQUARE}, {"triangle", GF_TRIANGLE},
    {"sawtooth", GF_SAWTOOTH}, {"inversesawtooth", GF_INVERSE_SAWTOOTH}, {"noise", GF_NOISE}};

struct SurfaceParm {
    const char* name;
    bool clearSolid;
    // ORed into the shader by R_SurfaceParmLookup, so a row can add bits but cannot take away
    // those of an earlier line. The same holds for contentFlags.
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
// Adding or removing a row stops the build until this count is changed as well.
static_assert(std::size(surfaceParmTable) == 70);

// Br_stricmp gives zero for equal words, hence the negation. Keywords match in any letter case,
// while braces and parentheses are compared with strcmp.
bool Is(const char* token, const char* word) { return !Br_stricmp(token, word); }

// atof gives 0 for text that is not a number, so a mistyped word reads as 0 without an error.
// Callers for which 0 is harmful test for it themselves, as ParseSort does.
float ToFloat(const char* token) { return static_cast<float>(std::atof(token)); }

} // namespace

// The next token of the line, or "" at its end. Unlike the tokenizer alone, the cursor then stays on
// this line, so that a later read or line skip cannot reach into the next one.
const char* R_LineToken(const char** text) {
    // The position is kept so that an empty read can be undone.
    const char* before = *text;
    const char* token = COM_ParseExt(text, false);
    // A cursor that is null after the read stays null; only one that still points into the text is
    // put back.
    if (!token[0] && *text) *text = before;
    return token;
}

// Works like R_LineToken, with the same return to the old position at the end of the line, but
// splits the text with COM_ParseWord. ParseNormalFormat reads its signed channel letters through
// it.
const char* R_LineWord(const char** text) {
    const char* before = *text;
    const char* token = COM_ParseWord(text, false);
    if (!token[0] && *text) *text = before;
    return token;
}


// The next number on the line, or false when the line has none.
bool R_ParseNumber(const char** text, float& out) {
    const char* token = R_LineToken(text);
    // The output is left untouched when nothing is there, so a default that the caller put in it
    // survives.
    if (!token[0]) return false;
    // Any token counts as a number here: a word is consumed, stored as 0 and reported as success.
    out = ToFloat(token);
    return true;
}

// Reads the numbers in order; false at the first one missing (those read so far are kept).
bool R_ParseNumbers(const char** text, std::initializer_list<float*> outs) {
    // With "1 2" on the line and four outputs, the first two become 1 and 2, the last two keep
    // their old values and the result is false.
    for (float* out : outs) {
        if (!R_ParseNumber(text, *out)) return false;
    }
    return true;
}

bool R_AtEndOfLine(const char** text) {
    // Only this copy of the cursor moves, so the token that was looked at is still there for the
    // caller to read.
    const char* peek = *text;
    return !COM_ParseExt(&peek, false)[0];
}

// Reads a function name, then base, amplitude, phase and frequency: "sin 0 1 0.5 2" gives base 0,
// amplitude 1, phase 0.5 and frequency 2. Problems are only logged, so a caller that must fail on
// an empty line has to check beforehand, as ParseTexMod does for "stretch".
void R_ParseWaveForm(const char** text, waveForm_t& wave) {
    const char* token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing waveform parm in shader '%s'", shader.name);
        // The wave is left exactly as the caller had it.
        return;
    }
    const namedValue_t* func = R_LookupName(waveNames, token);
    if (!func) Log::Warn("invalid genfunc name '%s' in shader '%s'", token, shader.name);
    // An unknown name still uses up its token, so the four numbers after it are read into their
    // proper fields.
    wave.func = func ? func->value : GF_SIN;
    if (!R_ParseNumbers(text, {&wave.base, &wave.amplitude, &wave.phase, &wave.frequency})) {
        Log::Warn("missing waveform parm in shader '%s'", shader.name);
    }
}

// Expects "( a b c )" with each parenthesis as a token of its own. Elements read before a failure
// stay in out, which ParseRgbGen makes use of by ignoring the result; for fogParms the same
// failure rejects the shader.
bool R_ParseVector(const char** text, float out[3]) {
    if (std::strcmp(R_LineToken(text), "(") != 0) {
        Log::Warn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (!R_ParseNumber(text, out[i])) {
            Log::Warn("missing vector element in shader '%s'", shader.name);
            return false;
        }
    }
    if (std::strcmp(R_LineToken(text), ")") != 0) {
        Log::Warn("missing parenthesis in shader '%s'", shader.name);
        return false;
    }
    return true;
}

// Doubles as a keyword test: false means that the word is no clamp mode and that wrap was not
// changed, so both parsers can call it in the middle of their keyword chains.
bool R_ParseClampMode(const char* word, wrapType_t& wrap) {
    static const namedValue_t modes[] = {{"clamp", WT_CLAMP}, {"edgeClamp", WT_EDGE_CLAMP}, {"zeroClamp", WT_ZERO_CLAMP},
        {"alphaZeroClamp", WT_ALPHA_ZERO_CLAMP}, {"noClamp", WT_REPEAT}};
    // A bare mode sets both directions, so "clamp" puts WT_CLAMP in s and t alike.
    if (const namedValue_t* m = R_LookupName(modes, word)) {
        wrap.s = wrap.t = m->value;
        return true;
    }
    // A leading s or t picks one direction and the rest must be a mode: "sClamp" looks up "Clamp"
    // and sets wrap.s only. A word such as "sort" looks up "ort", finds nothing and goes on to the
    // later keywords.
    if (word[0] == 's' || word[0] == 'S' || word[0] == 't' || word[0] == 'T') {
        if (const namedValue_t* m = R_LookupName(modes, word + 1)) {
            (word[0] == 's' || word[0] == 'S' ? wrap.s : wrap.t) = m->value;
            return true;
        }
    }
    return false;
}

namespace {

// Lightmap and light-style stages are kept only in the light modes that draw them.
bool RetainStage(shaderStage_t& stage) {
    // Must run after R_ParseShaderStage, because it judges by the final type and by stateBits,
    // which that function puts together at the closing brace. It may also change the type.
    bool mapMode = r_lightMode.Get() == MAP;
    bool styles = mapMode && r_lightStyles->intValue;
    if (stage.type == ST_LIGHTMAP) {
        // The mask takes out the two blend fields alone, so depth, alpha-test and colour-mask bits
        // do not affect the match. Only a lightmap stage with lightmap coordinates and this exact
        // blend pair becomes a style lightmap.
        if (stage.tcGen_Lightmap &&
            (stage.stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) == (GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE)) {
            stage.type = ST_STYLELIGHTMAP;
        } else {
            // An ordinary lightmap needs the map light mode but does not depend on r_lightStyles.
            return mapMode;
        }
    } else if (stage.tcGen_Lightmap) {
        // A stage of another type that uses lightmap coordinates is taken as the colour part of a
        // light style.
        stage.type = ST_STYLECOLORMAP;
    }
    // Both style types stand or fall together, and they need the map light mode as well as
    // r_lightStyles.
    if (stage.type == ST_STYLELIGHTMAP || stage.type == ST_STYLECOLORMAP) return styles;
    return true;
}

void ParseSort(const char** text) {
    const char* token = R_LineToken(text);
    if (!token[0]) {
        Log::Warn("missing sort parameter in shader '%s'", shader.name);
        return;
    }
    // Names go first because ToFloat would turn each of them into 0.
    if (const namedValue_t* named = R_LookupName(sortNames, token)) {
        shader.sort = static_cast<float>(named->value);
        return;
    }
    // A typo must not give the sort that makes every view drop; keep the automatic one.
    float value = ToFloat(token);
    // Written as a negated comparison so that NaN fails too. A misspelt "opaqe" becomes 0 and is
    // rejected here, as are negative and infinite values, while a fraction such as 2.5 is accepted
    // and can lie between two named sorts.
    if (!(value > 0.0f) || !std::isfinite(value)) {
        Log::Warn("invalid sort parameter '%s' in shader '%s'", token, shader.name);
        return;
    }
    shader.sort = value;
}

void ParseDeform(const char** text) {
    // Copied because k is compared, and may be printed, after more tokens have been read from the
    // line.
    std::string kind = R_LineToken(text);
    const char* k = kind.c_str();
    if (!k[0]) {
        Log::Warn("missing deform parm in shader '%s'", shader.name);
        return;
    }
    // The autosprite forms only set a mode on the shader. They take no deform slot, so they are
    // handled before the limit check and work even when all slots are used.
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
    deformStage_t& ds = shader.deforms[shader.numDeforms++];
    // Clears whatever the slot held, so fields that the chosen kind does not read are zero.
    ds = {};
    if (Is(k, "bulge")) {
        ds.deformation = DEFORM_BULGE;
        if (!R_ParseNumbers(text, {&ds.bulgeWidth, &ds.bulgeHeight, &ds.bulgeSpeed})) {
            Log::Warn("missing deformVertexes bulge parm in shader '%s'", shader.name);
        }
    } else if (Is(k, "wave")) {
        float divisor;
        if (!R_ParseNumber(text, divisor)) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
            return;
        }
        // The spread is the reciprocal of the number given, so 100 in the script becomes 0.01.
        // Zero cannot be divided by and is replaced with a spread of 100, after which the waveform
        // is still read.
        if (divisor == 0.0f) {
            Log::Warn("illegal div value of 0 in deformVertexes command for shader '%s'", shader.name);
            ds.deformationSpread = 100.0f;
        } else {
            ds.deformationSpread = 1.0f / divisor;
        }
        ds.deformation = DEFORM_WAVE;
        R_ParseWaveForm(text, ds.deformationWave);
    } else if (Is(k, "normal")) {
        ds.deformation = DEFORM_NORMALS;
        // Only amplitude and frequency are on this line; the other wave fields keep the zeros from
        // the reset above.
        if (!R_ParseNumbers(text, {&ds.deformationWave.amplitude, &ds.deformationWave.frequency})) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
        }
    } else if (Is(k, "move")) {
        ds.deformation = DEFORM_MOVE;
        // The vector comes before the waveform. If it is incomplete the line has run out, so there
        // is no waveform left to read.
        if (!R_ParseNumbers(text, {&ds.moveVector[0], &ds.moveVector[1], &ds.moveVector[2]})) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
            return;
        }
        R_ParseWaveForm(text, ds.deformationWave);
    } else if (Is(k, "rotgrow")) {
        ds.deformation = DEFORM_ROTGROW;
        // Borrows moveVector for its three numbers, which are not followed by a waveform.
        if (!R_ParseNumbers(text, {&ds.moveVector[0], &ds.moveVector[1], &ds.moveVector[2]})) {
            Log::Warn("missing deformVertexes parm in shader '%s'", shader.name);
        }
    } else if (Is(k, "flare")) {
        if (!R_ParseNumber(text, ds.flareSize)) Log::Warn("missing deformVertexes flare parm in shader '%s'", shader.name);
    } else {
        Log::Warn("unknown deformVertexes subtype '%s' found in shader '%s'", k, shader.name);
    }
}

// The line is a mode, a depth scale and then an optional pair of kind and value. Each part is
// stored as soon as it is read, so a later mistake does not undo the earlier ones.
void ParseDpOffsetMapping(const char** text) {
    std::string mode = R_LineToken(text);
    const char* m = mode.c_str();
    if (Is(m, "none") || Is(m, "disable") || Is(m, "off")) {
        // Turning the effect off does not end the line: the scale and the optional pair are still
        // read and stored.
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
    if (!R_ParseNumber(text, scale)) {
        Log::Warn("missing parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        return;
    }
    shader.reliefDepthScale = scale;
    std::string kind = R_LineToken(text);
    // The pair may be left out without a warning, and the bias then keeps its value.
    if (kind.empty()) return;
    float value;
    if (!R_ParseNumber(text, value)) {
        Log::Warn("missing parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        return;
    }
    const char* k = kind.c_str();
    // All four kinds end up as one offset bias. "bias 0.25" stores -0.25, and "match 0.25" stores
    // 0.75. The match8 and match16 forms first scale an 8-bit or 16-bit value to the range 0 to 1,
    // so "match8 204" gives 1 - 204/255 = 0.2.
    if (Is(k, "bias")) shader.reliefOffsetBias = -value;
    else if (Is(k, "match")) shader.reliefOffsetBias = 1.0f - value;
    else if (Is(k, "match8")) shader.reliefOffsetBias = 1.0f - value / 255.0f;
    else if (Is(k, "match16")) shader.reliefOffsetBias = 1.0f - value / 65535.0f;
    else {
        Log::Warn("invalid parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        SkipRestOfLine(text);
    }
}

// A null result means that the script asked for no box with "-". A name that is too long or an
// image that cannot be found gives the black cube, so a missing sky does not fail the shader.
Image* SkyBox(const char* name, const char* which) {
    if (!std::strcmp(name, "-")) return nullptr;
    if (!R_ImageNameFits(name)) return builtinImages.blackCubeImage;
    ImageParams params;
    params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
    // The limits are taken as they stand now, so imageMinDimension and imageMaxDimension affect
    // the sky only when their lines come before skyParms.
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    Image* image = R_FindCubeImage(name, params);
    if (image) return image;
    // Only the first letter of which is looked at, and only to choose the message.
    Log::Warn(which[0] == 'o' ? "could not find cubemap '%s' for outer skybox in shader '%s'"
                              : "could not find cubemap '%s' for inner skybox in shader '%s'", name, shader.name);
    return builtinImages.blackCubeImage;
}

// Takes outer box, cloud height and inner box in that order. All three must be present before the
// shader counts as a sky, though a box or height already read stays stored when the line breaks
// off.
void ParseSkyParms(const char** text) {
    std::string outer = R_LineToken(text);
    if (outer.empty()) {
        Log::Warn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.skyOuterBox = SkyBox(outer.c_str(), "outer");
    std::string height = R_LineToken(text);
    if (height.empty()) {
        Log::Warn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.skyCloudHeight = ToFloat(height.c_str());
    // A height of 0 stands for the default of 512. The placeholder "-" gets it as well, since atof
    // turns it into 0.
    if (shader.skyCloudHeight == 0.0f) shader.skyCloudHeight = 512.0f;
    std::string inner = R_LineToken(text);
    if (inner.empty()) {
        Log::Warn("'skyParms' missing parameter in shader '%s'", shader.name);
        return;
    }
    shader.skyInnerBox = SkyBox(inner.c_str(), "inner");
    shader.isSky = true;
    // These two flags are shared by all shaders, so one complete skyParms line anywhere sets them
    // for the whole registry.
    shaderWorldLight.hasSky = true;
    shaderRegistry.skyShaderLoaded = true;
}

// Reads colour, intensity, yaw and elevation into locals first, so an incomplete line leaves the
// shared world light as it was. A later complete line replaces an earlier one.
void ParseSun(const char** text) {
    float color[3], intensity, yaw, elevation;
    if (!R_ParseNumbers(text, {&color[0], &color[1], &color[2], &intensity, &yaw, &elevation})) {
        Log::Warn("missing parm for 'brume3map_sun' keyword in shader '%s'", shader.name);
        return;
    }
    float length = std::sqrt(color[0] * color[0] + color[1] * color[1] + color[2] * color[2]);
    // The colour gives only the proportions and the intensity gives the strength. Colour 3 4 0
    // with intensity 10 has length 5 and becomes 6 8 0. A black colour has length 0 and is stored
    // as black instead of being divided by it.
    for (int i = 0; i < 3; i++) shaderWorldLight.sunColor[i] = length > 0.0f ? color[i] / length * intensity : 0.0f;
    float a = yaw * static_cast<float>(M_PI) / 180.0f, b = elevation * static_cast<float>(M_PI) / 180.0f;
    // Turns the two angles, given in degrees, into a unit vector with z up. Yaw 90 with elevation
    // 0 gives 0 1 0, and elevation 90 gives 0 0 1 whatever the yaw.
    shaderWorldLight.sunDirection[0] = std::cos(a) * std::cos(b);
    shaderWorldLight.sunDirection[1] = std::sin(a) * std::cos(b);
    shaderWorldLight.sunDirection[2] = std::sin(b);
}

void ParseWhen(const char** text) {
    std::string token = R_LineToken(text);
    int n = 0;
    // The search begins at 1 because n = 0 means that nothing matched. The bound also keeps n
    // below MAX_ALT_SHADERS when it indexes altShaders further down.
    for (int i = 1; i < MAX_ALT_SHADERS && !token.empty(); i++) {
        const char* alt = R_AltShaderToken(i);
        // The first empty alternative token ends the list.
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
    const char* name = R_LineToken(text);
    if (!name[0]) {
        Log::Warn("missing shader name for 'when'");
        return;
    }
    size_t length = std::strlen(name) + 1;
    // The name goes into hunk memory because the shader keeps the pointer after the parser has
    // moved on; length already includes the terminating zero. A second line for the same
    // alternative replaces the pointer.
    char* copy = static_cast<char*>(Hunk_Alloc(static_cast<int>(length), 0));
    std::memcpy(copy, name, length);
    shader.altShaders[n].name = copy;
    shader.altShaders[n].index = 0;
}

// Writes the implicit variables, which lie outside the shader struct, so the last such line
// decides the state bits, the sidedness and the map name together.
void ParseImplicit(const char** text, const char* keyword) {
    if (Is(keyword, "implicitMapGL1")) {
        // The image name is read only to get past it, and the implicit settings stay unchanged.
        R_LineToken(text);
        return;
    }
    if (Is(keyword, "implicitBlend")) {
        implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        implicitTwoSided = true;
    } else if (Is(keyword, "implicitMask")) {
        implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
        implicitTwoSided = true;
    } else {
        // Reached by every other word that begins with "implicit", because ParseShader compares
        // just those eight letters. It selects an opaque, one-sided surface.
        implicitStateBits = GLS_DEPTHMASK_TRUE;
        implicitTwoSided = false;
    }
    const char* name = R_LineToken(text);
    // A missing name is stored as "-", so the buffer does not stay empty once such a line has been
    // seen.
    Br_strncpyz(implicitMapName, name[0] ? name : "-", sizeof(implicitMapName));
}

// One shader-level keyword that builds a complete stage from a single image. ParseStandaloneStage
// copies the type and the state bits from the row, so no blend line is involved.
struct StandaloneStage {
    const char* keyword;
    int type;
    uint32_t stateBits;
    int kind;   // -1 for a generic image with edge clamp
    // Such a keyword is refused with a warning by ParseShader while r_dpMaterial is off.
    bool needsDp;
};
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
    // Must come before R_ClearStage, which would otherwise be given an index past the last script
    // stage.
    if (numStages >= MAX_SCRIPT_STAGES) {
        Log::Warn("too many stages in shader %s", shader.name);
        return false;
    }
    if (Is(kind.keyword, "bumpMap")) {
        // Both messages are advice only; the stage is built in the same way afterwards.
        Log::Warn("deprecated Orvex4 standalone stage '%s' in shader '%s', better use 'normalMap' keyword and move "
                  "this line and pack related textures within one single curly bracket stage pair", kind.keyword, shader.name);
    } else if (!Is(kind.keyword, "dpreflectcube") && !Is(kind.keyword, "lightFalloffImage")) {
        Log::Warn("deprecated Orvex4 standalone stage '%s' in shader '%s', better move this line and pack related "
                  "textures within one single curly bracket stage pair", kind.keyword, shader.name);
    }
    R_ClearStage(numStages);
    // The slot is counted before the image text is read, so the stage remains even when the line
    // names no image. It does not pass through RetainStage.
    shaderStage_t& stage = stages[numStages++];
    stage.active = true;
    stage.type = kind.type;
    stage.rgbGen = CGEN_IDENTITY;
    stage.stateBits = kind.stateBits;
    // Has to follow R_ClearStage, since the default is filled in only where no format is set.
    if (kind.type == ST_NORMALMAP) R_SetDefaultNormalFormat(stage);
    char buffer[MAP_TEXT_SIZE];
    // Missing image text is not fatal: true lets the rest of the shader be parsed.
    if (!R_ParseMapText(text, buffer)) return true;
    // A negative kind is no MAP_ value. It selects the plain loader and forces edge clamp on the
    // stage, whatever wrap mode the shader has.
    if (kind.kind < 0) {
        stage.overrideWrapType = true;
        stage.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        LoadMap(&stage, buffer, ST_COLORMAP, 0);
    } else {
        LoadTypedMap(&stage, buffer, kind.kind, 0);
    }
    return true;
}

void WarnUnknown(const char** text, const char* token) {
    // A DarkPlaces keyword that is known but switched off also arrives here, because ParseShader
    // tests r_dpMaterial in the same condition as the word. That is why the message depends on the
    // setting.
    if (!Br_strnicmp(token, "dp", 2)) {
        Log::Warn(r_dpMaterial.Get() ? "unknown DarkPlaces shader parameter '%s' in '%s'"
                                     : "disabled DarkPlaces shader parameter '%s' in '%s'", token, shader.name);
    } else {
        Log::Warn("unknown general shader parameter '%s' in '%s'", token, shader.name);
    }
    // Without this the parameters of the unknown keyword would be read as keywords themselves.
    SkipRestOfLine(text);
}

} // namespace

// ORs the flags of the first matching row into the current shader. True means that the name is
// known, even when the row has no flags, as with "stone"; ParseShader relies on this to accept
// such a word without a warning.
bool R_SurfaceParmLookup(const char* name) {
    for (const SurfaceParm& row : surfaceParmTable) {
        if (Br_stricmp(row.name, name)) continue;
        shader.surfaceFlags |= row.surfaceFlags;
        shader.contentFlags |= row.contentFlags;
        return true;
    }
    return false;
}

// Reads one shader body from its opening to its closing brace into shader and stages. False
// rejects the shader: a missing brace, too many stages, a stage that fails or a broken fogParms
// colour. Most other mistakes are logged and parsing goes on.
bool ParseShader(const char** text) {
    const char* token = COM_ParseExt(text, true);
    if (std::strcmp(token, "{") != 0) {
        Log::Warn("no preceding '}' in shader %s", shader.name);
        return false;
    }
    for (;;) {
        // Keywords may stand on any line, so this read crosses line ends. The copy keeps the word
        // intact for tests and messages made after its parameters have been read.
        std::string word = COM_ParseExt(text, true);
        token = word.c_str();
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
            shaderStage_t& stage = stages[numStages];
            if (!R_ParseShaderStage(stage, text)) {
                stage.active = false;
                // numStages has not been raised yet, so the failed stage is not counted.
                return false;
            }
            stage.active = true;
            // Counting happens only here. A stage that is not retained gives its slot to the next
            // one, which keeps the kept stages contiguous from index 0.
            if (RetainStage(stage)) numStages++;
            else stage.active = false;
            continue;
        }
        // Editor and tool keywords that carry parameters are dropped with their whole line.
        if (!Br_strnicmp(token, "qer", 3) || Is(token, "description") || Is(token, "renderbump") ||
            Is(token, "guiSurf") || Is(token, "tesssize")) {
            SkipRestOfLine(text);
        } else if (Is(token, "brume3map_sun")) {
            ParseSun(text);
        } else if (!Br_strnicmp(token, "brume3map", 9)) {
            SkipRestOfLine(text);
        } else if (Is(token, "noShadows")) {
            shader.noShadows = true;
        } else if (Is(token, "translucent")) {
            // As a bare keyword this sets only the shader flag. The table row of the same name is
            // reached only through "surfaceParm translucent", since the table is tried last.
            shader.translucent = true;
        } else if (Is(token, "forceOpaque")) {
            shader.forceOpaque = true;
        } else if (Is(token, "forceSolid") || Is(token, "solid") || Is(token, "noFragment") ||
                   Is(token, "allowcompress") || Is(token, "nocompress")) {
        } else if (Is(token, "deformVertexes") || Is(token, "deform")) {
            ParseDeform(text);
        } else if (Is(token, "surfaceParm")) {
            // The result is ignored, so an unknown name after surfaceParm gives no warning, unlike
            // the same word standing alone.
            R_SurfaceParmLookup(R_LineToken(text));
        } else if (Is(token, "nomipmap") || Is(token, "nomipmaps")) {
            // Turning mipmaps off implies the effect of nopicmip and also sets linear filtering.
            shader.noPicMip = true;
            shader.filterType = FT_LINEAR;
        } else if (Is(token, "nopicmip")) {
            shader.noPicMip = true;
        } else if (Is(token, "fitScreen")) {
            shader.fitScreen = true;
        } else if (Is(token, "imageMinDimension") || Is(token, "imageMaxDimension")) {
            const char* value = R_LineToken(text);
            if (value[0]) (Is(token, "imageMinDimension") ? shader.imageMinDimension : shader.imageMaxDimension) = std::atoi(value);
        } else if (Is(token, "polygonOffset")) {
            shader.polygonOffset = true;
            float value;
            // The factor is optional; the bare keyword turns the offset on and leaves the value as
            // it was.
            if (R_ParseNumber(text, value)) shader.polygonOffsetValue = value;
        } else if (Is(token, "parallax")) {
            Log::Warn("deprecated keyword '%s' in shader '%s', this was a workaround for a design flaw, there is no "
                      "need for it", token, shader.name);
            SkipRestOfLine(text);
        } else if (Is(token, "dpoffsetmapping") && r_dpMaterial.Get()) {
            ParseDpOffsetMapping(text);
        } else if (Is(token, "entityMergable")) {
            shader.entityMergable = true;
        } else if (Is(token, "fogParms")) {
            // The only parameter in this chain that rejects the whole shader when it is malformed.
            // A missing depth merely gives a warning.
            if (!R_ParseVector(text, shader.fogParms.color)) return false;
            float depth;
            if (!R_ParseNumber(text, depth)) Log::Warn("missing parm for 'fogParms' keyword in shader '%s'", shader.name);
            else shader.fogParms.depthForOpaque = depth;
            // Overrides an earlier sort line, and a sort line further down overrides this one in
            // turn.
            shader.sort = SS_FOG;
            SkipRestOfLine(text);
        } else if (Is(token, "noFog")) {
            shader.noFog = true;
        } else if (Is(token, "portal") || Is(token, "mirror")) {
            shader.sort = SS_PORTAL;
            shader.isPortal = true;
            float range;
            // Only "portal" takes the optional range. After "mirror" the line is left alone.
            if (Is(token, "portal") && R_ParseNumber(text, range)) shader.portalRange = range;
        } else if (Is(token, "skyParms")) {
            ParseSkyParms(text);
        } else if (Is(token, "light")) {
            // The parameter is read so that it is not mistaken for the next keyword; its value has
            // no effect.
            R_LineToken(text);
        } else if (Is(token, "cull")) {
            const char* mode = R_LineToken(text);
            // A missing or unknown mode leaves cullType as it was.
            if (!mode[0]) Log::Warn("missing cull parms in shader '%s'", shader.name);
            else if (Is(mode, "none") || Is(mode, "twoSided") || Is(mode, "disable")) shader.cullType = CT_TWO_SIDED;
            else if (Is(mode, "back") || Is(mode, "backside") || Is(mode, "backsided")) shader.cullType = CT_BACK_SIDED;
            else Log::Warn("invalid cull parm '%s' in shader '%s'", mode, shader.name);
        } else if (Is(token, "twoSided")) {
            shader.cullType = CT_TWO_SIDED;
        } else if (Is(token, "backSided")) {
            shader.cullType = CT_BACK_SIDED;
        } else if (R_ParseClampMode(token, shader.wrapType)) {
        } else if (Is(token, "sort")) {
            ParseSort(text);
        } else if (!Br_strnicmp(token, "implicit", 8)) {
            ParseImplicit(text, token);
        } else if (Is(token, "DECAL_MACRO") || Is(token, "DECAL_ALPHATEST_MACRO")) {
            // The macro stands for several lines at once. Since it simply assigns the fields, a
            // later sort or polygonOffset line can still change them.
            shader.sort = SS_DECAL;
            shader.polygonOffset = true;
            shader.polygonOffsetValue = 1.0f;
            R_SurfaceParmLookup("discrete");
            shader.noShadows = true;
        } else if (Is(token, "when")) {
            ParseWhen(text);
        } else {
            const StandaloneStage* standalone = nullptr;
            for (const StandaloneStage& s : standaloneStages) {
                if (Is(token, s.keyword)) standalone = &s;
            }
            if (standalone && standalone->needsDp && !r_dpMaterial.Get()) {
                Log::Warn("disabled DarkPlaces shader parameter '%s' in '%s'", token, shader.name);
                SkipRestOfLine(text);
            } else if (standalone) {
                if (!ParseStandaloneStage(text, *standalone)) return false;
            } else if (!R_SurfaceParmLookup(token)) {
                WarnUnknown(text, token);
            }
        }
    }
}
