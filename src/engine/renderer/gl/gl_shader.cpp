/*
 * Builds GLSL programs for combinations of compile macros and deform variants, and binds them. The
 * headers must exist before InitShader lays out a shader's uniforms, loads its sources and takes a
 * checksum, and a deform shader must be registered before a program can be built.
 * BuildPendingShaders then makes the queued deform-0 programs, on workers with shared contexts or
 * serially, while GL_BindProgram and GetProgram build a missing one on demand through
 * InitPermutation. Finished programs live in the shader's permutationTable, and deform-0 binaries
 * can also go to a disk cache. Workers leave results and failures in PermutationBuild, and the
 * main thread reports and stores them.
 */
#include "renderer/gl/gl_shader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <sstream>
#include <thread>

#include <GL/glew.h>

#include "common/Sprintf.h"
#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Md5.h"
#include "renderer/gl/CompileLog.h"
#include "renderer/gl/EmbeddedShaders.h"
#include "renderer/gl/GL.h"
#include "renderer/gl/ProgramCacheFile.h"
#include "renderer/gl/SharedContextWorkers.h"
#include "renderer/gl/sdl_glimp.h"

GLShaderManager gl_shaderManager;

namespace {

// Sets the batch size of BuildPermutations: with four workers a batch is 4 * 12 = 48 builds, after
// which the contexts are replaced.
constexpr std::size_t PROGRAMS_PER_WORKER_CONTEXT = 12;

// The position in this table is the wave function number, so the order of the names must follow
// the numbering that the deform stages use.
const char* const deformGenerators[] = {"DSTEP_NONE", "DSTEP_SIN", "DSTEP_SQUARE", "DSTEP_TRIANGLE",
                                        "DSTEP_SAWTOOTH", "DSTEP_INV_SAWTOOTH", "DSTEP_NOISE"};

// A number outside 0 to 6, the range of the table, falls back to DSTEP_NONE, so the generated
// shader text still holds a valid generator name.
const char* GeneratorName(int func) {
    if (func < 0 || func > 6) return deformGenerators[0];
    return deformGenerators[func];
}

// Runs of white space count as one separator, so the space that GetCompileMacros leaves after its
// last name gives no empty word.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

} // namespace

void GLSL_UseProgram(GLPermutation* permutation) {
    if (permutation) GL_UseProgram(permutation);
    else GL_BindNullProgram();
}

GLuint GL_ProgramName(const shaderProgram_t* program) { return program ? program->program : 0; }

// ---- Compile macros ----

bool GLSL_VertexSkinningMissing(const GLShader* shader) { return !shader->manager->features.vboVertexSkinningAvailable; }

// A macro registers itself with its shader, and its bit is its place in that list. The order of
// construction thus fixes what a permutation number means, both in permutationTable and in the
// names of the cache files.
GLCompileMacro::GLCompileMacro(GLShader* shader_) : bit(0), shader(shader_) {
    if (shader_->macroList.size() >= MAX_SHADER_MACROS) {
        Sys::Drop("Can't register more than %u compile macros for a single shader", static_cast<unsigned>(MAX_SHADER_MACROS));
    }
    // The bit is taken from the list size before the macro is added: the first macro gets 1, the
    // second 2, the third 4. The size check above keeps the shift within the limit.
    bit = 1u << shader_->macroList.size();
    shader_->macroList.push_back(this);
}

// By default a macro gets along with the others and needs none of them. GetCompileMacros turns a
// combination down as soon as an enabled macro answers true to this question or the next.
bool GLCompileMacro::ConflictsWithEnabled(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }
bool GLCompileMacro::RequirementMissing(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }

// Helper for conflict and requirement rules: macros outside the mask are passed over, so a listed
// type counts when its macro belongs to the combination being tested, whatever the shader has
// enabled at the moment.
bool GLCompileMacro::AnyEnabledOfType(uint32_t mask, const std::vector<GLCompileMacro*>& macros,
                                      std::initializer_list<GLCompileMacroType> types) const {
    for (const GLCompileMacro* macro : macros) {
        if (!(macro->Bit() & mask)) continue;
        if (std::find(types.begin(), types.end(), macro->Type()) != types.end()) return true;
    }
    return false;
}

// Changes the shader's state but not the program in use: the new combination takes effect at the
// next GL_BindProgram or GetProgram, which read the enabled bits.
void GLCompileMacro::Toggle(bool enable) {
    if (enable) shader->enabledMacros |= bit;
    else shader->enabledMacros &= ~bit;
}

// ---- GLShader ----

GLShader::GLShader(std::string name_, std::string sourceName_, GLShaderManager* manager_)
    : name(std::move(name_)), sourceName(std::move(sourceName_)), manager(manager_) {}

// The name doubles as the source name here, so InitShader looks for files made of that name and a
// stage suffix, such as "_vp.glsl".
GLShader::GLShader(std::string name_, uint32_t requiredAttribBits_, bool hasVertexStage_, bool hasFragmentStage_, bool hasComputeStage_,
                   GLShaderManager* manager_)
    : name(name_), sourceName(name_), requiredAttribBits(requiredAttribBits_), manager(manager_),
      hasVertexStage(hasVertexStage_), hasFragmentStage(hasFragmentStage_), hasComputeStage(hasComputeStage_) {}

// Needs a live GL context. Stage shaders still set in a record are those kept for deform variants;
// elsewhere they were deleted after linking and their names are 0.
GLShader::~GLShader() {
    for (GLPermutation& permutation : permutationTable) {
        if (permutation.program) glDeleteProgram(permutation.program);
        if (permutation.vertexShader) glDeleteShader(permutation.vertexShader);
        if (permutation.fragmentShader) glDeleteShader(permutation.fragmentShader);
        if (permutation.computeShader) glDeleteShader(permutation.computeShader);
    }
}

// Writes the names of the set bits in registration order, each followed by a space: bits 5 gives
// the first and the third macro. On false the text may hold the names gathered before the refusal,
// so it must not be used as the full list.
bool GLShader::GetCompileMacros(uint32_t permutationBits, std::string& text) const {
    text.clear();
    for (const GLCompileMacro* macro : macroList) {
        if (!(permutationBits & macro->Bit())) continue;
        // One refusing macro rules out the whole combination, so the bulk build skips it and
        // spends no compile time on it.
        if (macro->ConflictsWithEnabled(permutationBits, macroList) || macro->RequirementMissing(permutationBits, macroList)) {
            return false;
        }
        text += macro->Name();
        text += ' ';
    }
    return true;
}

namespace {
// Finds the program for the shader's enabled macros and builds it on first use. The returned
// reference points into permutationTable, whose records may move when InitPermutation grows the
// table for a higher deform index.
GLPermutation& RequirePermutation(GLShader* shader, int deformIndex) {
    uint32_t bits = shader->EnabledMacroBits();
    uint32_t index = shader->PermutationIndex(bits, deformIndex);
    if (index >= shader->permutationTable.size() || !shader->permutationTable[index].program) {
        shader->manager->InitPermutation(shader, bits, deformIndex);
    }
    // InitPermutation returns quietly for a refused combination, a switched-off feature or an
    // unregistered deform index, and may do so before the table has grown. Both the size and the
    // program are therefore tested again.
    if (index >= shader->permutationTable.size() || !shader->permutationTable[index].program) {
        std::string macros;
        // The names are collected straight from the bits, because GetCompileMacros stops at the
        // first conflict and would leave the message without the macros behind it.
        for (const GLCompileMacro* macro : shader->macroList) {
            if (bits & macro->Bit()) macros += std::string(macro->Name()) + " ";
        }
        throw ShaderException(Str::Sprintf("Invalid shader configuration: shader = '%s', macros = '%s'", shader->name, macros));
    }
    return shader->permutationTable[index];
}

// The permutation, or the fatal error of a build that failed after start-up.
GLPermutation& PermutationOrFatal(GLShader* shader, int deformIndex) {
    try {
        return RequirePermutation(shader, deformIndex);
    } catch (const ShaderException& error) {
        // While fatalShaderErrors is false the exception passes on to the caller. Afterwards there
        // is no permutation to return, so Sys::Error must not come back.
        if (!shader->manager->fatalShaderErrors) throw;
        Sys::Error(std::string(error.what()));
    }
}
} // namespace

