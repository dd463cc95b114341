// The GL layer: the records and calls that reach GL or SDL video. Everything above it (assets, frame,
// start-up) talks to the GPU through these, the window and context, the programs and the framebuffers.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/CvarSystem.h"
#include "framework/Cvar.h"
#include "framework/Log.h"
#include "framework/Math.h"
#include "renderer/Renderer.h"
#include "renderer/tr_cvars.h"

extern GLConfig glConfig;       // window and context facts
extern GLCapabilities glConfig2; // versions, extensions, limits, feature switches

// "glconfig": window, context and extension messages.
extern Log::Logger glConfigLogger;

// ---------------------------------------------------------------------------------------------------------
// Texture records: what the state cache binds and the uploads fill.

using byte = unsigned char;

enum ImageFlags : uint32_t {
    IF_NOPICMIP = 0x1,
    IF_FITSCREEN = 0x2,
    IF_NORMALMAP = 0x4,
    IF_RGBA16F = 0x8,
    IF_RGBA32F = 0x10,
    IF_TWOCOMP16F = 0x20,
    IF_TWOCOMP32F = 0x40,
    IF_ONECOMP16F = 0x80,
    IF_ONECOMP32F = 0x100,
    IF_DEPTH16 = 0x200,
    IF_DEPTH24 = 0x400,
    IF_DEPTH32 = 0x800,
    IF_PACKED_DEPTH24_STENCIL8 = 0x1000,
    IF_LIGHTMAP = 0x2000,
    IF_RGBA16 = 0x4000,
    IF_KEEP_ALPHA = 0x8000,
    IF_ALPHATEST = 0x10000,
    IF_ALPHA = 0x20000,
    IF_BC1 = 0x80000,
    IF_BC2 = 0x100000,
    IF_BC3 = 0x200000,
    IF_BC4 = 0x400000,
    IF_BC5 = 0x800000,
    IF_RGBA32UI = 0x1000000,
};
constexpr uint32_t IF_BC_ANY = IF_BC1 | IF_BC2 | IF_BC3 | IF_BC4 | IF_BC5;

enum filterType_t { FT_DEFAULT = 0, FT_LINEAR = 1, FT_NEAREST = 2 };
enum wrapTypeEnum_t { WT_REPEAT = 0, WT_CLAMP = 1, WT_EDGE_CLAMP = 2, WT_ONE_CLAMP = 3, WT_ZERO_CLAMP = 4, WT_ALPHA_ZERO_CLAMP = 5 };

struct wrapType_t {
    int s = WT_REPEAT;
    int t = WT_REPEAT;
    bool operator==(const wrapType_t&) const = default;
};

// What a caller asks of an image; readers OR the block-compression bit of what they read into bits.
struct ImageParams {
    uint32_t bits = 0;
    int filterType = FT_DEFAULT;
    wrapType_t wrapType;
    int minDimension = 0;   // 0 = none
    int maxDimension = 0;   // 0 = none
    // A render target without data whose storage waits for its first bind: the driver zero-fills what
    // it makes, and few views draw into or read some targets.
    bool storageOnBind = false;
};

// Bindless companion of an image; the state cache reads these fields.
struct Texture {
    GLuint textureNum = 0;
    GLuint64 bindlessTextureHandle = 0;   // 0 until made
    GLenum target = GL_TEXTURE_2D;
    bool hasBindlessHandle = false;
    bool bindlessTextureResident = false;
};

struct Image {
    char name[64];
    GLenum type;
    GLuint texnum;
    Texture* texture;
    uint16_t width, height;
    int16_t numLayers;
    uint16_t uploadWidth, uploadHeight;
    int frameUsed;
    GLenum internalFormat;
    uint32_t bits;
    int filterType;
    wrapType_t wrapType;
    bool mipmapped;    // more than one level uploaded or generated
    bool anisotropic;  // a mipmapped material texture: filtered with the anisotropy in use
    bool storageOnBind;  // made without storage, which its first bind makes
    Image* next;
};

