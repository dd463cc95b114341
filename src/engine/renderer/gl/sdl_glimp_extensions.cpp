// Driver and hardware detection, the extension switches and driver workarounds, and loading the
// extensions into GLCapabilities.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>

#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/String.h"
#include "renderer/gl/sdl_glimp.h"

// The variable name becomes the console name through #cvar, so renaming the C++ variable also
// renames the user's setting. The extension text is joined to "GL_" at compile time and must
// therefore be a string literal.
#define EXTENSION_SWITCH(cvar, extension, on) \
    Cvar::Cvar<bool> cvar(#cvar, "Use GL_" extension " if available", 0, on)

// This is the one switch in the list that starts off. Bindless textures must be asked for, and
// because GLimp_InitExtensions makes the material system depend on them, that stays off by default
// as well.
EXTENSION_SWITCH(r_arb_bindless_texture, "ARB_bindless_texture", false);
EXTENSION_SWITCH(r_arb_buffer_storage, "ARB_buffer_storage", true);
EXTENSION_SWITCH(r_arb_compute_shader, "ARB_compute_shader", true);
EXTENSION_SWITCH(r_arb_depth_clamp, "ARB_depth_clamp", true);
EXTENSION_SWITCH(r_arb_framebuffer_object, "ARB_framebuffer_object", true);
EXTENSION_SWITCH(r_arb_explicit_uniform_location, "ARB_explicit_uniform_location", true);
EXTENSION_SWITCH(r_arb_gpu_shader5, "ARB_gpu_shader5", true);
EXTENSION_SWITCH(r_arb_half_float_pixel, "ARB_half_float_pixel", true);
EXTENSION_SWITCH(r_arb_half_float_vertex, "ARB_half_float_vertex", true);
EXTENSION_SWITCH(r_arb_indirect_parameters, "ARB_indirect_parameters", true);
EXTENSION_SWITCH(r_arb_internalformat_query2, "ARB_internalformat_query2", true);
EXTENSION_SWITCH(r_arb_map_buffer_range, "ARB_map_buffer_range", true);
EXTENSION_SWITCH(r_arb_multi_draw_indirect, "ARB_multi_draw_indirect", true);
EXTENSION_SWITCH(r_arb_shader_draw_parameters, "ARB_shader_draw_parameters", true);
EXTENSION_SWITCH(r_arb_shader_atomic_counters, "ARB_shader_atomic_counters", true);
EXTENSION_SWITCH(r_arb_shader_atomic_counter_ops, "ARB_shader_atomic_counter_ops", true);
EXTENSION_SWITCH(r_arb_shader_image_load_store, "ARB_shader_image_load_store", true);
EXTENSION_SWITCH(r_arb_shader_storage_buffer_object, "ARB_shader_storage_buffer_object", true);
EXTENSION_SWITCH(r_arb_shading_language_420pack, "ARB_shading_language_420pack", true);
EXTENSION_SWITCH(r_arb_sync, "ARB_sync", true);
EXTENSION_SWITCH(r_arb_texture_gather, "ARB_texture_gather", true);
EXTENSION_SWITCH(r_arb_uniform_buffer_object, "ARB_uniform_buffer_object", true);
EXTENSION_SWITCH(r_ext_draw_buffers, "EXT_draw_buffers", true);
EXTENSION_SWITCH(r_ext_gpu_shader4, "EXT_gpu_shader4", true);
EXTENSION_SWITCH(r_ext_texture_float, "EXT_texture_float", true);
EXTENSION_SWITCH(r_ext_texture_integer, "EXT_texture_integer", true);
EXTENSION_SWITCH(r_ext_texture_rg, "EXT_texture_rg", true);
EXTENSION_SWITCH(r_khr_debug, "KHR_debug", true);
EXTENSION_SWITCH(r_khr_shader_subgroup, "KHR_shader_subgroup", true);
#undef EXTENSION_SWITCH

// A number takes the place of an on/off switch: 0 leaves the extension unused, and a value above 0
// is the wanted anisotropy, which GLimp_InitExtensions then limits to what the context offers.
Cvar::Range<Cvar::Cvar<float>> r_ext_texture_filter_anisotropic("r_ext_texture_filter_anisotropic",
    "Use GL_EXT_texture_filter_anisotropic if available: anisotropy value", 0, 4.0f, 0.0f, 16.0f);

namespace {

// Workarounds start on, so a user turns one off to get the driver's plain behaviour. Here the
// console name is passed as text, because its dots could not be part of a C++ variable name.
#define WORKAROUND(variable, name, description) Cvar::Cvar<bool> variable(name, description, 0, true)
WORKAROUND(workaround_amdAdrenalinBindless, "workaround.glDriver.amd.adrenalin.disableBindlessTexture",
           "Disable ARB_bindless_texture on AMD Adrenalin driver");
WORKAROUND(workaround_amdOglpBindless, "workaround.glDriver.amd.oglp.disableBindlessTexture",
           "Disable ARB_bindless_texture on AMD OGLP driver");
WORKAROUND(workaround_rv300Rgba16Blend, "workaround.glDriver.mesa.ati.rv300.disableRgba16Blend",
           "Disable misdetected RGBA16 on Mesa driver on RV300 hardware");
WORKAROUND(workaround_rv300FloatVertex, "workaround.glDriver.mesa.ati.rv300.useFloatVertex",
           "Use float vertex instead of supported-but-slower half-float vertex on Mesa driver on ATI RV300 hardware");
WORKAROUND(workaround_rv600HyperZ, "workaround.glDriver.mesa.ati.rv600.disableHyperZ",
           "Disable Hyper-Z on Mesa driver on RV600 hardware");
WORKAROUND(workaround_vc4FloatVertex, "workaround.glDriver.mesa.broadcom.vc4.useFloatVertex",
           "Use float vertex instead of supported-but-slower half-float vertex on Mesa driver on Broadcom VC4 hardware");
WORKAROUND(workaround_forceS3tc, "workaround.glDriver.mesa.forceS3tc",
           "Enable S3TC on Mesa even when libtxc-dxtn is not available");
WORKAROUND(workaround_gma3FragmentShader, "workaround.glDriver.mesa.intel.gma3.forceFragmentShader",
           "Force fragment shader on Intel GMA Gen 3 hardware");
WORKAROUND(workaround_gma3OcclusionQuery, "workaround.glDriver.mesa.intel.gma3.stubOcclusionQuery",
           "stub out occlusion query on Intel GMA Gen 3 hardware");
WORKAROUND(workaround_mesa241Bindless, "workaround.glDriver.mesa.v241.disableBindlessTexture",
           "Disable ARB_bindless_texture on Mesa 24.1 driver");
WORKAROUND(workaround_nvidia340Gather, "workaround.glDriver.nvidia.v340.disableTextureGather",
           "Disable ARB_texture_gather on Nvidia 340 driver");
WORKAROUND(workaround_missingArbFbo, "workaround.glExtension.missingArbFbo.useExtFbo",
           "Use EXT_framebuffer_object and EXT_framebuffer_blit when ARB_framebuffer_object is not available");
WORKAROUND(workaround_intelProvokingVertex, "workaround.glHardware.intel.useFirstProvokinVertex",
           "Use first provoking vertex on Intel hardware supporting ARB_provoking_vertex");
#undef WORKAROUND

// DetectClasses compares this text with its three choices without regard to case; text that
// matches none of them leaves the detected class in place.
Cvar::Cvar<std::string> r_glForceDriver("r_glForceDriver",
    "treat the OpenGL driver type as: 'icd' 'standalone' or 'opengl3'", 0, "");
Cvar::Cvar<std::string> r_glForceHardware("r_glForceHardware", "treat the GPU type as: 'r300' or 'generic'", 0, "");

// GLimp_LatchWorkarounds walks this list, so a new workaround cvar has to be added here as well as
// defined above, or it is not latched with the others.
Cvar::CvarProxy* const workarounds[] = {
    &workaround_amdAdrenalinBindless, &workaround_amdOglpBindless, &workaround_rv300Rgba16Blend,
    &workaround_rv300FloatVertex, &workaround_rv600HyperZ, &workaround_vc4FloatVertex, &workaround_forceS3tc,
    &workaround_gma3FragmentShader, &workaround_gma3OcclusionQuery, &workaround_mesa241Bindless,
    &workaround_nvidia340Gather, &workaround_missingArbFbo, &workaround_intelProvokingVertex,
};

// GLimp_InitExtensions latches each entry before it reads any of them. A new switch must be listed
// here too. The entries are base class pointers, which lets the float anisotropy cvar sit beside
// the bool ones.
Cvar::CvarProxy* const extensionSwitches[] = {
    &r_arb_bindless_texture, &r_arb_buffer_storage, &r_arb_compute_shader, &r_arb_depth_clamp,
    &r_arb_framebuffer_object, &r_arb_explicit_uniform_location, &r_arb_gpu_shader5, &r_arb_half_float_pixel,
    &r_arb_half_float_vertex, &r_arb_indirect_parameters, &r_arb_internalformat_query2, &r_arb_map_buffer_range,
    &r_arb_multi_draw_indirect, &r_arb_shader_draw_parameters, &r_arb_shader_atomic_counters,
    &r_arb_shader_atomic_counter_ops, &r_arb_shader_image_load_store, &r_arb_shader_storage_buffer_object,
    &r_arb_shading_language_420pack, &r_arb_sync, &r_arb_texture_gather, &r_arb_uniform_buffer_object,
    &r_ext_draw_buffers, &r_ext_gpu_shader4, &r_ext_texture_float, &r_ext_texture_integer, &r_ext_texture_rg,
    &r_khr_debug, &r_khr_shader_subgroup, &r_ext_texture_filter_anisotropic,
};

// One GL_VENDOR text that settles both driver and hardware without a look at the renderer or
// version strings.
struct VendorRow {
    const char* vendor;
    GLDriverVendor driver;
    GLHardwareVendor hardware;
};

// The vendor text must equal an entry in full, including case and punctuation, so "AMD" and "AMD
// inc." need separate rows. Only vendor names that point to a single driver belong here; plain
// "Intel" is left out because GLimp_DetectVendors needs the version string to tell its two drivers
// apart.
const VendorRow vendorTable[] = {
    {"AMD", GLDriverVendor::MESA, GLHardwareVendor::ATI},
    {"AMD inc.", GLDriverVendor::MESA, GLHardwareVendor::ATI},
    {"X.Org R300 Project", GLDriverVendor::MESA, GLHardwareVendor::ATI},
    {"ATI Technologies Inc.", GLDriverVendor::ATI, GLHardwareVendor::ATI},
    {"Intel Inc.", GLDriverVendor::INTEL, GLHardwareVendor::INTEL},
    {"Intel Open Source Technology Center", GLDriverVendor::MESA, GLHardwareVendor::INTEL},
    {"Tungsten Graphics, Inc", GLDriverVendor::MESA, GLHardwareVendor::INTEL},
    {"Broadcom", GLDriverVendor::MESA, GLHardwareVendor::BROADCOM},
    {"Panfrost", GLDriverVendor::MESA, GLHardwareVendor::ARM},
    {"nouveau", GLDriverVendor::MESA, GLHardwareVendor::NVIDIA},
    {"NVIDIA Corporation", GLDriverVendor::NVIDIA, GLHardwareVendor::NVIDIA},
};

// A piece of a renderer string and the hardware it implies; the table that holds it decides
// whether it is compared as a prefix or searched for anywhere.
struct HardwareMatch {
    const char* text;
    GLHardwareVendor hardware;
};

// A match here proves both the Mesa driver and the hardware, whatever the vendor string says, so
// these are tried before the vendor names below.
const HardwareMatch mesaRendererPrefixes[] = {
    {"Mesa DRI nv", GLHardwareVendor::NVIDIA},
    {"Mesa DRI Intel(R)", GLHardwareVendor::INTEL},
};
// These vendor names tell only that the driver is Mesa; the hardware still has to be read from the
// renderer string.
const char* const mesaVendorNames[] = {"Mesa", "Mesa Project", "Mesa/X.org", "X.Org", "Collabora Ltd", "Red Hat",
                                       "VMware, Inc."};
// Used once the driver is known to be Mesa, and tried before the substring table, so a renderer
// that fits both gets its hardware from here. The trailing spaces matter: "ATI " needs a whole
// word, while "NV" also fits names such as "NV96".
const HardwareMatch mesaHardwareByPrefix[] = {
    {"ATI ", GLHardwareVendor::ATI}, {"AMD ", GLHardwareVendor::ATI}, {"i915 ", GLHardwareVendor::INTEL},
    {"NV", GLHardwareVendor::NVIDIA}, {"Mali-", GLHardwareVendor::ARM}, {"zink ", GLHardwareVendor::TRANSLATION},
    {"virgl", GLHardwareVendor::TRANSLATION},
};
// These names may stand anywhere in the renderer string, and the comparison is case-sensitive.
const HardwareMatch mesaHardwareBySubstring[] = {
    {"Panfrost", GLHardwareVendor::ARM}, {"llvmpipe", GLHardwareVendor::SOFTWARE},
    {"softpipe", GLHardwareVendor::SOFTWARE}, {"SVGA3D", GLHardwareVendor::TRANSLATION},
};

// Indexed by the integer value of glConfig.driverType, so the order must follow the enum.
// DetectClasses reads this table and the next without a bounds check.
const char* const driverTypeNames[] = {"integrated", "stand-alone", "OpenGL 3+"};
const char* const hardwareTypeNames[] = {"generic", "ATI R300"};

// The order must follow GLDriverVendor, as the enum value is the index. The same holds for the
// hardware names below and GLHardwareVendor; a new enum value needs a name at the matching place.
const char* const driverVendorNames[] = {"Unknown", "AMD/ATI", "Intel", "Mesa", "Nvidia"};
const char* const hardwareVendorNames[] = {"Unknown", "Software rasterizer", "API Translator", "Arm", "AMD/ATI",
                                           "Broadcom", "Intel", "Nvidia"};

// Names in the context's own extension list; GLEW's flags count only for these.
std::set<std::string> contextExtensions;

// Lowers both texts before searching, so neither has to be in a given case. An empty part is found
// in any text.
bool ContainsNoCase(const std::string& text, const std::string& part) {
    return Str::ToLower(text).find(Str::ToLower(part)) != std::string::npos;
}

// Builds a list separated by single spaces with no leading space: adding "ARB_sync" to
// "GL_ARB_depth_clamp" gives "GL_ARB_depth_clamp GL_ARB_sync". Names come in without their "GL_"
// prefix.
void AppendName(std::string& list, const char* name) {
    if (!list.empty()) list += ' ';
    list += "GL_";
    list += name;
}

// glGetString returns null on an error, and building a std::string from null is undefined, so null
// becomes an empty string.
std::string GLString(GLenum name) {
    const char* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

// Fills contextExtensions, which GLimp_ExtensionInList searches, and the joined text in glConfig2.
// It has to run before the first GLimp_LoadExtension call; with an empty set, extensions count as
// present only through ExtFlag_CORE in a core profile.
void LoadExtensionList() {
    std::string list;
    // A renderer restart can bring a different context, so names from the previous one must not
    // remain.
    contextExtensions.clear();
    // A core profile no longer accepts GL_EXTENSIONS in glGetString, so the OpenGL 3 class asks
    // for the names one by one with glGetStringi. Older contexts give a single string separated by
    // spaces.
    if (glConfig.driverType == GLDriverType::GLDRV_OPENGL3) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        Log::Debug("Found %d OpenGL extensions.", count);
        for (GLint i = 0; i < count; i++) {
            const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
            // One name that cannot be fetched is skipped with a warning and the remaining names
            // are still collected.
            if (!name) {
                glConfigLogger.Warn("Error when fetching OpenGL extension list.");
                continue;
            }
            if (!list.empty()) list += ' ';
            list += name;
            contextExtensions.insert(name);
        }
    } else {
        const char* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (!text) {
            glConfigLogger.Warn("Error when fetching OpenGL extension list.");
        } else {
            list = text;
            Log::Debug("Found %d OpenGL extensions.", static_cast<int>(std::count(list.begin(), list.end(), ' ')));
            // Splits at spaces and drops empty pieces, so double or trailing spaces add no empty
            // name. With "GL_A GL_B " the pieces are 0 to 4 and 5 to 9; start then becomes 10, the
            // length of the text, and the loop ends.
            size_t start = 0;
            while (start < list.size()) {
                size_t end = list.find(' ', start);
                if (end == std::string::npos) end = list.size();
                if (end > start) contextExtensions.insert(list.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    glConfigLogger.Debug("OpenGL extensions found: %s", list);
    glConfig2.glExtensionsString = list;
}

// Sets the driver and hardware classes that later workarounds test. Detection comes first and is
// logged, then the user's forced values replace it, so the log shows both. It needs hardwareVendor
// and driverType to be filled in already.
void DetectClasses() {
    // ATI hardware that does not reach the OpenGL 3 class is taken to be of the R300 class. In
    // other cases hardwareType keeps the value it had on entry.
    if (glConfig2.hardwareVendor == GLHardwareVendor::ATI && glConfig.driverType != GLDriverType::GLDRV_OPENGL3) {
        glConfig.hardwareType = GLHardwareType::GLHW_R300;
    }
    glConfigLogger.Notice("%s graphics driver class '%s'", "Detected", driverTypeNames[int(glConfig.driverType)]);
    glConfigLogger.Notice("%s graphics hardware class '%s'", "Detected", hardwareTypeNames[int(glConfig.hardwareType)]);
    Cvar::Latch(r_glForceDriver);
    Cvar::Latch(r_glForceHardware);
    std::string driver = r_glForceDriver.Get();
    const char* driverChoices[] = {"icd", "standalone", "opengl3"};
    // The loop index serves as position in driverChoices, as GLDriverType value and as index into
    // driverTypeNames, so all three must keep the same order. For example "OpenGL3" matches at
    // index 2 and selects the third class.
    for (int i = 0; i < 3; i++) {
        if (Str::EqualsNoCase(driver, driverChoices[i])) {
            glConfig.driverType = GLDriverType(i);
            glConfigLogger.Notice("%s graphics driver class '%s'", "User has forced", driverTypeNames[i]);
        }
    }
    std::string hardware = r_glForceHardware.Get();
    // Other text leaves the detected hardware class alone, with no message.
    if (Str::EqualsNoCase(hardware, "generic") || Str::EqualsNoCase(hardware, "r300")) {
        glConfig.hardwareType = Str::EqualsNoCase(hardware, "r300") ? GLHardwareType::GLHW_R300 : GLHardwareType::GLHW_GENERIC;
        glConfigLogger.Notice("%s graphics hardware class '%s'", "User has forced",
                              hardwareTypeNames[int(glConfig.hardwareType)]);
    }
}

// Which ATI RV3xx chip the renderer string names, when half-float vertexes are slow on it under Mesa.
const char* SlowHalfFloatAtiChip() {
    // Returns null when the slowdown does not apply. The names returned are string literals, so
    // the caller may keep the pointer after the local array is gone.
    if (glConfig2.driverVendor != GLDriverVendor::MESA || glConfig2.hardwareVendor != GLHardwareVendor::ATI) return nullptr;
    std::string renderer = glConfig.renderer_string;
    const char* chips[] = {"R300", "R350", "R360", "RV350", "RV360", "RV370", "RV380"};
    for (const char* chip : chips) {
        // Prefix match on names such as "ATI RV350", so whatever the driver appends after the chip
        // name does not matter.
        if (Str::StartsWith(renderer, std::string("ATI ") + chip)) return chip;
    }
    // For a renderer string that names none of the chips, the R300 class together with a native
    // limit of 64 ALU instructions identifies the family. That limit is queried in
    // GLimp_InitExtensions, so this function must be called after that query.
    if (glConfig.hardwareType == GLHardwareType::GLHW_R300 && glConfig2.maxAluInstructions == 64) return "unknown ATI RV3xx";
    return nullptr;
}

// Turns each extension's presence and its cvar into a capability field in glConfig2. The order
// matters in several places: results such as maxAluInstructions, gpuShader4Available and the
// material system's requirements are used further down. It needs a current context, the extension
// list and the detected vendors and classes.
void GLimp_InitExtensions() {
    glConfigLogger.Notice("Initializing OpenGL extensions");
    // Latched together before the first Get, so that the whole pass works from one set of values.
    for (Cvar::CvarProxy* cvar : extensionSwitches) Cvar::Latch(*cvar);
    // GLimp_LoadExtension appends to these two strings, so without clearing them a renderer
    // restart would list the names twice.
    glConfig2.glEnabledExtensionsString.clear();
    glConfig2.glMissingExtensionsString.clear();

    // Debug output needs both the extension switch and r_glDebugProfile. It is set up first so
    // that messages from the calls below already reach the callback.
    if (GLimp_LoadExtension(0, GLEW_ARB_debug_output, "ARB_debug_output", r_khr_debug.Get() && r_glDebugProfile.Get())) {
        glDebugMessageCallbackARB(GLimp_DebugCallback, nullptr);
        // Synchronous output makes the driver call back on the thread and within the GL call that
        // caused the message, so a breakpoint or stack trace in the callback leads to that call.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_ARB);
    }

    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &glConfig2.maxVertexUniforms);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &glConfig2.maxVertexAttribs);
    // The bone count depends on the uniform limit read just above; the cvar decides only whether
    // skinning is used, not the count.
    SkinningLimits skinning = GLimp_SkinningLimits(glConfig2.maxVertexUniforms, r_vboVertexSkinning->intValue != 0);
    glConfig2.maxVertexSkinningBones = skinning.bones;
    glConfig2.vboVertexSkinningAvailable = skinning.available;

    // Assembly fragment programs do not exist in the core profile. Elsewhere the extension is
    // required, and its entry point glGetProgramivARB may be called only once its presence is
    // confirmed.
    if (!glConfig2.glCoreProfile) {
        GLimp_LoadExtension(ExtFlag_REQUIRED, GLEW_ARB_fragment_program, "ARB_fragment_program", true);
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB, &glConfig2.maxAluInstructions);
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB, &glConfig2.maxTexIndirections);
    }

    Br_strncpyz(glConfig2.shadingLanguageVersionString, GLString(GL_SHADING_LANGUAGE_VERSION).c_str(),
                static_cast<int>(sizeof(glConfig2.shadingLanguageVersionString)));
    int glslMajor = 0, glslMinor = 0;
    // Version text may carry vendor words after the number, and sscanf stops before them: "4.60
    // NVIDIA" gives 4 and 60, hence 460, and "1.20" gives 120. If nothing can be read, both parts
    // stay 0 and the version is 0, with a warning.
    if (sscanf(glConfig2.shadingLanguageVersionString, "%i.%i", &glslMajor, &glslMinor) != 2) {
        glConfigLogger.Warn("unrecognized shading language version string format");
    }
    glConfig2.shadingLanguageVersion = glslMajor * 100 + glslMinor;
    glConfigLogger.Notice("...using shading language version %i", glConfig2.shadingLanguageVersion);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &glConfig2.maxCubeMapTextureSize);

    // ExtFlag_CORE marks features that a core profile contains even when the driver does not list
    // the extension by name. Extensions called with flag 0 must be in the list in each profile.
    glConfig2.textureHalfFloatAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_half_float_pixel,
                                                              "ARB_half_float_pixel", r_arb_half_float_pixel.Get());
    // The cvar carries EXT in its name, but it decides about ARB_texture_float; r_ext_texture_rg
    // and ARB_texture_rg below are paired the same way.
    glConfig2.textureFloatAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_texture_float, "ARB_texture_float",
                                                          r_ext_texture_float.Get());

    // textureRGBA16BlendAvailable has three states: 1 for supported, 0 for not supported or only
    // with caveats, and -1 when the driver cannot be asked.
    glConfig2.internalFormatQuery2Available = GLimp_LoadExtension(0, GLEW_ARB_internalformat_query2,
                                                                  "ARB_internalformat_query2",
                                                                  r_arb_internalformat_query2.Get());
    if (glConfig2.internalFormatQuery2Available) {
        GLint answer = -1;
        glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA16, GL_FRAMEBUFFER_BLEND, 1, &answer);
        // Drivers may answer as a boolean or as a support level, so both forms are accepted.
        // GL_CAVEAT_SUPPORT counts as no, since it means the feature works with limits such as
        // slow emulation.
        if (answer == 1 || answer == GL_FULL_SUPPORT) glConfig2.textureRGBA16BlendAvailable = 1;
        else if (answer == 0 || answer == GL_CAVEAT_SUPPORT) glConfig2.textureRGBA16BlendAvailable = 0;
    } else {
        glConfig2.textureRGBA16BlendAvailable = -1;
    }
    // Testing for anything but 0 also covers -1, so an R300 class chip ends at 0 both when the
    // driver claims support and when it could not be asked.
    if (workaround_rv300Rgba16Blend.Get() && glConfig2.textureRGBA16BlendAvailable != 0 &&
        glConfig.hardwareType == GLHardwareType::GLHW_R300) {
        glConfig2.textureRGBA16BlendAvailable = 0;
    }

    glConfig2.gpuShader4Available = GLimp_LoadExtension(ExtFlag_CORE, GLEW_EXT_gpu_shader4, "EXT_gpu_shader4",
                                                        r_ext_gpu_shader4.Get());
    glConfig2.gpuShader5Available = GLimp_LoadExtension(0, GLEW_ARB_gpu_shader5, "ARB_gpu_shader5",
                                                        r_arb_gpu_shader5.Get());
    // Integer textures also need the shader side, integer samplers from EXT_gpu_shader4, so this
    // line must stay after the one that sets gpuShader4Available. GLimp_LoadExtension is the left
    // operand and so still logs its result when gpu_shader4 is off.
    glConfig2.textureIntegerAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_EXT_texture_integer,
                                                            "EXT_texture_integer", r_ext_texture_integer.Get()) &&
                                        glConfig2.gpuShader4Available;
    glConfig2.textureRGAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_texture_rg, "ARB_texture_rg",
                                                       r_ext_texture_rg.Get());

    // The workaround clears the wish instead of skipping the call, so GLimp_LoadExtension still
    // logs the extension. The space and the dot around the number limit the match to the 340
    // series: "3.3.0 NVIDIA 340.108" fits, while "NVIDIA 343.22" does not.
    bool gatherWanted = r_arb_texture_gather.Get();
    if (gatherWanted && workaround_nvidia340Gather.Get() && glConfig2.driverVendor == GLDriverVendor::NVIDIA &&
        ContainsNoCase(glConfig.version_string, " NVIDIA 340.")) {
        glConfigLogger.Warn("Found buggy Nvidia 340 driver, disabling ARB_texture_gather. ");
        gatherWanted = false;
    }
    glConfig2.textureGatherAvailable = GLimp_LoadExtension(0, GLEW_ARB_texture_gather, "ARB_texture_gather", gatherWanted);

    // This changes which vertex of a primitive supplies flat-shaded values, for the whole context.
    // It is done only when the extension is listed, because glProvokingVertex may otherwise have
    // no entry point.
    if (workaround_intelProvokingVertex.Get() && glConfig2.hardwareVendor == GLHardwareVendor::INTEL) {
        if (GLimp_LoadExtension(0, GLEW_ARB_provoking_vertex, "ARB_provoking_vertex", true)) {
            glConfigLogger.Warn("Found Intel hardware and driver with ARB_provoking_vertex, using first vertex convention.");
            glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        }
    }

    // Required: when S3TC is missing, GLimp_LoadExtension ends in Sys::Error and does not return
    // false. ExtFlag_CORE is absent because S3TC is not part of the core profile, so it must be
    // listed there too.
    if (GLimp_LoadExtension(ExtFlag_REQUIRED, GLEW_EXT_texture_compression_s3tc, "EXT_texture_compression_s3tc", true)) {
        glConfig.textureCompression = 1;
    }
    glConfig2.textureCompressionRGTCAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_texture_compression_rgtc,
                                                                    "ARB_texture_compression_rgtc", true);

    float anisotropy = r_ext_texture_filter_anisotropic.Get();
    glConfig2.textureAnisotropyAvailable = GLimp_LoadExtension(0, GLEW_EXT_texture_filter_anisotropic,
                                                               "EXT_texture_filter_anisotropic", anisotropy > 0);
    if (glConfig2.textureAnisotropyAvailable) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &glConfig2.maxTextureAnisotropy);
        // Limits the wish to the range from 1 to the driver's maximum. A wish of 16 with a maximum
        // of 8 gives 8, and 0.5 gives 1. The outer max comes last, so the result is never below 1,
        // the value that means no anisotropy.
        glConfig2.textureAnisotropy = std::max(std::min(anisotropy, glConfig2.maxTextureAnisotropy), 1.0f);
    } else {
        glConfig2.maxTextureAnisotropy = 0;
        glConfig2.textureAnisotropy = 0;
    }

    // Two separate workarounds can clear the wish. The second tests it again, so at most one
    // message about slow hardware is logged.
    bool halfFloatVertexWanted = r_arb_half_float_vertex.Get();
    if (halfFloatVertexWanted && workaround_rv300FloatVertex.Get()) {
        if (const char* chip = SlowHalfFloatAtiChip()) {
            glConfigLogger.Notice("Found slow Mesa half-float vertex implementation with %s hardware, disabling "
                                  "ARB_half_float_vertex.", chip);
            halfFloatVertexWanted = false;
        }
    }
    // The trailing space in "VC4 " keeps other Broadcom chips, whose renderer names start
    // differently, on half-float vertexes.
    if (halfFloatVertexWanted && workaround_vc4FloatVertex.Get() && glConfig2.driverVendor == GLDriverVendor::MESA &&
        glConfig2.hardwareVendor == GLHardwareVendor::BROADCOM && Str::StartsWith(glConfig.renderer_string, "VC4 ")) {
        glConfigLogger.Notice("Found slow Mesa half-float vertex implementation with Broadcom VC4 hardware, disabling "
                              "ARB_half_float_vertex.");
        halfFloatVertexWanted = false;
    }
    glConfig2.halfFloatVertexAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_half_float_vertex,
                                                             "ARB_half_float_vertex", halfFloatVertexWanted);
    if (!halfFloatVertexWanted) glConfigLogger.Notice("Missing half-float vertex, using float vertex instead.");

    // With the workaround off, ARB_framebuffer_object is mandatory and r_arb_framebuffer_object
    // has no say. With it on, a missing or switched-off extension leads to the two EXT ones, which
    // are then required, so the function does not go on without framebuffer objects.
    if (!workaround_missingArbFbo.Get()) {
        GLimp_LoadExtension(ExtFlag_REQUIRED | ExtFlag_CORE, GLEW_ARB_framebuffer_object, "ARB_framebuffer_object", true);
    } else if (!GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_framebuffer_object, "ARB_framebuffer_object",
                                    r_arb_framebuffer_object.Get())) {
        GLimp_LoadExtension(ExtFlag_REQUIRED, GLEW_EXT_framebuffer_object, "EXT_framebuffer_object", true);
        GLimp_LoadExtension(ExtFlag_REQUIRED, GLEW_EXT_framebuffer_blit, "EXT_framebuffer_blit", true);
        glConfigLogger.Warn("Missing ARB_framebuffer_object, using EXT_framebuffer_object with EXT_framebuffer_blit instead.");
        // The framebuffer code calls the core names; here they lead to the EXT entry points.
        glBindFramebuffer = glBindFramebufferEXT;
        glBindRenderbuffer = glBindRenderbufferEXT;
        glCheckFramebufferStatus = glCheckFramebufferStatusEXT;
        glDeleteFramebuffers = glDeleteFramebuffersEXT;
        glDeleteRenderbuffers = glDeleteRenderbuffersEXT;
        glFramebufferTexture2D = glFramebufferTexture2DEXT;
        glFramebufferTexture3D = glFramebufferTexture3DEXT;
        glFramebufferRenderbuffer = glFramebufferRenderbufferEXT;
        glRenderbufferStorage = glRenderbufferStorageEXT;
        glBlitFramebuffer = glBlitFramebufferEXT;
        glGenFramebuffers = glGenFramebuffersEXT;
        glGenRenderbuffers = glGenRenderbuffersEXT;
    }

    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &glConfig2.maxRenderbufferSize);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &glConfig2.maxColorAttachments);
    // glDrawBuffers has been core since OpenGL 2.0, so the cvar alone decides here and no
    // extension is looked up.
    glConfig2.drawBuffersAvailable = r_ext_draw_buffers.Get();
    if (glConfig2.drawBuffersAvailable) glGetIntegerv(GL_MAX_DRAW_BUFFERS, &glConfig2.maxDrawBuffers);

    GLint binaryFormats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &binaryFormats);
    if (binaryFormats == 0) glConfigLogger.Notice("...no program binary formats");
    // A driver can offer the extension and still support zero formats, in which case no program
    // binary could be saved. The format count therefore acts as the wish.
    glConfig2.getProgramBinaryAvailable = GLimp_LoadExtension(0, GLEW_ARB_get_program_binary, "ARB_get_program_binary",
                                                              binaryFormats > 0);

    glConfig2.bufferStorageAvailable = GLimp_LoadExtension(0, GLEW_ARB_buffer_storage, "ARB_buffer_storage",
                                                           r_arb_buffer_storage.Get());
    glConfig2.uniformBufferObjectAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_uniform_buffer_object,
                                                                 "ARB_uniform_buffer_object",
                                                                 r_arb_uniform_buffer_object.Get());
    glConfig2.mapBufferRangeAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_map_buffer_range,
                                                            "ARB_map_buffer_range", r_arb_map_buffer_range.Get());
    glConfig2.syncAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_sync, "ARB_sync", r_arb_sync.Get());
    glConfig2.depthClampAvailable = GLimp_LoadExtension(ExtFlag_CORE, GLEW_ARB_depth_clamp, "ARB_depth_clamp",
                                                        r_arb_depth_clamp.Get());
    glConfig2.computeShaderAvailable = GLimp_LoadExtension(0, GLEW_ARB_compute_shader, "ARB_compute_shader",
                                                           r_arb_compute_shader.Get());

    // The driver checks run only when bindless textures are wanted, so users who left them off see
    // no warning about a driver problem.
    bool bindlessWanted = r_arb_bindless_texture.Get();
    if (bindlessWanted) {
        std::string match;
        if (glConfig2.driverVendor == GLDriverVendor::MESA && workaround_mesa241Bindless.Get() &&
            GLimp_IsBuggyMesaBindless(glConfig.version_string, match)) {
            glConfigLogger.Warn("Found buggy %s driver, disabling ARB_bindless_texture.", match);
            // As with texture gather, only the wish is cleared; the call below then logs the
            // extension as ignored and sets the field to false.
            bindlessWanted = false;
        } else if (glConfig2.driverVendor != GLDriverVendor::MESA && glConfig2.hardwareVendor == GLHardwareVendor::ATI &&
                   workaround_amdOglpBindless.Get()) {
            glConfigLogger.Warn("Found buggy AMD OGLP driver, disabling ARB_bindless_texture.");
            bindlessWanted = false;
        }
    }
    glConfig2.bindlessTexturesAvailable = GLimp_LoadExtension(0, GLEW_ARB_bindless_texture, "ARB_bindless_texture",
                                                              bindlessWanted);

    glConfig2.shaderDrawParametersAvailable = GLimp_LoadExtension(0, GLEW_ARB_shader_draw_parameters,
        "ARB_shader_draw_parameters", r_arb_shader_draw_parameters.Get());
    glConfig2.SSBOAvailable = GLimp_LoadExtension(0, GLEW_ARB_shader_storage_buffer_object,
        "ARB_shader_storage_buffer_object", r_arb_shader_storage_buffer_object.Get());
    glConfig2.multiDrawIndirectAvailable = GLimp_LoadExtension(0, GLEW_ARB_multi_draw_indirect,
        "ARB_multi_draw_indirect", r_arb_multi_draw_indirect.Get());
    glConfig2.shadingLanguage420PackAvailable = GLimp_LoadExtension(0, GLEW_ARB_shading_language_420pack,
        "ARB_shading_language_420pack", r_arb_shading_language_420pack.Get());
    glConfig2.explicitUniformLocationAvailable = GLimp_LoadExtension(0, GLEW_ARB_explicit_uniform_location,
        "ARB_explicit_uniform_location", r_arb_explicit_uniform_location.Get());
    glConfig2.shaderImageLoadStoreAvailable = GLimp_LoadExtension(0, GLEW_ARB_shader_image_load_store,
        "ARB_shader_image_load_store", r_arb_shader_image_load_store.Get());
    glConfig2.shaderAtomicCountersAvailable = GLimp_LoadExtension(0, GLEW_ARB_shader_atomic_counters,
        "ARB_shader_atomic_counters", r_arb_shader_atomic_counters.Get());
    glConfig2.shaderAtomicCounterOpsAvailable = GLimp_LoadExtension(0, GLEW_ARB_shader_atomic_counter_ops,
        "ARB_shader_atomic_counter_ops", r_arb_shader_atomic_counter_ops.Get());
    glConfig2.indirectParametersAvailable = GLimp_LoadExtension(0, GLEW_ARB_indirect_parameters,
        "ARB_indirect_parameters", r_arb_indirect_parameters.Get());

    // The material system works only with all of these together, so one missing extension or one
    // switched-off cvar disables it. It has to be computed after the calls above have set the
    // fields. Atomic counter ops and buffer storage are not among its requirements.
    glConfig2.materialSystemAvailable = glConfig2.shaderDrawParametersAvailable && glConfig2.SSBOAvailable &&
        glConfig2.multiDrawIndirectAvailable && glConfig2.bindlessTexturesAvailable &&
        glConfig2.computeShaderAvailable && glConfig2.shadingLanguage420PackAvailable &&
        glConfig2.explicitUniformLocationAvailable && glConfig2.shaderImageLoadStoreAvailable &&
        glConfig2.indirectParametersAvailable && glConfig2.shaderAtomicCountersAvailable && r_materialSystem.Get();

    glConfig2.shaderSubgroupAvailable = GLimp_LoadExtension(0, GLEW_KHR_shader_subgroup, "KHR_shader_subgroup",
                                                            r_khr_shader_subgroup.Get());
    if (glConfig2.shaderSubgroupAvailable) {
        // Starting at 0 means that a failed query reports no subgroup features.
        GLint features = 0;
        glGetIntegerv(GL_SUBGROUP_SUPPORTED_FEATURES_KHR, &features);
        // Each feature has its own bit in the mask, as KHR_shader_subgroup defines them. A value
        // of 0x8F has bits 0 to 3 and 7 set: basic, vote, arithmetic, ballot and quad, but neither
        // shuffle form. Bit 6, the clustered operations, is not recorded, hence the step from 5 to
        // 7.
        glConfig2.shaderSubgroupBasicAvailable = features & (1 << 0);
        glConfig2.shaderSubgroupVoteAvailable = features & (1 << 1);
        glConfig2.shaderSubgroupArithmeticAvailable = features & (1 << 2);
        glConfig2.shaderSubgroupBallotAvailable = features & (1 << 3);
        glConfig2.shaderSubgroupShuffleAvailable = features & (1 << 4);
        glConfig2.shaderSubgroupShuffleRelativeAvailable = features & (1 << 5);
        glConfig2.shaderSubgroupQuadAvailable = features & (1 << 7);
        auto yes = [](bool b) { return b ? "yes" : "no"; };
        Log::Notice("Supported subgroup extensions: basic: %s, vote: %s, arithmetic: %s, ballot: %s, shuffle: %s, "
                    "shuffle_relative: %s, quad: %s", yes(glConfig2.shaderSubgroupBasicAvailable),
                    yes(glConfig2.shaderSubgroupVoteAvailable), yes(glConfig2.shaderSubgroupArithmeticAvailable),
                    yes(glConfig2.shaderSubgroupBallotAvailable), yes(glConfig2.shaderSubgroupShuffleAvailable),
                    yes(glConfig2.shaderSubgroupShuffleRelativeAvailable), yes(glConfig2.shaderSubgroupQuadAvailable));
    }

    // GL keeps an error flag until it is read, so a check at the end still notices errors raised
    // by earlier calls in this function.
    GL_CheckErrors();
}

} // namespace

