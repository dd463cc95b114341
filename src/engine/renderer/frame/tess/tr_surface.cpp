// Surface tessellation: the surface table and the entries for bad and skipped surfaces, scene
// polygons, sprites, flares and static-buffer meshes, and the autosprite deforms.
#include <cmath>
#include <cstring>

#include "renderer/assets/tr_tangent.h"
#include "renderer/frame/tess/tr_tess.h"

// Entries of the world surfaces are in world/, those of models in tr_surface_models.cpp.
void Tess_SurfaceFace(void*);
void Tess_SurfaceGrid(void*);
void Tess_SurfaceTriangles(void*);
void Tess_SurfaceMDV(void*);
void Tess_SurfaceMD5(void*);
void Tess_SurfaceIQM(void*);
void Tess_SurfaceVBOMD5Mesh(void*);
void Tess_SurfaceVBOMDVMesh(void*);

namespace {

constexpr float BYTE_TO_UNIT = 0.003921569f;

// Per-vertex sums for Tess_SurfacePolychain, which clears the first n entries before it adds to
// them. They are shared static storage, so two polygons cannot be built at once, and n must not
// exceed SHADER_MAX_VERTEXES.
Vec3f scratchTangents[SHADER_MAX_VERTEXES];
Vec3f scratchBinormals[SHADER_MAX_VERTEXES];
Vec3f scratchNormals[SHADER_MAX_VERTEXES];

Vec3f ToVec(const float v[3]) { return {v[0], v[1], v[2]}; }

void Tess_SurfaceBad(void*) {
    GLimp_LogComment("--- Tess_SurfaceBad ---\n");
    Log::Notice("Bad surface tesselated.");
}

void Tess_SurfaceSkip(void*) {}

void Tess_SurfacePolychain(void* surface) {
    if (R_LogFileEnabled()) GLimp_LogComment("--- Tess_SurfacePolychain ---\n");
    const srfPoly_t* poly = static_cast<const srfPoly_t*>(surface);
    int n = poly->numVerts;
    // Fewer than three vertexes make no triangle (and a negative index count).
    if (n < 3 || !poly->verts) return;
    // Comes before base, index and out are derived from the tess counters, so that they reflect
    // whatever this call does to the batch.
    Tess_CheckOverflow(n, 3 * n - 6);
    uint32_t base = uint32_t(tess.numVertexes);
    uint32_t* index = tess.indexes + tess.numIndexes;
    // A fan around vertex 0: n = 5 gives (0,1,2), (0,2,3) and (0,3,4), which are the 3 * 5 - 6 = 9
    // indexes asked for above.
    for (int j = 0; j < n - 2; j++) {
        *index++ = base;
        *index++ = base + uint32_t(j) + 1;
        *index++ = base + uint32_t(j) + 2;
    }
    shaderVertex_t* out = tess.verts + tess.numVertexes;
    for (int i = 0; i < n; i++) {
        const polyVert_t& in = poly->verts[i];
        for (int c = 0; c < 3; c++) out[i].xyz[c] = in.xyz[c];
        for (int c = 0; c < 4; c++) out[i].color[c] = in.modulate[c];
        out[i].texCoords[0] = in.st[0];
        out[i].texCoords[1] = in.st[1];
        if (tess.skipTangents) {
            // The identity rotation as a quaternion, with 32767 standing for 1 in w, so the field
            // holds a defined value even when nobody needs the frame.
            const int16_t none[4] = {0, 0, 0, 32767};
            std::memcpy(out[i].qtangents, none, sizeof(none));
        }
    }
    if (!tess.skipTangents && n == 3) {
        // One triangle: every vertex has the same frame.
        Vec3f p[3];
        for (int k = 0; k < 3; k++) p[k] = ToVec(poly->verts[k].xyz);
        Vec3f tangent, binormal;
        R_CalcTriangleTangents(tangent, binormal, p[0], p[1], p[2], poly->verts[0].st, poly->verts[1].st, poly->verts[2].st);
        R_PackTangentFrame(tangent, binormal, R_CalcTriangleNormal(p[0], p[1], p[2]), out[0].qtangents);
        std::memcpy(out[1].qtangents, out[0].qtangents, sizeof(out[0].qtangents));
        std::memcpy(out[2].qtangents, out[0].qtangents, sizeof(out[0].qtangents));
    } else if (!tess.skipTangents) {
        for (int i = 0; i < n; i++) scratchTangents[i] = scratchBinormals[i] = scratchNormals[i] = Vec3f{};
        // Shared vertexes gather the frames of all their triangles: with n = 4, vertexes 0 and 2
        // get two contributions, 1 and 3 only one.
        for (int j = 0; j < n - 2; j++) {
            int corner[3] = {0, j + 1, j + 2};
            Vec3f p[3];
            for (int k = 0; k < 3; k++) p[k] = ToVec(poly->verts[corner[k]].xyz);
            Vec3f normal = R_CalcTriangleNormal(p[0], p[1], p[2]);
            Vec3f tangent, binormal;
            R_CalcTriangleTangents(tangent, binormal, p[0], p[1], p[2], poly->verts[corner[0]].st,
                                   poly->verts[corner[1]].st, poly->verts[corner[2]].st);
            for (int k = 0; k < 3; k++) {
                scratchTangents[corner[k]] = scratchTangents[corner[k]] + tangent;
                scratchBinormals[corner[k]] = scratchBinormals[corner[k]] + binormal;
                scratchNormals[corner[k]] = scratchNormals[corner[k]] + normal;
            }
        }
        for (int i = 0; i < n; i++) {
            Vec3f normal = scratchNormals[i];
            // Degenerate triangles or opposing normals can sum to zero, which has no direction and
            // cannot be normalized.
            if (DotProduct(normal, normal) > 0.0f) R_FastNormalize(normal);
            R_PackTangentFrame(scratchTangents[i], scratchBinormals[i], normal, out[i].qtangents);
        }
    }
    tess.numVertexes += n;
    tess.numIndexes += 3 * n - 6;
}

void Tess_SurfaceSprite() {
    GLimp_LogComment("--- Tess_SurfaceSprite ---\n");
    const trRefEntity_t* entity = backEnd.currentEntity;
    const shader_t* shader = tess.surfaceShader;
    if (shader && shader->autoSpriteMode) {
        Log::Warn("RT_SPRITE entity should NOT configure its shader (%s) as autosprite", shader->name);
    }
    const viewParms_t& view = backEnd.viewParms;
    Vec3f delta = entity->e.origin - view.orientation.origin;
    float lengthSquared = DotProduct(delta, delta);
    // The negated test also catches NaN, besides a sprite exactly at the eye, which has no
    // direction to face.
    if (!(lengthSquared > 0.0f)) return;
    float length = lengthSquared * RSqrtFast(lengthSquared);
    if (length < 0.0001f) return;

    Vec3f forward = shader && shader->viewAlignedSprite ? view.orientation.axis[0] : delta * (1.0f / length);
    Vec3f left = CrossProduct(view.orientation.axis[2], forward);
    float leftSquared = DotProduct(left, left);
    // The cross product vanishes when forward is parallel to the view's up axis. A fixed x axis
    // then takes its place, since a vector that short gives no usable direction.
    if (!(leftSquared >= 0.0001f * 0.0001f)) left = {1, 0, 0};
    else left = left * RSqrtFast(leftSquared);
    if (entity->e.rotation != 0.0f) left = VectorRotateAroundAxis(forward, left, entity->e.rotation);

    // up is taken from left while left still has unit length; scaling left first would put the
    // radius into up twice.
    Vec3f up = CrossProduct(forward, left) * entity->e.radius;
    left = left * entity->e.radius;
    // A mirrored view reverses the winding of the quad, and negating left reverses it back.
    if (view.isMirror) left = -left;
    float color[4];
    for (int i = 0; i < 4; i++) color[i] = entity->e.shaderRGBA[i] * BYTE_TO_UNIT;
    Tess_AddQuadStampExt(entity->e.origin, left, up, color);
}

void Tess_SurfaceEntity(void*) {
    GLimp_LogComment("--- Tess_SurfaceEntity ---\n");
    if (backEnd.currentEntity && backEnd.currentEntity->e.reType == RT_SPRITE) Tess_SurfaceSprite();
}

void Tess_SurfaceFlare(void* surface) {
    GLimp_LogComment("--- Tess_SurfaceFlare ---\n");
    const flareSurface_t* flare = static_cast<const flareSurface_t*>(surface);
    Tess_SwitchVBO(tess.vbo, tess.ibo);
    // The flare adds no geometry; it is only counted when it faces the viewer. The test point lies
    // 2 units off the surface and d runs from the eye to it, so a product of 0 or less means the
    // normal points back toward the eye.
    Vec3f p = flare->origin + 2.0f * flare->normal;
    Vec3f d = p - backEnd.viewParms.orientation.origin;
    if (DotProduct(d, d) > 0.0f) R_FastNormalize(d);
    if (DotProduct(flare->normal, d) <= 0.0f) tr.pc.c_flareTests++;
}

void Tess_SurfaceVBOMesh(void* surface) {
    GLimp_LogComment("--- Tess_SurfaceVBOMesh ---\n");
    const vboMeshSurface_t* mesh = static_cast<const vboMeshSurface_t*>(surface);
    if (!mesh->vbo || !mesh->ibo) return;
    Tess_DrawVBOSurface(mesh->vbo, mesh->ibo, mesh->numIndexes, mesh->firstIndex);
}

void AutospriteQuads(const shaderVertex_t* verts, int numVertexes) {
    const trRefEntity_t* entity = backEnd.currentEntity;
    bool worldEntity = !entity || entity == &tr.worldEntity;
    const viewParms_t& view = backEnd.viewParms;
    Vec3f left = view.orientation.axis[1], up = view.orientation.axis[2];
    // 1 / sqrt(2) turns the centre-to-corner distance of a square into half its side: for side 2
    // that is 1.4142 * 0.7071 = 1.
    float factor = 0.70710677f;
    // The vertexes are in the entity's own space, so the view axes are brought there. With entity
    // axes of length 2 the converted left and up come out twice as long, which halving the factor
    // cancels. Only axis 0 is measured, so the scale is taken to be uniform.
    if (!worldEntity) {
        left = R_LocalAxisFromWorld(left, entity);
        up = R_LocalAxisFromWorld(up, entity);
        if (entity->e.nonNormalizedAxes) {
            float axisLength = std::sqrt(DotProduct(entity->e.axis[0], entity->e.axis[0]));
            if (axisLength != 0.0f) factor /= axisLength;
        }
    }
    for (int q = 0; q + 4 <= numVertexes; q += 4) {
        Vec3f mid;
        for (int i = 0; i < 4; i++) mid = mid + ToVec(verts[q + i].xyz);
        mid = mid * 0.25f;
        Vec3f offset = ToVec(verts[q].xyz) - mid;
        float radius = std::sqrt(DotProduct(offset, offset)) * factor;
        // Only an odd number of mirrors reverses the winding; two cancel out.
        Vec3f quadLeft = left * ((view.mirrorCount & 1) ? -radius : radius);
        float color[4];
        for (int i = 0; i < 4; i++) color[i] = verts[q].color[i] * BYTE_TO_UNIT;
        Tess_AddQuadStampExt(mid, quadLeft, up * radius, color);
    }
}

// Turns each quad about its long axis toward the viewer. Unlike AutospriteQuads it copies the
// whole batch and then moves vertexes in place, so texture coordinates, colours and indexes stay
// as they were.
void Autosprite2Quads(const shaderVertex_t* source, const uint32_t* sourceIndexes, int numVertexes, int numIndexes) {
    const trRefEntity_t* entity = backEnd.currentEntity;
    bool worldEntity = !entity || entity == &tr.worldEntity;
    const viewParms_t& view = backEnd.viewParms;
    tess.numVertexes = numVertexes;
    tess.numIndexes = numIndexes;
    std::memcpy(tess.verts, source, sizeof(shaderVertex_t) * size_t(numVertexes));
    std::memcpy(tess.indexes, sourceIndexes, sizeof(uint32_t) * size_t(numIndexes));
    for (int q = 0, i = 0; q + 4 <= numVertexes && i + 6 <= numIndexes; q += 4, i += 6) {
        shaderVertex_t* v = tess.verts + q;
        Vec3f corners[3];
        for (int k = 0; k < 3; k++) {
            uint32_t index = sourceIndexes[i + k];
            // Indexes of a quad that do not name a vertex of the batch fall back to the quad's own.
            corners[k] = index < uint32_t(numVertexes) ? ToVec(source[index].xyz) : ToVec(v[k].xyz);
        }
        struct Edge {
            Vec3f start, vector;
            float lengthSquared;
        } edges[3];
        for (int k = 0; k < 3; k++) {
            Vec3f e = corners[(k + 1) % 3] - corners[k];
            edges[k] = {corners[k], e, DotProduct(e, e)};
        }
        // Sorts the edges of the quad's first triangle by length. For a 1 by 4 quad the squares
        // are 1, 16 and 17: short side, long side, diagonal.
        for (int a = 0; a < 2; a++) {
            for (int b = 0; b < 2 - a; b++) {
                if (edges[b].lengthSquared > edges[b + 1].lengthSquared) std::swap(edges[b], edges[b + 1]);
            }
        }
        Vec3f forward;
        if (!worldEntity) {
            forward = R_LocalAxisFromWorld(view.orientation.axis[0], entity);
        } else if (r_autosprite2Style.Get()) {
            // The midpoint of the diagonal is the quad's centre, so here each quad faces the eye
            // point; in the last branch all world quads share one view direction.
            forward = edges[2].start + 0.5f * edges[2].vector - view.orientation.origin;
            Vec3Normalize(forward);
        } else {
            forward = view.orientation.axis[0];
        }
        Vec3f axis = CrossProduct(edges[1].vector, forward);
        Vec3Normalize(axis);
        Vec3f e = edges[0].vector;
        float shortLength = Vec3Normalize(e);
        // Marks where the long centre line lies along e. For a quad 1 wide, s below is -0.5 or
        // 0.5, and adding s * (axis - e) swaps that offset along e for an equal one along axis, so
        // the width is kept.
        float plane = DotProduct(edges[0].start, e) + 0.5f * shortLength;
        for (int k = 0; k < 4; k++) {
            Vec3f p = ToVec(v[k].xyz);
            float s = DotProduct(p, e) - plane;
            p = p + s * (axis - e);
            v[k].xyz[0] = p.x;
            v[k].xyz[1] = p.y;
            v[k].xyz[2] = p.z;
        }
        if (!tess.skipTangents) {
            Vec3f normal = CrossProduct(axis, edges[1].vector);
            // The cross product may point to either side; the normal has to run against the view
            // direction, toward the viewer.
            if (DotProduct(normal, forward) > 0.0f) normal = -normal;
            Vec3Normalize(normal);
            int16_t qtangent[4];
            R_PackTangentFrame({}, {}, normal, qtangent);
            for (int k = 0; k < 4; k++) std::memcpy(v[k].qtangents, qtangent, sizeof(qtangent));
        }
    }
}

} // namespace

