// The GL state cache: every back-end state change compares against the cached value and reaches GL
// only when something differs.
#include <algorithm>
#include <atomic>

#include "framework/Errors.h"
#include "renderer/gl/GL.h"
#include "renderer/gl/sdl_glimp.h"

// Wraps the GL calls that set render state, dropping redundant ones, and tracks bound textures,
// program, vertex arrays and matrices. GL_State splits one packed word into calls on the small
// wrappers, which compare with glState, store the new value and then call GL. Textures take either
// the unit path, cached in glGlobals.currenttextures, or the bindless path, which hands back a
// handle. GL_SetDefaultState has to run first with a current context, because it makes cache and
// GL agree. Code that sets cached state directly in GL must update glState too, or a later wrapper
// call may be skipped.
GLState glState;
// GL_Cull uses the parity of this count: each mirror reverses triangle winding, so two of them
// cancel out.
int backEndMirrorCount;

// Indexed by attribute number, so the order must follow the ATTR_INDEX values; the bit for entry i
// in an attribute mask is 1 << i.
const char* const attributeNames[ATTR_INDEX_MAX] = {
    "attr_Position", "attr_TexCoord0", "attr_QTangent", "attr_Color", "attr_BoneFactors", "attr_Position2",
    "attr_QTangent2",
};

namespace {

// The format must take exactly one string. The early return avoids building the string when
// logging is off.
void LogComment(const char* format, const char* argument) {
    if (!R_LogFileEnabled()) return;
    GLimp_LogComment(Str::Sprintf(format, argument).c_str());
}

// Translates only the source field, so callers can pass the whole state word. An unknown pattern
// ends in Sys::Drop, which must not return because no value follows it.
GLenum SourceBlend(uint32_t bits) {
    switch (bits & GLS_SRCBLEND_BITS) {
    case GLS_SRCBLEND_ZERO: return GL_ZERO;
    case GLS_SRCBLEND_ONE: return GL_ONE;
    case GLS_SRCBLEND_DST_COLOR: return GL_DST_COLOR;
    case GLS_SRCBLEND_ONE_MINUS_DST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case GLS_SRCBLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GLS_SRCBLEND_DST_ALPHA: return GL_DST_ALPHA;
    case GLS_SRCBLEND_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case GLS_SRCBLEND_ALPHA_SATURATE: return GL_SRC_ALPHA_SATURATE;
    default: Sys::Drop("GL_State: invalid src blend state bits");
    }
}

GLenum DestinationBlend(uint32_t bits) {
    switch (bits & GLS_DSTBLEND_BITS) {
    case GLS_DSTBLEND_ZERO: return GL_ZERO;
    case GLS_DSTBLEND_ONE: return GL_ONE;
    case GLS_DSTBLEND_SRC_COLOR: return GL_SRC_COLOR;
    case GLS_DSTBLEND_ONE_MINUS_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GLS_DSTBLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GLS_DSTBLEND_DST_ALPHA: return GL_DST_ALPHA;
    case GLS_DSTBLEND_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    default: Sys::Drop("GL_State: invalid dst blend state bits");
    }
}

// Unlike the blend helpers, this has no error case: a field that matches none of the three named
// functions means GL_LEQUAL.
GLenum DepthFunction(uint32_t bits) {
    switch (bits & GLS_DEPTHFUNC_BITS) {
    case GLS_DEPTHFUNC_LESS: return GL_LESS;
    case GLS_DEPTHFUNC_EQUAL: return GL_EQUAL;
    case GLS_DEPTHFUNC_ALWAYS: return GL_ALWAYS;
    default: return GL_LEQUAL;
    }
}

} // namespace

void GL_DepthFunc(GLenum func) {
    if (glState.depthFunc == func) return;
    glState.depthFunc = func;
    glDepthFunc(func);
}

// Updates depthMask but not glStateBits. After a direct call, GL_State still compares against its
// old GLS_DEPTHMASK_TRUE bit and skips the mask if that bit does not differ.
void GL_DepthMask(bool flag) {
    if (glState.depthMask == flag) return;
    glState.depthMask = flag;
    glDepthMask(flag ? GL_TRUE : GL_FALSE);
}

