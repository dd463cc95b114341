// The two upload implementations: to GL, and into records for loaders run without a context.
#include "renderer/gl/Upload.h"

#include "framework/LegacyString.h"

GLUpload glUpload;

VBO* GLUpload::StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                         int numVerts, int numFrames) {
    return R_CreateStaticVBO(name, attrBegin, attrEnd, numVerts, numFrames);
}

IBO* GLUpload::StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) {
    return R_CreateStaticIBO2(name, numTriangles, triangles);
}

VBO* RecordingUpload::StaticVBO(const char* name, const VertexAttributeSpec* attrBegin,
                                const VertexAttributeSpec* attrEnd, int numVerts, int numFrames) {
    VBO& vbo = vbos.emplace_back();
    Br_strncpyz(vbo.name, name, sizeof(vbo.name));
    vbo.vertexesNum = numVerts;
    vbo.numFrames = numFrames;
    for (const VertexAttributeSpec* spec = attrBegin; spec != attrEnd; ++spec) vbo.attribBits |= 1u << spec->attrIndex;
    return &vbo;
}

IBO* RecordingUpload::StaticIBO(const char* name, int numTriangles, const uint32_t*) {
    IBO& ibo = ibos.emplace_back();
    Br_strncpyz(ibo.name, name, sizeof(ibo.name));
    ibo.indexesNum = numTriangles * 3;
    return &ibo;
}

void RecordingUpload::Clear() {
    vbos.clear();
    ibos.clear();
}
