// The SDL window and OpenGL context: video start, the mode table, the context ladder, window
// re-creation, swap interval and swap, GL debug output and GL error checks.
#include "renderer/gl/sdl_glimp.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/String.h"

// Extension lines repeat one format many times; none of them may be swallowed.
GLConfig glConfig;
// glMajor and glMinor end up holding the version the driver really provided, while the glRequested
// and glHighest pairs record what was asked for and what the validation walk reached.
// GLimp_StartVideo reads glMajor and glMinor for its "too old" message.
GLCapabilities glConfig2;
Log::Logger glConfigLogger = Log::Logger("glconfig", "", Log::Level::NOTICE).Unsuppressed();

Cvar::Modified<Cvar::Cvar<bool>> r_noBorder("r_noBorder", "draw window without border", Cvar::ARCHIVE, false);
// The sign picks the kind of sync and the size picks the frame count: 0 swaps at once, 1 waits for
// each refresh, -1 asks for adaptive sync. GLimp_SetSwapInterval steps down from values the driver
// refuses.
Cvar::Modified<Cvar::Range<Cvar::Cvar<int>>> r_swapInterval("r_swapInterval",
    "enable vsync on every Nth frame, negative for apdative", Cvar::ARCHIVE, 0, -5, 5);
// Read-only for the user, so GLimp_DetectAvailableModes has to write it with SetValueForce. It
// keeps its old text when detection finds no usable mode.
Cvar::Cvar<std::string> r_availableModes("r_availableModes", "list of available resolutions", Cvar::ROM, "");
// GLimp_DebugCallback drops messages whose level is below this. With the default of 2,
// notifications (1) are dropped, and low (2), medium (3) and high (4) pass.
Cvar::Range<Cvar::Cvar<int>> r_glDebugSeverity("r_glDebugSeverity",
    "minimum severity of r_glDebugProfile messages (1=NOTIFICATION, 2=LOW, 3=MEDIUM, 4=HIGH)", 0, 2, 1, 4);

// The row index is the mode number that GLimp_SetModeSize takes and R_ModeList_f prints, so 6
// means 1024x768. Inserting or reordering rows changes what an already chosen number means.
const vidmode_t r_vidModes[NUM_VIDEO_MODES] = {
    {" 320x240", 320, 240, 1},
    {" 400x300", 400, 300, 1},
    {" 512x384", 512, 384, 1},
    {" 640x480", 640, 480, 1},
    {" 800x600", 800, 600, 1},
    {" 960x720", 960, 720, 1},
    {"1024x768", 1024, 768, 1},
    {"1152x864", 1152, 864, 1},
    {"1280x720  (16:9)", 1280, 720, 1},
    {"1280x768  (16:10)", 1280, 768, 1},
    {"1280x800  (16:10)", 1280, 800, 1},
    {"1280x1024", 1280, 1024, 1},
    {"1360x768  (16:9)", 1360, 768, 1},
    {"1440x900  (16:10)", 1440, 900, 1},
    {"1680x1050 (16:10)", 1680, 1050, 1},
    {"1600x1200", 1600, 1200, 1},
    {"1920x1080 (16:9)", 1920, 1080, 1},
    {"1920x1200 (16:10)", 1920, 1200, 1},
    {"2048x1536", 2048, 1536, 1},
    {"2560x1600 (16:10)", 2560, 1600, 1},
};

namespace {

constexpr const char WINDOW_TITLE[] = "Ashgrove";
constexpr const char OPENGL_REQUIREMENT[] =
    "You need a graphic card with drivers supporting\nat least OpenGL 3.2 or OpenGL 2.1 with\n"
    "ARB_half_float_vertex and EXT_framebuffer_object.";
constexpr const char BROKEN_CONTEXT[] =
    "SDL returned a broken OpenGL context.\n\n"
    "Please report this bug at https://issues.vessar.example/ashgrove and tell us your operating system, "
    "your OpenGL driver, your graphics card and whether you built the game yourself.";

// One rung of the context ladder. A finalChoice row may become the context the renderer runs on;
// the other rows are tried only while extended validation still looks for the highest context.
struct ContextCandidate {
    int major, minor;
    glProfile profile;
    bool finalChoice;
};

const ContextCandidate contextCandidates[] = {
    {4, 6, glProfile::CORE, false}, {4, 5, glProfile::CORE, false}, {4, 4, glProfile::CORE, false},
    {4, 3, glProfile::CORE, false}, {4, 2, glProfile::CORE, false}, {4, 1, glProfile::CORE, false},
    {4, 0, glProfile::CORE, false}, {3, 3, glProfile::CORE, false}, {3, 2, glProfile::CORE, true},
    {3, 1, glProfile::COMPATIBILITY, false}, {3, 0, glProfile::COMPATIBILITY, false},
    {2, 1, glProfile::COMPATIBILITY, true}, {2, 0, glProfile::COMPATIBILITY, true},
    {1, 5, glProfile::COMPATIBILITY, true}, {1, 4, glProfile::COMPATIBILITY, true},
    {1, 3, glProfile::COMPATIBILITY, true}, {1, 2, glProfile::COMPATIBILITY, true},
    {1, 1, glProfile::COMPATIBILITY, true}, {1, 0, glProfile::COMPATIBILITY, true},
};

// The one window and its context. width, height and description tell what the window was last
// requested with, not what the driver delivered, and they survive GLimp_DestroyWindow; a null
// window is what marks them as stale. fullscreen and bordered hold the last applied state, so that
// only differences are sent to SDL.
struct WindowState {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int width = 0, height = 0;
    ContextDescription description;
    bool fullscreen = false;
    bool bordered = true;
};
WindowState windowState;

// Kept across window restarts so a later start skips the validation walk.
ContextDescription highestContext;
// A major version of 0 means that no context has been validated yet, here and in highestContext.
ContextDescription bestValidatedContext;

const char* ProfileName(glProfile profile) {
    return profile == glProfile::CORE ? "core" : "compatibility";
}

// Parses the version text, which GLEW can give before glewInit. "2.1.0" gives major 2 and true,
// "1.13.0" gives major 1 and false. A null or unreadable text leaves major at 0, so core profiles
// are then left out of the walk.
bool GLEWSupportsCore() {
    const char* version = reinterpret_cast<const char*>(glewGetString(GLEW_VERSION));
    int major = 0, minor = 0, micro = 0;
    if (version) sscanf(version, "%d.%d.%d", &major, &minor, &micro);
    return major >= 2;
}

// A 32x32 RGBA icon: a dark square with a lighter diagonal band.
SDL_Surface* MakeIcon() {
    // Static because SDL_CreateRGBSurfaceFrom doesn't copy the pixels: the surface points into
    // this array, which must outlive it. Freeing the surface leaves the array alone.
    static uint32_t pixels[32 * 32];
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            // The band covers the pixels less than 6 steps from the diagonal, so row 16 is light
            // from x = 11 to x = 21.
            bool band = std::abs(x - y) < 6;
            uint8_t r = band ? 0xd0 : 0x30, g = band ? 0xa0 : 0x38, b = band ? 0x40 : 0x30;
            // Alpha sits in the top byte and red in the lowest, matching the masks passed to SDL
            // below. A band pixel becomes 0xff40a0d0.
            pixels[y * 32 + x] = 0xff000000u | (uint32_t(b) << 16) | (uint32_t(g) << 8) | r;
        }
    }
    return SDL_CreateRGBSurfaceFrom(pixels, 32, 32, 32, 32 * 4, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000);
}