// Tess_Surface indexes this by surface type, so the order must match the SF_ values and a new type
// needs its entry in the same place.
surfaceFunction_t tessSurfaceTable[SF_NUM_SURFACE_TYPES] = {
    Tess_SurfaceBad,        Tess_SurfaceSkip,   Tess_SurfaceFace,      Tess_SurfaceGrid,       Tess_SurfaceTriangles,
    Tess_SurfacePolychain,  Tess_SurfaceMDV,    Tess_SurfaceMD5,       Tess_SurfaceIQM,        Tess_SurfaceFlare,
    Tess_SurfaceEntity,     Tess_SurfaceVBOMesh, Tess_SurfaceVBOMD5Mesh, Tess_SurfaceVBOMDVMesh,
};

void Tess_Surface(void* surface) {
    // Every surface structure must begin with its int type, the only part read before the
    // dispatch. A value outside the table goes to the bad-surface entry instead of calling through
    // memory past the end.
    int type = *static_cast<const int*>(surface);
    if (type < 0 || type >= SF_NUM_SURFACE_TYPES) type = SF_BAD;
    tessSurfaceTable[type](surface);
}

// The dot products undo the entity's rotation but not its scale: axes of length 2 double the
// result, which AutospriteQuads corrects for.
Vec3f R_LocalAxisFromWorld(Vec3f axis, const trRefEntity_t* entity) {
    return {DotProduct(axis, entity->e.axis[0]), DotProduct(axis, entity->e.axis[1]), DotProduct(axis, entity->e.axis[2])};
}

