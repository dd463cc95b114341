// Vertex and index buffers: static buffers built from attribute descriptions, the tessellator's
// streaming buffers with their three strategies, and listVBOs.
#include <cmath>
#include <cstring>

#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "renderer/gl/GL.h"

namespace {

// Owns the renderer's vertex and index buffers, from creation to deletion at shutdown. Static
// buffers are packed in temporary memory and uploaded once. Tessellator batches go through
// Tess_MapVBOs, which supplies write pointers, and then Tess_UpdateVBOs, which hands the data to
// GL and records where the batch starts. Depending on the driver, those pointers lead into a
// persistently mapped ring guarded by fences, a range mapped for each batch, or plain memory. The
// creation functions register their records in glGlobals, which the listing and the shutdown walk,
// and R_InitVBOs must run before batches are mapped.
constexpr GLsizeiptr BATCH_VERTEX_BYTES = GLsizeiptr(SHADER_MAX_VERTEXES) * sizeof(shaderVertex_t);
constexpr GLsizeiptr BATCH_INDEX_BYTES = GLsizeiptr(SHADER_MAX_INDEXES) * sizeof(uint32_t);
constexpr int COLOR_GRADE_PBO_BYTES = 16384;
constexpr int LIGHTS_UBO_BYTES = 49152;

// The tessellator's two buffers, null outside the span from R_InitVBOs to R_ShutdownVBOs. They are
// also in the glGlobals lists, which is where their GL buffers get deleted.
VBO* tessVBO;
IBO* tessIBO;

// The ring needs all three: range mapping, immutable storage that may stay mapped while drawing,
// and fences to tell when a segment is free again. Creation, mapping, update and shutdown all ask
// this same question, so the answer must not change in between.
bool UseRing() {
    return glConfig2.mapBufferRangeAvailable && glConfig2.bufferStorageAvailable && glConfig2.syncAvailable;
}

// For values from 0 up: 6 rounded to a multiple of 4 is (6 + 3) / 4 * 4 = 8, and 8 stays 8.
int RoundUp(int value, int multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Taking the array by reference ties the function to 96-byte name fields and lets sizeof give the
// real capacity.
void CopyName(char (&dest)[96], const char* name) {
    Br_strncpyz(dest, name, int(sizeof(dest)));
}

// Fills the buffer bound to target. With flags of 0 the storage is immutable and cannot be mapped
// or changed by glBufferSubData, so the data must be complete at this point.
void Upload(GLenum target, GLsizeiptr size, const void* data) {
    if (glConfig2.bufferStorageAvailable) glBufferStorage(target, size, data, 0);
    else glBufferData(target, size, data, GL_STATIC_DRAW);
}

Log::Logger& ListLogger() {
    // Built on the first call and kept, so a listing of many lines reuses one logger.
    static Log::Logger out = Log::defaultLogger.Unsuppressed();
    return out;
}

// Splits bytes into whole megabytes and hundredths without floating point. 1572864 bytes give 1
// and (524288 * 100) >> 20 = 50, printed as 1.50. The masked remainder times 100 still fits an
// int.
void PrintMB(const char* format, int size, const char* name) {
    ListLogger().Notice(format, size >> 20, ((size & 0xFFFFF) * 100) >> 20, name);
}

// Describes shaderVertex_t to GL. The attributes are interleaved, so they share the struct's size
// as stride and differ in offset; a change to that struct must be matched here.
void SetTessVertexLayout(VBO* vbo) {
    auto set = [vbo](int index, int components, GLenum type, bool normalize, int offset) {
        vbo->attribs[index] = {components, type, normalize, int(sizeof(shaderVertex_t)), offset, 0};
        vbo->attribBits |= 1u << index;
    };
    set(ATTR_INDEX_POSITION, 3, GL_FLOAT, false, offsetof(shaderVertex_t, xyz));
    set(ATTR_INDEX_COLOR, 4, GL_UNSIGNED_BYTE, true, offsetof(shaderVertex_t, color));
    set(ATTR_INDEX_QTANGENT, 4, GL_SHORT, true, offsetof(shaderVertex_t, qtangents));
    set(ATTR_INDEX_TEXCOORD, 4, GL_FLOAT, false, offsetof(shaderVertex_t, texCoords));
}

void WaitForSync(GLsync sync) {
    for (;;) {
        // Waits 10 ms at a time. The flush bit makes sure the fence has been sent to the GPU, as
        // waiting on an unsent one might not end.
        GLenum result = glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 10000000);
        // Anything but a timeout ends the wait, including a failed one.
        if (result != GL_TIMEOUT_EXPIRED) return;
        Log::Warn("long wait for GL buffer");
    }
}

} // namespace