// Sets the SDL attributes and opens a hidden window of glConfig.vidWidth by glConfig.vidHeight.
// The window pointer is overwritten, so any earlier window must be destroyed first. The attributes
// are global to SDL and stay set: GLimp_CreateContext sets none of its own and gets the version,
// profile and debug flag chosen here.
bool GLimp_CreateWindow(bool fullscreen, bool bordered, const ContextDescription& description) {
    // SDL treats channel sizes as minimums, so asking for 4 bits also admits a 5-6-5 format, while
    // 24-bit colour asks for 8 bits in each channel.
    int channel = description.colorBits == 24 ? 8 : 4;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // 1 insists on hardware acceleration; -1 makes no demand, so a software renderer may be chosen
    // too.
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, r_glAllowSoftware && r_glAllowSoftware->intValue ? -1 : 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, description.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, description.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, description.profile == glProfile::CORE
                                                         ? SDL_GL_CONTEXT_PROFILE_CORE
                                                         : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, r_glDebugProfile.Get() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);

    // The window starts hidden because the validation walk may open and destroy several of them.
    // GLimp_SetMode shows the one that is kept.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (r_allowResize && r_allowResize->intValue) flags |= SDL_WINDOW_RESIZABLE;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    if (!bordered) flags |= SDL_WINDOW_BORDERLESS;
    int display = r_displayIndex ? r_displayIndex->intValue : 0;
    bool centered = r_centerWindow && r_centerWindow->intValue;
    // SDL packs the display index into the position value, so this one number also decides which
    // monitor the window opens on.
    int position = centered ? SDL_WINDOWPOS_CENTERED_DISPLAY(display) : SDL_WINDOWPOS_UNDEFINED_DISPLAY(display);

    const char* style = fullscreen ? "fullscreen " : !bordered ? "borderless " : "";
    windowState.window = SDL_CreateWindow(WINDOW_TITLE, position, position, glConfig.vidWidth, glConfig.vidHeight, flags);
    if (!windowState.window) {
        glConfigLogger.Warn("SDL %d×%d %swindow not created", glConfig.vidWidth, glConfig.vidHeight, style);
        glConfigLogger.Warn("SDL_CreateWindow failed: %s", SDL_GetError());
        return false;
    }
    int x, y, w, h;
    SDL_GetWindowPosition(windowState.window, &x, &y);
    SDL_GetWindowSize(windowState.window, &w, &h);
    glConfigLogger.Debug("SDL %swindow created at %d,%d with %d×%d size", style, x, y, w, h);
    // SDL keeps its own copy of the icon, so the surface can be freed at once. A missing icon
    // doesn't fail the window.
    if (SDL_Surface* icon = MakeIcon()) {
        SDL_SetWindowIcon(windowState.window, icon);
        SDL_FreeSurface(icon);
    }
    return true;
}

// Brings the window to the wanted state with as little work as possible. A new size or context
// description needs a new window, because the pixel format is fixed when a window is created;
// fullscreen and border changes are made on the existing one. On false there is no window left,
// and windowState.window is null.
bool GLimp_RecreateWindowWhenChanged(bool fullscreen, bool bordered, const ContextDescription& description) {
    if (!windowState.window || windowState.width != glConfig.vidWidth || windowState.height != glConfig.vidHeight ||
        !(windowState.description == description)) {
        // Recorded before the attempt. Should creation fail, the null window still forces a new
        // try on the next call, even when size and description then match.
        windowState.width = glConfig.vidWidth;
        windowState.height = glConfig.vidHeight;
        windowState.description = description;
        // This deletes the context along with the window, so after a re-creation the caller finds
        // windowState.context null and has to make a new one.
        GLimp_DestroyWindow();
        if (!GLimp_CreateWindow(fullscreen, bordered, description)) return false;
        windowState.fullscreen = fullscreen;
        windowState.bordered = bordered;
    }
    if (fullscreen != windowState.fullscreen) {
        // When SDL refuses the switch, the window is rebuilt with the fullscreen flag set from the
        // start. That path loses the context as well.
        if (SDL_SetWindowFullscreen(windowState.window, fullscreen ? SDL_WINDOW_FULLSCREEN : 0) < 0) {
            GLimp_DestroyWindow();
            if (!GLimp_CreateWindow(fullscreen, bordered, description)) return false;
            glConfigLogger.Debug("SDL window recreated as %s.", fullscreen ? "fullscreen" : "windowed");
        } else {
            glConfigLogger.Debug("SDL window set as %s.", fullscreen ? "fullscreen" : "windowed");
        }
    }
    // Compared with the last applied border state, so this runs when a window from the validation
    // walk, which is borderless, is kept for a bordered game.
    if (bordered != windowState.bordered) {
        SDL_SetWindowBordered(windowState.window, bordered ? SDL_TRUE : SDL_FALSE);
        glConfigLogger.Debug("SDL window set as %s.", bordered ? "bordered" : "borderless");
    }
    windowState.fullscreen = fullscreen;
    windowState.bordered = bordered;
    return true;
}

