// The two upload implementations: to GL, and into records for loaders run without a context.
#include "renderer/gl/Upload.h"

#include <algorithm>
#include <cstring>

#include "framework/LegacyString.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/tr_upload.h"

GLUpload glUpload;

namespace {

// Fills in the size and the request of a record for both implementations, so a recorded image
// matches an uploaded one. Width and height must fit 16 unsigned bits and the layer count 16
// signed bits. Upload size and internal format are left to the callers.
void Describe(Image* image, GLenum type, int width, int height, int numLayers, const ImageParams& params) {
    image->type = type;
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->numLayers = static_cast<int16_t>(numLayers);
    image->bits = params.bits;
    image->filterType = params.filterType;
    image->wrapType = params.wrapType;
}

const ImageParams GLYPH_PAGE_PARAMS = [] {
    ImageParams params;
    params.bits = IF_NOPICMIP;
    params.filterType = FT_LINEAR;
    params.wrapType = {WT_CLAMP, WT_CLAMP};
    return params;
}();

// Also sets the upload size and the internal format, which Describe leaves alone. Both GlyphPage
// methods call it for new and for reused pages.
void DescribeGlyphPage(Image* page, int width, int height) {
    Describe(page, GL_TEXTURE_2D, width, height, 1, GLYPH_PAGE_PARAMS);
    page->uploadWidth = page->width;
    page->uploadHeight = page->height;
    page->internalFormat = GL_RGBA;
}

// The size stored here is what the next CinematicFrame compares with to choose between new storage
// and an update in place.
void DescribeCinematic(Image* image, int width, int height) {
    image->width = image->uploadWidth = static_cast<uint16_t>(width);
    image->height = image->uploadHeight = static_cast<uint16_t>(height);
    image->internalFormat = GL_RGB8;
}

// The target is kept twice, in the record and in its texture, and the two must agree. No texels
// are sent yet; the callers do that with R_UploadImage.
Image* MakeGL(const char* name, GLenum type, int width, int height, int numLayers, const ImageParams& params) {
    Image* image = R_AllocImage(name);
    Describe(image, type, width, height, numLayers, params);
    image->texture->target = type;
    return image;
}

} // namespace

VBO* GLUpload::StaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                         int numVerts, int numFrames) {
    return R_CreateStaticVBO(name, attrBegin, attrEnd, numVerts, numFrames);
}

IBO* GLUpload::StaticIBO(const char* name, int numTriangles, const uint32_t* triangles) {
    return R_CreateStaticIBO2(name, numTriangles, triangles);
}

Image* GLUpload::Image2D(const char* name, const byte* const* levels, int width, int height, int numMips,
                         const ImageParams& params) {
    Image* image = MakeGL(name, GL_TEXTURE_2D, width, height, 1, params);
    R_UploadImage(name, levels, 1, numMips, image, params);
    return image;
}

Image* GLUpload::Image3D(const char* name, const byte* data, int width, int height, int numLayers,
                         const ImageParams& params) {
    Image* image = MakeGL(name, GL_TEXTURE_3D, width, height, numLayers, params);
    // R_UploadImage takes one pointer per layer, so the consecutive slices are split here. With 4
    // bytes per texel, slice 2 of a 16 × 16 volume starts at byte 2 * 16 * 16 * 4 = 2048. The cast
    // makes the product a size_t, so large volumes do not overflow int.
    std::vector<const byte*> layers(numLayers, nullptr);
    if (data) {
        for (int i = 0; i < numLayers; i++) layers[i] = data + static_cast<size_t>(i) * width * height * 4;
    }
    // Without data a null array is passed, not an array of null pointers.
    R_UploadImage(name, data ? layers.data() : nullptr, numLayers, 1, image, params);
    return image;
}

Image* GLUpload::CubeImage(const char* name, const byte* const* faces, int width, int height,
                           const ImageParams& params) {
    Image* image = MakeGL(name, GL_TEXTURE_CUBE_MAP, width, height, 6, params);
    R_UploadImage(name, faces, 6, 1, image, params);
    return image;
}

// The flag is set only where the GL has anisotropy, and Refilter relies on it to decide whether to
// set the value again.
void GLUpload::Anisotropic(Image* image) {
    if (!glConfig2.textureAnisotropyAvailable) return;
    image->anisotropic = true;
    GL_Bind(image);
    glTexParameterf(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, glConfig2.textureAnisotropy);
    GL_Unbind(image);
}

void GLUpload::ReleaseImage(Image* image) {
    Texture* texture = image->texture;
    // A resident bindless handle is made non-resident while its texture still exists, so this
    // comes before the delete. The record itself survives with a null texture, and must not be
    // released a second time because the texture is read without a check.
    if (texture->hasBindlessHandle && texture->bindlessTextureResident) {
        glMakeTextureHandleNonResidentARB(texture->bindlessTextureHandle);
        texture->bindlessTextureResident = false;
    }
    glDeleteTextures(1, &image->texnum);
    delete texture;
    image->texture = nullptr;
}

void GLUpload::Refilter(Image* image) {
    GL_Bind(image);
    glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(gl_filter_min));
    glTexParameteri(image->type, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(gl_filter_max));
    if (image->anisotropic) glTexParameterf(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, glConfig2.textureAnisotropy);
    // This follows the parameter calls because ARB_bindless_texture freezes the sampling state of
    // a texture once it has a handle.
    if (glConfig2.bindlessTexturesAvailable) R_CreateBindlessHandle(image->texture);
}

