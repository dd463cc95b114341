// The 2D drawing exports: pictures, gradients and polygons in screen coordinates, the 2D colour, the
// clip region, the scissor and the matrix transform. Each queues a render command whose back-end
// half feeds the tessellator, batching draws with the same shader.
#include "renderer/frame/tr_draw2d.h"

#include <cmath>
#include <cstring>

#include "framework/Log.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Turns 2D drawing calls into queued commands and, when the back end runs them, into tessellator
// geometry. The front-end half checks and clips its input, resolves shader handles and copies
// polygon data into the frame data, since the caller's arrays may be gone by the time the command
// runs. The back-end half appends to the open batch while the shader stays the same; changes of
// scissor or matrix draw the batch first, because it must appear under the state it was queued
// with. The clip region belongs to the front end, the pushed matrix flag and the 2D colour to the
// back end.
float clipRegion[4];   // x0, y0, x1, y1; active only while x0 < x1 and y0 < y1
// Makes repeated transforms push the matrix stack once, and lets a reset without a transform do
// nothing.
bool matrixPushed = false;
// Indexes of this frame's indexed 2D polygons in the frame data; the vertexes share the scene's count.
int polyIndexesUsed = 0;
// The frame that polyIndexesUsed counts for; a different tr.frameCount restarts the count.
int polyIndexesFrame = -1;

template <typename T> const RenderCommand* After(const T* command) {
    return reinterpret_cast<const RenderCommand*>(command + 1);
}

// Values above 1 wrap instead of saturating: 0.5 gives 127 and 1.0 gives 255, but 1.5 gives 382,
// whose low byte is 126.
uint8_t ColorByte(float value) {
    // The low byte of the unsigned conversion, as the 2D colour always was; out-of-range floats are
    // clamped first so the conversion stays defined.
    double scaled = static_cast<double>(value) * 255.0;
    // Written as a negated test so that NaN also becomes 0.
    if (!(scaled >= 0)) scaled = 0;
    if (scaled > 4294967295.0) scaled = 4294967295.0;
    return static_cast<uint8_t>(static_cast<uint32_t>(scaled) & 0xFF);
}

// 2D geometry is flat, so one frame along the x, y and z axes serves each vertex and is packed
// only on the first call.
const int16_t* FlatTangentFrame() {
    static int16_t frame[4];
    static bool made = [] {
        R_PackTangentFrame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, frame);
        return true;
    }();
    (void)made;
    return frame;
}

void WriteVertex(shaderVertex_t& v, float x, float y, float s, float t, const uint8_t color[4]) {
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = 0;
    std::memcpy(v.color, color, 4);
    std::memcpy(v.qtangents, FlatTangentFrame(), sizeof(v.qtangents));
    v.texCoords[0] = s;
    v.texCoords[1] = t;
    v.texCoords[2] = v.texCoords[3] = 0;
}

// The shared first steps of every drawing command: 2D mode, a batch of the shader, room reserved.
// Every command writes vertexes and indexes, so a batch whose storage is gone (drawn since) begins
// again whichever command comes.
void Begin2DDraw(shader_t* shader, int numVertexes, int numIndexes) {
    if (!backEnd.projection2D) RB_SetGL2D();
    // Besides a real shader change, this catches the null that the scissor and matrix commands
    // leave in surfaceShader to force a new batch.
    if (shader != tess.surfaceShader || !tess.indexes || !tess.verts) {
        if (tess.numIndexes) Tess_End();
        // Set before the batch opens, so 2D drawing does not inherit the entity of an earlier 3D
        // surface.
        backEnd.currentEntity = &tr.worldEntity;
        Tess_Begin(Tess_StageIteratorColor, shader, nullptr, false, -1, 0, false);
    }
    // This may draw the batch and start it over, so callers read tess.numVertexes and
    // tess.numIndexes only after Begin2DDraw returns.
    Tess_CheckOverflow(numVertexes, numIndexes);
}

// Corners in the order top-left, top-right, bottom-right, bottom-left.
void WriteQuad(const float x[4], const float y[4], float s1, float t1, float s2, float t2, const uint8_t top[4],
               const uint8_t bottom[4]) {
    const uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    // Two triangles share the diagonal from top-left to bottom-right. With 8 vertexes already in
    // the batch the indexes are 11, 8, 10 and 10, 8, 9.
    const uint32_t order[6] = {3, 0, 2, 2, 0, 1};
    for (int i = 0; i < 6; ++i) tess.indexes[tess.numIndexes + i] = v + order[i];
    shaderVertex_t* verts = tess.verts + tess.numVertexes;
    WriteVertex(verts[0], x[0], y[0], s1, t1, top);
    WriteVertex(verts[1], x[1], y[1], s2, t1, top);
    WriteVertex(verts[2], x[2], y[2], s2, t2, bottom);
    WriteVertex(verts[3], x[3], y[3], s1, t2, bottom);
    tess.numVertexes += 4;
    tess.numIndexes += 6;
}

