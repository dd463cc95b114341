// World surfaces of bspwriter maps: faces and soups with their texture-coordinate shift, patches and
// their subdivision and stitching, and the static world buffer with merged leaf surfaces.
#include "RendererFixture.h"
#include "WorldFixture.h"

namespace WorldTest {
namespace {

// The normal points along +z and the colour is opaque white; fields not set here stay zero, so
// tests pass only position and texture coordinates.
drawVert_t Vert(float x, float y, float z, float s = 0, float t = 0) {
    drawVert_t v{};
    v.xyz[0] = x;
    v.xyz[1] = y;
    v.xyz[2] = z;
    v.st[0] = s;
    v.st[1] = t;
    v.normal[2] = 1;
    for (uint8_t& c : v.color) c = 255;
    return v;
}

// Appends a surface of that kind with its own vertexes and indexes; its number.
int AddSurface(BspWriter::BspData& d, int kind, const std::vector<drawVert_t>& verts, const std::vector<int>& indexes, int shader = 3) {
    dsurface_t s{};
    s.shaderNum = shader;
    s.fogNum = -1;
    s.surfaceType = kind;
    // Both start offsets are read before the vectors grow, so they are the old sizes. The indexes
    // count from the surface's own first vertex: each caller starts again at 0, however much the
    // map already holds.
    s.firstVert = static_cast<int>(d.drawVerts.size());
    s.numVerts = static_cast<int>(verts.size());
    s.firstIndex = static_cast<int>(d.drawIndexes.size());
    s.numIndexes = static_cast<int>(indexes.size());
    s.lightmapNum = -1;
    s.lightmapVecs[2][2] = 1;
    d.drawVerts.insert(d.drawVerts.end(), verts.begin(), verts.end());
    d.drawIndexes.insert(d.drawIndexes.end(), indexes.begin(), indexes.end());
    d.surfaces.push_back(s);
    return static_cast<int>(d.surfaces.size()) - 1;
}

// The cast is unchecked, so T must match the surface type stored at the start of the data. Call it
// again after each Load, since the pointer belongs to the world that was current then.
template <typename T> T* Data(int surface) { return reinterpret_cast<T*>(renderState.world->surfaces[surface].data); }

// Sets the value at once, so the next Load sees it. It stays set for later loads, which is why
// tests put the usual value back when they are done.
void SetLatched(const char* name, const char* value) { R_SetCvarUnlatched(Cvar_Find(name), value); }

TEST_F(World, FacesAndSoupsShiftTextureCoordinatesPerGroup) {
    BspWriter::BspData d = BspWriter::Build(TwoRooms());
    // Two separate quads at s 10..11 and 20..21 in one soup.
    int soup = AddSurface(d, MST_TRIANGLE_SOUP,
                          {Vert(0, 0, 0, 10, 0), Vert(1, 0, 0, 11, 0), Vert(1, 1, 0, 11, 1), Vert(0, 1, 0, 10, 1),
                           Vert(5, 0, 0, 20, 0), Vert(6, 0, 0, 21, 0), Vert(6, 1, 0, 21, 1), Vert(5, 1, 0, 20, 1), Vert(99, 99, 99)},
                          {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    // These coordinates already lie between 0 and 1, so the face must keep its 0.2 unchanged.
    int face = AddSurface(d, MST_PLANAR, {Vert(0, 0, 16, 0.2f, 0.2f), Vert(8, 0, 16, 0.8f, 0.2f), Vert(8, 8, 16, 0.8f, 0.8f)}, {0, 1, 2});
    // Two indexes make no whole triangle, yet the surface must still get bounds and a plane.
    int shortFace = AddSurface(d, MST_PLANAR, {Vert(0, 0, 32), Vert(4, 0, 32)}, {0, 1});
    d.shaders[3].surfaceFlags = 0x80;  // no-draw: soups skip, faces are built anyway
    int noDraw = AddSurface(d, MST_TRIANGLE_SOUP, {Vert(0, 0, 0), Vert(1, 0, 0), Vert(1, 1, 0)}, {0, 1, 2});
    d.shaders[3].surfaceFlags = 0;
    // The flagged copy becomes shader 4, provided the map had exactly four shaders before. Only
    // the two no-draw surfaces use it; the others keep shader 3 with its flags cleared.
    d.shaders.push_back(d.shaders[3]);
    d.shaders.back().surfaceFlags = 0x80;
    d.surfaces[noDraw].shaderNum = 4;
    int noDrawFace = AddSurface(d, MST_PLANAR, {Vert(0, 0, 0), Vert(1, 0, 0), Vert(1, 1, 0)}, {0, 1, 2}, 4);
    ASSERT_EQ(Load(d), std::nullopt);
    // The patch and one of the soups come from TwoRooms. The third soup counted is the no-draw
    // one, which is counted although it ends up skipped.
    EXPECT_TRUE(lines.Contains("...loaded 3 faces, 1 meshes, 3 trisurfs, 0 flares 0 foliages"));

    auto* tri = Data<triSurface_t>(soup);
    ASSERT_EQ(tri->surfaceType, SF_TRIANGLES);
    // The quads must move separately, by 10 and by 20. One shift for the whole soup would leave
    // one of them 10 away from the unit range. Vertex 8 is left out because no index uses it.
    for (int i = 0; i < 8; i++) {
        EXPECT_GE(tri->verts[i].st[0], 0) << i;
        EXPECT_LE(tri->verts[i].st[0], 1) << i;
    }
    // The bounds cover the referenced vertexes only.
    EXPECT_EQ(tri->maxs, (Vec3f{6, 1, 0}));

    auto* f = Data<faceSurface_t>(face);
    ASSERT_EQ(f->surfaceType, SF_FACE);
    EXPECT_FLOAT_EQ(f->verts[0].st[0], 0.2f);
    EXPECT_EQ(f->plane.normal, (Vec3f{0, 0, 1}));
    EXPECT_EQ(f->plane.distance, 16);
    EXPECT_EQ(f->plane.type, 2);

    auto* s = Data<faceSurface_t>(shortFace);
    EXPECT_EQ(s->numTriangles, 0);
    // The two points run from x 0 to x 4, so the centre is x 2 and the radius half the length.
    EXPECT_EQ(s->origin, (Vec3f{2, 0, 32}));
    EXPECT_EQ(s->radius, 2);
    EXPECT_EQ(s->plane.distance, 32);

    EXPECT_EQ(*renderState.world->surfaces[noDraw].data, SF_SKIP);
    EXPECT_EQ(*renderState.world->surfaces[noDrawFace].data, SF_FACE);
}

TEST_F(World, PatchesSubdivideByCurvatureAndFlip) {
    // Control points lie 16 apart in x and 8 apart in y, on a base height of 8. Odd columns and
    // rows are the middle points of the curve spans, so raising them by bumpX or bumpY bends the
    // patch along that axis.
    auto patch = [](int width, int height, float bumpX, float bumpY) {
        BspWriter::Patch p;
        p.width = width;
        p.height = height;
        for (int j = 0; j < height; j++) {
            for (int i = 0; i < width; i++) {
                p.points.push_back({i * 16.0f + 8, j * 8.0f + 8, (i % 2 ? bumpX : 0.0f) + (j % 2 ? bumpY : 0.0f) + 8});
            }
        }
        return p;
    };
    // Flat spans lose their middle points; curved ones stay while they deviate less than r_subdivisions.
    BspWriter::Scene scene = TwoRooms();
    // With no bumps both middle lines go, and the 3 by 3 control points shrink to the four
    // corners, which make two triangles.
    scene.patches = {patch(3, 3, 0, 0)};
    ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    auto* grid = Data<gridSurface_t>(0);
    ASSERT_EQ(grid->surfaceType, SF_GRID);
    EXPECT_EQ(grid->width, 2);
    EXPECT_EQ(grid->height, 2);
    EXPECT_EQ(grid->numTriangles, 2);

    // Taller than wide: transposed, then every row reversed.
    SetLatched("r_subdivisions", "1000");
    // The limit of 1000 prevents refinement, while the bumps keep the middle points, so the grid
    // has exactly the 9 by 3 control points. Rows run from y 8 to y 72, and the reversal puts y 72
    // first.
    scene.patches = {patch(3, 9, 40, 20)};
    ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    SetLatched("r_subdivisions", "4");
    grid = Data<gridSurface_t>(0);
    EXPECT_EQ(grid->width, 9);
    EXPECT_EQ(grid->height, 3);
    EXPECT_EQ(grid->numTriangles, 2 * 8 * 2);
    EXPECT_EQ(grid->verts[0].xyz.x, 8);
    EXPECT_EQ(grid->verts[0].xyz.y, 72);

    // A strongly curved patch is refined until each span deviates by at most r_subdivisions.
    scene.patches = {patch(3, 3, 100, 0)};
    ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
    grid = Data<gridSurface_t>(0);
    // One split is enough. Each half then covers 16 in x and 50 in z, and its middle lies 12.5
    // above the chord, which is about 3.8 measured square to it and so under the limit of 4.
    EXPECT_EQ(grid->width, 5);
    float top = -1e9f;
    for (int i = 0; i < grid->numVerts; i++) top = std::max(top, grid->verts[i].xyz.z);
    EXPECT_NEAR(top, 8 + 50, 4);  // the curve peaks at half the control bump
}

TEST_F(World, StitchingClosesTheCrackOfAFinerNeighbour) {
    BspWriter::Scene scene = TwoRooms();
    BspWriter::Patch bumped, flat;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) {
            // The patches share the edge at x 64. Only the centre of the first is raised, so that
            // edge is straight, but the first patch keeps its middle row and has a vertex at y 64
            // which the flattened neighbour lacks.
            bumped.points.push_back({i * 32.0f, j * 64.0f, (i == 1 && j == 1) ? 60.0f : 0.0f});
            flat.points.push_back({64 + i * 32.0f, j * 64.0f, 0});
        }
    }
    scene.patches = {bumped, flat};
    SetLatched("r_subdivisions", "1000");
    for (const char* stitch : {"1", "0"}) {
        SCOPED_TRACE(stitch);
        SetLatched("r_stitchCurves", stitch);
        ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
        auto* grid = Data<gridSurface_t>(1);
        if (stitch[0] == '1') {
            EXPECT_TRUE(lines.Contains("stitched 1 LoD cracks"));
            // The flat patch has 2 by 2 vertexes, and stitching adds one line of two to meet the
            // neighbour's middle vertex.
            EXPECT_EQ(grid->width * grid->height, 6);
        } else {
            // This relies on the captured lines no longer holding the message from the first pass.
            EXPECT_FALSE(lines.Contains("stitched"));
            EXPECT_EQ(grid->width * grid->height, 4);
        }
    }
    SetLatched("r_stitchCurves", "1");
    SetLatched("r_subdivisions", "4");
}

TEST_F(World, StaticBufferMergesSurfacesOfALeaf) {
    BspWriter::Scene scene = TwoRooms();
    BspWriter::TriangleSoup second;
    // The triangle lies in the same room as the soup of TwoRooms, so both fall into the leaf
    // looked up below.
    second.vertices = {{140, 80, 4}, {200, 80, 4}, {200, 120, 4}};
    second.indexes = {0, 1, 2};
    scene.soups.push_back(second);
    for (const char* merge : {"1", "0"}) {
        SCOPED_TRACE(merge);
        SetLatched("r_mergeLeafSurfaces", merge);
        ASSERT_EQ(Load(BspWriter::Build(scene)), std::nullopt);
        world_t* w = renderState.world;
        ASSERT_NE(w->vbo, nullptr);
        // The flat patch gives 4 vertexes and 2 triangles, and each soup 3 vertexes and 1
        // triangle. Merging must not change these totals.
        EXPECT_EQ(w->vbo->vertexesNum, 4 + 3 + 3);
        EXPECT_EQ(w->ibo->indexesNum, 3 * (2 + 1 + 1));
        const worldNode_t* leaf = R_PointInLeaf({192, 64, 32});
        std::vector<int> kinds;
        for (int i = 0; i < leaf->numMarkSurfaces; i++) kinds.push_back(*w->viewSurfaces[leaf->firstMarkSurface + i]->data);
        if (merge[0] == '1') {
            EXPECT_TRUE(lines.Contains("Processed 3 surfaces into 1 merged, 1 unmerged"));
            // The leaf keeps its two mark slots, and both now lead to a merged mesh instead of a
            // soup. The one surface left unmerged is the patch.
            EXPECT_EQ(kinds, (std::vector<int>{SF_VBO_MESH, SF_VBO_MESH}));
            auto* mesh = reinterpret_cast<vboMeshSurface_t*>(w->viewSurfaces[leaf->firstMarkSurface]->data);
            EXPECT_EQ(mesh->numIndexes, 6);
            EXPECT_EQ(mesh->numVerts, 6);
        } else {
            EXPECT_EQ(kinds, (std::vector<int>{SF_TRIANGLES, SF_TRIANGLES}));
        }
        // Surface 0 is the patch and the rest are soups, hence the two casts. The original
        // surfaces must point at the shared buffer even when the leaf shows a merged mesh in their
        // place.
        EXPECT_EQ(reinterpret_cast<gridSurface_t*>(w->surfaces[0].data)->vbo, w->vbo);
        for (int i = 1; i < w->numSurfaces; i++) EXPECT_EQ(reinterpret_cast<triSurface_t*>(w->surfaces[i].data)->vbo, w->vbo);
        for (int i = 0; i < w->numSurfaces; i++) EXPECT_EQ(w->surfaces[i].viewCount, -1);
    }
    SetLatched("r_mergeLeafSurfaces", "1");
}

} // namespace
} // namespace WorldTest
