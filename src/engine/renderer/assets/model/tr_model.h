// Shared by the renderer's model, world and scene files: the model registry and its records (MDV, MD5
// and IQM models with their vertex-buffer surfaces), tags, levels of detail and skeletal animations.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/Hunk.h"

#include "framework/Math.h"
#include "renderer/SceneRecords.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/tr_surface_types.h"

struct worldSubmodel_t;
struct shader_t;
struct trRefEntity_t;
struct VBO;
struct IBO;

constexpr int MAX_MOD_KNOWN = 1024;  // entry 0 is the default model
constexpr int MD3_MAX_LODS = 4;
// One below the tessellator's batch limits, so a loaded surface always fits a batch.
constexpr int MODEL_MAX_VERTEXES = 9999;
constexpr int MODEL_MAX_TRIANGLES = 19999;
constexpr int MODEL_SHADER_FLAGS = 1;  // registration flags of the shaders model files name

enum modtype_t : int { MOD_BAD = 0, MOD_BSP = 1, MOD_MESH = 2, MOD_MD5 = 3, MOD_IQM = 4 };

// count zero-filled records on the hunk for a model load, null for none; counts are checked first.
template <typename T> T* R_ModelHunkArray(int64_t count) {
    if (count <= 0) return nullptr;
    return static_cast<T*>(Hunk_Alloc(int(count * int64_t(sizeof(T))), 0));
}
// A little-endian value of a model file at a checked offset.
template <typename T> T R_ModelRead(const uint8_t* data, int64_t at) {
    T value;
    std::memcpy(&value, data + at, sizeof(T));
    return value;
}

// ---- MDV (MD3) ----

struct mdvFrame_t {
    Vec3f bounds[2];
    Vec3f localOrigin;
    float radius;
};

struct mdvTag_t {
    Vec3f origin;
    Vec3f axis[3];
};

struct mdvTagName_t {
    char name[64];
};

struct mdvModel_t;

struct mdvSurface_t {
    int surfaceType;  // SF_MDV
    char name[64];
    shader_t* shader;
    int numVerts;
    Vec3f* positions;  // frames x vertexes, in world units
    Vec3f* normals;
    float (*st)[2];
    int numTriangles;
    uint32_t* triangles;  // 3 per triangle
    mdvModel_t* model;
};

struct vboMDVMesh_t {
    int surfaceType;  // SF_VBO_MDVMESH
    mdvModel_t* mdvModel;
    mdvSurface_t* mdvSurface;
    int numIndexes;
    int numVerts;
    VBO* vbo;
    IBO* ibo;
};

struct mdvModel_t {
    int numFrames;
    mdvFrame_t* frames;
    int numTags;
    mdvTag_t* tags;  // frames x tags
    mdvTagName_t* tagNames;
    int numSurfaces;
    mdvSurface_t* surfaces;
    int numVBOSurfaces;
    vboMDVMesh_t** vboSurfaces;
};

// ---- MD5 ----

struct md5Bone_t {
    char name[64];
    int parentIndex;  // -1 for a root; always below the bone's own index
    Vec3f origin;
    Quaternion rotation;
    Transform joint;  // bind pose
};

struct md5Weight_t {
    int boneIndex;
    float boneWeight;
    Vec3f offset;
};

struct md5Vertex_t {
    Vec3f position;
    Vec3f tangent, binormal, normal;
    float texCoords[2];
    uint32_t firstWeight;
    uint32_t numWeights;
    uint32_t boneIndexes[4];
    float boneWeights[4];
};

struct md5Model_t;

struct md5Surface_t {
    int surfaceType;  // SF_MD5
    char shaderName[64];
    int shaderIndex;  // 0: the default shader
    int numVerts;
    md5Vertex_t* verts;
    int numTriangles;
    uint32_t* triangles;
    int numWeights;
    md5Weight_t* weights;
    md5Model_t* model;
};

struct vboMD5Mesh_t {
    int surfaceType;  // SF_VBO_MD5MESH
    md5Model_t* md5Model;
    shader_t* shader;
    int skinIndex;  // the source surface's number
    int numBoneRemap;
    int boneRemap[MAX_BONES];         // model bone -> VBO bone
    int boneRemapInverse[MAX_BONES];  // VBO bone -> model bone
    int numIndexes;
    int numVerts;
    VBO* vbo;
    IBO* ibo;
};