// Picks the permutation from the macros enabled at this moment, so they must be toggled
// beforehand. The permutation is also remembered in boundPermutation, and a first use compiles and
// links inside this call.
void GL_BindProgram(GLShader* shader, int deformIndex) {
    GLPermutation& permutation = PermutationOrFatal(shader, deformIndex);
    shader->boundPermutation = &permutation;
    if (R_LogFileEnabled()) {
        std::string macros;
        shader->GetCompileMacros(shader->EnabledMacroBits(), macros);
        GLimp_LogComment(Str::Sprintf("--- GL_BindProgram( name = '%s', macros = '%s' ) ---\n", shader->name, macros).c_str());
    }
    GLSL_UseProgram(&permutation);
}

// Gives the program name without binding it. When the program has to be built first,
// FinishPermutation leaves no program bound, so a caller that relied on the current one must bind
// again.
uint32_t GLShader::GetProgram(int deformIndex) { return PermutationOrFatal(this, deformIndex).program; }

// Joins the attributes the shader needs at all times, those set at run time and those of the
// enabled macros. Like GL_BindProgram it reads the current macro bits, so toggling belongs before
// it.
void GLShader::SetRequiredVertexAttribs() {
    uint32_t bits = requiredAttribBits | runtimeAttribBits;
    for (const GLCompileMacro* macro : macroList) {
        if (enabledMacros & macro->Bit()) bits |= macro->RequiredAttribs();
    }
    GL_VertexAttribPointers(bits);
}

// Follows the order of uniformList, which GLSL_LayoutUniforms has sorted to match the generated
// Material struct. Globals are left out, as they stay ordinary uniforms. The result points behind
// the last value written; materialStructPadding is not added here.
uint32_t* GLShader::WriteUniformsToBuffer(uint32_t* pointer) {
    auto* bytes = reinterpret_cast<std::byte*>(pointer);
    for (GLUniform* uniform : uniformList) {
        if (!uniform->IsGlobal()) bytes = uniform->WriteValue(bytes);
    }
    return reinterpret_cast<uint32_t*>(bytes);
}

// ---- Deform programs ----

std::string GLSL_DeformStepText(const GLDeformStage_t* stages, int count) {
    // The steps stay on one line because they form the body of a single #define. The text is also
    // the key under which RegisterDeformShader finds an equal shader, and %f prints six decimals,
    // so stages that differ by less share one. A count of 0 leaves the macro body empty.
    std::string text = "#define DEFORM_STEPS ";
    text.reserve(text.size() + 256);
    for (int i = 0; i < count; ++i) {
        const GLDeformStage_t& d = stages[i];
        switch (d.kind) {
        case GLDeformStage_t::WAVE:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += Str::Sprintf("%s(%f, %f, %f) ", GeneratorName(d.wave.func), d.wave.phase, d.spread, d.wave.frequency);
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += Str::Sprintf("DSTEP_MODIFY_POS(%f, %f, 1.0) ", d.wave.base, d.wave.amplitude);
            break;
        case GLDeformStage_t::NORMAL:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            // This kind has a fixed noise generator: wave.func, wave.phase and wave.base are not
            // read.
            text += Str::Sprintf("DSTEP_NOISE(0.0, 0.0, %f) ", d.wave.frequency);
            text += Str::Sprintf("DSTEP_MODIFY_NORM(0.0, %f, 1.0) ", static_cast<float>(d.wave.amplitude * 0.98f));
            break;
        case GLDeformStage_t::BULGE:
            text += "DSTEP_LOAD_TC(1.0, 0.0, 0.0) ";
            // The speed is scaled down by a thousand on its way into the text: a bulgeSpeed of
            // 1500 is written as 1.500000.
            text += Str::Sprintf("DSTEP_SIN(0.0, %f, %f) ", d.bulgeWidth, static_cast<float>(d.bulgeSpeed * 0.001f));
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += Str::Sprintf("DSTEP_MODIFY_POS(0.0, %f, 1.0) ", d.bulgeHeight);
            break;
        case GLDeformStage_t::MOVE:
            // Takes its generator from the wave as the WAVE kind does, but with 0.0 in the place
            // of the spread.
            text += Str::Sprintf("%s(%f, 0.0, %f) ", GeneratorName(d.wave.func), d.wave.phase, d.wave.frequency);
            text += Str::Sprintf("DSTEP_LOAD_VEC(%f, %f, %f) ", d.vector[0], d.vector[1], d.vector[2]);
            text += Str::Sprintf("DSTEP_MODIFY_POS(%f, %f, 1.0) ", d.wave.base, d.wave.amplitude);
            break;
        case GLDeformStage_t::ROTGROW:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += Str::Sprintf("DSTEP_ROTGROW(%f, %f, %f) ", d.vector[0], d.vector[1], d.vector[2]);
            text += "DSTEP_LOAD_COLOR(1.0, 1.0, 1.0) ";
            text += "DSTEP_MODIFY_COLOR(-1.0, 1.0, 0.0) ";
            break;
        // Other kinds add no step, so a list made up of them gives the same text, and thus the
        // same shader, as an empty list.
        default:
            break;
        }
    }
    return text;
}

// Returns the index that GL_BindProgram and InitPermutation take as deformIndex. Stages with equal
// step text get the index of the earlier shader instead of a second compile.
int GLShaderManager::RegisterDeformShader(const GLDeformStage_t* stages, int count) {
    std::string steps = GLSL_DeformStepText(stages, count);
    auto it = deformIndexByText.find(steps);
    // The map holds the index plus one: the first shader is stored as 1 and returned as 0.
    if (it != deformIndexByText.end()) return it->second - 1;
    // The #line directive keeps the generated step line out of the numbering, so compile errors
    // are counted from the start of the loaded file.
    std::string source = steps + "\n#line 0\n" + LoadShaderText("deformVertexes_vp.glsl");
    const GLHeader* stageHeaders[] = {&headers[GLVersionDeclaration], &headers[GLVertexHeader]};
    // CompileShader throws on failure, before the list and the map are touched, so a text that did
    // not compile is not registered.
    uint32_t object = CompileShader("deformVertexes", source, stageHeaders, 2, GL_VERTEX_SHADER);
    // The first shader registered becomes deform 0, which the bulk build links into its vertex
    // programs. Its source is kept so that BuildOnWorker can compile a separate copy for each
    // worker.
    if (deformShaders.empty()) baseDeformSource = source;
    deformShaders.push_back(object);
    deformIndexByText[steps] = static_cast<int>(deformShaders.size());
    return static_cast<int>(deformShaders.size()) - 1;
}

