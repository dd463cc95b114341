// Material script files: loading, joining and indexing the ".shader" texts and their "table" blocks,
// the lookup of a shader name (script, image of the same name, or default), the run-time shader texts
// and the alternative-shader tokens.
#include "renderer/assets/shade/tr_shader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"
#include "renderer/assets/Assets.h"

namespace {

// Turns the material scripts into one comment-free text block with two indexes, and resolves
// shader names against it. ScanAndLoadShaderFiles checks each script on its own, joins the
// accepted ones, strips comments, then has WalkDefinitions build the tables and note where shader
// definitions start. R_FindOrParseShader looks in the registry, then in that text index, and falls
// back to an image of the same name through BuildImageShader. The shader under construction lives
// in shared globals, so one name must be finished before the next begins. Run-time texts and
// alternative tokens are kept in separate storage here.
constexpr int MAX_TABLE_VALUES = 1024;
// Counts the closing NUL: next to the 8 characters of "scripts/", a listed file name may have at
// most 55 characters, since 55 + 8 + 1 = 64.
constexpr int SCRIPT_PATH_SIZE = 64;

// A node owns its text. The name is not stored apart: a node is recognised by the first word of
// its text, so that word has to equal the name given to RE_LoadDynamicShader for a later call to
// find it.
struct DynamicShader {
    char* text;
    DynamicShader* next;
};
DynamicShader* dynamicShaderList;
char altShaderTokens[1024];

bool EndsWithShader(const std::string& name) {
    constexpr std::string_view ext = ".shader";
    return name.size() >= ext.size() && Br_stricmp(name.c_str() + name.size() - ext.size(), ".shader") == 0;
}

// Top-level definitions are a name (or "table" and a name) and a balanced braced body. Names are
// read as whole words, as the index reads them: "textures/x/#lava1" is one name.
bool CheckSyntax(const char* text) {
    const char* p = text;
    for (;;) {
        const char* token = COM_ParseWord(&p, true);
        if (!token[0]) return true;
        if (!Br_stricmp(token, "table")) {
            token = COM_ParseWord(&p, true);
            if (!token[0]) return true;
        }
        token = COM_ParseExt(&p, true);
        // WalkDefinitions relies on this shape. A body with unbalanced braces would swallow
        // definitions of the file joined after it, so the check is made per file, before joining.
        if (std::strcmp(token, "{") != 0) return false;
        int depth = 1;
        while (depth > 0) {
            if (!p) return false;
            token = COM_ParseExt(&p, true);
            // An empty token alone does not prove the end of the text, since a quoted "" reads the
            // same; the null pointer tells the two apart.
            if (!token[0] && !p) return false;
            if (!std::strcmp(token, "{")) depth++;
            else if (!std::strcmp(token, "}")) depth--;
        }
    }
}

// Removes "//" and "/* */" comments in place; an unclosed "/*" ends the text. Text between slashes is
// moved in whole runs, since comments are rare next to the bulk of a script.
void StripComments(char* text) {
    char* in = text;
    char* out = text;
    for (;;) {
        char* slash = std::strchr(in, '/');
        size_t run = slash ? static_cast<size_t>(slash - in) : std::strlen(in);
        std::memmove(out, in, run);
        out += run;
        if (!slash) break;
        in = slash;
        if (in[1] == '/') {
            char* lineEnd = std::strchr(in, '\n');
            in = lineEnd ? lineEnd : in + std::strlen(in);
        } else if (in[1] == '*') {
            char* close = std::strstr(in + 2, "*/");
            if (!close) break;
            in = close + 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// Expects p just after the word "table" and reads to the closing brace even for a duplicate or
// overlong table, so that WalkDefinitions resumes at the next definition.
void GenerateTable(const char** p) {
    shaderTable_t table = {};
    Br_strncpyz(table.name, COM_ParseExt(p, true), sizeof(table.name));
    unsigned hash = R_HashShaderName(table.name, SHADER_HASH_SIZE);
    bool exists = false;
    // The first definition in the text wins: a later one of the same name, ignoring case, is still
    // read to its end and then dropped.
    for (shaderTable_t* t = shaderScripts.tableHashTable[hash]; t; t = t->next) {
        if (!Br_stricmp(t->name, table.name)) exists = true;
    }

    std::vector<float> values;
    // Works with one or two pairs of braces. For the tokens { { 0 , 0.5 , 1 } } the depth goes 1,
    // 2, stays at 2 over the numbers, then falls to 1 and 0, which ends the loop with three
    // values.
    int depth = 0;
    while (*p) {
        const char* token = COM_ParseExt(p, true);
        if (!token[0]) break;
        if (!std::strcmp(token, "{")) depth++;
        else if (!std::strcmp(token, "}")) depth--;
        else if (!Br_stricmp(token, "snap")) table.snap = true;
        else if (!Br_stricmp(token, "clamp")) table.clamp = true;
        else if (!std::strcmp(token, ",")) {
        } else {
            if (values.size() == MAX_TABLE_VALUES) {
                Log::Warn("FUNCTABLE_SIZE hit");
                break;
            }
            values.push_back(static_cast<float>(std::atof(token)));
        }
        if (depth <= 0) break;
    }
    // Whatever the table left unread of its block is skipped with it.
    while (depth > 0 && *p) {
        const char* token = COM_ParseExt(p, true);
        if (!token[0] && !*p) break;
        if (!std::strcmp(token, "{")) depth++;
        else if (!std::strcmp(token, "}")) depth--;
    }

    if (exists) return;
    Log::Debug("...generating '%s'", table.name);
    if (shaderScripts.numTables == MAX_SHADER_TABLES) {
        Log::Warn("GeneratePermanentShaderTable - MAX_SHADER_TABLES hit");
        return;
    }
    if (values.empty()) {
        Log::Warn("Empty shader table");
        values.push_back(0.0f);
    }
    auto* t = static_cast<shaderTable_t*>(Hunk_Alloc(sizeof(shaderTable_t), 0));
    *t = table;
    t->index = static_cast<int16_t>(shaderScripts.numTables);
    t->numValues = static_cast<int16_t>(values.size());
    t->values = static_cast<float*>(Hunk_Alloc(static_cast<int>(values.size() * sizeof(float)), 0));
    std::memcpy(t->values, values.data(), values.size() * sizeof(float));
    shaderScripts.tables[shaderScripts.numTables++] = t;
    t->next = shaderScripts.tableHashTable[hash];
    shaderScripts.tableHashTable[hash] = t;
}

struct Definition {
    unsigned hash;
    char* start;
};

// One walk over the top-level definitions: the tables are built and every shader name is noted with
// its bucket, so that the text is tokenized once for both the counts and the filling.
std::vector<Definition> WalkDefinitions() {
    std::vector<Definition> definitions;
    const char* p = shaderScripts.textBlock;
    while (p) {
        // Taken before the name is read, because R_FindShaderText compares the name at this
        // position again and R_FindOrParseShader skips it itself.
        const char* start = p;
        const char* token = COM_ParseWord(&p, true);
        if (!token[0]) break;
        if (!Br_stricmp(token, "table")) {
            GenerateTable(&p);
            continue;
        }
        definitions.push_back({R_HashShaderName(token, SHADER_TEXT_HASH_SIZE), const_cast<char*>(start)});
        SkipBracedSection(&p);
    }
    return definitions;
}

// Has to run before ParseShader, as these globals would otherwise carry over from the previous
// shader. A name still empty after parsing means the script asked for no image shader.
void ResetImplicit(int type) {
    implicitMapName[0] = '\0';
    implicitStateBits = GLS_DEPTHMASK_TRUE;
    implicitTwoSided = type == SHADER_2D;
}

// An image of that name as the whole shader, by the shader's type.
void BuildImageShader(const char* imageName, int registerFlags) {
    char name[MAX_SHADER_NAME];
    Br_strncpyz(name, imageName, sizeof(name));
    Log::Debug("loading '%s' image as shader", name);
    ImageParams params;
    // This branch assigns bits while the flag tests further down add to them, so it has to come
    // first.
    if (registerFlags & RSF_FITSCREEN) {
        params.bits = 0x2;
        params.filterType = FT_LINEAR;
        params.wrapType = {WT_CLAMP, WT_CLAMP};
    } else if (shader.type != SHADER_2D) {
        // Companions would make a 2D picture a lit stage, drawn by the 3D lighting pass.
        R_FindDarkPlacesExtraMaps(&stages[0], name);
    }
    if (registerFlags & RSF_NOMIP) params.bits |= 0x1;
    if (registerFlags & RSF_NOLIGHTSCALE) params.bits |= 0x40000;
    Image* image = R_FindImageFile(name, params);
    if (!image) {
        Log::Warn("Couldn't find image file '%s'", name);
        shader.defaultShader = true;
        return;
    }
    if (implicitTwoSided && shader.cullType == CT_FRONT_SIDED) shader.cullType = CT_TWO_SIDED;
    shaderStage_t& s0 = stages[0];
    s0.active = true;
    s0.bundle[0].image[0] = image;
    s0.bundle[0].numImages = 1;
    switch (shader.type) {
    case SHADER_2D:
        s0.rgbGen = CGEN_VERTEX;
        s0.alphaGen = AGEN_VERTEX;
        s0.stateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        break;
    case SHADER_3D_DYNAMIC:
    case SHADER_3D_STATIC:
        s0.type = ST_COLLAPSE_DIFFUSEMAP;
        s0.rgbGen = shader.type == SHADER_3D_DYNAMIC ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
        s0.stateBits = implicitStateBits;
        break;
    // A light takes two stages: stage 0 gets the built-in no-falloff image in place of the one
    // just set, and the named image goes to stage 1. The return skips the numStages = 1 that
    // serves the other types.
    default: {
        s0.type = ST_ATTENUATIONMAP_XZ;
        s0.bundle[0].image[0] = builtinImages.noFalloffImage;
        s0.rgbGen = CGEN_IDENTITY;
        s0.stateBits = GLS_DEPTHMASK_TRUE;
        shaderStage_t& s1 = stages[1];
        s1.active = true;
        s1.type = ST_ATTENUATIONMAP_XY;
        s1.bundle[0].image[0] = image;
        s1.bundle[0].numImages = 1;
        s1.rgbGen = CGEN_IDENTITY;
        s1.stateBits = GLS_DEPTHMASK_TRUE;
        numStages = 2;
        return;
    }
    }
    numStages = 1;
}

} // namespace

shaderScripts_t shaderScripts;
char implicitMapName[MAX_SHADER_NAME];
uint32_t implicitStateBits;
bool implicitTwoSided;

void ScanAndLoadShaderFiles() {
    Log::Debug("----- ScanAndLoadShaderFiles -----");
    std::vector<std::string> texts;
    for (const std::string& file : FS::PakPath::ListFilesRecursive("scripts")) {
        if (!EndsWithShader(file)) continue;
        char path[SCRIPT_PATH_SIZE];
        if (file.size() + std::strlen("scripts/") >= SCRIPT_PATH_SIZE) {
            Log::Warn("Shader file path scripts/%s is too long, skipped", file);
            continue;
        }
        Com_sprintf(path, sizeof(path), "scripts/%s", file.c_str());
        Log::Debug("loading '%s' shader file", path);
        std::error_code err;
        std::string text = FS::PakPath::ReadFile(path, err);
        if (err) {
            Log::Warn("Couldn't load shader file %s", path);
            continue;
        }
        // The tokenizer stops at a NUL, so a file with one is only checked up to it.
        text.resize(std::strlen(text.c_str()));
        if (!CheckSyntax(text.c_str())) {
            Log::Warn("Bad shader file %s has incorrect syntax.", path);
            continue;
        }
        texts.push_back(std::move(text));
    }

    // Leaves room for the final NUL and for a newline after each text. That newline keeps the last
    // word of one file apart from the first word of the next, and ends a line comment on a file's
    // last line.
    size_t total = 1;
    for (const std::string& t : texts) total += t.size() + 2;
    auto* block = static_cast<char*>(Hunk_Alloc(static_cast<int>(total), 0));
    char* out = block;
    // Joined from last to first: as the first match wins for shaders and tables alike, a
    // definition in a file listed later overrides one listed earlier. Files a, b, c give a block
    // holding c, b, a.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        std::memcpy(out, it->data(), it->size());
        out += it->size();
        *out++ = '\n';
    }
    *out = '\0';
    // Done before the names are hashed and compared, so a script name written with backslashes is
    // found under its forward-slash form.
    for (char* c = std::strchr(block, '\\'); c; c = std::strchr(c + 1, '\\')) *c = '/';
    StripComments(block);
    shaderScripts.textBlock = block;

    std::vector<Definition> definitions = WalkDefinitions();
    int counts[SHADER_TEXT_HASH_SIZE] = {};
    for (const Definition& d : definitions) counts[d.hash]++;
    int count = static_cast<int>(definitions.size());
    // One slot per shader plus a closing null per bucket. Nothing here writes those nulls, so
    // R_FindShaderText depends on Hunk_Alloc returning zeroed memory to find a bucket's end.
    auto* slots = static_cast<char**>(Hunk_Alloc(static_cast<int>(sizeof(char*)) * (count + SHADER_TEXT_HASH_SIZE), 0));
    // The counts first size the buckets and then, set back to zero, serve as fill positions. With
    // counts 2, 0, 1 the first three buckets start at slots 0, 3 and 4.
    for (int i = 0; i < SHADER_TEXT_HASH_SIZE; i++) {
        shaderScripts.textHashTable[i] = slots;
        slots += counts[i] + 1;
        counts[i] = 0;
    }
    for (const Definition& d : definitions) shaderScripts.textHashTable[d.hash][counts[d.hash]++] = d.start;
}

void R_ClearShaderScripts() {
    shaderScripts = {};
    RE_LoadDynamicShader(nullptr, nullptr);
}

const char* R_FindShaderText(const char* strippedName) {
    char** bucket = shaderScripts.textHashTable[R_HashShaderName(strippedName, SHADER_TEXT_HASH_SIZE)];
    if (!bucket) return nullptr;
    for (; *bucket; bucket++) {
        const char* p = *bucket;
        if (!Br_stricmp(COM_ParseWord(&p, true), strippedName)) return *bucket;
    }
    return nullptr;
}

shaderTable_t* R_FindShaderTable(const char* name) {
    for (shaderTable_t* t = shaderScripts.tableHashTable[R_HashShaderName(name, SHADER_HASH_SIZE)]; t; t = t->next) {
        if (!Br_stricmp(t->name, name)) return t;
    }
    return nullptr;
}

shader_t* R_FindOrParseShader(const char* name, int type, int registerFlags) {
    if (!name || !name[0]) return shaderRegistry.defaultShader;
    char stripped[MAX_SHADER_NAME];
    R_StripNameExtension(name, stripped);
    for (shader_t* s = shaderRegistry.hashTable[R_HashShaderName(stripped, SHADER_HASH_SIZE)]; s; s = s->next) {
        // A defaulted entry matches whatever type is asked for, so a name that failed once is not
        // built again for another type.
        if (!Br_stricmp(s->name, stripped) && (s->type == type || s->defaultShader)) return s;
    }
    // Known names return without this sync. It has to come before R_PrepareNewShader, which starts
    // to overwrite the shared build state.
    if (r_smp && r_smp->intValue) R_SyncRenderThread();

    R_PrepareNewShader(stripped, type, registerFlags);
    if (registerFlags & RSF_NOMIP) shader.noPicMip = true;
    if (registerFlags & RSF_FITSCREEN) shader.fitScreen = true;
    if (registerFlags & RSF_SPRITE) shader.viewAlignedSprite = true;
    ResetImplicit(type);

    const char* text = R_FindShaderText(stripped);
    if (text) {
        if (r_printShaders->intValue) Log::Notice("loading explicit shader '%s'", stripped);
        COM_ParseWord(&text, true);
        if (!ParseShader(&text)) {
            shader.defaultShader = true;
            return FinishShader();
        }
        if (!implicitMapName[0]) {
            if (!(shader.forceOpaque || shader.isSky || (shader.contentFlags & 0x40) || numStages > 0)) {
                shader.defaultShader = true;
            }
            return FinishShader();
        }
        // A "-" stands for the shader's own name: with it, a script for "textures/base/wall" loads
        // the image "textures/base/wall".
        BuildImageShader(std::strcmp(implicitMapName, "-") ? implicitMapName : stripped, registerFlags);
        return FinishShader();
    }
    BuildImageShader(stripped, registerFlags);
    return FinishShader();
}

// Two nulls free the whole list, a name with null text removes that entry, and a name with text
// adds one. Adding does not replace: a name already present is refused until it has been removed.
bool RE_LoadDynamicShader(const char* name, const char* text) {
    Log::Warn("RE_LoadDynamicShader( name = '%s', text = '%s' )", name ? name : "(null)", text ? text : "(null)");
    if (!name) {
        if (text) {
            Log::Warn("%s called with NULL shadername and non-NULL shadertext:\n%s", "RE_LoadDynamicShader", text);
            return false;
        }
        while (dynamicShaderList) {
            DynamicShader* next = dynamicShaderList->next;
            std::free(dynamicShaderList->text);
            std::free(dynamicShaderList);
            dynamicShaderList = next;
        }
        return true;
    }
    if (!R_CheckShaderNameLength("RE_LoadDynamicShader", name, "")) return false;
    // Holds the address of the pointer that leads to the current node, so removing the head needs
    // no special case. After a search without a match it is the tail, where the new node is hung.
    DynamicShader** link = &dynamicShaderList;
    for (; *link; link = &(*link)->next) {
        const char* p = (*link)->text;
        if (Br_stricmp(COM_ParseExt(&p, true), name) != 0) continue;
        if (text) {
            Log::Warn("%s shader %s already exists!", "RE_LoadDynamicShader", name);
            return false;
        }
        DynamicShader* found = *link;
        *link = found->next;
        std::free(found->text);
        std::free(found);
        return true;
    }
    if (!text || !text[0]) {
        Log::Warn("%s new shader %s has NULL shadertext!", "RE_LoadDynamicShader", name);
        return false;
    }
    // The next field is not set here, so the list ends correctly only if Z_Malloc returns zeroed
    // memory.
    auto* node = static_cast<DynamicShader*>(Z_Malloc(sizeof(DynamicShader)));
    size_t length = std::strlen(text) + 1;
    node->text = static_cast<char*>(Z_Malloc(length));
    std::memcpy(node->text, text, length);
    *link = node;
    return true;
}

void RE_SetAltShaderTokens(const char* tokens) {
    // Clearing the whole buffer keeps tokens of a longer earlier list from showing up behind the
    // new ones.
    std::memset(altShaderTokens, 0, sizeof(altShaderTokens));
    Br_strncpyz(altShaderTokens, tokens ? tokens : "", sizeof(altShaderTokens));
    for (char& c : altShaderTokens) {
        if (c == ',') c = '\0';
    }
}

// Counts from 1; smaller values also give the first token. For "red,blue", n = 2 steps over 3 + 1
// characters to "blue", and n = 3 lands on a zero and gives an empty string. Empty fields count:
// the third token of "a,,b" is "b". The result points into the shared buffer, so the next
// RE_SetAltShaderTokens changes it.
const char* R_AltShaderToken(int n) {
    const char* p = altShaderTokens;
    const char* end = altShaderTokens + sizeof(altShaderTokens);
    // Tokens are separated by single NULs; the buffer's trailing zeros hold no token.
    for (int i = 1; i < n; i++) {
        p += std::strlen(p) + 1;
        if (p >= end) return "";
    }
    return p;
}
