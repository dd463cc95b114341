// The uniform classes and the world, model and 2D surface program classes. A program class lists
// its uniforms and then its compile macros as bases: the base order is the uniform storage order
// and the macro bit order.
#pragma once

#include <utility>

#include "renderer/gl/gl_shader.h"

// Each use turns one list entry into a class deriving from KIND, and a program class gains the
// uniform by listing that class as a base. GLSL_UNIFORM(ViewOrigin, GLUniform3f, true) gives
// u_ViewOrigin, which passes the string "u_ViewOrigin" to its base and adds SetUniform_ViewOrigin.
// The name in the setter matters: a program inherits many SetValue members, so a plain SetValue
// call on it would be ambiguous. The arguments are forwarded unchanged, so KIND::SetValue decides
// which argument lists compile.
#define GLSL_UNIFORM(NAME, KIND, GLOBAL)                                                                     \
    class u_##NAME : public KIND {                                                                           \
    public:                                                                                                  \
        explicit u_##NAME(GLShader* shader_) : KIND(shader_, "u_" #NAME, GLOBAL) {}                            \
        template <typename... Args> void SetUniform_##NAME(Args&&... args) { this->KIND::SetValue(std::forward<Args>(args)...); } \
    };
// As GLSL_UNIFORM, but the constructor also passes an element count, and the last argument is
// fixed at false instead of being chosen per entry. COUNT is the size handed to the base, for
// example 256 four-component vectors for Bones, and has to agree with the array declared in the
// GLSL source.
#define GLSL_ARRAY_UNIFORM(NAME, KIND, COUNT)                                                                \
    class u_##NAME : public KIND {                                                                           \
    public:                                                                                                  \
        explicit u_##NAME(GLShader* shader_) : KIND(shader_, "u_" #NAME, COUNT, false) {}                      \
        template <typename... Args> void SetUniform_##NAME(Args&&... args) { this->KIND::SetValue(std::forward<Args>(args)...); } \
    };
// A sampler class gets no forwarding SetUniform_ setter. Its one generated setter takes a 64-bit
// bindless texture handle, as in SetUniform_ColorMapBindless(handle); texture units are the
// business of the SetSamplerUnits overrides in the program classes. KIND sets the GLSL sampler
// type, so it has to match the dimension of the texture that is bound.
#define GLSL_SAMPLER(NAME, KIND)                                                                             \
    class u_##NAME : public KIND {                                                                           \
    public:                                                                                                  \
        explicit u_##NAME(GLShader* shader_) : KIND(shader_, "u_" #NAME, false) {}                             \
        void SetUniform_##NAME##Bindless(uint64_t handle) { this->SetValueBindless(handle); }                \
    };

// These entries only define classes; a program has a sampler when its base list names it. A new
// entry must stand above the #undef lines further down, after which the generator macros no longer
// exist.
GLSL_SAMPLER(ColorMap, GLUniformSampler2D)
GLSL_SAMPLER(DepthMap, GLUniformSampler2D)
GLSL_SAMPLER(DiffuseMap, GLUniformSampler2D)
GLSL_SAMPLER(NormalMap, GLUniformSampler2D)
GLSL_SAMPLER(HeightMap, GLUniformSampler2D)
GLSL_SAMPLER(MaterialMap, GLUniformSampler2D)
GLSL_SAMPLER(LightMap, GLUniformSampler2D)
GLSL_SAMPLER(DeluxeMap, GLUniformSampler2D)
GLSL_SAMPLER(GlowMap, GLUniformSampler2D)
GLSL_SAMPLER(CloudMap, GLUniformSampler2D)
GLSL_SAMPLER(CurrentMap, GLUniformSampler2D)
GLSL_SAMPLER(PortalMap, GLUniformSampler2D)
GLSL_SAMPLER(EnvironmentMap0, GLUniformSamplerCube)
GLSL_SAMPLER(EnvironmentMap1, GLUniformSamplerCube)
GLSL_SAMPLER(ColorMapCube, GLUniformSamplerCube)
GLSL_SAMPLER(LightGrid1, GLUniformSampler3D)
GLSL_SAMPLER(LightGrid2, GLUniformSampler3D)
GLSL_SAMPLER(LightTiles, GLUniformSampler3D)
GLSL_SAMPLER(ColorMap3D, GLUniformSampler3D)
GLSL_SAMPLER(AttenuationMapXY, GLUniformSampler2D)
GLSL_SAMPLER(AttenuationMapZ, GLUniformSampler2D)
GLSL_SAMPLER(RandomMap, GLUniformSampler2D)
// The omni light's are cube maps; the catalogue's type text is kept for all shadow samplers.
GLSL_SAMPLER(ShadowMap, GLUniformSampler2D)
GLSL_SAMPLER(ShadowClipMap, GLUniformSampler2D)
GLSL_SAMPLER(ShadowMap0, GLUniformSampler2D)
GLSL_SAMPLER(ShadowMap1, GLUniformSampler2D)
GLSL_SAMPLER(ShadowMap2, GLUniformSampler2D)
GLSL_SAMPLER(ShadowMap3, GLUniformSampler2D)
GLSL_SAMPLER(ShadowMap4, GLUniformSampler2D)
GLSL_SAMPLER(ShadowClipMap0, GLUniformSampler2D)
GLSL_SAMPLER(ShadowClipMap1, GLUniformSampler2D)
GLSL_SAMPLER(ShadowClipMap2, GLUniformSampler2D)
GLSL_SAMPLER(ShadowClipMap3, GLUniformSampler2D)
GLSL_SAMPLER(ShadowClipMap4, GLUniformSampler2D)

