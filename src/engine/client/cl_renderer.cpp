// The client's side of the renderer: the import table filled from the engine's services, the
// renderer's start, frame and shutdown, the input stand-ins and the fatal-error box.
#include <SDL.h>

#include "client/ClientLocal.h"
#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"
#include "framework/SystemServices.h"
#include "renderer/Renderer.h"

namespace CL {

namespace {

constexpr const char WINDOW_TITLE[] = "Ashgrove";
constexpr const char MISMATCHED_VERSION[] = "Mismatched REF_API_VERSION: expected %i, got %i";
constexpr const char REFRESH_FAILED[] = "Couldn't initialize refresh module";
constexpr const char INPUT_HEADING[] = "------- Input Initialization -------";

// Null until the first start and again after a shutdown that destroys the window; the next start
// then fetches the table anew.
RendererExports* re = nullptr;
// True from a successful BeginRegistration to the next shutdown; frames are drawn only in between.
bool registered = false;
// No shutdown resets this, so EndRegistration runs after the first start only.
bool registrationEnded = false;
// Both times are written by EndFrame and keep the last frame's values until the next one.
int frontEndMsec = 0;
int backEndMsec = 0;

// Input belongs to the input layer, which has not landed; until then these only mark the steps.
void IN_Init(SDL_Window*) {
    Log::Notice(INPUT_HEADING);
}
void IN_Shutdown() {
    Log::Debug("IN_Shutdown");
}
void IN_Restart() {}

// No AVI capture yet.
bool CL_VideoRecording() {
    return false;
}
void CL_WriteAVIVideoFrame(const unsigned char*, int) {}

RendererImports MakeImports() {
    // Value-initialised, so an entry not assigned below stays null.
    RendererImports imports{};
    imports.Milliseconds = Sys::Milliseconds;
    imports.RealTime = Com_LocalTime;
    imports.Hunk_Alloc = Hunk_Alloc;
    imports.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    imports.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    imports.Cmd_AddCommand = Cmd_AddCommand;
    imports.Cmd_RemoveCommand = Cmd_RemoveCommand;
    imports.Cmd_Argc = Cmd_ArgCount;
    imports.Cmd_Argv = Cmd_Argument;
    imports.Cmd_QuoteString = Cmd_QuoteString;
    imports.FS_ReadFile = FS_ReadFile;
    imports.FS_FreeFile = FS_FreeFile;
    imports.FS_ListFiles = FS_GetFileList;
    imports.FS_FreeFileList = FS_FreeFileList;
    imports.FS_WriteFile = FS_WriteFile;
    imports.FS_Seek = FS_Seek;
    imports.FS_FTell = FS_FTell;
    imports.FS_Read = FS_Read;
    imports.FS_FCloseFile = FS_FCloseFile;
    imports.FS_FOpenFileRead = FS_FOpenFileRead;
    imports.CL_VideoRecording = CL_VideoRecording;
    imports.CL_WriteAVIVideoFrame = CL_WriteAVIVideoFrame;
    imports.IN_Init = IN_Init;
    imports.IN_Shutdown = IN_Shutdown;
    imports.IN_Restart = IN_Restart;
    return imports;
}

GLConfig clientConfig;
GLCapabilities clientCapabilities;

} // namespace

void CL_InitRenderer() {
    if (!re) {
        // Static because the renderer is handed its address, which has to outlast this call.
        static const RendererImports imports = MakeImports();
        re = GetRefAPI(REF_API_VERSION, &imports);
        // A null table means the renderer refused the requested version. Sys::Error must not
        // return here, as the table is dereferenced right after.
        if (!re) {
            Log::Warn(MISMATCHED_VERSION, REF_API_VERSION, 0);
            Sys::Error(REFRESH_FAILED);
        }
    }
    // Also reached with the table still held, after a shutdown that kept the window: only the
    // registration is repeated then.
    if (!re->BeginRegistration(&clientConfig, &clientCapabilities)) Sys::Error(REFRESH_FAILED);
    registered = true;
    if (!registrationEnded) {
        re->EndRegistration();
        registrationEnded = true;
    }
}

void CL_UpdateScreen() {
    if (!registered) return;
    re->BeginFrame();
    re->EndFrame(&frontEndMsec, &backEndMsec);
}

void CL_ShutdownRenderer(bool destroyWindow) {
    if (!re) return;
    // The window can outlive the registration. After ShutdownAll, registered is already false, yet
    // a later call with destroyWindow true must still reach the renderer to close the window; a
    // repeated call with false does nothing.
    if (registered || destroyWindow) re->Shutdown(destroyWindow);
    registered = false;
    // Dropping the table makes any further shutdown return at once, until CL_InitRenderer fetches
    // it again.
    if (destroyWindow) re = nullptr;
}

void ClientImpl::ShutdownAll() {
    // The renderer goes first, because it allocates from the hunk through its imports and must not
    // be running when that memory is cleared.
    CL_ShutdownRenderer(false);
    Hunk_Clear();
}

bool ClientImpl::VideoInitialized() const {
    // Asks SDL itself, so the answer does not depend on the renderer's state here.
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

void ClientImpl::GetRendererTimes(int& frontEnd, int& backEnd) const {
    frontEnd = frontEndMsec;
    backEnd = backEndMsec;
}

void ClientImpl::ShowErrorMessageBox(std::string_view message) {
    // A string_view need not end in a zero, which SDL's C string requires, hence the copy.
    std::string text(message);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, WINDOW_TITLE, text.c_str(), GLimp_GetWindow());
}

void ClientImpl::QuitWindowSystem() {
    // The quick shutdown does not run the client's shutdown: close the renderer here.
    CL_ShutdownRenderer(true);
    // Comes last, since the renderer's window has to be closed while SDL is still up.
    SDL_Quit();
}

} // namespace CL
