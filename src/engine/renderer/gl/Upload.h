// The GPU uploads the asset loaders make: static vertex and index buffers. The renderer uploads to GL;
// fuzz targets and benchmarks load through RecordingUpload, whose buffers reach no GPU.
#pragma once

#include <cstdint>
#include <deque>

#include "renderer/gl/GL.h"

class Upload {
public:
    virtual ~Upload() = default;
    // A vertex buffer of numVerts vertexes (times numFrames for animated ones) from the attribute sources.
    virtual VBO* StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                           int numVerts, int numFrames = 0) = 0;
    // An index buffer of numTriangles triangles.
    virtual IBO* StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) = 0;
};

// Uploads to the current GL context.
class GLUpload final : public Upload {
public:
    VBO* StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                   int numVerts, int numFrames) override;
    IBO* StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) override;
};
extern GLUpload glUpload;

// Keeps a record of each buffer (name and counts, no GL object) until Clear.
class RecordingUpload final : public Upload {
public:
    VBO* StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                   int numVerts, int numFrames) override;
    IBO* StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) override;
    const std::deque<VBO>& VBOs() const { return vbos; }
    const std::deque<IBO>& IBOs() const { return ibos; }
    void Clear();

private:
    std::deque<VBO> vbos;
    std::deque<IBO> ibos;
};