// Bytes of one component of an attribute. An unknown type is an error, since strides and offsets
// are built from this value.
uint32_t ComponentSize(GLenum type) {
    switch (type) {
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT: return 2;
    case GL_FLOAT: return 4;
    default: Sys::Error("VBO ComponentSize: unknown type %d", int(type));
    }
}

uint16_t FloatToHalf(float value) {
    // Scaling by 2^-112 moves the float exponent bias onto the half's; the low mantissa bits are cut off.
    float scaled = value * 0x1p-112f;
    // The bits are copied because reading a float through an integer pointer is undefined in C++.
    uint32_t bits;
    std::memcpy(&bits, &scaled, sizeof(bits));
    // For 1.0 the scaled bits are 0x07800000, and shifted by 13 they give 0x3C00, the half 1.0.
    // The sign is moved separately from bit 31 to bit 15. Magnitudes must be below 65536 to fit
    // the half's exponent.
    return uint16_t(((bits >> 13) & 0x7FFF) | ((bits >> 16) & 0x8000));
}

// Writes one attribute of count vertexes into an interleaved buffer, stepping through source and
// destination by their own strides. attrib must already have its final offset and stride. Equal
// types are copied as bytes; otherwise the input must be float, and the stored type picks the
// conversion.
void CopyVertexAttribute(const vboAttributeLayout_t& attrib, const VertexAttributeSpec& spec, uint32_t count,
                         uint8_t* dest) {
    const uint8_t* source = static_cast<const uint8_t*>(spec.begin);
    dest += attrib.ofs;
    uint32_t inSize = ComponentSize(spec.componentInputType);
    if (spec.componentInputType == attrib.componentType) {
        for (uint32_t v = 0; v < count; v++) {
            // Only the component bytes are written, so padding after them keeps whatever the
            // destination held.
            std::memcpy(dest + size_t(v) * attrib.stride, source + size_t(v) * spec.stride, inSize * spec.numComponents);
        }
        return;
    }
    if (spec.componentInputType != GL_FLOAT) {
        Sys::Error("Unsupported GL type conversion (%d to %d)", int(spec.componentInputType), int(attrib.componentType));
    }
    bool normalize = (spec.attrOptions & ATTR_OPTION_NORMALIZE) != 0;
    for (uint32_t v = 0; v < count; v++) {
        const uint8_t* in = source + size_t(v) * spec.stride;
        uint8_t* out = dest + size_t(v) * attrib.stride;
        for (int c = 0; c < spec.numComponents; c++) {
            float x;
            // Copied byte by byte, as the source stride need not keep floats aligned.
            std::memcpy(&x, in + c * sizeof(float), sizeof(float));
            if (attrib.componentType == GL_HALF_FLOAT) {
                uint16_t h = FloatToHalf(x);
                std::memcpy(out + c * 2, &h, 2);
            } else if (attrib.componentType == GL_SHORT && normalize) {
                // Maps -1 to -32767 and 1 to 32767; 0.5 gives 16383.5, which rint takes to 16384
                // in the default rounding mode. There is no clamping, so the input must be within
                // -1 to 1.
                int16_t s = int16_t(std::rint(x * 32767.0f));
                std::memcpy(out + c * 2, &s, 2);
            } else if (attrib.componentType == GL_UNSIGNED_SHORT && normalize) {
                // The same for unsigned values, where the input must be within 0 to 1.
                uint16_t s = uint16_t(std::rint(x * 65535.0f));
                std::memcpy(out + c * 2, &s, 2);
            } else {
                Sys::Error("Unsupported GL type conversion (%d to %d)", int(spec.componentInputType),
                           int(attrib.componentType));
            }
        }
    }
}