// Replaces the current context with one built from the SDL attributes of the last
// GLimp_CreateWindow call. The description is used only for the log line, so the window must
// already have been made for it. On success SDL leaves the new context current on this thread.
bool GLimp_CreateContext(const ContextDescription& description) {
    if (windowState.context) {
        SDL_GL_DeleteContext(windowState.context);
        windowState.context = nullptr;
    }
    windowState.context = SDL_GL_CreateContext(windowState.window);
    if (!windowState.context) {
        glConfigLogger.Debug("Invalid context: %s", GLimp_ContextDescription(description));
        return false;
    }
    // A context that can't even name its version is unusable, and trying further rows isn't
    // attempted: the start ends with an error.
    if (!glGetString(GL_VERSION)) Sys::Error(BROKEN_CONTEXT);
    return true;
}

// Prepares the window first and then the context, since a context is made for a window. The label
// only names the attempt in the log: "custom" for the user's request, "preferred" for the
// validated one.
bool GLimp_CreateWindowAndContext(bool fullscreen, bool bordered, const char* label,
                                  const ContextDescription& description) {
    std::string text = GLimp_ContextDescription(description);
    if (!GLimp_RecreateWindowWhenChanged(fullscreen, bordered, description)) {
        glConfigLogger.Warn("Failed to create window for %s context - %s", label, text);
        return false;
    }
    // A window kept for this description still holds the context the validation walk made for it.
    bool kept = windowState.context && windowState.description == description;
    // In the usual case the request equals the validated context, so the walk's window and context
    // are used as they are and nothing is created a second time.
    if (!kept && !GLimp_CreateContext(description)) {
        glConfigLogger.Warn("Failed to initialize %s context - %s", label, text);
        glConfigLogger.Warn("SDL_GL_CreateContext failed: %s", SDL_GetError());
        return false;
    }
    glConfigLogger.Notice("Using %s context - %s", label, text);
    return true;
}

struct ModeSize {
    unsigned width, height;
};

// Sizes closest to the display's aspect first, then the smaller area.
bool GLimp_CompareModes(const ModeSize& a, const ModeSize& b) {
    float aspect = glConfig.displayAspect;
    // Negative when a is closer to the display's aspect than b. Differences within 0.001 count as
    // equal, and the area decides. On a 1920x1080 display, 1280x720 and 1920x1080 both differ by
    // 0, so the smaller comes first; 1024x768 differs by about 0.444 and follows them.
    float d = std::abs(float(a.width) / float(a.height) - aspect) - std::abs(float(b.width) / float(b.height) - aspect);
    if (d > 0.001f) return false;
    if (d < -0.001f) return true;
    return a.width * a.height < b.width * b.height;
}

// Fills r_availableModes with the sizes the window's display offers. It returns true on each path,
// including failures, because a missing list is no reason to stop the start.
bool GLimp_DetectAvailableModes() {
    SDL_DisplayMode windowMode;
    int display = SDL_GetWindowDisplayIndex(windowState.window);
    if (SDL_GetWindowDisplayMode(windowState.window, &windowMode) < 0) {
        glConfigLogger.Warn("Couldn't get window display mode: %s", SDL_GetError());
        return true;
    }
    std::vector<ModeSize> sizes;
    // An error gives a negative count; the loop then doesn't run, and the cvar is left as it was.
    int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) < 0) continue;
        if (!mode.w || !mode.h) {
            glConfigLogger.Notice("Display supports any resolution");
            return true;
        }
        // Displays list a size once for each pixel format and refresh rate. Keeping only the
        // window's own format and rate avoids most repeats of the same size.
        if (mode.format != windowMode.format || mode.refresh_rate != windowMode.refresh_rate) continue;
        if (sizes.size() >= 128) continue;
        sizes.push_back({unsigned(mode.w), unsigned(mode.h)});
    }
    std::stable_sort(sizes.begin(), sizes.end(), GLimp_CompareModes);
    std::string text;
    for (const ModeSize& size : sizes) {
        std::string entry = Str::Sprintf("%ux%u ", size.width, size.height);
        // The text stays below 1024 characters. Skipping with continue instead of stopping lets a
        // later, shorter entry still fit.
        if (text.size() + entry.size() >= 1024) {
            glConfigLogger.Warn("Skipping mode %ux%u, buffer too small", size.width, size.height);
            continue;
        }
        text += entry;
    }
    if (!text.empty()) {
        glConfigLogger.Notice("Available modes: '%s'", text);
        Cvar::SetValueForce("r_availableModes", text);
    }
    return true;
}