// ---- Sources and headers ----

std::string GLShaderManager::LoadShaderText(const std::string& fileName) const {
    // Built-in sources come from memory and return here. External ones are read from disk further
    // down and compared with their built-in counterpart. Missing, unreadable or empty sources end
    // in a ShaderException.
    if (shaderKind == ShaderKind::BUILTIN) {
        const std::string* text = GLSL::LookupEmbeddedSource(fileName);
        if (!text) throw ShaderException(Str::Sprintf("No shader found for shader: %s", fileName));
        return *text;
    }
    if (shaderKind != ShaderKind::EXTERNAL) throw ShaderException("Internal error. ShaderKind not set.");
    std::string path = settings.shaderPath.empty() ? fileName : FS::Path::Build(settings.shaderPath, fileName);
    Log::Notice("Loading shader '%s'", path);
    std::error_code err;
    FS::File file = FS::RawPath::OpenMode(path, FS::MODE_READ, err);
    if (err) throw ShaderException(Str::Sprintf("Cannot load shader from file %s: %s", path, err.message()));
    std::string text = file.ReadAll(err);
    if (err) throw ShaderException(Str::Sprintf("Failed to read shader from file %s: %s", path, err.message()));
    // A file without a built-in counterpart is compared with empty text, so it is accepted with
    // the warning below as long as it has content.
    const std::string* builtin = GLSL::LookupEmbeddedSource(fileName);
    std::string builtinText = builtin ? *builtin : std::string();
    // Line ends are made alike on both sides first; otherwise a file saved with CRLF would be
    // reported as different from the built-in text.
    GLSL::NormalizeLineEnds(text);
    GLSL::NormalizeLineEnds(builtinText);
    // The texts can match just when their sizes do. Two empty texts would match too, hence the
    // test for emptiness before the comparison.
    if (text.size() == builtinText.size()) {
        if (text.empty()) throw ShaderException(Str::Sprintf("Shader from file is empty: %s", path));
        if (text == builtinText) return text;
    }
    Log::Warn("Note shader file differs from built-in shader: %s", path);
    if (text.empty()) throw ShaderException(Str::Sprintf("Shader from file is empty: %s", path));
    return text;
}

// Included files go through LoadShaderText as well, so they come from the same kind of source,
// with the same checks, as the file that includes them.
std::string GLShaderManager::ExpandIncludes(std::string_view text, int firstLine, std::string_view fileName) const {
    return GLSL::ExpandIncludes(text, firstLine, [this](const std::string& name) { return LoadShaderText(name); }, fileName);
}

// Must run once features and settings are filled in and before InitShader or RegisterDeformShader,
// which read header texts and line counts from the result.
void GLShaderManager::BuildHeaders() { headers = GLSL::BuildHeaders(features, settings, maxSurfaceCommands, this); }

// Replaces one header and leaves existing programs alone. Linked programs keep the old count, and
// a compute shader's sourceChecksum takes in the new text when InitShader runs for it again.
void GLShaderManager::RebuildWorldHeader(int surfaceCommands) {
    maxSurfaceCommands = surfaceCommands;
    headers[GLWorldHeader] = GLSL::MakeHeader("GLWorldHeader", GLSL::BuildWorldHeaderText(surfaceCommands), this);
}

// The order is the order in the compiled text, and GLSL wants its #version directive ahead of
// other code, so the version declaration comes first. The pointers refer into headers and hold
// until that is rebuilt.
std::vector<const GLHeader*> GLShaderManager::StageHeaders(uint32_t stageType) const {
    if (stageType == GL_COMPUTE_SHADER) {
        return {&headers[GLComputeVersionDeclaration], &headers[GLCompatHeader], &headers[GLComputeHeader],
                &headers[GLEngineConstants], &headers[GLWorldHeader]};
    }
    const GLHeader* stage = stageType == GL_VERTEX_SHADER ? &headers[GLVertexHeader] : &headers[GLFragmentHeader];
    return {&headers[GLVersionDeclaration], &headers[GLCompatHeader], &headers[GLEngineConstants], stage};
}

// ---- Preparing programs ----

void GLSL_LayoutUniforms(GLShader* shader) {
    // The non-global uniforms of a material program become members of a std430 struct. Placing the
    // widest alignment first leaves no gaps between members: vec4, vec2 and float take 4 + 2 + 1 =
    // 7 words. Globals move to the end, outside the struct.
    if (shader->isMaterialProgram) {
        std::vector<GLUniform*> globals;
        std::vector<GLUniform*> remaining;
        for (GLUniform* uniform : shader->uniformList) (uniform->IsGlobal() ? globals : remaining).push_back(uniform);
        std::vector<GLUniform*> ordered;
        uint32_t words = 0;
        uint32_t greatestAlignment = 0;
        while (!remaining.empty()) {
            std::size_t best = 0;
            for (std::size_t i = 0; i < remaining.size(); ++i) {
                // The strict comparison keeps uniforms of equal alignment in their declared order.
                if (remaining[i]->Std430Alignment() > remaining[best]->Std430Alignment()) best = i;
                // Alignments end at 4 words here, so the search can stop at the first uniform that
                // has it.
                if (remaining[best]->Std430Alignment() == 4) break;
            }
            GLUniform* uniform = remaining[best];
            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
            uint32_t size = uniform->Std430Size();
            // Components is the array length, 0 for a plain uniform. A three-word value takes the
            // room of four, so an array of six such values counts 24 words; GenerateMaterialStruct
            // writes the matching padding member for a single vec3.
            if (uniform->Components()) words += static_cast<uint32_t>(uniform->Components()) * (size == 3 ? 4 : size);
            else words += size == 3 ? 4 : size;
            greatestAlignment = std::max(greatestAlignment, uniform->Std430Alignment());
            ordered.push_back(uniform);
        }
        shader->materialStructWords = words;
        // Rounds the struct up to a multiple of its widest alignment: 7 words with alignment 4
        // give 4 - 3 = 1 padding word. The outer remainder turns a full 4 into 0 when the size
        // already fits. Without struct members the alignment is 0 and must not be divided by.
        shader->materialStructPadding = greatestAlignment ? (greatestAlignment - words % greatestAlignment) % greatestAlignment : 0;
        ordered.insert(ordered.end(), globals.begin(), globals.end());
        shader->uniformList = std::move(ordered);
    }
    // This part applies to shaders of either kind and must follow the sorting, since the indexes
    // and offsets refer to the final order. Values are packed without gaps: sizes 4, 16 and 12
    // give offsets 0, 4 and 20 and a total of 32 bytes, which LookupUniforms allocates per
    // permutation.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < shader->uniformList.size(); ++i) {
        shader->uniformList[i]->locationIndex = i;
        shader->uniformList[i]->storageOffset = offset;
        offset += shader->uniformList[i]->ValueSize();
    }
    shader->uniformStorageSize = offset;
    for (std::size_t i = 0; i < shader->blockList.size(); ++i) shader->blockList[i]->blockIndex = i;
}