// Packs the described attributes into one buffer with two parts: first the attributes that do not
// change between frames, interleaved per vertex, then those with ATTR_OPTION_HAS_FRAMES,
// interleaved per vertex and repeated for each frame. Two passes over the descriptions are needed,
// since a stride is known only after all attributes have been measured.
VBO* R_CreateStaticVBO(const char* name, const VertexAttributeSpec* attrBegin, const VertexAttributeSpec* attrEnd,
                       int numVerts, int numFrames) {
    // GL is called directly from here on, so the render thread has to be idle first.
    R_SyncRenderThread();
    auto* vbo = static_cast<VBO*>(Hunk_Alloc(sizeof(VBO), 0));
    *vbo = {};
    // Registration is what gets the buffer deleted at shutdown and shown in the listing.
    glGlobals.vbos.push_back(vbo);
    CopyName(vbo->name, name);
    vbo->vertexesNum = numVerts;
    vbo->numFrames = numFrames;
    vbo->usage = GL_STATIC_DRAW;
    glGenBuffers(1, &vbo->vertexesVBO);
    R_BindVBO(vbo);

    int staticStride = 0, frameStride = 0;
    for (const VertexAttributeSpec* spec = attrBegin; spec != attrEnd; spec++) {
        vboAttributeLayout_t& attrib = vbo->attribs[spec->attrIndex];
        vbo->attribBits |= 1u << spec->attrIndex;
        attrib.componentType = spec->componentStorageType;
        // Falls back to full floats on drivers without half floats. This must happen before the
        // offsets are summed, because it doubles the attribute's size.
        if (attrib.componentType == GL_HALF_FLOAT && !glConfig2.halfFloatVertexAvailable) attrib.componentType = GL_FLOAT;
        attrib.numComponents = spec->numComponents;
        attrib.normalize = (spec->attrOptions & ATTR_OPTION_NORMALIZE) != 0;
        // A reference to the stride of the part this attribute belongs to. Its value so far is the
        // attribute's offset, and adding to it makes room for the next one.
        int& running = (spec->attrOptions & ATTR_OPTION_HAS_FRAMES) ? frameStride : staticStride;
        attrib.ofs = running;
        // Each attribute starts on a multiple of 4: three half floats take 6 bytes and occupy 8.
        running += RoundUp(attrib.numComponents * int(ComponentSize(attrib.componentType)), 4);
    }

    // The rounding puts the frame data at a multiple of 32. Four vertexes with a stride of 20 take
    // 80 bytes, so that part would begin at 96.
    int staticSize = RoundUp(numVerts * staticStride, 32);
    vbo->vertexesSize = staticSize + numFrames * numVerts * frameStride;
    // At least one byte is requested, so an empty buffer still gets a pointer that can be freed.
    auto* data = static_cast<uint8_t*>(Hunk_AllocateTempMemory(std::max(vbo->vertexesSize, 1)));
    // Gives the padding between and after attributes a defined value before it is uploaded.
    std::memset(data, 0, size_t(vbo->vertexesSize));
    for (const VertexAttributeSpec* spec = attrBegin; spec != attrEnd; spec++) {
        vboAttributeLayout_t& attrib = vbo->attribs[spec->attrIndex];
        if (spec->attrOptions & ATTR_OPTION_HAS_FRAMES) {
            attrib.stride = frameStride;
            // Until now the offset was relative to the frame part; this makes it relative to the
            // whole buffer.
            attrib.ofs += staticSize;
            // The bytes from a vertex in one frame to the same vertex in the next.
            attrib.frameOffset = numVerts * frameStride;
            // The frames follow each other without gaps, so they are copied as one run of
            // numFrames * numVerts vertexes. The source must hold them in that order.
            CopyVertexAttribute(attrib, *spec, uint32_t(numFrames * numVerts), data);
        } else {
            attrib.stride = staticStride;
            CopyVertexAttribute(attrib, *spec, uint32_t(numVerts), data);
        }
    }
    Upload(GL_ARRAY_BUFFER, vbo->vertexesSize, data);
    Hunk_FreeTempMemory(data);
    R_BindNullVBO();
    GL_CheckErrors();
    return vbo;
}

