// Stage colour and texture matrices: the periodic waveforms and noise, the colour and alpha
// generators, the texture-coordinate modifiers and the normal-map scale.
#include <cmath>

#include "renderer/frame/tess/tr_tess.h"

namespace {

constexpr float BYTE_TO_UNIT = 0.003921569f;

// min(v, 1), then max(v, 0); a NaN value takes the other operand.
float Clamp01(float v) { return std::fmax(std::fmin(v, 1.0f), 0.0f); }

// Values 2 to 5 pick their own table; any other value, 0 and 6 included, reads the sine table.
const float* WaveTable(int func) {
    switch (func) {
    case 2: return tr.squareTable;
    case 3: return tr.triangleTable;
    case 4: return tr.sawToothTable;
    case 5: return tr.inverseSawToothTable;
    default: return tr.sinTable;
    }
}

// x wrapped into 0 .. period-1 by floor, so negative and huge arguments index inside the table.
int WrapIndex(double x, double period) {
    // With x = -1 and period 1024 the floor is -1, so wrapped is 1023. A tiny negative x such as
    // -1e-20 rounds to the full 1024 instead of just below it, which is why both callers mask the
    // index again.
    double wrapped = x - period * std::floor(x / period);
    int index = int(wrapped);
    return index < 0 ? 0 : index;
}

// Scrambles a lattice position into a noiseTable slot by four chained lookups. Each value is
// masked to 0..255 before it serves as the next index, so the chain cannot leave the table.
// Positions 256 apart, such as 3 and 259, share one noise value.
int NoisePerm(double k) {
    int i = WrapIndex(k, 256.0) & 255;
    for (int n = 0; n < 4; n++) i = tr.noisePerm[i & 255] & 255;
    return i;
}

// trunc rounds toward zero, so the sign is kept: 2.75 gives 0.75 and -2.75 gives -0.75. On a
// repeating texture the dropped whole turns make no difference.
float Fraction(float v) { return v - std::trunc(v); }


float EntityByte(const stageInputs_t& in, int i) { return std::fmin(in.entity->e.shaderRGBA[i] * BYTE_TO_UNIT, 1.0f); }

} // namespace

// Tess_ComputeColor and R_ComputeTexMatrix both call this before they evaluate an expression, so
// the shared expressionInputs match the inputs they were given. An absent light becomes black, an
// absent entity opaque white with shader time 0.
void Tess_SetExpressionInputs(const stageInputs_t& in) {
    expressionInputs.time = in.sceneTime;
    expressionInputs.inLightPass = in.lightColor != nullptr;
    for (int i = 0; i < 3; i++) expressionInputs.lightColor[i] = in.lightColor ? in.lightColor[i] : 0.0f;
    expressionInputs.hasEntity = in.entity != nullptr;
    for (int i = 0; i < 4; i++) expressionInputs.entityRGBA[i] = in.entity ? in.entity->e.shaderRGBA[i] : 255;
    expressionInputs.entityShaderTime = in.entity ? in.entity->e.shaderTime : 0.0f;
}

stageInputs_t Tess_StageInputs() {
    stageInputs_t in{};
    in.sceneTime = backEnd.refdef.floatTime;
    // The world entity counts as no entity, so world surfaces get the white defaults and not the
    // bytes stored in tr.worldEntity.
    if (backEnd.currentEntity && backEnd.currentEntity != &tr.worldEntity) in.entity = backEnd.currentEntity;
    // Points into the current light and is read as three consecutive floats, so the inputs must
    // not outlive that light.
    if (backEnd.currentLight) in.lightColor = &backEnd.currentLight->color.x;
    return in;
}

float R_EvalWaveForm(const waveForm_t& wave, float sceneTime) {
    // One cycle is 1024 table steps. Time 2.5 at frequency 0.5 and phase 0 gives 1.25 * 1024 =
    // 1280, which wraps to entry 256, a quarter into the second cycle. Double keeps small steps
    // apart when the time is large.
    double x = (double(sceneTime) * wave.frequency + wave.phase) * 1024.0;
    // Converting an infinite or NaN position to int would be undefined, so such a wave yields 0.
    if (!std::isfinite(x)) return 0.0f;
    float value = WaveTable(wave.func)[WrapIndex(x, 1024.0) & FUNCTABLE_MASK] * wave.amplitude + wave.base;
    return std::isfinite(value) ? value : 0.0f;
}

float R_EvalNoiseWave(const waveForm_t& wave, float sceneTime) {
    // The phase is added to the time before the frequency scales it, unlike in R_EvalWaveForm,
    // where it is a fraction of a cycle.
    double x = (double(sceneTime) + wave.phase) * wave.frequency;
    if (!std::isfinite(x)) return 0.0f;
    double i = std::floor(x);
    float f = float(x - i);
    // Blends two neighbouring lattice points: x = 2.25 takes 0.75 of the noise at 2 and 0.25 of
    // that at 3, so the curve does not jump between points.
    float noise = tr.noiseTable[NoisePerm(i)] * (1.0f - f) + tr.noiseTable[NoisePerm(i + 1.0)] * f;
    float value = wave.base + wave.amplitude * noise;
    return std::isfinite(value) ? value : 0.0f;
}