// Prepares a shader for building without compiling it. Layout comes first, because the generated
// struct depends on the uniform order and padding, and the checksum comes last, because it covers
// the sources after includes and the struct are in place.
void GLShaderManager::InitShader(GLShader* shader) {
    shader->permutationTable.clear();
    // One record for each macro combination with deform 0, so three macros give 8. InitPermutation
    // adds further blocks of that size for higher deform indexes.
    shader->permutationTable.resize(std::size_t(1) << shader->macroList.size());
    GLSL_LayoutUniforms(shader);

    // Counts the lines of the headers placed ahead of a stage's source, which ExpandIncludes
    // receives as its first line number.
    auto lineCount = [this](uint32_t stageType) {
        int count = 0;
        for (const GLHeader* header : StageHeaders(stageType)) count += header->lineCount;
        return count;
    };
    auto load = [&](const char* suffix, uint32_t stageType) {
        char fileName[64];
        // The file name with its suffix must fit in 63 characters; snprintf cuts a longer one.
        std::snprintf(fileName, sizeof(fileName), "%s%s", shader->sourceName.c_str(), suffix);
        return ExpandIncludes(LoadShaderText(fileName), lineCount(stageType), fileName);
    };
    if (shader->hasVertexStage) shader->vertexSource = load("_vp.glsl", GL_VERTEX_SHADER);
    if (shader->hasFragmentStage) shader->fragmentSource = load("_fp.glsl", GL_FRAGMENT_SHADER);
    if (shader->hasComputeStage) shader->computeSource = load("_cp.glsl", GL_COMPUTE_SHADER);
    if (features.materialSystemAvailable && shader->isMaterialProgram) {
        if (shader->hasVertexStage) shader->vertexSource = GenerateMaterialStruct(shader, shader->vertexSource);
        if (shader->hasFragmentStage) shader->fragmentSource = GenerateMaterialStruct(shader, shader->fragmentSource);
    }

    // The checksum covers the headers and the sources, so a change in either makes older cache
    // files fail their check. Macros are not part of this text: their types go into CacheKey and
    // their bits into the cache file name.
    std::string all;
    if (shader->hasVertexStage || shader->hasFragmentStage) {
        for (int index : {GLVersionDeclaration, GLCompatHeader, GLEngineConstants, GLVertexHeader, GLFragmentHeader}) all += headers[index].text;
    } else {
        for (int index : {GLComputeVersionDeclaration, GLCompatHeader, GLEngineConstants, GLComputeHeader, GLWorldHeader}) all += headers[index].text;
    }
    if (shader->hasVertexStage) all += shader->vertexSource;
    if (shader->hasFragmentStage) all += shader->fragmentSource;
    if (shader->hasComputeStage) all += shader->computeSource;
    shader->sourceChecksum = MD5XorChecksum(all.data(), static_cast<int>(all.size()));
}

// Turns uniform reads into reads from a buffer of Material records. The struct gets one member per
// non-global uniform, a #define maps the uniform's name to materials[baseInstance], and the
// original declarations are removed, so the shader body can keep using the plain names.
std::string GLShaderManager::GenerateMaterialStruct(const GLShader* shader, const std::string& source) const {
    std::string structText = "\nstruct Material {\n";
    const std::string block = "layout(std430, binding = 0) readonly buffer materialsSSBO {\n  Material materials[];\n};\n\n";
    std::string defines;
    std::string globals;
    auto arraySuffix = [](const GLUniform* uniform) {
        return uniform->Components() ? Str::Sprintf("[ %d ]", uniform->Components()) : std::string();
    };
    for (const GLUniform* uniform : shader->uniformList) {
        if (uniform->IsGlobal()) {
            globals += "uniform " + uniform->TypeName() + " " + uniform->Name() + arraySuffix(uniform) + ";\n";
            continue;
        }
        // GLSL does not allow a sampler as a member of a buffer block, so a texture is stored as a
        // uvec2.
        structText += "  " + (uniform->IsTexture() ? std::string("uvec2") : uniform->TypeName()) + " " + uniform->Name() +
                      arraySuffix(uniform) + ";\n";
        // std430 gives a vec3 the room of a vec4.
        if (uniform->TypeName() == "vec3") structText += "  int " + uniform->Name() + "_padding;\n";
        defines += "#define " + uniform->Name();
        // A texture's macro gets the suffix "_initial", which leaves its plain name free. A
        // texture named u_Map gives "#define u_Map_initial uvec2( materials[baseInstance].u_Map
        // )", while another uniform maps its own name directly.
        if (uniform->IsTexture()) defines += "_initial uvec2(";
        defines += " materials[baseInstance]." + uniform->Name();
        if (uniform->IsTexture()) defines += " )";
        defines += "\n";
    }
    // These are the words counted by GLSL_LayoutUniforms, so the array stride seen by the shader
    // equals the size the engine computed.
    for (uint32_t i = 0; i < shader->materialStructPadding; ++i) structText += Str::Sprintf("  int material_padding%u;\n", i);
    structText += "};\n\n";

    std::string remaining;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        std::string_view line(source.data() + start, (end == std::string::npos ? source.size() : end) - start);
        start = end == std::string::npos ? source.size() : end + 1;
        // Works on whole lines: one that holds both "uniform" and a semicolon is dropped, even if
        // the word stands in a comment or other code shares the line. A declaration spread over
        // several lines is not recognised. Globals are dropped too and come back through the
        // generated text.
        if (line.find("uniform") != std::string_view::npos && line.find(';') != std::string_view::npos) continue;
        remaining.append(line);
        remaining += '\n';
    }
    // The defines must follow the struct, or the preprocessor would replace the member names in
    // its declaration. They must also precede the shader body, where the uniforms are used.
    return "#define USE_MATERIAL_SYSTEM\n" + structText + block + defines + globals + "\n" + remaining;
}

// ---- Building one permutation ----

bool GLShaderManager::FeatureExcluded(const std::string& macros) const {
    // Compares whole macro names, including those added by AppendExtraMacros, with the enabled
    // features. Both ways of building ask this before compiling, so programs for switched-off
    // features are not made.
    for (const std::string& word : SplitWords(macros)) {
        if ((word == "USE_DELUXE_MAPPING" || word == "USE_GRID_DELUXE_MAPPING") && !features.deluxeMapping) return true;
        if (word == "USE_PHYSICAL_MAPPING" && !features.physicalMapping) return true;
        if (word == "USE_REFLECTIVE_SPECULAR" && !features.specularMapping) return true;
        if (word == "USE_RELIEF_MAPPING" && !features.reliefMapping) return true;
        // Either of the two features is reason enough to keep this macro, so it is refused when
        // both are off.
        if (word == "USE_HEIGHTMAP_IN_NORMALMAP" && !features.reliefMapping && !features.normalMapping) return true;
    }
    return false;
}

