// Driver and hardware detection from GL strings, the buggy-driver matches, and the skinning limits.
#include <gtest/gtest.h>

#include "renderer/gl/sdl_glimp.h"

namespace {

// These tests feed literal strings and numbers to the detection functions and compare the results
// with tables, so they open no window or context. The vendor cases check driver and hardware
// separately, because one set of GL strings can name a different party for each. The later tests
// cover the release match, the bone arithmetic and the texts made for names and contexts.
TEST(GLimpVendorTest, DetectsDriverAndHardwareFromGLStrings) {
    struct Case {
        const char* vendor;
        const char* renderer;
        const char* version;
        GLDriverVendor driver;
        GLHardwareVendor hardware;
    };
    // Several rows carry two hints and fix which one wins. "DRD12 (NVIDIA)" and "zink (llvmpipe)"
    // count as TRANSLATION, not as the hardware in the brackets. The Radeon row mentions LLVM yet
    // stays ATI, so that word alone must not mean SOFTWARE. The SWR row has an UNKNOWN driver
    // although its version says Mesa. In the last three rows Mesa is recognised from the renderer,
    // then from the version, then not at all.
    const Case cases[] = {
        {"NVIDIA Corporation", "NVIDIA GeForce GTX 780/PCIe/SSE2", "4.6.0 NVIDIA 340.108", GLDriverVendor::NVIDIA,
         GLHardwareVendor::NVIDIA},
        {"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", GLDriverVendor::MESA,
         GLHardwareVendor::SOFTWARE},
        {"Mesa", "softpipe", "3.3 (Core Profile) Mesa 23.0.0", GLDriverVendor::MESA, GLHardwareVendor::SOFTWARE},
        {"Intel", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "4.6 (Core Profile) Mesa 24.1.3", GLDriverVendor::MESA,
         GLHardwareVendor::INTEL},
        {"Intel", "Intel(R) HD Graphics", "4.6.0 - Build 31.0", GLDriverVendor::INTEL, GLHardwareVendor::INTEL},
        {"Intel Corporation", "SWR (LLVM 12, 256 bits)", "3.3 Mesa", GLDriverVendor::UNKNOWN, GLHardwareVendor::SOFTWARE},
        {"Intel Corporation", "Intel Iris", "4.6 Mesa", GLDriverVendor::MESA, GLHardwareVendor::INTEL},
        {"Microsoft Corporation", "DRD12 (NVIDIA)", "4.1 Mesa", GLDriverVendor::MESA, GLHardwareVendor::TRANSLATION},
        {"X.Org", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", "4.6 Mesa 22.3.6", GLDriverVendor::MESA,
         GLHardwareVendor::ATI},
        {"AMD", "AMD Radeon", "4.6 Mesa", GLDriverVendor::MESA, GLHardwareVendor::ATI},
        {"ATI Technologies Inc.", "Radeon", "4.6.14761", GLDriverVendor::ATI, GLHardwareVendor::ATI},
        {"Broadcom", "V3D 4.2", "3.1 Mesa", GLDriverVendor::MESA, GLHardwareVendor::BROADCOM},
        {"Collabora Ltd", "zink (llvmpipe)", "4.6 Mesa", GLDriverVendor::MESA, GLHardwareVendor::TRANSLATION},
        {"Collabora Ltd", "Mali-G52 (Panfrost)", "3.1 Mesa", GLDriverVendor::MESA, GLHardwareVendor::ARM},
        {"Someone", "Mesa DRI nv50", "2.1", GLDriverVendor::MESA, GLHardwareVendor::NVIDIA},
        {"Someone", "Thing", "2.1 Mesa 9.0", GLDriverVendor::MESA, GLHardwareVendor::UNKNOWN},
        {"Someone", "Thing", "2.1", GLDriverVendor::UNKNOWN, GLHardwareVendor::UNKNOWN},
    };
    for (const Case& c : cases) {
        GLVendors vendors = GLimp_DetectVendors({c.vendor, c.renderer, c.version});
        EXPECT_EQ(vendors.driver, c.driver) << c.vendor << " / " << c.renderer;
        EXPECT_EQ(vendors.hardware, c.hardware) << c.vendor << " / " << c.renderer;
    }
}

TEST(GLimpVendorTest, BuggyMesaBindlessReleases) {
    struct Case {
        const char* version;
        bool buggy;
        const char* match;
    };
    // The match is by exact release: 24.1.3 is listed, while 24.1.7 and 24.2.1 are not. A suffix
    // such as "-devel" is left out of the match, and a lower-case "mesa" is found but reported as
    // "Mesa". An unfinished number like "24." matches nothing.
    const Case cases[] = {
        {"4.6 (Core Profile) Mesa 24.1.3", true, "Mesa 24.1.3"},
        {"4.6 (Core Profile) Mesa 24.1.0-devel", true, "Mesa 24.1.0"},
        {"4.6 (Core Profile) mesa 24.2.0", true, "Mesa 24.2.0"},
        {"4.6 (Core Profile) Mesa 24.1.7", false, ""},
        {"4.6 (Core Profile) Mesa 24.2.1", false, ""},
        {"4.6 (Core Profile) Mesa 23.1.3", false, ""},
        {"4.6 (Core Profile) Mesa 24.", false, ""},
    };
    for (const Case& c : cases) {
        // A fresh string for each case keeps the match of an earlier row from leaking into one
        // that expects none.
        std::string match;
        EXPECT_EQ(GLimp_IsBuggyMesaBindless(c.version, match), c.buggy) << c.version;
        EXPECT_EQ(match, c.match) << c.version;
    }
}

TEST(GLimpVendorTest, SkinningBonesFromVertexUniforms) {
    struct Case {
        int uniforms;
        bool wanted;
        int bones;
        bool available;
    };
    // Bones are (uniforms - 360) / 16 in integer division, capped at 256: 4096 gives 3736 / 16 =
    // 233, and 16384 gives 1001, cut to 256. Skinning is available only when it is wanted and at
    // least 12 bones fit. The second row shows that the bone count is still filled in when
    // skinning is not wanted.
    const Case cases[] = {
        {4096, true, 233, true},   // (4096 - 360) / 16
        {4096, false, 233, false},
        {16384, true, 256, true},  // above 4111 over the base: the cap
        {344, true, -1, false},    // n = -16: no skinning at all
        {345, true, 0, false},     // n = -15 still computes, toward zero
        {551, true, 11, false},    // n = 191: not enough
        {552, true, 12, true},     // n = 192
    };
    for (const Case& c : cases) {
        SkinningLimits limits = GLimp_SkinningLimits(c.uniforms, c.wanted);
        // The -1 in the table is the plain quotient of -16 / 16. The function must report 0 bones
        // there, not a negative count.
        if (c.bones >= 0) EXPECT_EQ(limits.bones, c.bones) << c.uniforms;
        else EXPECT_EQ(limits.bones, 0) << c.uniforms;
        EXPECT_EQ(limits.available, c.available) << c.uniforms;
    }
}

TEST(GLimpVendorTest, VendorNamesAndOutOfRange) {
    EXPECT_STREQ(GetGLHardwareVendorName(GLHardwareVendor::SOFTWARE), "Software rasterizer");
    EXPECT_STREQ(GetGLHardwareVendorName(GLHardwareVendor::NVIDIA), "Nvidia");
    // Values outside the enumeration are cast in, at both ends for the driver. The name lookup has
    // to check the range before it indexes anything, and a new named value at 8 or 5 would mean
    // moving these numbers.
    EXPECT_STREQ(GetGLHardwareVendorName(GLHardwareVendor(8)), "OutOfRange");
    EXPECT_STREQ(GetGLDriverVendorName(GLDriverVendor::MESA), "Mesa");
    EXPECT_STREQ(GetGLDriverVendorName(GLDriverVendor(5)), "OutOfRange");
    EXPECT_STREQ(GetGLDriverVendorName(GLDriverVendor(-1)), "OutOfRange");
}

TEST(GLimpVendorTest, ContextDescriptionText) {
    // The last field, the colour depth, comes first in the text, followed by major and minor
    // version and the profile.
    EXPECT_EQ(GLimp_ContextDescription({3, 2, glProfile::CORE, 24}), "24-bit OpenGL 3.2 core");
    EXPECT_EQ(GLimp_ContextDescription({2, 1, glProfile::COMPATIBILITY, 16}), "16-bit OpenGL 2.1 compatibility");
}

} // namespace
