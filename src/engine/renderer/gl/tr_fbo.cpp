// Framebuffer objects: creation, attachment, completeness, binding and "listFBOs".
#include "renderer/gl/tr_fbo.h"

#include <cstring>

#include "framework/Errors.h"
#include "framework/Hunk.h"

// Slots 0 to numFBOs - 1 hold live records and the rest are null. R_CreateFBO appends, and
// R_ShutdownFBOs resets everything, including the named pointers.
FBOSet fboSet;

// The size and count checks come before the allocation, so a rejected request leaves fboSet
// untouched.
FBO* R_CreateFBO(const char* name, int width, int height) {
    // 63 characters plus the terminator fill name[64]: a name of 63 passes, one of 64 drops.
    if (std::strlen(name) > 63) Sys::Drop("R_CreateFBO: \"%s\" is too long", name);
    if (width < 1 || width > glConfig2.maxRenderbufferSize) Sys::Drop("R_CreateFBO: bad width %i", width);
    if (height < 1 || height > glConfig2.maxRenderbufferSize) Sys::Drop("R_CreateFBO: bad height %i", height);
    if (fboSet.numFBOs >= MAX_FBOS) Sys::Drop("R_CreateFBO: MAX_FBOS hit");

    auto* fbo = static_cast<FBO*>(Hunk_Alloc(sizeof(FBO), 0));
    // Zero marks a GL name as not made, which R_CreateFBODepthBuffer and R_ShutdownFBOs test for.
    // It also supplies the terminator, since the strncpy below copies at most 63 characters.
    std::memset(fbo, 0, sizeof(FBO));
    fboSet.fbos[fboSet.numFBOs] = fbo;
    std::strncpy(fbo->name, name, sizeof(fbo->name) - 1);
    // The index equals the slot just filled: the first record gets 0 and numFBOs becomes 1.
    fbo->index = fboSet.numFBOs++;
    fbo->width = width;
    fbo->height = height;
    // This only reserves a name; GL creates the framebuffer object when the name is first bound.
    glGenFramebuffers(1, &fbo->frameBuffer);
    return fbo;
}

void R_BindFBO(FBO* fbo) {
    if (!fbo) {
        R_BindNullFBO();
        return;
    }
    if (R_LogFileEnabled()) GLimp_LogComment(Str::Sprintf("--- R_BindFBO( %s ) ---\n", fbo->name).c_str());
    // The cache compares record pointers, so any code that binds a framebuffer directly must put
    // the old binding back, as R_CheckFBO does, or a needed bind is skipped here.
    if (glState.currentFBO != fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
        glState.currentFBO = fbo;
    }
    // Kept outside the cache test, so pending storage is made even if fbo is already bound. The
    // field is cleared first, so the work is done once and a nested bind of the same record would
    // not repeat it.
    if (Image* color = fbo->colorStorageOnBind) {
        fbo->colorStorageOnBind = nullptr;
        R_MakeStorageOnBind(color);
        // The attachment can be judged only now that storage was requested; the call serves for
        // its warning, and the bind stands either way.
        R_CheckFBO(fbo);
    }
}

void R_BindNullFBO() {
    GLimp_LogComment("--- R_BindNullFBO ---\n");
    // With no FBO cached as current, the renderbuffer binding is left alone too.
    if (!glState.currentFBO) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glState.currentFBO = nullptr;
}

void R_AttachFBOTexture2D(GLenum target, GLuint texture) {
    // The six cube faces are consecutive enum values from positive X to negative Z, so a range
    // test covers them; positive Y, for instance, is positive X + 2.
    bool face = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (target != GL_TEXTURE_2D && !face) {
        Log::Warn("R_AttachFBOTexture2D: invalid target %i", int(target));
        return;
    }
    if (glConfig2.maxColorAttachments < 1) {
        Log::Warn("R_AttachFBOTexture2D: invalid attachment index %i", 0);
        return;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
}

// Attaches a single slice of the volume, at mip level 0, so filling a whole 3D texture takes one
// call per layer.
void R_AttachFBOTexture3D(GLuint texture, int layer) {
    if (glConfig2.maxColorAttachments < 1) {
        Log::Warn("R_AttachFBOTexture3D: invalid attachment index %i", 0);
        return;
    }
    glFramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_3D, texture, 0, layer);
}

// One texture serves both attachment points, so it needs a format that packs depth and stencil
// together.
void R_AttachFBOTexturePackedDepthStencil(GLuint texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
}

// The new renderbuffer is attached to whichever framebuffer is bound, not to the one in fbo, so
// the caller must bind fbo first.
void R_CreateFBODepthBuffer(FBO* fbo) {
    fbo->depthFormat = GL_DEPTH_COMPONENT24;
    // An existing buffer only gets new storage at the record's current size; its attachment refers
    // to the same renderbuffer name and stays in place.
    if (fbo->depthBuffer) {
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
    } else {
        glGenRenderbuffers(1, &fbo->depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, fbo->depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, fbo->depthFormat, fbo->width, fbo->height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fbo->depthBuffer);
    }
    GL_CheckErrorsOffThread();
}

bool R_CheckFBO(const FBO* fbo) {
    GLint previous = 0;
    // Asks GL instead of glState.currentFBO, so the restore below is exact and the cache, which is
    // not touched, still matches. The fbo to check need not be bound.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    switch (status) {
    case GL_FRAMEBUFFER_COMPLETE: return true;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete attachment", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing attachment", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, attached images must have same dimensions", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, attached images must have same format", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing draw buffer", fbo->name);
        break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
        Log::Warn("R_CheckFBO: (%s) Framebuffer incomplete, missing read buffer", fbo->name);
        break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
        Log::Warn("R_CheckFBO: (%s) Unsupported framebuffer format", fbo->name);
        break;
    // Also reached with status 0, which glCheckFramebufferStatus returns when the check itself
    // fails.
    default:
        Log::Warn("R_CheckFBO: (%s) unknown error 0x%X", fbo->name, status);
        break;
    }
    return false;
}

void R_ShutdownFBOs() {
    Log::Debug("------- R_ShutdownFBOs -------");
    // Unbinding first keeps glState.currentFBO from pointing at a record whose framebuffer is
    // about to be deleted.
    R_BindNullFBO();
    for (int i = 0; i < fboSet.numFBOs; i++) {
        FBO* fbo = fboSet.fbos[i];
        for (GLuint& color : fbo->colorBuffers) {
            if (color) glDeleteRenderbuffers(1, &color);
        }
        if (fbo->depthBuffer) glDeleteRenderbuffers(1, &fbo->depthBuffer);
        if (fbo->stencilBuffer) glDeleteRenderbuffers(1, &fbo->stencilBuffer);
        if (fbo->frameBuffer) glDeleteFramebuffers(1, &fbo->frameBuffer);
    }
    // The records live in the hunk, which the caller clears.
    fboSet = {};
}

// Prints from the records alone and makes no GL calls, so it shows the requested sizes rather than
// the state of the attachments.
void R_FBOList_f() {
    Log::Notice("             size       name");
    Log::Notice("----------------------------------------------------------");
    for (int i = 0; i < fboSet.numFBOs; i++) {
        const FBO* fbo = fboSet.fbos[i];
        Log::Notice("  %4i: %4i %4i %s", fbo->index, fbo->width, fbo->height, fbo->name);
    }
    Log::Notice(" %i FBOs", fboSet.numFBOs);
}
