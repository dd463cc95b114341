// The GLSL program manager, the program base class with its permutations, the compile macros and
// the uniform kinds; the program classes themselves are in gl_shader_programs.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/gl/ShaderText.h"

class GLShader;
class GLShaderManager;
class SharedContextWorkers;
struct GLPermutation;
extern GLShaderManager gl_shaderManager;

enum class ShaderKind : int { UNSET = 0, BUILTIN = 1, EXTERNAL = 2 };

// Vertex attribute bits; bit i is attribute location i.
enum : uint32_t {
    ATTR_POSITION = 1, ATTR_TEXCOORD = 2, ATTR_QTANGENT = 4, ATTR_COLOR = 8,
    ATTR_BONE_FACTORS = 16, ATTR_POSITION2 = 32, ATTR_QTANGENT2 = 64,
};

// ---- Compile macros ----

enum GLCompileMacroType : uint32_t {
    USE_BSP_SURFACE, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_TCGEN_ENVIRONMENT, USE_TCGEN_LIGHTMAP,
    USE_DELUXE_MAPPING, USE_GRID_LIGHTING, USE_GRID_DELUXE_MAPPING, USE_HEIGHTMAP_IN_NORMALMAP, USE_RELIEF_MAPPING,
    USE_REFLECTIVE_SPECULAR, USE_SHADOWING, LIGHT_DIRECTIONAL, USE_DEPTH_FADE, USE_PHYSICAL_MAPPING,
};

constexpr std::size_t MAX_SHADER_MACROS = 10;

class GLCompileMacro {
public:
    // Takes the next mask bit of the program and registers with it; the eleventh drops.
    explicit GLCompileMacro(GLShader* shader);
    virtual ~GLCompileMacro() = default;
    virtual const char* Name() const = 0;
    virtual GLCompileMacroType Type() const = 0;
    // True when a macro of a conflicting type is enabled in the permutation mask.
    virtual bool ConflictsWithEnabled(uint32_t mask, const std::vector<GLCompileMacro*>& macros) const;
    // True when something the macro needs is not available.
    virtual bool RequirementMissing(uint32_t mask, const std::vector<GLCompileMacro*>& macros) const;
    virtual uint32_t RequiredAttribs() const { return 0; }

    uint32_t Bit() const { return bit; }
    // Switches the macro on or off for the next bind of its program.
    void Toggle(bool enable);

protected:
    bool AnyEnabledOfType(uint32_t mask, const std::vector<GLCompileMacro*>& macros,
                          std::initializer_list<GLCompileMacroType> types) const;
    uint32_t bit;
    GLShader* shader;
};

#define GLSL_COMPILE_MACRO(NAME, CONFLICTS, ATTRIBS, REQUIREMENT)                                                     \
    class GLCompileMacro_##NAME : public GLCompileMacro {                                                              \
    public:                                                                                                            \
        explicit GLCompileMacro_##NAME(GLShader* shader_) : GLCompileMacro(shader_) {}                                   \
        const char* Name() const override { return #NAME; }                                                           \
        GLCompileMacroType Type() const override { return NAME; }                                                      \
        bool ConflictsWithEnabled(uint32_t mask, const std::vector<GLCompileMacro*>& macros) const override {        \
            return AnyEnabledOfType(mask, macros, {CONFLICTS});                                                       \
        }                                                                                                              \
        bool RequirementMissing(uint32_t, const std::vector<GLCompileMacro*>&) const override { return REQUIREMENT; } \
        uint32_t RequiredAttribs() const override { return ATTRIBS; }                                                  \
        void SetMacro_##NAME(bool enable) { Toggle(enable); }                                                          \
    };

