// Arbitrary bytes as "maps/fuzz.bsp" through the renderer's world load, then the queries on the loaded
// world. Images, buffers and program requests go to a recording upload, without GL.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "RecordedImagesFuzz.h"
#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/frame/world/tr_world_view.h"

namespace {
// Loads the input as a world and, if the load is not dropped, queries it: entity tokens,
// visibility and light at node centres, then one walk of the world. The pak, hunk, cvars and
// upload hooks are set up once per process, while the recorded images, shaders and models are
// started again for each input before the load uses them.
RecordingUpload upload;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = [] {
        char pattern[] = "/tmp/world_fuzz_XXXXXX";
        std::string path = mkdtemp(pattern);
        mkdir((path + "/maps").c_str(), 0700);
        FS::PakInfo pak;
        pak.name = "fuzz";
        pak.type = FS::PakType::DIR;
        pak.path = path + "/";
        // The empty file has to exist before LoadPak, because the pak lists its files when it
        // loads; later inputs only replace the contents.
        if (FILE* file = std::fopen((path + "/maps/fuzz.bsp").c_str(), "wb")) std::fclose(file);
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        Com_InitHunkMemory();
        R_Register();
        imageUpload = worldUpload = &upload;
        return path;
    }();
    if (FILE* file = std::fopen((dir + "/maps/fuzz.bsp").c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    RecordedImagesFuzz::StartInput(upload);
    R_InitShaders();
    R_ModelInit();
    try {
        RE_LoadWorldMap("maps/fuzz.bsp");
    } catch (const Sys::DropErr&) {
        return 0;
    }
    world_t* w = renderState.world;
    FuzzSupport::Check(w != nullptr);
    char token[64];
    // The cap ends the loop even if the token reader keeps returning true.
    for (int i = 0; i < 4096 && RE_GetEntityToken(token, sizeof(token)); i++) {
    }
    // Samples at most 16 nodes, however large the map: 100 nodes give a step of 7 and 15 visits.
    // The 1 keeps the step above zero for maps under 16 nodes.
    for (int i = 0; i < w->numNodes; i += 1 + w->numNodes / 16) {
        const worldNode_t& node = w->nodes[i];
        float p[3] = {(node.mins.x + node.maxs.x) / 2, (node.mins.y + node.maxs.y) / 2, (node.mins.z + node.maxs.z) / 2};
        float ambient[3], directed[3], direction[3];
        R_inPVS(p, p);
        R_inPVVS(p, p);
        R_LightForPoint(p, ambient, directed, direction);
    }
    worldView = {};
    worldView.viewCount = 1;
    R_WalkWorld();
    return 0;
}