void Tess_ComputeColor(const shaderStage_t* stage, const stageInputs_t& in, float out[4]) {
    GLimp_LogComment("--- Tess_ComputeColor ---\n");
    Tess_SetExpressionInputs(in);
    switch (stage->rgbGen) {
    case CGEN_ENTITY:
        if (in.lightColor) {
            for (int i = 0; i < 3; i++) out[i] = Clamp01(in.lightColor[i]);
            out[3] = 1.0f;
        } else if (in.entity) {
            for (int i = 0; i < 4; i++) out[i] = EntityByte(in, i);
        } else {
            for (int i = 0; i < 4; i++) out[i] = 1.0f;
        }
        break;
    case CGEN_ONE_MINUS_ENTITY:
        if (in.lightColor) {
            for (int i = 0; i < 3; i++) out[i] = 1.0f - Clamp01(in.lightColor[i]);
        } else if (in.entity) {
            for (int i = 0; i < 3; i++) out[i] = 1.0f - EntityByte(in, i);
            out[3] = EntityByte(in, 3);
        } else {
            for (int i = 0; i < 4; i++) out[i] = 0.0f;
        }
        break;
    case CGEN_VERTEX:
        for (int i = 0; i < 4; i++) out[i] = 0.0f;
        break;
    case CGEN_WAVEFORM: {
        float v = stage->rgbWave.func == 6 ? R_EvalNoiseWave(stage->rgbWave, in.sceneTime)
                                           : R_EvalWaveForm(stage->rgbWave, in.sceneTime);
        v = Clamp01(v);
        for (int i = 0; i < 4; i++) out[i] = v;
        break;
    }
    case CGEN_CONST:
        for (int i = 0; i < 4; i++) out[i] = stage->constantColor[i] * BYTE_TO_UNIT;
        break;
    case CGEN_CUSTOM_RGB: {
        float v = Clamp01(R_EvalExpression(stage->rgbExp, 1.0f));
        for (int i = 0; i < 4; i++) out[i] = v;
        break;
    }
    case CGEN_CUSTOM_RGBs: {
        const expression_t* channels[3] = {&stage->redExp, &stage->greenExp, &stage->blueExp};
        for (int i = 0; i < 3; i++) {
            // The fallback follows the same order as CGEN_ENTITY: light, then entity, then white.
            float fallback = in.lightColor ? in.lightColor[i] : in.entity ? EntityByte(in, i) : 1.0f;
            out[i] = Clamp01(R_EvalExpression(*channels[i], fallback));
        }
        break;
    }
    default:
        for (int i = 0; i < 4; i++) out[i] = 1.0f;
        break;
    }

    // Every case below writes out[3], so the final alpha comes from alphaGen alone, whatever the
    // colour switch put there.
    switch (stage->alphaGen) {
    case AGEN_ENTITY: out[3] = in.lightColor ? 1.0f : in.entity ? EntityByte(in, 3) : 1.0f; break;
    case AGEN_ONE_MINUS_ENTITY: out[3] = in.lightColor ? 0.0f : in.entity ? 1.0f - EntityByte(in, 3) : 0.0f; break;
    case AGEN_VERTEX: out[3] = 0.0f; break;
    case AGEN_WAVEFORM: out[3] = Clamp01(R_EvalWaveForm(stage->alphaWave, in.sceneTime)); break;
    case AGEN_CONST: out[3] = stage->constantColor[3] * BYTE_TO_UNIT; break;
    case AGEN_CUSTOM: out[3] = Clamp01(R_EvalExpression(stage->alphaExp, 1.0f)); break;
    default: out[3] = 1.0f; break;
    }
}

void Tess_ComputeColor(const shaderStage_t* stage) {
    Tess_ComputeColor(stage, Tess_StageInputs(), tess.color);
}