#define GLSL_NONE
#define GLSL_COMMA ,
bool GLSL_VertexSkinningMissing(const GLShader* shader);
GLSL_COMPILE_MACRO(USE_BSP_SURFACE, USE_GRID_DELUXE_MAPPING, 0, false)
GLSL_COMPILE_MACRO(USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, ATTR_BONE_FACTORS, GLSL_VertexSkinningMissing(shader))
GLSL_COMPILE_MACRO(USE_VERTEX_ANIMATION, USE_VERTEX_SKINNING, ATTR_POSITION2 | ATTR_QTANGENT2, false)
GLSL_COMPILE_MACRO(USE_TCGEN_ENVIRONMENT, USE_TCGEN_LIGHTMAP, ATTR_QTANGENT, false)
GLSL_COMPILE_MACRO(USE_TCGEN_LIGHTMAP, USE_TCGEN_ENVIRONMENT, 0, false)
GLSL_COMPILE_MACRO(USE_DELUXE_MAPPING, USE_GRID_DELUXE_MAPPING GLSL_COMMA USE_GRID_LIGHTING, 0, false)
GLSL_COMPILE_MACRO(USE_GRID_LIGHTING, USE_DELUXE_MAPPING, 0, false)
GLSL_COMPILE_MACRO(USE_GRID_DELUXE_MAPPING, USE_DELUXE_MAPPING GLSL_COMMA USE_BSP_SURFACE, 0, false)
GLSL_COMPILE_MACRO(USE_HEIGHTMAP_IN_NORMALMAP, GLSL_NONE, 0, false)
GLSL_COMPILE_MACRO(USE_RELIEF_MAPPING, GLSL_NONE, 0, false)
GLSL_COMPILE_MACRO(USE_REFLECTIVE_SPECULAR, USE_PHYSICAL_MAPPING, 0, false)
GLSL_COMPILE_MACRO(USE_SHADOWING, GLSL_NONE, 0, false)
GLSL_COMPILE_MACRO(LIGHT_DIRECTIONAL, GLSL_NONE, 0, false)
GLSL_COMPILE_MACRO(USE_DEPTH_FADE, GLSL_NONE, 0, false)
GLSL_COMPILE_MACRO(USE_PHYSICAL_MAPPING, GLSL_NONE, 0, false)
#undef GLSL_COMPILE_MACRO
#undef GLSL_NONE
#undef GLSL_COMMA

// ---- Uniforms ----

class GLUniform {
public:
    GLUniform(GLShader* shader, const char* name, const char* type, uint32_t std430Size, uint32_t std430Alignment,
              bool global, int components = 0, bool isTexture = false);
    virtual ~GLUniform() = default;
    // Writes the material value at `buffer` and returns the position just past what it occupies.
    virtual std::byte* WriteValue(std::byte* buffer) { return buffer; }
    // Bytes of the cached value in a permutation's uniform storage; 0: not cached.
    virtual std::size_t ValueSize() const { return 0; }

    const std::string& Name() const { return name; }
    const std::string& TypeName() const { return type; }
    uint32_t Std430Size() const { return std430Size; }
    uint32_t Std430Alignment() const { return std430Alignment; }
    bool IsGlobal() const { return global; }
    int Components() const { return components; }
    bool IsTexture() const { return isTexture; }

    std::size_t storageOffset = 0;
    std::size_t locationIndex = 0;

protected:
    // True when the value goes to the material (a non-global uniform of a material program).
    bool KeepsMaterialValue() const;
    // The location in the bound permutation, -1 when none is bound.
    int Location() const;
    // The cache slot of this uniform in the bound permutation, null when none is bound.
    std::byte* CacheSlot() const;
    bool LogEnabled() const;

    GLShader* shader;
    std::string name;
    std::string type;
    uint32_t std430Size;
    uint32_t std430Alignment;
    bool global;
    int components;
    bool isTexture;
};

// Compare-and-store on a cache slot: true when the new value differs and was stored. Floats
// compare with == (so -0.0 equals 0.0); vec4 compares bit for bit.
bool GLSL_UpdateCachedFloats(std::byte* slot, const float* values, int count);
bool GLSL_UpdateCachedBytes(std::byte* slot, const void* value, std::size_t size);

class GLUniform1i : public GLUniform {
public:
    GLUniform1i(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "int", 1, 1, global_) {}
    void SetValue(int value);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 4; }
protected:
    int currentValue = 0;
};
class GLUniform1ui : public GLUniform {
public:
    GLUniform1ui(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "uint", 1, 1, global_) {}
    void SetValue(uint32_t value);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 4; }
protected:
    uint32_t currentValue = 0;
};
class GLUniform1Bool : public GLUniform {
public:
    GLUniform1Bool(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "bool", 1, 1, global_) {}
    void SetValue(bool value);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 4; }
protected:
    bool currentValue = false;
};
class GLUniform1f : public GLUniform {
public:
    GLUniform1f(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "float", 1, 1, global_) {}
    void SetValue(float value);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 4; }