namespace {

// Common part of the two static index functions, which have already turned away counts of zero or
// less.
IBO* CreateStaticIBO(const char* name, const uint32_t* indexes, int numIndexes) {
    R_SyncRenderThread();
    auto* ibo = static_cast<IBO*>(Hunk_Alloc(sizeof(IBO), 0));
    *ibo = {};
    glGlobals.ibos.push_back(ibo);
    CopyName(ibo->name, name);
    ibo->indexesSize = numIndexes * int(sizeof(uint32_t));
    ibo->indexesNum = numIndexes;
    glGenBuffers(1, &ibo->indexesVBO);
    R_BindIBO(ibo);
    Upload(GL_ELEMENT_ARRAY_BUFFER, ibo->indexesSize, indexes);
    R_BindNullIBO();
    return ibo;
}

} // namespace

IBO* R_CreateStaticIBO(const char* name, const uint32_t* indexes, int numIndexes) {
    // An empty mesh gets no buffer, and callers must expect null; R_BindIBO treats that as a drop.
    if (numIndexes <= 0) return nullptr;
    return CreateStaticIBO(name, indexes, numIndexes);
}

IBO* R_CreateStaticIBO2(const char* name, int numTriangles, const uint32_t* triangles) {
    if (numTriangles <= 0) return nullptr;
    // The count is in triangles, and each has three indexes.
    return CreateStaticIBO(name, triangles, numTriangles * 3);
}

// Makes the tessellator's vertex buffer. For the ring, numVertexes is the size of one segment, so
// the GL buffer is DYN_BUFFER_SEGMENTS times as large as the vertexesSize noted in the record.
VBO* R_CreateDynamicVBO(int numVertexes) {
    R_SyncRenderThread();
    auto* vbo = static_cast<VBO*>(Hunk_Alloc(sizeof(VBO), 0));
    *vbo = {};
    glGlobals.vbos.push_back(vbo);
    CopyName(vbo->name, "tessVertexArray_VBO");
    vbo->vertexesNum = numVertexes;
    vbo->vertexesSize = numVertexes * int(sizeof(shaderVertex_t));
    vbo->usage = GL_DYNAMIC_DRAW;
    SetTessVertexLayout(vbo);
    glGenBuffers(1, &vbo->vertexesVBO);
    R_BindVBO(vbo);
    if (UseRing()) {
        // Acts on the buffer bound just above and leaves it mapped, which is why shutdown has to
        // unmap it.
        R_InitRingbuffer(GL_ARRAY_BUFFER, sizeof(shaderVertex_t), numVertexes, &tessBuffers.vertexRB);
    } else {
        glBufferData(GL_ARRAY_BUFFER, vbo->vertexesSize, nullptr, GL_DYNAMIC_DRAW);
    }
    R_BindNullVBO();
    return vbo;
}

// The index counterpart of R_CreateDynamicVBO, with the same choice between ring and plain buffer
// and the same meaning of the count.
IBO* R_CreateDynamicIBO(int numIndexes) {
    R_SyncRenderThread();
    auto* ibo = static_cast<IBO*>(Hunk_Alloc(sizeof(IBO), 0));
    *ibo = {};
    glGlobals.ibos.push_back(ibo);
    CopyName(ibo->name, "tessVertexArray_IBO");
    ibo->indexesNum = numIndexes;
    ibo->indexesSize = numIndexes * int(sizeof(uint32_t));
    glGenBuffers(1, &ibo->indexesVBO);
    R_BindIBO(ibo);
    if (UseRing()) {
        R_InitRingbuffer(GL_ELEMENT_ARRAY_BUFFER, sizeof(uint32_t), numIndexes, &tessBuffers.indexRB);
    } else {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, ibo->indexesSize, nullptr, GL_DYNAMIC_DRAW);
    }
    R_BindNullIBO();
    return ibo;
}

