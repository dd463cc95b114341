// Skins: text files mapping model surface names to shaders, plus attachment models; the skin table,
// registration and listSkins.
#include "renderer/assets/shade/tr_shader.h"

#include <cstring>
#include <string>

#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/model/tr_model.h"

namespace {

// Maps skin names to integer handles, each an index into one table of skins, and reads the text
// that pairs surface names with shaders and md3_ words with attachment models. R_InitSkins must
// run first: it puts the default skin in slot 0, which doubles as the result for failed
// registrations and out-of-range lookups. RE_RegisterSkin then appends entries, pulling words from
// the text through R_ParseSkinToken. Skins live in hunk memory and the table holds only pointers
// to them.
constexpr int MAX_SKINS = 1024;
constexpr int MAX_TOKEN = 1024;

skin_t* skins[MAX_SKINS];
int numSkins;
char skinToken[MAX_TOKEN];

// Weights each byte by its position, then folds the high bits down. "ab" gives 97*119 + 98*120 =
// 23303, and 23303 ^ 22 ^ 0 = 23313. Case is not folded, so names differing only in case normally
// hash differently.
int SkinModelHash(const char* name) {
    int sum = 0;
    for (int i = 0; i < MAX_SHADER_NAME && name[i]; i++) sum += static_cast<signed char>(name[i]) * (i + 119);
    return sum ^ (sum >> 10) ^ (sum >> 20);
}

bool StartsWith(const char* word, const char* prefix) { return !Br_strnicmp(word, prefix, static_cast<int>(std::strlen(prefix))); }

} // namespace

// Returns a shared static buffer that the next call overwrites, so a caller must copy a token it
// still needs. An empty result means end of text, an empty field or an overlong unquoted word.
const char* R_ParseSkinToken(const char** cursor) {
    const char* p = *cursor;
    skinToken[0] = '\0';
    // Whitespace and comments can alternate, so both are skipped until R_SkipComment no longer
    // moves the pointer.
    for (;;) {
        while (*p && *p <= ' ') p++;
        const char* after = R_SkipComment(p);
        if (after == p) break;
        p = after;
    }
    int length = 0;
    bool overflow = false;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (length < MAX_TOKEN - 1) skinToken[length++] = *p;
            p++;
        }
        if (*p == '"') p++;
    } else {
        // An unquoted word stops at a comma without consuming it; the caller steps over it. Quoted
        // words may contain commas and spaces.
        while (*p >= '!' && *p != ',') {
            if (length < MAX_TOKEN - 1) skinToken[length++] = *p;
            else overflow = true;
            p++;
        }
    }
    // An unquoted word of 1024 or more characters is dropped whole, while a quoted one is cut to
    // 1023.
    skinToken[overflow ? 0 : length] = '\0';
    *cursor = p;
    return skinToken;
}

skin_t* R_GetSkinByHandle(int handle) {
    if (handle < 0 || handle >= numSkins) {
        Log::Warn("R_GetSkinByHandle: hSkin=%d out of range", handle);
        return skins[0];
    }
    return skins[handle];
}

