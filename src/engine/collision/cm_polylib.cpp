// Convex polygons ("windings") clipped by planes, for validating and bevelling facets.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "collision/cm_local.h"
#include "framework/Errors.h"

// Builds a huge square on a plane and trims it by further planes until only the part in front of
// them is left. BaseWindingForPlane supplies the start, ClipWinding replaces the caller's winding
// with its front part or empties the pointer, and WindingBounds measures what remains.
// AllocWinding and FreeWinding keep the counts in windingStats.
windingStats_t windingStats;

namespace {
// A point up to this far from a plane counts as lying on it: distances of 0.05 and -0.05 are both
// on, 0.2 is in front.
constexpr float ON_EPSILON = 0.1f;
constexpr float BASE_WINDING_SIZE = 65535.0f;
constexpr int MAX_POINTS_ON_WINDING = 64;
constexpr int MAX_POINTS_WORKAROUND = 256;
} // namespace

// The block is zeroed, so numpoints starts at 0 and the caller must set it; points is only the
// capacity.
WindingPtr AllocWinding(int points) {
    // One block: the header followed by its points.
    void* block = std::calloc(1, sizeof(winding_t) + sizeof(Vec3f) * points);
    if (!block) Sys::Error("Z_Calloc: Out of memory");
    auto* w = static_cast<winding_t*>(block);
    w->p = reinterpret_cast<Vec3f*>(w + 1);
    windingStats.live++;
    windingStats.total++;
    windingStats.points += points;
    if (windingStats.live > windingStats.peak) windingStats.peak = windingStats.live;
    return WindingPtr(w);
}

// The points share the header's block, so one free releases both. Only the live count goes down
// here.
void FreeWinding(winding_t* w) {
    if (!w) return;
    windingStats.live--;
    std::free(w);
}

WindingPtr CopyWinding(const winding_t& w) {
    WindingPtr copy = AllocWinding(w.numpoints);
    copy->numpoints = w.numpoints;
    for (int i = 0; i < w.numpoints; i++) copy->p[i] = w.p[i];
    return copy;
}

WindingPtr BaseWindingForPlane(Vec3f normal, float dist) {
    int axis = -1;
    float best = -BASE_WINDING_SIZE;
    for (int i = 0; i < 3; i++) {
        float v = std::fabs(normal[i]);
        if (v > best) {
            best = v;
            axis = i;
        }
    }
    // No component compares greater than the start value when the normal is all NaN.
    if (axis == -1) CM_Refuse("BaseWindingForPlane: no axis found");

    // The helper axis must not be parallel to the normal, or the projection below would leave a
    // zero vector: a normal of (0, 0, 1) takes x, a normal of (1, 0, 0) takes z.
    Vec3f up = axis == 2 ? Vec3f{1, 0, 0} : Vec3f{0, 0, 1};
    up = up - normal * DotProduct(up, normal);
    Vec3Normalize(up);
    Vec3f origin = normal * dist;
    Vec3f right = CrossProduct(up, normal) * BASE_WINDING_SIZE;
    up = up * BASE_WINDING_SIZE;

    WindingPtr w = AllocWinding(4);
    w->p[0] = origin - right + up;
    w->p[1] = origin + right + up;
    w->p[2] = origin + right - up;
    w->p[3] = origin - right - up;
    w->numpoints = 4;
    return w;
}

void ClipWinding(WindingPtr& w, Vec3f normal, float dist) {
    const int n = w->numpoints;
    std::vector<float> dists(n + 1);
    std::vector<planeSide_t> sides(n + 1);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
        float d = DotProduct(w->p[i], normal) - dist;
        dists[i] = d;
        sides[i] = d > ON_EPSILON ? SIDE_FRONT : d < -ON_EPSILON ? SIDE_BACK : SIDE_ON;
        counts[sides[i]]++;
    }
    // The first point is repeated at the end, so the last edge can look at i + 1 without wrapping.
    dists[n] = dists[0];
    sides[n] = sides[0];

    // With no point in front nothing is kept, even when the whole winding lies on the plane.
    if (!counts[SIDE_FRONT]) {
        w.reset();
        return;
    }
    if (!counts[SIDE_BACK]) return;

    const int room = n + 4;
    WindingPtr f = AllocWinding(room);
    int count = 0;
    auto add = [&](Vec3f p) {
        if (count >= room) CM_Refuse("ClipWinding: points exceeded estimate");
        f->p[count++] = p;
    };
    for (int i = 0; i < n; i++) {
        Vec3f p1 = w->p[i];
        if (sides[i] == SIDE_ON) {
            add(p1);
            continue;
        }
        if (sides[i] == SIDE_FRONT) add(p1);
        if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) continue;

        Vec3f p2 = w->p[(i + 1) % n];
        // The two ends lie on opposite sides here, so the divisor cannot be zero. Distances of 4
        // and -6 give t = 4 / 10 = 0.4, and a y running from 0 to 20 is cut at 8.
        float t = dists[i] / (dists[i] - dists[i + 1]);
        Vec3f mid;
        for (int j = 0; j < 3; j++) {
            // Exact coordinates on axial planes avoid drifting points.
            if (normal[j] == 1) mid[j] = dist;
            else if (normal[j] == -1) mid[j] = -dist;
            else mid[j] = p1[j] + t * (p2[j] - p1[j]);
        }
        add(mid);
    }
    f->numpoints = count;

    if (count > MAX_POINTS_WORKAROUND) {
        CM_Refuse("ClipWinding: MAX_POINTS_ON_WINDING, can't workaround more, %d > %d, maybe that's an issue on map side?", count, MAX_POINTS_WORKAROUND);
    }
    if (count > MAX_POINTS_ON_WINDING) {
        cmLog.Debug("ClipWinding: MAX_POINTS_ON_WINDING, %d > %d, please fix Vessar#169, applying workaround just for you", count, MAX_POINTS_ON_WINDING);
    }
    w = std::move(f);
}

void WindingBounds(const winding_t& w, Vec3f& mins, Vec3f& maxs) {
    // The bounds start inverted, so a winding without points returns mins above maxs.
    mins = {BASE_WINDING_SIZE, BASE_WINDING_SIZE, BASE_WINDING_SIZE};
    maxs = {-BASE_WINDING_SIZE, -BASE_WINDING_SIZE, -BASE_WINDING_SIZE};
    for (int i = 0; i < w.numpoints; i++) {
        for (int j = 0; j < 3; j++) {
            float v = w.p[i][j];
            if (v < mins[j]) mins[j] = v;
            if (v > maxs[j]) maxs[j] = v;
        }
    }
}