// ---------------------------------------------------------------------------------------------------------
// Vertex attributes, vertex and index buffers.

enum vertexAttributeIndex_t : int {
    ATTR_INDEX_POSITION = 0,
    ATTR_INDEX_TEXCOORD = 1,
    ATTR_INDEX_QTANGENT = 2,
    ATTR_INDEX_COLOR = 3,
    ATTR_INDEX_BONE_FACTORS = 4,
    ATTR_INDEX_POSITION2 = 5,
    ATTR_INDEX_QTANGENT2 = 6,
    ATTR_INDEX_MAX = 7,
};

enum : uint32_t {
    attr_Position = 1u << ATTR_INDEX_POSITION,
    attr_TexCoord0 = 1u << ATTR_INDEX_TEXCOORD,
    attr_QTangent = 1u << ATTR_INDEX_QTANGENT,
    attr_Color = 1u << ATTR_INDEX_COLOR,
    attr_BoneFactors = 1u << ATTR_INDEX_BONE_FACTORS,
    attr_Position2 = 1u << ATTR_INDEX_POSITION2,
    attr_QTangent2 = 1u << ATTR_INDEX_QTANGENT2,
};

extern const char* const attributeNames[ATTR_INDEX_MAX]; // "attr_Position", ...

struct vboAttributeLayout_t {
    int numComponents;
    GLenum componentType;
    bool normalize;
    int stride;
    int ofs;
    int frameOffset;
};

struct VBO {
    char name[96];
    GLuint vertexesVBO;
    int vertexesSize;
    int vertexesNum;
    int numFrames;
    vboAttributeLayout_t attribs[ATTR_INDEX_MAX];
    uint32_t attribBits;
    GLenum usage;
};

struct IBO {
    char name[96];
    GLuint indexesVBO;
    int indexesSize;
    int indexesNum;
};

enum : int {
    ATTR_OPTION_NORMALIZE = 1 << 0,
    ATTR_OPTION_HAS_FRAMES = 1 << 1,
};

struct VertexAttributeSpec {
    int attrIndex;
    GLenum componentInputType;
    GLenum componentStorageType;
    const void* begin;
    int numComponents;
    int stride;
    int attrOptions;
};

// One vertex of the tessellator's streaming buffer: 40 bytes.
struct shaderVertex_t {
    float xyz[3];
    uint8_t color[4];
    int16_t qtangents[4];
    float texCoords[4];
};
static_assert(sizeof(shaderVertex_t) == 40);

constexpr int SHADER_MAX_VERTEXES = 10000;
constexpr int SHADER_MAX_INDEXES = 60000;
constexpr int DYN_BUFFER_SEGMENTS = 4;
constexpr int DYN_BUFFER_SIZE_VERTEXES = 104857; // 4 MiB of vertexes
constexpr int DYN_BUFFER_SIZE_INDEXES = 1048576; // 4 MiB of indexes

struct GLRingBuffer {
    void* baseAddr = nullptr;
    GLsizei elementSize = 0;
    GLsizei segmentElements = 0;
    int activeSegment = 0;
    GLsync syncs[DYN_BUFFER_SEGMENTS] = {};
};

// The tessellator's streaming side: the write pointers of the batch being gathered and the buffers it is
// written into. The tessellator's record (tess) begins with it.
struct TessBuffers {
    shaderVertex_t* verts;       // write pointer of the batch; null while nothing is mapped
    uint32_t* indexes;
    int numVertexes, numIndexes;
    uint32_t vertexBase, indexBase;   // first vertex and index of the last uploaded batch
    uint32_t vertsWritten, indexesWritten; // next free vertex and index of the dynamic buffers
    GLRingBuffer vertexRB, indexRB;
    shaderVertex_t* vertsBuffer;  // memory buffers used when nothing is mapped (64-byte aligned)
    uint32_t* indexesBuffer;
    VBO* vbo;                     // the streaming pair "tessVertexArray_VBO" / "tessVertexArray_IBO"
    IBO* ibo;
    bool vertexSkinning;          // the current batch uses GPU skinning
    bool vertexAnimation;         // the current batch blends two frames on the GPU
    GLenum primitiveType;         // of a debug-draw batch
};
extern TessBuffers& tessBuffers;

