// Dynamic lights in a bspwriter map: the surfaces each light touches become interactions carrying
// the light's scissor, lights that light nothing are dropped, a light outside the visible world
// still gets a sane scissor, and the frame's interactions stop at their limit instead of wrapping.
#include "LogCapture.h"
#include "frame/scene/SceneView.h"
#include "assets/world/WorldFixture.h"

extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;

namespace WorldTest {
namespace {

// Room 0 (0..128) sees only itself; room 1 (128..256) sees both.
BspWriter::BspData LitRooms() {
    BspWriter::Scene scene = TwoRooms();
    scene.faces = true;
    return BspWriter::Build(scene);
}

class LightInteractions : public World {
protected:
    void SetUp() override {
        World::SetUp();
        realtime = glConfig2.realtimeLighting;
        glConfig2.realtimeLighting = true;
        // The legacy light renderer builds interactions; the tiled one uploads lights whole.
        Cvar::SetValue("r_realtimeLightingRenderer", "0");
        Cvar::Latch(r_realtimeLightingRenderer);
        ASSERT_EQ(Load(LitRooms()), std::nullopt);
    }
    void TearDown() override {
        glConfig2.realtimeLighting = realtime;
        Cvar::SetValue("r_realtimeLightingRenderer", "1");
        Cvar::Latch(r_realtimeLightingRenderer);
        World::TearDown();
    }

    // One frame seen from the point along the yaw with the lights (origin, radius, flags) added.
    void Render(Vec3f eye, float yaw, const std::vector<std::pair<Vec3f, float>>& lights, int flags = 0) {
        SceneView::Frame(*re, 320, 240, 0, [&] {
            for (const auto& [origin, radius] : lights) {
                const float o[3] = {origin.x, origin.y, origin.z};
                re->AddLightToScene(o, radius, 1, 1, 1, 1, 0, flags);
            }
        }, eye, yaw);
    }
    static trRefLight_t& Light(int i) { return tr.refdef.lights[i]; }
    static std::vector<interaction_t*> Interactions(const trRefLight_t& light) {
        std::vector<interaction_t*> list;
        for (interaction_t* ia = light.firstInteraction; ia && list.size() < 100000; ia = ia->next) list.push_back(ia);
        return list;
    }

