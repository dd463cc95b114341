// Shared by the renderer's scene tests: a frame of one scene seen from a point (by default the origin
// along +x), whose commands run before the swap so pixels can be probed, and a square polygon facing that camera.
#pragma once

#include <cmath>
#include <functional>

#include "renderer/Renderer.h"
#include "renderer/SceneRecords.h"
#include "renderer/frame/Frame.h"

namespace SceneView {

// beforeFlush runs after the front end queued the view and before the back end draws it.
inline void Frame(RendererExports& re, int width, int height, int rdflags, const std::function<void()>& fill,
                  Vec3f origin = {}, float yawDegrees = 0, float pitchDegrees = 0, int time = 0,
                  const std::function<void()>& beforeFlush = {}) {
    re.BeginFrame();
    re.ClearScene();
    fill();
    refdef_t fd{};
    fd.width = width;
    fd.height = height;
    fd.fov_x = 90;
    fd.fov_y = float(2.0 * std::atan(std::tan(M_PI / 4) * height / width) * 180.0 / M_PI);
    R_SetVec3(fd.vieworg, origin);
    float yaw = float(yawDegrees * M_PI / 180.0), pitch = float(pitchDegrees * M_PI / 180.0);
    R_SetVec3(fd.viewaxis[0], {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)});
    R_SetVec3(fd.viewaxis[1], {-std::sin(yaw), std::cos(yaw), 0});
    R_SetVec3(fd.viewaxis[2], {-std::sin(pitch) * std::cos(yaw), -std::sin(pitch) * std::sin(yaw), std::cos(pitch)});
    fd.time = time;
    fd.rdflags = rdflags;
    GL_ClearColor(0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    re.RenderScene(&fd);
    if (beforeFlush) beforeFlush();
    R_FlushRenderCommands();
}

// A square at distance x, centred at (y, z), half-size s, white vertexes.
inline void Square(RendererExports& re, int shader, float x, float y, float z, float s) {
    polyVert_t v[4]{};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; i++) {
        v[i].xyz[0] = x;
        v[i].xyz[1] = y + corners[i][0] * s;
        v[i].xyz[2] = z + corners[i][1] * s;
        v[i].st[0] = corners[i][0] * 0.5f + 0.5f;
        v[i].st[1] = corners[i][1] * 0.5f + 0.5f;
        for (uint8_t& c : v[i].modulate) c = 255;
    }
    re.AddPolyToScene(shader, 4, v);
}

} // namespace SceneView
