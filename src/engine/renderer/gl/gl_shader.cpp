#include "renderer/gl/gl_shader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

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

GLShaderManager gl_shaderManager;

namespace {

const char* const deformGenerators[] = {"DSTEP_NONE", "DSTEP_SIN", "DSTEP_SQUARE", "DSTEP_TRIANGLE",
                                        "DSTEP_SAWTOOTH", "DSTEP_INV_SAWTOOTH", "DSTEP_NOISE"};

const char* GeneratorName(int func) {
    if (func < 0 || func > 6) return deformGenerators[0];
    return deformGenerators[func];
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

void CheckErrors() {
    if (!glConfig.smpActive) GL_CheckErrors();
}

} // namespace

void GLSL_UseProgram(GLPermutation* permutation) {
    if (permutation) GL_UseProgram(permutation);
    else GL_BindNullProgram();
}

GLuint GL_ProgramName(const shaderProgram_t* program) { return program ? program->program : 0; }

// ---- Compile macros ----

bool GLSL_VertexSkinningMissing(const GLShader* shader) { return !shader->manager->features.vboVertexSkinningAvailable; }

GLCompileMacro::GLCompileMacro(GLShader* shader_) : bit(0), shader(shader_) {
    if (shader_->macroList.size() >= MAX_SHADER_MACROS) {
        Sys::Drop("Can't register more than %u compile macros for a single shader", static_cast<unsigned>(MAX_SHADER_MACROS));
    }
    bit = 1u << shader_->macroList.size();
    shader_->macroList.push_back(this);
}

bool GLCompileMacro::ConflictsWithEnabled(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }
bool GLCompileMacro::RequirementMissing(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }

bool GLCompileMacro::AnyEnabledOfType(uint32_t mask, const std::vector<GLCompileMacro*>& macros,
                                      std::initializer_list<GLCompileMacroType> types) const {
    for (const GLCompileMacro* macro : macros) {
        if (!(macro->Bit() & mask)) continue;
        if (std::find(types.begin(), types.end(), macro->Type()) != types.end()) return true;
    }
    return false;
}

void GLCompileMacro::Toggle(bool enable) {
    if (enable) shader->enabledMacros |= bit;
    else shader->enabledMacros &= ~bit;
}

// ---- GLShader ----

GLShader::GLShader(std::string name_, std::string sourceName_, GLShaderManager* manager_)
    : name(std::move(name_)), sourceName(std::move(sourceName_)), manager(manager_) {}

GLShader::GLShader(std::string name_, uint32_t requiredAttribBits_, bool hasVertexStage_, bool hasFragmentStage_, bool hasComputeStage_,
                   GLShaderManager* manager_)
    : name(name_), sourceName(name_), requiredAttribBits(requiredAttribBits_), manager(manager_),
      hasVertexStage(hasVertexStage_), hasFragmentStage(hasFragmentStage_), hasComputeStage(hasComputeStage_) {}

GLShader::~GLShader() {
    for (GLPermutation& permutation : permutationTable) {
        if (permutation.program) glDeleteProgram(permutation.program);
        if (permutation.vertexShader) glDeleteShader(permutation.vertexShader);
        if (permutation.fragmentShader) glDeleteShader(permutation.fragmentShader);
        if (permutation.computeShader) glDeleteShader(permutation.computeShader);
    }
}

bool GLShader::GetCompileMacros(uint32_t permutationBits, std::string& text) const {
    text.clear();
    for (const GLCompileMacro* macro : macroList) {
        if (!(permutationBits & macro->Bit())) continue;
        if (macro->ConflictsWithEnabled(permutationBits, macroList) || macro->RequirementMissing(permutationBits, macroList)) {
            return false;
        }
        text += macro->Name();
        text += ' ';
    }
    return true;
}

namespace {
GLPermutation& RequirePermutation(GLShader* shader, int deformIndex) {
    uint32_t bits = shader->EnabledMacroBits();
    uint32_t index = shader->PermutationIndex(bits, deformIndex);
    if (index >= shader->permutationTable.size() || !shader->permutationTable[index].program) {
        shader->manager->InitPermutation(shader, bits, deformIndex);
    }
    if (index >= shader->permutationTable.size() || !shader->permutationTable[index].program) {
        std::string macros;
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
        if (!shader->manager->fatalShaderErrors) throw;
        Sys::Error(std::string(error.what()));
    }
}
} // namespace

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

uint32_t GLShader::GetProgram(int deformIndex) { return PermutationOrFatal(this, deformIndex).program; }

void GLShader::SetRequiredVertexAttribs() {
    uint32_t bits = requiredAttribBits | runtimeAttribBits;
    for (const GLCompileMacro* macro : macroList) {
        if (enabledMacros & macro->Bit()) bits |= macro->RequiredAttribs();
    }
    GL_VertexAttribPointers(bits);
}

uint32_t* GLShader::WriteUniformsToBuffer(uint32_t* pointer) {
    auto* bytes = reinterpret_cast<std::byte*>(pointer);
    for (GLUniform* uniform : uniformList) {
        if (!uniform->IsGlobal()) bytes = uniform->WriteValue(bytes);
    }
    return reinterpret_cast<uint32_t*>(bytes);
}

// ---- Deform programs ----

std::string GLSL_DeformStepText(const GLDeformStage_t* stages, int count) {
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
            text += Str::Sprintf("DSTEP_NOISE(0.0, 0.0, %f) ", d.wave.frequency);
            text += Str::Sprintf("DSTEP_MODIFY_NORM(0.0, %f, 1.0) ", static_cast<float>(d.wave.amplitude * 0.98f));
            break;
        case GLDeformStage_t::BULGE:
            text += "DSTEP_LOAD_TC(1.0, 0.0, 0.0) ";
            text += Str::Sprintf("DSTEP_SIN(0.0, %f, %f) ", d.bulgeWidth, static_cast<float>(d.bulgeSpeed * 0.001f));
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += Str::Sprintf("DSTEP_MODIFY_POS(0.0, %f, 1.0) ", d.bulgeHeight);
            break;
        case GLDeformStage_t::MOVE:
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
        default:
            break;
        }
    }
    return text;
}