VBO* R_CreateStaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                       int numVerts, int numFrames = 0);
IBO* R_CreateStaticIBO(const char* name, const uint32_t* indexes, int numIndexes);
IBO* R_CreateStaticIBO2(const char* name, int numTriangles, const uint32_t* triangles);
VBO* R_CreateDynamicVBO(int numVertexes);
IBO* R_CreateDynamicIBO(int numIndexes);
void R_InitRingbuffer(GLenum target, GLsizei elementSize, GLsizei segmentElements, GLRingBuffer* rb);
GLsizei R_RotateRingbuffer(GLRingBuffer* rb);
void R_BindVBO(VBO* vbo);
void R_BindNullVBO();
void R_BindIBO(IBO* ibo);
void R_BindNullIBO();
void Tess_MapVBOs(bool forceMemory);
void Tess_UpdateVBOs();
void Tess_Reset();
void R_InitVBOs();
void R_ShutdownVBOs();
void R_VBOList_f();
// Converts count elements of one attribute from the spec's source into the buffer layout at dest.
void CopyVertexAttribute(const vboAttributeLayout_t& attrib, const VertexAttributeSpec& spec, uint32_t count,
                         uint8_t* dest);
// Bytes per component of a GL type; fatal for others.
uint32_t ComponentSize(GLenum type);
// The float's truncating half-float bits.
uint16_t FloatToHalf(float value);

// ---------------------------------------------------------------------------------------------------------
// The GL state cache.

// State word bits of GL_State.
enum : uint32_t {
    GLS_SRCBLEND_ZERO = 0x00000001,
    GLS_SRCBLEND_ONE = 0x00000002,
    GLS_SRCBLEND_DST_COLOR = 0x00000004,
    GLS_SRCBLEND_ONE_MINUS_DST_COLOR = 0x00000008,
    GLS_SRCBLEND_SRC_ALPHA = 0x00000010,
    GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x00000020,
    GLS_SRCBLEND_DST_ALPHA = 0x00000040,
    GLS_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x00000080,
    GLS_SRCBLEND_ALPHA_SATURATE = 0x00000100,
    GLS_SRCBLEND_BITS = 0x000001ff,

    GLS_DSTBLEND_ZERO = 0x00000200,
    GLS_DSTBLEND_ONE = 0x00000400,
    GLS_DSTBLEND_SRC_COLOR = 0x00000800,
    GLS_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x00001000,
    GLS_DSTBLEND_SRC_ALPHA = 0x00002000,
    GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x00004000,
    GLS_DSTBLEND_DST_ALPHA = 0x00008000,
    GLS_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x00010000,
    GLS_DSTBLEND_BITS = 0x0001fe00,

    GLS_DEPTHMASK_TRUE = 0x00020000,
    GLS_POLYMODE_LINE = 0x00040000,
    GLS_DEPTHTEST_DISABLE = 0x00080000,

    GLS_DEPTHFUNC_LESS = 0x00100000,
    GLS_DEPTHFUNC_EQUAL = 0x00200000,
    GLS_DEPTHFUNC_ALWAYS = 0x00400000,
    GLS_DEPTHFUNC_BITS = 0x00700000,

    GLS_ATEST_GT_0 = 0x00800000,
    GLS_ATEST_LT_128 = 0x01000000,
    GLS_ATEST_GE_128 = 0x01800000,
    GLS_ATEST_LT_ENT = 0x02000000,
    GLS_ATEST_GT_ENT = 0x02800000,
    GLS_ATEST_BITS = 0x03800000,

    GLS_REDMASK_FALSE = 0x04000000,
    GLS_GREENMASK_FALSE = 0x08000000,
    GLS_BLUEMASK_FALSE = 0x10000000,
    GLS_ALPHAMASK_FALSE = 0x20000000,
    GLS_COLORMASK_BITS = 0x3c000000,

