// Drawing the world's materials: one indirect multi-draw per material and view, with the commands
// and counts the culling pass of the previous frame left, and bindless texture residency.
#include <algorithm>
#include <cmath>

#include <GL/glew.h>

#include "renderer/frame/Frame.h"
#include "renderer/gl/GL.h"
#include "renderer/frame/material/MaterialBuffers.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// These values have to agree with the bits GL_State understands, since a material's stateBits and
// the line mode are both passed to it.
constexpr uint32_t GLS_DEPTHMASK = 0x20000;
constexpr uint32_t GLS_POLYMODE_LINES = 0x80000;

// Picks the materials whose shaders receive the colour and line-drawing uniforms in UpdateAndDraw;
// others cannot be tinted or outlined.
bool TintedCallback(const Material& material) {
    return material.bindCallback == MaterialBind_generic || material.bindCallback == MaterialBind_lightMapping;
}

// Neighbouring indexes get clearly different hues.
void HueRamp(uint32_t index, uint32_t count, float rgb[3]) {
    // Stepping by 0.618034 and keeping the fraction spreads successive indexes around the colour
    // wheel. Index 1 gives hue 3.708, sector 3 and x 0.292, so (0, 0.292, 1); index 2 gives hue
    // 1.416, sector 1 and x 0.584, so (0.584, 1, 0). A count of 0 gives red.
    const float hue = count ? std::fmod(static_cast<float>(index) * 0.618034f, 1.0f) * 6.0f : 0.0f;
    const float x = 1.0f - std::fabs(std::fmod(hue, 2.0f) - 1.0f);
    const int sector = static_cast<int>(hue) % 6;
    const float table[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
    std::copy(table[sector], table[sector] + 3, rgb);
}

} // namespace

void MaterialSystem::MakeTexturesResident(Material& material) {
    if (material.texturesResident || !glConfig2.bindlessTexturesAvailable) return;
    for (Texture* texture : material.textures) {
        // A texture can be shared between materials, so it may already be resident through another
        // one.
        if (!texture || !texture->hasBindlessHandle || texture->bindlessTextureResident) continue;
        glMakeTextureHandleResidentARB(texture->bindlessTextureHandle);
        texture->bindlessTextureResident = true;
        if (glIsTextureHandleResidentARB(texture->bindlessTextureHandle)) continue;
        // Out of room: free what this frame drew before and try once more.
        for (Material* drawn : renderedMaterials) {
            Log::Debug("Making material %u textures non-resident (%u)", drawn->id, static_cast<uint32_t>(drawn->textures.size()));
            for (Texture* other : drawn->textures) {
                if (!other || !other->bindlessTextureResident) continue;
                glMakeTextureHandleNonResidentARB(other->bindlessTextureHandle);
                other->bindlessTextureResident = false;
            }
            // Clearing the flag makes the evicted material request its textures again the next
            // time it is drawn.
            drawn->texturesResident = false;
        }
        glMakeTextureHandleResidentARB(texture->bindlessTextureHandle);
        if (!glIsTextureHandleResidentARB(texture->bindlessTextureHandle)) {
            Log::Warn("Not enough texture space! Some textures may be missing");
            break;
        }
    }
    material.texturesResident = true;
}

void MaterialSystem::UpdateAndDraw(Material& material, uint32_t viewID) {
    const int tint = r_showGlobalMaterials.Get();
    // Group 0 is never tinted and so is never dropped by the test below. Materials with other bind
    // callbacks also draw as usual.
    const bool tinted = tint && TintedCallback(material) && material.groupIndex != 0;
    // Showing the opaque materials (1 and 2) leaves the others out.
    if (tinted && tint != 3 && material.groupIndex != 1) return;
    backEnd.currentEntity = &tr.worldEntity;
    GL_State(material.stateBits);
    if (material.usePolygonOffset) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        GL_PolygonOffset(r_offsetFactor->floatValue, r_offsetUnits->floatValue);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    GL_Cull(material.cullType);
    // World surfaces have no transform of their own, so the view's world orientation serves as
    // their model-view matrix.
    backEnd.orientation = backEnd.viewParms.world;
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);

    if (material.bindCallback) material.bindCallback(&material);
    R_BindVBO(material.vbo);
    R_BindIBO(material.ibo);
    if (material.shader) material.shader->SetRequiredVertexAttribs();
    // Bindless handles must be resident before a draw samples them, so this has to precede the
    // multi-draw.
    MakeTexturesResident(material);

    culledCommandsBuffer.Bind(GL_DRAW_INDIRECT_BUFFER);
    atomicCommandCountersBuffer.Bind(GL_PARAMETER_BUFFER_ARB);

    if (tinted) {
        const uint32_t opaque = static_cast<uint32_t>(materialPacks[1].materials.size());
        const uint32_t translucent = static_cast<uint32_t>(materialPacks[2].materials.size());
        const uint32_t count = tint == 1 ? static_cast<uint32_t>(materialPacks[0].materials.size()) : opaque + translucent;
        float colour[3];
        // The hue depends on globalID alone; count matters only when it is 0.
        HueRamp(material.globalID, count, colour);
        if (material.bindCallback == MaterialBind_generic && gl_genericShaderMaterial) gl_genericShaderMaterial->SetUniform_MaterialColour(colour);
        if (material.bindCallback == MaterialBind_lightMapping && gl_lightMappingShaderMaterial) {
            gl_lightMappingShaderMaterial->SetUniform_MaterialColour(colour);
        }
    }

    // Reads from drawnFrame, the slot the last finished culling pass filled, while currentFrame is
    // the one being cleared and refilled.
    const uint32_t slot = MaterialGPU::ViewFrameSlot(viewID, drawnFrame);
    const auto indirect = static_cast<GLintptr>(MaterialGPU::CulledCommandsByteOffset(material.surfaceCommandBatchOffset, surfaceCommandsCount, slot));
    const auto countOffset = static_cast<GLintptr>(MaterialGPU::CounterByteOffset(slot, material.globalID));
    // Caps the count the GPU reads from the counter buffer: with 40 commands gathered and a
    // counter of 12, 12 draws are issued.
    const GLsizei maxCount = static_cast<GLsizei>(material.drawCommands.size());
    // With buffers bound to the indirect and parameter targets, both positions are byte offsets
    // into them rather than pointers. The final 0 means the commands are tightly packed.
    glMultiDrawElementsIndirectCountARB(GL_TRIANGLES, GL_UNSIGNED_INT, reinterpret_cast<const void*>(indirect), countOffset, maxCount, 0);

    // Draws the same surviving commands again as lines over the filled surfaces, leaving out
    // materials that have the GLS_DEPTHMASK bit.
    if (r_showTris->intValue && !(material.stateBits & GLS_DEPTHMASK) && TintedCallback(material)) {
        auto setShowTris = [&](bool on) {
            if (material.bindCallback == MaterialBind_generic && gl_genericShaderMaterial) gl_genericShaderMaterial->SetUniform_ShowTris(on);
            if (material.bindCallback == MaterialBind_lightMapping && gl_lightMappingShaderMaterial) gl_lightMappingShaderMaterial->SetUniform_ShowTris(on);
        };
        setShowTris(true);
        GL_State(GLS_POLYMODE_LINES);
        glMultiDrawElementsIndirectCountARB(GL_LINES, GL_UNSIGNED_INT, reinterpret_cast<const void*>(indirect), countOffset, maxCount, 0);
        // Uniforms stay with the program, so the next material using this shader would otherwise
        // be drawn in line mode too. The state bits need no reset here, as each material sets its
        // own first.
        setShowTris(false);
    }

    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    glBindBuffer(GL_PARAMETER_BUFFER_ARB, 0);
    if (material.usePolygonOffset) glDisable(GL_POLYGON_OFFSET_FILL);
}

