// A fixed synthetic view at 640 x 480 (twenty overlapping quads), drawn and presented, plain and with each
// of FXAA, bloom, SSAO and the light tiles (64 point lights) switched on alone; and the camera-effects
// pass beside a bare textured full-screen quad into the same window (goal <= 1.5x).
#include <benchmark/benchmark.h>

#include "Compare.h"
#include "RendererBench.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/frame/tess/tr_tess.h"
#include "renderer/frame/view/tr_view.h"
#include "frame/view/ViewCommands.h"

namespace {

enum Effect { PLAIN, FXAA, BLOOM, SSAO, TILES };

RendererExports& Start() {
    static bool once = [] {
        for (const char* name : {"r_bloom", "r_FXAA", "r_ssao"}) Cvar_Set(name, "1");
        return true;
    }();
    (void)once;
    return *RendererBench::Get().re;
}

void Set(const char* name, const char* value) { R_SetCvarUnlatched(Cvar_Find(name), value); }

struct Switches {
    bool bloom, lighting;
    explicit Switches(Effect effect) : bloom(glConfig2.bloom), lighting(glConfig2.realtimeLighting) {
        Set("r_FXAA", effect == FXAA ? "1" : "0");
        Set("r_ssao", effect == SSAO ? "1" : "0");
        glConfig2.bloom = effect == BLOOM;
        glConfig2.realtimeLighting = effect == TILES;
    }
    ~Switches() {
        glConfig2.bloom = bloom;
        glConfig2.realtimeLighting = lighting;
    }
};

void DrawFrame(RendererExports& re, Effect effect);

// Programs are built on first use: one frame of each effect before any timing.
void WarmUp(RendererExports& re) {
    static bool done = false;
    if (done) return;
    done = true;
    for (Effect effect : {PLAIN, FXAA, BLOOM, SSAO, TILES}) {
        Switches switches(effect);
        DrawFrame(re, effect);
    }
}

void BM_ViewFrame(benchmark::State& state) {
    RendererExports& re = Start();
    WarmUp(re);
    Switches switches(Effect(state.range(0)));
    for (auto _ : state) DrawFrame(re, Effect(state.range(0)));
}

void DrawFrame(RendererExports& re, Effect effect) {
    const int width = glConfig.vidWidth, height = glConfig.vidHeight;
    std::vector<trRefLight_t> lights(64);
    for (int i = 0; i < 64; i++) {
        lights[size_t(i)].origin = {float(i % 8) * 40 - 140, float(i / 8) * 30 - 105, -90};
        lights[size_t(i)].radius = 40;
        lights[size_t(i)].color = {1, 1, 1};
        lights[size_t(i)].scale = 1;
    }
    shader_t* shader = R_GetShaderByHandle(0);
    {
        ViewTest::View view(width, height);
        view.refdef.lights = lights.data();
        view.refdef.numLights = 64;
        for (int i = 0; i < 20; i++) {
            const float x = float(i % 5) * 40 - 80, y = float(i / 5) * 30 - 45, d = 100 + float(i) * 5;
            view.Square(shader, x, y, d, 60, SS_DEPTH);   // the depth the light tiles read
            view.Square(shader, x, y, d, 60);
        }
        re.BeginFrame();
        view.Finish();
        ViewTest::Queue<ClearBufferCommand>(view);
        if (effect == TILES) {
            if (auto* cmd = R_GetRenderCommand<SetupLightsCommand>()) cmd->refdef = view.refdef;
        }
        if (auto* cmd = ViewTest::Queue<DrawViewCommand>(view)) cmd->depthPass = 1;
        if (auto* cmd = ViewTest::Queue<DrawViewCommand>(view)) cmd->depthPass = 0;
        ViewTest::Queue<RenderPostProcessCommand>(view);
        R_FlushRenderCommands();
        glFinish();
        re.EndFrame(nullptr, nullptr);
    }
}
BENCHMARK(BM_ViewFrame)->ArgName("effect")->Arg(PLAIN)->Arg(FXAA)->Arg(BLOOM)->Arg(SSAO)->Arg(TILES)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_ViewFrame/effect:1", "BM_ViewFrame/effect:0");
BENCH_COMPARE("BM_ViewFrame/effect:2", "BM_ViewFrame/effect:0");
BENCH_COMPARE("BM_ViewFrame/effect:3", "BM_ViewFrame/effect:0");
BENCH_COMPARE("BM_ViewFrame/effect:4", "BM_ViewFrame/effect:0");

// Light factor 1 (nothing to change: the view is copied into the window) and 4 (a map's over-bright
// bits of 2: the pass runs).
void BM_CameraEffects(benchmark::State& state) {
    WarmUp(Start());
    Switches switches(PLAIN);
    ViewTest::View view(glConfig.vidWidth, glConfig.vidHeight);
    // Executed in place, as the back end would, without the command list around it.
    RenderPostProcessCommand cmd;
    cmd.refdef = view.refdef;
    cmd.viewParms = view.parms;
    const float inverseLightFactor = tr.mapInverseLightFactor;
    tr.mapInverseLightFactor = 1.0f / float(state.range(0));
    for (auto _ : state) {
        cmd.ExecuteSelf();
        glFinish();
    }
    tr.mapInverseLightFactor = inverseLightFactor;
}
BENCHMARK(BM_CameraEffects)->ArgName("lightFactor")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The same full-screen quad with the generic program sampling the same image, into the same window.
void BM_TexturedQuad(benchmark::State& state) {
    WarmUp(Start());
    GLShader_generic* program = gl_genericShader;
    for (auto _ : state) {
        RB_SetGL2D();
        program->enabledMacros = 0;
        GL_BindProgram(program, 0);
        GL_State(GLS_DEPTHTEST_DISABLE);
        program->SetUniform_AlphaThreshold(1.5f);
        program->SetUniform_ColorModulate(5, 3);
        const float none[4] = {0, 0, 0, 0};
        program->SetUniform_Color(none);
        const Matrix4 identity = Matrix4Identity();
        program->SetUniform_TextureMatrix(false, identity.data());
        program->SetUniform_InverseLightFactor(1.0f);
        program->SetUniform_ColorMapBindless(GL_BindToTMU(0, builtinImages.currentRenderImage[0]));
        Tess_InstantQuad(*program, 0, 0, float(glConfig.vidWidth), float(glConfig.vidHeight));
        glFinish();
    }
}
BENCHMARK(BM_TexturedQuad)->Unit(benchmark::kMicrosecond);
BENCH_COMPARE("BM_CameraEffects/lightFactor:1", "BM_TexturedQuad");
BENCH_COMPARE("BM_CameraEffects/lightFactor:4", "BM_TexturedQuad");

} // namespace
