// Vertex and index buffers: half-float conversion, the static layout, and the three streaming
// strategies drawing the same batch.
#include "RendererFixture.h"

#include <array>
#include <cstring>

namespace {

using VertexBufferTest = RendererTest::RendererFixture;

TEST(HalfFloatTest, TruncatingConversion) {
    struct Case {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {0.0f, 0x0000}, {1.0f, 0x3C00}, {0.5f, 0x3800}, {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},  // largest half
        {2051.0f, 0x6801},   // halfway between 2050 and 2052: cut down, not rounded
        {0.1f, 0x2E66},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
}

// Three vertexes with a static position, texture coordinates stored as half floats, a colour, and a
// second position for each of two frames.
struct Layout {
    // The numbers of the two position arrays are all different, so a value read from a wrong
    // offset shows up as a wrong number. The texture coordinates are exact as half floats and
    // survive the conversion unchanged.
    float positions[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    float texCoords[3][2] = {{0.5f, 1.0f}, {0, -2}, {1, 0}};
    uint8_t colors[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // Ordered by frame, then vertex, then component.
    float frames[2][3][3] = {{{10, 11, 12}, {13, 14, 15}, {16, 17, 18}}, {{20, 21, 22}, {23, 24, 25}, {26, 27, 28}}};
    // The specs point into this object's arrays, so the Layout must outlive each use of them;
    // specs taken from a temporary would dangle.
    std::array<VertexAttributeSpec, 4> Specs() const {
        return {{
            {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions, 3, sizeof(positions[0]), 0},
            {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, texCoords, 2, sizeof(texCoords[0]), 0},
            {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, colors, 4, sizeof(colors[0]), ATTR_OPTION_NORMALIZE},
            {ATTR_INDEX_POSITION2, GL_FLOAT, GL_FLOAT, frames, 3, sizeof(frames[0][0]), ATTR_OPTION_HAS_FRAMES},
        }};
    }
};

// Reads the buffer back from GL, so the checks see what was really uploaded. It leaves no array
// buffer bound.
std::vector<uint8_t> BufferBytes(VBO* vbo) {
    std::vector<uint8_t> bytes(size_t(vbo->vertexesSize));
    glBindBuffer(GL_ARRAY_BUFFER, vbo->vertexesVBO);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, vbo->vertexesSize, bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return bytes;
}

// Copies instead of casting, because an offset need not be aligned for T. The caller must keep
// offset plus the size of T within the bytes; nothing checks it.
template <typename T> T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// With half floats a vertex takes 12 + 4 + 4 = 20 bytes, so three take 60, rounded up to 64; in
// the fallback it is 24, 72 and 96. The two frames of 36 bytes follow, which makes 136 or 168
// bytes in all.
TEST_F(VertexBufferTest, StaticBufferPacksStaticAndPerFrameParts) {
    ASSERT_TRUE(Start());
    Layout layout;
    auto specs = layout.Specs();
    for (bool halfFloats : {true, false}) {
        SCOPED_TRACE(halfFloats ? "half floats" : "float fallback");
        // Set before the buffer is created, since the component type is fixed at creation. The
        // source data is float in both rounds.
        glConfig2.halfFloatVertexAvailable = halfFloats;
        VBO* vbo = R_CreateStaticVBO("layout", specs.data(), specs.data() + specs.size(), 3, 2);
        int texBytes = halfFloats ? 4 : 8;
        int stride = 12 + texBytes + 4;
        // Rounds the interleaved part up to a multiple of 32, so that the per-frame part starts on
        // such a boundary.
        int staticSize = (3 * stride + 31) / 32 * 32;
        EXPECT_EQ(vbo->attribBits, attr_Position | attr_TexCoord0 | attr_Color | attr_Position2);
        EXPECT_EQ(vbo->attribs[ATTR_INDEX_TEXCOORD].componentType, GLenum(halfFloats ? GL_HALF_FLOAT : GL_FLOAT));
        EXPECT_EQ(vbo->attribs[ATTR_INDEX_POSITION].stride, stride);
        EXPECT_EQ(vbo->attribs[ATTR_INDEX_COLOR].ofs, 12 + texBytes);
        EXPECT_EQ(vbo->attribs[ATTR_INDEX_POSITION2].ofs, staticSize);
        EXPECT_EQ(vbo->attribs[ATTR_INDEX_POSITION2].stride, 12);
        // Three vertexes of 12 bytes: the step from one frame's positions to the next.
        EXPECT_EQ(vbo->attribs[ATTR_INDEX_POSITION2].frameOffset, 36);
        EXPECT_EQ(vbo->vertexesSize, staticSize + 2 * 3 * 12);

        std::vector<uint8_t> bytes = BufferBytes(vbo);
        EXPECT_EQ(At<float>(bytes, size_t(stride) * 2 + 8), 9.0f);           // third position, z
        if (halfFloats) EXPECT_EQ(At<uint16_t>(bytes, 12), 0x3800);          // 0.5 as a half
        else EXPECT_EQ(At<float>(bytes, 12), 0.5f);
        // With half floats this is byte 20 + 12 + 4 + 1 = 37.
        EXPECT_EQ(At<uint8_t>(bytes, size_t(stride) + 12 + texBytes + 1), 6); // second colour, green
        // With half floats this is byte 64 + 36 + 24 = 124: past the static part, one frame and
        // two vertexes.
        EXPECT_EQ(At<float>(bytes, size_t(staticSize) + 36 + 12 * 2), 26.0f); // frame 1, vertex 2, x
    }
}

// Both creation functions answer zero indexes with null, so callers must expect it. The list keeps
// its length, so no empty entry is left behind.
TEST_F(VertexBufferTest, EmptyIndexBufferIsNotCreated) {
    ASSERT_TRUE(Start());
    size_t count = tr.ibos.size();
    EXPECT_EQ(R_CreateStaticIBO("empty", nullptr, 0), nullptr);
    EXPECT_EQ(R_CreateStaticIBO2("empty", 0, nullptr), nullptr);
    EXPECT_EQ(tr.ibos.size(), count);
}

// The locations 0 and 3 have to agree with the attribute indexes that GL_VertexAttribPointers sets
// up for position and colour, or the quads would draw from unset attributes.
GLuint BuildColorProgram() {
    const char* vertex = "#version 330 core\n"
                         "layout(location = 0) in vec3 position;\n"
                         "layout(location = 3) in vec4 color;\n"
                         "out vec4 vColor;\n"
                         "void main() { vColor = color; gl_Position = vec4(position, 1.0); }\n";
    const char* fragment = "#version 330 core\n"
                           "in vec4 vColor;\n"
                           "out vec4 outColor;\n"
                           "void main() { outColor = vColor; }\n";
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), fragment}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // The shader is attached, so this only marks it; GL frees it when the program is deleted.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

// Streams one quad covering the left or right half of the window in a colour, draws it from where
// the upload put it, and reads the pixel in that half back.
std::array<uint8_t, 4> DrawHalf(bool right, const uint8_t color[4]) {
    // Mapping comes first because it decides where tess.verts and tess.indexes point; the upload
    // must follow the filling, and the draw the upload.
    Tess_MapVBOs(false);
    float x0 = right ? 0.0f : -1.0f, x1 = right ? 1.0f : 0.0f;
    const float corners[4][2] = {{x0, -1}, {x1, -1}, {x1, 1}, {x0, 1}};
    for (int i = 0; i < 4; i++) {
        shaderVertex_t& v = tess.verts[i];
        // Clears the whole vertex, since mapped memory may hold old data. This also gives z its 0.
        v = {};
        v.xyz[0] = corners[i][0];
        v.xyz[1] = corners[i][1];
        std::memcpy(v.color, color, 4);
    }
    // Counted from the batch's own first vertex, also for a second batch further on in the buffer.
    // The draw call passes no base vertex, so the attribute pointers must carry that offset.
    const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(tess.indexes, indexes, sizeof(indexes));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    Tess_UpdateVBOs();
    GL_VertexAttribPointers(attr_Position | attr_Color);
    // The last argument is an offset in bytes, and an index takes 4.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, reinterpret_cast<const void*>(size_t(tess.indexBase) * 4));
    Tess_Reset();
    std::array<uint8_t, 4> rgba{};
    glReadBuffer(GL_BACK);
    // The middle of either half in a window 640 wide and 480 high.
    glReadPixels(right ? 480 : 160, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

TEST_F(VertexBufferTest, EachStreamingStrategyDrawsTheSameBatches) {
    ASSERT_TRUE(Start());
    // Kept so that the capabilities changed below can be put back at the end. The assertion makes
    // sure that the strongest strategy can really run here.
    GLCapabilities detected = glConfig2;
    ASSERT_TRUE(detected.mapBufferRangeAvailable && detected.bufferStorageAvailable && detected.syncAvailable);
    GLuint program = BuildColorProgram();
    struct Strategy {
        const char* name;
        bool mapBufferRange, bufferStorage;
    };
    const Strategy strategies[] = {{"persistent ring", true, true}, {"orphaning map", true, false}, {"plain upload", false, false}};
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    for (const Strategy& strategy : strategies) {
        SCOPED_TRACE(strategy.name);
        // The buffers are released while the flags they were created under still hold, and created
        // again only after the new flags are set.
        R_ShutdownVBOs();
        glConfig2.mapBufferRangeAvailable = strategy.mapBufferRange;
        glConfig2.bufferStorageAvailable = strategy.bufferStorage;
        R_InitVBOs();
        glUseProgram(program);
        GL_Viewport(0, 0, 640, 480);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(DrawHalf(false, red), (std::array<uint8_t, 4>{255, 0, 0, 255}));
        // A second batch lands after the first in the mapped strategies and must not disturb it.
        EXPECT_EQ(DrawHalf(true, blue), (std::array<uint8_t, 4>{0, 0, 255, 255}));
        // Reads the first quad's pixel once more, after the second batch has been uploaded and
        // drawn.
        std::array<uint8_t, 4> left{};
        glReadPixels(160, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left.data());
        EXPECT_EQ(left, (std::array<uint8_t, 4>{255, 0, 0, 255}));
        // The mapped strategies place the second batch behind the four vertexes of the first,
        // while the plain upload starts at 0 each time.
        if (strategy.mapBufferRange) EXPECT_EQ(tess.vertexBase, 4u);
        else EXPECT_EQ(tess.vertexBase, 0u);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    glUseProgram(0);
    glDeleteProgram(program);
    // The same order as in the loop, so the next user of the renderer finds buffers that match the
    // detected capabilities.
    R_ShutdownVBOs();
    glConfig2 = detected;
    R_InitVBOs();
}

TEST_F(VertexBufferTest, RingRotatesOnlyWhenABatchNoLongerFits) {
    ASSERT_TRUE(Start());
    GLRingBuffer& ring = tess.vertexRB;
    // A null address would mean that the persistent ring is not in use, and the pointer sums below
    // would mean nothing.
    ASSERT_NE(ring.baseAddr, nullptr);
    uint32_t end = uint32_t(ring.segmentElements);
    // The size of a batch is not yet known when it is mapped, so the ring has to keep room for the
    // largest one. Exactly that much room must not cause a change of segment.
    tess.vertsWritten = end - SHADER_MAX_VERTEXES; // exactly one batch left
    Tess_MapVBOs(false);
    EXPECT_EQ(ring.activeSegment, 0);
    EXPECT_EQ(tess.verts, static_cast<shaderVertex_t*>(ring.baseAddr) + (end - SHADER_MAX_VERTEXES));
    // Hands over an empty batch, which ends this mapping without any vertexes to draw.
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    Tess_UpdateVBOs();
    // Cleared so that the last check can only pass on an address set by the next mapping.
    tess.verts = nullptr;

    // With one vertex too few, the rest of the segment is skipped: writing goes on at the first
    // element of segment 1, which is index end.
    tess.vertsWritten = end - (SHADER_MAX_VERTEXES - 1); // one vertex short
    Tess_MapVBOs(false);
    EXPECT_EQ(ring.activeSegment, 1);
    EXPECT_EQ(tess.vertsWritten, end);
    EXPECT_EQ(tess.verts, static_cast<shaderVertex_t*>(ring.baseAddr) + end);
}

} // namespace