namespace {
// A stage the shader does not have counts as present, so a compute shader passes with its compute
// object alone.
bool HasStageShaders(const GLShader* shader, const GLPermutation& permutation) {
    return (!shader->hasVertexStage || permutation.vertexShader) && (!shader->hasFragmentStage || permutation.fragmentShader) &&
           (!shader->hasComputeStage || permutation.computeShader);
}

// The names are set to 0 so that HasStageShaders sees them as gone and a second deletion does
// nothing.
void DeleteStageShaders(GLPermutation& permutation) {
    for (uint32_t* object : {&permutation.vertexShader, &permutation.fragmentShader, &permutation.computeShader}) {
        if (*object) glDeleteShader(*object);
        *object = 0;
    }
}

// Calls `apply` (glAttachShader, glDetachShader) for each stage shader of the program, with the deform
// shader beside the vertex stage.
void ForEachStage(const GLShader* shader, uint32_t program, const GLPermutation& stages, uint32_t deform,
                  void (*apply)(GLuint, GLuint)) {
    if (shader->hasVertexStage) {
        apply(program, stages.vertexShader);
        apply(program, deform);
    }
    if (shader->hasFragmentStage) apply(program, stages.fragmentShader);
    if (shader->hasComputeStage) apply(program, stages.computeShader);
}

void AttachStages(const GLShader* shader, uint32_t program, const GLPermutation& stages, uint32_t deform) {
    ForEachStage(shader, program, stages, deform, glAttachShader);
    // Attribute locations take effect at the next link, so they are set here, before LinkStage
    // runs. Fixed numbers let programs share one vertex array layout; GL accepts names that a
    // program does not use.
    for (uint32_t i = 0; i < 7; ++i) glBindAttribLocation(program, i, attributeNames[i]);
}

// A linked program needs no shader objects: once linked they are detached, so that the driver can free
// their sources, logs and compiled code. Those of a macro set with deform variants are kept in its
// deform-0 record, where every variant reuses them; the shared deform shaders belong to the manager.
void DetachStages(const GLShader* shader, uint32_t program, const GLPermutation& stages, uint32_t deform) {
    ForEachStage(shader, program, stages, deform, glDetachShader);
}

// The result goes between the headers and the stage source. The #ifndef guard lets a macro that a
// header has already defined keep that value instead of causing a redefinition error.
std::string MacroDefines(const std::string& macros) {
    std::string defines;
    for (const std::string& word : SplitWords(macros)) defines += Str::Sprintf("#ifndef %s\n#define %s 1\n#endif\n", word, word);
    return defines;
}

void LogPermutationBuild(const GLShader* shader, const std::string& macros) {
    Log::Debug("building %s shader permutation with macro: %s", shader->sourceName, macros.empty() ? std::string("none") : macros);
}
} // namespace

// Builds one permutation on the calling thread, or returns without a program when the combination
// is refused. RequirePermutation tells the two apart by looking at the table again. Compile and
// link errors leave as ShaderException.
void GLShaderManager::InitPermutation(GLShader* shader, uint32_t macroBits, int deformIndex) {
    int start = Sys::Milliseconds();
    uint32_t index = shader->PermutationIndex(macroBits, deformIndex);
    if (index < shader->permutationTable.size() && shader->permutationTable[index].program) return;
    // At least one deform shader must be registered even for a compute shader, because this test
    // comes before the stages are considered.
    if (deformIndex < 0 || static_cast<std::size_t>(deformIndex) >= deformShaders.size()) return;
    std::string macros;
    if (!shader->GetCompileMacros(macroBits, macros)) return;
    shader->AppendExtraMacros(macros);
    if (FeatureExcluded(macros)) return;
    // The table grows by whole blocks: with three macros, deform index 2 needs 3 << 3 = 24
    // records. This comes before the references below are taken, since growing may move the
    // records.
    if (index >= shader->permutationTable.size()) shader->permutationTable.resize(std::size_t(deformIndex + 1) << shader->macroList.size());
    GLPermutation& permutation = shader->permutationTable[index];
    permutation.attribBits = shader->requiredAttribBits;

    uint32_t deform = deformShaders[static_cast<std::size_t>(deformIndex)];
    if (deformIndex == 0) {
        if (!LoadCachedPermutation(shader, index, permutation)) {
            // Shaders already compiled for a deform variant are reused and stay for the others.
            bool compiled = !HasStageShaders(shader, permutation);
            if (compiled) CompilePermutation(shader, permutation, macros);
            // A cached binary that the driver refused has left its program name in the record, and
            // it is released here before a fresh one is made.
            if (permutation.program) glDeleteProgram(permutation.program);
            permutation.program = glCreateProgram();
            AttachStages(shader, permutation.program, permutation, deform);
            LinkProgram(permutation.program);
            SaveCachedPermutation(shader, index, permutation);
            DetachStages(shader, permutation.program, permutation, deform);
            // Shaders compiled just for this program are no longer needed. Those found in the
            // record belong to the deform variants and stay.
            if (compiled) DeleteStageShaders(permutation);
        }
    } else {
        // Deform-0 records come first in the table, so the macro bits alone are the index. The
        // stage shaders are compiled into that record and remain there, which leaves later
        // variants of the same macros just a link to do. Variants do not go through the disk
        // cache.
        GLPermutation& base = shader->permutationTable[macroBits];
        if (!HasStageShaders(shader, base)) CompilePermutation(shader, base, macros);
        permutation.program = glCreateProgram();
        AttachStages(shader, permutation.program, base, deform);
        LinkProgram(permutation.program);
        DetachStages(shader, permutation.program, base, deform);
    }
    FinishPermutation(shader, permutation);
    buildMsec += Sys::Milliseconds() - start;
}

// Last step for a new program, whether compiled, loaded from the cache or built by a worker. It
// changes the current program and ends with none bound.
void GLShaderManager::FinishPermutation(GLShader* shader, GLPermutation& permutation) {
    LookupUniforms(shader, permutation);
    // Sampler units are uniforms, and setting them acts on the current program, so it has to be
    // bound first.
    GLSL_UseProgram(&permutation);
    shader->SetSamplerUnits(permutation);
    GLSL_UseProgram(nullptr);
    GL_CheckErrorsOffThread();
}

// One deform-0 permutation of the bulk build. A worker fills the result; the main thread takes it in
// the build order, saying what the serial build says and writing the cache file.
struct GLShaderManager::PermutationBuild {
    GLShader* shader = nullptr;
    // Macro combination, which is also the index of the deform-0 record in permutationTable and
    // part of the cache file name.
    uint32_t bits = 0;
    std::string macros;
    // False: built on the main thread, reusing stage shaders kept for deform variants.
    bool onWorker = false;
    // The whole file, header included. It is filled before the workers start and freed as soon as
    // the driver has been given the binary.
    std::string cacheFile;
    ProgramCacheHeader cacheHeader{};
    // True when the file passed its check. The driver can still refuse the binary, in which case
    // the build goes on from source.
    bool cached = false;
    // This build found the cache stale. The message waits until its turn in the build order.
    bool invalidatedCache = false;
    std::string wrongSizePath;

    // Owned by this build until TakePermutation moves it into the table and sets this to 0.
    // BuildBatch deletes what was not taken.
    uint32_t program = 0;
    // Set when the program is made from source, even if that fails. It decides whether the build
    // is logged and a cache file written.
    bool compiled = false;
    uint32_t binaryFormat = 0;
    std::string binary;
    bool failed = false;
    BuildFailure failure;
};

// Plans the whole queue before building, so the work can be spread over threads. Just deform-0
// programs are made here; variants follow on first use. Queued shaders must have been through
// InitShader, as their tables are indexed directly.
void GLShaderManager::BuildPendingShaders() {
    std::vector<PermutationBuild> builds;
    while (!buildQueue.empty()) {
        GLShader* shader = buildQueue.front();
        uint32_t combinations = 1u << shader->macroList.size();
        for (uint32_t bits = 0; bits < combinations; ++bits) {
            PermutationBuild build;
            build.shader = shader;
            build.bits = bits;
            if (PlanPermutation(build)) builds.push_back(std::move(build));
        }
        buildQueue.pop_front();
    }
    BuildPermutations(builds);
    Log::Notice("glsl shaders took %d msec to build", buildMsec);
}

