// The GPU uploads the asset loaders make: static vertex and index buffers, 2D, 3D and cube images, and
// the world's program request. The renderer uploads to GL; fuzz targets and benchmarks load through
// RecordingUpload, whose records reach no GPU.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "renderer/gl/GL.h"

class Upload {
public:
    virtual ~Upload() = default;
    // A vertex buffer of numVerts vertexes (times numFrames for animated ones) from the attribute sources.
    virtual VBO* StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                           int numVerts, int numFrames = 0) = 0;
    // An index buffer of numTriangles triangles.
    virtual IBO* StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) = 0;
    // An image record of that size and request with its texels; null pixels make storage only. A 2D image
    // has numMips supplied levels (entry level), a 3D one numLayers consecutive width × height RGBA
    // slices, a cube map the faces +X, -X, +Y, -Y, +Z, -Z. Names longer than 63 characters are a drop.
    virtual Image* Image2D(const char* name, const byte* const* levels, int width, int height, int numMips,
                           const ImageParams& params) = 0;
    virtual Image* Image3D(const char* name, const byte* data, int width, int height, int numLayers,
                           const ImageParams& params) = 0;
    virtual Image* CubeImage(const char* name, const byte* const* faces, int width, int height,
                             const ImageParams& params) = 0;
    // Filtering with the anisotropy in use for a mipmapped surface image, where the GL has it.
    virtual void Anisotropic(Image* image) = 0;
    // Frees what the upload made for an image record of its own.
    virtual void ReleaseImage(Image* image) = 0;
    // The filters of mipmapped images in use (gl_filter_min, gl_filter_max) and its anisotropy on an image.
    virtual void Refilter(Image* image) = 0;
    // Storage for that many single-float levels of an image, from width × height down, each half the one before.
    virtual void FloatLevels(Image* image, int width, int height, int numLevels) = 0;
    // A cinematic image, bound on the current unit, showing a frame of width × height RGBA texels: a new
    // size makes new storage (RGB8, linear, clamped to a black border), an updated frame replaces the texels.
    virtual void CinematicFrame(Image* image, const byte* pixels, int width, int height, bool updated) = 0;
    // The programs of the world's surfaces, for that many surface commands.
    virtual void WorldPrograms(int maxSurfaceCommands) = 0;
    // A font's glyph page of width × height RGBA texels, linear, clamped and without mipmaps. A page made
    // earlier is given back to be filled in place; a null page makes a new record.
    virtual Image* GlyphPage(const char* name, Image* page, const uint32_t* texels, int width, int height) = 0;
};

// Uploads to the current GL context.
class GLUpload final : public Upload {
public:
    VBO* StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                   int numVerts, int numFrames) override;
    IBO* StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) override;
    Image* Image2D(const char* name, const byte* const* levels, int width, int height, int numMips,
                   const ImageParams& params) override;
    Image* Image3D(const char* name, const byte* data, int width, int height, int numLayers,
                   const ImageParams& params) override;
    Image* CubeImage(const char* name, const byte* const* faces, int width, int height,
                     const ImageParams& params) override;
    void Anisotropic(Image* image) override;
    void ReleaseImage(Image* image) override;
    void Refilter(Image* image) override;
    void FloatLevels(Image* image, int width, int height, int numLevels) override;
    void CinematicFrame(Image* image, const byte* pixels, int width, int height, bool updated) override;
    void WorldPrograms(int maxSurfaceCommands) override;
    Image* GlyphPage(const char* name, Image* page, const uint32_t* texels, int width, int height) override;
};
extern GLUpload glUpload;

// Keeps a record of each buffer (name and counts) and image (name, kind, size and request), with no GL
// object, and of each program request, until Clear.
class RecordingUpload final : public Upload {
public:
    VBO* StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                   int numVerts, int numFrames) override;
    IBO* StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) override;
    Image* Image2D(const char* name, const byte* const* levels, int width, int height, int numMips,
                   const ImageParams& params) override;
    Image* Image3D(const char* name, const byte* data, int width, int height, int numLayers,
                   const ImageParams& params) override;
    Image* CubeImage(const char* name, const byte* const* faces, int width, int height,
                     const ImageParams& params) override;
    void Anisotropic(Image* image) override;
    void ReleaseImage(Image* image) override;
    void Refilter(Image* image) override;
    void FloatLevels(Image* image, int width, int height, int numLevels) override;
    void CinematicFrame(Image* image, const byte* pixels, int width, int height, bool updated) override;
    void WorldPrograms(int maxSurfaceCommands) override;
    Image* GlyphPage(const char* name, Image* page, const uint32_t* texels, int width, int height) override;
    const std::deque<VBO>& VBOs() const { return vbos; }
    const std::deque<IBO>& IBOs() const { return ibos; }
    const std::deque<Image>& Images() const { return images; }
    const std::vector<int>& WorldProgramRequests() const { return worldPrograms; }
    void Clear();

private:
    Image* Record(const char* name, GLenum type, int width, int height, int numLayers, const ImageParams& params);

    std::deque<VBO> vbos;
    std::deque<IBO> ibos;
    std::deque<Image> images;
    std::vector<int> worldPrograms;
};
