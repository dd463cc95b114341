// The model registry: handles, lookup by name, the choice of loader and MD3 levels of detail, brush
// models made from world submodels, bounds, tags, bone names, skins and listModels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "filesystem/FileSystem.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/assets/world/tr_world.h"

// Hands out integer handles for models and answers queries about them. R_ModelInit must run first:
// it empties the registry and puts a bad model in slot 0, so handle 0 means failure.
// RE_RegisterModel returns a known name's handle or claims a new entry, then chooses a loader by
// the name and the file's first bytes, with the MD3 levels as the fallback. A name that fails
// keeps its entry and is not read again. Handle queries go through R_GetModelByHandle, which
// returns a model for any handle, and then branch on its type.
modelRegistry_t modelRegistry;
// Passed to all three loaders, which get their GL upload and shader lookup from it.
ModelLoadServices modelLoadServices{&glUpload, R_FindOrParseShader};

namespace {
constexpr int MAX_MODEL_NAME = 64;
// Answers lookups before the renderer has made its registry.
model_t unregisteredModel{};


// bytes is assigned even when the read fails, so use it only after a true result.
bool ReadModelFile(const std::string& path, std::string& bytes) {
    std::error_code err;
    bytes = FS::PakPath::ReadFile(path, err);
    return !err;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return text.size() >= n && !Br_strnicmp(text.c_str(), prefix, int(n));
}

// The file name of an MD3 level of detail: "_%d.md3" in place of the extension for lod > 0, and the
// last character '3' in every case (so ".mdc" names read the ".md3" file).
std::string LodFileName(const char* name, int lod) {
    // "a.md3" at level 2 gives "a_2.md3", and "a.mdc" at level 0 gives "a.md3". A name without a
    // dot just gets the suffix.
    std::string file = name;
    if (lod > 0) {
        size_t dot = file.rfind('.');
        if (dot != std::string::npos) file.erase(dot);
        file += Str::Sprintf("_%d.md3", lod);
    }
    if (!file.empty()) file.back() = '3';
    return file;
}

// Reads the LODs finest-last; what loaded is packed into slots 0.. in finest-first order, so every
// slot below numLods holds a model whatever files were missing or refused.
bool LoadMD3Lods(model_t* model, const char* name) {
    mdvModel_t* loaded[MD3_MAX_LODS] = {};
    int numLoaded = 0;
    for (int lod = MD3_MAX_LODS - 1; lod >= 0; lod--) {
        std::string file = LodFileName(name, lod);
        std::string bytes;
        // A missing level is skipped; an existing file with the wrong signature refuses the whole
        // model.
        if (!ReadModelFile(file, bytes)) continue;
        if (bytes.size() < 4 || std::memcmp(bytes.data(), "IDP3", 4)) {
            Log::Warn("RE_RegisterModel: unknown fileid for %s", name);
            return false;
        }
        // The loader takes an int, so larger sizes are capped instead of turning negative.
        int size = int(std::min(bytes.size(), size_t(INT32_MAX)));
        if (!R_LoadMD3(model, lod, bytes.data(), size, name, modelLoadServices)) {
            // The finest level is required once its file exists, and the first level tried must
            // load. If a level in between fails, the loop stops and finer ones are not tried.
            if (lod == 0 || numLoaded == 0) return false;
            // A finer level that fails leaves the model with the coarser ones that loaded.
            break;
        }
        loaded[numLoaded++] = model->mdv[lod];
    }
    if (numLoaded == 0) return false;
    // loaded runs from coarse to fine, so it is read backwards. If levels 2 and 0 loaded,
    // numLoaded is 2: slot 0 gets loaded[1], the finest, slot 1 gets loaded[0], and the rest
    // become null.
    for (int i = 0; i < MD3_MAX_LODS; i++) model->mdv[i] = i < numLoaded ? loaded[numLoaded - 1 - i] : nullptr;
    model->numLods = numLoaded;
    model->type = MOD_MESH;
    return true;
}

// Listing lines are never rate-limited like repeated log messages.
template <typename... Args> void ListLine(const char* format, Args... args) {
    Log::PrintCommandOutput(Str::Sprintf(format, args...));
}

void PrintSize(int bytes, const char* name) {
    // The remainder is scaled to hundredths: 1572864 bytes print as 1.50 MB. It is below 1048576,
    // so the product with 100 fits an int.
    ListLine("%d.%02d MB '%s'", bytes / 1048576, (bytes % 1048576) * 100 / 1048576, name);
}

// Exact normalisation: a tag already of unit length comes back unchanged.
void NormalizeExact(Vec3f& v) {
    float length = std::sqrt(DotProduct(v, v));
    // A zero vector has no direction and stays zero instead of being divided by its length.
    if (length > 0) v = v * (1.0f / length);
}

} // namespace