Matrix4 R_ComputeTexMatrix(const textureBundle_t& bundle, const stageInputs_t& in) {
    Tess_SetExpressionInputs(in);
    Matrix4 m = Matrix4Identity();
    if (!bundle.texMods) return m;
    const float t = in.sceneTime;
    // Modifiers build on one another in array order, so swapping two can change the result. The
    // loop ends at the count, at MAX_TEXMODS or at a type 0 entry; unknown types are skipped.
    for (uint64_t n = 0; n < bundle.numTexMods && n < uint64_t(MAX_TEXMODS); n++) {
        const texModInfo_t& mod = bundle.texMods[n];
        switch (mod.type) {
        case 0: return m;
        case 1: {
            Matrix4 transform;
            for (int i = 0; i < 16; i++) transform[i] = mod.matrix[i];
            Matrix4MultiplyInPlace(m, transform);
            break;
        }
        case 2: {
            // The wave drives two scales around 1, the second a quarter radian ahead: base 0 and
            // amplitude 0.2 keep both between 0.95 and 1.05. The phase is in radians here, because
            // it goes straight into std::sin.
            float a = mod.wave.phase + mod.wave.frequency * t;
            Matrix4MultiplyScale(m, (mod.wave.base + std::sin(a) * mod.wave.amplitude) * 0.25f + 1.0f,
                                 (mod.wave.base + std::sin(a + 0.25f) * mod.wave.amplitude) * 0.25f + 1.0f, 0.0f);
            break;
        }
        case 3: Matrix4MultiplyTranslation(m, Fraction(t * mod.scroll[0]), Fraction(t * mod.scroll[1]), 0.0f); break;
        case 4: Matrix4MultiplyScale(m, mod.scale[0], mod.scale[1], 0.0f); break;
        case 5: {
            float v = R_EvalWaveForm(mod.wave, t);
            // A zero stretch would scale by infinity; the texture is left as it is instead.
            if (v == 0.0f) break;
            // Scaling between the two half-unit moves keeps the middle of the texture in place.
            // With v = 2 the scale is 0.5, so coordinate 1 becomes (1 - 0.5) * 0.5 + 0.5 = 0.75
            // while 0.5 stays.
            Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
            Matrix4MultiplyScale(m, 1.0f / v, 1.0f / v, 0.0f);
            Matrix4MultiplyTranslation(m, -0.5f, -0.5f, 0.0f);
            break;
        }
        case 6:
            Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
            Matrix4MultiplyZRotation(m, -(t * mod.rotateSpeed));
            Matrix4MultiplyTranslation(m, -0.5f, -0.5f, 0.0f);
            break;
        case 7: {
            const float* st = in.entity ? in.entity->e.shaderTexCoord : nullptr;
            float s = st ? st[0] : 0.0f, tt = st ? st[1] : 0.0f;
            Matrix4MultiplyTranslation(m, Fraction(t * s), Fraction(t * tt), 0.0f);
            break;
        }
        case 8: {
            float s = R_EvalExpression(mod.sExp, 0.0f), tt = R_EvalExpression(mod.tExp, 0.0f);
            Matrix4MultiplyTranslation(m, Fraction(s), Fraction(tt), 0.0f);
            break;
        }
        case 9: Matrix4MultiplyScale(m, R_EvalExpression(mod.sExp, 0.0f), R_EvalExpression(mod.tExp, 0.0f), 0.0f); break;
        case 10:
            Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
            Matrix4MultiplyScale(m, R_EvalExpression(mod.sExp, 0.0f), R_EvalExpression(mod.tExp, 0.0f), 0.0f);
            Matrix4MultiplyTranslation(m, -0.5f, -0.5f, 0.0f);
            break;
        case 11: {
            float s = R_EvalExpression(mod.sExp, 0.0f), tt = R_EvalExpression(mod.tExp, 0.0f);
            Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
            // Both columns are built from the old ones; without the copy the second would use the
            // already sheared first. With s = 0.5 and tt = 0 the point (0.5, 1) moves to (0.75,
            // 1).
            Matrix4 old = m;
            for (int i = 0; i < 4; i++) {
                m[i] = old[i] + tt * old[4 + i];
                m[4 + i] = old[4 + i] + s * old[i];
            }
            Matrix4MultiplyTranslation(m, -0.5f, -0.5f, 0.0f);
            break;
        }
        case 12:
            Matrix4MultiplyTranslation(m, 0.5f, 0.5f, 0.0f);
            Matrix4MultiplyZRotation(m, -R_EvalExpression(mod.rExp, 0.0f));
            Matrix4MultiplyTranslation(m, -0.5f, -0.5f, 0.0f);
            break;
        default: break;
        }
    }
    return m;
}

void Tess_ComputeTexMatrices(const shaderStage_t* stage) {
    GLimp_LogComment("--- Tess_ComputeTexMatrices ---\n");
    stageInputs_t in = Tess_StageInputs();
    for (int b = 0; b < MAX_TEXTURE_BUNDLES; b++) tess.textureMatrices[b] = R_ComputeTexMatrix(stage->bundle[b], in);
}

Vec3f Tess_ComputeNormalScale(const shaderStage_t* stage) {
    float a = R_EvalExpression(stage->normalIntensityExp, 1.0f);
    float z = r_normalScale->floatValue;
    // The intensity scales only x and y, the slope part of the normal, so 0.5 halves the slopes;
    // r_normalScale scales z for all stages alike.
    return {stage->normalScale[0] * a, stage->normalScale[1] * a, stage->normalScale[2] * z};
}

float Tess_ComputeReliefDepthScale(const shaderStage_t* stage) {
    float scale = R_EvalExpression(stage->depthScaleExp, r_reliefDepthScale->floatValue);
    return tess.surfaceShader ? scale * tess.surfaceShader->reliefDepthScale : scale;
}

void Tess_ComputeSpecularExponent(const shaderStage_t* stage, float out[2]) {
    float minimum = R_EvalExpression(stage->specularExponentMin,
                                     r_specularExponentMin->floatValue);
    float maximum = R_EvalExpression(stage->specularExponentMax,
                                     r_specularExponentMax->floatValue);
    // Stored as range and minimum, not as minimum and maximum: 16 and 64 give {48, 16}, so a
    // factor g from 0 to 1 maps to g * 48 + 16.
    out[0] = maximum - minimum;
    out[1] = minimum;
}