int GLShaderManager::RegisterDeformShader(const GLDeformStage_t* stages, int count) {
    std::string steps = GLSL_DeformStepText(stages, count);
    auto it = deformIndexByText.find(steps);
    if (it != deformIndexByText.end()) return it->second - 1;
    std::string source = steps + "\n#line 0\n" + LoadShaderText("deformVertexes_vp.glsl");
    const GLHeader* stageHeaders[] = {&headers[GLVersionDeclaration], &headers[GLVertexHeader]};
    uint32_t object = CompileShader("deformVertexes", source, stageHeaders, 2, GL_VERTEX_SHADER);
    deformShaders.push_back(object);
    deformIndexByText[steps] = static_cast<int>(deformShaders.size());
    return static_cast<int>(deformShaders.size()) - 1;
}

// ---- Sources and headers ----

std::string GLShaderManager::LoadShaderText(const std::string& fileName) const {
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
    const std::string* builtin = GLSL::LookupEmbeddedSource(fileName);
    std::string builtinText = builtin ? *builtin : std::string();
    GLSL::NormalizeLineEnds(text);
    GLSL::NormalizeLineEnds(builtinText);
    if (text.size() == builtinText.size()) {
        if (text.empty()) throw ShaderException(Str::Sprintf("Shader from file is empty: %s", path));
        if (text == builtinText) return text;
    }
    Log::Warn("Note shader file differs from built-in shader: %s", path);
    if (text.empty()) throw ShaderException(Str::Sprintf("Shader from file is empty: %s", path));
    return text;
}

