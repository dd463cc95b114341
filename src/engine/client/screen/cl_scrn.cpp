// The screen update: the renderer's frame around the cgame's drawing and the console's.
#include "application/Application.h"
#include "client/ClientLocal.h"
#include "client/screen/cl_console.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"

namespace CL {

namespace {

constexpr const char BAD_STATE[] = "SCR_DrawScreenField: bad cls.state";

bool screenInitialized = false;
int recursion = 0;
int frontEndMsec = 0;
int backEndMsec = 0;

// Resets the recursion counter however the drawing ends (a drop from the module unwinds through here).
struct RecursionGuard {
    RecursionGuard() { recursion = 1; }
    ~RecursionGuard() { recursion = 0; }
};

void DrawScreenField() {
    if (cls.state < CA_DISCONNECTED || cls.state > CA_ACTIVE) Sys::Error(BAD_STATE);
    if (cls.state != CA_ACTIVE) {
        int width = cls.glconfig.vidWidth, height = cls.glconfig.vidHeight;
        // Wider than 4:3: the sides the cgame's 4:3 screen leaves are black.
        if (height * 640 < width * 480) {
            static const float black[4] = {0, 0, 0, 1};
            re.SetColor(black);
            re.DrawStretchPic(0, 0, float(width), float(height), 0, 0, 0, 0, cls.whiteShader);
            re.SetColor(nullptr);
        }
    }
    if (cls.state >= CA_LOADING) CL_CgameDrawActiveFrame();
    CL_SendCgameConnectionState();
}

} // namespace

void SCR_Init() { screenInitialized = true; }

void SCR_UpdateScreen() {
    if (!screenInitialized || recursion != 0 || !cgvm.Running()) return;
    RecursionGuard guard;
    re.BeginFrame();
    DrawScreenField();
    Con_DrawConsole();
    if (Application::FrameSpeeds()) re.EndFrame(&frontEndMsec, &backEndMsec);
    else re.EndFrame(nullptr, nullptr);
}

void SCR_RendererTimes(int& frontEnd, int& backEnd) {
    frontEnd = frontEndMsec;
    backEnd = backEndMsec;
}

} // namespace CL