// Sets the window size from the mode; RSERR_INVALID_MODE for a mode outside the table.
rserr_t GLimp_SetModeSize(int mode) {
    // Mode -2 takes the desktop size that GLimp_SetMode has just stored. A displayHeight of 0 is
    // its mark for an unknown desktop and leads to 640x480.
    if (mode == -2) {
        if (glConfig.displayHeight < 1) {
            glConfig.vidWidth = 640;
            glConfig.vidHeight = 480;
            glConfigLogger.Warn("Cannot determine display resolution, assuming %dx%d", 640, 480);
        } else {
            glConfig.vidWidth = glConfig.displayWidth;
            glConfig.vidHeight = glConfig.displayHeight;
        }
        glConfigLogger.Notice("Display resolution: %dx%d", glConfig.vidWidth, glConfig.vidHeight);
    } else if (mode < -2 || mode >= NUM_VIDEO_MODES) {
        // -1 passes this test and is handled by the next branch, so only numbers below -2 or past
        // the table end here.
        glConfigLogger.Notice("Invalid mode %d", mode);
        return rserr_t::RSERR_INVALID_MODE;
    } else if (mode == -1) {
        glConfig.vidWidth = r_customwidth->intValue;
        glConfig.vidHeight = r_customheight->intValue;
    } else {
        glConfig.vidWidth = r_vidModes[mode].width;
        glConfig.vidHeight = r_vidModes[mode].height;
    }
    // A window needs a positive size whatever the custom cvars say.
    if (glConfig.vidWidth < 1 || glConfig.vidHeight < 1) {
        glConfigLogger.Notice("Invalid mode %d", mode);
        return rserr_t::RSERR_INVALID_MODE;
    }
    glConfigLogger.Notice("...setting mode %d: %d×%d", mode, glConfig.vidWidth, glConfig.vidHeight);
    // Written only on a change, so an unchanged size is not marked for saving.
    if (r_customwidth->intValue != glConfig.vidWidth) R_SetCvarUnlatched(r_customwidth, Str::Sprintf("%d", glConfig.vidWidth));
    // Both custom cvars follow whichever mode was chosen, so a later switch to mode -1 starts from
    // the last size used.
    if (r_customheight->intValue != glConfig.vidHeight) R_SetCvarUnlatched(r_customheight, Str::Sprintf("%d", glConfig.vidHeight));
    return rserr_t::RSERR_OK;
}

// The validation walk: the highest context (with extended validation) and the best final candidate.
rserr_t GLimp_ValidateBestContext(bool glewCore) {
    // Results from an earlier start are reused, so a normal restart skips the walk. Turning
    // extended validation on later still triggers one, because highestContext is then empty.
    bool extended = r_glExtendedValidation->intValue != 0;
    if (extended && highestContext.major) {
        glConfigLogger.Debug("Previously best validated context: %s", GLimp_ContextDescription(highestContext));
        return rserr_t::RSERR_OK;
    }
    if (!extended && bestValidatedContext.major) return rserr_t::RSERR_OK;

    glConfigLogger.Debug("Validating best OpenGL context.");
    // Turned off at the first context that works. From then on only finalChoice rows are tried.
    // With extended validation and a 4.6 driver, 4.6 core becomes the highest context, the rows
    // 4.5 to 3.3 are skipped, and 3.2 core becomes the best one.
    bool searchHighest = extended;
    // All rows are tried at 24 bits before any at 16, so a low version with full colour is
    // preferred over a higher version that works only at 16 bits.
    for (int colorBits : {24, 16}) {
        for (const ContextCandidate& row : contextCandidates) {
            if (row.profile == glProfile::CORE && !glewCore) continue;
            if (!row.finalChoice && !searchHighest) continue;
            ContextDescription description{row.major, row.minor, row.profile, colorBits};
            // Each row has a different description, so each one gets a new hidden window with its
            // own attributes. A failure here ends the walk, unlike a failed context: the window
            // doesn't open at this size, and lower rows wouldn't change the size.
            if (!GLimp_RecreateWindowWhenChanged(false, false, description)) {
                GLimp_DestroyWindow();
                return rserr_t::RSERR_INVALID_MODE;
            }
            // A refused context is the normal sign that the driver lacks this version or profile,
            // so the walk moves on to the next row.
            if (!GLimp_CreateContext(description)) continue;
            if (searchHighest) {
                highestContext = description;
                searchHighest = false;
            }
            if (row.finalChoice) {
                bestValidatedContext = description;
                return rserr_t::RSERR_OK;
            }
        }
    }
    GLimp_DestroyWindow();
    if (bestValidatedContext.major) {
        glConfig2.glMajor = bestValidatedContext.major;
        glConfig2.glMinor = bestValidatedContext.minor;
        return rserr_t::RSERR_OPENGL_TOO_OLD;
    }
    return rserr_t::RSERR_OPENGL_NOT_AVAILABLE;
}

// Builds the context to ask for from the user's cvars, filling each unset part from
// bestValidatedContext, which must therefore be known already. Nothing is tested here:
// GLimp_SetMode tries the result and falls back to the validated context if it fails. With no cvar
// set, the result equals the validated context.
ContextDescription GLimp_RequestedContext(bool glewCore) {
    ContextDescription requested;
    std::string profile = r_glProfile->text ? r_glProfile->text : "";
    // Only a profile that differs from the validated one is recorded. Otherwise it stays
    // UNDEFINED, which leaves the choice to the version rules below and finally to the validated
    // profile.
    if (bestValidatedContext.profile == glProfile::CORE && Str::EqualsNoCase(profile, "compat")) {
        glConfigLogger.Debug("Compatibility profile is forced by r_glProfile");
        requested.profile = glProfile::COMPATIBILITY;
    } else if (bestValidatedContext.profile == glProfile::COMPATIBILITY && Str::EqualsNoCase(profile, "core")) {
        if (!glewCore) {
            glConfigLogger.Debug("Core profile is ignored from r_glProfile");
        } else {
            glConfigLogger.Debug("Core profile is forced by r_glProfile");
            requested.profile = glProfile::CORE;
        }
    }

    // Negative numbers count as 0, meaning "not set". Without a major version the minor one is
    // ignored, since a lone minor number says nothing.
    int major = std::max(r_glMajorVersion->intValue, 0);
    int minor = std::max(r_glMinorVersion->intValue, 0);
    if (major < 1) {
        requested.major = bestValidatedContext.major;
        requested.minor = bestValidatedContext.minor;
    } else if (major == 1) {
        glConfigLogger.Warn("OpenGL %d.%d is not supported, trying %d.%d instead", major, minor,
                            bestValidatedContext.major, bestValidatedContext.minor);
        requested.major = bestValidatedContext.major;
        requested.minor = bestValidatedContext.minor;
    } else {
        requested.major = major;
        requested.minor = minor;
        // Core profiles begin with OpenGL 3.2, so older versions default to compatibility. With a
        // validated 3.2 core context, asking for 3.1 gives 3.1 compatibility, and asking for 4.5
        // gives 4.5 core.
        if ((major == 3 && minor < 2) || major == 2) {
            if (requested.profile == glProfile::UNDEFINED) requested.profile = glProfile::COMPATIBILITY;
        }
        // 2.1 is the lowest version the renderer accepts, so 2.0 is raised to it instead of being
        // refused later.
        if (major == 2 && minor == 0) {
            glConfigLogger.Warn("OpenGL 2.0 is not supported, trying 2.1 instead");
            requested.minor = 1;
        }
        glConfigLogger.Debug("GL version %d.%d is forced by r_glMajorVersion and r_glMinorVersion", requested.major,
                             requested.minor);
    }
    if (requested.profile == glProfile::UNDEFINED) requested.profile = bestValidatedContext.profile;

    requested.colorBits = bestValidatedContext.colorBits;
    if (r_colorbits->intValue > 0) {
        if (r_colorbits->intValue != requested.colorBits) {
            glConfigLogger.Debug("Color framebuffer bitness %d is forced by r_colorbits", r_colorbits->intValue);
        }
        requested.colorBits = r_colorbits->intValue;
    }
    return requested;
}

