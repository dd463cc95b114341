// Model loading and posing beside baselines in one run: the 207 MD3 models of Debian's nexuiz-data read
// by R_LoadMD3 beside assimp importing the same bytes (both from memory; buffers go to a recording
// upload and shaders to a stand-in lookup, without GL), and RE_BuildSkeleton for 78 and 256 bones beside
// a plain lerp and slerp loop over the same poses.
#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Compare.h"
#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "framework/Log.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

// Times two kinds of asset work, each beside a baseline fed with matching input. The model loaders
// share Md3Files, which opens the pak and keeps the file bytes in memory on its first call, so no
// disk access falls into either loop; both skip when that list is empty. The skeleton pair shares
// formulas instead of data: RegisterAnimation generates animation files in a temporary directory
// for one side, and the other computes the poses directly. BM_LoadMD3 and RegisterAnimation both
// empty the hunk, so no benchmark can count on hunk data left by another.
const std::string nexuizData = "/usr/share/games/nexuiz/data";

shader_t fakeShader{};
RecordingUpload upload;

shader_t* FindShader(const char*, int, int) { return &fakeShader; }
const ModelLoadServices services{&upload, FindShader};

class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

// The body runs once however often this is called, because Md3Files and RegisterAnimation each
// need it and either may come first.
void Start() {
    static bool once = [] {
        static NullTarget quiet;
        for (Log::TargetId id : {Log::TargetId::GRAPHICAL_CONSOLE, Log::TargetId::TTY_CONSOLE, Log::TargetId::LOGFILE}) {
            Log::SetTarget(id, &quiet);
        }
        Com_InitHunkMemory();
        R_Register();
        shaderRegistry.defaultShader = &fakeShader;
        return true;
    }();
    (void)once;
}

// The bytes of every MD3 file of the data pak, read once.
const std::vector<std::string>& Md3Files() {
    static std::vector<std::string> files = [] {
        std::vector<std::string> out;
        if (!std::filesystem::exists(nexuizData + "/data.pk3")) return out;
        Start();
        FS::PakInfo pak;
        pak.name = "data";
        pak.type = FS::PakType::ZIP;
        pak.path = nexuizData + "/data.pk3";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        for (const std::string& name : FS::PakPath::ListFilesRecursive("models")) {
            // The length test keeps size() - 4 from wrapping around on short names. Listed names
            // are relative to models, so the prefix is put back for reading.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".md3") == 0) out.push_back(FS::PakPath::ReadFile("models/" + name));
        }
        return out;
    }();
    return files;
}

void BM_LoadMD3(benchmark::State& state) {
    const auto& files = Md3Files();
    if (files.empty()) return state.SkipWithError("nexuiz-data is not installed");
    for (auto _ : state) {
        // These resets are timed along with the loads. They open each pass so that models and
        // recorded uploads do not pile up over the iterations.
        Hunk_Clear();
        upload.Clear();
        R_ModelInit();
        for (const std::string& bytes : files) {
            model_t* model = R_AllocModel();
            benchmark::DoNotOptimize(R_LoadMD3(model, 0, bytes.data(), int(bytes.size()), "bench.md3", services));
        }
    }
    state.counters["models"] = double(files.size());
}
BENCHMARK(BM_LoadMD3)->Unit(benchmark::kMillisecond);

void BM_AssimpMD3(benchmark::State& state) {
    const auto& files = Md3Files();
    if (files.empty()) return state.SkipWithError("nexuiz-data is not installed");
    Assimp::Importer importer;
    for (auto _ : state) {
        for (const std::string& bytes : files) {
            // Flag 0 asks for no post-processing, and the md3 hint replaces the file extension
            // that a memory buffer lacks. The importer frees its previous scene at each new read.
            benchmark::DoNotOptimize(importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "md3"));
        }
    }
}
BENCHMARK(BM_AssimpMD3)->Unit(benchmark::kMillisecond);
BENCH_COMPARE("BM_LoadMD3", "BM_AssimpMD3");

// An MD5 animation of that many joints in two frames, every joint with all six components animated.
std::string AnimationText(int joints) {
    std::string text = "MD5Version 10\ncommandline \"\"\nnumFrames 2\nnumJoints " + std::to_string(joints) +
                       "\nframeRate 24\nnumAnimatedComponents " + std::to_string(6 * joints) + "\nhierarchy {\n";
    // The joints form one chain: joint 0 has parent -1, each later one the joint before it. Flags
    // 63 set all six component bits, and the last number is where the joint's components start, so
    // joint 2 gets parent 1, flags 63 and start 12.
    for (int j = 0; j < joints; j++) text += "\"j" + std::to_string(j) + "\" " + std::to_string(j - 1) + " 63 " + std::to_string(6 * j) + "\n";
    text += "}\nbounds {\n( -1 -1 -1 ) ( 1 1 1 )\n( -1 -1 -1 ) ( 1 1 1 )\n}\nbaseframe {\n";
    for (int j = 0; j < joints; j++) text += "( 0 0 0 ) ( 0 0 0 )\n";
    text += "}\n";
    for (int f = 0; f < 2; f++) {
        text += "frame " + std::to_string(f) + " {\n";
        for (int j = 0; j < joints; j++) {
            // Joint 10 has the angle 0.1 in frame 0 and 0.4 in frame 1. BM_PlainSlerpLerp repeats
            // these formulas, so the two must change together.
            float a = 0.01f * float(j) + 0.3f * float(f);
            // Position first, then x, y and z of the rotation; the format leaves out w. The three
            // squares add up to at most 0.26, so a real w exists for every joint.
            text += Str::Sprintf("%f %f %f %f %f %f\n", float(j), 2.0f * float(f), 1.0f, 0.5f * std::sin(a), 0.3f * std::cos(a), 0.1f);
        }
        text += "}\n";
    }
    return text;
}