GLSL_UNIFORM(TextureMatrix, GLUniformMatrix4f, false)
GLSL_UNIFORM(ModelMatrix, GLUniformMatrix4f, true)
GLSL_UNIFORM(ModelViewMatrix, GLUniformMatrix4f, false)
GLSL_UNIFORM(ModelViewProjectionMatrix, GLUniformMatrix4f, true)
GLSL_UNIFORM(ModelViewMatrixTranspose, GLUniformMatrix4f, false)
GLSL_UNIFORM(ProjectionMatrixTranspose, GLUniformMatrix4f, false)
GLSL_UNIFORM(UnprojectMatrix, GLUniformMatrix4f, false)
GLSL_UNIFORM(ViewOrigin, GLUniform3f, true)
GLSL_UNIFORM(ViewUp, GLUniform3f, true)
GLSL_UNIFORM(NormalScale, GLUniform3f, false)
GLSL_UNIFORM(LightGridOrigin, GLUniform3f, true)
GLSL_UNIFORM(LightGridScale, GLUniform3f, true)
GLSL_UNIFORM(CameraPosition, GLUniform3f, false)
GLSL_UNIFORM(FogColor, GLUniform3f, false)
GLSL_UNIFORM(Color, GLUniform4f, false)
GLSL_UNIFORM(FogDistanceVector, GLUniform4f, false)
GLSL_UNIFORM(FogDepthVector, GLUniform4f, false)
GLSL_UNIFORM(SpecularExponent, GLUniform2f, false)
GLSL_UNIFORM(InverseLightFactor, GLUniform1f, false)
GLSL_UNIFORM(DepthScale, GLUniform1f, false)
GLSL_UNIFORM(VertexInterpolation, GLUniform1f, false)
GLSL_UNIFORM(ReliefDepthScale, GLUniform1f, false)
GLSL_UNIFORM(ReliefOffsetBias, GLUniform1f, false)
GLSL_UNIFORM(EnvironmentInterpolation, GLUniform1f, false)
GLSL_UNIFORM(CloudHeight, GLUniform1f, false)
GLSL_UNIFORM(FogEyeT, GLUniform1f, false)
GLSL_UNIFORM(RefractionIndex, GLUniform1f, false)
GLSL_UNIFORM(FresnelPower, GLUniform1f, false)
GLSL_UNIFORM(FresnelScale, GLUniform1f, false)
GLSL_UNIFORM(FresnelBias, GLUniform1f, false)
GLSL_UNIFORM(FogDensity, GLUniform1f, false)
GLSL_UNIFORM(DeformMagnitude, GLUniform1f, false)
GLSL_UNIFORM(InversePortalRange, GLUniform1f, false)
GLSL_UNIFORM(Time, GLUniform1f, false)
GLSL_UNIFORM(LightFactor, GLUniform1f, false)
GLSL_UNIFORM(InverseGamma, GLUniform1f, false)
GLSL_UNIFORM(TexScale, GLUniform2f, false)
GLSL_UNIFORM(blurVec, GLUniform3f, false)
GLSL_UNIFORM(UnprojectionParams, GLUniform3f, false)
GLSL_UNIFORM(zFar, GLUniform3f, false)
GLSL_UNIFORM(ViewMatrix, GLUniformMatrix4f, false)
GLSL_UNIFORM(lightLayer, GLUniform1i, false)
GLSL_UNIFORM(numLights, GLUniform1i, true)
GLSL_UNIFORM(UseCloudMap, GLUniform1Bool, true)
GLSL_ARRAY_UNIFORM(Bones, GLUniform4fv, 256)
GLSL_UNIFORM(ShowTris, GLUniform1Bool, true)
GLSL_UNIFORM(MaterialColour, GLUniform3f, true)
GLSL_UNIFORM(Frame, GLUniform1ui, false)
GLSL_UNIFORM(ViewID, GLUniform1ui, false)
GLSL_UNIFORM(TotalDrawSurfs, GLUniform1ui, true)
GLSL_UNIFORM(SurfaceCommandsOffset, GLUniform1ui, false)
GLSL_UNIFORM(FirstPortalGroup, GLUniform1ui, false)
GLSL_UNIFORM(TotalPortals, GLUniform1ui, false)
GLSL_UNIFORM(ViewWidth, GLUniform1ui, false)
GLSL_UNIFORM(ViewHeight, GLUniform1ui, false)
GLSL_UNIFORM(P00, GLUniform1f, false)
GLSL_UNIFORM(P11, GLUniform1f, false)
GLSL_UNIFORM(UseFrustumCulling, GLUniform1Bool, true)
GLSL_UNIFORM(UseOcclusionCulling, GLUniform1Bool, true)
GLSL_UNIFORM(InitialDepthLevel, GLUniform1Bool, true)
GLSL_ARRAY_UNIFORM(Frustum, GLUniform4fv, 6)
GLSL_UNIFORM(LightOrigin, GLUniform3f, false)
GLSL_UNIFORM(LightDir, GLUniform3f, false)
GLSL_UNIFORM(LightColor, GLUniform3f, false)
GLSL_UNIFORM(LightRadius, GLUniform1f, false)
GLSL_UNIFORM(LightScale, GLUniform1f, false)
GLSL_UNIFORM(LightAttenuationMatrix, GLUniformMatrix4f, false)
GLSL_UNIFORM(ShadowTexelSize, GLUniform1f, false)
GLSL_UNIFORM(ShadowBlur, GLUniform1f, false)
GLSL_UNIFORM(ShadowParallelSplitDistances, GLUniform4f, false)
GLSL_ARRAY_UNIFORM(ShadowMatrix, GLUniformMatrix4fv, 5)

// The threshold of the alpha test; fragments with |alpha + threshold| <= 1 are discarded.
class u_AlphaThreshold : public GLUniform1f {
public:
    // Written out by hand because it needs the state-bit methods besides the plain setter. Going
    // by the discard rule above, a threshold of 0 does not switch the test off: with alpha in
    // 0..1, |alpha + 0| is at most 1 and every fragment is dropped. OpenGL starts uniforms at 0
    // after linking, so a program that uses this uniform needs a value before its first draw.
    explicit u_AlphaThreshold(GLShader* shader_) : GLUniform1f(shader_, "u_AlphaThreshold", false) {}
    // Takes the threshold in the encoded form of the discard rule, not as a plain cut-off. With
    // 0.5, alpha 0.5 gives 1.0 and is discarded while 0.6 gives 1.1 and is kept. With -1.5 the
    // sense turns round: alpha 0.4 gives 1.1 and is kept, 0.5 gives 1.0 and is discarded. With 2.0
    // the result is never below 2, so nothing is discarded.
    void SetUniform_AlphaThreshold(float value) { SetValue(value); }
    // The threshold of the state word's alpha-test bits; entityAlpha is the current entity's
    // shader colour alpha byte.
    void SetFromStateBits(uint32_t stateBits, uint8_t entityAlpha = 255);
    // Static, so the threshold can be worked out from state bits without a program object and
    // without setting a uniform. dpBlend has to be supplied here, whereas SetFromStateBits has no
    // parameter for it.
    static float ThresholdFromStateBits(uint32_t stateBits, uint8_t entityAlpha, bool dpBlend);
};