// Runs one complete start: desktop size, mode size, context validation, final window and context,
// then queries of what the driver really gave. The order is binding: the walk opens windows of the
// size set by GLimp_SetModeSize, and the GL queries need a current context. The failures found
// after a window was opened destroy it before returning.
rserr_t GLimp_SetMode(int mode, bool fullscreen, bool bordered) {
    glConfigLogger.Notice("Initializing OpenGL display");
    const char* glewVersion = reinterpret_cast<const char*>(glewGetString(GLEW_VERSION));
    glConfigLogger.Notice("Using GLEW version %s", glewVersion ? glewVersion : "unknown");
    bool glewCore = GLEWSupportsCore();
    if (!glewCore) glConfigLogger.Warn("GLEW version < 2.0.0 doesn't support OpenGL core profiles.");

    SDL_DisplayMode desktop;
    int display = r_displayIndex->intValue;
    // A height of 0 would make the aspect division below fail, so it is treated like an SDL error.
    if (SDL_GetDesktopDisplayMode(display, &desktop) < 0 || desktop.h < 1) {
        glConfig.displayAspect = 1.333f;
        // Zero tells GLimp_SetModeSize that the desktop size is unknown.
        glConfig.displayWidth = glConfig.displayHeight = 0;
        glConfigLogger.Warn("Cannot determine display aspect, assuming %.3f: %s", glConfig.displayAspect, SDL_GetError());
    } else {
        glConfig.displayAspect = float(desktop.w) / float(desktop.h);
        glConfig.displayWidth = desktop.w;
        glConfig.displayHeight = desktop.h;
        glConfigLogger.Notice("Display aspect: %.3f", glConfig.displayAspect);
    }

    if (rserr_t result = GLimp_SetModeSize(mode); result != rserr_t::RSERR_OK) return result;

    if (rserr_t result = GLimp_ValidateBestContext(glewCore); result != rserr_t::RSERR_OK) return result;
    if (r_glExtendedValidation->intValue) {
        glConfigLogger.Notice("Highest available context: %s", GLimp_ContextDescription(highestContext));
    }

    ContextDescription requested = GLimp_RequestedContext(glewCore);
    bool created = false;
    // If the custom context fails, the walk's window has already been replaced, so the fallback
    // below builds a new window and context from the validated description.
    if (!(requested == bestValidatedContext)) {
        created = GLimp_CreateWindowAndContext(fullscreen, bordered, "custom", requested);
    }
    if (!created) {
        requested = bestValidatedContext;
        if (!GLimp_CreateWindowAndContext(fullscreen, bordered, "preferred", requested)) {
            GLimp_DestroyWindow();
            return rserr_t::RSERR_INVALID_MODE;
        }
    }

    glConfig2.glHighestMajor = highestContext.major;
    glConfig2.glHighestMinor = highestContext.minor;
    glConfig2.glRequestedMajor = requested.major;
    glConfig2.glRequestedMinor = requested.minor;
    // SDL applies the interval to the current context, so this has to wait until the final context
    // exists.
    GLimp_SetSwapInterval(r_swapInterval.Get());
    // The returned value is dropped, because the interval was applied on the line above; the call
    // is made for its effect on the cvar.
    r_swapInterval.GetModifiedValue();
    GL_CheckErrors();

    GLint profileMask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profileMask);
    // Contexts older than 3.2 don't know this query and raise an error, which counts as
    // compatibility. A 2.1 context therefore ends with core set to false.
    bool core = glGetError() == GL_NO_ERROR && (profileMask & GL_CONTEXT_CORE_PROFILE_BIT);
    glProfile provided = core ? glProfile::CORE : glProfile::COMPATIBILITY;
    glConfig2.glCoreProfile = core;
    if (provided == requested.profile) {
        glConfigLogger.Debug("Provided OpenGL context uses %s profile.", ProfileName(provided));
    } else {
        glConfigLogger.Warn("Provided OpenGL %s profile is not the same as requested %s profile.",
                            ProfileName(provided), ProfileName(requested.profile));
    }

    int redSize = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &redSize);
    // The red channel stands for the whole format: 8 bits mean 24-bit colour, and the 5 bits of a
    // 5-6-5 format mean 16.
    glConfig.colorBits = redSize == 8 ? 24 : 16;
    if (glConfig.colorBits == requested.colorBits) {
        glConfigLogger.Debug("Provided OpenGL context uses %d-bit channel depth.", glConfig.colorBits);
    } else {
        glConfigLogger.Warn("Provided OpenGL %d-bit channel depth is not the same as requested %d-bit depth.",
                            glConfig.colorBits, requested.colorBits);
    }

    glConfig2.glForwardCompatibleContext = false;
    if (requested.profile == glProfile::CORE) {
        GLint contextFlags = 0;
        glGetIntegerv(GL_CONTEXT_FLAGS, &contextFlags);
        glConfig2.glForwardCompatibleContext = (contextFlags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0;
        glConfigLogger.Debug(glConfig2.glForwardCompatibleContext
                                 ? "Provided OpenGL core context is forward compatible."
                                 : "Provided OpenGL core context is not forward compatible.");
    }

    auto glText = [](GLenum name) {
        const char* text = reinterpret_cast<const char*>(glGetString(name));
        return std::string(text ? text : "");
    };
    std::string version = glText(GL_VERSION);
    // Set to 0 first, so that a version text that can't be parsed reads as 0.0 and is rejected
    // below as too old. A text starting with "4.6.0" gives 4 and 6; the rest is ignored.
    glConfig2.glMajor = glConfig2.glMinor = 0;
    sscanf(version.c_str(), "%d.%d", &glConfig2.glMajor, &glConfig2.glMinor);
    Br_strncpyz(glConfig.vendor_string, glText(GL_VENDOR).c_str(), static_cast<int>(sizeof(glConfig.vendor_string)));
    Br_strncpyz(glConfig.renderer_string, glText(GL_RENDERER).c_str(), static_cast<int>(sizeof(glConfig.renderer_string)));
    size_t rendererLength = strlen(glConfig.renderer_string);
    // One trailing newline is cut off so that the name prints on a single line. The length test
    // guards the index when the string is empty.
    if (rendererLength && glConfig.renderer_string[rendererLength - 1] == '\n') {
        glConfig.renderer_string[rendererLength - 1] = '\0';
    }
    Br_strncpyz(glConfig.version_string, version.c_str(), static_cast<int>(sizeof(glConfig.version_string)));
    glConfigLogger.Notice("OpenGL vendor: %s", glConfig.vendor_string);
    glConfigLogger.Notice("OpenGL renderer: %s", glConfig.renderer_string);
    glConfigLogger.Notice("OpenGL version: %s", glConfig.version_string);

    std::string card;
    if (GLimp_IsHyperZBuggy(card)) {
        glConfigLogger.Warn("Found buggy Mesa driver with %s card, disabling Hyper-Z.", card);
        // The context in use was created before the variable was set, so it is thrown away.
        // RSERR_RESTART goes up through GLimp_StartVideo without a warning and leaves the new
        // start to the caller.
        setenv("R600_HYPERZ", "false", 1);
        GLimp_DestroyWindow();
        return rserr_t::RSERR_RESTART;
    }

    // The first time the window becomes visible. Clearing and swapping at once shows dark grey
    // instead of whatever the new buffers contain.
    SDL_ShowWindow(windowState.window);
    glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(windowState.window);

    if (glConfig2.glMajor == requested.major && glConfig2.glMinor == requested.minor) {
        glConfigLogger.Debug("Provided OpenGL %d.%d version.", glConfig2.glMajor, glConfig2.glMinor);
    } else {
        glConfigLogger.Warn("Provided OpenGL %d.%d is not the same as requested %d.%d version", glConfig2.glMajor,
                            glConfig2.glMinor, requested.major, requested.minor);
    }

    // Tests the version the driver provided, not the one requested, since a driver may return a
    // different one. 2.1 passes, 2.0 doesn't. glMajor and glMinor stay set for the error text in
    // GLimp_StartVideo.
    if (glConfig2.glMajor < 2 || (glConfig2.glMajor == 2 && glConfig2.glMinor == 0)) {
        GLimp_DestroyWindow();
        return rserr_t::RSERR_OPENGL_TOO_OLD;
    }
    if (glConfig2.glMajor < 3 || (glConfig2.glMajor == 3 && glConfig2.glMinor < 2)) {
        glConfigLogger.Notice("Using GL3 Renderer in OpenGL 2.x mode...");
    } else {
        glConfigLogger.Notice("Using GL3 Renderer in OpenGL 3.x mode...");
        // Only versions from 3.2 up set the driver type here; in 2.x mode it keeps the value it
        // had.
        glConfig.driverType = GLDriverType::GLDRV_OPENGL3;
    }

    // GLEW needs a current context to load its function pointers. The GL calls above are old
    // enough to work without it, but extension functions and GLEW flags may be used only after
    // this point. The missing GLX display is tolerated because GLEW reports it on systems such as
    // Wayland, where the context is still usable.
    GLenum glewResult = glewInit();
    if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY) {
        GLimp_DestroyWindow();
        Sys::Error("GLEW initialization failed: %s.\n\nEngine successfully created\n%s context,\nThis is a GLEW issue.",
                   reinterpret_cast<const char*>(glewGetErrorString(glewResult)), GLimp_ContextDescription(requested));
    }
    // GLEW's own probing may leave an error behind.
    while (glGetError() != GL_NO_ERROR) {}

    GLimp_DetectAvailableModes();
    return rserr_t::RSERR_OK;
}

