// The world walk of bspwriter maps: the visible set of the view's cluster with its five-slot cache,
// the area mask, frustum and face culling, and each surface once per view.
#include <algorithm>
#include <array>

#include "frame/scene/SceneView.h"
#include "RendererFixture.h"
#include "assets/world/WorldFixture.h"

namespace WorldTest {
namespace {

std::vector<surfaceType_t*> added;
void Collect(surfaceType_t* surface, shader_t*, int, int) { added.push_back(surface); }

class Traversal : public World {
protected:
    void SetUp() override {
        World::SetUp();
        worldView = {};
        worldView.addSurface = Collect;
        // Merged meshes would stand in for the surfaces the walk is checked by.
        R_SetCvarUnlatched(Cvar_Find("r_mergeLeafSurfaces"), "0");
    }
    void TearDown() override {
        R_SetCvarUnlatched(Cvar_Find("r_mergeLeafSurfaces"), "1");
        World::TearDown();
    }
    // The surface numbers one view at the point adds, in the order they come.
    std::vector<int> Walk(Vec3f origin) {
        added.clear();
        worldView.origin = origin;
        worldView.viewCount++;
        R_WalkWorld();
        std::vector<int> numbers;
        for (surfaceType_t* data : added) {
            for (int i = 0; i < renderState.world->numSurfaces; i++) {
                if (renderState.world->surfaces[i].data == data) numbers.push_back(i);
            }
        }
        return numbers;
    }
    static std::vector<int> Sorted(std::vector<int> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Appends a one-triangle surface of the type (shader 0, no fog, no lightmap) after the others.
dsurface_t& AppendTriangle(BspWriter::BspData& d, int type, std::array<Vec3f, 3> corners) {
    dsurface_t surface{};
    surface.surfaceType = type;
    surface.fogNum = -1;
    surface.lightmapNum = -1;
    surface.firstVert = static_cast<int>(d.drawVerts.size());
    surface.numVerts = 3;
    surface.firstIndex = static_cast<int>(d.drawIndexes.size());
    surface.numIndexes = 3;
    for (Vec3f p : corners) {
        drawVert_t v{};
        v.xyz[0] = p.x;
        v.xyz[1] = p.y;
        v.xyz[2] = p.z;
        d.drawVerts.push_back(v);
    }
    d.drawIndexes.insert(d.drawIndexes.end(), {0, 1, 2});
    d.surfaces.push_back(surface);
    return d.surfaces.back();
}

// Room 0 sees only itself, room 1 sees both; surface 0 is the patch in room 0, 1 the soup in room 1,
// 2 a soup across the door that both leaves list, 3 a face in room 1 looking up from z 40.
BspWriter::BspData Rooms() {
    BspWriter::Scene scene = TwoRooms();
    BspWriter::TriangleSoup door;
    door.vertices = {{120, 60, 4}, {136, 60, 4}, {136, 70, 4}};
    door.indexes = {0, 1, 2};
    scene.soups.push_back(door);
    BspWriter::BspData d = BspWriter::Build(scene);
    AppendTriangle(d, MST_PLANAR, {Vec3f{150, 10, 40}, Vec3f{200, 10, 40}, Vec3f{200, 60, 40}}).lightmapVecs[2][2] = 1;
    d.models[0].numSurfaces = static_cast<int>(d.surfaces.size());
    // The face goes into room 1's leaf list.
    for (dleaf_t& leaf : d.leafs) {
        if (leaf.cluster != 1) continue;
        d.leafSurfaces.insert(d.leafSurfaces.begin() + leaf.firstLeafSurface + leaf.numLeafSurfaces, 3);
        leaf.numLeafSurfaces++;
        for (dleaf_t& later : d.leafs) {
            if (later.firstLeafSurface > leaf.firstLeafSurface) later.firstLeafSurface++;
        }
        break;
    }
    return d;
}

TEST_F(Traversal, ThePVSAndTheAreaMaskChooseTheLeaves) {
    ASSERT_EQ(Load(Rooms()), std::nullopt);
    EXPECT_EQ(Sorted(Walk({64, 64, 32})), (std::vector<int>{0, 2}));
    EXPECT_EQ(Sorted(Walk({192, 64, 32})), (std::vector<int>{0, 1, 2, 3}));
    // The door soup is in both leaves and still comes once; the next view has it again.
    EXPECT_EQ(Sorted(Walk({192, 64, 32})), (std::vector<int>{0, 1, 2, 3}));

    uint8_t mask[32] = {0x01};  // area 0 hidden
    worldView.areaMask = mask;
    worldView.areaMaskModified = true;
    EXPECT_EQ(Sorted(Walk({192, 64, 32})), (std::vector<int>{1, 2, 3}));
    worldView.areaMaskModified = false;

    worldView.areaMask = nullptr;
    worldView.areaMaskModified = true;
    worldView.novis = true;
    EXPECT_EQ(Sorted(Walk({64, 64, 32})), (std::vector<int>{0, 1, 2, 3}));
    worldView.novis = false;
    // From inside the walls every open leaf is drawn.
    EXPECT_EQ(Sorted(Walk({64, 64, 200})), (std::vector<int>{0, 1, 2, 3}));
    worldView.areaMaskModified = false;

    worldView.drawWorld = false;
    EXPECT_TRUE(Walk({64, 64, 32}).empty());
}

TEST_F(Traversal, FiveClustersAreCachedAndTheSixthReusesASlot) {
    BspWriter::Scene scene;
    for (int i = 0; i < 6; i++) scene.rooms.push_back({{i * 64.0f, 0, 0}, {i * 64.0f + 64, 64, 64}, i, 0});
    scene.vis = BspWriter::VisMode::ALL;
    ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    worldView.showCluster = true;
    auto visit = [&](int room) { Walk({room * 64.0f + 32, 32, 32}); };
    for (int room : {0, 1, 0, 1, 2, 3, 4}) visit(room);
    EXPECT_EQ(lines.Count("update cluster:"), 5);
    visit(5);  // the sixth cluster takes the slot after the current one
    EXPECT_TRUE(lines.Contains("update cluster:5  area:0  index:1"));
    visit(1);
    EXPECT_TRUE(lines.Contains("found cluster:1  area:0  index:2"));
    EXPECT_EQ(lines.Count("update cluster:"), 6);
    visit(0);
    EXPECT_EQ(lines.Count("update cluster:"), 7);
}

TEST_F(Traversal, FrustumAndFacePlanesCull) {
    ASSERT_EQ(Load(Rooms()), std::nullopt);
    // One plane keeping x above 130: the patch and the door soup (x up to 136 still counts) remain on
    // either side of it as their boxes say.
    worldView.frustum[0].normal = {1, 0, 0};
    worldView.frustum[0].distance = 130;
    R_SetPlaneType(worldView.frustum[0]);
    for (int i = 1; i < 5; i++) {
        worldView.frustum[i].normal = {0, 0, 1};
        worldView.frustum[i].distance = -10000;
        R_SetPlaneType(worldView.frustum[i]);
    }
    EXPECT_EQ(Sorted(Walk({192, 64, 32.5f})), (std::vector<int>{1, 2, 3}));
    EXPECT_GT(worldView.counters.boxClip, 0) << "the door soup crosses the plane";
    worldView.nocull = true;
    EXPECT_EQ(Sorted(Walk({192, 64, 32})), (std::vector<int>{0, 1, 2, 3}));
    worldView.nocull = false;

    // The face at z 40 looks up; from 8 units below it still draws, from 8.01 it does not.
    std::vector<int> at8 = Walk({192, 64, 32});
    EXPECT_NE(std::find(at8.begin(), at8.end(), 3), at8.end());
    std::vector<int> past8 = Walk({192, 64, 31.99f});
    EXPECT_EQ(std::find(past8.begin(), past8.end(), 3), past8.end());
    worldView.facePlaneCull = false;
    std::vector<int> unculled = Walk({192, 64, 31.99f});
    EXPECT_NE(std::find(unculled.begin(), unculled.end(), 3), unculled.end());
}

// A brush model of two small soups, moved 400 units along x by its entity, seen from room 0 along +x:
// one soup lands in front of the view, the other far off to its left; the entity's box holds both.
TEST_F(Traversal, MovedBrushModelsCullEachSurface) {
    BspWriter::BspData d = BspWriter::Build(TwoRooms());
    dmodel_t model{{-320, 40, 0}, {-260, 640, 40}, static_cast<int32_t>(d.surfaces.size()), 2, 0, 0};
    for (Vec3f corner : {Vec3f{-300, 60, 20}, Vec3f{-300, 600, 20}}) {
        AppendTriangle(d, MST_TRIANGLE_SOUP, {corner, corner + Vec3f{0, 8, 0}, corner + Vec3f{0, 8, 8}});
    }
    d.models.push_back(model);
    ASSERT_EQ(Load(d), std::nullopt);
    re->EndRegistration();

    auto drawn = [&](Vec3f origin) {
        auto entity = [&] {
            refEntity_t e{};
            e.reType = RT_MODEL;
            e.hModel = RE_RegisterModel("*1");
            R_SetVec3(e.origin, origin);
            R_SetVec3(e.axis[0], {1, 0, 0});
            R_SetVec3(e.axis[1], {0, 1, 0});
            R_SetVec3(e.axis[2], {0, 0, 1});
            re->AddRefEntityToScene(&e);
        };
        SceneView::Frame(*re, glConfig.vidWidth, glConfig.vidHeight, 0, entity, {64, 64, 24}, 0);
        int n = tr.viewParms.numDrawSurfs;
        re->EndFrame(nullptr, nullptr);
        return n;
    };
    // Each soup gives the same number of draw surfaces (its depth pass among them).
    R_SetCvarUnlatched(Cvar_Find("r_drawworld"), "0");
    R_SetCvarUnlatched(Cvar_Find("r_nocull"), "1");
    int both = drawn({400, 0, 0});
    R_SetCvarUnlatched(Cvar_Find("r_nocull"), "0");
    EXPECT_GT(both, 0);
    EXPECT_EQ(drawn({400, 0, 0}) * 2, both);
    EXPECT_EQ(drawn({0, 0, 0}), 0);  // where the model's own box lies: behind the view
    R_SetCvarUnlatched(Cvar_Find("r_drawworld"), "1");
}

} // namespace
} // namespace WorldTest