// Can run several times a frame, once per sort range and view. The first call after frameStart is
// raised does the work shared by the whole frame.
void MaterialSystem::RenderMaterials(int firstSort, int lastSort, uint32_t viewID) {
    if (!generated || !r_drawworld->intValue) return;
    if (viewID >= MaterialGPU::MAX_VIEWS) return;
    if (frameStart) {
        renderedMaterials.clear();
        if (dynamicMaterialsWords) {
            UpdateDynamicMaterials();
            materialsSSBO.Bind(GL_SHADER_STORAGE_BUFFER);
            // Uploads only the dynamic part, which follows the static one; sizes are in 4-byte
            // words. With 100 static and 20 dynamic words, 80 bytes are written from byte 400.
            glBufferSubData(GL_SHADER_STORAGE_BUFFER, static_cast<GLintptr>(staticMaterialsWords) * 4,
                            static_cast<GLsizeiptr>(dynamicMaterialsWords) * 4, materialsData.data() + staticMaterialsWords);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        }
        if (gl_clearSurfacesShader) {
            // The counters are bound as shader storage here, not on their own atomic counter
            // target, because the clear shader accesses them that way.
            atomicCommandCountersBuffer.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
            GL_BindProgram(gl_clearSurfacesShader, 0);
            gl_clearSurfacesShader->SetUniform_Frame(currentFrame);
            glDispatchCompute(MaterialGPU::MAX_VIEWS, 1, 1);
            atomicCommandCountersBuffer.UnbindBufferBase(GL_SHADER_STORAGE_BUFFER);
            GL_CheckErrorsOffThread();
            // Indirect draws read commands and counts outside the shaders, so this barrier is
            // needed before them. It covers the earlier culling dispatches as well as the clear.
            glMemoryBarrier(GL_COMMAND_BARRIER_BIT);
        }
        frameStart = false;
    }

    materialsSSBO.BindBufferBase();
    for (uint32_t pack = 0; pack < materialPacks.size(); pack++) {
        MaterialGroup& group = materialPacks[pack];
        // A pack is drawn only if its whole sort range lies inside the requested one: a pack
        // covering 4 to 7 is drawn for 4 to 10 but skipped for 5 to 10.
        if (firstSort > group.firstSort || group.lastSort > lastSort) continue;
        for (Material& material : group.materials) {
            UpdateAndDraw(material, viewID);
            // Recorded after its draw so that MakeTexturesResident can free its textures if a
            // later material finds no room. The pointers stay valid only while the elements of
            // group.materials stay put.
            renderedMaterials.push_back(&material);
        }
    }

    if (shaderRegistry.skyShaderLoaded && ((firstSort <= 3 && lastSort > 2) || (firstSort > 3 && lastSort > 4))) {
        for (shader_t* sky : skyShaders) {
            // Splits the skies between the passes: a call for 1 to 3 draws those sorted at or
            // below SS_OPAQUE, a call for 5 to 10 those above it.
            if ((sky->sort > static_cast<float>(SS_OPAQUE)) != (lastSort > 4)) continue;
            // Has to be set before the batch is ended, since no surface is added between
            // Tess_Begin and Tess_End.
            tr.skyMaterialDraw = true;
            Tess_Begin(Tess_StageIteratorSky, sky, nullptr, false, -1, 0, false);
            Tess_End();
        }
    }
}