protected:
    float currentValue = 0;
};
class GLUniform2f : public GLUniform {
public:
    GLUniform2f(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "vec2", 2, 2, global_) {}
    void SetValue(const float value[2]);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 8; }
protected:
    float currentValue[2] = {};
};
class GLUniform3f : public GLUniform {
public:
    GLUniform3f(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "vec3", 3, 4, global_) {}
    void SetValue(const float value[3]);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 12; }
protected:
    float currentValue[3] = {};
};
class GLUniform4f : public GLUniform {
public:
    GLUniform4f(GLShader* s, const char* n, bool global_ = false) : GLUniform(s, n, "vec4", 4, 4, global_) {}
    void SetValue(const float value[4]);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 16; }
protected:
    float currentValue[4] = {};
};
class GLUniform4fv : public GLUniform {
public:
    GLUniform4fv(GLShader* s, const char* n, int count, bool global_ = false) : GLUniform(s, n, "vec4", 4, 4, global_, count) {}
    void SetValue(int count, const float* vectors);
    std::byte* WriteValue(std::byte* buffer) override;
protected:
    std::vector<float> currentValue;
};
class GLUniformMatrix4f : public GLUniform {
public:
    GLUniformMatrix4f(GLShader* s, const char* n, bool global = false);
    void SetValue(bool transpose, const float matrix[16]);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 64; }
protected:
    float currentValue[16];
};
class GLUniformMatrix4fv : public GLUniform {
public:
    GLUniformMatrix4fv(GLShader* s, const char* n, int count, bool global_ = false) : GLUniform(s, n, "mat4", 16, 4, global_, count) {}
    void SetValue(int count, bool transpose, const float* matrices);
    std::byte* WriteValue(std::byte* buffer) override;
protected:
    std::vector<float> currentValue;
};
class GLUniformSampler : public GLUniform {
public:
    GLUniformSampler(GLShader* s, const char* n, const char* type, bool global = false);
    // Stores the bindless handle; sends it only with bindless textures outside the material path.
    void SetValueBindless(uint64_t handle);
    std::byte* WriteValue(std::byte* buffer) override;
    std::size_t ValueSize() const override { return 8; }
protected:
    uint64_t currentHandle = 0;
    int textureUnit = 0;
};
class GLUniformSampler2D : public GLUniformSampler {
public:
    GLUniformSampler2D(GLShader* s, const char* n, bool global_ = false) : GLUniformSampler(s, n, "sampler2D", global_) {}
};
class GLUniformSampler3D : public GLUniformSampler {
public:
    GLUniformSampler3D(GLShader* s, const char* n, bool global_ = false) : GLUniformSampler(s, n, "sampler3D", global_) {}
};
class GLUniformSamplerCube : public GLUniformSampler {
public:
    GLUniformSamplerCube(GLShader* s, const char* n, bool global_ = false) : GLUniformSampler(s, n, "samplerCube", global_) {}
};

class GLUniformBlock {
public:
    GLUniformBlock(GLShader* shader, const char* name);
    const std::string& Name() const { return name; }
    std::size_t blockIndex = 0;
protected:
    GLShader* shader;
    std::string name;
};

// ---- Programs ----

// The GL state cache's handle of a linked program (GL_UseProgram, GL_ProgramName).
struct shaderProgram_t {
    uint32_t program = 0;
};

// One permutation; its program field is the state cache's handle.
struct GLPermutation : shaderProgram_t {
    uint32_t vertexShader = 0;
    uint32_t fragmentShader = 0;
    uint32_t computeShader = 0;
    uint32_t attribBits = 0;
    std::unique_ptr<int32_t[]> uniformLocations;
    std::unique_ptr<int32_t[]> blockIndexes;
    std::unique_ptr<std::byte[]> uniformStorage;
};

class GLShader {
public:
    GLShader(std::string name, std::string sourceName, GLShaderManager* manager = &gl_shaderManager);
    GLShader(std::string name, uint32_t requiredAttribBits, bool hasVertexStage, bool hasFragmentStage, bool hasComputeStage,
             GLShaderManager* manager = &gl_shaderManager);
    GLShader(const GLShader&) = delete;
    GLShader& operator=(const GLShader&) = delete;
    virtual ~GLShader();
    // Appends the class's fixed macro names, each followed by a blank.
    virtual void AppendExtraMacros(std::string&) const {}
    // Sets every sampler of a freshly linked or loaded permutation, bound, to its texture unit.
    virtual void SetSamplerUnits(GLPermutation&) {}

