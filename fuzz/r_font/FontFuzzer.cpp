// Arbitrary bytes as a font: read as a legacy ".dat" file when their size is one, else as a font
// file for FreeType, with glyph blocks 0 and 1 laid out onto pages. The pages go to the recording
// upload, so no GL is needed.
#include <cstdint>
#include <cstring>
#include <string>

#include "DirPakFuzz.h"
#include "FuzzSupport.h"
#include "RecordedImagesFuzz.h"
#include "framework/Hunk.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/font/tr_font.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

RecordingUpload upload;
// Every file the font code asks for: the legacy files first, then the font files for FreeType.
constexpr const char* FONT_FILES[] = {"fonts/fontImage_16.dat", "fuzz", "fonts/fuzz_16.dat", "fuzz.ttf"};

// Every glyph given a page lies inside it, and the page is one the upload recorded.
void CheckGlyphPages(const fontInfo_t* font) {
    for (int block = 0; block < GLYPH_BLOCKS; ++block) {
        const glyphInfo_t* glyphs = font->glyphBlock[block];
        if (!glyphs) continue;
        for (int i = 0; i < GLYPHS_PER_BLOCK; ++i) {
            if (!glyphs[i].glyph) continue;
            FuzzSupport::Check(glyphs[i].s >= 0 && glyphs[i].s2 <= 1 && glyphs[i].t >= 0 && glyphs[i].t2 <= 1);
            FuzzSupport::Check(glyphs[i].pitch > 0 && glyphs[i].pitch < 510 && glyphs[i].height <= 510);
            bool recorded = false;
            for (const Image& image : upload.Images()) recorded |= std::strcmp(image.name, glyphs[i].shaderName) == 0;
            FuzzSupport::Check(recorded);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const bool started = [] {
        Com_InitHunkMemory();
        R_Register();
        imageUpload = &upload;
        return R_InitFreeType();
    }();
    FuzzSupport::Check(started);
    // Legacy glyph shaders register with the shader scripts, their images through the recording upload.
    RecordedImagesFuzz::StartInput(upload);
    R_InitShaders();
    static const std::string dir = DirPakFuzz::MakePak({FONT_FILES[0], FONT_FILES[1], FONT_FILES[2], FONT_FILES[3]});
    for (const char* file : FONT_FILES) DirPakFuzz::WriteInput(dir + "/" + file, data, size);
    for (const char* name : {"fuzz", "fuzz.ttf"}) {
        fontInfo_t* font = RE_RegisterFont(name, 16);
        if (!font) continue;
        glyphInfo_t glyph;
        for (int codePoint : {0x41, 0x141, 0xD800, 0x10FFFF}) RE_GlyphChar(font, codePoint, &glyph);
        CheckGlyphPages(font);
        RE_UnregisterFont(font);
    }
    return 0;
}
