// The lights of a scene as the tiled renderer reads them: the light buffer and the tile point list.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/frame/view/tr_view.h"

namespace {

// Feeds the tiled renderer: R_AddSetupLightsCmd queues a copy of the scene, whose command later
// maps the light buffer and has RB_FillLightRecords pack the lights into it. R_CreateLightTileVBO
// separately builds a static list with one point per light tile. This flag limits the warning
// about too many lights to one, until the tile list is created again.
bool tiledLightsCapWarned = false;

} // namespace

// Packs lights without gaps, leaving out those with a negative scale. Scales 1, -1, 2 with n = 3
// put light 0 in record 0 and light 2 in record 1, and record 2 stays zero. The records buffer
// must hold n records.
void RB_FillLightRecords(const trRefLight_t* lights, int numLights, float* records, int n) {
    std::memset(records, 0, size_t(n) * LIGHT_RECORD_BYTES);
    int next = 0;
    for (int i = 0; i < n; i++) {
        while (next < numLights && lights[next].scale < 0) next++;
        // Inverse lights were skipped; what they leave at the end stays zero.
        if (next >= numLights) break;
        const trRefLight_t& light = lights[next++];
        float* r = records + i * (LIGHT_RECORD_BYTES / 4);
        r[0] = light.origin.x, r[1] = light.origin.y, r[2] = light.origin.z;
        r[3] = light.radius;
        const Vec3f color = light.color * (light.scale * 4.0f);
        r[4] = color.x, r[5] = color.y, r[6] = color.z;
        r[7] = float(light.rlType);
        if (light.rlType == RL_PROJ) {
            const float target = std::sqrt(DotProduct(light.projTarget, light.projTarget));
            const float up = std::sqrt(DotProduct(light.projUp, light.projUp));
            // The shader compares against unit vectors.
            const Vec3f direction = target > 0 ? light.projTarget * (1.0f / target) : Vec3f{};
            r[8] = direction.x, r[9] = direction.y, r[10] = direction.z;
            // The cosine of the cone's half angle, from the lengths of the up and target vectors:
            // 100 and 100 give 45 degrees, about 0.707.
            r[11] = std::cos(std::atan2(up, target));
        } else if (light.rlType == RL_DIRECTIONAL) {
            r[8] = light.direction.x, r[9] = light.direction.y, r[10] = light.direction.z;
        }
    }
}

int RB_TiledLightCount(int numLights) {
    if (numLights <= MAX_TILED_LIGHTS) return std::max(numLights, 0);
    if (!tiledLightsCapWarned) {
        Log::Warn("Tiled lighting: only the first %i of %i lights are tiled", MAX_TILED_LIGHTS, numLights);
        tiledLightsCapWarned = true;
    }
    return MAX_TILED_LIGHTS;
}

const RenderCommand* SetupLightsCommand::ExecuteSelf() const {
    GLimp_LogComment("--- SetupLightsCommand::ExecuteSelf ---\n");
    // The buffer holds MAX_REF_LIGHTS records; a larger count would write past it.
    const int n = std::min(refdef.numLights, MAX_REF_LIGHTS);
    // Each early exit still returns RB_After, so the commands behind this one run.
    if (n <= 0 || !refdef.lights || !tr.dlightUBO) return RB_After(this);
    const GLenum target = glConfig2.uniformBufferObjectAvailable ? GL_UNIFORM_BUFFER : GL_PIXEL_UNPACK_BUFFER;
    glBindBuffer(target, tr.dlightUBO);
    // Invalidating drops the old contents, so all n records must be written; the filler zeroes
    // them first.
    void* mapped = glMapBufferRange(target, 0, GLsizeiptr(n) * LIGHT_RECORD_BYTES, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (!mapped) {
        Log::Warn("SetupLightsCommand: the light buffer could not be mapped, the lights of this scene are not uploaded");
        glBindBuffer(target, 0);
        return RB_After(this);
    }
    // The full light count is passed beside n, so lights past the cap can fill places that inverse
    // lights leave.
    RB_FillLightRecords(refdef.lights, refdef.numLights, static_cast<float*>(mapped), n);
    glUnmapBuffer(target);
    // A buffer left bound for pixel unpacking would become the source of later texture uploads.
    glBindBuffer(target, 0);
    return RB_After(this);
}

void R_AddSetupLightsCmd() {
    if (!glConfig2.realtimeLighting || r_realtimeLightingRenderer.Get() != 1) return;
    if (auto* cmd = R_GetRenderCommand<SetupLightsCommand>()) cmd->refdef = tr.refdef;
}

VBO* RB_LightTileVBO() {
    return fboSet.lightTileVBO;
}

void R_CreateLightTileVBO() {
    // Cleared before the checks, so an early return leaves no pointer to an old list.
    fboSet.lightTileVBO = nullptr;
    tiledLightsCapWarned = false;
    Image* tiles = builtinImages.depthtile2RenderImage;
    if (!glConfig2.realtimeLighting || r_realtimeLightingRenderer.Get() != 1 || !tiles) return;
    R_SyncRenderThread();
    const int w = tiles->width, h = tiles->height;
    // A tile is 16 pixels wide, so its centre 16 * i + 8 becomes (2 * i + 1) * tx - 1 in clip
    // space.
    const float tx = 16.0f / float(glConfig.vidWidth), ty = 16.0f / float(glConfig.vidHeight);
    std::vector<float> positions, centres;
    positions.reserve(size_t(w) * size_t(h) * 2);
    centres.reserve(size_t(w) * size_t(h) * 2);
    for (int r = 0; r < h; r++) {
        for (int i = 0; i < w; i++) {
            // Positions address the tile image, centres the screen. They agree when the tiles fill
            // the window exactly: 120 tiles over 1920 pixels both start at -0.9917. With 63 tiles
            // over 1000 pixels the last ones differ, 0.984 against 1.0.
            positions.push_back(float(2 * i + 1 - w) / float(w));
            positions.push_back(float(2 * r + 1 - h) / float(h));
            centres.push_back(float(2 * i + 1) * tx - 1.0f);
            centres.push_back(float(2 * r + 1) * ty - 1.0f);
        }
    }
    const VertexAttributeSpec attributes[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions.data(), 2, 2 * sizeof(float), 0},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_FLOAT, centres.data(), 2, 2 * sizeof(float), 0},
    };
    fboSet.lightTileVBO = R_CreateStaticVBO("lighttile_VBO", std::begin(attributes), std::end(attributes), w * h);
}