// Applies the same refusals as InitPermutation, without touching GL, so both leave the same
// combinations out. A program that already exists is skipped.
bool GLShaderManager::PlanPermutation(PermutationBuild& build) const {
    GLShader* shader = build.shader;
    if (shader->permutationTable[build.bits].program) return false;
    if (!shader->GetCompileMacros(build.bits, build.macros)) return false;
    shader->AppendExtraMacros(build.macros);
    if (FeatureExcluded(build.macros)) return false;
    build.onWorker = !HasStageShaders(shader, shader->permutationTable[build.bits]);
    return true;
}

void GLShaderManager::BuildPermutations(std::vector<PermutationBuild>& builds) {
    // External sources are read, and said, as they are used: they are built on the main thread.
    std::size_t onWorkers = 0;
    // Workers need a window to make their shared contexts; without one the count stays 0 and the
    // serial path is taken.
    if (shaderKind == ShaderKind::BUILTIN && GLimp_GetWindow()) {
        for (const PermutationBuild& build : builds) onWorkers += build.onWorker;
    }
    // More workers cost memory (a driver context and a malloc arena each) and gain little past four.
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // The smallest limit wins: 8 cores with 3 builds give 3 workers, and a single build gives 1,
    // which means the serial path below.
    int workerCount = static_cast<int>(std::min({cores, std::size_t(4), onWorkers}));
    if (workerCount < 2) {
        for (const PermutationBuild& build : builds) InitPermutation(build.shader, build.bits, 0);
        return;
    }

    int start = Sys::Milliseconds();
    // InitPermutation adds its own time for builds done on this thread. The total is therefore set
    // again from this value at the end, so that time is not counted twice.
    int msecBefore = buildMsec;
    // The cache files are read here, in the build order, as the serial build reads them.
    for (PermutationBuild& build : builds) {
        // ReadCacheFile changes cacheInvalidated, which is shared, so it must finish before
        // workers run. Once one file proves stale, the builds after it skip their files.
        if (build.onWorker) ReadCacheFile(build, build.bits);
    }
    bool saveBinaries = CacheUsable();
    // A driver may keep, for each context, what it made of every program linked there (llvmpipe: about
    // 1.5 MB a program) until that context goes. The workers' contexts are made anew for each batch,
    // so that no more than a batch of that is held at once, and its memory goes back to the system.
    std::size_t batch = static_cast<std::size_t>(workerCount) * PROGRAMS_PER_WORKER_CONTEXT;
    auto workers = std::make_unique<SharedContextWorkers>(workerCount);
    // With 4 workers and 100 builds the batches hold 48, 48 and 4. Builds meant for the main
    // thread count towards a batch too.
    for (std::size_t first = 0; first < builds.size(); first += batch) {
        std::size_t end = std::min(builds.size(), first + batch);
        // The next batch's contexts are made while this one builds.
        std::unique_ptr<SharedContextWorkers> next;
        BuildBatch(*workers, builds, first, end, saveBinaries, [&] {
            if (end < builds.size()) next = std::make_unique<SharedContextWorkers>(workerCount);
        });
        // Replacing the pointer destroys the old contexts and with them what the driver kept
        // there. After the last batch it becomes null.
        workers = std::move(next);
    }
    // Asks the C library to hand freed heap pages back to the system, which it may otherwise hold
    // on to after the workers are gone.
    malloc_trim(0);
    buildMsec = msecBefore + (Sys::Milliseconds() - start);
}

void GLShaderManager::BuildBatch(SharedContextWorkers& workers, std::vector<PermutationBuild>& builds, std::size_t first,
                                 std::size_t end, bool saveBinaries, const std::function<void()>& whileRunning) {
    // One slot per worker, so no two threads write the same one. BuildOnWorker fills it at the
    // worker's first vertex program, and release deletes the copies when the batch ends.
    std::vector<uint32_t> deformCopies(static_cast<std::size_t>(workers.Count()), 0);
    workers.Run(end - first, [&](std::size_t i, int worker) {
        PermutationBuild& build = builds[first + i];
        if (build.onWorker) BuildOnWorker(build, deformCopies[static_cast<std::size_t>(worker)], saveBinaries);
    });
    // Run has started the work but does not wait for it, so this callback uses the time before the
    // first result is collected.
    whileRunning();
    // Index of the first build whose program has not been handed over; release starts deleting
    // from here.
    std::size_t taken = first;
    // The workers are stopped first, since they might still write to the builds or link with the
    // deform copies. After a normal batch nothing is left to delete but the copies. After an
    // exception the programs not yet taken go as well, so a failed build leaks none of them.
    auto release = [&] {
        workers.Stop();
        for (std::size_t i = taken; i < end; ++i) {
            if (builds[i].program) glDeleteProgram(builds[i].program);
        }
        for (uint32_t object : deformCopies) {
            if (object) glDeleteShader(object);
        }
    };
    try {
        // Results are taken in build order, whatever order the workers finish in, so log lines and
        // the first reported error do not depend on timing.
        for (; taken < end; ++taken) {
            PermutationBuild& build = builds[taken];
            if (!build.onWorker) {
                InitPermutation(build.shader, build.bits, 0);
                continue;
            }
            // No worker is left to build it (none got a context): built here, where no worker links
            // with the manager's own deform-0 shader.
            uint32_t deform = deformShaders[0];
            if (!workers.Wait(taken - first)) BuildOnWorker(build, deform, saveBinaries);
            TakePermutation(build);
        }
    } catch (...) {
        release();
        throw;
    }
    release();
}

// Runs on a worker, so it writes to nothing but its build and its own deform copy, and neither
// logs nor throws. Failures are stored in the build for TakePermutation to report.
void GLShaderManager::BuildOnWorker(PermutationBuild& build, uint32_t& deformCopy, bool saveBinary) const {
    GLShader* shader = build.shader;
    if (build.cached) {
        // A refused binary is no error: the program is dropped and the build continues from
        // source.
        if (LinkCachedBinary(build)) return;
        glDeleteProgram(build.program);
        build.program = 0;
    }
    build.compiled = true;
    GLPermutation stages;
    // Leaves no GL object of this build behind. The deform copy stays, as the worker's next builds
    // use it.
    auto fail = [&] {
        DeleteStageShaders(stages);
        if (build.program) glDeleteProgram(build.program);
        build.program = 0;
        build.failed = true;
    };
    std::string defines = MacroDefines(build.macros);
    auto compile = [&](const std::string& source, uint32_t type) {
        std::vector<const GLHeader*> stageHeaders = StageHeaders(type);
        return CompileStage(shader->name, defines + source, stageHeaders.data(), static_cast<int>(stageHeaders.size()), type,
                            build.failure);
    };
    if (shader->hasVertexStage && !(stages.vertexShader = compile(shader->vertexSource, GL_VERTEX_SHADER))) return fail();
    if (shader->hasFragmentStage && !(stages.fragmentShader = compile(shader->fragmentSource, GL_FRAGMENT_SHADER))) return fail();
    if (shader->hasComputeStage && !(stages.computeShader = compile(shader->computeSource, GL_COMPUTE_SHADER))) return fail();
    // Each worker links its own copy of the deform-0 shader: a driver may finish a shader's deferred
    // compile inside a link, which must not run on two threads at once.
    if (shader->hasVertexStage && !deformCopy) {
        const GLHeader* deformHeaders[] = {&headers[GLVersionDeclaration], &headers[GLVertexHeader]};
        deformCopy = CompileStage("deformVertexes", baseDeformSource, deformHeaders, 2, GL_VERTEX_SHADER, build.failure);
        if (!deformCopy) return fail();
    }
    build.program = glCreateProgram();
    AttachStages(shader, build.program, stages, deformCopy);
    if (!LinkStage(build.program, build.failure)) return fail();
    // The binary is fetched here while the context is at hand, but the file is written by the main
    // thread in TakePermutation.
    if (saveBinary) ReadProgramBinary(build.program, build.binaryFormat, build.binary);
    DetachStages(shader, build.program, stages, deformCopy);
    DeleteStageShaders(stages);
}

