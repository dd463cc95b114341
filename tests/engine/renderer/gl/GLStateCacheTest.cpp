// The GL state cache: repeated state never reaches GL, locked bits hold, and invalid words drop.
// The fixed-function GL calls below are interposed so the test counts what really reaches the driver.
#include "RendererFixture.h"

#include <dlfcn.h>

#include "ExpectDrop.h"

namespace {

// Counts the state changes that reach the GL driver and compares them with what the renderer's
// state cache should let through. The GL functions defined here take the place of the library's:
// each adds one to glCalls and forwards to the real function, so GL state still changes and can be
// read back. Tests zero the counter after Start, issue cached calls such as GL_State or GL_Cull,
// then check the count, the GL state or both. The later tests cover locked bits, rejected
// arguments and the matrix stack through glState and tr.
int glCalls = 0;

// RTLD_NEXT looks only in the libraries loaded after this one. A plain lookup could return the
// wrapper itself, which would then call itself without end. The cast is unchecked, so F must match
// the real signature.
template <typename F> F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {
// C linkage gives the wrapper the same symbol name as the library function, so the renderer's
// calls land here. The static pointer is looked up once, at the first call.
void glDepthFunc(GLenum func) {
    static auto real = Real<void (*)(GLenum)>("glDepthFunc");
    glCalls++;
    real(func);
}
void glBlendFunc(GLenum src, GLenum dst) {
    static auto real = Real<void (*)(GLenum, GLenum)>("glBlendFunc");
    glCalls++;
    real(src, dst);
}
// Counts every capability alike: blending, depth test and culling each add one when switched on.
void glEnable(GLenum cap) {
    static auto real = Real<void (*)(GLenum)>("glEnable");
    glCalls++;
    real(cap);
}
void glDisable(GLenum cap) {
    static auto real = Real<void (*)(GLenum)>("glDisable");
    glCalls++;
    real(cap);
}
void glDepthMask(GLboolean flag) {
    static auto real = Real<void (*)(GLboolean)>("glDepthMask");
    glCalls++;
    real(flag);
}
void glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    static auto real = Real<void (*)(GLboolean, GLboolean, GLboolean, GLboolean)>("glColorMask");
    glCalls++;
    real(r, g, b, a);
}
void glCullFace(GLenum mode) {
    static auto real = Real<void (*)(GLenum)>("glCullFace");
    glCalls++;
    real(mode);
}
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    static auto real = Real<void (*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
    glCalls++;
    real(x, y, w, h);
}
}

namespace {

using GLStateCacheTest = RendererTest::RendererFixture;

constexpr uint32_t ALPHA_BLEND = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;

// glGetIntegerv is not wrapped, so reading state back leaves the count alone.
GLint Integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

TEST_F(GLStateCacheTest, RepeatedStateNeverReachesGL) {
    ASSERT_TRUE(Start());
    // Discards the calls made while the renderer started.
    glCalls = 0;
    GL_State(ALPHA_BLEND | GLS_DEPTHFUNC_EQUAL);
    int first = glCalls;
    EXPECT_EQ(first, 5); // depth function, blend on, blend function, depth writes off, depth test on
    EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_EQUAL);
    // Only the first round changes anything. Its GL_State word is already current, while viewport,
    // culling and colour mask are new, so the total rises from 5 to 9 and stays there.
    for (int i = 0; i < 1000; i++) {
        GL_State(ALPHA_BLEND | GLS_DEPTHFUNC_EQUAL);
        GL_Viewport(1, 2, 30, 40);
        GL_Cull(CT_BACK_SIDED);
        GL_ColorMask(true, false, true, true);
    }
    EXPECT_EQ(glCalls, first + 1 + 2 + 1); // one viewport, culling on and back faces, one colour mask

    // Toggling an unrelated bit leaves the blend function alone.
    glCalls = 0;
    // The single call switches the depth test off. Blending, depth function and depth writes are
    // unchanged.
    GL_State(ALPHA_BLEND | GLS_DEPTHFUNC_EQUAL | GLS_DEPTHTEST_DISABLE);
    EXPECT_EQ(glCalls, 1);
}