void R_ModelInit() {
    modelRegistry = {};
    // The world goes with the hunk the registry lives on, so both start over together.
    R_ClearWorld();
    // The registry is empty here, so this model lands in slot 0.
    model_t* model = R_AllocModel();
    model->type = MOD_BAD;
}

// Null when the registry is full. The index always equals the slot, which is what makes it usable
// as a handle.
model_t* R_AllocModel() {
    if (modelRegistry.numModels >= MAX_MOD_KNOWN) return nullptr;
    auto* model = static_cast<model_t*>(Hunk_Alloc(sizeof(model_t), 0));
    model->index = modelRegistry.numModels;
    modelRegistry.models[modelRegistry.numModels++] = model;
    return model;
}

model_t* R_GetModelByHandle(int handle) {
    if (handle < 0 || handle >= modelRegistry.numModels) {
        Log::Warn("R_GetModelByHandle: index=%d out of range", handle);
        // Callers get the default model, or the static one before R_ModelInit, and never null.
        return modelRegistry.numModels > 0 ? modelRegistry.models[0] : &unregisteredModel;
    }
    return modelRegistry.models[handle];
}

int RE_RegisterModel(const char* name) {
    if (!name || !name[0]) {
        Log::Notice("RE_RegisterModel: NULL name");
        return 0;
    }
    if (std::strlen(name) >= MAX_MODEL_NAME) {
        Log::Notice("Model name exceeds MAX_QPATH");
        return 0;
    }
    for (int i = 1; i < modelRegistry.numModels; i++) {
        const model_t* model = modelRegistry.models[i];
        // Names are compared with case, unlike animation names. An entry that failed before
        // answers 0 without touching the files.
        if (!std::strcmp(model->name, name)) return model->type == MOD_BAD ? 0 : i;
    }
    model_t* model = R_AllocModel();
    if (!model) {
        Log::Warn("RE_RegisterModel: R_AllocModel() failed for '%s'", name);
        return 0;
    }
    // The name is set before loading, so a failure is remembered under it.
    Br_strncpyz(model->name, name, sizeof(model->name));
    R_SyncRenderThread();
    model->numLods = 0;

    // The name only decides whether this path is tried; the file's first bytes pick the loader.
    if (std::strstr(name, ".iqm") || std::strstr(name, ".md5mesh")) {
        std::string bytes;
        if (ReadModelFile(name, bytes)) {
            bool loaded = false;
            if (StartsWithNoCase(bytes, "MD5Version")) {
                loaded = R_LoadMD5(model, bytes.c_str(), name, modelLoadServices);
            } else if (bytes.compare(0, 15, "INTERQUAKEMODEL") == 0) {
                loaded = R_LoadIQM(model, bytes.data(), int(std::min(bytes.size(), size_t(INT32_MAX))), name,
                                  modelLoadServices);
            }
            if (loaded) return model->index;
            // Clears what a failing loader may have set before the MD3 attempt below.
            model->type = MOD_BAD;
            model->md5 = nullptr;
            model->iqm = nullptr;
        }
    }
    if (LoadMD3Lods(model, name)) return model->index;
    // Some slots may have been filled before the failure, and a bad model must not expose them.
    for (mdvModel_t*& lod : model->mdv) lod = nullptr;
    model->numLods = 0;
    model->type = MOD_BAD;
    return 0;
}

