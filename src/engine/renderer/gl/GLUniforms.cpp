// The uniform kinds: cached GL writes per permutation, and material values for material programs.
#include <cstring>

#include <GL/glew.h>

#include "common/Sprintf.h"
#include "renderer/gl/GL.h"
#include "renderer/gl/gl_shader.h"

namespace {
// GLimp_LogComment takes a C string; the text only has to live until that call returns, as every
// caller passes a temporary.
void LogComment(const std::string& text) { GLimp_LogComment(text.c_str()); }
} // namespace

// Returns true when the caller must upload, after storing the new values in the slot. The
// comparison is by float value: 0.0 and -0.0 count as equal and skip the upload, while a NaN
// equals nothing and is written every time. The count must not exceed 16, the size of the local
// copy.
bool GLSL_UpdateCachedFloats(std::byte* slot, const float* values, int count) {
    float cached[16];
    std::memcpy(cached, slot, sizeof(float) * count);
    bool same = true;
    for (int i = 0; i < count; ++i) same = same && cached[i] == values[i];
    if (same) return false;
    std::memcpy(slot, values, sizeof(float) * count);
    return true;
}

// Byte comparison, exact for integers; for floats it treats 0.0 and -0.0 as different and a NaN
// with the same bits as unchanged. The slot must hold at least size bytes.
bool GLSL_UpdateCachedBytes(std::byte* slot, const void* value, std::size_t size) {
    if (std::memcmp(slot, value, size) == 0) return false;
    std::memcpy(slot, value, size);
    return true;
}

// Registers the new object with its shader by raw pointer, so it must stay at this address for as
// long as the shader uses its uniformList.
GLUniform::GLUniform(GLShader* shader_, const char* name_, const char* type_, uint32_t std430Size_,
                     uint32_t std430Alignment_, bool global_, int components_, bool isTexture_)
    : shader(shader_), name(name_), type(type_), std430Size(std430Size_), std430Alignment(std430Alignment_),
      global(global_), components(components_), isTexture(isTexture_) {
    shader_->uniformList.push_back(this);
    if (isTexture_) ++shader_->textureUniformCount;
}

// Picks between the two paths of the setters. True means the value stays in the object until
// WriteValue copies it into a buffer; false means it goes to GL at once. A global uniform takes
// the GL path even in a material program.
bool GLUniform::KeepsMaterialValue() const { return shader->isMaterialProgram && !global; }

// Looks the location up in the bound permutation, as each one has its own table. Without one the
// answer is -1, which the glUniform calls silently ignore.
int GLUniform::Location() const {
    if (!shader->boundPermutation || !shader->boundPermutation->uniformLocations) return -1;
    return shader->boundPermutation->uniformLocations[locationIndex];
}

// The cache lives in the permutation because GL keeps uniform values per program object. Switching
// permutations therefore leaves each cache in step with its own program. On nullptr the cached
// setters return without uploading.
std::byte* GLUniform::CacheSlot() const {
    if (!shader->boundPermutation || !shader->boundPermutation->uniformStorage) return nullptr;
    return shader->boundPermutation->uniformStorage.get() + storageOffset;
}

bool GLUniform::LogEnabled() const { return R_LogFileEnabled(); }

// The cached setters share this order: log, keep the value for a material program, compare with
// the slot, then upload. The slot is updated before the glUniform call, which writes to the
// program in use, so the bound permutation must be that program or cache and GL would disagree.
void GLUniform1i::SetValue(int value) {
    if (LogEnabled()) LogComment(Str::Sprintf("GLSL_SetUniform1i( %s, shader: %s, value: %d ) ---\n", name, shader->name, value));
    if (KeepsMaterialValue()) { currentValue = value; return; }
    std::byte* slot = CacheSlot();
    if (!slot || !GLSL_UpdateCachedBytes(slot, &value, sizeof(value))) return;
    glUniform1i(Location(), value);
}
// Returns the position after the written value, so the calls of several uniforms can be chained
// through one buffer.
std::byte* GLUniform1i::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, &currentValue, 4);
    return buffer + 4;
}

void GLUniform1ui::SetValue(uint32_t value) {
    if (LogEnabled()) LogComment(Str::Sprintf("GLSL_SetUniform1i( %s, shader: %s, value: %d ) ---\n", name, shader->name, value));
    if (KeepsMaterialValue()) { currentValue = value; return; }
    std::byte* slot = CacheSlot();
    if (!slot || !GLSL_UpdateCachedBytes(slot, &value, sizeof(value))) return;
    glUniform1ui(Location(), value);
}
std::byte* GLUniform1ui::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, &currentValue, 4);
    return buffer + 4;
}