void R_InitRingbuffer(GLenum target, GLsizei elementSize, GLsizei segmentElements, GLRingBuffer* rb) {
    // Widened before multiplying, so the product is computed in GLsizeiptr.
    GLsizeiptr total = GLsizeiptr(elementSize) * segmentElements * DYN_BUFFER_SEGMENTS;
    // The mapping is persistent but not coherent, so written data has to be flushed explicitly,
    // which UpdateStream does.
    glBufferStorage(target, total, nullptr, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT);
    rb->baseAddr = glMapBufferRange(target, 0, total,
                                    GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT);
    rb->elementSize = elementSize;
    rb->segmentElements = segmentElements;
    rb->activeSegment = 0;
    rb->syncs[0] = nullptr;
    // Segments other than the active one start with a fence, as if they had just been used, so the
    // first round of rotation follows the same path as later ones. The active segment has none
    // until it is left.
    for (int i = 1; i < DYN_BUFFER_SEGMENTS; i++) rb->syncs[i] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Leaves the full segment and enters the next, returning the number of its first element. With
// segments of 1000 elements, going from segment 0 to 1 returns 1000, and leaving the last one
// returns 0.
GLsizei R_RotateRingbuffer(GLRingBuffer* rb) {
    // Marks the end of the commands issued so far, among them the draws that read the segment
    // being left.
    rb->syncs[rb->activeSegment] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    rb->activeSegment = (rb->activeSegment + 1) % DYN_BUFFER_SEGMENTS;
    GLsync& next = rb->syncs[rb->activeSegment];
    if (next) {
        // Writing may start only once the GPU has finished with this segment, as the mapping
        // itself gives no such protection.
        WaitForSync(next);
        glDeleteSync(next);
        next = nullptr;
    }
    return rb->segmentElements * rb->activeSegment;
}

void R_BindVBO(VBO* vbo) {
    if (!vbo) Sys::Drop("R_BindVBO: NULL vbo");
    // The check avoids formatting a string on each bind when no log is written.
    if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf("--- R_BindVBO( %s ) ---\n", vbo->name).c_str());
    if (glState.currentVBO == vbo) return;
    // GL ties attribute pointers to the buffer bound when they are set, so what was recorded for
    // the previous buffer no longer holds.
    glState.vertexAttribPointersSet = 0;
    glState.vertexAttribsInterpolation = -1;
    glState.vertexAttribsOldFrame = 0;
    glState.vertexAttribsNewFrame = 0;
    glState.currentVBO = vbo;
    glBindBuffer(GL_ARRAY_BUFFER, vbo->vertexesVBO);
    glBufferCounters.c_vboVertexBuffers++;
}

void R_BindNullVBO() {
    GLimp_LogComment("--- R_BindNullVBO ---\n");
    // Skips the GL call when nothing is recorded as bound. The attribute state is left alone here,
    // since the next R_BindVBO resets it.
    if (glState.currentVBO) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glState.currentVBO = nullptr;
    }
    GL_CheckErrors();
}

void R_BindIBO(IBO* ibo) {
    if (!ibo) Sys::Drop("R_BindIBO: NULL ibo");
    if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf("--- R_BindIBO( %s ) ---\n", ibo->name).c_str());
    // Trusts glState, so code that binds an index buffer with a raw GL call has to put the old
    // binding back.
    if (glState.currentIBO == ibo) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo->indexesVBO);
    glState.currentIBO = ibo;
    glBufferCounters.c_vboIndexBuffers++;
}

void R_BindNullIBO() {
    GLimp_LogComment("--- R_BindNullIBO ---\n");
    if (glState.currentIBO) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glState.currentIBO = nullptr;
        glState.vertexAttribPointersSet = 0;
    }
}

