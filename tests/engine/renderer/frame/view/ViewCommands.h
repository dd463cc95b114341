// Shared by the view back-end tests: hand-built views queued straight into the command list. The view
// looks down -z of eye space (the world model-view is the identity), so a quad at depth d is a polygon
// in the plane z = -d.
#pragma once

#include <cmath>
#include <vector>

#include "renderer/frame/Frame.h"
#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/shade/tr_shader.h"

namespace ViewTest {

inline Matrix4 Perspective(float fovYDegrees, float aspect, float zNear, float zFar) {
    Matrix4 p{};
    const float f = 1.0f / std::tan(fovYDegrees * float(M_PI) / 360.0f);
    p[0] = f / aspect;
    p[5] = f;
    p[10] = (zFar + zNear) / (zNear - zFar);
    p[11] = -1.0f;
    p[14] = 2.0f * zFar * zNear / (zNear - zFar);
    return p;
}

// One view: its polygons (kept alive here), draw surfaces and the copies the commands take.
struct View {
    sceneDef_t refdef{};
    viewParms_t parms{};
    std::vector<srfPoly_t> polys;
    std::vector<std::vector<polyVert_t>> verts;
    std::vector<drawSurf_t> surfaces;
    std::vector<int> sorts;
    std::vector<size_t> polyIndex;

    View(int width, int height, int rdflags = 0) {
        refdef.width = width;
        refdef.height = height;
        refdef.rdflags = rdflags;
        parms.viewportWidth = parms.scissorWidth = width;
        parms.viewportHeight = parms.scissorHeight = height;
        // The renderer's own projection (depth 0 at the near plane), so depth-reading passes see real depths.
        parms.fovY = 90;
        parms.fovX = float(2.0 * std::atan(double(width) / double(height)) * 180.0 / M_PI);
        parms.zNear = 3;
        parms.zFar = 1000;
        parms.projectionMatrix = Matrix4PerspectiveFovXY(parms.fovX, parms.fovY, parms.zNear, parms.zFar);
        parms.world.transformMatrix = parms.world.viewMatrix = parms.world.modelViewMatrix = Matrix4Identity();
        parms.world.axis[0] = {0, 0, -1};
        parms.world.axis[1] = {-1, 0, 0};
        parms.world.axis[2] = {0, 1, 0};
        parms.orientation = parms.world;
        parms.gradingWeights[0] = 1;
        polys.reserve(64);
        verts.reserve(64);
    }

    // A square at depth d centred at (x, y) of eye space, half-size s, in the shader's sort.
    void Square(shader_t* shader, float x, float y, float d, float s, int sort = -1) {
        std::vector<polyVert_t> v(4);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; i++) {
            v[size_t(i)].xyz[0] = x + corners[i][0] * s;
            v[size_t(i)].xyz[1] = y + corners[i][1] * s;
            v[size_t(i)].xyz[2] = -d;
            v[size_t(i)].st[0] = corners[i][0] * 0.5f + 0.5f;
            v[size_t(i)].st[1] = corners[i][1] * 0.5f + 0.5f;
            for (uint8_t& c : v[size_t(i)].modulate) c = 255;
        }
        verts.push_back(std::move(v));
        srfPoly_t poly{};
        poly.surfaceType = SF_POLY;
        poly.numVerts = 4;
        poly.verts = verts.back().data();
        polys.push_back(poly);
        Add(shader, sort >= 0 ? sort : int(shader->sort));
        // Opaque shaders are drawn with an equal depth test over their depth-pass copy, as the front end queues it.
        if (shader->depthShader && shader->depthShader != shader) Add(shader->depthShader, SS_DEPTH);
    }

    void Add(shader_t* shader, int sort) {
        drawSurf_t surface{};
        surface.entity = &tr.worldEntity;
        surface.shader = shader;
        surfaces.push_back(surface);
        polyIndex.push_back(polys.size() - 1);
        sorts.push_back(sort);
    }

    // Links the surfaces (sorted by sort, stable) into the view parameters.
    void Finish() {
        std::vector<drawSurf_t> sorted;
        for (int s = 0; s < NUM_SHADER_SORTS; s++) {
            parms.firstDrawSurfBySort[s] = int(sorted.size());
            for (size_t i = 0; i < surfaces.size(); i++) {
                if (sorts[i] != s) continue;
                drawSurf_t surface = surfaces[i];
                surface.surface = reinterpret_cast<int*>(&polys[polyIndex[i]]);
                sorted.push_back(surface);
            }
        }
        surfaces = sorted;
        parms.drawSurfs = surfaces.data();
        parms.numDrawSurfs = int(surfaces.size());
    }
};

template <typename T> T* Queue(const View& view) {
    T* cmd = R_GetRenderCommand<T>();
    if (cmd) {
        cmd->refdef = view.refdef;
        cmd->viewParms = view.parms;
    }
    return cmd;
}

// Clear, depth pass, main pass and post-processing of one view, run now.
inline void Draw(View& view, bool postProcess = true) {
    view.Finish();
    Queue<ClearBufferCommand>(view);
    if (auto* cmd = Queue<DrawViewCommand>(view)) cmd->depthPass = 1;
    if (auto* cmd = Queue<DrawViewCommand>(view)) cmd->depthPass = 0;
    if (postProcess) Queue<RenderPostProcessCommand>(view);
    R_FlushRenderCommands();
}

} // namespace ViewTest