void RE_ModelBounds(int handle, float mins[3], float maxs[3]) {
    const model_t* model = R_GetModelByHandle(handle);
    Vec3f lo, hi;
    if (model->type == MOD_BSP && model->bsp) {
        lo = model->bsp->mins;
        hi = model->bsp->maxs;
    } else if (model->type == MOD_MESH && model->mdv[0] && model->mdv[0]->numFrames > 0) {
        // The first frame of the finest level stands for all frames, so an animated mesh may reach
        // outside these bounds.
        lo = model->mdv[0]->frames[0].bounds[0];
        hi = model->mdv[0]->frames[0].bounds[1];
    } else if (model->type == MOD_MD5 && model->md5) {
        lo = model->md5->bounds[0];
        hi = model->md5->bounds[1];
    } else if (model->type == MOD_IQM && model->iqm) {
        lo = model->iqm->bounds[0];
        hi = model->iqm->bounds[1];
    }
    for (int i = 0; i < 3; i++) {
        mins[i] = lo[i];
        maxs[i] = hi[i];
    }
}

// Returns the tag's index and points out at its entry for the given frame, or returns -1 with out
// null. The search starts at first itself, and frames out of range are clamped to the nearest
// valid one.
int R_GetTag(const mdvModel_t* model, int frame, const char* name, int first, const mdvTag_t** out) {
    *out = nullptr;
    if (!model || model->numFrames <= 0 || first < 0) return -1;
    frame = std::clamp(frame, 0, model->numFrames - 1);
    if (model->numTags < first) return -1;
    // Tags are stored frame after frame: with 3 tags, tag 1 of frame 2 is at 2 * 3 + 1 = 7.
    for (int i = first; i < model->numTags; i++) {
        if (!std::strcmp(model->tagNames[i].name, name)) {
            *out = &model->tags[size_t(frame) * size_t(model->numTags) + size_t(i)];
            return i;
        }
    }
    return -1;
}

int RE_BoneIndex(int handle, const char* boneName) {
    const model_t* model = R_GetModelByHandle(handle);
    if (!boneName) return -1;
    if (model->type == MOD_MD5 && model->md5) {
        for (int i = 0; i < model->md5->numBones; i++) {
            if (!Br_stricmp(model->md5->bones[i].name, boneName)) return i;
        }
    } else if (model->type == MOD_IQM && model->iqm) {
        // The joint names lie end to end, each with its terminator, so the walk steps over one
        // string per joint.
        const char* name = model->iqm->jointNames;
        for (int i = 0; i < model->iqm->num_joints; i++) {
            if (!Br_stricmp(name, boneName)) return i;
            name += std::strlen(name) + 1;
        }
    }
    return -1;
}

int RE_LerpTag(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex) {
    char name[64];
    // A null name becomes an empty one, and longer names are cut to 63 characters.
    Br_strncpyz(name, tagName ? tagName : "", sizeof(name));
    const model_t* model = R_GetModelByHandle(entity->hModel);
    if (model->type == MOD_MESH) {
        const mdvTag_t* start;
        const mdvTag_t* end;
        R_GetTag(model->mdv[0], entity->oldframe, name, startIndex, &start);
        int index = R_GetTag(model->mdv[0], entity->frame, name, startIndex, &end);
        // The tag is needed in both frames. Without it the caller gets the identity axes at the
        // origin along with -1.
        if (!start || !end) {
            *tag = {};
            for (int i = 0; i < 3; i++) tag->axis[i][i] = 1;
            return -1;
        }
        // A backlerp of 0.25 takes a quarter of the old frame and three quarters of the current
        // one.
        float back = entity->backlerp, front = 1.0f - back;
        for (int i = 0; i < 3; i++) {
            tag->origin[i] = start->origin[i] * back + end->origin[i] * front;
            Vec3f axis = start->axis[i] * back + end->axis[i] * front;
            // Blending shortens unit axes: two at right angles, mixed half and half, have length
            // 0.71.
            NormalizeExact(axis);
            for (int c = 0; c < 3; c++) tag->axis[i][c] = axis[c];
        }
        return index;
    }
    if (model->type == MOD_MD5 || model->type == MOD_IQM) {
        int i = RE_BoneIndex(entity->hModel, name);
        // Bone 0 is a bone like any other.
        if (i < 0 || i >= entity->skeleton.numBones || i >= MAX_BONES) return -1;
        const Transform bone = R_BoneTransform(entity->skeleton.bones[i].t);
        // Only the position is scaled; the axes stay at unit length.
        for (int c = 0; c < 3; c++) tag->origin[c] = bone.translation[c] * entity->skeleton.scale;
        Vec3f axis[3];
        QuaternionToAxis(bone.rotation, axis);
        // Row 0 of the tag takes the bone's axis 2, row 1 its axis 0 and row 2 its axis 1.
        const int order[3] = {2, 0, 1};
        for (int r = 0; r < 3; r++) {
            Vec3f row = axis[order[r]];
            NormalizeExact(row);
            for (int c = 0; c < 3; c++) tag->axis[r][c] = row[c];
        }
        return i;
    }
    // The tag is left unwritten here, as it is for a bone that is not found, while a missing mesh
    // tag yields identity axes.
    return -1;
}