void ResetPolyIndexesOnNewFrame() {
    if (polyIndexesFrame == tr.frameCount) return;
    polyIndexesFrame = tr.frameCount;
    polyIndexesUsed = 0;
}

// Room for this frame's 2D vertexes (and indexes), or null when the call would pass r_maxpolyverts.
polyVert_t* ReservePolyVerts(int numVertexes) {
    backEndData_t* frame = backEndData[tr.smpFrame];
    if (!frame || !frame->polyVerts) return nullptr;
    // Tested before anything is taken, so a refused call leaves the count as it was.
    // R_SwapFrameData resets the scene counters for the next frame.
    if (sceneCounters.numPolyVerts + numVertexes > r_maxpolyverts->intValue) return nullptr;
    polyVert_t* room = frame->polyVerts + sceneCounters.numPolyVerts;
    sceneCounters.numPolyVerts += numVertexes;
    return room;
}

// A picture command with its shader and rectangle, or null when the list is full.
template <typename T> T* QueuePic(qhandle_t shader, float x, float y, float w, float h, float s1, float t1, float s2, float t2) {
    auto* cmd = R_GetRenderCommand<T>();
    if (!cmd) return nullptr;
    // Resolved while queueing, so the back end works with the shader pointer and never sees a
    // handle.
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
    cmd->s1 = s1, cmd->t1 = t1, cmd->s2 = s2, cmd->t2 = t2;
    return cmd;
}

// One axis of the clip: the start cut to lo and the end to hi, the texture coordinates cut in proportion
// to the passed-in size.
void ClipAxis(float lo, float hi, float& pos, float& size, float& c1, float& c2) {
    // Both cuts are measured against the original extent, so it is saved before the first one
    // changes it. Clipping position 0, size 100, coordinates 0 to 1 to the range 10 to 50 first
    // gives position 10, size 90, start 0.1, and then size 40, end 0.5.
    const float p = pos, extent = size, first = c1;
    if (p < lo) {
        c1 = first + (lo - p) / extent * (c2 - first);
        size = extent - (lo - p);
        pos = lo;
    }
    if (hi < p + extent) {
        size = hi - pos;
        c2 = c2 + (p + extent - hi) / extent * (first - c2);
    }
}

} // namespace

// ---- Front end ----

void RE_SetColor(const float* rgba) {
    if (!tr.registered) return;
    auto* cmd = R_GetRenderCommand<SetColorCommand>();
    if (!cmd) return;
    static const float white[4] = {1, 1, 1, 1};
    // A null colour resets the 2D colour to opaque white.
    std::memcpy(cmd->color, rgba ? rgba : white, sizeof(cmd->color));
}

// Takes effect at once on the calling side: RE_StretchPic clips while queueing, so pictures
// already queued keep their shape. Null zeroes the region, which R_ClipStretchPic treats as no
// clipping.
void RE_SetClipRegion(const float* region) {
    if (region) std::memcpy(clipRegion, region, sizeof(clipRegion));
    else std::memset(clipRegion, 0, sizeof(clipRegion));
}

// Returns false when nothing of the picture is left to draw; otherwise the rectangle and texture
// coordinates are cut in place.
bool R_ClipStretchPic(const float region[4], float& x, float& y, float& w, float& h, float& s1, float& t1, float& s2, float& t2) {
    const float x0 = region[0], y0 = region[1], x1 = region[2], y1 = region[3];
    if (!(x0 < x1 && y0 < y1)) return true;
    // A picture that merely touches the region's edge counts as outside. Past this test an axis
    // that needs cutting has a positive size, so ClipAxis does not divide by zero.
    if (x0 >= x + w || x1 <= x || y0 >= y + h || y1 <= y) return false;
    ClipAxis(x0, x1, x, w, s1, s2);
    ClipAxis(y0, y1, y, h, t1, t2);
    return true;
}

void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shaderHandle) {
    if (!tr.registered) return;
    if (!R_ClipStretchPic(clipRegion, x, y, w, h, s1, t1, s2, t2)) return;
    QueuePic<StretchPicCommand>(shaderHandle, x, y, w, h, s1, t1, s2, t2);
}

