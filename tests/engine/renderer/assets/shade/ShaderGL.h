// Shared by the shader tests: the image fixture's GL context and paks, plus a renderer shader start
// over scripts and images written into those paks.
#pragma once

#include <map>
#include <string>

#include "assets/image/ImageGL.h"
#include "LogCapture.h"
#include "renderer/assets/shade/tr_shader.h"

namespace ShaderTest {

class Shaders : public ImageTest::GLImages {
protected:
    // Writes the files into pak 0 (and a 2x2 "textures/wall.png" when absent), loads it and starts the
    // shader registry.
    void Start(std::map<std::string, std::string> files) {
        if (!files.count("textures/wall.png")) {
            files["textures/wall.png"] = ImageTest::Convert(paks.Root(), ImageTest::Picture(2, 2, true), 2, 2, "", "w.png");
        }
        for (const auto& [name, data] : files) paks.Write(0, name, data);
        paks.Load(1);
        R_InitShaders();
        R_InitSkins();
    }
    shader_t* Find(const char* name, int type = SHADER_3D_DYNAMIC) { return R_FindOrParseShader(name, type, 0); }
    static int StageCount(const shader_t* s) { return static_cast<int>(s->stagesEnd - s->stages); }
};

} // namespace ShaderTest
