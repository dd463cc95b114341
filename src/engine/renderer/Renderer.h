// The renderer's front door for the client: the two function tables, the two records the renderer
// hands back at start-up, and GetRefAPI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Declares the contract between the client and the renderer: two tables of function pointers, two
// records of facts about the graphics context, and a few direct functions. GetRefAPI takes the
// client's imports and gives back the renderer's exports, and BeginRegistration then hands over
// GLConfig and GLCapabilities. Calls go by slot position, so both sides must agree on the order
// and the signatures of the tables. Scene and font records are declared without their layout,
// which is enough for passing pointers.
struct SDL_Window;

// The scene records of common/CGameSceneRecords.h and the font code's records; only passed through by pointer here.
struct refEntity_t;
struct refdef_t;
struct polyVert_t;
struct orientation_t;
struct refSkeleton_t;
struct glyphInfo_t;
struct fontInfo_t;
struct markFragment_t;
struct localTime_t;
using qhandle_t = int;
using fileHandle_t = int;

// Stands for the slot order and signatures of both tables. Changing a table while keeping the
// number would let two sides built apart accept each other and call the wrong slots.
constexpr int REF_API_VERSION = 10;

// The underlying type is fixed to int because this enum and GLHardwareType are members of GLConfig
// and count towards its fixed size.
enum class GLDriverType : int { GLDRV_ICD = 0, GLDRV_STANDALONE = 1, GLDRV_OPENGL3 = 2 };
enum class GLHardwareType : int { GLHW_GENERIC = 0, GLHW_R300 = 1 };
// NUM_DRIVER_VENDORS takes the value after the last vendor, 5, and equals their count only while
// the numbers have no gaps.
enum class GLDriverVendor : int { UNKNOWN = 0, ATI = 1, INTEL = 2, MESA = 3, NVIDIA = 4, NUM_DRIVER_VENDORS };
// Numbered apart from GLDriverVendor: NVIDIA is 7 here and 4 there, ATI 4 here and 1 there. A cast
// from one enum to the other would therefore name the wrong vendor. NUM_HARDWARE_VENDORS comes out
// as 8.
enum class GLHardwareVendor : int {
    UNKNOWN = 0, SOFTWARE = 1, TRANSLATION = 2, ARM = 3, ATI = 4, BROADCOM = 5, INTEL = 6, NVIDIA = 7,
    NUM_HARDWARE_VENDORS
};

// "Unknown", "Mesa", ...; "OutOfRange" for a number beyond the table.
const char* GetGLDriverVendorName(GLDriverVendor vendor);
const char* GetGLHardwareVendorName(GLHardwareVendor vendor);

// Facts about the window and the context; a fixed layout of 3120 bytes the client copies raw.
struct GLConfig {
    // Fixed arrays instead of std::string keep the record free of pointers, so a raw copy still
    // means the same in another address space. A text has room for 1023 characters and its
    // terminating zero.
    char renderer_string[1024];
    char vendor_string[1024];
    char version_string[1024];
    int maxTextureSize;
    int colorBits;
    GLDriverType driverType;
    GLHardwareType hardwareType;
    int textureCompression;
    int displayIndex;
    float displayAspect;
    int displayWidth, displayHeight;
    int vidWidth, vidHeight;  // 0 while no window exists
    bool smpActive;           // the render thread runs
};
// The sum is 3 * 1024 bytes of text, 11 four-byte members (44), one bool and 3 bytes of padding:
// 3072 + 44 + 4 = 3120. A new, removed or resized member that changes the sum stops the build
// here.
static_assert(sizeof(GLConfig) == 3120, "GLConfig is sent raw to the cgame");