std::string GLShaderManager::ExpandIncludes(std::string_view text, int firstLine, std::string_view fileName) const {
    return GLSL::ExpandIncludes(text, firstLine, [this](const std::string& name) { return LoadShaderText(name); }, fileName);
}

void GLShaderManager::BuildHeaders() { headers = GLSL::BuildHeaders(features, settings, maxSurfaceCommands, this); }

void GLShaderManager::RebuildWorldHeader(int surfaceCommands) {
    maxSurfaceCommands = surfaceCommands;
    headers[GLWorldHeader] = GLSL::MakeHeader("GLWorldHeader", GLSL::BuildWorldHeaderText(surfaceCommands), this);
}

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
                if (remaining[i]->Std430Alignment() > remaining[best]->Std430Alignment()) best = i;
                if (remaining[best]->Std430Alignment() == 4) break;
            }
            GLUniform* uniform = remaining[best];
            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
            uint32_t size = uniform->Std430Size();
            if (uniform->Components()) words += static_cast<uint32_t>(uniform->Components()) * (size == 3 ? 4 : size);
            else words += size == 3 ? 4 : size;
            greatestAlignment = std::max(greatestAlignment, uniform->Std430Alignment());
            ordered.push_back(uniform);
        }
        shader->materialStructWords = words;
        shader->materialStructPadding = greatestAlignment ? (greatestAlignment - words % greatestAlignment) % greatestAlignment : 0;
        ordered.insert(ordered.end(), globals.begin(), globals.end());
        shader->uniformList = std::move(ordered);
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < shader->uniformList.size(); ++i) {
        shader->uniformList[i]->locationIndex = i;
        shader->uniformList[i]->storageOffset = offset;
        offset += shader->uniformList[i]->ValueSize();
    }
    shader->uniformStorageSize = offset;
    for (std::size_t i = 0; i < shader->blockList.size(); ++i) shader->blockList[i]->blockIndex = i;
}

void GLShaderManager::InitShader(GLShader* shader) {
    shader->permutationTable.clear();
    shader->permutationTable.resize(std::size_t(1) << shader->macroList.size());
    GLSL_LayoutUniforms(shader);

    auto lineCount = [this](uint32_t stageType) {
        int count = 0;
        for (const GLHeader* header : StageHeaders(stageType)) count += header->lineCount;
        return count;
    };
    auto load = [&](const char* suffix, uint32_t stageType) {
        char fileName[64];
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
        structText += "  " + (uniform->IsTexture() ? std::string("uvec2") : uniform->TypeName()) + " " + uniform->Name() +
                      arraySuffix(uniform) + ";\n";
        // std430 gives a vec3 the room of a vec4.
        if (uniform->TypeName() == "vec3") structText += "  int " + uniform->Name() + "_padding;\n";
        defines += "#define " + uniform->Name();
        if (uniform->IsTexture()) defines += "_initial uvec2(";
        defines += " materials[baseInstance]." + uniform->Name();
        if (uniform->IsTexture()) defines += " )";
        defines += "\n";
    }
    for (uint32_t i = 0; i < shader->materialStructPadding; ++i) structText += Str::Sprintf("  int material_padding%u;\n", i);
    structText += "};\n\n";

    std::string remaining;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        std::string_view line(source.data() + start, (end == std::string::npos ? source.size() : end) - start);
        start = end == std::string::npos ? source.size() : end + 1;
        if (line.find("uniform") != std::string_view::npos && line.find(';') != std::string_view::npos) continue;
        remaining.append(line);
        remaining += '\n';
    }
    return "#define USE_MATERIAL_SYSTEM\n" + structText + block + defines + globals + "\n" + remaining;
}

void GLShaderManager::BuildPendingShaders() {
    while (!buildQueue.empty()) {
        GLShader* shader = buildQueue.front();
        uint32_t combinations = 1u << shader->macroList.size();
        for (uint32_t bits = 0; bits < combinations; ++bits) InitPermutation(shader, bits, 0);
        buildQueue.pop_front();
    }
    Log::Notice("glsl shaders took %d msec to build", buildMsec);
}

