// Collision facets of triangle soups: one facet per triangle, bounded by its three edge planes.
#include <algorithm>
#include <vector>

#include "collision/cm_local.h"

// Turns an indexed triangle list into collision facets, each made of the triangle's own plane and
// three edge planes. Bounds and triangle planes are computed first, then each facet is bordered,
// validated, bevelled and stored. Planes and facets gather in state shared by the CM_ helpers,
// which CM_FinishSurfaceCollide turns into the result, so two surfaces cannot be built at the same
// time.
cSurfaceCollide_t* CM_GenerateTriangleSoupCollide(std::span<const Vec3f> vertices, std::span<const int> indexes) {
    if (vertices.size() < 3 || indexes.size() < 3) {
        CM_Refuse("CM_GenerateTriangleSoupCollide: bad parameters: (%i, %p, %i, %p)", static_cast<int>(vertices.size()),
                  static_cast<const void*>(vertices.data()), static_cast<int>(indexes.size()), static_cast<const void*>(indexes.data()));
    }
    for (int index : indexes) {
        if (index < 0 || static_cast<size_t>(index) >= vertices.size()) CM_Refuse("CMod_LoadSurfaces: Bad index in trisoup surface");
    }

    // Indexes left over after the last full triangle are ignored: 8 indexes give 2 triangles. They
    // still had to pass the range check above.
    const size_t numTriangles = indexes.size() / 3;
    Vec3f mins{99999, 99999, 99999}, maxs{-99999, -99999, -99999};
    for (size_t i = 0; i < numTriangles * 3; i++) {
        Vec3f p = vertices[indexes[i]];
        for (int k = 0; k < 3; k++) {
            mins[k] = std::min(mins[k], p[k]);
            maxs[k] = std::max(maxs[k], p[k]);
        }
    }

    // The hash must be cleared before the first plane lookup of this surface.
    CM_ClearPlaneHash();
    std::vector<int> trianglePlanes(numTriangles);
    for (size_t t = 0; t < numTriangles; t++) {
        trianglePlanes[t] = CM_FindPlaneForTriangle(vertices[indexes[3 * t]], vertices[indexes[3 * t + 1]], vertices[indexes[3 * t + 2]]);
    }

    for (size_t t = 0; t < numTriangles; t++) {
        const Vec3f points[3] = {vertices[indexes[3 * t]], vertices[indexes[3 * t + 1]], vertices[indexes[3 * t + 2]]};
        cFacet_t facet{};
        facet.surfacePlane = trianglePlanes[t];
        if (facet.surfacePlane == -1) continue; // no borders: the validation refuses it
        facet.numBorders = 3;
        // The edges follow the triangle's point order, and border i starts at point i.
        facet.borderPlanes[0] = CM_FindEdgePlane(facet.surfacePlane, points[0], points[1]);
        facet.borderPlanes[1] = CM_FindEdgePlane(facet.surfacePlane, points[1], points[2]);
        facet.borderPlanes[2] = CM_FindEdgePlane(facet.surfacePlane, points[2], points[0]);
        CM_SetBorderInward(facet, points);
        // Only a facet that passes gets bevels, so validation sees just the three edge borders.
        if (!CM_ValidateFacet(facet)) continue;
        CM_AddFacetBevels(facet);
        CM_StoreFacet(facet);
    }

    cSurfaceCollide_t* sc = CM_FinishSurfaceCollide(mins, maxs);
    cmLog.Debug("CM_GenerateTriangleSoupCollide: %i planes %i facets", sc->numPlanes, sc->numFacets);
    return sc;
}