void Tess_AutospriteDeform(int mode) {
    if (tess.verts != tess.vertsBuffer) {
        Log::Warn("Tess_AutospriteDeform: CPU vertex buffer not active");
        return;
    }
    // Counts and source pointers are saved before Tess_Reset starts the batch anew. The returns on
    // bad counts come after that reset, so the old batch is not restored there.
    int numVertexes = tess.numVertexes, numIndexes = tess.numIndexes;
    const shaderVertex_t* source = tess.vertsBuffer;
    const uint32_t* sourceIndexes = tess.indexesBuffer;
    Tess_Reset();
    Tess_MapVBOs(false);
    const char* name = tess.surfaceShader ? tess.surfaceShader->name : "";
    if (numVertexes % 4) {
        Log::Warn("Autosprite shader %s had odd vertex count", name);
        return;
    }
    // Each quad has 4 vertexes and 6 indexes, so 8 vertexes need exactly 12 indexes.
    if (numIndexes != numVertexes / 4 * 6) {
        Log::Warn("Autosprite shader %s had odd index count", name);
        return;
    }
    // When nothing could be mapped the CPU arrays are the target too: work from a copy.
    static shaderVertex_t sourceCopy[SHADER_MAX_VERTEXES];
    static uint32_t sourceIndexCopy[SHADER_MAX_INDEXES];
    if (tess.verts == source) {
        std::memcpy(sourceCopy, source, sizeof(shaderVertex_t) * size_t(numVertexes));
        std::memcpy(sourceIndexCopy, sourceIndexes, sizeof(uint32_t) * size_t(numIndexes));
        source = sourceCopy;
        sourceIndexes = sourceIndexCopy;
    }
    // Mode 1 turns the quads fully toward the viewer; every other mode only turns them about their
    // long axis.
    if (mode == 1) AutospriteQuads(source, numVertexes);
    else Autosprite2Quads(source, sourceIndexes, numVertexes, numIndexes);
}