// Detected versions, extensions, limits and feature switches.
struct GLCapabilities {
    bool textureCompressionRGTCAvailable;
    // Versions have to be compared as pairs, major first: 4.1 is above 3.3 although its minor
    // number is lower.
    int glHighestMajor, glHighestMinor;
    int glRequestedMajor, glRequestedMinor;
    int glMajor, glMinor;
    bool glCoreProfile;
    bool glForwardCompatibleContext;
    GLDriverVendor driverVendor;
    GLHardwareVendor hardwareVendor;
    // The string members own heap memory, so unlike GLConfig this record must be copied by
    // assignment and not byte by byte.
    std::string glExtensionsString;
    std::string glEnabledExtensionsString;
    std::string glMissingExtensionsString;
    int maxTextureUnits;
    int maxCubeMapTextureSize;
    char shadingLanguageVersionString[1024];
    int shadingLanguageVersion;
    int maxVertexUniforms;
    int maxVertexAttribs;
    bool vboVertexSkinningAvailable;
    int maxVertexSkinningBones;
    int maxAluInstructions, maxTexIndirections;
    bool drawBuffersAvailable;
    bool internalFormatQuery2Available;
    bool textureHalfFloatAvailable, textureFloatAvailable;
    // An int because it has three states. A plain truth test would take the unknown state, -1, for
    // a yes, so compare with 1.
    int textureRGBA16BlendAvailable;  // -1 unknown, 0 no, 1 yes
    bool textureIntegerAvailable, textureRGAvailable;
    bool computeShaderAvailable, bindlessTexturesAvailable, shaderDrawParametersAvailable, SSBOAvailable,
        multiDrawIndirectAvailable, indirectParametersAvailable, shadingLanguage420PackAvailable,
        explicitUniformLocationAvailable, shaderImageLoadStoreAvailable, shaderAtomicCountersAvailable,
        shaderAtomicCounterOpsAvailable, shaderSubgroupAvailable;
    // OpenGL reports these groups of subgroup operations separately, so shaderSubgroupAvailable
    // alone does not promise, for example, ballot or shuffle operations in a shader.
    bool shaderSubgroupBasicAvailable, shaderSubgroupVoteAvailable, shaderSubgroupArithmeticAvailable,
        shaderSubgroupBallotAvailable, shaderSubgroupShuffleAvailable, shaderSubgroupShuffleRelativeAvailable,
        shaderSubgroupQuadAvailable;
    bool materialSystemAvailable;
    bool gpuShader4Available, gpuShader5Available, textureGatherAvailable;
    int maxDrawBuffers;
    float maxTextureAnisotropy;
    float textureAnisotropy;
    bool textureAnisotropyAvailable;
    int maxRenderbufferSize, maxColorAttachments;
    bool getProgramBinaryAvailable, bufferStorageAvailable, uniformBufferObjectAvailable, mapBufferRangeAvailable,
        syncAvailable, depthClampAvailable, halfFloatVertexAvailable;
    bool realtimeLighting;
    bool shadowMapping;
    int shadowingMode;
    bool deluxeMapping, normalMapping, specularMapping, physicalMapping, reliefMapping, bloom, motionBlur;
};

// Engine services in slot order, filled by the client before BeginRegistration. The renderer calls only the
// client's own (video capture and input) through it; the framework and the file system it calls directly.
struct RendererImports {
    int (*Milliseconds)();
    int (*RealTime)(localTime_t* local);
    void* (*Hunk_Alloc)(int size, int preference);
    void* (*Hunk_AllocateTempMemory)(int size);
    void (*Hunk_FreeTempMemory)(void* block);
    // The handler takes no parameters, so a command reads its arguments through Cmd_Argc and
    // Cmd_Argv while it runs.
    void (*Cmd_AddCommand)(const char* name, void (*function)());
    void (*Cmd_RemoveCommand)(const char* name);
    int (*Cmd_Argc)();
    const char* (*Cmd_Argv)(int n);
    const char* (*Cmd_QuoteString)(const char* text);
    int (*FS_ReadFile)(const char* path, void** buffer);
    void (*FS_FreeFile)(void* buffer);
    char** (*FS_ListFiles)(const char* directory, const char* extension, int* count);
    void (*FS_FreeFileList)(char** list);
    bool (*FS_WriteFile)(const char* path, const void* data, int length);
    int (*FS_Seek)(fileHandle_t handle, int64_t offset, int origin);
    int (*FS_FTell)(fileHandle_t handle);
    int (*FS_Read)(void* buffer, int length, fileHandle_t handle);
    int (*FS_FCloseFile)(fileHandle_t handle);
    // The handle comes back through the pointer; FS_Read, FS_Seek and FS_FTell take it, and
    // FS_FCloseFile gives it up.
    int (*FS_FOpenFileRead)(const char* path, fileHandle_t* handle);
    bool (*CL_VideoRecording)();
    void (*CL_WriteAVIVideoFrame)(const unsigned char* data, int size);
    void (*IN_Init)(SDL_Window* window);
    void (*IN_Shutdown)();
    void (*IN_Restart)();
};
// Holds while the table is nothing but 25 function pointers, 200 bytes where a pointer has 8. It
// notices an added or dropped slot but not two swapped ones.
static_assert(sizeof(RendererImports) == 25 * sizeof(void*));