void GLUpload::FloatLevels(Image* image, int width, int height, int numLevels) {
    GL_Bind(image);
    for (int i = 0; i < numLevels; i++) {
        // The clamp keeps the shorter side at 1 while the longer one still shrinks: 640 × 360
        // gives 320 × 180 at level 1, and 1 × 1 at level 9, where 360 >> 9 would be 0. The null
        // pointer reserves storage without contents.
        glTexImage2D(GL_TEXTURE_2D, i, GL_R32F, std::max(width >> i, 1), std::max(height >> i, 1), 0, GL_RED, GL_FLOAT, nullptr);
    }
    GL_Unbind(image);
}

void GLUpload::CinematicFrame(Image* image, const byte* pixels, int width, int height, bool updated) {
    // A new size uploads the frame even when `updated` is false, since new storage has no old
    // texels to show. With the same size and no update nothing is sent. The caller has already
    // bound the image.
    if (image->width != width || image->height != height) {
        DescribeCinematic(image, width, height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        const float border[4] = {0, 0, 0, 1};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        if (glConfig2.bindlessTexturesAvailable && image->texture) R_CreateBindlessHandle(image->texture);
    } else if (updated) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
}

void GLUpload::WorldPrograms(int maxSurfaceCommands) { GLSL_InitWorldPrograms(maxSurfaceCommands); }

Image* GLUpload::GlyphPage(const char* name, Image* page, const uint32_t* texels, int width, int height) {
    // Compared before DescribeGlyphPage overwrites the old size. Afterwards the sizes would match
    // every time, and glTexSubImage2D would be used on pages whose storage is missing or of
    // another size.
    const bool sameSize = page && page->width == width && page->height == height;
    if (!page) page = R_AllocImage(name);
    DescribeGlyphPage(page, width, height);
    GL_Bind(page);
    if (sameSize) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    else glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL_Unbind(page);
    return page;
}

VBO* RecordingUpload::StaticVBO(const char* name, const VertexAttributeSpec* attrBegin,
                                const VertexAttributeSpec* attrEnd, int numVerts, int numFrames) {
    // A deque does not move its elements when it grows at the end, so the returned pointer stays
    // valid until Clear.
    VBO& vbo = vbos.emplace_back();
    Br_strncpyz(vbo.name, name, sizeof(vbo.name));
    vbo.vertexesNum = numVerts;
    vbo.numFrames = numFrames;
    // One bit per attribute index: attributes 0 and 3 give 1 + 8 = 9. The vertex data behind the
    // specs is not read.
    for (const VertexAttributeSpec* spec = attrBegin; spec != attrEnd; ++spec) vbo.attribBits |= 1u << spec->attrIndex;
    return &vbo;
}

IBO* RecordingUpload::StaticIBO(const char* name, int numTriangles, const uint32_t*) {
    IBO& ibo = ibos.emplace_back();
    Br_strncpyz(ibo.name, name, sizeof(ibo.name));
    // Three indexes per triangle, so 12 triangles record 36.
    ibo.indexesNum = numTriangles * 3;
    return &ibo;
}

// Levels and their count are ignored, so null texels record the same image as real ones.
Image* RecordingUpload::Image2D(const char* name, const byte* const*, int width, int height, int,
                                const ImageParams& params) {
    return Record(name, GL_TEXTURE_2D, width, height, 1, params);
}

Image* RecordingUpload::Image3D(const char* name, const byte*, int width, int height, int numLayers,
                                const ImageParams& params) {
    return Record(name, GL_TEXTURE_3D, width, height, numLayers, params);
}

Image* RecordingUpload::CubeImage(const char* name, const byte* const*, int width, int height,
                                  const ImageParams& params) {
    return Record(name, GL_TEXTURE_CUBE_MAP, width, height, 6, params);
}

void RecordingUpload::Anisotropic(Image*) {}

// The records stay until Clear.
void RecordingUpload::ReleaseImage(Image*) {}

void RecordingUpload::Refilter(Image*) {}

void RecordingUpload::FloatLevels(Image*, int, int, int) {}

void RecordingUpload::CinematicFrame(Image* image, const byte*, int width, int height, bool) {
    // The same size test as in GLUpload, so the record changes exactly when GL storage would be
    // remade.
    if (image->width != width || image->height != height) DescribeCinematic(image, width, height);
}

void RecordingUpload::WorldPrograms(int maxSurfaceCommands) { worldPrograms.push_back(maxSurfaceCommands); }

Image* RecordingUpload::GlyphPage(const char* name, Image* page, const uint32_t*, int width, int height) {
    // Record does not set the internal format, so the description below is needed for a new page
    // too. For a page handed in, it updates the size in place and adds no record.
    if (!page) page = Record(name, GL_TEXTURE_2D, width, height, 1, GLYPH_PAGE_PARAMS);
    DescribeGlyphPage(page, width, height);
    return page;
}

Image* RecordingUpload::Record(const char* name, GLenum type, int width, int height, int numLayers,
                               const ImageParams& params) {
    // The check has to come before the strcpy below, which has no bound of its own and relies on
    // the name fitting the record.
    R_CheckImageName(name);
    Image& image = images.emplace_back();
    std::strcpy(image.name, name);
    Describe(&image, type, width, height, numLayers, params);
    // Nothing is scaled here, so the upload size equals the requested one.
    image.uploadWidth = image.width;
    image.uploadHeight = image.height;
    return &image;
}

// Ends the life of every record handed out so far; pointers from earlier calls must not be used
// afterwards.
void RecordingUpload::Clear() {
    vbos.clear();
    ibos.clear();
    images.clear();
    worldPrograms.clear();
}