// colour = vertex colour * u_ColorModulate + u_Color.
class u_ColorModulate : public GLUniform4f {
public:
    // Written by hand because its setter takes two generator codes instead of four floats, which
    // the forwarding setter of GLSL_UNIFORM would not allow.
    explicit u_ColorModulate(GLShader* shader_) : GLUniform4f(shader_, "u_ColorModulate", false) {}
    // The arguments select how colour and alpha are generated; they are not colour values. The
    // result depends on u_Color too, so the two have to be set as a pair. By the formula above, a
    // vertex colour of 0.2 stays 0.2 with modulate 1 and colour 0, becomes 0.8 with modulate -1
    // and colour 1, and is ignored with modulate 0, which leaves u_Color alone.
    void SetUniform_ColorModulate(int colorGen, int alphaGen);
};

// A uniform block takes its contents from a buffer object bound to it, not from glUniform calls,
// which is why this class adds no SetUniform_ method. Programs that list it also list u_numLights,
// and that count must not exceed the lights the buffer holds.
class u_Lights : public GLUniformBlock {
public:
    explicit u_Lights(GLShader* shader_) : GLUniformBlock(shader_, "u_Lights") {}
};

// Programs taking vertex deforms have u_Time as their last uniform.
class GLDeformStage : public u_Time {
public:
    // Adds nothing to u_Time except a name that marks the program as deforming vertices, so the
    // value is still set with SetUniform_Time. A program that lists this base must not list u_Time
    // as well: it would then contain two u_Time subobjects and the call would be ambiguous.
    explicit GLDeformStage(GLShader* shader_) : u_Time(shader_) {}
};

#undef GLSL_UNIFORM
#undef GLSL_ARRAY_UNIFORM
#undef GLSL_SAMPLER

// Lets the base lists use the macro's GLSL name: GLSL_MACRO(USE_DEPTH_FADE) becomes
// GLCompileMacro_USE_DEPTH_FADE. Each such base is an on/off switch, so a class with n of them has
// up to 2^n permutations, and adding one doubles that number.
#define GLSL_MACRO(NAME) GLCompileMacro_##NAME

// GLShader comes first because C++ constructs bases in the order they are listed and the uniform
// constructors are handed a pointer to it. The five macros give at most 2^5 = 32 permutations.
// Moving a base changes the storage or bit order, so code that depends on either has to change
// with it.
class GLShader_generic : public GLShader, public u_ColorMap, public u_DepthMap, public u_TextureMatrix, public u_ViewOrigin,
                         public u_ViewUp, public u_AlphaThreshold, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
                         public u_InverseLightFactor, public u_ColorModulate, public u_Color, public u_Bones,
                         public u_VertexInterpolation, public u_DepthScale, public GLDeformStage,
                         public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION),
                         public GLSL_MACRO(USE_TCGEN_ENVIRONMENT), public GLSL_MACRO(USE_TCGEN_LIGHTMAP),
                         public GLSL_MACRO(USE_DEPTH_FADE) {
public:
    explicit GLShader_generic(GLShaderManager* manager);
    // Receives one permutation because uniform values in OpenGL, sampler units included, belong to
    // a single linked program. Units assigned to one permutation are unknown to the next, so the
    // assignment has to be repeated for each.
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// A cut-down form of the generic program: it has no view origin, view up, inverse light factor,
// bones or vertex interpolation, and of the five macros it keeps USE_DEPTH_FADE. That macro is the
// fifth in GLShader_generic and the first here, so a bit mask built for one class means something
// else for the other.
class GLShader_generic2D : public GLShader, public u_ColorMap, public u_DepthMap, public u_TextureMatrix, public u_AlphaThreshold,
                           public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_ColorModulate, public u_Color,
                           public u_DepthScale, public GLDeformStage, public GLSL_MACRO(USE_DEPTH_FADE) {
public:
    explicit GLShader_generic2D(GLShaderManager* manager);
    // Adds the word to every permutation without a test, so it takes no macro bit and does not
    // increase the number of permutations. The trailing space keeps it apart from whatever is
    // appended after it.
    void AppendExtraMacros(std::string& text) const override { text += "GENERIC_2D "; }
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Ten macros allow up to 2^10 = 1024 permutations, so one more macro here is far more costly than
// in the smaller programs: the limit would rise to 2048. Where a choice can be made at run time, a
// uniform avoids that growth.
class GLShader_lightMapping
    : public GLShader, public u_DiffuseMap, public u_NormalMap, public u_HeightMap, public u_MaterialMap, public u_LightMap,
      public u_DeluxeMap, public u_GlowMap, public u_EnvironmentMap0, public u_EnvironmentMap1, public u_LightGrid1,
      public u_LightGrid2, public u_LightTiles, public u_TextureMatrix, public u_SpecularExponent, public u_ColorModulate,
      public u_Color, public u_AlphaThreshold, public u_ViewOrigin, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
      public u_InverseLightFactor, public u_Bones, public u_VertexInterpolation, public u_ReliefDepthScale,
      public u_ReliefOffsetBias, public u_NormalScale, public u_EnvironmentInterpolation, public u_LightGridOrigin,
      public u_LightGridScale, public u_numLights, public u_Lights, public GLDeformStage,
      public GLSL_MACRO(USE_BSP_SURFACE), public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION),
      public GLSL_MACRO(USE_DELUXE_MAPPING), public GLSL_MACRO(USE_GRID_LIGHTING), public GLSL_MACRO(USE_GRID_DELUXE_MAPPING),
      public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING),
      public GLSL_MACRO(USE_REFLECTIVE_SPECULAR), public GLSL_MACRO(USE_PHYSICAL_MAPPING) {
public:
    // Delegates to the protected constructor with the program's own name. The base list is
    // therefore initialised in one place, for this class and for the variant derived from it.
    explicit GLShader_lightMapping(GLShaderManager* manager_) : GLShader_lightMapping("lightMapping", manager_) {}
    void SetSamplerUnits(GLPermutation& permutation) override;

protected:
    // Protected, so that only derived classes can create this program under another name. They
    // inherit the whole base list, and with it the same uniform order and the same macro bits.
    GLShader_lightMapping(std::string name, GLShaderManager* manager);
};