namespace {

// One of the two streams (vertexes or indexes) of the tessellator's dynamic buffers.
struct Stream {
    GLenum target;
    // The references lead into tessBuffers, so a Stream can be built anew for each call and its
    // changes to written and base still persist.
    GLRingBuffer& ring;
    uint32_t& written;   // next free element
    uint32_t& base;      // first element of the last uploaded batch
    GLsizei elementSize;
    uint32_t batchElements;
    uint32_t bufferElements;
};

// batchElements is the most one batch may hold, and bufferElements the capacity used when there is
// no ring.
Stream VertexStream() {
    return {GL_ARRAY_BUFFER, tessBuffers.vertexRB, tessBuffers.vertsWritten, tessBuffers.vertexBase, sizeof(shaderVertex_t),
            SHADER_MAX_VERTEXES, DYN_BUFFER_SIZE_VERTEXES};
}

Stream IndexStream() {
    return {GL_ELEMENT_ARRAY_BUFFER, tessBuffers.indexRB, tessBuffers.indexesWritten, tessBuffers.indexBase, sizeof(uint32_t),
            SHADER_MAX_INDEXES, DYN_BUFFER_SIZE_INDEXES};
}

// Room for one batch: the next range of the persistent ring, or a range mapped unsynchronised
// (orphaning the buffer when the batch no longer fits).
void* MapStream(const Stream& stream) {
    if (UseRing()) {
        GLRingBuffer& rb = stream.ring;
        // A batch must lie within one segment because fences cover whole segments. With segments
        // of 1000 and batches of 400, a start at 700 would end at 1100, so the last 300 elements
        // are left unused and writing goes on at 1000.
        if (stream.written + stream.batchElements > uint32_t(rb.segmentElements * (rb.activeSegment + 1))) {
            stream.written = uint32_t(R_RotateRingbuffer(&rb));
        }
        return static_cast<uint8_t*>(rb.baseAddr) + size_t(stream.written) * stream.elementSize;
    }
    // Room is tested for a full batch, since the real count is not known until the batch has been
    // written.
    if (stream.bufferElements - stream.written < stream.batchElements) {
        // New storage under the same buffer name: draws already issued keep reading the old
        // contents, so there is no need to wait for them.
        glBufferData(stream.target, GLsizeiptr(stream.bufferElements) * stream.elementSize, nullptr, GL_DYNAMIC_DRAW);
        stream.written = 0;
    }
    // Unsynchronised mapping relies on written moving only forward between two orphanings, so this
    // range has not been handed to a draw.
    return glMapBufferRange(stream.target, GLintptr(stream.written) * stream.elementSize,
                            GLsizeiptr(stream.batchElements) * stream.elementSize,
                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT |
                                GL_MAP_UNSYNCHRONIZED_BIT);
}

// Makes count written elements available for drawing; returns true when the mapping was given up.
bool UpdateStream(const Stream& stream, int count, bool mapped, const void* memory) {
    GLsizeiptr size = GLsizeiptr(count) * stream.elementSize;
    // The batch was gathered in plain memory. It goes to the start of the buffer, so base is 0 and
    // written does not move, and false tells the caller to keep its pointer.
    if (!mapped) {
        glBufferSubData(stream.target, 0, size, memory);
        stream.base = 0;
        return false;
    }
    if (UseRing()) {
        // The ring is mapped as a whole, so the flush offset counts from the start of the buffer.
        glFlushMappedBufferRange(stream.target, GLintptr(stream.written) * stream.elementSize, size);
    } else {
        // Here the offset counts from the start of the mapped range, which is already at written.
        // Only the elements really used are flushed.
        glFlushMappedBufferRange(stream.target, 0, size);
        glUnmapBuffer(stream.target);
    }
    // base has to be taken before written moves on, as it is what locates this batch in the
    // buffer.
    stream.base = stream.written;
    stream.written += uint32_t(count);
    return true;
}

} // namespace

// Gives the tessellator somewhere to write the next batch. Forced memory, or a driver without
// range mapping, selects the plain arrays. Otherwise a pointer that is still set is kept, and only
// a null one is mapped again.
void Tess_MapVBOs(bool forceMemory) {
    if (forceMemory || !glConfig2.mapBufferRangeAvailable) {
        tessBuffers.verts = tessBuffers.vertsBuffer;
        tessBuffers.indexes = tessBuffers.indexesBuffer;
        return;
    }
    if (!tessBuffers.verts) {
        // Bound first because mapping and orphaning act on the buffer bound to the target.
        R_BindVBO(tessVBO);
        tessBuffers.verts = static_cast<shaderVertex_t*>(MapStream(VertexStream()));
    }
    if (!tessBuffers.indexes) {
        R_BindIBO(tessIBO);
        tessBuffers.indexes = static_cast<uint32_t*>(MapStream(IndexStream()));
    }
}

// Ends the batch begun by Tess_MapVBOs. The vertex and index counts are handled independently, and
// a stream whose count is zero or above the batch limit is not uploaded and keeps its pointer.
void Tess_UpdateVBOs() {
    GLimp_LogComment("--- Tess_UpdateVBOs( ) ---\n");
    // The vertex pointer answers for both streams, so they must both be mapped or both be in plain
    // memory.
    bool mapped = glConfig2.mapBufferRangeAvailable && tessBuffers.verts != tessBuffers.vertsBuffer;
    if (tessBuffers.numVertexes > 0 && tessBuffers.numVertexes <= SHADER_MAX_VERTEXES) {
        if (R_LogFileEnabled()) {
            GLimp_LogComment(Str::Sprintf("glBufferSubData( vbo = '%s', numVertexes = %i )\n", tessVBO->name,
                                          tessBuffers.numVertexes).c_str());
        }
        R_BindVBO(tessVBO);
        // Clearing the pointer makes the next Tess_MapVBOs fetch a fresh range behind this batch.
        if (UpdateStream(VertexStream(), tessBuffers.numVertexes, mapped, tessBuffers.vertsBuffer)) tessBuffers.verts = nullptr;
    }
    if (tessBuffers.numIndexes > 0 && tessBuffers.numIndexes <= SHADER_MAX_INDEXES) {
        R_BindIBO(tessIBO);
        if (UpdateStream(IndexStream(), tessBuffers.numIndexes, mapped, tessBuffers.indexesBuffer)) tessBuffers.indexes = nullptr;
    }
}

