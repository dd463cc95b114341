// The tessellator's entries for world faces, patch grids and triangle soups: an index range of the
// static world buffer when there is one, else the surface's own triangles written into the batch.
#include "renderer/assets/world/tr_world.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Appends the surface to the current batch. Its indexes count from its own first vertex, so each
// is raised by the number of vertices already there: with 100 in the batch, triangle 0, 1, 2 is
// written as 100, 101, 102.
void AddSurfaceTriangles(const worldVertex_t* verts, const srfTriangle_t* triangles, int numVerts, int numTriangles) {
    // Room is asked for before the counts are read, so that base and both write pointers come from
    // the batch as this call leaves it.
    Tess_CheckOverflow(numVerts, numTriangles * 3);
    uint32_t base = static_cast<uint32_t>(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    for (int t = 0; t < numTriangles; t++) {
        for (int k = 0; k < 3; k++) *index++ = base + static_cast<uint32_t>(triangles[t].indexes[k]);
    }
    shaderVertex_t* out = tess.verts + tess.numVertexes;
    for (int i = 0; i < numVerts; i++) {
        const worldVertex_t& in = verts[i];
        out[i].xyz[0] = in.xyz.x;
        out[i].xyz[1] = in.xyz.y;
        out[i].xyz[2] = in.xyz.z;
        std::memcpy(out[i].qtangents, in.qtangent, sizeof(in.qtangent));
        // One four-float attribute carries two coordinate sets: st in 0 and 1, the lightmap's in 2
        // and 3.
        out[i].texCoords[0] = in.st[0];
        out[i].texCoords[1] = in.st[1];
        out[i].texCoords[2] = in.lightmap[0];
        out[i].texCoords[3] = in.lightmap[1];
        std::memcpy(out[i].color, in.color, sizeof(in.color));
    }
    // The counts move last, because base and out were taken from the old values.
    tess.numIndexes += numTriangles * 3;
    tess.numVertexes += numVerts;
}

// The static range needs the surface kind's cvar and both buffers; lacking one, the vertices are
// copied.
template <typename S> void DrawWorldSurface(const S* s, const legacyCvar_t* useVBO) {
    if (useVBO->intValue && s->vbo && s->ibo) {
        Tess_DrawVBOSurface(s->vbo, s->ibo, s->numTriangles * 3, s->firstIndex);
        return;
    }
    AddSurfaceTriangles(s->verts, s->triangles, s->numVerts, s->numTriangles);
}

} // namespace

void Tess_SurfaceFace(void* surface) {
    GLimp_LogComment("--- Tess_SurfaceFace ---\n");
    DrawWorldSurface(static_cast<const faceSurface_t*>(surface), r_vboFaces);
}

void Tess_SurfaceGrid(void* surface) {
    GLimp_LogComment("--- Tess_SurfaceGrid ---\n");
    DrawWorldSurface(static_cast<const gridSurface_t*>(surface), r_vboCurves);
}

void Tess_SurfaceTriangles(void* surface) {
    GLimp_LogComment("--- Tess_SurfaceTriangles ---\n");
    DrawWorldSurface(static_cast<const triSurface_t*>(surface), r_vboTriangles);
}
