// Shared by the renderer's 2D drawing code, its export table and its tests: the 2D exports and the
// render commands they queue.
#pragma once

#include "renderer/SceneRecords.h"
#include "renderer/frame/Frame.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/shade/tr_shader.h"

class SetColorCommand final : public RenderCommand {
public:
    float color[4];
    const RenderCommand* ExecuteSelf() const override;
};
class StretchPicCommand final : public RenderCommand {
public:
    shader_t* shader;
    float x, y, w, h, s1, t1, s2, t2;
    const RenderCommand* ExecuteSelf() const override;
};
class RotatedPicCommand final : public RenderCommand {
public:
    shader_t* shader;
    float x, y, w, h, s1, t1, s2, t2, angle;
    const RenderCommand* ExecuteSelf() const override;
};
class GradientPicCommand final : public RenderCommand {
public:
    shader_t* shader;
    float x, y, w, h, s1, t1, s2, t2;
    uint8_t gradientColor[4];
    int gradientType;
    const RenderCommand* ExecuteSelf() const override;
};
class Poly2dCommand final : public RenderCommand {
public:
    polyVert_t* verts;
    int numVerts;
    shader_t* shader;
    const RenderCommand* ExecuteSelf() const override;
};
class Poly2dIndexedCommand final : public RenderCommand {
public:
    polyVert_t* verts;
    int numVerts;
    int* indexes;
    int numIndexes;
    shader_t* shader;
    int translateX, translateY;
    const RenderCommand* ExecuteSelf() const override;
};
class ScissorSetCommand final : public RenderCommand {
public:
    int x, y, w, h;
    const RenderCommand* ExecuteSelf() const override;
};
class SetMatrixTransformCommand final : public RenderCommand {
public:
    Matrix4 matrix;
    const RenderCommand* ExecuteSelf() const override;
};
class ResetMatrixTransformCommand final : public RenderCommand {
public:
    const RenderCommand* ExecuteSelf() const override;
};

class SetColorGradingCommand final : public RenderCommand {
public:
    int slot;
    Image* image;
    const RenderCommand* ExecuteSelf() const override;
};

void RE_SetColor(const float* rgba);
// Null clears the region; it is active only while x0 < x1 and y0 < y1.
void RE_SetClipRegion(const float* region);
void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader);
void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader, float angle);
void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader,
                           const float* gradientColor, int gradientType);
// Polygons from the cgame: calls with too few vertexes, bad counts or indexes, or past r_maxpolyverts
// are ignored.
void RE_Add2dPolys(polyVert_t* verts, int numVerts, qhandle_t shader);
void RE_Add2dPolysIndexed(polyVert_t* verts, int numVerts, int* indexes, int numIndexes, int translateX, int translateY,
                          qhandle_t shader);
void RE_ScissorEnable(bool enable);
void RE_ScissorSet(int x, int y, int w, int h);
void RE_SetMatrixTransform(const float* matrix);
void RE_ResetMatrixTransform();
// Copies a 16 x 256 or 256 x 16 table into grading slot 0 to 3 of the colour-grading image; other
// shaders and slots are ignored.
void RE_SetColorGrading(int slot, qhandle_t shader);

// Cuts a picture to an active clip region, texture coordinates in proportion; false when nothing of
// it is left.
bool R_ClipStretchPic(const float region[4], float& x, float& y, float& w, float& h, float& s1, float& t1, float& s2, float& t2);
// Whether an indexed 2D polygon's counts and indexes can be drawn from its vertexes.
bool R_Valid2dPolyIndexes(int numVerts, const int* indexes, int numIndexes);
// Whether a 2D triangle fan of that many vertexes can be drawn in one batch.
bool R_Valid2dPolyFan(int numVerts);