// Sets up the tessellator's memory and buffers, the shared unit quad and the two auxiliary
// buffers. It needs glConfig2 filled in, since that decides which strategy the streams use.
void R_InitVBOs() {
    Log::Debug("------- R_InitVBOs -------");
    glGlobals.vbos.reserve(100);
    glGlobals.ibos.reserve(100);
    // One batch of plain memory per stream is kept even when mapping is available, because
    // Tess_MapVBOs can be told to use it.
    tessBuffers.vertsBuffer = static_cast<shaderVertex_t*>(Com_AlignedAlloc(size_t(BATCH_VERTEX_BYTES)));
    tessBuffers.indexesBuffer = static_cast<uint32_t*>(Com_AlignedAlloc(size_t(BATCH_INDEX_BYTES)));
    if (!tessBuffers.vertsBuffer || !tessBuffers.indexesBuffer) Sys::Error("R_InitVBOs: out of memory for the tessellator");

    if (glConfig2.mapBufferRangeAvailable) {
        tessVBO = R_CreateDynamicVBO(DYN_BUFFER_SIZE_VERTEXES);
        tessIBO = R_CreateDynamicIBO(DYN_BUFFER_SIZE_INDEXES);
        tessBuffers.vertsWritten = tessBuffers.indexesWritten = 0;
    } else {
        // Without mapping, each batch is written to the start of the buffer, so room for a single
        // batch is enough.
        tessVBO = R_CreateDynamicVBO(SHADER_MAX_VERTEXES);
        tessIBO = R_CreateDynamicIBO(SHADER_MAX_INDEXES);
    }
    tessBuffers.vbo = tessVBO;
    tessBuffers.ibo = tessIBO;

    // The unit quad of screen-space passes.
    const float positions[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const float texCoords[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // White vertexes leave a colour they are multiplied with unchanged.
    const uint8_t colors[4][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
    const VertexAttributeSpec quad[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions, 3, sizeof(positions[0]), 0},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, texCoords, 2, sizeof(texCoords[0]), 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, colors, 4, sizeof(colors[0]), ATTR_OPTION_NORMALIZE},
    };
    glGlobals.genericVBO = R_CreateStaticVBO("generic_VBO", std::begin(quad), std::end(quad), 4);
    // The triangles (0,0), (1,1), (0,1) and (0,0), (1,0), (1,1) both run counterclockwise with y
    // pointing up.
    const uint32_t quadIndexes[6] = {0, 2, 1, 0, 3, 2};
    glGlobals.genericIBO = R_CreateStaticIBO("generic_IBO", quadIndexes, 6);


    glGenBuffers(1, &glGlobals.colorGradePBO);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, glGlobals.colorGradePBO);
    glBufferData(GL_PIXEL_PACK_BUFFER, COLOR_GRADE_PBO_BYTES, nullptr, GL_STREAM_COPY);
    // While a pack buffer is bound, GL takes the destination pointer of texture and pixel reads as
    // an offset into it, so it must not stay bound.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // When either condition fails, dlightUBO is not created here.
    if (glConfig2.realtimeLighting && glConfig2.uniformBufferObjectAvailable) {
        glGenBuffers(1, &glGlobals.dlightUBO);
        glBindBuffer(GL_UNIFORM_BUFFER, glGlobals.dlightUBO);
        glBufferData(GL_UNIFORM_BUFFER, LIGHTS_UBO_BYTES, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    GL_CheckErrors();
}

// Unmaps what is mapped, unbinds, deletes the GL buffers and then resets the pointers and
// counters, so that R_InitVBOs can start afresh. The records themselves come from the hunk and are
// not freed here.
void R_ShutdownVBOs() {
    Log::Debug("------- R_ShutdownVBOs -------");
    if (glConfig2.mapBufferRangeAvailable && tessVBO && tessIBO) {
        if (UseRing()) {
            // The ring stays mapped from creation on, so it is unmapped whatever the batch
            // pointers say.
            R_BindVBO(tessVBO);
            glUnmapBuffer(GL_ARRAY_BUFFER);
            R_BindIBO(tessIBO);
            glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
            for (GLRingBuffer* rb : {&tessBuffers.vertexRB, &tessBuffers.indexRB}) {
                for (GLsync& sync : rb->syncs) {
                    // Slots may be null, as the active segment has no pending fence.
                    if (sync) glDeleteSync(sync);
                    sync = nullptr;
                }
                rb->baseAddr = nullptr;
            }
        } else {
            // Without the ring a mapping exists only between Tess_MapVBOs and Tess_UpdateVBOs. A
            // null pointer or one to the plain array means there is nothing to unmap.
            if (tessBuffers.verts && tessBuffers.verts != tessBuffers.vertsBuffer) {
                R_BindVBO(tessVBO);
                glUnmapBuffer(GL_ARRAY_BUFFER);
            }
            if (tessBuffers.indexes && tessBuffers.indexes != tessBuffers.indexesBuffer) {
                R_BindIBO(tessIBO);
                glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
            }
        }
    }
    // Clears the records in glState as well, which would otherwise still name buffers that are
    // about to be deleted.
    R_BindNullVBO();
    R_BindNullIBO();
    if (glGlobals.colorGradePBO) glDeleteBuffers(1, &glGlobals.colorGradePBO);
    glGlobals.colorGradePBO = 0;
    // Covers static and tessellator buffers alike, as both kinds were registered on creation.
    for (VBO* vbo : glGlobals.vbos) {
        if (vbo->vertexesVBO) glDeleteBuffers(1, &vbo->vertexesVBO);
    }
    for (IBO* ibo : glGlobals.ibos) {
        if (ibo->indexesVBO) glDeleteBuffers(1, &ibo->indexesVBO);
    }
    glGlobals.vbos.clear();
    glGlobals.ibos.clear();
    // Done after the comparisons above, which use these addresses to tell plain memory from a
    // mapping.
    free(tessBuffers.vertsBuffer);
    free(tessBuffers.indexesBuffer);
    tessBuffers.vertsBuffer = nullptr;
    tessBuffers.indexesBuffer = nullptr;
    if (glGlobals.dlightUBO) glDeleteBuffers(1, &glGlobals.dlightUBO);
    glGlobals.dlightUBO = 0;
    tessBuffers.verts = nullptr;
    tessBuffers.indexes = nullptr;
    tessBuffers.vertsWritten = tessBuffers.indexesWritten = 0;
    tessVBO = nullptr;
    tessIBO = nullptr;
    tessBuffers.vbo = nullptr;
    tessBuffers.ibo = nullptr;
}

// Lists each registered buffer and then the totals. The sizes are those in the records, so a ring
// is counted with one segment and not with its full GL storage.
void R_VBOList_f() {
    ListLogger().Notice(" size          name");
    ListLogger().Notice("----------------------------------------------------------");
    int vertexesSize = 0, indexesSize = 0;
    for (VBO* vbo : glGlobals.vbos) {
        PrintMB("%d.%02d MB %s", vbo->vertexesSize, vbo->name);
        vertexesSize += vbo->vertexesSize;
    }
    for (IBO* ibo : glGlobals.ibos) {
        PrintMB("%d.%02d MB %s", ibo->indexesSize, ibo->name);
        indexesSize += ibo->indexesSize;
    }
    ListLogger().Notice(" %i total VBOs", int(glGlobals.vbos.size()));
    ListLogger().Notice(" %d.%02d MB total vertices memory", vertexesSize >> 20, ((vertexesSize & 0xFFFFF) * 100) >> 20);
    ListLogger().Notice(" %i total IBOs", int(glGlobals.ibos.size()));
    ListLogger().Notice(" %d.%02d MB total triangle indices memory", indexesSize >> 20, ((indexesSize & 0xFFFFF) * 100) >> 20);
}