// The range check covers enum values that have no entry in the table, so a log line gets a
// placeholder text and no read goes past the array.
const char* GetGLDriverVendorName(GLDriverVendor vendor) {
    int index = int(vendor);
    if (index < 0 || index >= int(std::size(driverVendorNames))) return "OutOfRange";
    return driverVendorNames[index];
}

const char* GetGLHardwareVendorName(GLHardwareVendor vendor) {
    int index = int(vendor);
    if (index < 0 || index >= int(std::size(hardwareVendorNames))) return "OutOfRange";
    return hardwareVendorNames[index];
}

// Works from the surest evidence to the weakest and stops at the first answer: exact vendor names,
// special vendor and renderer pairs, Mesa renderer prefixes, then signs of Mesa followed by a
// hardware search. It reads only its argument and touches no GL state, so it can run without a
// context. What cannot be identified stays UNKNOWN.
GLVendors GLimp_DetectVendors(const GLVendorStrings& strings) {
    GLVendors result;
    for (const VendorRow& row : vendorTable) {
        if (strings.vendor == row.vendor) return {row.driver, row.hardware};
    }
    // This vendor name is shared, so the renderer decides: one starting with "SWR " is a software
    // rasterizer and its driver stays UNKNOWN, while any other is Mesa on Intel hardware.
    if (strings.vendor == "Intel Corporation") {
        if (Str::StartsWith(strings.renderer, "SWR ")) result.hardware = GLHardwareVendor::SOFTWARE;
        else result = {GLDriverVendor::MESA, GLHardwareVendor::INTEL};
        return result;
    }
    if (strings.vendor == "Microsoft Corporation" && Str::StartsWith(strings.renderer, "DRD12 ")) {
        return {GLDriverVendor::MESA, GLHardwareVendor::TRANSLATION};
    }
    for (const HardwareMatch& prefix : mesaRendererPrefixes) {
        if (Str::StartsWith(strings.renderer, prefix.text)) return {GLDriverVendor::MESA, prefix.hardware};
    }
    for (const char* name : mesaVendorNames) {
        if (strings.vendor == name) result.driver = GLDriverVendor::MESA;
    }
    // The version text can reveal Mesa when the vendor name is not in the list. The spaces require
    // a separate word inside the text, as in "4.6 (Core Profile) Mesa 23.1.0".
    if (strings.version.find(" Mesa ") != std::string::npos) result.driver = GLDriverVendor::MESA;
    // The driver is settled here and only the hardware is open. For vendor "Mesa" and renderer
    // "llvmpipe (LLVM 15.0)" no prefix fits, then the substring table finds "llvmpipe" and the
    // result is MESA with SOFTWARE. With no match the hardware stays UNKNOWN.
    if (result.driver == GLDriverVendor::MESA) {
        if (strings.vendor == "Intel") {
            result.hardware = GLHardwareVendor::INTEL;
            return result;
        }
        for (const HardwareMatch& prefix : mesaHardwareByPrefix) {
            if (Str::StartsWith(strings.renderer, prefix.text)) {
                result.hardware = prefix.hardware;
                return result;
            }
        }
        for (const HardwareMatch& part : mesaHardwareBySubstring) {
            if (strings.renderer.find(part.text) != std::string::npos) {
                result.hardware = part.hardware;
                return result;
            }
        }
        return result;
    }
    // Plain "Intel" is tested after the Mesa checks because Mesa uses that name too. Reaching this
    // line means that no sign of Mesa was found, so it is Intel's own driver.
    if (strings.vendor == "Intel") result = {GLDriverVendor::INTEL, GLHardwareVendor::INTEL};
    return result;
}