// GL sets a bool uniform through an integer call, so the value is widened to 32 bits first, and
// the cache slot compares those four bytes.
void GLUniform1Bool::SetValue(bool value) {
    if (LogEnabled()) LogComment(Str::Sprintf("GLSL_SetUniform1i( %s, shader: %s, value: %d ) ---\n", name, shader->name, value ? 1 : 0));
    if (KeepsMaterialValue()) { currentValue = value; return; }
    std::byte* slot = CacheSlot();
    int32_t asInt = value ? 1 : 0;
    if (!slot || !GLSL_UpdateCachedBytes(slot, &asInt, sizeof(asInt))) return;
    glUniform1i(Location(), asInt);
}
std::byte* GLUniform1Bool::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, &currentValue, 1);
    return buffer + 4;
}

void GLUniform1f::SetValue(float value) {
    if (LogEnabled()) LogComment(Str::Sprintf("GLSL_SetUniform1f( %s, shader: %s, value: %f ) ---\n", name, shader->name, value));
    if (KeepsMaterialValue()) { currentValue = value; return; }
    std::byte* slot = CacheSlot();
    if (!slot || !GLSL_UpdateCachedFloats(slot, &value, 1)) return;
    glUniform1f(Location(), value);
}
std::byte* GLUniform1f::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, &currentValue, 4);
    return buffer + 4;
}

void GLUniform2f::SetValue(const float value[2]) {
    if (LogEnabled()) LogComment(Str::Sprintf("GLSL_SetUniform2f( %s, shader: %s, value: [ %f, %f ] ) ---\n", name, shader->name, value[0], value[1]));
    if (KeepsMaterialValue()) { std::memcpy(currentValue, value, 8); return; }
    std::byte* slot = CacheSlot();
    if (!slot || !GLSL_UpdateCachedFloats(slot, value, 2)) return;
    glUniform2f(Location(), value[0], value[1]);
}
std::byte* GLUniform2f::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, currentValue, 8);
    return buffer + 8;
}

void GLUniform3f::SetValue(const float value[3]) {
    if (LogEnabled()) {
        LogComment(Str::Sprintf("GLSL_SetUniform3f( %s, shader: %s, value: [ %f, %f, %f ] ) ---\n", name, shader->name,
                                value[0], value[1], value[2]));
    }
    if (KeepsMaterialValue()) { std::memcpy(currentValue, value, 12); return; }
    std::byte* slot = CacheSlot();
    if (!slot || !GLSL_UpdateCachedFloats(slot, value, 3)) return;
    glUniform3f(Location(), value[0], value[1], value[2]);
}
// Copies 12 bytes but moves on by 16, leaving the fourth word as padding: a vec3 written at byte
// 32 puts the next uniform at byte 48.
std::byte* GLUniform3f::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, currentValue, 12);
    return buffer + 16;
}

void GLUniform4f::SetValue(const float value[4]) {
    if (LogEnabled()) {
        LogComment(Str::Sprintf("GLSL_SetUniform4f( %s, shader: %s, value: [ %f, %f, %f, %f ] ) ---\n", name,
                                shader->name, value[0], value[1], value[2], value[3]));
    }
    if (KeepsMaterialValue()) { std::memcpy(currentValue, value, 16); return; }
    std::byte* slot = CacheSlot();
    // Compared by bytes, unlike the smaller float vectors, so a change from 0.0 to -0.0 is
    // uploaded here.
    if (!slot || !GLSL_UpdateCachedBytes(slot, value, 16)) return;
    glUniform4f(Location(), value[0], value[1], value[2], value[3]);
}
std::byte* GLUniform4f::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, currentValue, 16);
    return buffer + 16;
}

// Array values bypass the cache, so each call with a bound permutation uploads.
void GLUniform4fv::SetValue(int count, const float* vectors) {
    if (LogEnabled()) LogComment(Str::Sprintf("GLSL_SetUniform4fv( %s, shader: %s, numV: %d ) ---\n", name, shader->name, count));
    // Limits the count to the declared array size: with 4 components, 6 becomes 4 and -1 becomes
    // 0. It must come before the copy and the upload, which both rely on it.
    if (count < 0 || count > components) count = count < 0 ? 0 : components;
    if (KeepsMaterialValue()) { currentValue.assign(vectors, vectors + 4 * count); return; }
    if (!shader->boundPermutation) return;
    glUniform4fv(Location(), count, vectors);
}
// Copies as many vectors as were last set but steps over the whole declared array, so later
// uniforms keep their offsets. With 4 components and 2 stored vectors, 32 bytes are copied and the
// pointer moves by 64.
std::byte* GLUniform4fv::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, currentValue.data(), currentValue.size() * sizeof(float));
    return buffer + static_cast<std::size_t>(components) * 16;
}

