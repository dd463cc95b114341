// Shared by the renderer library's own files only: the renderer's global records, the GL state cache,
// vertex and index buffers, the render command queue and the cvars the core declares.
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

// ---------------------------------------------------------------------------------------------------------
// Records handed between the renderer and the client.

extern GLConfig glConfig;       // window and context facts
extern GLCapabilities glConfig2; // versions, extensions, limits, feature switches
extern RendererImports ri;       // engine services, copied by GetRefAPI

// "glconfig": window, context and extension messages.
extern Log::Logger glConfigLogger;

// ---------------------------------------------------------------------------------------------------------
// Images and their bindless companions: owned by the image code.
#include "renderer/image/tr_image.h"

// The scene records of the front end: owned by the scene code.
#include "renderer/scene/tr_scene_types.h"
#include "renderer/scene/tr_light.h"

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

struct shaderStage_t;
struct VBO;
struct IBO;
constexpr int MAX_MULTIDRAW_PRIMITIVES = 1000;
using stageIterator_t = void (*)();

// The tessellator: the batch being gathered (the tess/ code) and the streaming buffers it is written
// into (the buffer code here).
struct shaderCommands_t {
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

    uint32_t materialPackIndex, materialID, drawSurfID;
    drawSurf_t* currentDrawSurface;
    float color[4];
    Matrix4 textureMatrices[5];
    shader_t* surfaceShader;
    shader_t* lightShader;
    int16_t lightmapNum;
    int16_t fogNum;
    bool bspSurface;
    bool skipTangents;
    int multiDrawPrimitives;
    int64_t multiDrawOffsets[MAX_MULTIDRAW_PRIMITIVES];
    int multiDrawIndexCounts[MAX_MULTIDRAW_PRIMITIVES];
    int multiDrawFirstIndex[MAX_MULTIDRAW_PRIMITIVES];
    int numBones;
    Transform bones[256];
    stageIterator_t stageIteratorFunc;
    shaderStage_t* shaderStages;
    shaderStage_t* shaderStagesEnd;
};
using tessState_t = shaderCommands_t;
extern shaderCommands_t tess;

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

// Mirror count of the view being drawn; the view code sets it (front faces flip in odd mirrors).
extern int backEndMirrorCount;

// The GL program name of a program record; the program code provides it.
GLuint GL_ProgramName(const shaderProgram_t* program);

void GL_State(uint32_t stateBits);
void GL_Cull(int cullType);
void GL_Bind(Image* image);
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
void DebugDrawEnd();

// Image-side services the state cache uses; the image code provides them.
void GL_TextureMode(const char* mode);
void R_CreateBindlessHandle(Texture* texture);

// ---------------------------------------------------------------------------------------------------------
// Render commands.

class RenderCommand {
public:
    virtual ~RenderCommand() = default;
    // Executes with the GL context current; returns where the next command starts (null ends the list).
    virtual const RenderCommand* ExecuteSelf() const = 0;
};

constexpr int MAX_RENDER_COMMANDS = 0x200000; // 2 MiB per frame
constexpr int RENDER_COMMAND_END_ROOM = 16;   // always kept for the end marker

struct renderCommandList_t {
    alignas(16) uint8_t cmds[MAX_RENDER_COMMANDS];
    int used;
};

struct srfPoly_t;
struct visTestResult_t;

struct backEndData_t {
    renderCommandList_t commands;
    srfPoly_t* polys;
    polyVert_t* polyVerts;
    int* polyIndexes;
    int numVisTestResults;
    trRefEntity_t* entities;   // MAX_REF_ENTITIES
    trRefLight_t* lights;      // MAX_REF_LIGHTS
    interaction_t* interactions; // MAX_INTERACTIONS
    drawSurf_t* drawSurfs;     // MAX_DRAWSURFS
    visTestQueued_t visTests[MAX_VISTESTS];
};
extern backEndData_t* backEndData[2];

// size bytes at the end of the current list, or null when the list is full; fatal above 2,097,136.
void* R_GetCommandBuffer(unsigned size);
// The refusals of R_GetCommandBuffer (fatal size, full list), out of line.
void* R_CommandBufferRefused(unsigned size);
// Room for the frame's swap command: it may use the space kept for the end marker beyond the marker itself.
void* R_GetFrameEndCommandBuffer(unsigned size);
void R_IssueRenderCommands(bool runPerformanceCounters);
void R_FlushRenderCommands();
void R_SyncRenderThread();
void R_SwapFrameData();
void RB_ExecuteRenderCommands(const void* data);

class EndOfListCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class SwapBuffersCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class RenderFinishCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};
class DrawBufferCommand final : public RenderCommand {
public:
    int buffer;
    const RenderCommand* ExecuteSelf() const override;
};
class VideoFrameCommand final : public RenderCommand {
public:
    int width, height;
    unsigned char* captureBuffer;
    unsigned char* encodeBuffer;
    bool motionJpeg;
    const RenderCommand* ExecuteSelf() const override;
};
// The capture and encoding of a video frame; the image code provides it.
void RB_TakeVideoFrameCmd(const VideoFrameCommand& cmd);

void RE_BeginFrame();
void RE_EndFrame(int* frontEndMsec, int* backEndMsec);
void RE_Finish();
void RE_TakeVideoFrame(int width, int height, unsigned char* captureBuffer, unsigned char* encodeBuffer,
                       bool motionJpeg);

// ---------------------------------------------------------------------------------------------------------
// Global state of the renderer and the back end.

constexpr int FUNCTABLE_SIZE = 1024;
constexpr int FUNCTABLE_MASK = FUNCTABLE_SIZE - 1;

// Counted by the code that does the work; printed by r_speeds and cleared each frame.
struct frontEndCounters_t {
    int c_views, c_batches, c_surfaces, c_leafs, c_verts, c_tris;
    int c_lights, c_bout, c_pvsout, c_interactions;
    int c_box_cull_gen_in, c_box_cull_gen_out, c_box_cull_gen_clip, c_sphere_cull_in, c_sphere_cull_out;
    int c_sphere_cull_mdv_in, c_sphere_cull_mdv_clip, c_sphere_cull_mdv_out, c_box_cull_mdv_in, c_box_cull_mdv_clip,
        c_box_cull_mdv_out;
    int c_box_cull_md5_in, c_box_cull_md5_clip, c_box_cull_md5_out;
    int c_viewCluster;
    int c_dlightSurfaces, c_dlightSurfacesCulled, c_dlights, c_dlightInteractions;
    int c_pyramidTests, c_pyramid_cull_ent_in, c_pyramid_cull_ent_clip, c_pyramid_cull_ent_out;
    int c_fogSurfaces, c_fogBatches;
    int c_flareAdds, c_flareTests, c_flareRenders;
    int c_forwardAmbientTime, c_forwardLightingTime;
    float zNear, zFar;
    int c_droppedCommands; // commands that found the frame's list full
    int msec;              // front-end milliseconds accumulated since the last RE_EndFrame
};

struct backEndCounters_t {
    int c_views, c_portalViews, c_batches, c_vertexes, c_indexes, c_drawElements, c_vboVertexBuffers, c_vboIndexBuffers,
        c_vboVertexes, c_vboIndexes, c_multiDrawElements, c_multiDrawPrimitives, c_multiVboIndexes;
    float c_overDraw;
    int msec;
};

struct backEndState_t {
    bool smpFrame;     // executing the list of backEndData[1]
    bool projection2D;
    uint8_t color2D[4];
    int currentMainFBO;
    backEndCounters_t pc;
    int c_smpBlockedOnRender, c_smpBlockedOnMain;
    // The view being drawn (copies from its command) and what the draw-surface loop has current.
    sceneDef_t refdef;
    viewParms_t viewParms;
    orientationr_t orientation;
    trRefEntity_t* currentEntity;   // null or &tr.worldEntity for world surfaces
    trRefLight_t* currentLight;     // set inside light passes
    bool skyRenderedThisView;
    bool hyperspace;
    bool lightTilesDone;
    GLuint visTestQueries[MAX_VISTESTS][2];   // visible samples, total samples
    bool visTestQueriesRunning[MAX_VISTESTS];
};
extern backEndState_t backEnd;