const char* DebugTypeName(GLenum type) {
    switch (type) {
    case GL_DEBUG_TYPE_ERROR_ARB: return "DEBUG_TYPE_ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB: return "DEBUG_TYPE_DEPRECATED_BEHAVIOR";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB: return "DEBUG_TYPE_UNDEFINED_BEHAVIOR";
    case GL_DEBUG_TYPE_PORTABILITY_ARB: return "DEBUG_TYPE_PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE_ARB: return "DEBUG_TYPE_PERFORMANCE";
    case GL_DEBUG_TYPE_OTHER_ARB: return "DEBUG_TYPE_OTHER";
    case GL_DEBUG_TYPE_MARKER: return "DEBUG_TYPE_MARKER";
    default: return "DEBUG_TYPE_UNKNOWN";
    }
}

// Indexed by r_glDebugMode minus 1, so the order is part of that cvar's meaning: 1 selects errors
// and 5 selects performance messages.
const GLenum debugModeTypes[] = {
    GL_DEBUG_TYPE_ERROR_ARB, GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB,
    GL_DEBUG_TYPE_PORTABILITY_ARB, GL_DEBUG_TYPE_PERFORMANCE_ARB, GL_DEBUG_TYPE_OTHER_ARB,
};

// Known errors return a constant string; others are written as hex into the caller's buffer, for
// example "0x507". The result may point into that buffer, so it must not be used after the buffer
// is gone.
const char* GLErrorName(GLenum error, char* buffer, size_t size) {
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_TABLE_TOO_LARGE: return "GL_TABLE_TOO_LARGE";
    default: snprintf(buffer, size, "0x%X", error); return buffer;
    }
}

} // namespace

