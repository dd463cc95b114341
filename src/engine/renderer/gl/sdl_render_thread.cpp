// The render thread: the back end runs command lists on it while the main thread fills the next one.
// One mutex and two conditions hand a list over; the GL context moves with the list.
#include <atomic>

#include <SDL.h>

#include "renderer/gl/sdl_glimp.h"

namespace {

SDL_mutex* smpMutex = nullptr;
SDL_cond* renderCommandsEvent = nullptr;
SDL_cond* renderCompletedEvent = nullptr;
SDL_Thread* renderThread = nullptr;
void (*renderThreadFunction)() = nullptr;

const void* volatile smpData = nullptr;
// Stands in smpData until the thread first reports ready, so that no list (nor the stop) is handed
// over before it waits for one: the thread's first step clears smpData.
const char threadStarting = 0;
bool smpDataReady = false;
// Read by the main thread while the render thread runs a list.
std::atomic<bool> renderThreadActive = false;
bool warnedRisk = false;

void RB_RenderThread() {
    for (;;) {
        GLimp_MakeCurrent(false);

        SDL_LockMutex(smpMutex);
        smpData = nullptr;
        smpDataReady = false;
        SDL_CondSignal(renderCompletedEvent);
        while (!smpDataReady) SDL_CondWait(renderCommandsEvent, smpMutex);
        const void* data = smpData;
        SDL_UnlockMutex(smpMutex);

        GLimp_MakeCurrent(true);
        if (!data) return;

        renderThreadActive = true;
        RB_ExecuteRenderCommands(data);
        renderThreadActive = false;
    }
}

int GLimp_RenderThreadWrapper(void*) {
    glConfigLogger.Notice("Render thread starting");
    renderThreadFunction();
    GLimp_MakeCurrent(false);
    glConfigLogger.Notice("Render thread terminating");
    return 0;
}

} // namespace

bool GLimp_SpawnRenderThread() {
    Log::Notice("Trying SMP acceleration...");
    if (!warnedRisk) {
        glConfigLogger.Warn("You enable r_smp at your own risk!");
        warnedRisk = true;
    }
    if (renderThread) {
        glConfigLogger.Notice("Already a render thread? Trying to clean it up...");
        GLimp_ShutdownRenderThread();
    }

    auto fail = [](const char* format) {
        glConfigLogger.Notice(format, SDL_GetError());
        GLimp_ShutdownRenderThread();
        Log::Notice("...failed.");
        return false;
    };
    smpMutex = SDL_CreateMutex();
    if (!smpMutex) return fail("smpMutex creation failed: %s");
    renderCommandsEvent = SDL_CreateCond();
    if (!renderCommandsEvent) return fail("renderCommandsEvent creation failed: %s");
    renderCompletedEvent = SDL_CreateCond();
    if (!renderCompletedEvent) return fail("renderCompletedEvent creation failed: %s");

    smpData = &threadStarting;
    smpDataReady = false;
    renderThreadFunction = RB_RenderThread;
    // The main thread keeps the context until it hands the first list over.
    renderThread = SDL_CreateThread(GLimp_RenderThreadWrapper, "render thread", nullptr);
    if (!renderThread) {
        smpData = nullptr;
        return fail("SDL_CreateThread() returned %s");
    }
    Log::Notice("...succeeded.");
    glConfig.smpActive = true;
    return true;
}

void GLimp_ShutdownRenderThread() {
    if (renderThread) {
        // The stop waits for the thread to be ready for it, like every list.
        GLimp_FrontEndSleep();
        GLimp_WakeRenderer(nullptr);
        SDL_WaitThread(renderThread, nullptr);
        renderThread = nullptr;
        glConfig.smpActive = false;
        GLimp_MakeCurrent(true);
    }
    if (smpMutex) {
        SDL_DestroyMutex(smpMutex);
        smpMutex = nullptr;
    }
    if (renderCommandsEvent) {
        SDL_DestroyCond(renderCommandsEvent);
        renderCommandsEvent = nullptr;
    }
    if (renderCompletedEvent) {
        SDL_DestroyCond(renderCompletedEvent);
        renderCompletedEvent = nullptr;
    }
    renderThreadFunction = nullptr;
}

void GLimp_WakeRenderer(const void* data) {
    GLimp_MakeCurrent(false);
    SDL_LockMutex(smpMutex);
    smpData = data;
    smpDataReady = true;
    SDL_CondSignal(renderCommandsEvent);
    SDL_UnlockMutex(smpMutex);
}

void GLimp_FrontEndSleep() {
    SDL_LockMutex(smpMutex);
    while (smpData) SDL_CondWait(renderCompletedEvent, smpMutex);
    SDL_UnlockMutex(smpMutex);
}

bool GLimp_RenderThreadExists() {
    return renderThread != nullptr;
}

bool GLimp_RenderThreadBusy() {
    return renderThreadActive;
}