// Main-thread half of a worker build. Cache findings, the build line and then any failure come in
// the order the serial path gives them.
void GLShaderManager::TakePermutation(PermutationBuild& build) {
    GLShader* shader = build.shader;
    SayCacheFindings(build);
    if (build.compiled) LogPermutationBuild(shader, build.macros);
    // Throws before the record is touched, so a failed build leaves the table without a program
    // for this combination.
    if (build.failed) ThrowFailure(build.failure);
    GLPermutation& permutation = shader->permutationTable[build.bits];
    permutation.attribBits = shader->requiredAttribBits;
    permutation.program = build.program;
    // The table owns the program now. Clearing the name keeps the clean-up in BuildBatch from
    // deleting it if a later step throws.
    build.program = 0;
    if (build.compiled) WriteCacheFile(shader, build.bits, build.binaryFormat, build.binary);
    FinishPermutation(shader, permutation);
}

// The arrays follow the order set by GLSL_LayoutUniforms, so locationIndex, storageOffset and
// blockIndex point into them. A uniform the linker removed gets location -1, which GL ignores when
// a value is set. The storage starts as zeros, like GL uniforms without an initializer after
// linking.
void GLShaderManager::LookupUniforms(GLShader* shader, GLPermutation& permutation) {
    permutation.uniformLocations = std::make_unique<int32_t[]>(shader->uniformList.size());
    permutation.uniformStorage = std::make_unique<std::byte[]>(shader->uniformStorageSize);
    for (std::size_t i = 0; i < shader->uniformList.size(); ++i) {
        permutation.uniformLocations[i] = glGetUniformLocation(permutation.program, shader->uniformList[i]->Name().c_str());
    }
    // Without this feature blockIndexes stays null. A block the program does not use yields
    // GL_INVALID_INDEX, which becomes -1 in the signed array.
    if (features.uniformBufferObjectAvailable) {
        permutation.blockIndexes = std::make_unique<int32_t[]>(shader->blockList.size());
        for (std::size_t i = 0; i < shader->blockList.size(); ++i) {
            permutation.blockIndexes[i] = static_cast<int32_t>(glGetUniformBlockIndex(permutation.program, shader->blockList[i]->Name().c_str()));
        }
    }
}

// Main-thread counterpart of the compile steps in BuildOnWorker. It stores the shaders in the
// given record, and a failing stage throws, so the later ones are not tried.
void GLShaderManager::CompilePermutation(GLShader* shader, GLPermutation& permutation, const std::string& macros) {
    std::string defines = MacroDefines(macros);
    LogPermutationBuild(shader, macros);
    auto compile = [&](const std::string& source, uint32_t type) {
        std::vector<const GLHeader*> stageHeaders = StageHeaders(type);
        return CompileShader(shader->name, defines + source, stageHeaders.data(), static_cast<int>(stageHeaders.size()), type);
    };
    if (shader->hasVertexStage) permutation.vertexShader = compile(shader->vertexSource, GL_VERTEX_SHADER);
    if (shader->hasFragmentStage) permutation.fragmentShader = compile(shader->fragmentSource, GL_FRAGMENT_SHADER);
    if (shader->hasComputeStage) permutation.computeShader = compile(shader->computeSource, GL_COMPUTE_SHADER);
}

uint32_t GLShaderManager::CompileShader(const std::string& name, const std::string& source, const GLHeader* const* stageHeaders,
                                        int headerCount, uint32_t stageType) {
    // Errors left by earlier GL calls are collected first, so that they are not put down to this
    // compile.
    GL_CheckErrorsOffThread();
    BuildFailure failure;
    uint32_t object = CompileStage(name, source, stageHeaders, headerCount, stageType, failure);
    GL_CheckErrorsOffThread();
    if (!object) ThrowFailure(failure);
    return object;
}

// Turns a stored failure into log output and an exception. Keeping the two apart lets CompileStage
// and LinkStage run on workers, where neither should happen.
void GLShaderManager::ThrowFailure(const BuildFailure& failure) {
    for (const std::string& warning : failure.warnings) Log::Warn(warning);
    throw ShaderException(failure.error);
}

// Returns the shader object, or 0 with the failure filled in and the object deleted. Being const
// and reporting through its argument, it serves both the main thread and the workers.
uint32_t GLShaderManager::CompileStage(const std::string& name, const std::string& source, const GLHeader* const* stageHeaders,
                                       int headerCount, uint32_t stageType, BuildFailure& failure) const {
    uint32_t object = glCreateShader(stageType);
    std::vector<const char*> texts;
    std::vector<GLint> lengths;
    for (int i = 0; i < headerCount; ++i) {
        // Headers and source are passed as separate pieces with explicit lengths, so GL joins them
        // and no combined string has to be built.
        texts.push_back(stageHeaders[i]->text.data());
        lengths.push_back(static_cast<GLint>(stageHeaders[i]->text.size()));
    }
    texts.push_back(source.data());
    lengths.push_back(static_cast<GLint>(source.size()));
    glShaderSource(object, static_cast<GLsizei>(texts.size()), texts.data(), lengths.data());
    glCompileShader(object);
    GLint compiled = GL_FALSE;
    glGetShaderiv(object, GL_COMPILE_STATUS, &compiled);
    if (compiled) return object;

    std::string log = GetInfoLog(object);
    bool unknownFormat = false;
    std::vector<CompileError> errors = GLSL::ParseCompileLog(features.driverVendor, log, unknownFormat);
    if (unknownFormat) failure.warnings.push_back("Unable to parse shader info log errors: unknown format");
    GLint sourceLength = 0;
    // The text is read back from GL because the line numbers in the log refer to the joined
    // headers, macros and source. The reported length includes the terminating zero and the
    // written count does not: 100 characters give 101 and 100, and the final resize removes the
    // rest.
    glGetShaderiv(object, GL_SHADER_SOURCE_LENGTH, &sourceLength);
    std::string received(static_cast<std::size_t>(std::max(sourceLength, 1)), '\0');
    GLsizei written = 0;
    glGetShaderSource(object, static_cast<GLsizei>(received.size()), &written, received.data());
    received.resize(static_cast<std::size_t>(std::max(written, 0)));
    failure.warnings.push_back(Str::Sprintf("Source for shader program %s:\n%s", name, GLSL::AnnotateSource(received, errors)));
    failure.warnings.push_back(Str::Sprintf("Compile log:\n%s", log));
    glDeleteShader(object);
    const char* stage = stageType == GL_VERTEX_SHADER ? "vertex" : stageType == GL_FRAGMENT_SHADER ? "fragment" : "compute";
    failure.error = Str::Sprintf("Couldn't compile %s shader: %s", stage, name);
    return 0;
}

void GLShaderManager::LinkProgram(uint32_t program) {
    BuildFailure failure;
    if (!LinkStage(program, failure)) ThrowFailure(failure);
}