// ---- Building one permutation ----

bool GLShaderManager::FeatureExcluded(const std::string& macros) const {
    for (const std::string& word : SplitWords(macros)) {
        if ((word == "USE_DELUXE_MAPPING" || word == "USE_GRID_DELUXE_MAPPING") && !features.deluxeMapping) return true;
        if (word == "USE_PHYSICAL_MAPPING" && !features.physicalMapping) return true;
        if (word == "USE_REFLECTIVE_SPECULAR" && !features.specularMapping) return true;
        if (word == "USE_RELIEF_MAPPING" && !features.reliefMapping) return true;
        if (word == "USE_HEIGHTMAP_IN_NORMALMAP" && !features.reliefMapping && !features.normalMapping) return true;
    }
    return false;
}

namespace {
bool HasStageShaders(const GLShader* shader, const GLPermutation& permutation) {
    return (!shader->hasVertexStage || permutation.vertexShader) && (!shader->hasFragmentStage || permutation.fragmentShader) &&
           (!shader->hasComputeStage || permutation.computeShader);
}

void DeleteStageShaders(GLPermutation& permutation) {
    for (uint32_t* object : {&permutation.vertexShader, &permutation.fragmentShader, &permutation.computeShader}) {
        if (*object) glDeleteShader(*object);
        *object = 0;
    }
}
} // namespace

void GLShaderManager::InitPermutation(GLShader* shader, uint32_t macroBits, int deformIndex) {
    int start = Sys::Milliseconds();
    uint32_t index = shader->PermutationIndex(macroBits, deformIndex);
    if (index < shader->permutationTable.size() && shader->permutationTable[index].program) return;
    if (deformIndex < 0 || static_cast<std::size_t>(deformIndex) >= deformShaders.size()) return;
    std::string macros;
    if (!shader->GetCompileMacros(macroBits, macros)) return;
    shader->AppendExtraMacros(macros);
    if (FeatureExcluded(macros)) return;
    if (index >= shader->permutationTable.size()) shader->permutationTable.resize(std::size_t(deformIndex + 1) << shader->macroList.size());
    GLPermutation& permutation = shader->permutationTable[index];
    permutation.attribBits = shader->requiredAttribBits;

    auto bindAttributes = [](uint32_t program) {
        for (uint32_t i = 0; i < 7; ++i) glBindAttribLocation(program, i, attributeNames[i]);
    };
    // A linked program needs no shader objects: once linked they are detached, so that the driver can free
    // their sources, logs and compiled code. Those of a macro set with deform variants are kept in its
    // deform-0 record, where every variant reuses them; the shared deform shaders belong to the manager.
    auto detachShaders = [&](uint32_t program, const GLPermutation& stages) {
        if (shader->hasVertexStage) {
            glDetachShader(program, stages.vertexShader);
            glDetachShader(program, deformShaders[static_cast<std::size_t>(deformIndex)]);
        }
        if (shader->hasFragmentStage) glDetachShader(program, stages.fragmentShader);
        if (shader->hasComputeStage) glDetachShader(program, stages.computeShader);
    };
    if (deformIndex == 0) {
        if (!LoadCachedPermutation(shader, index, permutation)) {
            // Shaders already compiled for a deform variant are reused and stay for the others.
            bool compiled = !HasStageShaders(shader, permutation);
            if (compiled) CompilePermutation(shader, permutation, macros);
            if (permutation.program) glDeleteProgram(permutation.program);
            permutation.program = glCreateProgram();
            if (shader->hasVertexStage) {
                glAttachShader(permutation.program, permutation.vertexShader);
                glAttachShader(permutation.program, deformShaders[0]);
            }
            if (shader->hasFragmentStage) glAttachShader(permutation.program, permutation.fragmentShader);
            if (shader->hasComputeStage) glAttachShader(permutation.program, permutation.computeShader);
            bindAttributes(permutation.program);
            LinkProgram(permutation.program);
            SaveCachedPermutation(shader, index, permutation);
            detachShaders(permutation.program, permutation);
            if (compiled) DeleteStageShaders(permutation);
        }
    } else {
        GLPermutation& base = shader->permutationTable[macroBits];
        if (!HasStageShaders(shader, base)) CompilePermutation(shader, base, macros);
        permutation.program = glCreateProgram();
        if (shader->hasVertexStage) {
            glAttachShader(permutation.program, base.vertexShader);
            glAttachShader(permutation.program, deformShaders[static_cast<std::size_t>(deformIndex)]);
        }
        if (shader->hasFragmentStage) glAttachShader(permutation.program, base.fragmentShader);
        bindAttributes(permutation.program);
        LinkProgram(permutation.program);
        detachShaders(permutation.program, base);
    }
    LookupUniforms(shader, permutation);
    GLSL_UseProgram(&permutation);
    shader->SetSamplerUnits(permutation);
    GLSL_UseProgram(nullptr);
    CheckErrors();
    buildMsec += Sys::Milliseconds() - start;
}

