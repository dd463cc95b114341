// Sort keys of draw surfaces and the view's sort, without GL.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "renderer/frame/scene/tr_scene.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

TEST(DrawSurfSort, KeysPackShaderLightmapEntityFogAndOrder) {
    shader_t opaque{}, translucent{};
    opaque.sortedIndex = 3;
    opaque.sort = SS_OPAQUE;
    translucent.sortedIndex = 7;
    translucent.sort = SS_BLEND0;

    // The shader index fills the bits from 48 up, the entity number ten bits from bit 29, and the
    // submission index the low 16 bits. A smaller sortedIndex therefore wins before any other
    // field is compared.
    uint64_t key = R_DrawSurfKey(&opaque, 4, 12, 9, 0x1234);
    drawSurf_t surface{};
    surface.sort = key;
    EXPECT_EQ(key >> 48, 3u);
    EXPECT_EQ(surface.lightmapNum(), 4);
    EXPECT_EQ((key >> 29) & 0x3FF, 12u);
    EXPECT_EQ(surface.fogNum(), 9);
    EXPECT_EQ(key & 0xFFFF, 0x1234u);
    // No lightmap (-1) is 0 in the key; entity numbers wrap after 1023.
    surface.sort = R_DrawSurfKey(&opaque, -1, 1024, 0, 0);
    EXPECT_EQ(surface.lightmapNum(), -1);
    EXPECT_EQ((surface.sort >> 29) & 0x3FF, 0u);

    // Opaque surfaces keep submission order, translucent ones reverse it, index 0 included.
    EXPECT_LT(R_DrawSurfKey(&opaque, -1, 0, 0, 0), R_DrawSurfKey(&opaque, -1, 0, 0, 1));
    // The reversal has to be a complement, such as 65535 - index. A plain 16-bit negation would
    // leave 0 at 0 and sort the first translucent surface to the wrong end.
    EXPECT_GT(R_DrawSurfKey(&translucent, -1, 0, 0, 0), R_DrawSurfKey(&translucent, -1, 0, 0, 1));
    EXPECT_GT(R_DrawSurfKey(&translucent, -1, 0, 0, 1), R_DrawSurfKey(&translucent, -1, 0, 0, 65535));
}

TEST(DrawSurfSort, SortOrdersLikeTheStandardSortForEveryKeyShape) {
    // The fixed seed makes a failing key set repeat on the next run.
    std::mt19937_64 random(11);
    struct Case {
        const char* what;
        std::function<uint64_t(int)> key;
    } cases[] = {
        {"random", [&](int) { return random(); }},
        {"presorted", [](int i) { return uint64_t(i) << 16; }},
        {"reversed", [](int i) { return uint64_t(70000 - i) << 20; }},
        {"few shaders", [&](int i) { return (random() % 4) << 48 | uint64_t(i & 0xFFFF); }},
    };
    for (const Case& c : cases) {
        // Covers the empty array, a single record, odd and even counts, and a completely full
        // array.
        for (int count : {0, 1, 2, 17, 1000, MAX_DRAWSURFS}) {
            std::vector<drawSurf_t> surfaces{size_t(count)};
            for (int i = 0; i < count; i++) {
                surfaces[size_t(i)].sort = c.key(i);
                surfaces[size_t(i)].surface = reinterpret_cast<int*>(uintptr_t(i + 1) * 4);
            }
            std::vector<uint64_t> expected;
            for (const drawSurf_t& s : surfaces) expected.push_back(s.sort);
            // Only keys are compared, so records with equal keys may end up in either order.
            std::sort(expected.begin(), expected.end());
            R_SortDrawSurfs(surfaces.data(), count);
            for (int i = 0; i < count; i++) ASSERT_EQ(surfaces[size_t(i)].sort, expected[size_t(i)]) << c.what << " " << count << " at " << i;
        }
    }
}

TEST(DrawSurfSort, DepthCompanionsFollowTheirRecords) {
    std::vector<drawSurf_t> surfaces(3);
    surfaces[0].sort = 30;
    surfaces[1].sort = 10;
    surfaces[2].sort = 20;
    surfaces[2].isDepthSurface = true;
    // The link points into the array being sorted, so moving the records must also rewrite it. Key
    // 20 moves from slot 2 to slot 1 and key 30 from slot 0 to slot 2, so the link must then name
    // slot 1.
    surfaces[0].depthSurface = &surfaces[2];
    R_SortDrawSurfs(surfaces.data(), 3);
    EXPECT_EQ(surfaces[2].sort, 30u);
    ASSERT_EQ(surfaces[2].depthSurface, &surfaces[1]);
    EXPECT_TRUE(surfaces[1].isDepthSurface);
}

} // namespace