shader_t* R_SkinShaderForSurface(int skinHandle, const mdvSurface_t* surface) {
    skin_t* skin = skinHandle > 0 ? R_GetSkinByHandle(skinHandle) : nullptr;
    // No skin, or the default skin of handle 0, means the surface keeps its own shader.
    if (!skin || skin == R_GetSkinByHandle(0)) return surface->shader;
    const skinSurface_t* match = nullptr;
    for (int i = 0; i < skin->numSurfaces && i < MAX_SKIN_SURFACES; i++) {
        if (skin->surfaces[i] && !std::strcmp(skin->surfaces[i]->name, surface->name)) {
            match = skin->surfaces[i];
            break;
        }
    }
    // A surface the skin does not cover gets the default shader, not the one from the model.
    if (!match || !match->shader || match->shader == shaderRegistry.defaultShader) {
        Log::Warn("no shader for surface %s in skin %s", surface->name, skin->name);
        return shaderRegistry.defaultShader;
    }
    // Only warns: the matched shader is still returned, although it is flagged as a default.
    if (match->shader->defaultShader) Log::Warn("shader %s in skin %s not found", match->shader->name, skin->name);
    return match->shader;
}

void R_Modellist_f() {
    bool frames = Cmd_ArgCount() > 1 && !std::strcmp(Cmd_Argument(1), "frames");
    int total = 0, lines = 0;
    // Starts at 1 to leave out the default model; entries that failed to load are still listed.
    for (int i = 1; i < modelRegistry.numModels; i++) {
        const model_t* model = modelRegistry.models[i];
        if (model->type == MOD_MESH) {
            for (int j = 0; j < MD3_MAX_LODS; j++) {
                if (!model->mdv[j] || (j > 0 && model->mdv[j] == model->mdv[j - 1])) continue;
                const mdvModel_t* mdv = model->mdv[j];
                // The size is that of the whole model, so each level repeats it.
                ListLine("%d.%02d MB '%s' LOD = %i", model->dataSize / 1048576,
                            (model->dataSize % 1048576) * 100 / 1048576, model->name, j);
                lines++;
                if (frames && mdv->numFrames > 1) {
                    ListLine("\tnumSurfaces = %i", mdv->numSurfaces);
                    ListLine("\tnumFrames = %i", mdv->numFrames);
                    for (int s = 0; s < mdv->numSurfaces; s++) {
                        ListLine("\t\tmesh = '%s'", mdv->surfaces[s].name);
                        ListLine("\t\t\tnumVertexes = %i", mdv->surfaces[s].numVerts);
                        ListLine("\t\t\tnumTriangles = %i", mdv->surfaces[s].numTriangles);
                    }
                }
                ListLine("\t\tnumTags = %i", mdv->numTags);
                for (int t = 0; t < mdv->numTags; t++) ListLine("\t\t\ttagName = '%s'", mdv->tagNames[t].name);
            }
        } else {
            PrintSize(model->dataSize, model->name);
            lines++;
        }
        // Added once per model, however many levels were listed.
        total += model->dataSize;
    }
    ListLine(" %d.%02d MB total model memory", total / 1048576, (total % 1048576) * 100 / 1048576);
    // Counts one for each listed level, so a mesh with three levels adds three.
    ListLine(" %i total models", lines);
}