// Writes and mounts the files on the first call only, with root as the mark that this is done.
// Every call then empties the hunk and sets up the animations anew, so a handle should not be used
// after the next call.
int RegisterAnimation(int joints) {
    Start();
    static std::string root;
    if (root.empty()) {
        char pattern[] = "/tmp/model_bench_XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/anims");
        // Both sizes are written before the pak is loaded. A new Arg on BM_BuildSkeleton needs its
        // joint count added here.
        for (int n : {78, 256}) std::ofstream(root + "/anims/a" + std::to_string(n) + ".md5anim") << AnimationText(n);
        FS::PakInfo pak;
        pak.name = "bench";
        pak.type = FS::PakType::DIR;
        pak.path = root + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
    Hunk_Clear();
    R_InitAnimations();
    return RE_RegisterAnimation(("anims/a" + std::to_string(joints) + ".md5anim").c_str());
}

void BM_BuildSkeleton(benchmark::State& state) {
    int handle = RegisterAnimation(int(state.range(0)));
    if (RE_AnimNumFrames(handle) != 2) return state.SkipWithError("the animation did not load");
    static refSkeleton_t skel;
    float frac = 0.37f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RE_BuildSkeleton(&skel, handle, 0, 1, frac, false));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildSkeleton)->Arg(78)->Arg(256);

// The limit: the same two poses already decoded, then lerp and slerp per bone.
void BM_PlainSlerpLerp(benchmark::State& state) {
    int joints = int(state.range(0));
    std::vector<Transform> a(static_cast<size_t>(joints)), b(static_cast<size_t>(joints));
    for (int j = 0; j < joints; j++) {
        float s0 = 0.01f * float(j), s1 = s0 + 0.3f;
        a[size_t(j)].rotation = {0.5f * std::sin(s0), 0.3f * std::cos(s0), 0.1f, -0.8f};
        b[size_t(j)].rotation = {0.5f * std::sin(s1), 0.3f * std::cos(s1), 0.1f, -0.8f};
        QuaternionNormalize(a[size_t(j)].rotation);
        QuaternionNormalize(b[size_t(j)].rotation);
        a[size_t(j)].translation = {float(j), 0, 1};
        b[size_t(j)].translation = {float(j), 2, 1};
    }
    static refSkeleton_t skel;
    float frac = 0.37f;
    for (auto _ : state) {
        for (int j = 0; j < joints; j++) {
            const Quaternion& p = a[size_t(j)].rotation;
            Quaternion q = b[size_t(j)].rotation;
            // For unit quaternions this is the cosine of the angle between them. When it is
            // negative, q is negated, which is the same rotation, so that the blend takes the
            // shorter arc.
            float cosom = p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
            if (cosom < 0) {
                cosom = -cosom;
                q = {-q.x, -q.y, -q.z, -q.w};
            }
            // The linear weights, 0.63 and 0.37 here, stay in use when the rotations nearly
            // coincide, because sinom then approaches zero and cannot serve as a divisor.
            float s0 = 1 - frac, s1 = frac;
            if (cosom < 0.999999f) {
                float omega = std::acos(cosom), sinom = std::sin(omega);
                s0 = std::sin((1 - frac) * omega) / sinom;
                s1 = std::sin(frac * omega) / sinom;
            }
            Transform t;
            t.rotation = {s0 * p.x + s1 * q.x, s0 * p.y + s1 * q.y, s0 * p.z + s1 * q.z, s0 * p.w + s1 * q.w};
            // With y going from 0 to 2, every bone lands at y = 0.74.
            t.translation = a[size_t(j)].translation * (1 - frac) + b[size_t(j)].translation * frac;
            t.scale = 1;
            R_SetBoneTransform(skel.bones[j].t, t);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainSlerpLerp)->Arg(78)->Arg(256);
BENCH_COMPARE("BM_BuildSkeleton/78", "BM_PlainSlerpLerp/78");
BENCH_COMPARE("BM_BuildSkeleton/256", "BM_PlainSlerpLerp/256");

} // namespace