// The clip region is not applied here, as cutting the unrotated rectangle would not match what is
// drawn.
void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shaderHandle,
                   float angle) {
    if (!tr.registered) return;
    if (auto* cmd = QueuePic<RotatedPicCommand>(shaderHandle, x, y, w, h, s1, t1, s2, t2)) cmd->angle = angle;
}

void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t shaderHandle, const float* gradientColor, int gradientType) {
    if (!tr.registered) return;
    auto* cmd = QueuePic<GradientPicCommand>(shaderHandle, x, y, w, h, s1, t1, s2, t2);
    if (!cmd) return;
    // Converted here, unlike the 2D colour, which is converted by the back end. A null gradient
    // colour means opaque white.
    for (int i = 0; i < 4; ++i) cmd->gradientColor[i] = gradientColor ? ColorByte(gradientColor[i]) : 255;
    cmd->gradientType = gradientType;
}

bool R_Valid2dPolyFan(int numVerts) {
    // A fan of n vertexes has n - 2 triangles and so 3n - 6 indexes: 5 vertexes need 9.
    return numVerts >= 3 && numVerts <= SHADER_MAX_VERTEXES && 3 * numVerts - 6 <= SHADER_MAX_INDEXES;
}

void RE_Add2dPolys(polyVert_t* verts, int numVerts, qhandle_t shaderHandle) {
    // The cgame is untrusted: its counts decide what the back end reads, and a polygon larger than a
    // batch would end the game in the back end.
    if (!tr.registered || !verts || !R_Valid2dPolyFan(numVerts)) return;
    polyVert_t* copy = ReservePolyVerts(numVerts);
    if (!copy) return;
    // The back end runs later, possibly on another thread, so it gets a copy and the caller may
    // reuse its array.
    std::memcpy(copy, verts, sizeof(polyVert_t) * static_cast<std::size_t>(numVerts));
    auto* cmd = R_GetRenderCommand<Poly2dCommand>();
    if (!cmd) return;
    cmd->verts = copy;
    cmd->numVerts = numVerts;
    cmd->shader = R_GetShaderByHandle(shaderHandle);
}

// Demands whole triangles and indexes within the polygon's own vertexes. A larger index would
// reach past them in the batch, since the back end just adds the batch's vertex offset.
bool R_Valid2dPolyIndexes(int numVerts, const int* indexes, int numIndexes) {
    if (numVerts < 3 || numVerts > SHADER_MAX_VERTEXES || !indexes) return false;
    if (numIndexes < 3 || numIndexes > SHADER_MAX_INDEXES || numIndexes % 3 != 0) return false;
    for (int i = 0; i < numIndexes; ++i)
        if (indexes[i] < 0 || indexes[i] >= numVerts) return false;
    return true;
}

void RE_Add2dPolysIndexed(polyVert_t* verts, int numVerts, int* indexes, int numIndexes, int translateX, int translateY,
                          qhandle_t shaderHandle) {
    if (!tr.registered || !verts || !R_Valid2dPolyIndexes(numVerts, indexes, numIndexes)) return;
    backEndData_t* frame = backEndData[tr.smpFrame];
    if (!frame || !frame->polyIndexes) return;
    ResetPolyIndexesOnNewFrame();
    // Checked before the vertexes are reserved, so a call refused for its indexes uses up no
    // vertex room.
    if (polyIndexesUsed + numIndexes > r_maxpolyverts->intValue) return;
    polyVert_t* copy = ReservePolyVerts(numVerts);
    if (!copy) return;
    std::memcpy(copy, verts, sizeof(polyVert_t) * static_cast<std::size_t>(numVerts));
    int* indexCopy = frame->polyIndexes + polyIndexesUsed;
    std::memcpy(indexCopy, indexes, sizeof(int) * static_cast<std::size_t>(numIndexes));
    polyIndexesUsed += numIndexes;
    auto* cmd = R_GetRenderCommand<Poly2dIndexedCommand>();
    if (!cmd) return;
    cmd->verts = copy;
    cmd->numVerts = numVerts;
    cmd->indexes = indexCopy;
    cmd->numIndexes = numIndexes;
    cmd->translateX = translateX;
    cmd->translateY = translateY;
    cmd->shader = R_GetShaderByHandle(shaderHandle);
}

void RE_ScissorSet(int x, int y, int w, int h) {
    if (!tr.registered) return;
    auto* cmd = R_GetRenderCommand<ScissorSetCommand>();
    if (!cmd) return;
    cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
}