struct md5Model_t {
    int numBones;
    md5Bone_t* bones;
    int numSurfaces;
    md5Surface_t* surfaces;
    int numVBOSurfaces;
    vboMD5Mesh_t** vboSurfaces;
    Vec3f bounds[2];
    float internalScale;
};

// ---- IQM ----

struct IQModel_t;

struct IQAnim_t {
    int numFrames;
    int numJoints;
    int framerate;
    int flags;  // 1: loops
    const int* jointParents;
    const Transform* poses;  // frames x joints
    const float* bounds;     // 6 per frame, or null
    const char* name;
    const char* jointNames;  // NUL-separated, joint order
};

struct IQSurface_t {
    int surfaceType;  // SF_IQM
    const char* name;  // null when the mesh has none
    shader_t* shader;
    IQModel_t* data;
    int first_vertex, num_vertexes;
    int first_triangle, num_triangles;
    VBO* vbo;
    IBO* ibo;
};

struct IQModel_t {
    int num_vertexes;
    int num_triangles;
    int num_frames;
    int num_surfaces;
    int num_joints;
    int num_anims;
    IQSurface_t* surfaces;
    IQAnim_t* anims;
    Vec3f bounds[2];
    float internalScale;
    float* positions;
    float* normals;
    float* tangents;
    float* bitangents;
    float* texcoords;
    uint8_t* blendIndexes;
    uint8_t* blendWeights;
    uint8_t* colors;
    uint32_t* triangles;
    int* jointParents;
    Transform* joints;  // bind pose in model space
    char* jointNames;
    Transform* poses;  // frames x joints, each in its parent's space
    float* bounds6;    // 6 per frame
};

// ---- Registry ----

struct model_t {
    char name[64];
    modtype_t type;
    int index;     // its handle
    int dataSize;  // bytes accounted to the model
    worldSubmodel_t* bsp;  // brush model: a world submodel
    mdvModel_t* mdv[MD3_MAX_LODS];  // MDV levels of detail, 0 the most detailed
    md5Model_t* md5;
    IQModel_t* iqm;
    int numLods;
};

struct modelRegistry_t {
    model_t* models[MAX_MOD_KNOWN];
    int numModels;
};
extern modelRegistry_t modelRegistry;

// Empties the registry and makes the default model, entry 0 (renderer start).
void R_ModelInit();
// A new hunk record with the next handle, or null when the registry is full.
model_t* R_AllocModel();
// The model of a handle; a handle out of range warns and gives the default model.
model_t* R_GetModelByHandle(int handle);
// The handle of a registered name; 0 for an empty, overlong or unknown name, or a failed model.
int RE_RegisterModel(const char* name);
// The bounds of a model (frame 0 of LOD 0 for MDV); zero bounds for other types.
void RE_ModelBounds(int handle, float mins[3], float maxs[3]);
// "listModels [frames]".
void R_Modellist_f();

// What the model loaders are given: where their buffers go and the shader a surface names (with its
// type and registration flags).
struct ModelLoadServices {
    Upload* upload;
    shader_t* (*findShader)(const char* name, int type, int registerFlags);
};
// What RE_RegisterModel loads with: GL uploads and the shader scripts, unless a caller without GL sets
// others.
extern ModelLoadServices modelLoadServices;

// Reads one MD3 level of detail into the model; false with a warning for a malformed file.
bool R_LoadMD3(model_t* model, int lod, const void* buffer, int bufferSize, const char* name,
               const ModelLoadServices& services);
// The first tag at or after index first named name (frame clamped), or -1 and null.
int R_GetTag(const mdvModel_t* model, int frame, const char* name, int first, const mdvTag_t** out);
// The interpolated tag (MDV) or bone (MD5, IQM) of the entity's model; -1 when there is none.
int RE_LerpTag(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex);
// The index of a named bone of an MD5 or IQM model (case-insensitive), or -1.
int RE_BoneIndex(int handle, const char* boneName);
// The shader of an MDV surface under a skin; warnings and the default shader for missing entries.
shader_t* R_SkinShaderForSurface(int skinHandle, const mdvSurface_t* surface);