// Sets the factors only. Whether blending is enabled is decided in GL_State, and the factors
// survive while it is disabled.
void GL_BlendFunc(GLenum src, GLenum dst) {
    if (glState.blendSrc == src && glState.blendDst == dst) return;
    glState.blendSrc = src;
    glState.blendDst = dst;
    glBlendFunc(src, dst);
}

// Alpha is not a parameter and is always sent as 1. It is still compared, so a cached alpha of any
// other value forces the call.
void GL_ClearColor(float red, float green, float blue) {
    if (glState.clearColorRed == red && glState.clearColorGreen == green && glState.clearColorBlue == blue &&
        glState.clearColorAlpha == 1.0f) {
        return;
    }
    glState.clearColorRed = red;
    glState.clearColorGreen = green;
    glState.clearColorBlue = blue;
    glState.clearColorAlpha = 1.0f;
    glClearColor(red, green, blue, 1.0f);
}

void GL_ClearDepth(double depth) {
    if (glState.clearDepth == depth) return;
    glState.clearDepth = depth;
    glClearDepth(depth);
}

void GL_ClearStencil(int value) {
    if (glState.clearStencil == value) return;
    glState.clearStencil = value;
    glClearStencil(value);
}

// The four channels are one GL call, so a change in any of them resends all four.
void GL_ColorMask(bool red, bool green, bool blue, bool alpha) {
    if (glState.colorMaskRed == red && glState.colorMaskGreen == green && glState.colorMaskBlue == blue &&
        glState.colorMaskAlpha == alpha) {
        return;
    }
    glState.colorMaskRed = red;
    glState.colorMaskGreen = green;
    glState.colorMaskBlue = blue;
    glState.colorMaskAlpha = alpha;
    glColorMask(red, green, blue, alpha);
}

void GL_DrawBuffer(GLenum buffer) {
    if (glState.drawBuffer == buffer) return;
    glState.drawBuffer = buffer;
    glDrawBuffer(buffer);
}

void GL_FrontFace(GLenum mode) {
    if (glState.frontFace == mode) return;
    glState.frontFace = mode;
    glFrontFace(mode);
}

void GL_PolygonMode(GLenum face, GLenum mode) {
    if (glState.polygonFace == face && glState.polygonMode == mode) return;
    glState.polygonFace = face;
    glState.polygonMode = mode;
    glPolygonMode(face, mode);
}

// Sets the amounts only; the offset has no effect until the matching GL polygon offset capability
// is enabled.
void GL_PolygonOffset(float factor, float units) {
    if (glState.polygonOffsetFactor == factor && glState.polygonOffsetUnits == units) return;
    glState.polygonOffsetFactor = factor;
    glState.polygonOffsetUnits = units;
    glPolygonOffset(factor, units);
}

void GL_Viewport(int x, int y, int w, int h) {
    if (glState.viewportX == x && glState.viewportY == y && glState.viewportWidth == w && glState.viewportHeight == h) {
        return;
    }
    glState.viewportX = x;
    glState.viewportY = y;
    glState.viewportWidth = w;
    glState.viewportHeight = h;
    glViewport(x, y, w, h);
}

// GL_SetDefaultState leaves the scissor test enabled, so this box limits draws and clears alike,
// and a stale box clips whatever comes next.
void GL_Scissor(int x, int y, int w, int h) {
    if (glState.scissorX == x && glState.scissorY == y && glState.scissorWidth == w && glState.scissorHeight == h) {
        return;
    }
    glState.scissorX = x;
    glState.scissorY = y;
    glState.scissorWidth = w;
    glState.scissorHeight = h;
    glScissor(x, y, w, h);
}