// Covers 24.1.0 to 24.1.6 and 24.2.0. For "4.6 Mesa 24.1.3" the text after "mesa 24." is "1.3",
// which splits into series "1." and digit '3', and the result is true. "24.2.1" gives false. match
// is written only when the answer is true.
bool GLimp_IsBuggyMesaBindless(const std::string& version, std::string& match) {
    std::string lower = Str::ToLower(version);
    size_t at = lower.find("mesa 24.");
    if (at == std::string::npos) return false;
    // 8 is the length of "mesa 24.". The remainder needs at least three characters, two for the
    // series and one for the digit, before rest[2] may be read.
    std::string rest = lower.substr(at + 8);
    if (rest.size() < 3) return false;
    std::string series = rest.substr(0, 2);
    char digit = rest[2];
    bool buggy = (series == "1." && digit >= '0' && digit <= '6') || (series == "2." && digit == '0');
    if (!buggy) return false;
    match = Str::Sprintf("%s%s%c", "Mesa 24.", series, digit);
    return true;
}

// Sets 360 uniform components aside and counts 16 for each bone. 1024 components leave 664, and
// 664 / 16 gives 41 bones. 256 is the upper limit, and 4111 / 16 still rounds down to 256.
// Skinning is available from 192 spare components, which is 12 bones; below that the count is
// returned but available is false.
SkinningLimits GLimp_SkinningLimits(int maxVertexUniforms, bool wanted) {
    int n = maxVertexUniforms - 360;
    // Values from -15 to -1 go on to the division, which truncates toward zero and gives 0 bones,
    // so the count never becomes negative.
    if (n < -15) return {0, false};
    if (n > 4111) return {256, wanted};
    return {n / 16, wanted && n > 191};
}