    bool realtime = false;
};

TEST_F(LightInteractions, ALightNearAWallLightsTheSurfacesItReaches) {
    // From the east end of room 0 looking west at a light 20 units from the west wall.
    Render({120, 64, 32}, 180, {{{20, 64, 32}, 40}});
    trRefLight_t& light = Light(0);
    const std::vector<interaction_t*> list = Interactions(light);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(int(list.size()), light.numInteractions);
    EXPECT_EQ(tr.viewParms.numInteractions, light.numInteractions);

    // Inside the viewport and smaller than it: the light covers the left part of the picture only.
    const viewParms_t& view = tr.viewParms;
    EXPECT_GE(light.scissor[0], view.viewportX);
    EXPECT_LE(light.scissor[2], view.viewportX + view.viewportWidth);
    EXPECT_LT(light.scissor[0], light.scissor[2]);
    EXPECT_LT(light.scissor[1], light.scissor[3]);
    EXPECT_LT((light.scissor[2] - light.scissor[0]) * (light.scissor[3] - light.scissor[1]),
              view.viewportWidth * view.viewportHeight);

    bool westWall = false;
    int previousSort = -1;
    for (const interaction_t* ia : list) {
        const auto* surface = reinterpret_cast<const srfGeneric_t*>(ia->surface);
        EXPECT_TRUE(BoundsIntersect(surface->mins, surface->maxs, light.worldBounds.mins, light.worldBounds.maxs));
        EXPECT_EQ(ia->light, &light);
        EXPECT_EQ(ia->entity, &tr.worldEntity);
        EXPECT_EQ(ia->type & IA_LIGHT, IA_LIGHT);
        EXPECT_EQ(ia->scissorX, light.scissor[0]);
        EXPECT_EQ(ia->scissorWidth, light.scissor[2] - light.scissor[0]);
        EXPECT_EQ(ia->scissorHeight, light.scissor[3] - light.scissor[1]);
        EXPECT_GE(ia->shaderSortedIndex, previousSort);
        previousSort = ia->shaderSortedIndex;
        if (surface->maxs.x <= 1.0f && surface->mins.x >= -1.0f) westWall = true;
    }
    EXPECT_TRUE(westWall);
    // The far east wall of room 1 is out of reach.
    for (const interaction_t* ia : list) EXPECT_LT(reinterpret_cast<const srfGeneric_t*>(ia->surface)->mins.x, 61.0f);
}

TEST_F(LightInteractions, ALightOutsideTheVisibleWorldIsDroppedWithTheWholeViewportAsScissor) {
    // Room 0 does not see room 1: the light there is in the frustum but lights nothing visible.
    Render({64, 64, 32}, 0, {{{200, 64, 32}, 30}});
    trRefLight_t& light = Light(0);
    EXPECT_EQ(light.numInteractions, 0);
    EXPECT_EQ(light.firstInteraction, nullptr);
    const viewParms_t& view = tr.viewParms;
    EXPECT_EQ(light.scissor[0], view.viewportX);
    EXPECT_EQ(light.scissor[1], view.viewportY);
    EXPECT_EQ(light.scissor[2], view.viewportX + view.viewportWidth);
    EXPECT_EQ(light.scissor[3], view.viewportY + view.viewportHeight);
}

TEST_F(LightInteractions, ARestrictedInverseLightWithoutEntitiesBecomesAWideProjectedLight) {
    Render({120, 64, 32}, 180, {{{20, 64, 32}, 40}}, 1 | 2);
    const trRefLight_t& light = Light(0);
    EXPECT_EQ(light.rlType, RL_PROJ);
    EXPECT_NEAR(std::sqrt(DotProduct(light.projRight, light.projRight)), 346406.7f, 5.0f);
    EXPECT_NEAR(std::sqrt(DotProduct(light.projUp, light.projUp)), 346406.7f, 5.0f);
    EXPECT_NEAR(std::sqrt(DotProduct(light.projTarget, light.projTarget)), 40.0f, 1e-3f);
}

TEST_F(LightInteractions, TheFrameStopsAddingInteractionsAtItsLimit) {
    Render({120, 64, 32}, 180, {{{20, 64, 32}, 40}});
    trRefLight_t& light = Light(0);
    interaction_t* lastBefore = light.lastInteraction;
    const uint16_t countBefore = light.numInteractions;
    ASSERT_NE(lastBefore, nullptr);
    shader_t* shader = lastBefore->shader;

    TestSupport::CapturedLog log;
    sceneCounters.numInteractions = MAX_INTERACTIONS - 1;
    EXPECT_TRUE(R_AddLightInteraction(&light, lastBefore->surface, shader, CUBESIDE_CLIPALL, IA_LIGHT));
    EXPECT_EQ(light.lastInteraction, &backEndData[tr.smpFrame]->interactions[MAX_INTERACTIONS - 1]);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(R_AddLightInteraction(&light, lastBefore->surface, shader, CUBESIDE_CLIPALL, IA_LIGHT));
    EXPECT_EQ(sceneCounters.numInteractions, MAX_INTERACTIONS);
    EXPECT_EQ(light.numInteractions, countBefore + 1);
    EXPECT_EQ(log.Count("too many interactions"), 1);
    // The first slots, which the light's own list starts with, were left alone.
    EXPECT_EQ(light.firstInteraction->light, &light);
    sceneCounters.numInteractions = 0;
}

TEST_F(LightInteractions, WithShadowMapsSurfacesAlsoCastShadowsIntoTheCubeSidesTheyTouch) {
    const bool shadowMapping = glConfig2.shadowMapping;
    glConfig2.shadowMapping = true;
    Cvar_Set("r_realtimeLightingCastShadows", "1");

    Render({120, 64, 32}, 180, {{{20, 64, 32}, 40}});
    const trRefLight_t& light = Light(0);
    ASSERT_GT(light.numInteractions, 0);
    EXPECT_GE(light.shadowLOD, 1);
    EXPECT_LE(light.shadowLOD, 4);
    bool sawFloor = false;
    for (const interaction_t* ia : Interactions(light)) {
        EXPECT_EQ(ia->type, IA_DEFAULT);
        const auto* surface = reinterpret_cast<const srfGeneric_t*>(ia->surface);
        if (surface->maxs.z > 1.0f || surface->maxs.x < 100.0f) continue;
        // The floor lies wholly below the light: it casts into the -z cube side, not the +z one.
        sawFloor = true;
        EXPECT_EQ(ia->cubeSideBits & 16, 0);
        EXPECT_EQ(ia->cubeSideBits & 32, 32);
    }
    EXPECT_TRUE(sawFloor);

    // A light whose surfaces are all outside the visible set only casts shadows there: it is dropped
    // and its interactions are given back.
    const int before = sceneCounters.numInteractions;
    Render({64, 64, 32}, 0, {{{200, 64, 32}, 30}});
    EXPECT_EQ(Light(0).numInteractions, 0);
    EXPECT_EQ(sceneCounters.numInteractions, before);

    Cvar_Set("r_noShadowPyramids", "1");
    Render({120, 64, 32}, 180, {{{20, 64, 32}, 40}});
    for (const interaction_t* ia : Interactions(Light(0))) EXPECT_EQ(ia->cubeSideBits, CUBESIDE_CLIPALL);
    Cvar_Set("r_noShadowPyramids", "0");
    glConfig2.shadowMapping = shadowMapping;
}

TEST_F(LightInteractions, EntitiesWithoutALightGridGetTheFixedLight) {
    sceneDef_t refdef{};
    refdef.rdflags = RDF_NOWORLDMODEL;
    struct Case {
        int renderfx;
        float ambientRed;
    } cases[] = {{0, 64.0f / 255.0f}, {RF_MINLIGHT, 64.0f / 255.0f + 0.125f}};
    for (const Case& c : cases) {
        trRefEntity_t entity{};
        entity.e.renderfx = c.renderfx;
        R_SetupEntityLighting(&refdef, &entity, nullptr);
        EXPECT_TRUE(entity.lightingCalculated);
        EXPECT_FLOAT_EQ(entity.ambientLight.x, c.ambientRed);
        EXPECT_FLOAT_EQ(entity.ambientLight.z - entity.ambientLight.x, 32.0f / 255.0f);
        EXPECT_FLOAT_EQ(entity.directedLight.x, 1.0f);
        EXPECT_FLOAT_EQ(entity.directedLight.y, 232.0f / 255.0f);
        EXPECT_FLOAT_EQ(entity.lightDir.z, 0.6622660f);
        // Once per frame: a second call leaves the values.
        entity.e.renderfx = RF_MINLIGHT;
        R_SetupEntityLighting(&refdef, &entity, nullptr);
        EXPECT_FLOAT_EQ(entity.ambientLight.x, c.ambientRed);
    }

    // With the world's light grid the values come from the grid at the entity's origin.
    refdef.rdflags = 0;
    trRefEntity_t entity{};
    entity.e.origin = {64, 64, 32};
    R_SetupEntityLighting(&refdef, &entity, nullptr);
    float point[3] = {64, 64, 32}, ambient[3], directed[3], dir[3];
    ASSERT_EQ(R_LightForPoint(point, ambient, directed, dir), 1);
    EXPECT_FLOAT_EQ(entity.ambientLight.x, ambient[0]);
    EXPECT_FLOAT_EQ(entity.directedLight.y, directed[1]);
}

} // namespace
} // namespace WorldTest