void GL_State(uint32_t stateBits) {
    // Bits set in glStateBitsMask are locked and never count as changed. With cached 0110,
    // requested 0011 and mask 0001, the XOR gives 0101 and diff is 0100, so only that bit is acted
    // on.
    uint32_t diff = (glState.glStateBits ^ stateBits) & ~glState.glStateBitsMask;
    if (!diff) return;

    // One differing bit is enough to retranslate the whole field, which is why the helper gets
    // stateBits and not diff.
    if (diff & GLS_DEPTHFUNC_BITS) GL_DepthFunc(DepthFunction(stateBits));

    if (diff & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
        // Blending is off only when both factor fields are zero.
        if (stateBits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
            // Both factors are translated before glEnable, so an invalid pattern drops out before
            // any blend state has been touched.
            GLenum src = SourceBlend(stateBits);
            GLenum dst = DestinationBlend(stateBits);
            glEnable(GL_BLEND);
            GL_BlendFunc(src, dst);
        } else {
            glDisable(GL_BLEND);
        }
    }

    if (diff & GLS_COLORMASK_BITS) {
        // These bits have inverted sense: a set bit blocks writes to its channel, and a word with
        // none of them set writes all four.
        GL_ColorMask(!(stateBits & GLS_REDMASK_FALSE), !(stateBits & GLS_GREENMASK_FALSE),
                     !(stateBits & GLS_BLUEMASK_FALSE), !(stateBits & GLS_ALPHAMASK_FALSE));
    }
    if (diff & GLS_DEPTHMASK_TRUE) GL_DepthMask((stateBits & GLS_DEPTHMASK_TRUE) != 0);
    if (diff & GLS_POLYMODE_LINE) GL_PolygonMode(GL_FRONT_AND_BACK, (stateBits & GLS_POLYMODE_LINE) ? GL_LINE : GL_FILL);
    if (diff & GLS_DEPTHTEST_DISABLE) {
        if (stateBits & GLS_DEPTHTEST_DISABLE) glDisable(GL_DEPTH_TEST);
        else glEnable(GL_DEPTH_TEST);
    }
    // Flips just the bits that were applied. In the example above 0110 becomes 0010, and the
    // locked bit keeps its cached value.
    glState.glStateBits ^= diff;
}

void GL_Cull(int cullType) {
    // Done before the early return, because the mirror count can change while the cull type stays
    // the same. A count of 1 gives GL_CW; 0 or 2 gives GL_CCW.
    GL_FrontFace(backEndMirrorCount > 0 && (backEndMirrorCount & 1) ? GL_CW : GL_CCW);
    if (glState.faceCulling == cullType) return;
    if (cullType == CT_TWO_SIDED) {
        glDisable(GL_CULL_FACE);
    } else {
        // Culling is switched on only when leaving the two-sided state; going from one side to the
        // other needs just a new glCullFace.
        if (glState.faceCulling == CT_TWO_SIDED) glEnable(GL_CULL_FACE);
        glCullFace(cullType == CT_FRONT_SIDED ? GL_FRONT : GL_BACK);
    }
    glState.faceCulling = cullType;
}

void GL_SelectTexture(int unit) {
    if (glState.currenttmu == unit) return;
    // The unit doubles as an index into currenttextures, so it is checked before GL or the cache
    // changes.
    if (unit < 0 || unit >= int(glGlobals.currenttextures.size())) Sys::Drop("GL_SelectTexture: unit = %i", unit);
    glActiveTexture(GL_TEXTURE0 + unit);
    if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf("glActiveTexture( GL_TEXTURE%i )\n", unit).c_str());
    glState.currenttmu = unit;
}

// Binds to the unit chosen by the last GL_SelectTexture. A null image falls back to the default
// image, and if that is missing too nothing is bound.
void GL_Bind(Image* image) {
    if (!image) {
        Log::Warn("GL_Bind: NULL image");
        image = glGlobals.defaultImage;
        if (!image) return;
    }
    LogComment("--- GL_Bind( %s ) ---\n", image->name);
    // Has to come before texnum is read, so that any change it makes to the image is picked up.
    if (image->storageOnBind) R_MakeStorageOnBind(image);
    GLuint texnum = image->texnum;
    // The substitute name is also what gets cached. With r_nobind on, a second image bound to the
    // same unit matches the cache and returns early.
    if (r_nobind && r_nobind->intValue && glGlobals.blackImage) texnum = glGlobals.blackImage->texnum;

    // The bindless path binds to unit 0 every time and neither reads nor writes currenttextures.
    if (glConfig2.bindlessTexturesAvailable) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(image->type, texnum);
        return;
    }
    int unit = glState.currenttmu;
    if (unit >= 0 && unit < int(glGlobals.currenttextures.size()) && glGlobals.currenttextures[unit] == texnum) return;
    // Reached only when the binding really changes, so an image that stays bound across frames
    // keeps its older frameUsed. The relaxed atomic load gives an untorn frame number but orders
    // no other memory.
    image->frameUsed = std::atomic_ref<int>(glGlobals.frameCount).load(std::memory_order_relaxed);
    if (unit >= 0 && unit < int(glGlobals.currenttextures.size())) glGlobals.currenttextures[unit] = texnum;
    glBindTexture(image->type, texnum);
}