    // The macro-name text of a permutation; false when a macro conflicts or lacks a requirement.
    bool GetCompileMacros(uint32_t permutationBits, std::string& text) const;
    // The GL program of the enabled macros and the deform index, building it; does not bind.
    uint32_t GetProgram(int deformIndex);
    // Enables the vertex attributes the bound program reads.
    void SetRequiredVertexAttribs();
    // Writes the material values of the per-material uniforms, in struct order, from `pointer`;
    // returns the word past them.
    uint32_t* WriteUniformsToBuffer(uint32_t* pointer);
    uint32_t PermutationIndex(uint32_t macroBits, int deformIndex) const {
        return macroBits + (static_cast<uint32_t>(deformIndex) << macroList.size());
    }
    uint32_t EnabledMacroBits() const { return enabledMacros & ((1u << macroList.size()) - 1); }

    std::string name;
    std::string sourceName;
    bool isMaterialProgram = false;
    uint32_t materialStructWords = 0;
    uint32_t materialStructPadding = 0;
    uint32_t enabledMacros = 0;
    uint32_t sourceChecksum = 0;
    GLPermutation* boundPermutation = nullptr;
    uint32_t requiredAttribBits = 7;
    uint32_t runtimeAttribBits = 0;
    GLShaderManager* manager;
    bool hasVertexStage = true;
    std::string vertexSource;
    bool hasFragmentStage = true;
    std::string fragmentSource;
    bool hasComputeStage = false;
    std::string computeSource;
    std::vector<GLPermutation> permutationTable;
    std::size_t uniformStorageSize = 0;
    std::vector<GLUniform*> uniformList;
    std::vector<GLUniformBlock*> blockList;
    std::vector<GLCompileMacro*> macroList;
    int textureUniformCount = 0;
};

// Binds the permutation of the program's enabled macros and the deform index, building it when
// absent; throws ShaderException "Invalid shader configuration: ..." when it cannot exist.
void GL_BindProgram(GLShader* shader, int deformIndex);

// One deform stage of a material script, as the step text reads it.
struct GLDeformStage_t {
    enum Kind : int { WAVE = 1, NORMAL = 2, BULGE = 3, MOVE = 4, ROTGROW = 5 };
    int kind = 0;
    float vector[3] = {};
    struct {
        int func = 0;   // 0 none, 1 sin, 2 square, 3 triangle, 4 sawtooth, 5 inverse sawtooth, 6 noise
        float base = 0, amplitude = 0, phase = 0, frequency = 0;
    } wave;
    float spread = 0;
    float bulgeWidth = 0, bulgeHeight = 0, bulgeSpeed = 0;
};

class GLShaderManager {
public:
    GLShaderManager() = default;
    ~GLShaderManager();

    // Creates the program set for the features and settings; throws ShaderException.
    void InitShaders();
    // Prepares one new program: permutation table, uniform layout, expanded sources, checksum.
    void InitShader(GLShader* shader);
    // Creates a program of class T and sets its global pointer. A queued program is part of the bulk
    // build; the others build their permutations when first bound.
    template <typename T> void LoadShader(T*& global, bool queued = true) {
        if (deformShaders.empty()) RegisterDeformShader(nullptr, 0);
        auto program = std::make_unique<T>(this);
        global = program.get();
        InitShader(program.get());
        if (queued) buildQueue.push_back(program.get());
        programList.push_back(std::move(program));
    }
    // Builds every queued program's deform-0 permutations; throws ShaderException.
    void BuildPendingShaders();
    // Builds permutation (macro bits, deform index) unless it exists or cannot exist.
    void InitPermutation(GLShader* shader, uint32_t macroBits, int deformIndex);
    // The deform index of the step list, compiling a new deform program for new steps.
    int RegisterDeformShader(const GLDeformStage_t* stages, int count);
    // Deletes every program and deform program; keeps the headers and the driver hash.
    void ShutdownPrograms();