TEST_F(GLStateCacheTest, CullingFollowsTheCachedMode) {
    ASSERT_TRUE(Start());
    struct Step {
        int cull;
        int calls;
        bool culling;
    };
    // The rows depend on their order, as each expected count is the difference from the mode set
    // by the row before.
    const Step steps[] = {
        {CT_TWO_SIDED, 0, false},   // already two-sided after the default state
        {CT_TWO_SIDED, 0, false},
        {CT_BACK_SIDED, 2, true},   // enable and cull back faces
        {CT_FRONT_SIDED, 1, true},  // only the face changes
        {CT_TWO_SIDED, 1, false},
    };
    for (const Step& step : steps) {
        glCalls = 0;
        GL_Cull(step.cull);
        EXPECT_EQ(glCalls, step.calls) << step.cull;
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, step.culling) << step.cull;
    }
    // Switching culling off leaves the face as it was, so GL still holds the front face from the
    // fourth step.
    EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_FRONT);
}

TEST_F(GLStateCacheTest, LockedBitsHoldUntilUnlocked) {
    ASSERT_TRUE(Start());
    // The word below asks for another depth function and, by leaving out GLS_DEPTHMASK_TRUE, for
    // no depth writes. Both are locked, so the default values must remain.
    glState.glStateBitsMask = GLS_DEPTHFUNC_BITS | GLS_DEPTHMASK_TRUE;
    GL_State(GLS_DEPTHFUNC_ALWAYS);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_TRUE);
    glState.glStateBitsMask = 0;
    // The same word again. It takes effect now only if the cache did not record the locked bits as
    // applied the first time.
    GL_State(GLS_DEPTHFUNC_ALWAYS);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_ALWAYS);
    EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_FALSE);
}

TEST_F(GLStateCacheTest, InvalidWordsAndUnitsDrop) {
    ASSERT_TRUE(Start());
    // A destination factor without a source factor is as invalid as the reverse two lines below:
    // blending needs both.
    EXPECT_DROP(GL_State(GLS_DSTBLEND_ONE), "GL_State: invalid src blend state bits");
    // Each source factor is valid alone, but their combined bits match no factor.
    EXPECT_DROP(GL_State(GLS_SRCBLEND_ONE | GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE), "GL_State: invalid src blend state bits");
    EXPECT_DROP(GL_State(GLS_SRCBLEND_ONE), "GL_State: invalid dst blend state bits");
    // The size of the texture table is the limit: with 32 entries, unit 31 is the last valid one
    // and 32 drops.
    int units = int(tr.currenttextures.size());
    EXPECT_DROP(GL_SelectTexture(units), Str::Sprintf("GL_SelectTexture: unit = %i", units));
    GL_SelectTexture(units - 1);
    EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0 + units - 1);
    Image image{};
    image.type = GL_TEXTURE_2D;
    glGenTextures(1, &image.texnum);
    EXPECT_DROP(GL_BindToTMU(units, &image), Str::Sprintf("GL_BindToTMU: unit %i is out of range\n", units));
    GL_BindToTMU(units - 1, &image);
    EXPECT_EQ(tr.currenttextures[units - 1], image.texnum);
    glDeleteTextures(1, &image.texnum);
}

TEST_F(GLStateCacheTest, MatrixStackBoundsAndUnchangedProjection) {
    ASSERT_TRUE(Start());
    Matrix4 projection = Matrix4Identity();
    projection[0] = 2;
    GL_LoadProjectionMatrix(projection);
    // The product equals the projection's own 2, so the model-view matrix is still the identity
    // here.
    EXPECT_EQ(glState.modelViewProjectionMatrix[0][0], 2);
    // An identical projection leaves a model-view-projection alone, even one changed behind the cache.
    glState.modelViewProjectionMatrix[0][0] = 7;
    GL_LoadProjectionMatrix(projection);
    // Recomputing the product would have put 2 back.
    EXPECT_EQ(glState.modelViewProjectionMatrix[0][0], 7);

    // The starting matrix takes one slot, so a stack of 5 has room for 4 pushes.
    for (int i = 0; i < MAX_GLSTACK - 1; i++) GL_PushMatrix();
    EXPECT_DROP(GL_PushMatrix(), "GL_PushMatrix: stack overflow = 4");
    // The rejected push left the index unchanged, so the same number of pops leads back to 0.
    EXPECT_EQ(glState.stackIndex, 4);
    for (int i = 0; i < MAX_GLSTACK - 1; i++) GL_PopMatrix();
    EXPECT_DROP(GL_PopMatrix(), "GL_PushMatrix: stack underflow");
    EXPECT_EQ(glState.stackIndex, 0);
}

} // namespace