void GLShaderManager::LookupUniforms(GLShader* shader, GLPermutation& permutation) {
    permutation.uniformLocations = std::make_unique<int32_t[]>(shader->uniformList.size());
    permutation.uniformStorage = std::make_unique<std::byte[]>(shader->uniformStorageSize);
    for (std::size_t i = 0; i < shader->uniformList.size(); ++i) {
        permutation.uniformLocations[i] = glGetUniformLocation(permutation.program, shader->uniformList[i]->Name().c_str());
    }
    if (features.uniformBufferObjectAvailable) {
        permutation.blockIndexes = std::make_unique<int32_t[]>(shader->blockList.size());
        for (std::size_t i = 0; i < shader->blockList.size(); ++i) {
            permutation.blockIndexes[i] = static_cast<int32_t>(glGetUniformBlockIndex(permutation.program, shader->blockList[i]->Name().c_str()));
        }
    }
}

void GLShaderManager::CompilePermutation(GLShader* shader, GLPermutation& permutation, const std::string& macros) {
    std::string defines;
    for (const std::string& word : SplitWords(macros)) defines += Str::Sprintf("#ifndef %s\n#define %s 1\n#endif\n", word, word);
    Log::Debug("building %s shader permutation with macro: %s", shader->sourceName, macros.empty() ? std::string("none") : macros);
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
    uint32_t object = glCreateShader(stageType);
    std::vector<const char*> texts;
    std::vector<GLint> lengths;
    for (int i = 0; i < headerCount; ++i) {
        texts.push_back(stageHeaders[i]->text.data());
        lengths.push_back(static_cast<GLint>(stageHeaders[i]->text.size()));
    }
    texts.push_back(source.data());
    lengths.push_back(static_cast<GLint>(source.size()));
    CheckErrors();
    glShaderSource(object, static_cast<GLsizei>(texts.size()), texts.data(), lengths.data());
    glCompileShader(object);
    CheckErrors();
    GLint compiled = GL_FALSE;
    glGetShaderiv(object, GL_COMPILE_STATUS, &compiled);
    if (compiled) return object;

    std::string log = GetInfoLog(object);
    bool unknownFormat = false;
    std::vector<CompileError> errors = GLSL::ParseCompileLog(features.driverVendor, log, unknownFormat);
    if (unknownFormat) Log::Warn("Unable to parse shader info log errors: unknown format");
    GLint sourceLength = 0;
    glGetShaderiv(object, GL_SHADER_SOURCE_LENGTH, &sourceLength);
    std::string received(static_cast<std::size_t>(std::max(sourceLength, 1)), '\0');
    GLsizei written = 0;
    glGetShaderSource(object, static_cast<GLsizei>(received.size()), &written, received.data());
    received.resize(static_cast<std::size_t>(std::max(written, 0)));
    Log::Warn("Source for shader program %s:\n%s", name, GLSL::AnnotateSource(received, errors));
    Log::Warn("Compile log:\n%s", log);
    glDeleteShader(object);
    const char* stage = stageType == GL_VERTEX_SHADER ? "vertex" : stageType == GL_FRAGMENT_SHADER ? "fragment" : "compute";
    throw ShaderException(Str::Sprintf("Couldn't compile %s shader: %s", stage, name));
}