// Takes the name without "GL_", as GLimp_LoadExtension does. Before LoadExtensionList has run, the
// set is empty and the answer is false.
bool GLimp_ExtensionInList(const char* name) {
    return contextExtensions.count(std::string("GL_") + name) > 0;
}

bool GLimp_DebugOutputAvailable() {
    return GLEW_ARB_debug_output && GLimp_ExtensionInList("ARB_debug_output");
}

// Returns true only for an extension that is both present and wanted. A present but unwanted one
// is logged and enters neither the enabled nor the missing list. Absence is recorded even when the
// extension was not wanted, and with ExtFlag_REQUIRED it ends in Sys::Error, whatever wanted says.
bool GLimp_LoadExtension(int flags, bool available, const char* name, bool wanted) {
    // GLEW may claim an extension the context does not list; only the context's list counts.
    bool present = (available && GLimp_ExtensionInList(name)) || ((flags & ExtFlag_CORE) && glConfig2.glCoreProfile);
    if (present) {
        if (!wanted) {
            glConfigLogger.Notice("...ignoring optional extension GL_%s.", name);
            return false;
        }
        glConfigLogger.Notice((flags & ExtFlag_REQUIRED) ? "...using required extension GL_%s."
                                                         : "...using optional extension GL_%s.", name);
        AppendName(glConfig2.glEnabledExtensionsString, name);
        return true;
    }
    if (flags & ExtFlag_REQUIRED) Sys::Error("Missing required extension GL_%s.", name);
    glConfigLogger.Notice("...missing optional extension GL_%s.", name);
    AppendName(glConfig2.glMissingExtensionsString, name);
    return false;
}