int RE_RegisterSkin(const char* name) {
    if (!name || !name[0]) {
        Log::Notice("Empty name passed to RE_RegisterSkin");
        return 0;
    }
    // Rejecting long names here means the stored copy is never truncated, so the duplicate search
    // below can match it.
    if (std::strlen(name) >= MAX_SHADER_NAME) {
        Log::Warn("Skin name exceeds MAX_QPATH");
        return 0;
    }
    for (int i = 1; i < numSkins; i++) {
        if (Br_stricmp(skins[i]->name, name)) continue;
        // A skin that parsed to no surfaces keeps its slot, so asking again yields 0 without
        // rereading the file.
        return skins[i]->numSurfaces ? i : 0;
    }
    if (numSkins == MAX_SKINS) {
        Log::Warn("RE_RegisterSkin( '%s' ) MAX_SKINS hit", name);
        return 0;
    }
    if (r_smp && r_smp->intValue) R_SyncRenderThread();
    std::error_code err;
    std::string text = FS::PakPath::ReadFile(name, err);
    // No slot has been taken yet, so a failed read is tried again on the next call.
    if (err) return 0;

    // The surface and model counts are not set here; the code relies on the hunk returning zeroed
    // memory.
    auto* skin = static_cast<skin_t*>(Hunk_Alloc(sizeof(skin_t), 0));
    Br_strncpyz(skin->name, name, sizeof(skin->name));
    int handle = numSkins;
    skins[numSkins++] = skin;

    const char* p = text.c_str();
    for (;;) {
        const char* token = R_ParseSkinToken(&p);
        if (!token[0]) break;
        char word[MAX_SHADER_NAME];
        Br_strncpyz(word, token, sizeof(word));
        char lower[MAX_SHADER_NAME];
        Br_strncpyz(lower, word, sizeof(lower));
        Br_strlwr(lower);
        // "name , shader" is read like "name,shader".
        while (*p == ' ' || *p == '\t') p++;
        if (*p == ',') p++;
        // No value is read for a tag. Token skipping crosses line ends, so after "tag_head," a
        // read would swallow the next line's name.
        if (StartsWith(word, "tag_")) continue;
        const char* value = R_ParseSkinToken(&p);
        if (StartsWith(word, "md3_")) {
            // The value has already been consumed, so skipping the entry leaves the cursor at the
            // next name.
            if (skin->numModels == MAX_SKIN_MODELS) {
                Log::Warn("RE_RegisterSkin( '%s' ) more than %d attachment models, '%s' ignored", name, MAX_SKIN_MODELS, word);
                continue;
            }
            auto* model = static_cast<skinModel_t*>(Hunk_Alloc(sizeof(skinModel_t), 0));
            Br_strncpyz(model->type, word, sizeof(model->type));
            Br_strncpyz(model->model, value, sizeof(model->model));
            model->hash = SkinModelHash(model->model);
            skin->models[skin->numModels++] = model;
            continue;
        }
        if (skin->numSurfaces == MAX_SKIN_SURFACES) {
            Log::Warn("RE_RegisterSkin( '%s' ) more than %d surfaces, '%s' ignored", name, MAX_SKIN_SURFACES, lower);
            continue;
        }
        auto* surface = static_cast<skinSurface_t*>(Hunk_Alloc(sizeof(skinSurface_t), 0));
        Br_strncpyz(surface->name, lower, sizeof(surface->name));
        // Skins name the shaders of model surfaces, so they are looked up as the models' own are.
        surface->shader = modelLoadServices.findShader(value, SHADER_3D_DYNAMIC, 0x1);
        skin->surfaces[skin->numSurfaces++] = surface;
    }
    // A skin holding only attachment models also returns 0.
    return skin->numSurfaces ? handle : 0;
}

// Setting the count to 1 drops every earlier registration, so handles from before this call must
// not be reused.
void R_InitSkins() {
    numSkins = 1;
    auto* skin = static_cast<skin_t*>(Hunk_Alloc(sizeof(skin_t), 0));
    Br_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
    auto* surface = static_cast<skinSurface_t*>(Hunk_Alloc(sizeof(skinSurface_t), 0));
    surface->shader = shaderRegistry.defaultShader;
    skin->surfaces[0] = surface;
    skin->numSurfaces = 1;
    skins[0] = skin;
}

// Command output, not notice lines: the log's flood control would cut a long listing short.
void R_SkinList_f() {
    Log::PrintCommandOutput("------------------");
    for (int i = 0; i < numSkins; i++) {
        const skin_t* skin = skins[i];
        Log::PrintCommandOutput(Str::Sprintf("%3i:%s", i, skin->name));
        for (int j = 0; j < skin->numSurfaces; j++) {
            const shader_t* s = skin->surfaces[j]->shader;
            Log::PrintCommandOutput(Str::Sprintf("       %s = %s", skin->surfaces[j]->name, s ? s->name : ""));
        }
    }
    Log::PrintCommandOutput("------------------");
}