void GLShaderManager::LinkProgram(uint32_t program) {
    if (features.getProgramBinaryAvailable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return;
    Log::Warn("Link log:");
    Log::Warn(GetInfoLog(program));
    throw ShaderException("Shaders failed to link!");
}

std::string GLShaderManager::GetInfoLog(uint32_t object) const {
    GLint length = 0;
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
GLSL::ProgramCacheKey CacheKey(const GLShader* shader, uint32_t driverHash) {
    GLSL::ProgramCacheKey key{shader->sourceChecksum, driverHash, {}};
    for (const GLCompileMacro* macro : shader->macroList) key.macroTypes.push_back(macro->Type());
    return key;
}
} // namespace

bool GLShaderManager::LoadCachedPermutation(GLShader* shader, uint32_t index, GLPermutation& permutation) {
    if (!CacheUsable() || cacheInvalidated) return false;
    std::string path = GLSL::CacheFileName(shader->name, index);
    std::error_code err;
    FS::File file = FS::HomePath::OpenMode(path, FS::MODE_READ, err);
    if (err) return false;
    std::string bytes = file.ReadAll(err);
    if (err) return false;
    ProgramCacheHeader header;
    switch (GLSL::CheckCacheFile(bytes, CacheKey(shader, driverHash), header)) {
    case GLSL::CacheCheck::USABLE: break;
    case GLSL::CacheCheck::STALE_DRIVER:
        Log::Notice("Invalidating shader binary cache");
        cacheInvalidated = true;
        return false;
    case GLSL::CacheCheck::WRONG_SIZE:
        Log::Warn("Shader cache %s has wrong size", path);
        return false;
    default: return false;
    }
    permutation.program = glCreateProgram();
    glProgramBinary(permutation.program, header.binaryFormat, bytes.data() + sizeof(header), static_cast<GLsizei>(header.binaryLength));
    GLint linked = GL_FALSE;
    glGetProgramiv(permutation.program, GL_LINK_STATUS, &linked);
    CheckErrors();
    return linked == GL_TRUE;
}

void GLShaderManager::SaveCachedPermutation(GLShader* shader, uint32_t index, const GLPermutation& permutation) {
    if (!CacheUsable()) return;
    GLint length = 0;
    glGetProgramiv(permutation.program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    std::string binary(static_cast<std::size_t>(length), '\0');
    GLenum format = 0;
    GLsizei written = 0;
    glGetProgramBinary(permutation.program, length, &written, &format, binary.data());
    binary.resize(static_cast<std::size_t>(std::clamp<GLsizei>(written, 0, length)));
    std::string file = GLSL::MakeCacheFile(CacheKey(shader, driverHash), format, binary);
    FS_WriteFile(GLSL::CacheFileName(shader->name, index).c_str(), file.data(), static_cast<int>(file.size()));
}

// ---- Shutdown ----

void GLShaderManager::ShutdownPrograms() {
    programList.clear();
    for (uint32_t object : deformShaders) glDeleteShader(object);
    deformShaders.clear();
    deformIndexByText.clear();
    buildQueue.clear();
    buildMsec = 0;
    GLSL_UseProgram(nullptr);
}

GLShaderManager::~GLShaderManager() {
    // GL objects die with the context; the process-wide manager only forgets them at exit.
    for (auto& program : programList) {
        for (GLPermutation& permutation : program->permutationTable) permutation = GLPermutation();
    }
}