void RE_ScissorEnable(bool enable) {
    // Switching the scissor off means setting it to the whole window; switching it on queues
    // nothing, as the rectangle comes from RE_ScissorSet.
    if (!enable) RE_ScissorSet(0, 0, glConfig.vidWidth, glConfig.vidHeight);
}

void RE_SetMatrixTransform(const float* matrix) {
    if (!tr.registered || !matrix) return;
    auto* cmd = R_GetRenderCommand<SetMatrixTransformCommand>();
    if (!cmd) return;
    static_assert(sizeof(Matrix4) == 16 * sizeof(float));
    std::memcpy(cmd->matrix.data(), matrix, sizeof(cmd->matrix));
}

void RE_ResetMatrixTransform() {
    if (!tr.registered) return;
    R_GetRenderCommand<ResetMatrixTransformCommand>();
}

void RE_SetColorGrading(int slot, qhandle_t shaderHandle) {
    shader_t* grading = R_GetShaderByHandle(shaderHandle);
    if (!r_colorGrading.Get() || !tr.registered) return;
    // The cast turns a negative slot into a huge number, so one test leaves only 0 to 3.
    if (static_cast<unsigned>(slot) > 3) return;
    if (!grading || grading == shaderRegistry.defaultShader || grading->stages == grading->stagesEnd) return;
    Image* image = grading->stages[0].bundle[0].image[0];
    if (!image) return;
    // One side of 16 and 4096 texels in all leave two layouts, 16 x 256 and 256 x 16, each holding
    // a 16 x 16 x 16 colour table.
    if ((image->width != 16 && image->height != 16) || image->width * image->height != 4096) return;
    // The copy reads what was uploaded into a buffer of 4096 texels.
    if (image->uploadWidth != image->width || image->uploadHeight != image->height) return;
    auto* cmd = R_GetRenderCommand<SetColorGradingCommand>();
    if (!cmd) return;
    cmd->slot = slot;
    cmd->image = image;
}

// ---- Back end ----

const RenderCommand* SetColorCommand::ExecuteSelf() const {
    GLimp_LogComment("--- SetColorCommand::ExecuteSelf ---\n");
    // The colour is copied into each vertex as it is written, so changing it needs no new batch
    // and leaves earlier vertexes alone.
    for (int i = 0; i < 4; ++i) backEnd.color2D[i] = ColorByte(color[i]);
    return After(this);
}

const RenderCommand* StretchPicCommand::ExecuteSelf() const {
    GLimp_LogComment("--- StretchPicCommand::ExecuteSelf ---\n");
    Begin2DDraw(shader, 4, 6);
    const float xs[4] = {x, x + w, x + w, x};
    const float ys[4] = {y, y, y + h, y + h};
    WriteQuad(xs, ys, s1, t1, s2, t2, backEnd.color2D, backEnd.color2D);
    return After(this);
}

const RenderCommand* RotatedPicCommand::ExecuteSelf() const {
    Begin2DDraw(shader, 4, 6);
    // Corners are turned about the picture's centre, anticlockwise on screen for a positive angle.
    // A 20 x 10 picture at (0, 0) turned by 90 degrees has its centre at (10, 5), and its top-left
    // corner moves to (5, 15).
    const float a = w / 2, b = h / 2, cx = x + a, cy = y + b;
    const double radians = static_cast<double>(angle) * M_PI / 180.0;
    const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
    const float dx[4] = {-a, a, a, -a}, dy[4] = {-b, -b, b, b};
    float xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        xs[i] = cx + dx[i] * c + dy[i] * s;
        ys[i] = cy - dx[i] * s + dy[i] * c;
    }
    WriteQuad(xs, ys, s1, t1, s2, t2, backEnd.color2D, backEnd.color2D);
    return After(this);
}

const RenderCommand* GradientPicCommand::ExecuteSelf() const {
    Begin2DDraw(shader, 4, 6);
    const float xs[4] = {x, x + w, x + w, x};
    const float ys[4] = {y, y, y + h, y + h};
    // The top corners take the current 2D colour and the bottom ones the gradient colour, with GL
    // blending between them.
    WriteQuad(xs, ys, s1, t1, s2, t2, backEnd.color2D, gradientColor);
    return After(this);
}