void GL_Unbind(Image* image) {
    GLimp_LogComment("--- GL_Unbind() ---\n");
    int unit = glState.currenttmu;
    // Zero matches no real texture name, so the next GL_Bind of an image on this unit goes through
    // to GL.
    if (unit >= 0 && unit < int(glGlobals.currenttextures.size())) glGlobals.currenttextures[unit] = 0;
    glBindTexture(image ? image->type : GL_TEXTURE_2D, 0);
}

namespace {

// Textures made resident, oldest first.
std::vector<Texture*> residentTextures;

// Returns a handle that GL reports as resident, or drops. Textures evicted to make room lose their
// flag and pass through here again on their next use.
GLuint64 MakeResident(Texture* texture) {
    if (texture->bindlessTextureResident) return texture->bindlessTextureHandle;
    // Evicted textures stay in the list, so the search prevents duplicates. A texture that returns
    // keeps its first position instead of becoming the newest.
    if (std::find(residentTextures.begin(), residentTextures.end(), texture) == residentTextures.end()) {
        residentTextures.push_back(texture);
    }
    if (!texture->hasBindlessHandle) R_CreateBindlessHandle(texture);
    glMakeTextureHandleResidentARB(texture->bindlessTextureHandle);
    texture->bindlessTextureResident = true;
    // The driver may refuse residency when its budget is used up: evict the newest entries first.
    for (auto it = residentTextures.rbegin(); !glIsTextureHandleResidentARB(texture->bindlessTextureHandle); ++it) {
        // Checked before the iterator is read. Getting here means every listed texture has been
        // passed over or evicted and the request is still refused.
        if (it == residentTextures.rend()) Sys::Drop("No texture space available");
        Texture* other = *it;
        // The texture being added is in the list itself and must not be evicted; entries already
        // non-resident would free nothing.
        if (other == texture || !other->bindlessTextureResident) continue;
        glMakeTextureHandleNonResidentARB(other->bindlessTextureHandle);
        other->bindlessTextureResident = false;
        glMakeTextureHandleResidentARB(texture->bindlessTextureHandle);
    }
    GL_CheckErrorsOffThread();
    return texture->bindlessTextureHandle;
}

} // namespace

// Fetches the handle without making it resident. Sampling parameters must be final by now, since
// GL forbids changing them once a texture has a handle.
void R_CreateBindlessHandle(Texture* texture) {
    GLuint64 handle = glGetTextureHandleARB(texture->textureNum);
    if (handle == 0) Sys::Drop("Failed to generate bindless texture handle");
    texture->bindlessTextureHandle = handle;
    texture->hasBindlessHandle = true;
}

// Returns the bindless handle to pass to the shader, or 0 when the image was bound to the unit in
// the ordinary way or no image was available.
GLuint64 GL_BindToTMU(int unit, Image* image) {
    if (!image) {
        Log::Warn("GL_BindToTMU: NULL image");
        image = glGlobals.defaultImage;
        if (!image) return 0;
    }
    if (glConfig2.bindlessTexturesAvailable && image->texture) {
        // Recorded world draw commands make their own textures resident when they are drawn.
        if (R_RecordDrawCommandTexture(image->texture)) {
            Texture* texture = image->texture;
            if (!texture->hasBindlessHandle) R_CreateBindlessHandle(texture);
            return texture->bindlessTextureHandle;
        }
        return MakeResident(image->texture);
    }
    if (unit < 0 || unit >= int(glGlobals.currenttextures.size())) Sys::Drop("GL_BindToTMU: unit %i is out of range\n", unit);
    // On a hit the active unit is left alone too, so callers cannot rely on this function to
    // select it.
    if (glGlobals.currenttextures[unit] != image->texnum) {
        GL_SelectTexture(unit);
        GL_Bind(image);
    }
    return 0;
}

void GL_VertexAttribsState(uint32_t stateBits) {
    for (int i = 0; i < ATTR_INDEX_MAX; i++) {
        uint32_t bit = 1u << i;
        // Going from 011 to 101 leaves array 0 alone, disables array 1 and enables array 2.
        if ((stateBits & bit) == (glState.vertexAttribsState & bit)) continue;
        if (stateBits & bit) {
            LogComment("glEnableVertexAttribArray( %s )\n", attributeNames[i]);
            glEnableVertexAttribArray(i);
        } else {
            LogComment("glDisableVertexAttribArray( %s )\n", attributeNames[i]);
            glDisableVertexAttribArray(i);
        }
    }
    glState.vertexAttribsState = stateBits;
}