// The renderer's 60 entry points, in slot order.
struct RendererExports {
    void (*Shutdown)(bool destroyWindow);
    bool (*BeginRegistration)(GLConfig* config, GLCapabilities* capabilities);
    // Models, skins, shaders, animations and visibility tests share the handle type, a plain int,
    // so the compiler does not notice a handle of one kind passed for another.
    qhandle_t (*RegisterModel)(const char* name);
    qhandle_t (*RegisterSkin)(const char* name);
    qhandle_t (*RegisterShader)(const char* name, int flags);
    fontInfo_t* (*RegisterFont)(const char* name, int pointSize);
    void (*UnregisterFont)(fontInfo_t* font);
    // Takes the character as a pointer into text, where GlyphChar takes its code point as a
    // number. Both have the caller supply the glyph record.
    void (*Glyph)(fontInfo_t* font, const char* character, glyphInfo_t* glyph);
    void (*GlyphChar)(fontInfo_t* font, int codePoint, glyphInfo_t* glyph);
    void (*LoadWorld)(const char* name);
    void (*SetWorldVisData)(const unsigned char* vis);
    void (*EndRegistration)();
    void (*ClearScene)();
    void (*AddRefEntityToScene)(const refEntity_t* entity);
    // Array parameters are plain pointers in C++, so the 3 is not enforced: a caller has to supply
    // room for three floats behind each argument.
    int (*LightForPoint)(float point[3], float ambient[3], float directed[3], float direction[3]);
    void (*AddPolyToScene)(qhandle_t shader, int numVerts, const polyVert_t* verts);
    void (*AddPolysToScene)(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys);
    void (*AddLightToScene)(const float origin[3], float radius, float intensity, float r, float g, float b,
                            qhandle_t shader, int flags);
    void (*AddAdditiveLightToScene)(const float origin[3], float intensity, float r, float g, float b);
    void (*RenderScene)(const refdef_t* view);
    void (*SetColor)(const float* rgba);
    void (*SetClipRegion)(const float* region);
    void (*DrawStretchPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader);
    void (*DrawRotatedPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader,
                           float angle);
    void (*DrawStretchPicGradient)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                   qhandle_t shader, const float* gradientColor, int gradientType);
    void (*Add2dPolys)(polyVert_t* verts, int numVerts, qhandle_t shader);
    void (*BeginFrame)();
    void (*EndFrame)(int* frontEndMsec, int* backEndMsec);
    // The caller owns both output buffers and states their capacities in maxPoints and
    // maxFragments. The points are packed triples of floats, so points[1] lies 12 bytes after
    // points[0].
    int (*MarkFragments)(int numPoints, const float (*points)[3], const float projection[3], int maxPoints,
                         float (*pointBuffer)[3], int maxFragments, markFragment_t* fragmentBuffer);
    int (*LerpTag)(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex);
    void (*ModelBounds)(qhandle_t model, float mins[3], float maxs[3]);
    void (*RemapShader)(const char* oldShader, const char* newShader, const char* offsetTime);
    bool (*GetEntityToken)(char* buffer, int size);
    bool (*inPVS)(const float p1[3], const float p2[3]);
    bool (*inPVVS)(const float p1[3], const float p2[3]);
    bool (*LoadDynamicShader)(const char* name, const char* text);
    void (*Finish)();
    void (*TakeVideoFrame)(int width, int height, unsigned char* captureBuffer, unsigned char* encodeBuffer,
                           bool motionJpeg);
    qhandle_t (*RegisterAnimation)(const char* name);
    int (*CheckSkeleton)(refSkeleton_t* skeleton, qhandle_t model, qhandle_t animation);
    int (*BuildSkeleton)(refSkeleton_t* skeleton, qhandle_t animation, int startFrame, int endFrame, float frac,
                         bool clearOrigin);
    // Works on skeleton in place, as its first argument is both input and result; blend is const
    // and stays as it was.
    int (*BlendSkeleton)(refSkeleton_t* skeleton, const refSkeleton_t* blend, float frac);
    int (*BoneIndex)(qhandle_t model, const char* boneName);
    int (*AnimNumFrames)(qhandle_t animation);
    int (*AnimFrameRate)(qhandle_t animation);
    // The handle returned here is what AddVisTestToScene, CheckVisibility and UnregisterVisTest
    // take, so registration comes first and unregistering last.
    qhandle_t (*RegisterVisTest)();
    void (*AddVisTestToScene)(qhandle_t test, const float position[3], float depthAdjust, float area);
    float (*CheckVisibility)(qhandle_t test);
    void (*UnregisterVisTest)(qhandle_t test);
    void (*SetColorGrading)(int slot, qhandle_t shader);
    void (*ScissorEnable)(bool enable);
    void (*ScissorSet)(int x, int y, int w, int h);
    void (*SetAltShaderTokens)(const char* tokens);
    void (*GetTextureSize)(int shader, int* width, int* height);
    // Indexes let triangles share vertices: a quad drawn as two triangles needs 4 vertices and 6
    // indexes, such as 0 1 2 0 2 3. An index counts from the start of verts and must stay below
    // numVerts.
    void (*Add2dPolysIndexed)(polyVert_t* verts, int numVerts, int* indexes, int numIndexes, int translateX,
                              int translateY, qhandle_t shader);
    qhandle_t (*GenerateTexture)(const unsigned char* pixels, int width, int height);
    const char* (*ShaderNameFromHandle)(qhandle_t shader);
    // The vector is passed by value, so the renderer gets an object of its own and the caller may
    // move its buffer in. Both sides have to be built with the same standard library for this slot
    // to work.
    void (*SendBotDebugDrawCommands)(std::vector<char> commands);
    void (*SetMatrixTransform)(const float* matrix);
    void (*ResetMatrixTransform)();
};
// As with the imports, this checks the number of slots and not their order; a new entry needs the
// 60 changed too.
static_assert(sizeof(RendererExports) == 60 * sizeof(void*));

// The renderer's table for interface version 10, or null for any other version. The imports are copied
// and must stay valid for the life of the process.
RendererExports* GetRefAPI(int apiVersion, const RendererImports* imports);

// The game window, or null before it exists (the parent of the fatal-error box).
SDL_Window* GLimp_GetWindow();
// r_allowResize: whether resizing the window sets the custom video mode; off before the renderer registered it.
bool R_AllowResize();
// ALT+ENTER: r_fullscreen to its opposite.
void R_ToggleFullscreen();