    // The text of one GLSL file by the current ShaderKind; throws ShaderException.
    std::string LoadShaderText(const std::string& fileName) const;
    std::string ExpandIncludes(std::string_view text, int firstLine, std::string_view fileName) const;
    void BuildHeaders();
    // Rewrites a material program's source: its per-material uniforms become members of the
    // materials buffer's struct, read through defines; its global ones stay plain uniforms.
    std::string GenerateMaterialStruct(const GLShader* shader, const std::string& source) const;
    // Rebuilds the world header for the material system's current surface-command maximum.
    void RebuildWorldHeader(int maxSurfaceCommands);

    uint32_t CompileShader(const std::string& name, const std::string& source, const GLHeader* const* headers,
                           int headerCount, uint32_t stageType);
    void LinkProgram(uint32_t program);
    std::string GetInfoLog(uint32_t object) const;

    std::deque<GLShader*> buildQueue;
    std::vector<std::unique_ptr<GLShader>> programList;
    std::unordered_map<std::string, int> deformIndexByText;
    std::vector<uint32_t> deformShaders;
    int buildMsec = 0;
    uint32_t driverHash = 0;
    bool cacheInvalidated = false;
    std::array<GLHeader, HEADER_COUNT> headers;

    GLSLFeatures features;
    GLSLSettings settings;
    ShaderKind shaderKind = ShaderKind::UNSET;
    int maxSurfaceCommands = 0;
    bool worldLoaded = false;
    // Set once start-up is over: a ShaderException from a later build (a lazy bind while drawing)
    // then ends the program with its message instead of escaping into the renderer.
    bool fatalShaderErrors = false;

private:
    // Why a stage or a link failed: the warnings and the error, said by the thread that takes the result.
    struct BuildFailure {
        std::vector<std::string> warnings;
        std::string error;
    };
    struct PermutationBuild;

    void CompilePermutation(GLShader* shader, GLPermutation& permutation, const std::string& macros);
    uint32_t CompileStage(const std::string& name, const std::string& source, const GLHeader* const* headers, int headerCount,
                          uint32_t stageType, BuildFailure& failure) const;
    bool LinkStage(uint32_t program, BuildFailure& failure) const;
    [[noreturn]] static void ThrowFailure(const BuildFailure& failure);
    void FinishPermutation(GLShader* shader, GLPermutation& permutation);
    bool FeatureExcluded(const std::string& macros) const;

    // The bulk build: the programs' compiles and links run on worker threads with shared contexts, and
    // the main thread takes them in order.
    bool PlanPermutation(PermutationBuild& build) const;
    void BuildPermutations(std::vector<PermutationBuild>& builds);
    // Builds [first, end) on the workers, running `whileRunning` on this thread once they have started.
    void BuildBatch(SharedContextWorkers& workers, std::vector<PermutationBuild>& builds, std::size_t first, std::size_t end,
                    bool saveBinaries, const std::function<void()>& whileRunning);
    void BuildOnWorker(PermutationBuild& build, uint32_t& deformCopy, bool saveBinary) const;
    void TakePermutation(PermutationBuild& build);

    bool CacheUsable() const;
    void ReadCacheFile(PermutationBuild& build, uint32_t index);
    static void SayCacheFindings(const PermutationBuild& build);
    bool LinkCachedBinary(PermutationBuild& build) const;
    bool LoadCachedPermutation(GLShader* shader, uint32_t index, GLPermutation& permutation);
    void ReadProgramBinary(uint32_t program, uint32_t& format, std::string& binary) const;
    void WriteCacheFile(GLShader* shader, uint32_t index, uint32_t format, const std::string& binary);
    void SaveCachedPermutation(GLShader* shader, uint32_t index, const GLPermutation& permutation);
    void LookupUniforms(GLShader* shader, GLPermutation& permutation);
    std::vector<const GLHeader*> StageHeaders(uint32_t stageType) const;

    // The deform-0 vertex source, for the workers' own copies.
    std::string baseDeformSource;
};

extern GLShaderManager gl_shaderManager;

// Uniform indexes, storage offsets and, for a material program, the material-struct order.
void GLSL_LayoutUniforms(GLShader* shader);

// The step text "#define DEFORM_STEPS ..." of a deform list.
std::string GLSL_DeformStepText(const GLDeformStage_t* stages, int count);

// Makes the permutation's program current through the GL state cache; null binds none.
void GLSL_UseProgram(GLPermutation* permutation);