void GL_VertexAttribPointers(uint32_t attribBits) {
    // Widening the local mask here means the bone array gets both its pointer and, at the end, its
    // enable bit.
    if (glConfig2.vboVertexSkinningAvailable && tessBuffers.vertexSkinning) attribBits |= attr_BoneFactors;
    VBO* vbo = glState.currentVBO;
    if (!vbo) Sys::Error("GL_VertexAttribPointers: no VBO bound");
    LogComment("--- GL_VertexAttribPointers( %s ) ---\n", vbo->name);

    bool dynamic = std::string_view(vbo->name) == "tessVertexArray_VBO";
    // The tess buffer is filled at a moving start vertex. With vertexBase 100, every offset is
    // shifted by 100 vertices' worth of bytes.
    size_t base = dynamic ? size_t(tessBuffers.vertexBase) * sizeof(shaderVertex_t) : 0;
    for (int i = 0; i < ATTR_INDEX_MAX; i++) {
        uint32_t bit = 1u << i;
        if (!(attribBits & bit)) continue;
        // A pointer can be reused only if its offset is fixed. Frame interpolation and the moving
        // tess base both alter the offset, so they always set it again.
        if ((glState.vertexAttribPointersSet & bit) && glState.vertexAttribsInterpolation < 0 && !dynamic) continue;
        LogComment("glVertexAttribPointer( %s )\n", attributeNames[i]);
        if (!(vbo->attribBits & bit)) {
            Log::Warn("GL_VertexAttribPointers: %s does not have %s", vbo->name, attributeNames[i]);
        }
        const vboAttributeLayout_t& layout = vbo->attribs[i];
        // The second position and tangent come from the new frame only when interpolation is above
        // 0; at exactly 0 both sets read the old frame.
        bool newFrame = (i == ATTR_INDEX_POSITION2 || i == ATTR_INDEX_QTANGENT2) && glState.vertexAttribsInterpolation > 0;
        int frame = newFrame ? glState.vertexAttribsNewFrame : glState.vertexAttribsOldFrame;
        // With ofs 12, frameOffset 1000 and frame 3, the attribute starts 3012 bytes past base.
        size_t offset = base + size_t(layout.ofs) + size_t(frame) * size_t(layout.frameOffset);
        glVertexAttribPointer(i, layout.numComponents, layout.componentType, layout.normalize, layout.stride,
                              reinterpret_cast<const void*>(offset));
        glState.vertexAttribPointersSet |= bit;
    }
    GL_VertexAttribsState(attribBits);
}

// The matrices live only on the CPU side. The combined matrix is projection times model-view and
// is rebuilt whenever either factor changes, so readers never see a stale product.
void GL_LoadProjectionMatrix(const Matrix4& m) {
    int level = glState.stackIndex;
    if (Matrix4Compare(glState.projectionMatrix[level], m)) return;
    glState.projectionMatrix[level] = m;
    glState.modelViewProjectionMatrix[level] = Matrix4Multiply(m, glState.modelViewMatrix[level]);
}

void GL_LoadModelViewMatrix(const Matrix4& m) {
    int level = glState.stackIndex;
    if (Matrix4Compare(glState.modelViewMatrix[level], m)) return;
    glState.modelViewMatrix[level] = m;
    glState.modelViewProjectionMatrix[level] = Matrix4Multiply(glState.projectionMatrix[level], m);
}

// Copies nothing: the new level holds whatever was last stored there, so callers load both
// matrices after a push.
void GL_PushMatrix() {
    glState.stackIndex++;
    if (glState.stackIndex >= MAX_GLSTACK) {
        // Clamped before the drop so that stackIndex is still a valid array index after the error
        // is handled.
        glState.stackIndex = MAX_GLSTACK - 1;
        Sys::Drop("GL_PushMatrix: stack overflow = %i", glState.stackIndex);
    }
}

void GL_PopMatrix() {
    glState.stackIndex--;
    if (glState.stackIndex < 0) {
        glState.stackIndex = 0;
        Sys::Drop("GL_PushMatrix: stack underflow");
    }
}