struct trGlobals_t {
    bool registered;
    int frameCount;
    int frameSceneNum;
    int sceneCount;
    int smpFrame; // index of the backEndData the front end fills
    int lightMode;
    int mapOverBrightBits;
    bool legacyOverBrightClamping;
    float sinTable[FUNCTABLE_SIZE];
    float squareTable[FUNCTABLE_SIZE];
    float triangleTable[FUNCTABLE_SIZE];
    float sawToothTable[FUNCTABLE_SIZE];
    float inverseSawToothTable[FUNCTABLE_SIZE];
    float noiseTable[256];
    int noisePerm[256];
    std::vector<VBO*> vbos;
    std::vector<IBO*> ibos;
    std::vector<GLuint> currenttextures; // texture name bound per unit
    Image* defaultImage;
    Image* blackImage;
    VBO* genericVBO;
    IBO* genericIBO;
    GLuint colorGradePBO;
    GLuint dlightUBO;
    GLuint vao;
    int shadowMapResolutions[5];
    int sunShadowMapResolutions[5];
    frontEndCounters_t pc;

    // The front end's scene and view state.
    sceneDef_t refdef;
    viewParms_t viewParms;
    orientationr_t orientation;
    trRefEntity_t worldEntity;
    trRefEntity_t* currentEntity;
    int currentEntityNum;   // index in the scene's entity array, -1 for the world
    int viewCount;          // never reset
    int viewCountNoReset;
    int sceneViewNum;       // views of the current scene, -1 before the first
    visTest_t visTests[MAX_VISTESTS];
    int numVisTests;        // registered
    float mapInverseLightFactor;
    bool skyMaterialDraw;   // the material system asked for a sky draw without geometry
    // While cube probes are built: the RGBA buffer each scene's finished image is read into.
    byte* cubeProbeReadBack;
    int cubeProbeReadBackWidth, cubeProbeReadBackHeight;
};
extern trGlobals_t tr;

enum lightMode_t : int { FULLBRIGHT = 0, VERTEX = 1, GRID = 2, MAP = 3 };

// ---------------------------------------------------------------------------------------------------------
// Start-up and shutdown.

bool R_Init(GLConfig* config, GLCapabilities* capabilities);
bool InitOpenGL();
void RE_EndRegistration();
void RE_Shutdown(bool destroyWindow);
void GfxInfo_f();
void R_GLSLRestart_f();
// Range-checks a legacy cvar, rewriting it with the nearest valid value.
void AssertCvarRange(legacyCvar_t* cv, float minimum, float maximum, bool shouldBeIntegral);
// Sets a legacy cvar now, even when it is latched or cheat-protected.
void R_SetCvarUnlatched(legacyCvar_t* cv, const std::string& value);
// Registers the legacy cvars and latches the typed ones.
void R_Register();
// Fills the waveform tables and, from srand(1001), the noise tables.
void R_InitFunctionTables();

// Steps served by the image, framebuffer, GLSL, shader-script and scene code.
void R_InitImages();
void R_ShutdownImages();
void R_InitFBOs();
void R_ShutdownFBOs();
// The point list of the light tiles (one vertex per tile); made only for the tiled light renderer.
void R_CreateLightTileVBO();
void GLSL_InitPrograms();
void GLSL_ShutdownPrograms();
void GLSL_BuildPendingShaders();
void GLSL_ReregisterShaderDeforms();
void R_InitShaders();
void R_InitSkins();
void R_ModelInit();
void R_InitAnimations();
bool R_InitFreeType();
void R_DoneFreeType();
void R_InitVisTests();
void R_ShutdownVisTests();
void R_ShutdownCinematics();
void R_ClearScene();
void R_CopyVisTestResults(backEndData_t* data);
void R_ResetSceneCounters();
void Tess_End();
void RB_ShowImages();

// ---------------------------------------------------------------------------------------------------------
// Cvars the core declares.