    GLS_DEFAULT = GLS_DEPTHMASK_TRUE,
};

enum cullType_t : int { CT_FRONT_SIDED = 0, CT_TWO_SIDED = 1, CT_BACK_SIDED = 2 };

constexpr int MAX_GLSTACK = 5;

struct FBO;
struct shaderProgram_t; // a linked program; the program code owns it

struct GLState {
    GLenum blendSrc, blendDst;
    float clearColorRed, clearColorGreen, clearColorBlue, clearColorAlpha;
    double clearDepth;
    int clearStencil;
    bool colorMaskRed, colorMaskGreen, colorMaskBlue, colorMaskAlpha;
    GLenum depthFunc;
    bool depthMask;
    GLenum drawBuffer;
    GLenum frontFace;
    GLenum polygonFace, polygonMode;
    int scissorX, scissorY, scissorWidth, scissorHeight;
    int viewportX, viewportY, viewportWidth, viewportHeight;
    float polygonOffsetFactor, polygonOffsetUnits;
    float tileStep[2];
    int currenttmu;
    int stackIndex;
    Matrix4 modelViewMatrix[MAX_GLSTACK];
    Matrix4 projectionMatrix[MAX_GLSTACK];
    Matrix4 modelViewProjectionMatrix[MAX_GLSTACK];
    bool finishCalled;
    int faceCulling;
    uint32_t glStateBits;
    uint32_t glStateBitsMask; // locked bits keep their cached value
    uint32_t vertexAttribsState;
    uint32_t vertexAttribPointersSet;
    float vertexAttribsInterpolation; // negative: no frame interpolation
    int vertexAttribsNewFrame, vertexAttribsOldFrame;
    shaderProgram_t* currentProgram;
    FBO* currentFBO;
    VBO* currentVBO;
    IBO* currentIBO;
    Image* colorgradeSlots[4];
};
extern GLState glState;

// Buffer binds counted for r_speeds; the back end's counters (backEnd.pc) begin with them.
struct GLBufferCounters {
    int c_vboVertexBuffers, c_vboIndexBuffers;
};
extern GLBufferCounters& glBufferCounters;

// The GL layer's share of the renderer's globals; the renderer's record (tr) begins with it.
struct GLGlobals {
    int frameCount;                      // frames begun; stamped on the images bound
    std::vector<VBO*> vbos;
    std::vector<IBO*> ibos;
    std::vector<GLuint> currenttextures; // texture name bound per unit
    Image* defaultImage;                 // bound in place of a missing image
    Image* blackImage;                   // bound in place of every image with r_nobind
    VBO* genericVBO;
    IBO* genericIBO;
    GLuint colorGradePBO;
    GLuint dlightUBO;
    GLuint vao;
};
extern GLGlobals& glGlobals;

// Mirror count of the view being drawn; the view code sets it (front faces flip in odd mirrors).
extern int backEndMirrorCount;

// The GL program name of a program record; the program code provides it.
GLuint GL_ProgramName(const shaderProgram_t* program);

void GL_State(uint32_t stateBits);
void GL_Cull(int cullType);
void GL_Bind(Image* image);
// Makes the storage of an image made without it (a no-op otherwise), keeping the 2D binding.
void R_MakeStorageOnBind(Image* image);
void GL_Unbind(Image* image);
void GL_SelectTexture(int unit);
GLuint64 GL_BindToTMU(int unit, Image* image);
void GL_VertexAttribPointers(uint32_t attribBits);
void GL_VertexAttribsState(uint32_t stateBits);
void GL_LoadProjectionMatrix(const Matrix4& m);
void GL_LoadModelViewMatrix(const Matrix4& m);
void GL_PushMatrix();
void GL_PopMatrix();
void GL_UseProgram(shaderProgram_t* program);
void GL_BindNullProgram();
void GL_PolygonMode(GLenum face, GLenum mode);
void GL_PolygonOffset(float factor, float units);
void GL_ClearColor(float red, float green, float blue);
void GL_ClearDepth(double depth);
void GL_ClearStencil(int value);
void GL_ColorMask(bool red, bool green, bool blue, bool alpha);
void GL_DepthFunc(GLenum func);
void GL_DepthMask(bool flag);
void GL_DrawBuffer(GLenum buffer);
void GL_FrontFace(GLenum mode);
void GL_Viewport(int x, int y, int w, int h);
void GL_Scissor(int x, int y, int w, int h);
void GL_BlendFunc(GLenum src, GLenum dst);
void GL_SetDefaultState();

