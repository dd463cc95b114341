// The client's side of the renderer: the import table filled from the engine's services, loading
// the renderer with the console font and shaders, vid_restart and snd_restart, the input imports
// and the window system's shutdown after the renderer's.
#include <algorithm>

#include "audio/Audio.h"
#include "client/ClientLocal.h"
#include "client/connection/cl_connection.h"
#include "client/input/SdlInput.h"
#include "client/screen/cl_avi.h"
#include "client/screen/cl_console.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/Hunk.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"
#include "framework/SystemServices.h"
#include "renderer/Renderer.h"

namespace CL {

namespace {

// Fills the table `re`, through which the client calls the renderer, and keeps the renderer's life
// in step with sound, cgame and window. CL_InitRef hands the renderer a table of engine functions,
// copies the renderer's own table into `re`, then loads the font, shaders and sound and starts the
// cgame. Its steps are guarded by flags in `cls`, so a shutdown has to clear those flags before a
// second call does the work again. While no renderer is loaded, `re` holds stubs, so a call
// through it does nothing instead of jumping through null.
constexpr const char MISMATCHED_VERSION[] = "Mismatched REF_API_VERSION: expected %i, got %i";
constexpr const char REFRESH_FAILED[] = "Couldn't initialize refresh module";

constexpr const char NO_RENDERER[] = "Couldn't load a renderer.";
constexpr const char CALLING_GETREFAPI[] = "Calling GetRefAPI…";
constexpr const char FONT_NOT_FOUND[] = "Font file '%s' not found";
constexpr int RSF_DEFAULT = 1;
constexpr int RSF_NOMIP = 4;

// Each loaded pak by its place and content, in load order.
std::vector<std::string> LoadedPakSet() {
    // A pak with no checksum counts as 0. Because the order is kept, the same paks loaded in
    // another order compare as a different set.
    std::vector<std::string> set;
    for (const FS::LoadedPakInfo& pak : FS::GetLoadedPaks())
        set.push_back(pak.path + "#" + std::to_string(pak.realChecksum.value_or(0)) + "#" + pak.pathPrefix);
    return set;
}

qhandle_t RegisterShader(const char* name, int flags) {
    return re.RegisterShader(name, flags);
}

// The console font: a font file when one loads, else the legacy character set.
void LoadConsoleFont() {
    CL_RegisterConsoleFontCvars();
    const legacyCvar_t* font = conCvars.font;
    const legacyCvar_t* size = conCvars.fontSize;
    const legacyCvar_t* scaling = conCvars.fontScaling;
    cls.charSetShader = RegisterShader("gfx/2d/bigchars", RSF_DEFAULT);
    // The legacy set is assumed first, so each early return below leaves the console with
    // something to draw.
    cls.useLegacyConsoleFont = cls.useLegacyConsoleFace = true;
    if (!*font->text) return;
    int handle = 0;
    // The open only proves that the file exists: the handle is never read, and RegisterFont gets
    // the name. It still has to be closed at the end.
    if (FS_FOpenFileRead(font->text, &handle) < 0 || handle <= 0) {
        Log::Warn(FONT_NOT_FOUND, font->text);
        return;
    }
    // The window size comes from cls.glconfig, so BeginRegistration must have run before this.
    int pointSize = CL_ConsoleFontSize(size->intValue, scaling->intValue != 0, cls.glconfig.vidWidth, cls.glconfig.vidHeight);
    fontInfo_t* loaded = re.RegisterFont(font->text, pointSize);
    // If the renderer can't make the font, the legacy flag stays set and the console falls back
    // without a warning.
    if (loaded) {
        cls.consoleFont = loaded;
        cls.useLegacyConsoleFont = false;
    }
    FS_FCloseFile(handle);
}

// The renderer reaches the engine through these pointers. The value-initialised table leaves any
// member not assigned here null.
RendererImports MakeImports() {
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

// An empty slot does nothing and answers zero, false or null.
template <typename R, typename... A>
constexpr void FillSlot(R (*&slot)(A...)) {
    // The lambda captures nothing, so it converts to a plain function pointer of the slot's own
    // signature. R() is zero, false or null, and is also valid when R is void.
    if (!slot) slot = [](A...) -> R { return R(); };
}

constexpr RendererExports Filled(RendererExports table) {
    // A slot added to or taken from the table changes its size and stops the build here, so it
    // can't be left null unnoticed. The number and the list below have to change together.
    static_assert(sizeof(RendererExports) == 60 * sizeof(void*), "every slot is filled below");
    FillSlot(table.Shutdown);
    FillSlot(table.BeginRegistration);
    FillSlot(table.RegisterModel);
    FillSlot(table.RegisterSkin);
    FillSlot(table.RegisterShader);
    FillSlot(table.RegisterFont);
    FillSlot(table.UnregisterFont);
    FillSlot(table.Glyph);
    FillSlot(table.GlyphChar);
    FillSlot(table.LoadWorld);
    FillSlot(table.SetWorldVisData);
    FillSlot(table.EndRegistration);
    FillSlot(table.ClearScene);
    FillSlot(table.AddRefEntityToScene);
    FillSlot(table.LightForPoint);
    FillSlot(table.AddPolyToScene);
    FillSlot(table.AddPolysToScene);
    FillSlot(table.AddLightToScene);
    FillSlot(table.AddAdditiveLightToScene);
    FillSlot(table.RenderScene);
    FillSlot(table.SetColor);
    FillSlot(table.SetClipRegion);
    FillSlot(table.DrawStretchPic);
    FillSlot(table.DrawRotatedPic);
    FillSlot(table.DrawStretchPicGradient);
    FillSlot(table.Add2dPolys);
    FillSlot(table.BeginFrame);
    FillSlot(table.EndFrame);
    FillSlot(table.MarkFragments);
    FillSlot(table.LerpTag);
    FillSlot(table.ModelBounds);
    FillSlot(table.RemapShader);
    FillSlot(table.GetEntityToken);
    FillSlot(table.inPVS);
    FillSlot(table.inPVVS);
    FillSlot(table.LoadDynamicShader);
    FillSlot(table.Finish);
    FillSlot(table.TakeVideoFrame);
    FillSlot(table.RegisterAnimation);
    FillSlot(table.CheckSkeleton);
    FillSlot(table.BuildSkeleton);
    FillSlot(table.BlendSkeleton);
    FillSlot(table.BoneIndex);
    FillSlot(table.AnimNumFrames);
    FillSlot(table.AnimFrameRate);
    FillSlot(table.RegisterVisTest);
    FillSlot(table.AddVisTestToScene);
    FillSlot(table.CheckVisibility);
    FillSlot(table.UnregisterVisTest);
    FillSlot(table.SetColorGrading);
    FillSlot(table.ScissorEnable);
    FillSlot(table.ScissorSet);
    FillSlot(table.SetAltShaderTokens);
    FillSlot(table.GetTextureSize);
    FillSlot(table.Add2dPolysIndexed);
    FillSlot(table.GenerateTexture);
    FillSlot(table.ShaderNameFromHandle);
    FillSlot(table.SendBotDebugDrawCommands);
    FillSlot(table.SetMatrixTransform);
    FillSlot(table.ResetMatrixTransform);
    return table;
}

} // namespace

// Lets code outside this unit complete a partly filled table; slots already set are kept.
RendererExports CL_FillRendererSlots(RendererExports table) { return Filled(table); }

// Built at compile time, so even constructors of other globals, whose order is not fixed, find
// callable slots here.
constinit RendererExports re = Filled({});

// The size grows with the shorter side of the window when scaling is on. Size 16 at 1280x720 gives
// 720 / 90 = 8, then 16 * 8 / 12 = 10; at 1920x1080 it stays 16. A side under 90 pixels gives 0.
int CL_ConsoleFontSize(int size, bool scaling, int width, int height) {
    if (!scaling) return size;
    // Both divisions are integer ones, the first one first.
    return size * (std::min(width, height) / 90) / 12;
}

// Can be called repeatedly: renderer, sound and cgame are each started only when not yet up.
void CL_InitRef() {
    if (!CL_Running()) return;
    if (!cls.rendererStarted) {
        Log::Notice(CALLING_GETREFAPI);
        // Static because the renderer is given its address and may keep it beyond this call.
        static const RendererImports imports = MakeImports();
        Log::Debug("GetRefAPI()");
        RendererExports* table = GetRefAPI(REF_API_VERSION, &imports);
        if (!table) {
            Log::Warn(MISMATCHED_VERSION, REF_API_VERSION, 0);
            Sys::Error(REFRESH_FAILED);
        }
        re = *table;
        // The stub for this slot answers false, so a table without a real BeginRegistration ends
        // here as well. The call comes before the font and shaders because it is what receives
        // cls.glconfig.
        if (!re.BeginRegistration(&cls.glconfig, &cls.glCapabilities)) Sys::Error(NO_RENDERER);
        LoadConsoleFont();
        cls.whiteShader = RegisterShader("white", RSF_NOMIP);
        cls.consoleShader = RegisterShader("console", RSF_DEFAULT);
        // Remembered for CL_RendererOutdated, which compares it with the paks loaded later.
        cls.rendererPaks = LoadedPakSet();
        cls.worldLoaded = false;
        cls.rendererStarted = true;
    }
    if (!cls.soundStarted) {
        StartAudio();
        cls.soundStarted = true;
    }
    if (!cgvm.Running()) CL_StartCGame();
}

// The stubs go back in right after the shutdown, so a late call through `re` can't reach a
// renderer that has ended.
void CL_ShutdownRef(bool destroyWindow) {
    re.Shutdown(destroyWindow);
    re = Filled({});
    cls.rendererStarted = false;
}

bool CL_RendererOutdated() {
    // A renderer that has loaded a world, or was started with other paks, counts as outdated.
    return cls.worldLoaded || LoadedPakSet() != cls.rendererPaks;
}

// The cgame goes first because it draws through the renderer. The font is handed back while `re`
// still points to the renderer that made it. The hunk is cleared last, since the renderer was
// given Hunk_Alloc and may hold memory there until it is shut down.
void CL_ShutdownAll() {
    Audio::StopAllSounds();
    CL_ShutdownCGame();
    if (cls.consoleFont) re.UnregisterFont(cls.consoleFont);
    cls.consoleFont = nullptr;
    if (cls.rendererStarted) CL_ShutdownRef(false);
    cls.rendererStarted = false;
    cls.soundStarted = false;
    CL_StopDemoRecording();
    Hunk_Clear();
}

// Takes everything down as CL_ShutdownAll does, but also closes a video being recorded and has the
// window destroyed, so that CL_InitRef builds a new one.
void CL_Vid_Restart_f() {
    AVI_Close();
    Audio::StopAllSounds();
    CL_ShutdownCGame();
    re.UnregisterFont(nullptr);
    cls.consoleFont = nullptr;
    if (cls.rendererStarted) CL_ShutdownRef(true);
    cls.rendererStarted = false;
    cls.soundStarted = false;
    Hunk_Clear();
    CL_InitRef();
    // From CA_DOWNLOADING on there is a connection to resume, so the cgame is initialised for it
    // again.
    if (cls.state >= CA_DOWNLOADING) {
        cls.cgameStarted = true;
        CL_InitCGame();
    }
}

// The sound comes back first, then the renderer and cgame are restarted too, so that they register
// their media anew.
void CL_Snd_Restart_f() {
    ShutdownAudio();
    StartAudio();
    CL_Vid_Restart_f();
}

void CL_RegisterRendererCommands() {
    Cmd_AddCommand("vid_restart", CL_Vid_Restart_f);
    Cmd_AddCommand("snd_restart", CL_Snd_Restart_f);
}

void CL_QuitWindowSystem() {
    // The quick shutdown does not run the client's shutdown: close the renderer here.
    if (cls.rendererStarted) CL_ShutdownRef(true);
    // Comes after the renderer, whose shutdown still has a window to destroy.
    IN_QuitWindowSystem();
}

} // namespace CL