extern legacyCvar_t* r_glMajorVersion;
extern legacyCvar_t* r_glMinorVersion;
extern legacyCvar_t* r_glProfile;
extern legacyCvar_t* r_glAllowSoftware;
extern legacyCvar_t* r_glExtendedValidation;
extern legacyCvar_t* r_colorbits;
extern legacyCvar_t* r_smp;
extern legacyCvar_t* r_vboVertexSkinning;
extern legacyCvar_t* r_maxpolys;
extern legacyCvar_t* r_maxpolyverts;
extern legacyCvar_t* r_exportTextures;
extern legacyCvar_t* r_picMip;
extern legacyCvar_t* r_imageMaxDimension;
extern legacyCvar_t* r_ignoreMaterialMinDimension;
extern legacyCvar_t* r_ignoreMaterialMaxDimension;
extern legacyCvar_t* r_replaceMaterialMinDimensionIfPresentWithMaxDimension;
extern legacyCvar_t* r_mode;
extern legacyCvar_t* r_customwidth;
extern legacyCvar_t* r_customheight;
extern legacyCvar_t* r_textureMode;
extern legacyCvar_t* r_showLightMaps;
extern legacyCvar_t* r_showDeluxeMaps;
extern legacyCvar_t* r_showNormalMaps;
extern legacyCvar_t* r_showMaterialMaps;
extern legacyCvar_t* r_finish;
extern legacyCvar_t* r_showSmp;
extern legacyCvar_t* r_skipBackEnd;
extern legacyCvar_t* r_measureOverdraw;
extern legacyCvar_t* r_logFile;
extern legacyCvar_t* r_nobind;
extern legacyCvar_t* r_drawBuffer;
extern legacyCvar_t* r_showImages;
extern legacyCvar_t* r_speeds;
extern legacyCvar_t* r_checkGLErrors;
extern legacyCvar_t* r_sdlDriver;
extern legacyCvar_t* r_allowResize;
extern legacyCvar_t* r_centerWindow;
extern legacyCvar_t* r_displayIndex;
extern legacyCvar_t* r_shadowMapSize[5];
extern legacyCvar_t* r_shadowMapSizeSun[5];

extern Cvar::Cvar<bool> r_glDebugProfile;
extern Cvar::Range<Cvar::Cvar<int>> r_glDebugMode;
extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;
extern Cvar::Cvar<bool> r_realtimeLighting;
extern Cvar::Cvar<int> r_mapOverBrightBits;
extern Cvar::Cvar<bool> r_forceLegacyOverBrightClamping;
extern Cvar::Range<Cvar::Cvar<int>> r_lightMode;
extern Cvar::Cvar<bool> r_colorGrading;
extern Cvar::Cvar<bool> r_materialSystem;
extern Cvar::Cvar<bool> r_gpuFrustumCulling;
extern Cvar::Cvar<bool> r_gpuOcclusionCulling;
extern Cvar::Range<Cvar::Cvar<int>> r_lazyShaders;
extern Cvar::Range<Cvar::Cvar<int>> cg_shadows;
extern Cvar::Range<Cvar::Cvar<int>> r_imageFitScreen;
extern Cvar::Range<Cvar::Cvar<int>> r_cubeProbeSize;
extern Cvar::Cvar<bool> r_highPrecisionRendering;
extern Cvar::Modified<Cvar::Cvar<bool>> r_fullscreen;
extern Cvar::Cvar<bool> r_showVertexColors;
extern Cvar::Cvar<bool> r_showReflectionMaps;
extern Cvar::Cvar<bool> r_showCubeProbes;
extern Cvar::Cvar<int> r_showCubeProbeFace;
extern Cvar::Range<Cvar::Cvar<int>> r_showGlobalMaterials;
extern Cvar::Cvar<bool> r_materialDebug;

// Window layer.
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
// A trace line into the GL debug stream while r_logFile is on.
void GLimp_LogComment(const char* comment);
inline bool R_LogFileEnabled() { return r_logFile && r_logFile->intValue != 0; }

// Constructs a command of type T in the current list; null when it does not fit. Queueing is the hot
// path of every frame, so the reservation is inline here.
template <typename T> T* R_GetRenderCommand() {
    static_assert(sizeof(T) + RENDER_COMMAND_END_ROOM <= MAX_RENDER_COMMANDS);
    renderCommandList_t& list = backEndData[tr.smpFrame]->commands;
    if (list.used + int(sizeof(T)) + RENDER_COMMAND_END_ROOM > MAX_RENDER_COMMANDS) {
        R_CommandBufferRefused(sizeof(T));
        return nullptr;
    }
    void* room = list.cmds + list.used;
    list.used += int(sizeof(T));
    return new (room) T;
}
