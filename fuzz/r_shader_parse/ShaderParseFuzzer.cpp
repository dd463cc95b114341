// Arbitrary text as one ".shader" file through the script loader, then every definition it holds is
// registered with each shader type. Images are looked up in the pak and made by a recording upload,
// without GL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "RecordedImagesFuzz.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/Parse.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {
RecordingUpload upload;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const std::string dir = [] {
        std::string path = DirPakFuzz::MakePak("scripts", "fuzz.shader");
        Com_InitHunkMemory();
        R_Register();
        imageUpload = &upload;
        return path;
    }();
    DirPakFuzz::WriteInput(dir + "/scripts/fuzz.shader", data, size);
    Image* standIn = RecordedImagesFuzz::StartInput(upload);
    ImageParams params;
    Image* cube = R_CreateCubeImage("_blackCube", nullptr, 8, 8, params);
    builtinImages.blackImage = builtinImages.flatImage = standIn;
    builtinImages.blackCubeImage = cube;
    R_InitShaders();
    std::vector<std::string> names;
    for (char** bucket : shaderScripts.textHashTable) {
        for (char** entry = bucket; entry && *entry; entry++) {
            const char* p = *entry;
            names.emplace_back(COM_ParseWord(&p, true));
        }
    }
    try {
        for (const std::string& name : names) {
            for (int type = SHADER_2D; type <= SHADER_LIGHT; type++) {
                shader_t* s = R_FindOrParseShader(name.c_str(), type, 0);
                FuzzSupport::Check(s != nullptr);
                FuzzSupport::Check(s->stagesEnd - s->stages >= 0 && s->stagesEnd - s->stages <= MAX_SHADER_STAGES);
            }
        }
    } catch (const Sys::DropErr&) {
        // A script the game refuses (too many texture modifiers in a stage) ends the level, as a drop does.
    }
    return 0;
}