bool GLShaderManager::LinkStage(uint32_t program, BuildFailure& failure) const {
    // The hint takes effect at link time, so it must be set before glLinkProgram for the binary to
    // be available afterwards.
    if (features.getProgramBinaryAvailable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return true;
    failure.warnings = {"Link log:", GetInfoLog(program)};
    failure.error = "Shaders failed to link!";
    return false;
}

std::string GLShaderManager::GetInfoLog(uint32_t object) const {
    GLint length = 0;
    // Shaders and programs share one range of names but have separate query calls, so the kind is
    // asked first. An object that is neither gives an empty log.
    bool isShader = glIsShader(object);
    if (isShader) glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    else if (glIsProgram(object)) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else {
        Log::Warn("object is not a shader or program");
        return "";
    }
    if (length <= 0) return "";
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    if (isShader) glGetShaderInfoLog(object, length, &written, log.data());
    else glGetProgramInfoLog(object, length, &written, log.data());
    // Cuts off the terminating zero, and the clamp keeps an unexpected count from growing the
    // string or turning into a huge size.
    log.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, length)));
    return log;
}

// ---- Binary cache ----

bool GLShaderManager::CacheUsable() const {
    // Without a home path the cache would land in the current directory.
    return settings.glslCache && settings.shaderPath.empty() && shaderKind == ShaderKind::BUILTIN && features.getProgramBinaryAvailable &&
           !FS::GetHomePath().empty();
}

namespace {
// The macro types are listed in registration order because a file is named by its macro bits. If
// macros are added or reordered, the same number means another combination, and the differing key
// rejects the old file.
GLSL::ProgramCacheKey CacheKey(const GLShader* shader, uint32_t driverHash) {
    GLSL::ProgramCacheKey key{shader->sourceChecksum, driverHash, {}};
    for (const GLCompileMacro* macro : shader->macroList) key.macroTypes.push_back(macro->Type());
    return key;
}
} // namespace

// Reads and checks one cache file without logging; the findings are kept in the build. A missing
// or unreadable file counts as not cached, and the program is then compiled.
void GLShaderManager::ReadCacheFile(PermutationBuild& build, uint32_t index) {
    if (!CacheUsable() || cacheInvalidated) return;
    std::string path = GLSL::CacheFileName(build.shader->name, index);
    std::error_code err;
    FS::File file = FS::HomePath::OpenMode(path, FS::MODE_READ, err);
    if (err) return;
    build.cacheFile = file.ReadAll(err);
    if (err) return;
    switch (GLSL::CheckCacheFile(build.cacheFile, CacheKey(build.shader, driverHash), build.cacheHeader)) {
    case GLSL::CacheCheck::USABLE: build.cached = true; return;
    case GLSL::CacheCheck::STALE_DRIVER:
        build.invalidatedCache = true;
        // One file from another driver is taken as a sign for the rest, so later calls return at
        // the top without opening theirs.
        cacheInvalidated = true;
        break;
    case GLSL::CacheCheck::WRONG_SIZE: build.wrongSizePath = path; break;
    // Other results are plain misses: nothing is reported and the program is compiled and saved
    // again.
    default: break;
    }
    build.cacheFile.clear();
}

// Kept apart from the reading, because the bulk build reads its files up front but reports each
// finding at that build's turn.
void GLShaderManager::SayCacheFindings(const PermutationBuild& build) {
    if (build.invalidatedCache) Log::Notice("Invalidating shader binary cache");
    if (!build.wrongSizePath.empty()) Log::Warn("Shader cache %s has wrong size", build.wrongSizePath);
}

bool GLShaderManager::LinkCachedBinary(PermutationBuild& build) const {
    build.program = glCreateProgram();
    // The binary follows the header within the file, hence the offset by its size.
    glProgramBinary(build.program, build.cacheHeader.binaryFormat, build.cacheFile.data() + sizeof(build.cacheHeader),
                    static_cast<GLsizei>(build.cacheHeader.binaryLength));
    // Swapping with an empty string frees the memory, which clear would keep reserved.
    std::string().swap(build.cacheFile);
    GLint linked = GL_FALSE;
    glGetProgramiv(build.program, GL_LINK_STATUS, &linked);
    // A driver may refuse a binary it made itself, for instance after an update, and shows that in
    // the link status. The program name stays in the build either way, so the caller must delete
    // it on false.
    return linked == GL_TRUE;
}

bool GLShaderManager::LoadCachedPermutation(GLShader* shader, uint32_t index, GLPermutation& permutation) {
    PermutationBuild build;
    build.shader = shader;
    ReadCacheFile(build, index);
    SayCacheFindings(build);
    if (!build.cached) return false;
    bool linked = LinkCachedBinary(build);
    // Stored even when the link failed, so that InitPermutation can delete the refused program
    // before it makes a new one.
    permutation.program = build.program;
    GL_CheckErrorsOffThread();
    return linked;
}

void GLShaderManager::ReadProgramBinary(uint32_t program, uint32_t& format, std::string& binary) const {
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // With no binary on offer both outputs stay as they were. The callers pass an empty string,
    // which WriteCacheFile then skips.
    if (length <= 0) return;
    binary.assign(static_cast<std::size_t>(length), '\0');
    GLenum binaryFormat = 0;
    GLsizei written = 0;
    glGetProgramBinary(program, length, &written, &binaryFormat, binary.data());
    binary.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, length)));
    format = binaryFormat;
}

void GLShaderManager::WriteCacheFile(GLShader* shader, uint32_t index, uint32_t format, const std::string& binary) {
    // A cache found stale does not stop the writing: rebuilt programs replace the old files, which
    // carry the same names.
    if (!CacheUsable() || binary.empty()) return;
    std::string file = GLSL::MakeCacheFile(CacheKey(shader, driverHash), format, binary);
    FS_WriteFile(GLSL::CacheFileName(shader->name, index).c_str(), file.data(), static_cast<int>(file.size()));
}

void GLShaderManager::SaveCachedPermutation(GLShader* shader, uint32_t index, const GLPermutation& permutation) {
    // Tested here as well as in WriteCacheFile, to avoid fetching a binary that would not be
    // stored.
    if (!CacheUsable()) return;
    uint32_t format = 0;
    std::string binary;
    ReadProgramBinary(permutation.program, format, binary);
    WriteCacheFile(shader, index, format, binary);
}

// ---- Shutdown ----

void GLShaderManager::ShutdownPrograms() {
    // Destroying the shaders deletes their GL objects, so the context must still be alive at this
    // point.
    programList.clear();
    for (uint32_t object : deformShaders) glDeleteShader(object);
    deformShaders.clear();
    // The map holds positions in deformShaders, so the two are emptied together. The next shader
    // registered becomes deform 0 again.
    deformIndexByText.clear();
    // The queue holds plain pointers to shaders, which must not outlast the shaders themselves.
    buildQueue.clear();
    buildMsec = 0;
    // GL puts off deleting a program while it is current, so unbinding lets the last one go.
    GLSL_UseProgram(nullptr);
}

GLShaderManager::~GLShaderManager() {
    // GL objects die with the context; the process-wide manager only forgets them at exit.
    for (auto& program : programList) {
        // Blank records hold no object names, so the GLShader destructors that follow make no GL
        // calls.
        for (GLPermutation& permutation : program->permutationTable) permutation = GLPermutation();
    }
}