void GL_BindNullProgram() {
    GLimp_LogComment("--- GL_BindNullProgram ---\n");
    if (!glState.currentProgram) return;
    glUseProgram(0);
    glState.currentProgram = nullptr;
}

// Null is a valid argument and unbinds the current program.
void GL_UseProgram(shaderProgram_t* program) {
    if (!program) {
        GL_BindNullProgram();
        return;
    }
    if (glState.currentProgram == program) return;
    glUseProgram(GL_ProgramName(program));
    glState.currentProgram = program;
}

void GL_SetDefaultState() {
    GLimp_LogComment("--- GL_SetDefaultState ---\n");
    GLState fresh{};
    fresh.faceCulling = -1; // unknown, so the first GL_Cull reaches GL
    // Zeroes the whole cache. The code below calls GL directly, because a wrapper asked for a
    // value that is already zero, such as clear stencil 0, would skip the call.
    glState = fresh;

    glCullFace(GL_FRONT);
    glState.frontFace = GL_CCW;
    glFrontFace(GL_CCW);
    glDisable(GL_CULL_FACE);
    // Matches the glDisable above, so the next one-sided GL_Cull knows it must enable culling
    // again.
    glState.faceCulling = CT_TWO_SIDED;
    GL_CheckErrorsOffThread();

    // Constant white, used by draws whose colour array is disabled.
    glVertexAttrib4f(ATTR_INDEX_COLOR, 1, 1, 1, 1);
    // At least one unit is kept, so unit 0 is always a valid index.
    glGlobals.currenttextures.assign(size_t(std::max(glConfig2.maxTextureUnits, 1)), 0);
    GL_CheckErrorsOffThread();

    if (glConfig.driverType == GLDriverType::GLDRV_OPENGL3 && r_textureMode) {
        for (int unit = 0; unit < int(glGlobals.currenttextures.size()); unit++) {
            GL_SelectTexture(unit);
            GL_TextureMode(r_textureMode->text);
        }
        GL_SelectTexture(0);
    }
    GL_CheckErrorsOffThread();

    glState.depthFunc = GL_LEQUAL;
    glDepthFunc(GL_LEQUAL);
    // Must describe the GL state set further down: depth writes on and depth test off. GL_State
    // computes its first diff from this word.
    glState.glStateBits = GLS_DEPTHMASK_TRUE | GLS_DEPTHTEST_DISABLE;
    glState.vertexAttribsState = 0;
    glState.vertexAttribPointersSet = 0;
    glState.vertexAttribsInterpolation = -1;
    glState.currentProgram = nullptr;
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glState.currentVBO = nullptr;
    glState.currentIBO = nullptr;
    GL_CheckErrorsOffThread();

    GL_VertexAttribsState(attr_Position);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glState.currentFBO = nullptr;
    GL_CheckErrorsOffThread();

    glState.polygonFace = GL_FRONT_AND_BACK;
    glState.polygonMode = GL_FILL;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glState.depthMask = true;
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glState.colorMaskRed = glState.colorMaskGreen = glState.colorMaskBlue = glState.colorMaskAlpha = true;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glState.clearColorAlpha = 1.0f;
    glClearColor(0, 0, 0, 1);
    glState.clearDepth = 1.0;
    glClearDepth(1.0);
    glState.clearStencil = 0;
    glClearStencil(0);
    glState.drawBuffer = GL_BACK;
    glDrawBuffer(GL_BACK);
    // Comes after the masks and clear values, because glClear obeys both.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    GL_CheckErrorsOffThread();

    glState.stackIndex = 0;
    for (int i = 0; i < MAX_GLSTACK; i++) {
        glState.modelViewMatrix[i] = Matrix4Identity();
        glState.projectionMatrix[i] = Matrix4Identity();
        glState.modelViewProjectionMatrix[i] = Matrix4Identity();
    }
    // Size of 16 pixels as a fraction of the screen: a width of 1280 gives 0.0125. A zero
    // dimension gives 0 instead of dividing by zero.
    glState.tileStep[0] = glConfig.vidWidth ? 16.0f / float(glConfig.vidWidth) : 0;
    glState.tileStep[1] = glConfig.vidHeight ? 16.0f / float(glConfig.vidHeight) : 0;
}
