/*
 * Checks that the private X server yields a working 4.5 context whose pixels read back as cleared,
 * and that the server process ends with its object.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <csignal>

#include "GLContext.h"

namespace {

TEST(GLContextTest, ClearsAndReadsBackOnPrivateServer) {
    TestSupport::GLContext gl;
    ASSERT_TRUE(gl.Ok()) << gl.Error();
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_EQ(major * 10 + minor, 45);
    glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char rgba[4] = {};
    gl.ReadPixel(3, 3, rgba);
    // 0.08 * 255 = 20.4, stored as 20 in an 8-bit channel.
    EXPECT_EQ(rgba[0], 20);
    EXPECT_EQ(rgba[1], 20);
    EXPECT_EQ(rgba[2], 20);
    EXPECT_EQ(rgba[3], 255);
}

TEST(GLContextTest, ServerEndsWithItsObject) {
    pid_t pid;
    {
        TestSupport::XServer server;
        ASSERT_TRUE(server.Running()) << server.Error();
        pid = server.Pid();
        // Signal 0 delivers nothing and only tells whether the process exists.
        EXPECT_EQ(kill(pid, 0), 0);
    }
    EXPECT_NE(kill(pid, 0), 0); // reaped, so the pid no longer names a process of ours
}

} // namespace