// The light-mapping program without the tiled dynamic lights, for views that have none. llvmpipe runs
// the light loop's body once even when the tiles hold no light; only code left out of the program is
// free. Not part of the bulk build: a view draws few of its permutations.
class GLShader_lightMappingWithoutLights : public GLShader_lightMapping {
public:
    // Because it derives from GLShader_lightMapping, a pointer to it converts to the parent type,
    // and code that sets uniforms and macros through the parent works for both. It is still an
    // object of its own with its own uniform values: what was set on the parent program has to be
    // set here again.
    explicit GLShader_lightMappingWithoutLights(GLShaderManager* manager_)
        : GLShader_lightMapping("lightMappingWithoutLights", manager_) {}
    // The one difference in the program text from the parent, added to every permutation. The
    // light uniforms remain in the class, so their setters still compile for callers that treat
    // both programs alike.
    void AppendExtraMacros(std::string& text) const override { text += "NO_DYNAMIC_LIGHTS "; }
};

// Samples a cube map and has the height and relief uniforms together with the two macros that go
// with them. It lists both u_ViewOrigin and u_CameraPosition; these are separate uniforms, and
// setting one leaves the other as it was. Four macros give at most 16 permutations.
class GLShader_reflection : public GLShader, public u_ColorMapCube, public u_NormalMap, public u_HeightMap, public u_TextureMatrix,
                            public u_ViewOrigin, public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_Bones,
                            public u_ReliefDepthScale, public u_ReliefOffsetBias, public u_NormalScale,
                            public u_VertexInterpolation, public u_CameraPosition, public u_InverseLightFactor,
                            public GLDeformStage, public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION),
                            public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING) {
public:
    explicit GLShader_reflection(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Has no compile macros, so there is a single permutation. Whether clouds are used is decided at
// run time by the boolean u_UseCloudMap instead, which means the flag must be set to the right
// value before each draw that depends on it. There is no GLDeformStage, hence no SetUniform_Time.
class GLShader_skybox : public GLShader, public u_ColorMapCube, public u_CloudMap, public u_TextureMatrix, public u_ViewOrigin,
                        public u_CloudHeight, public u_UseCloudMap, public u_AlphaThreshold, public u_ModelMatrix,
                        public u_ModelViewProjectionMatrix, public u_InverseLightFactor {
public:
    explicit GLShader_skybox(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// The two vertex macros give at most four permutations. With no u_TextureMatrix and no
// u_AlphaThreshold in the list, a surface's texture transform and alpha-test threshold cannot be
// passed to this program.
class GLShader_fogBrume3 : public GLShader, public u_ColorMap, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
                           public u_InverseLightFactor, public u_Color, public u_Bones, public u_VertexInterpolation,
                           public u_FogDistanceVector, public u_FogDepthVector, public u_FogEyeT, public GLDeformStage,
                           public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION) {
public:
    explicit GLShader_fogBrume3(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Offers neither skinning nor vertex animation nor deforms: it has no u_Bones, no
// u_VertexInterpolation and no GLDeformStage. Its vertices are therefore used as they are stored,
// apart from the matrices. The two remaining macros give at most four permutations.
class GLShader_liquid : public GLShader, public u_CurrentMap, public u_DepthMap, public u_NormalMap, public u_PortalMap,
                        public u_LightGrid1, public u_LightGrid2, public u_HeightMap, public u_TextureMatrix, public u_ViewOrigin,
                        public u_RefractionIndex, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
                        public u_UnprojectMatrix, public u_FresnelPower, public u_FresnelScale, public u_FresnelBias,
                        public u_ReliefDepthScale, public u_ReliefOffsetBias, public u_NormalScale, public u_FogDensity,
                        public u_FogColor, public u_SpecularExponent, public u_LightGridOrigin, public u_LightGridScale,
                        public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING) {
public:
    explicit GLShader_liquid(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Takes the model-view and projection matrices in transposed form, under uniform names that say
// so. Callers have to pass the transposed matrices; the ordinary ones have the same type and would
// be accepted without any complaint.
class GLShader_heatHaze : public GLShader, public u_CurrentMap, public u_NormalMap, public u_HeightMap, public u_TextureMatrix,
                          public u_ViewOrigin, public u_ViewUp, public u_DeformMagnitude, public u_ModelMatrix,
                          public u_ModelViewProjectionMatrix, public u_ModelViewMatrixTranspose,
                          public u_ProjectionMatrixTranspose, public u_ColorModulate, public u_Color, public u_Bones,
                          public u_NormalScale, public u_VertexInterpolation, public GLDeformStage,
                          public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION) {
public:
    explicit GLShader_heatHaze(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// One texture and one matrix, with no macros: there is a single permutation, and nothing but these
// two inputs has to be set before drawing.
class GLShader_screen : public GLShader, public u_CurrentMap, public u_ModelViewProjectionMatrix {
public:
    explicit GLShader_screen(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Needs the model-view matrix separately from the combined one, so both have to be updated when
// the transform changes. Updating just one would leave the program with two matrices that
// disagree.
class GLShader_portal : public GLShader, public u_CurrentMap, public u_ModelViewMatrix, public u_ModelViewProjectionMatrix,
                        public u_InversePortalRange {
public:
    explicit GLShader_portal(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// ---- Material-system variants: per-material uniforms go to the materials buffer ----

class GLShader_genericMaterial
    : public GLShader, public u_ColorMap, public u_DepthMap, public u_TextureMatrix, public u_ViewOrigin, public u_ViewUp,
      public u_AlphaThreshold, public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_InverseLightFactor,
      public u_ColorModulate, public u_Color, public u_VertexInterpolation, public u_DepthScale, public u_ShowTris,
      public u_MaterialColour, public GLDeformStage, public GLSL_MACRO(USE_VERTEX_ANIMATION),
      public GLSL_MACRO(USE_TCGEN_ENVIRONMENT), public GLSL_MACRO(USE_TCGEN_LIGHTMAP), public GLSL_MACRO(USE_DEPTH_FADE) {
public:
    // Compared with GLShader_generic this class drops u_Bones and USE_VERTEX_SKINNING and adds
    // u_ShowTris and u_MaterialColour. The loss of the first macro moves the others up one place:
    // USE_VERTEX_ANIMATION is second there and first here. Macro masks must not be carried over
    // between the two classes.
    explicit GLShader_genericMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// The light-mapping list without bones and skinning, plus u_ShowTris and u_MaterialColour. Nine
// macros give at most 512 permutations. It does not derive from GLShader_lightMapping, so a
// pointer to one cannot stand in for the other, and a uniform added to one list has to be added to
// the other by hand if both need it.
class GLShader_lightMappingMaterial
    : public GLShader, public u_DiffuseMap, public u_NormalMap, public u_HeightMap, public u_MaterialMap, public u_LightMap,
      public u_DeluxeMap, public u_GlowMap, public u_EnvironmentMap0, public u_EnvironmentMap1, public u_LightGrid1,
      public u_LightGrid2, public u_LightTiles, public u_TextureMatrix, public u_SpecularExponent, public u_ColorModulate,
      public u_Color, public u_AlphaThreshold, public u_ViewOrigin, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
      public u_InverseLightFactor, public u_VertexInterpolation, public u_ReliefDepthScale, public u_ReliefOffsetBias,
      public u_NormalScale, public u_EnvironmentInterpolation, public u_LightGridOrigin, public u_LightGridScale,
      public u_numLights, public u_Lights, public u_ShowTris, public u_MaterialColour, public GLDeformStage,
      public GLSL_MACRO(USE_BSP_SURFACE), public GLSL_MACRO(USE_VERTEX_ANIMATION), public GLSL_MACRO(USE_DELUXE_MAPPING),
      public GLSL_MACRO(USE_GRID_LIGHTING), public GLSL_MACRO(USE_GRID_DELUXE_MAPPING),
      public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING),
      public GLSL_MACRO(USE_REFLECTIVE_SPECULAR), public GLSL_MACRO(USE_PHYSICAL_MAPPING) {
public:
    explicit GLShader_lightMappingMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Matches GLShader_reflection except that bones and skinning are gone, which leaves three macros
// and at most eight permutations. Unlike the generic and light-mapping material programs it has no
// u_ShowTris or u_MaterialColour, so code that sets those cannot handle all material programs
// alike.
class GLShader_reflectionMaterial
    : public GLShader, public u_ColorMapCube, public u_NormalMap, public u_HeightMap, public u_TextureMatrix, public u_ViewOrigin,
      public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_ReliefDepthScale, public u_ReliefOffsetBias,
      public u_NormalScale, public u_VertexInterpolation, public u_CameraPosition, public u_InverseLightFactor,
      public GLDeformStage, public GLSL_MACRO(USE_VERTEX_ANIMATION), public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP),
      public GLSL_MACRO(USE_RELIEF_MAPPING) {
public:
    explicit GLShader_reflectionMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Lists the same uniforms in the same order as GLShader_skybox. It is nevertheless a separate type
// with its own program and uniform values, so a change to one list does not reach the other.
class GLShader_skyboxMaterial
    : public GLShader, public u_ColorMapCube, public u_CloudMap, public u_TextureMatrix, public u_ViewOrigin, public u_CloudHeight,
      public u_UseCloudMap, public u_AlphaThreshold, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
      public u_InverseLightFactor {
public:
    explicit GLShader_skyboxMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// GLShader_fogBrume3 without bones and skinning. USE_VERTEX_ANIMATION is the single macro left, so
// there are at most two permutations.
class GLShader_fogBrume3Material
    : public GLShader, public u_ColorMap, public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_InverseLightFactor,
      public u_Color, public u_VertexInterpolation, public u_FogDistanceVector, public u_FogDepthVector, public u_FogEyeT,
      public GLDeformStage, public GLSL_MACRO(USE_VERTEX_ANIMATION) {
public:
    explicit GLShader_fogBrume3Material(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// GLShader_heatHaze without bones and skinning, leaving one macro. The transposed matrices are
// required here in the same way.
class GLShader_heatHazeMaterial
    : public GLShader, public u_CurrentMap, public u_NormalMap, public u_HeightMap, public u_TextureMatrix, public u_ViewOrigin,
      public u_ViewUp, public u_DeformMagnitude, public u_ModelMatrix, public u_ModelViewProjectionMatrix,
      public u_ModelViewMatrixTranspose, public u_ProjectionMatrixTranspose, public u_ColorModulate, public u_Color,
      public u_NormalScale, public u_VertexInterpolation, public GLDeformStage, public GLSL_MACRO(USE_VERTEX_ANIMATION) {
public:
    explicit GLShader_heatHazeMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

class GLShader_screenMaterial : public GLShader, public u_CurrentMap, public u_ModelViewProjectionMatrix {
public:
    explicit GLShader_screenMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Differs from GLShader_liquid by one extra sampler, u_LightTiles, which stands between u_FogColor
// and u_SpecularExponent. Since the base order is the storage order, the uniforms after it are
// stored at other positions than in GLShader_liquid.
class GLShader_liquidMaterial
    : public GLShader, public u_CurrentMap, public u_DepthMap, public u_NormalMap, public u_PortalMap, public u_LightGrid1,
      public u_LightGrid2, public u_HeightMap, public u_TextureMatrix, public u_ViewOrigin, public u_RefractionIndex,
      public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_UnprojectMatrix, public u_FresnelPower,
      public u_FresnelScale, public u_FresnelBias, public u_ReliefDepthScale, public u_ReliefOffsetBias, public u_NormalScale,
      public u_FogDensity, public u_FogColor, public u_LightTiles, public u_SpecularExponent, public u_LightGridOrigin,
      public u_LightGridScale, public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING) {
public:
    explicit GLShader_liquidMaterial(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// ---- Compute programs of the material system ----

class GLShader_cull : public GLShader, public u_Frame, public u_ViewID, public u_TotalDrawSurfs, public u_SurfaceCommandsOffset,
                      public u_Frustum, public u_UseFrustumCulling, public u_UseOcclusionCulling, public u_CameraPosition,
                      public u_ModelViewMatrix, public u_FirstPortalGroup, public u_TotalPortals, public u_ViewWidth,
                      public u_ViewHeight, public u_P00, public u_P11 {
public:
    // u_Frustum has room for six four-component vectors, one for each plane of a view frustum.
    // Frustum and occlusion culling are switched by boolean uniforms, so turning either on or off
    // needs no other permutation. The class lists no sampler and declares no SetSamplerUnits
    // override.
    explicit GLShader_cull(GLShaderManager* manager);
};

// Its single uniform is u_Frame, which the culling and surface-processing programs have as well.
// Each program keeps its own value, so the frame number has to be set on all three.
class GLShader_clearSurfaces : public GLShader, public u_Frame {
public:
    explicit GLShader_clearSurfaces(GLShaderManager* manager);
};

// Shares u_Frame, u_ViewID and u_SurfaceCommandsOffset with GLShader_cull. Setting them on that
// program does not set them here: they have to be given again, with the values that belong to the
// same view.
class GLShader_processSurfaces : public GLShader, public u_Frame, public u_ViewID, public u_SurfaceCommandsOffset {
public:
    explicit GLShader_processSurfaces(GLShaderManager* manager);
};

// Overrides SetSamplerUnits although no sampler class is among its bases. Its textures are thus
// not reachable through a generated bindless setter. u_InitialDepthLevel is a boolean that is set
// anew when the pass changes from the initial level to a later one, and the width and height are
// unsigned.
class GLShader_depthReduction : public GLShader, public u_ViewWidth, public u_ViewHeight, public u_InitialDepthLevel {
public:
    explicit GLShader_depthReduction(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Screen-space and post-processing programs: no macros, no deforms.
class GLShader_cameraEffects : public GLShader, public u_ColorMap3D, public u_CurrentMap, public u_ColorModulate,
                               public u_TextureMatrix, public u_ModelViewProjectionMatrix, public u_LightFactor,
                               public u_DeformMagnitude, public u_InverseGamma {
public:
    // Delegates to the protected constructor, as GLShader_lightMapping does, so that the
    // light-factor variant can share the uniform list under another name.
    explicit GLShader_cameraEffects(GLShaderManager* manager_) : GLShader_cameraEffects("cameraEffects", manager_) {}
    void SetSamplerUnits(GLPermutation& permutation) override;

protected:
    // Initialises all uniform bases for this class and its derived variant. u_ColorModulate is
    // listed without u_Color, so callers have no additive colour term to set along with it.
    GLShader_cameraEffects(std::string name, GLShaderManager* manager);
};

// The camera effects with the light factor alone, for views without grading or gamma: llvmpipe runs
// the skipped grading and gamma code anyway, which made the pass twice a plain copy.
class GLShader_cameraLightFactor : public GLShader_cameraEffects {
public:
    // Has the full set of setters of its parent, including those for the grading map and gamma. In
    // OpenGL a uniform that the linked program does not use has no location, so values given to
    // such setters have no effect on the picture.
    explicit GLShader_cameraLightFactor(GLShaderManager* manager_) : GLShader_cameraEffects("cameraLightFactor", manager_) {}
    // Unconditional, so it costs no permutation bit. A view that needs grading or gamma has to use
    // the parent program, because no uniform can bring the omitted code back.
    void AppendExtraMacros(std::string& text) const override { text += "LIGHT_FACTOR_ONLY "; }
};

// Takes both the view matrix and the combined matrix along with u_UnprojectMatrix. These must
// describe the same view as the contents of the depth map, or positions recovered from depth will
// not fit the scene.
class GLShader_fogGlobal : public GLShader, public u_ColorMap, public u_DepthMap, public u_ViewOrigin, public u_ViewMatrix,
                           public u_ModelViewProjectionMatrix, public u_UnprojectMatrix, public u_InverseLightFactor,
                           public u_Color, public u_FogDistanceVector, public u_FogDepthVector {
public:
    explicit GLShader_fogGlobal(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// blurX and blurY differ only in their names and sources.
class GLShader_blur : public GLShader, public u_ColorMap, public u_ModelViewProjectionMatrix, public u_DeformMagnitude,
                      public u_TexScale {
public:
    // The name is a parameter because the two passes are separate programs with one interface.
    // Code that sets the blur uniforms can take a GLShader_blur pointer and serve both.
    GLShader_blur(const char* name, GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};
// A type of its own, so that this pass has its own program object and uniform values. A magnitude
// or texture scale set here is not seen by blurY and has to be set there too.
class GLShader_blurX : public GLShader_blur {
public:
    explicit GLShader_blurX(GLShaderManager* manager_) : GLShader_blur("blurX", manager_) {}
};
class GLShader_blurY : public GLShader_blur {
public:
    explicit GLShader_blurY(GLShaderManager* manager_) : GLShader_blur("blurY", manager_) {}
};

// Post-processing programs such as this one have no macros and no GLDeformStage, so the single
// permutation needs no choice before it is used.
class GLShader_contrast : public GLShader, public u_ColorMap, public u_ModelViewProjectionMatrix, public u_InverseLightFactor {
public:
    explicit GLShader_contrast(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

class GLShader_fxaa : public GLShader, public u_ColorMap, public u_ModelViewProjectionMatrix {
public:
    explicit GLShader_fxaa(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// The uniform name starts with a small letter, and the generator keeps it as it is: the setter is
// SetUniform_blurVec and the GLSL name u_blurVec. It holds three components.
class GLShader_motionblur : public GLShader, public u_ColorMap, public u_DepthMap, public u_ModelViewProjectionMatrix,
                            public u_blurVec {
public:
    explicit GLShader_motionblur(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// u_zFar is a three-component uniform despite its scalar-sounding name, and so is
// u_UnprojectionParams. Both setters forward to GLUniform3f, so a single float is not what they
// are meant to receive.
class GLShader_ssao : public GLShader, public u_DepthMap, public u_ModelViewProjectionMatrix, public u_UnprojectionParams,
                      public u_zFar {
public:
    explicit GLShader_ssao(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Needs u_zFar as well as the depth map, in the same three-component form as the ambient occlusion
// and light-tile programs. Each program stores its own copy, so a changed far plane has to be
// passed to all of them.
class GLShader_depthtile1 : public GLShader, public u_DepthMap, public u_ModelViewProjectionMatrix, public u_zFar {
public:
    explicit GLShader_depthtile1(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Has no u_zFar, unlike GLShader_depthtile1, so the far plane cannot enter its calculation through
// a uniform. It gets its input through u_DepthMap alone.
class GLShader_depthtile2 : public GLShader, public u_DepthMap, public u_ModelViewProjectionMatrix {
public:
    explicit GLShader_depthtile2(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Reads the lights from the same kind of uniform block as the light-mapping programs, with
// u_numLights as the count and the integer u_lightLayer to select a layer. It has u_ModelMatrix
// but no u_ModelViewProjectionMatrix, so shared code that sets the combined matrix on every
// drawing program cannot be used here.
class GLShader_lighttile : public GLShader, public u_DepthMap, public u_Lights, public u_numLights, public u_lightLayer,
                           public u_ModelMatrix, public u_zFar {
public:
    explicit GLShader_lighttile(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Has the same two inputs as GLShader_screen but is a distinct program. Its texture goes in
// through u_CurrentMap, not through one of the u_ShadowMap samplers.
class GLShader_debugShadowMap : public GLShader, public u_CurrentMap, public u_ModelViewProjectionMatrix {
public:
    explicit GLShader_debugShadowMap(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Writes the shadow map of one light: the caster's distance in the texel of the shadowing mode.
class GLShader_shadowFill : public GLShader, public u_ColorMap, public u_TextureMatrix, public u_ViewOrigin,
                            public u_AlphaThreshold, public u_LightOrigin, public u_LightRadius, public u_ModelMatrix,
                            public u_ModelViewProjectionMatrix, public u_Color, public u_Bones, public u_VertexInterpolation,
                            public GLDeformStage, public GLSL_MACRO(USE_VERTEX_SKINNING),
                            public GLSL_MACRO(USE_VERTEX_ANIMATION), public GLSL_MACRO(LIGHT_DIRECTIONAL) {
public:
    // LIGHT_DIRECTIONAL is a real compile macro here, chosen per permutation, while the
    // directional sun program appends the same word to all of its permutations. With the two
    // vertex macros this makes at most eight. The texture matrix and alpha threshold let casters
    // with cut-out textures leave holes in their shadows.
    explicit GLShader_shadowFill(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Forward lighting of one omni light: attenuation maps and the cube shadow map.
class GLShader_forwardLighting_omniXYZ
    : public GLShader, public u_DiffuseMap, public u_NormalMap, public u_MaterialMap, public u_AttenuationMapXY,
      public u_AttenuationMapZ, public u_ShadowMap, public u_ShadowClipMap, public u_RandomMap, public u_HeightMap,
      public u_TextureMatrix, public u_SpecularExponent, public u_AlphaThreshold, public u_ColorModulate, public u_Color,
      public u_ViewOrigin, public u_LightOrigin, public u_LightColor, public u_InverseLightFactor, public u_LightRadius,
      public u_LightScale, public u_LightAttenuationMatrix, public u_ShadowTexelSize, public u_ShadowBlur,
      public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_Bones, public u_VertexInterpolation,
      public u_ReliefDepthScale, public u_ReliefOffsetBias, public u_NormalScale, public GLDeformStage,
      public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION),
      public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING), public GLSL_MACRO(USE_SHADOWING) {
public:
    // Uses the unnumbered u_ShadowMap and u_ShadowClipMap and has no u_ShadowMatrix, in contrast
    // to the projected and sun programs. The five macros are the same and in the same order in all
    // three, so keep them in step when one list changes.
    explicit GLShader_forwardLighting_omniXYZ(GLShaderManager* manager);
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Forward lighting of one projected light: attenuation maps and one shadow map.
class GLShader_forwardLighting_projXYZ
    : public GLShader, public u_DiffuseMap, public u_NormalMap, public u_MaterialMap, public u_AttenuationMapXY,
      public u_AttenuationMapZ, public u_ShadowMap0, public u_ShadowClipMap0, public u_RandomMap, public u_HeightMap,
      public u_TextureMatrix, public u_SpecularExponent, public u_AlphaThreshold, public u_ColorModulate, public u_Color,
      public u_ViewOrigin, public u_LightOrigin, public u_LightColor, public u_InverseLightFactor, public u_LightRadius,
      public u_LightScale, public u_LightAttenuationMatrix, public u_ShadowTexelSize, public u_ShadowBlur,
      public u_ShadowMatrix, public u_ModelMatrix, public u_ModelViewProjectionMatrix, public u_Bones,
      public u_VertexInterpolation, public u_ReliefDepthScale, public u_ReliefOffsetBias, public u_NormalScale,
      public GLDeformStage, public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION),
      public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING), public GLSL_MACRO(USE_SHADOWING) {
public:
    // u_ShadowMatrix is declared once for five matrices and shared with the sun program, although
    // this class has a single pair of shadow samplers, u_ShadowMap0 and u_ShadowClipMap0.
    explicit GLShader_forwardLighting_projXYZ(GLShaderManager* manager);
    // Sets this program apart from the omni one in every permutation without using a macro bit.
    // Callers choose the light type by choosing the program, not by switching a macro.
    void AppendExtraMacros(std::string& text) const override { text += "LIGHT_PROJ "; }
    void SetSamplerUnits(GLPermutation& permutation) override;
};

// Forward lighting of the sun: no attenuation, one shadow map per parallel split.
class GLShader_forwardLighting_directionalSun
    : public GLShader, public u_DiffuseMap, public u_NormalMap, public u_MaterialMap, public u_ShadowMap0,
      public u_ShadowMap1, public u_ShadowMap2, public u_ShadowMap3, public u_ShadowMap4, public u_ShadowClipMap0,
      public u_ShadowClipMap1, public u_ShadowClipMap2, public u_ShadowClipMap3, public u_ShadowClipMap4,
      public u_HeightMap, public u_TextureMatrix, public u_SpecularExponent, public u_AlphaThreshold,
      public u_ColorModulate, public u_Color, public u_ViewOrigin, public u_LightDir, public u_LightColor,
      public u_InverseLightFactor, public u_LightRadius, public u_LightScale, public u_LightAttenuationMatrix,
      public u_ShadowTexelSize, public u_ShadowBlur, public u_ShadowMatrix, public u_ShadowParallelSplitDistances,
      public u_ModelMatrix, public u_ViewMatrix, public u_ModelViewProjectionMatrix, public u_Bones,
      public u_VertexInterpolation, public u_ReliefDepthScale, public u_ReliefOffsetBias, public u_NormalScale,
      public GLDeformStage, public GLSL_MACRO(USE_VERTEX_SKINNING), public GLSL_MACRO(USE_VERTEX_ANIMATION),
      public GLSL_MACRO(USE_HEIGHTMAP_IN_NORMALMAP), public GLSL_MACRO(USE_RELIEF_MAPPING), public GLSL_MACRO(USE_SHADOWING) {
public:
    // The five shadow maps, five clip maps and five elements of u_ShadowMatrix belong together, so
    // a further split would need all three extended. u_ShadowParallelSplitDistances has four
    // components, which is as many as there are boundaries between five ranges. The light is given
    // by u_LightDir; there is no u_LightOrigin.
    explicit GLShader_forwardLighting_directionalSun(GLShaderManager* manager);
    // Fixed for every permutation of this program. In GLShader_shadowFill the same word is a
    // switch, so the matching permutation has to be selected there when the sun's shadow maps are
    // drawn.
    void AppendExtraMacros(std::string& text) const override { text += "LIGHT_DIRECTIONAL "; }
    void SetSamplerUnits(GLPermutation& permutation) override;
};

#undef GLSL_MACRO

// Non-owning pointers to the programs of the current set; null while a program does not exist.
extern GLShader_generic* gl_genericShader;
// These pointers do not keep a program alive. Code that copies one must not hold it beyond the
// life of the set, since clearing the globals does not clear the copies.
extern GLShader_generic2D* gl_generic2DShader;
extern GLShader_lightMapping* gl_lightMappingShader;
// Separate from gl_lightMappingShader so that a view can choose between the two. It may be
// assigned to a GLShader_lightMapping pointer, but test it for null first, as either program can
// be absent.
extern GLShader_lightMappingWithoutLights* gl_lightMappingWithoutLightsShader;
extern GLShader_reflection* gl_reflectionShader;
extern GLShader_skybox* gl_skyboxShader;
extern GLShader_fogBrume3* gl_fogBrume3Shader;
extern GLShader_liquid* gl_liquidShader;
extern GLShader_heatHaze* gl_heatHazeShader;
extern GLShader_screen* gl_screenShader;
extern GLShader_portal* gl_portalShader;
// For the material programs the suffix comes at the end of the pointer name, after Shader, while
// in the class name it follows the program name directly. Their types are unrelated to the
// ordinary ones, so the two sets cannot be swapped through one pointer.
extern GLShader_genericMaterial* gl_genericShaderMaterial;
extern GLShader_lightMappingMaterial* gl_lightMappingShaderMaterial;
extern GLShader_reflectionMaterial* gl_reflectionShaderMaterial;
extern GLShader_skyboxMaterial* gl_skyboxShaderMaterial;
extern GLShader_fogBrume3Material* gl_fogBrume3ShaderMaterial;
extern GLShader_heatHazeMaterial* gl_heatHazeShaderMaterial;
extern GLShader_screenMaterial* gl_screenShaderMaterial;
extern GLShader_liquidMaterial* gl_liquidShaderMaterial;
// Created by GLSL_CreateWorldPrograms, not together with the program set, so it can still be null
// after GLSL_CreateProgramSet has returned.
extern GLShader_cull* gl_cullShader;
extern GLShader_clearSurfaces* gl_clearSurfacesShader;
extern GLShader_processSurfaces* gl_processSurfacesShader;
extern GLShader_depthReduction* gl_depthReductionShader;
extern GLShader_cameraEffects* gl_cameraEffectsShader;
// Points to a type derived from GLShader_cameraEffects, so a caller can pick either one into a
// GLShader_cameraEffects pointer and set the shared uniforms in the same code.
extern GLShader_cameraLightFactor* gl_cameraLightFactorShader;
extern GLShader_fxaa* gl_fxaaShader;
extern GLShader_fogGlobal* gl_fogGlobalShader;
// The two blur passes have separate pointers and can be used through GLShader_blur. Check both
// before starting a blur, since one pass alone gives half of it.
extern GLShader_blurX* gl_blurXShader;
extern GLShader_blurY* gl_blurYShader;
extern GLShader_contrast* gl_contrastShader;
extern GLShader_motionblur* gl_motionblurShader;
extern GLShader_ssao* gl_ssaoShader;
extern GLShader_depthtile1* gl_depthtile1Shader;
extern GLShader_depthtile2* gl_depthtile2Shader;
extern GLShader_lighttile* gl_lighttileShader;
extern GLShader_debugShadowMap* gl_debugShadowMapShader;
extern GLShader_shadowFill* gl_shadowFillShader;
// The three forward-lighting pointers carry the light type after the word Shader. They have no
// common base beyond GLShader that offers the light setters, so each needs its own code to set its
// uniforms.
extern GLShader_forwardLighting_omniXYZ* gl_forwardLightingShader_omniXYZ;
extern GLShader_forwardLighting_projXYZ* gl_forwardLightingShader_projXYZ;
extern GLShader_forwardLighting_directionalSun* gl_forwardLightingShader_directionalSun;

// Creates this set's programs in the set's order, each through GLShaderManager::LoadShader.
void GLSL_CreateProgramSet(GLShaderManager& manager);
// Creates the culling program for the loaded world's header when the material system is in use.
void GLSL_CreateWorldPrograms(GLShaderManager& manager);
// Sets every program pointer to null.
void GLSL_ClearProgramPointers();