const RenderCommand* Poly2dCommand::ExecuteSelf() const {
    Begin2DDraw(shader, numVerts, 3 * numVerts - 6);
    const uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    // Each triangle starts at the polygon's first vertex. Five vertexes at offset 10 give 10, 11,
    // 12, then 10, 12, 13, then 10, 13, 14.
    for (int i = 0; i + 2 < numVerts; ++i) {
        uint32_t* index = tess.indexes + tess.numIndexes;
        index[0] = v;
        index[1] = v + static_cast<uint32_t>(i) + 1;
        index[2] = v + static_cast<uint32_t>(i) + 2;
        tess.numIndexes += 3;
    }
    for (int i = 0; i < numVerts; ++i) {
        WriteVertex(tess.verts[tess.numVertexes], verts[i].xyz[0], verts[i].xyz[1], verts[i].st[0], verts[i].st[1], verts[i].modulate);
        ++tess.numVertexes;
    }
    return After(this);
}

const RenderCommand* Poly2dIndexedCommand::ExecuteSelf() const {
    Begin2DDraw(shader, numVerts, numIndexes);
    const int cullType = shader->cullType;
    // Lets triangles of either winding show. The shader object is shared with other draws, so its
    // own cull type is saved first and put back below.
    shader->cullType = CT_TWO_SIDED;
    const uint32_t v = static_cast<uint32_t>(tess.numVertexes);
    for (int i = 0; i < numIndexes; ++i) tess.indexes[tess.numIndexes + i] = v + static_cast<uint32_t>(indexes[i]);
    tess.numIndexes += numIndexes;
    for (int i = 0; i < numVerts; ++i) {
        WriteVertex(tess.verts[tess.numVertexes], verts[i].xyz[0] + static_cast<float>(translateX),
                    verts[i].xyz[1] + static_cast<float>(translateY), verts[i].st[0], verts[i].st[1], verts[i].modulate);
        ++tess.numVertexes;
    }
    // The cull type is read when the batch is drawn, so the batch is drawn before it goes back.
    Tess_End();
    shader->cullType = cullType;
    return After(this);
}

const RenderCommand* ScissorSetCommand::ExecuteSelf() const {
    // Pictures batched so far belong under the old rectangle, so they are drawn before it changes.
    Tess_End();
    GL_Scissor(x, y, w, h);
    // No shader matches null, so the next 2D draw opens a fresh batch.
    tess.surfaceShader = nullptr;
    return After(this);
}

const RenderCommand* SetMatrixTransformCommand::ExecuteSelf() const {
    Tess_End();
    if (!matrixPushed) {
        GL_PushMatrix();
        matrixPushed = true;
    }
    // Only the model-view matrix is replaced by the command's; the projection is copied from the
    // entry one below stackIndex.
    GL_LoadProjectionMatrix(glState.projectionMatrix[glState.stackIndex - 1]);
    GL_LoadModelViewMatrix(matrix);
    tess.surfaceShader = nullptr;
    return After(this);
}

const RenderCommand* ResetMatrixTransformCommand::ExecuteSelf() const {
    if (!matrixPushed) return After(this);
    // The batch was queued under the transform, so it is drawn before the matrices are popped.
    Tess_End();
    GL_PopMatrix();
    matrixPushed = false;
    return After(this);
}

const RenderCommand* SetColorGradingCommand::ExecuteSelf() const {
    GLimp_LogComment("--- SetColorGradingCommand::ExecuteSelf ---\n");
    // A slot that already holds this image needs no upload, so asking for the same grading each
    // frame costs little.
    if (static_cast<unsigned>(slot) > 3 || glState.colorgradeSlots[slot] == image) return After(this);
    Image* grade = builtinImages.colorGradeImage;
    if (!grade || !tr.colorGradePBO) return After(this);
    GL_Bind(image);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, tr.colorGradePBO);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer. The texels move
    // from texture to buffer and on to the 3D texture without passing through client memory.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, tr.colorGradePBO);
    GL_Bind(grade);
    if (image->width == 16) {
        // At 16 x 256 the sixteen 16-row blocks follow each other in memory as the layers do, so
        // one call uploads them. Slot 2 fills layers 32 to 47.
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 16 * slot, 16, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        // 256 x 16: layer i is the 16-column block i of the table.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 256);
        for (int i = 0; i < 16; ++i) {
            // The offset is the block's first column in bytes, at 4 per texel: block 3 starts at
            // byte 192, and for slot 1 it becomes layer 19.
            glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 16 * slot + i, 16, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i) * 16 * 4));
        }
        // Back to the default, because this setting would skew later uploads of other widths.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Recorded after the upload, so a command that returned early is tried again next time.
    glState.colorgradeSlots[slot] = image;
    return After(this);
}