// Decides both whether a window can be kept and whether the user asked for something other than
// the validated context. A difference in colour bits alone is enough for a new window.
bool operator==(const ContextDescription& a, const ContextDescription& b) {
    return a.major == b.major && a.minor == b.minor && a.profile == b.profile && a.colorBits == b.colorBits;
}

std::string GLimp_ContextDescription(const ContextDescription& description) {
    return Str::Sprintf("%d-bit OpenGL %d.%d %s", description.colorBits, description.major, description.minor,
                        ProfileName(description.profile));
}

// Starts SDL video if needed, runs GLimp_SetMode and reports the outcome. There are three ways out
// on failure: a thrown rserr_t when SDL video can't start, Sys::Error when no usable OpenGL
// exists, and a returned code for the rest, which the caller must check.
rserr_t GLimp_StartVideo(int mode, bool fullscreen, bool bordered) {
    // A restart that kept SDL video running skips this block, so the driver name is recorded only
    // when video is started here.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        glConfigLogger.Notice("SDL_Init( SDL_INIT_VIDEO )... ");
        SDL_version linked;
        SDL_GetVersion(&linked);
        glConfigLogger.Notice("Using SDL version %u.%u.%u", linked.major, linked.minor, linked.patch);
        // No video system is a failed renderer start, which the client reports in its own words.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
            glConfigLogger.Warn("SDL_Init( SDL_INIT_VIDEO ) failed: %s", SDL_GetError());
            throw rserr_t::RSERR_OPENGL_NOT_AVAILABLE;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver) Sys::Error("No video driver initialized\n");
        glConfigLogger.Notice("SDL using driver \"%s\"", driver);
        Cvar::SetValueForce("r_sdlDriver", driver);
    }
    int displays = SDL_GetNumVideoDisplays();
    if (displays < 1) Sys::Error("SDL_GetNumVideoDisplays failed: %s\n", SDL_GetError());
    glConfigLogger.Notice("Using OpenGL ABI \"%s\"", "LEGACY");
    // Must come before GLimp_SetMode, which uses the index to query the desktop and place the
    // window. With two displays the allowed values are 0 and 1.
    AssertCvarRange(r_displayIndex, 0, float(displays - 1), true);
    glConfig.displayIndex = r_displayIndex->intValue;

    rserr_t result = GLimp_SetMode(mode, fullscreen, bordered);
    switch (result) {
    case rserr_t::RSERR_OK:
    case rserr_t::RSERR_RESTART:
        break;
    case rserr_t::RSERR_INVALID_FULLSCREEN:
        glConfigLogger.Warn("GLimp: Fullscreen unavailable in this mode");
        break;
    case rserr_t::RSERR_INVALID_MODE:
        glConfigLogger.Warn("GLimp: Could not set mode %d", mode);
        break;
    case rserr_t::RSERR_OPENGL_NOT_AVAILABLE:
        // No break follows this case or the next one; the switch relies on Sys::Error not
        // returning.
        Sys::Error("OpenGL is not available.\n\n%s", OPENGL_REQUIREMENT);
    case rserr_t::RSERR_OPENGL_TOO_OLD:
        Sys::Error("OpenGL %d.%d is too old.\n\n%s", glConfig2.glMajor, glConfig2.glMinor, OPENGL_REQUIREMENT);
    default:
        glConfigLogger.Warn("GLimp: Unknown error for mode %d", mode);
        break;
    }
    return result;
}

// Tries weaker settings until SDL accepts one. If all are refused, -3 goes to 3, then 1, then 0,
// and the loop ends there. Each step moves closer to 0, so it can't run forever. The cvar keeps
// the user's value; only the local interval changes.
void GLimp_SetSwapInterval(int interval) {
    // The interval belongs to the context current on the calling thread, so the render thread is
    // synced before it is touched.
    R_SyncRenderThread();
    while (SDL_GL_SetSwapInterval(interval) < 0) {
        if (interval < 0) {
            glConfigLogger.Warn("Adaptive sync is unsupported, fallback to generic sync: %s", SDL_GetError());
            interval = -interval;
        } else if (interval > 1) {
            glConfigLogger.Warn("Sync interval %d is unsupported, fallback to 1: %s", interval, SDL_GetError());
            interval = 1;
        } else if (interval == 1) {
            glConfigLogger.Warn("Sync is unsupported, disabling sync: %s", SDL_GetError());
            interval = 0;
        } else {
            glConfigLogger.Warn("Can't disable sync, something is wrong: %s", SDL_GetError());
            break;
        }
    }
}

void GLimp_EndFrame() {
    // Drawing to the front buffer is visible without a swap, and swapping would bring the undrawn
    // back buffer to the screen.
    if (r_drawBuffer && r_drawBuffer->text && Str::EqualsNoCase(r_drawBuffer->text, "GL_FRONT")) return;
    SDL_GL_SwapWindow(windowState.window);
}

// Deletes the context before the window it was made for. Both pointers are cleared, so calling it
// twice, or after a failed start, does nothing more. The validated contexts are kept.
void GLimp_DestroyWindow() {
    if (windowState.context) {
        SDL_GL_DeleteContext(windowState.context);
        windowState.context = nullptr;
    }
    if (windowState.window) {
        int x, y, w, h;
        SDL_GetWindowPosition(windowState.window, &x, &y);
        SDL_GetWindowSize(windowState.window, &w, &h);
        glConfigLogger.Debug("Destroying %d×%d SDL window at %d,%d", w, h, x, y);
        SDL_DestroyWindow(windowState.window);
        windowState.window = nullptr;
    }
}

void GLimp_QuitVideo() {
    GLimp_DestroyWindow();
    // Balances the SDL_InitSubSystem call in GLimp_StartVideo, since SDL counts how often a
    // subsystem was started.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void GLimp_Minimize() {
    if (windowState.window) SDL_MinimizeWindow(windowState.window);
}

SDL_Window* GLimp_GetWindow() {
    return windowState.window;
}