// Starts as the identity matrix: indices 0, 5, 10 and 15 are the diagonal.
GLUniformMatrix4f::GLUniformMatrix4f(GLShader* s, const char* n, bool global_) : GLUniform(s, n, "mat4", 16, 4, global_) {
    for (int i = 0; i < 16; ++i) currentValue[i] = i % 5 == 0 ? 1.0f : 0.0f;
}
void GLUniformMatrix4f::SetValue(bool transpose, const float matrix[16]) {
    if (LogEnabled()) {
        std::string values;
        for (int i = 0; i < 16; ++i) values += Str::Sprintf(i ? ", %f" : "%f", matrix[i]);
        LogComment(Str::Sprintf("GLSL_SetUniformMatrix4f( %s, shader: %s, transpose: %d, [ %s ] ) ---\n", name,
                                shader->name, transpose ? 1 : 0, values));
    }
    if (KeepsMaterialValue()) { std::memcpy(currentValue, matrix, 64); return; }
    std::byte* slot = CacheSlot();
    if (!slot || !GLSL_UpdateCachedFloats(slot, matrix, 16)) return;
    glUniformMatrix4fv(Location(), 1, transpose ? GL_TRUE : GL_FALSE, matrix);
}
std::byte* GLUniformMatrix4f::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, currentValue, 64);
    return buffer + 64;
}

// Works like the vec4 array, with no cache and a clamped count, but count is in matrices of 16
// floats each.
void GLUniformMatrix4fv::SetValue(int count, bool transpose, const float* matrices) {
    if (LogEnabled()) {
        LogComment(Str::Sprintf("GLSL_SetUniformMatrix4fv( %s, shader: %s, numMatrices: %d, transpose: %d ) ---\n", name,
                                shader->name, count, transpose ? 1 : 0));
    }
    if (count < 0 || count > components) count = count < 0 ? 0 : components;
    if (KeepsMaterialValue()) { currentValue.assign(matrices, matrices + 16 * count); return; }
    if (!shader->boundPermutation) return;
    glUniformMatrix4fv(Location(), count, transpose ? GL_TRUE : GL_FALSE, matrices);
}
std::byte* GLUniformMatrix4fv::WriteValue(std::byte* buffer) {
    std::memcpy(buffer, currentValue.data(), currentValue.size() * sizeof(float));
    return buffer + static_cast<std::size_t>(components) * 64;
}

// Sizes are in 32-bit words: a bindless handle is 64 bits and takes two, a texture unit number
// takes one. WriteValue must advance by the same amount.
GLUniformSampler::GLUniformSampler(GLShader* s, const char* n, const char* type_, bool global_)
    : GLUniform(s, n, type_, s->manager->features.bindlessTexturesAvailable ? 2 : 1,
                s->manager->features.bindlessTexturesAvailable ? 2 : 1, global_, 0, true) {}

// Remembers the handle before any check, so WriteValue can find it later for a material program.
// The direct upload is not cached and repeats on each call.
void GLUniformSampler::SetValueBindless(uint64_t handle) {
    currentHandle = handle;
    if (!shader->manager->features.bindlessTexturesAvailable) return;
    if (KeepsMaterialValue()) return;
    if (!shader->boundPermutation) return;
    glUniformHandleui64ARB(Location(), handle);
}
// Writes whichever form the constructor sized the uniform for: the 8-byte handle with bindless
// textures, else the 4-byte texture unit.
std::byte* GLUniformSampler::WriteValue(std::byte* buffer) {
    if (shader->manager->features.bindlessTexturesAvailable) {
        std::memcpy(buffer, &currentHandle, 8);
        return buffer + 8;
    }
    std::memcpy(buffer, &textureUnit, 4);
    return buffer + 4;
}

// Blocks go into a list of their own, apart from the uniforms, and hold neither a value nor a
// cache slot here.
GLUniformBlock::GLUniformBlock(GLShader* shader_, const char* name_) : shader(shader_), name(name_) {
    shader_->blockList.push_back(this);
}