// Makes the bindless handle of the texture; a handle of 0 is a drop.
void R_CreateBindlessHandle(Texture* texture);

// Services the state cache uses from the layers above: the image code provides the filter change of
// every image, the material system records the textures of the world commands it is building (true
// while it does).
void GL_TextureMode(const char* mode);
bool R_RecordDrawCommandTexture(Texture* texture);


// ---------------------------------------------------------------------------------------------------------
// Cvars the window layer defines.

extern Cvar::Modified<Cvar::Cvar<bool>> r_noBorder;
extern Cvar::Modified<Cvar::Range<Cvar::Cvar<int>>> r_swapInterval;
extern Cvar::Cvar<std::string> r_availableModes;
extern Cvar::Range<Cvar::Cvar<int>> r_glDebugSeverity;

// Extension switches and driver workarounds.
extern Cvar::Cvar<bool> r_arb_bindless_texture, r_arb_buffer_storage, r_arb_compute_shader, r_arb_depth_clamp,
    r_arb_framebuffer_object, r_arb_explicit_uniform_location, r_arb_gpu_shader5, r_arb_half_float_pixel,
    r_arb_half_float_vertex, r_arb_indirect_parameters, r_arb_internalformat_query2, r_arb_map_buffer_range,
    r_arb_multi_draw_indirect, r_arb_shader_draw_parameters, r_arb_shader_atomic_counters,
    r_arb_shader_atomic_counter_ops, r_arb_shader_image_load_store, r_arb_shader_storage_buffer_object,
    r_arb_shading_language_420pack, r_arb_sync, r_arb_texture_gather, r_arb_uniform_buffer_object,
    r_ext_draw_buffers, r_ext_gpu_shader4, r_ext_texture_float, r_ext_texture_integer, r_ext_texture_rg,
    r_khr_debug, r_khr_shader_subgroup;
extern Cvar::Range<Cvar::Cvar<float>> r_ext_texture_filter_anisotropic;

// Runs after GL work: reports every pending GL error when r_checkGLErrors is above 0.
void GL_CheckErrors_(const char* file, int line);
#define GL_CheckErrors() GL_CheckErrors_(__FILE__, __LINE__)
// The same where a render thread may own the context: glGetError would stall it, so only without one.
#define GL_CheckErrorsOffThread()                                                                                       \
    do {                                                                                                               \
        if (!glConfig.smpActive) GL_CheckErrors();                                                                     \
    } while (false)
// A trace line into the GL debug stream while r_logFile is on.
void GLimp_LogComment(const char* comment);
inline bool R_LogFileEnabled() { return r_logFile && r_logFile->intValue != 0; }

// Services of the layers above: a cvar set at once whatever its latch says and the range check of a
// legacy cvar, rewriting it with the nearest valid value (the cvar tables), and the wait for the render
// thread's queued work (the command queue).
void R_SetCvarUnlatched(legacyCvar_t* cv, const std::string& value);
void AssertCvarRange(legacyCvar_t* cv, float minimum, float maximum, bool shouldBeIntegral);
void R_SyncRenderThread();
// Runs a command list of the back end; the render thread calls it with the context current.
void RB_ExecuteRenderCommands(const void* data);

// ---------------------------------------------------------------------------------------------------------
// The rest of the layer: window, context and render thread; framebuffers; the GLSL programs.
#include "renderer/gl/sdl_glimp.h"
#include "renderer/gl/tr_fbo.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"