bool R_AllowResize() {
    return r_allowResize && r_allowResize->intValue;
}

void* GLimp_GetContext() {
    return windowState.context;
}

// A context can be current on only one thread at a time, so the thread that holds it must call
// this with false before another calls it with true. It acts on the calling thread only.
void GLimp_MakeCurrent(bool acquire) {
    SDL_GL_MakeCurrent(windowState.window, acquire ? windowState.context : nullptr);
}

// Makes a second context that shares objects such as textures and buffers with the window's one.
// Sharing refers to the current context, so the window's own must be current on the calling
// thread. Returns null when there is no window or context, or when SDL fails; the caller owns the
// result and frees it with GLimp_DeleteSharedContext.
void* GLimp_CreateSharedContext() {
    if (!windowState.window || !windowState.context) return nullptr;
    // The window's attributes are still those of its context; the new one is made current, so the
    // window's own is taken back.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext context = SDL_GL_CreateContext(windowState.window);
    // Switched off again because the attribute is global: left on, the next window context would
    // also try to share.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_MakeCurrent(windowState.window, windowState.context);
    return context;
}

// Meant for results of GLimp_CreateSharedContext. Passing the window's own context would leave
// windowState.context pointing at a deleted one.
void GLimp_DeleteSharedContext(void* context) {
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

// Binds the context to the calling thread, using the main window as its drawable. SDL returns 0 on
// success, which becomes true here.
bool GLimp_MakeSharedContextCurrent(void* context) {
    return SDL_GL_MakeCurrent(windowState.window, static_cast<SDL_GLContext>(context)) == 0;
}

// Asks SDL instead of windowState.fullscreen, so it reports the window's present state. The mask
// also matches SDL's desktop fullscreen, whose flag contains this bit.
bool GLimp_WindowIsFullscreen() {
    return windowState.window && (SDL_GetWindowFlags(windowState.window) & SDL_WINDOW_FULLSCREEN);
}

// Switches the existing window, which must exist, and keeps the context. The state is recorded
// only on success, so that the next start compares against what the window really is; error is
// written only on failure.
bool GLimp_SetFullscreen(bool fullscreen, std::string& error) {
    if (SDL_SetWindowFullscreen(windowState.window, fullscreen ? SDL_WINDOW_FULLSCREEN : 0) < 0) {
        error = SDL_GetError();
        return false;
    }
    windowState.fullscreen = fullscreen;
    return true;
}

void GLimp_SetBordered(bool bordered) {
    if (!windowState.window) return;
    SDL_SetWindowBordered(windowState.window, bordered ? SDL_TRUE : SDL_FALSE);
    windowState.bordered = bordered;
}

// Sets the major versions back to 0, which makes the next GLimp_StartVideo walk the ladder again
// instead of reusing old results.
void GLimp_ForgetValidatedContexts() {
    highestContext = {};
    bestValidatedContext = {};
}

// Puts the engine's own text into the GL debug stream, between the driver's messages. The GLEW
// flag and function pointer are set by glewInit, so before a finished start this does nothing.
// Texts longer than 4095 characters are cut.
void GLimp_LogComment(const char* comment) {
    if (!R_LogFileEnabled() || !GLEW_ARB_debug_output || !glDebugMessageInsertARB) return;
    char buffer[4096];
    Br_strncpyz(buffer, comment, static_cast<int>(sizeof(buffer)));
    glDebugMessageInsertARB(GL_DEBUG_SOURCE_APPLICATION_ARB, GL_DEBUG_TYPE_OTHER_ARB, 0, GL_DEBUG_SEVERITY_MEDIUM_ARB,
                            static_cast<GLsizei>(strlen(buffer)), buffer);
}

void GLAPIENTRY GLimp_DebugCallback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                                    const void*) {
    int mode = r_glDebugMode.Get();
    if (mode == 0) return;
    // Modes 1 to 6 let one message type through; any other nonzero mode lets all types pass. A
    // text from GLimp_LogComment is of type "other" with medium severity, so it passes in mode 6
    // but not in mode 1.
    if (mode >= 1 && mode <= 6 && type != debugModeTypes[mode - 1]) return;
    int level;
    const char* severityName;
    switch (severity) {
    case GL_DEBUG_SEVERITY_NOTIFICATION: level = 1; severityName = "notification"; break;
    case GL_DEBUG_SEVERITY_HIGH_ARB: level = 4; severityName = "high"; break;
    case GL_DEBUG_SEVERITY_MEDIUM_ARB: level = 3; severityName = "med"; break;
    case GL_DEBUG_SEVERITY_LOW_ARB: level = 2; severityName = "low"; break;
    // An unknown severity is ranked like low, so it is shown with the default threshold of 2.
    default: level = 2; severityName = "none"; break;
    }
    if (level < r_glDebugSeverity.Get()) return;
    Log::Warn("%s: severity: %s msg: %s", DebugTypeName(type), severityName, message ? message : "");
}

// Reads and logs pending GL errors. GL keeps an error until it is asked for, so the file and line
// name the check that found it; the faulty call lies somewhere between the previous check and this
// one.
void GL_CheckErrors_(const char* file, int line) {
    if (!r_checkGLErrors || r_checkGLErrors->intValue <= 0) return;
    // glGetError works only on the thread whose context is current. With smpActive set that may be
    // another thread, and without a context there is nothing to ask.
    if (glConfig.smpActive || !windowState.context) return;
    // Bounded: a lost context can report errors forever.
    for (int i = 0; i < 64; i++) {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR) return;
        char buffer[32];
        Log::Warn("OpenGL error %s detected at %s:%d", GLErrorName(error, buffer, sizeof(buffer)), file, line);
    }
}

void R_ModeList_f() {
    // Created on the first call and reused. The number printed before each mode is the one
    // GLimp_SetModeSize expects; -1 and -2 aren't in the table and so don't appear.
    static Log::Logger out = Log::defaultLogger.Unsuppressed();
    for (int i = 0; i < NUM_VIDEO_MODES; i++) out.Notice("Mode %-2d: %s", i, r_vidModes[i].description);
}
