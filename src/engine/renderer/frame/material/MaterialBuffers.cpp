/*
 * Gives the material system its named GL buffers and the operations they share. Each global only
 * records a target, a binding point and flags, so constructing it touches no GL; Allocate creates
 * the GL object on first use and gives it storage. CPU writes go through MapWrite and then Unmap,
 * while shaders reach the contents through BindBufferBase. Allocate, MapWrite and Unmap leave 0
 * bound on the buffer's target, so a caller's earlier binding there is lost.
 */
#include "renderer/frame/material/MaterialBuffers.h"

#include <cstring>
#include <vector>

#include "renderer/frame/material/MaterialFormats.h"

using namespace MaterialGPU;

GLBufferObject materialsSSBO{"materials", BIND_MATERIALS, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT, GL_SHADER_STORAGE_BUFFER};
GLBufferObject surfaceDescriptorsSSBO{"surfaceDescriptors", BIND_SURFACE_DESCRIPTORS, GL_MAP_WRITE_BIT,
                                      GL_MAP_INVALIDATE_RANGE_BIT, GL_SHADER_STORAGE_BUFFER};
GLBufferObject surfaceCommandsSSBO{"surfaceCommands", BIND_SURFACE_COMMANDS, GL_MAP_WRITE_BIT, GL_MAP_FLUSH_EXPLICIT_BIT,
                                   GL_SHADER_STORAGE_BUFFER};
GLBufferObject culledCommandsBuffer{"culledCommands", BIND_CULLED_COMMANDS, GL_MAP_WRITE_BIT, GL_MAP_FLUSH_EXPLICIT_BIT,
                                    GL_SHADER_STORAGE_BUFFER};
GLBufferObject surfaceBatchesUBO{"surfaceBatches", BIND_SURFACE_BATCHES, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT,
                                 GL_UNIFORM_BUFFER};
GLBufferObject atomicCommandCountersBuffer{"atomicCommandCounters", BIND_COMMAND_COUNTERS, GL_MAP_WRITE_BIT,
                                           GL_MAP_FLUSH_EXPLICIT_BIT, GL_ATOMIC_COUNTER_BUFFER};
GLBufferObject portalSurfacesSSBO{"portalSurfaces", BIND_PORTAL_SURFACES, GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT, 0,
                                  GL_SHADER_STORAGE_BUFFER};
GLBufferObject debugSSBO{"debug", BIND_DEBUG, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT, GL_SHADER_STORAGE_BUFFER};

void GLBufferObject::Generate() {
    if (!id) glGenBuffers(1, &id);
}

void GLBufferObject::Delete() {
    // Unmapping first also resets mapped and mappedData, which would otherwise outlive the buffer.
    if (mapped) Unmap();
    if (id) glDeleteBuffers(1, &id);
    id = 0;
}

void GLBufferObject::BindBufferBase(GLenum onTarget) const { glBindBufferBase(onTarget ? onTarget : target, bindingPoint, id); }

void GLBufferObject::UnbindBufferBase(GLenum onTarget) const { glBindBufferBase(onTarget ? onTarget : target, bindingPoint, 0); }

void GLBufferObject::Allocate(GLsizeiptr bytes, GLenum usage) {
    Generate();
    // glBufferData leaves the contents undefined when given no data, so zeroes are uploaded. A
    // repeated call keeps the id and replaces the storage.
    std::vector<uint8_t> zeroes(static_cast<size_t>(bytes), 0);
    glBindBuffer(target, id);
    glBufferData(target, bytes, zeroes.data(), usage);
    glBindBuffer(target, 0);
}

uint32_t* GLBufferObject::MapWrite(GLsizeiptr bytes) {
    glBindBuffer(target, id);
    // Of the extra flags only the invalidate bit is let through: with the explicit flush bit,
    // writes would need their own flush call before the unmap.
    mappedData = glMapBufferRange(target, 0, bytes, GL_MAP_WRITE_BIT | (extraMapFlags & GL_MAP_INVALIDATE_RANGE_BIT));
    glBindBuffer(target, 0);
    mapped = mappedData != nullptr;
    return static_cast<uint32_t*>(mappedData);
}

void GLBufferObject::Unmap() {
    if (!mapped) return;
    glBindBuffer(target, id);
    glUnmapBuffer(target);
    glBindBuffer(target, 0);
    mapped = false;
    mappedData = nullptr;
}