// Kept apart from the latching of the extension switches because GLimp_SetMesaEnvironment reads
// some of these cvars, and that has to happen before a context exists.
void GLimp_LatchWorkarounds() {
    for (Cvar::CvarProxy* cvar : workarounds) Cvar::Latch(*cvar);
}

// Mesa reads these options from the environment when the driver starts, so this must run before
// the context is created. The last argument 1 replaces a value that is already set; a cvar that is
// off leaves the environment as it is.
void GLimp_SetMesaEnvironment() {
    if (workaround_forceS3tc.Get()) setenv("force_s3tc_enable", "true", 1);
    if (workaround_gma3FragmentShader.Get()) setenv("fragment_shader", "true", 1);
    if (workaround_gma3OcclusionQuery.Get()) setenv("stub_occlusion_query", "true", 1);
}

// Needs the vendors found by GLimp_DetectDriverAndExtensions. card doubles as working space in the
// loop and can hold the last name tried after a false result, so callers may use it only when the
// answer is true.
bool GLimp_IsHyperZBuggy(std::string& card) {
    // If the user has set R600_HYPERZ to any value, even an empty one, that choice stands and no
    // chip is reported.
    if (!workaround_rv600HyperZ.Get() || getenv("R600_HYPERZ")) return false;
    if (glConfig2.driverVendor != GLDriverVendor::MESA || glConfig2.hardwareVendor != GLHardwareVendor::ATI) return false;
    const char* chips[] = {"R600", "RV610", "RV630", "RV620", "RV635", "RV670"};
    for (const char* chip : chips) {
        card = std::string("AMD ") + chip;
        if (ContainsNoCase(glConfig.renderer_string, card)) return true;
    }
    return false;
}

// The order is fixed by what each step reads. LoadExtensionList picks its query by driverType,
// DetectClasses needs the hardware vendor, and GLimp_InitExtensions needs all of it. As the list
// is read before DetectClasses applies r_glForceDriver, a driver class forced there does not
// change how this call fetches the list.
void GLimp_DetectDriverAndExtensions() {
    GLVendorStrings strings{glConfig.vendor_string, glConfig.renderer_string, glConfig.version_string};
    GLVendors vendors = GLimp_DetectVendors(strings);
    glConfig2.driverVendor = vendors.driver;
    glConfig2.hardwareVendor = vendors.hardware;
    Log::Debug("Detected OpenGL hardware vendor: %s", GetGLHardwareVendorName(vendors.hardware));
    Log::Debug("Detected OpenGL driver vendor: %s", GetGLDriverVendorName(vendors.driver));
    LoadExtensionList();
    DetectClasses();
    GLimp_InitExtensions();
}