// Reads an MD5 mesh text into the model; false with a warning for a malformed file.
bool R_LoadMD5(model_t* model, const char* text, const char* name, const ModelLoadServices& services);
// Reads an IQM file into the model and registers its animations; false with a warning when malformed.
bool R_LoadIQM(model_t* model, const void* buffer, int bufferSize, const char* name,
               const ModelLoadServices& services);
// The bounds test of one IQM section against the file size; true (with a warning) when it is bad.
bool R_TestIQMSection(int64_t fileSize, int64_t offset, int64_t count, int64_t size, const char* name, const char* section);
// Bones a VBO surface may reference: the GPU skinning limit, or the test override when set.
int R_SkinningBoneLimit();
// Tests set a bone limit below the GL one; -1 restores the GL limit.
void R_SetSkinningBoneLimitOverride(int limit);

// Projects the polygon along projection onto the world's surfaces (frame/world/tr_marks.cpp); the number of
// fragments written, 0 without a world or for fewer than 3 points.
int RE_MarkFragments(int numPoints, const float (*points)[3], const float projection[3], int maxPoints,
                     float (*pointBuffer)[3], int maxFragments, markFragment_t* fragmentBuffer);

// ---- Skeletal animations ----

constexpr int MAX_ANIMATIONFILES = 4096;

enum animType_t : int { AT_BAD = 0, AT_MD5 = 1, AT_IQM = 2 };

struct md5Channel_t {
    char name[64];
    int parentIndex;
    uint8_t componentsBits;
    int componentsOffset;
    Vec3f basePosition;
    Quaternion baseQuat;
};

struct md5Frame_t {
    Vec3f bounds[2];
    float* components;
};

struct md5Animation_t {
    int numFrames;
    md5Frame_t* frames;
    int numChannels;
    md5Channel_t* channels;
    int frameRate;
    int numAnimatedComponents;
    Transform* poses;  // frames x channels, decoded from the components at load
};

struct skelAnimation_t {
    char name[64];
    animType_t type;
    int index;
    md5Animation_t* md5;
    IQAnim_t* iqm;
};

void R_InitAnimations();
skelAnimation_t* R_GetAnimationByHandle(int handle);
int RE_RegisterAnimation(const char* name);
int RE_RegisterAnimationIQM(const char* name, IQAnim_t* anim);
int RE_BuildSkeleton(refSkeleton_t* skel, int anim, int startFrame, int endFrame, float frac, bool clearOrigin);
int RE_BlendSkeleton(refSkeleton_t* skel, const refSkeleton_t* blend, float frac);
int RE_CheckSkeleton(refSkeleton_t* skel, int model, int anim);
int RE_AnimNumFrames(int anim);
int RE_AnimFrameRate(int anim);
void R_AnimationList_f();

// ---- Skinning ----

// A vertex of a skeletal model in a pose.
struct skinnedVertex_t {
    Vec3f position;
    Vec3f tangent, binormal, normal;
};

// The bones that pose a skeletal model as an entity shows it (null skeleton: no entity). With an absolute
// skeleton each bone carries the bind pose to the skeleton's; otherwise identity bones keep the bind
// pose, or, for a batch that skips tangents, the bind joints themselves are the bones. Each is scaled by
// the skeleton's scale and the internal scale; bone i is model bone remap[i] when a remap is given.
void R_SetupSkinningBones(Transform* out, int count, const Transform* bindJoints, float internalScale,
                          const trSkeleton_t* skeleton, bool skipTangents, const int* remap = nullptr);
// The surface's vertexes (numVerts, or num_vertexes from first_vertex on) as the skeleton poses them,
// the tangent frames normalized unless skipTangents.
void R_SkinMD5Surface(const md5Surface_t& surface, const trSkeleton_t* skeleton, bool skipTangents, skinnedVertex_t* out);
void R_SkinIQMSurface(const IQSurface_t& surface, const trSkeleton_t* skeleton, bool skipTangents, skinnedVertex_t* out);
