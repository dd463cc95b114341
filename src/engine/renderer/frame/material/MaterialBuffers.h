// Shared by the material/ files: the named GL buffers of the material system and their bindings.
#pragma once

#include <cstdint>

#include <GL/glew.h>

struct GLBufferObject {
    const char* name;
    GLuint bindingPoint;
    GLbitfield storageFlags;   // with persistent mapping
    GLbitfield extraMapFlags;
    GLenum target;
    GLuint id = 0;
    bool mapped = false;
    void* mappedData = nullptr;

    void Generate();
    void Delete();
    // Binds the whole buffer at its binding point on its own target, or on `target`.
    void BindBufferBase(GLenum onTarget = 0) const;
    void UnbindBufferBase(GLenum onTarget = 0) const;
    void Bind(GLenum onTarget) const { glBindBuffer(onTarget, id); }
    // Allocates `bytes`, zeroed.
    void Allocate(GLsizeiptr bytes, GLenum usage);
    // Maps the first `bytes` for writing; null on failure.
    uint32_t* MapWrite(GLsizeiptr bytes);
    void Unmap();
};

extern GLBufferObject materialsSSBO;
extern GLBufferObject surfaceDescriptorsSSBO;
extern GLBufferObject surfaceCommandsSSBO;
extern GLBufferObject culledCommandsBuffer;
extern GLBufferObject surfaceBatchesUBO;
extern GLBufferObject atomicCommandCountersBuffer;
extern GLBufferObject portalSurfacesSSBO;
extern GLBufferObject debugSSBO;
