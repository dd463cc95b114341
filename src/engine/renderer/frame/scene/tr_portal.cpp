// Portal and mirror surfaces: the on-screen test of a PORTAL-sorted draw surface and the sub-view it
// opens, reflected through the surface (mirror) or seen from a portal entity's camera.
#include "renderer/frame/scene/tr_portal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/frame/view/tr_view.h"
#include "renderer/assets/world/tr_world.h"
#include "renderer/frame/tess/tr_tess.h"

namespace {

// Farthest a portal entity may lie from the surface's plane, on either side, for R_PortalOnScreen
// to take it as belonging to the surface. The distance runs along the normal only, so how far off
// to the side the entity stands doesn't matter.
constexpr float PORTAL_ENTITY_REACH = 64.0f;

struct portalVertex_t {
    Vec3f xyz;      // world space
    Vec3f normal;   // world space
};

// Filled in model space by the Add functions and moved to world space at the end of
// PortalGeometry. Indexes come three to a triangle and point into verts.
struct portalGeometry_t {
    std::vector<portalVertex_t> verts;
    std::vector<int> indexes;
    Plane plane;   // world space
};

Vec3f ToWorld(const orientationr_t& o, Vec3f p) {
    return o.origin + o.axis[0] * p.x + o.axis[1] * p.y + o.axis[2] * p.z;
}

// A world plane (kept side n.p > d) as the eye-space clip plane a x + b y + c z + w = 0 of a view with
// this orientation; eye axes are x right, y up and -z forward, and w goes in the distance field.
Plane EyeSpacePlane(const Plane& world, const orientationr_t& o) {
    // A point at eye coordinates (x, y, z) is origin - left * x + up * y - forward * z in the
    // world. Putting that into n.p - d gives these three factors and, as the constant term,
    // n.origin - d. An eye 10 units inside the kept side therefore gets w = 10.
    // R_PortalPlaneInWorld undoes this, so the two must change together.
    Plane eye{};
    eye.normal = {-DotProduct(world.normal, o.axis[1]), DotProduct(world.normal, o.axis[2]),
                  -DotProduct(world.normal, o.axis[0])};
    eye.distance = DotProduct(world.normal, o.origin) - world.distance;
    return eye;
}

Vec3f DirectionToWorld(const orientationr_t& o, Vec3f d) { return o.axis[0] * d.x + o.axis[1] * d.y + o.axis[2] * d.z; }

// Faces, soups and grids keep their vertexes and triangles the same way.
template <typename Surface> void AddMesh(portalGeometry_t& g, const Surface* surface) {
    for (int i = 0; i < surface->numVerts; i++) g.verts.push_back({surface->verts[i].xyz, surface->verts[i].normal});
    for (int t = 0; t < surface->numTriangles; t++) {
        // Indexes are copied without a base offset, which works because PortalGeometry adds just
        // one mesh to an empty geometry.
        for (int k = 0; k < 3; k++) g.indexes.push_back(surface->triangles[t].indexes[k]);
    }
}

// An MD3 surface as the entity shows it: the positions and normals of its current frame.
void AddModelFrame(portalGeometry_t& g, const mdvSurface_t* surface, const trRefEntity_t* entity) {
    const int frames = surface->model ? surface->model->numFrames : 1;
    // A frame out of range is pulled to the nearest valid one: frame 12 of a 10-frame model shows
    // frame 9, and a surface without an entity shows frame 0. The inner max keeps the upper bound
    // from dropping below 0, which std::clamp doesn't allow.
    const int frame = std::clamp(entity ? entity->e.frame : 0, 0, std::max(frames - 1, 0));
    // The frames lie one after another in the same arrays, so frame 2 of a 100-vertex surface
    // starts at element 200.
    const size_t first = size_t(frame) * size_t(surface->numVerts);
    for (int i = 0; i < surface->numVerts; i++) g.verts.push_back({surface->positions[first + size_t(i)], surface->normals[first + size_t(i)]});
    for (int i = 0; i < surface->numTriangles * 3; i++) g.indexes.push_back(int(surface->triangles[i]));
}

// Skeletal surfaces as the entity shows them: their vertexes in the pose of its skeleton.
void AddSkinned(portalGeometry_t& g, const std::vector<skinnedVertex_t>& posed, const uint32_t* triangles,
                int numTriangles, int firstVertex) {
    for (const skinnedVertex_t& v : posed) g.verts.push_back({v.position, v.normal});
    // The posed array starts at the surface's own first vertex, while IQM triangles count from the
    // start of the model. With firstVertex 200, index 205 becomes 5; MD5 surfaces pass 0.
    for (int i = 0; i < numTriangles * 3; i++) g.indexes.push_back(int(triangles[i]) - firstVertex);
}

const trSkeleton_t* EntitySkeleton(const trRefEntity_t* entity) { return entity ? &entity->e.skeleton : nullptr; }

void AddMD5Surface(portalGeometry_t& g, const md5Surface_t& surface, const trRefEntity_t* entity) {
    // A negative count would turn into a huge size_t, so it is raised to 0 first.
    std::vector<skinnedVertex_t> posed(size_t(std::max(surface.numVerts, 0)));
    R_SkinMD5Surface(surface, EntitySkeleton(entity), false, posed.data());
    AddSkinned(g, posed, surface.triangles, surface.numTriangles, 0);
}

void AddIQMSurface(portalGeometry_t& g, const IQSurface_t& surface, const trRefEntity_t* entity) {
    std::vector<skinnedVertex_t> posed(size_t(std::max(surface.num_vertexes, 0)));
    R_SkinIQMSurface(surface, EntitySkeleton(entity), false, posed.data());
    AddSkinned(g, posed, surface.data->triangles + 3 * surface.first_triangle, surface.num_triangles, surface.first_vertex);
}

// The surface's vertexes, triangles and plane in world space; false for a kind that has none.
bool PortalGeometry(const drawSurf_t& drawSurf, const orientationr_t& o, portalGeometry_t& g) {
    // The draw surface points at the kind field of the real surface, and its value alone decides
    // which struct the pointer is cast to below.
    const int kind = *drawSurf.surface;
    Plane local;
    bool havePlane = false;
    switch (kind) {
    case SF_FACE: {
        const auto* face = reinterpret_cast<const faceSurface_t*>(drawSurf.surface);
        AddMesh(g, face);
        // A face brings its own plane; the other kinds get theirs from the first triangle further
        // down.
        local = face->plane;
        havePlane = true;
        break;
    }
    case SF_TRIANGLES:
        AddMesh(g, reinterpret_cast<const triSurface_t*>(drawSurf.surface));
        break;
    case SF_GRID:
        AddMesh(g, reinterpret_cast<const gridSurface_t*>(drawSurf.surface));
        break;
    case SF_MDV:
        AddModelFrame(g, reinterpret_cast<const mdvSurface_t*>(drawSurf.surface), drawSurf.entity);
        break;
    case SF_VBO_MDVMESH:
        AddModelFrame(g, reinterpret_cast<const vboMDVMesh_t*>(drawSurf.surface)->mdvSurface, drawSurf.entity);
        break;
    case SF_MD5:
        AddMD5Surface(g, *reinterpret_cast<const md5Surface_t*>(drawSurf.surface), drawSurf.entity);
        break;
    case SF_VBO_MD5MESH: {
        // A mesh split for the bone limit gives the whole surface it was cut from.
        const auto* mesh = reinterpret_cast<const vboMD5Mesh_t*>(drawSurf.surface);
        AddMD5Surface(g, mesh->md5Model->surfaces[mesh->skinIndex], drawSurf.entity);
        break;
    }
    case SF_IQM:
        AddIQMSurface(g, *reinterpret_cast<const IQSurface_t*>(drawSurf.surface), drawSurf.entity);
        break;
    case SF_POLY: {
        const auto* poly = reinterpret_cast<const srfPoly_t*>(drawSurf.surface);
        if (poly->numVerts < 3) return false;
        auto point = [&](int i) { return Vec3f{poly->verts[i].xyz[0], poly->verts[i].xyz[1], poly->verts[i].xyz[2]}; };
        // Polygon vertexes get one flat normal here, that of the first three points, so the facing
        // test sees the same direction at each corner.
        const Vec3f normal = R_CalcTriangleNormal(point(0), point(1), point(2));
        for (int i = 0; i < poly->numVerts; i++) g.verts.push_back({point(i), normal});
        // The polygon is cut into a fan around its first vertex: five vertexes give 0 1 2, 0 2 3
        // and 0 3 4.
        for (int i = 2; i < poly->numVerts; i++) g.indexes.insert(g.indexes.end(), {0, i - 1, i});
        break;
    }
    default:
        return false;
    }
    // Later code uses these indexes on verts without checking them, so one bad index rejects the
    // whole surface.
    for (int index : g.indexes) {
        if (index < 0 || index >= int(g.verts.size())) return false;
    }
    // R_BuildPortalView divides by the vertex count, and the plane below reads three indexes. As
    // indexes are added in threes, a list that isn't empty has at least one triangle.
    if (g.verts.empty() || g.indexes.empty()) return false;
    if (!havePlane) {
        // Soups, grids, model surfaces and polygons: the plane of their first triangle.
        const Vec3f p0 = g.verts[size_t(g.indexes[0])].xyz, p1 = g.verts[size_t(g.indexes[1])].xyz;
        const Vec3f p2 = g.verts[size_t(g.indexes[2])].xyz;
        local.normal = R_CalcTriangleNormal(p0, p1, p2);
        local.distance = DotProduct(local.normal, p0);
    }
    // The plane was worked out from the model-space positions above, so the vertexes may be moved
    // to world space only now.
    for (portalVertex_t& v : g.verts) {
        v.xyz = ToWorld(o, v.xyz);
        v.normal = DirectionToWorld(o, v.normal);
    }
    g.plane.normal = DirectionToWorld(o, local.normal);
    // Turning the plane about the model's origin leaves its distance alone; moving it adds the
    // part of the move along the normal. A plane at distance 8 facing up, on an entity at height
    // 100, ends at 108. This holds for perpendicular axes of unit length.
    g.plane.distance = local.distance + DotProduct(g.plane.normal, o.origin);
    g.plane.type = 3;
    PlaneSetSignbits(g.plane);
    return true;
}

orientationr_t SurfaceOrientation(const drawSurf_t& drawSurf) {
    const viewParms_t& view = tr.viewParms;
    trRefEntity_t* entity = drawSurf.entity;
    // Only a model entity other than the world has a placement of its own to set up; everything
    // else uses the view's world orientation.
    if (!entity || entity == &tr.worldEntity || entity->e.reType != RT_MODEL) return view.world;
    orientationr_t o;
    R_SetupEntityOrientation(entity, &view, &o);
    return o;
}

// Mirrors a direction in a plane with unit normal n by turning round its part along n: (1, 0, -1)
// with n = (0, 0, 1) becomes (1, 0, 1). A point also needs the plane's distance, as the mirror
// branch of R_BuildPortalView shows.
Vec3f Reflect(Vec3f v, Vec3f n) { return v - n * (2.0f * DotProduct(v, n)); }

// Carries a vector through a portal: the surface frame's rotations undone, then the camera's.
struct portalRotation_t {
    Quaternion yaw, pitch, roll, camera;
    Vec3f Carry(Vec3f v) const {
        // Rotations are undone in the reverse order of their making. Yaw is the outermost turn of
        // the frame's angles, so it comes off first, then pitch, then roll.
        v = QuaternionRotateVector(yaw, v);
        v = QuaternionRotateVector(pitch, v);
        v = QuaternionRotateVector(roll, v);
        return QuaternionRotateVector(camera, v);
    }
};

portalRotation_t PortalRotation(Vec3f n, const Vec3f cameraAxis[3]) {
    Vec3f frame[3];
    // The frame looks into the surface, with a horizontal left axis. For n = (1, 0, 0) it is
    // forward (-1, 0, 0), left (0, -1, 0) and up (0, 0, 1).
    frame[0] = -n;
    frame[1] = {n.y, -n.x, 0.0f};
    frame[2] = CrossProduct(frame[0], frame[1]);
    const Vec3f angles = Matrix4ToAngles(frame);
    const Vec3f cameraAngles = Matrix4ToAngles(cameraAxis);
    portalRotation_t r;
    // Each angle gets its own negated quaternion, because one quaternion made from all three
    // negated angles would apply them in the wrong order and not be the inverse.
    r.pitch = QuaternionFromAngles(-angles.x, 0, 0);
    r.yaw = QuaternionFromAngles(0, -angles.y, 0);
    r.roll = QuaternionFromAngles(0, 0, -angles.z);
    r.camera = QuaternionFromAngles(cameraAngles.x, cameraAngles.y, cameraAngles.z);
    return r;
}

} // namespace

int R_PortalOnScreen(const drawSurf_t* drawSurf, int scissor[4]) {
    const viewParms_t& view = tr.viewParms;
    // The parent's whole viewport is filled in before any return, so the caller gets a valid
    // rectangle with every result. The corners are inclusive: 640 pixels from x = 0 give 0 to 639.
    scissor[0] = view.viewportX;
    scissor[1] = view.viewportY;
    scissor[2] = view.viewportX + view.viewportWidth - 1;
    scissor[3] = view.viewportY + view.viewportHeight - 1;
    if (r_smp->intValue) {
        Log::Warn("portals are not compatible with r_smp");
        return PORTAL_COMMANDS_ONLY;
    }
    const orientationr_t o = SurfaceOrientation(*drawSurf);
    portalGeometry_t g;
    if (!PortalGeometry(*drawSurf, o, g)) {
        Log::Warn("failed to generate portal vertices");
        return PORTAL_COMMANDS_ONLY;
    }

    // Each vertex gets one bit for each clip plane it lies outside of. andBits keeps the planes
    // that all vertexes are outside of, orBits those that at least one is outside of.
    unsigned andBits = ~0u, orBits = 0;
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const portalVertex_t& v : g.verts) {
        const Vec4f eye = Matrix4TransformVector4(view.world.modelViewMatrix, {v.xyz.x, v.xyz.y, v.xyz.z, 1.0f});
        const Vec4f clip = Matrix4TransformVector4(view.projectionMatrix, eye);
        unsigned bits = 0;
        for (int axis = 0; axis < 3; axis++) {
            // Bits 0 and 1 stand for the high and low side of x, 2 and 3 for y, 4 and 5 for z. A
            // clip position of (5, 0, 0, 4) sets bit 0 alone.
            if (clip[size_t(axis)] >= clip[3]) bits |= 1u << (axis * 2);
            if (clip[size_t(axis)] <= -clip[3]) bits |= 1u << (axis * 2 + 1);
        }
        andBits &= bits;
        orBits |= bits;
        // At or behind the eye the division by w would fail or flip the point to the other side of
        // the screen, so such vertexes add nothing to the rectangle.
        if (clip[3] > 0.0f) {
            const float wx = float(view.viewportX) + (clip[0] / clip[3] * 0.5f + 0.5f) * float(view.viewportWidth);
            const float wy = float(view.viewportY) + (clip[1] / clip[3] * 0.5f + 0.5f) * float(view.viewportHeight);
            x0 = std::min(x0, wx);
            y0 = std::min(y0, wy);
            x1 = std::max(x1, wx);
            y1 = std::max(y1, wy);
        }
    }
    // Bit 0x20 means a vertex at or before the near plane. The projected points then no longer
    // enclose the visible part, so the scissor stays the full viewport. The other two tests fail
    // when no vertex had a positive w.
    if (!(orBits & 0x20) && x0 <= x1 && y0 <= y1) {
        // Rounding outward keeps partly covered pixels: 100.4 to 200.2 becomes 100 to 201. The low
        // corner is tightened first and then bounds the high one, so the rectangle can't turn
        // inside out.
        scissor[0] = std::clamp(int(std::floor(x0)), scissor[0], scissor[2]);
        scissor[1] = std::clamp(int(std::floor(y0)), scissor[1], scissor[3]);
        scissor[2] = std::clamp(int(std::ceil(x1)), scissor[0], scissor[2]);
        scissor[3] = std::clamp(int(std::ceil(y1)), scissor[1], scissor[3]);
    }
    // With every vertex outside the same plane, no part of the surface can be in view. If they are
    // outside different planes, the surface may still cross the screen.
    if (andBits) return PORTAL_OFF_SCREEN;

    const Vec3f eye = view.orientation.origin;
    bool facing = false;
    float nearest = 1e30f;
    for (size_t t = 0; t + 2 < g.indexes.size(); t += 3) {
        for (int k = 0; k < 3; k++) {
            const portalVertex_t& v = g.verts[size_t(g.indexes[t + size_t(k)])];
            const Vec3f toVertex = v.xyz - eye;
            nearest = std::min(nearest, DotProduct(toVertex, toVertex));
            // A negative product means the normal points back towards the eye. One such corner is
            // enough, so a curved surface counts as facing when only part of it does.
            if (DotProduct(toVertex, v.normal) < 0.0f) facing = true;
        }
    }
    if (!facing) return PORTAL_OFF_SCREEN;

    for (int i = 0; i < tr.refdef.numEntities; i++) {
        const trEntity_t& e = tr.refdef.entities[i].e;
        if (e.reType != RT_PORTALSURFACE) continue;
        const float d = DotProduct(e.origin, g.plane.normal) - g.plane.distance;
        if (d < -PORTAL_ENTITY_REACH || d > PORTAL_ENTITY_REACH) continue;
        // Equal origin and oldorigin mark a mirror, which opens its view at any distance. The
        // first portal entity within reach decides; if it has a camera, the range test below
        // follows.
        if (e.oldorigin.x == e.origin.x && e.oldorigin.y == e.origin.y && e.oldorigin.z == e.origin.z) {
            return PORTAL_SUB_VIEW;
        }
        break;
    }
    const float range = drawSurf->shader ? drawSurf->shader->portalRange : 1024.0f;
    // nearest is a squared distance, so the range is squared too. With the default of 1024, a
    // surface 300 units away compares 90000 with 1048576 and opens its view.
    if (range * range < nearest) return PORTAL_COMMANDS_ONLY;
    return PORTAL_SUB_VIEW;
}

bool R_BuildPortalView(const drawSurf_t* drawSurf, const int scissor[4], viewParms_t* out) {
    const viewParms_t& parent = tr.viewParms;
    const orientationr_t o = SurfaceOrientation(*drawSurf);
    portalGeometry_t g;
    if (!PortalGeometry(*drawSurf, o, g)) return false;
    Vec3f centre{0, 0, 0};
    for (const portalVertex_t& v : g.verts) centre = centre + v.xyz;
    centre = centre * (1.0f / float(g.verts.size()));

    trRefEntity_t* portalEntity = nullptr;
    // Squared distances are enough to find the entity nearest to the surface's centre, and a tie
    // keeps the earlier one.
    float best = 1e30f;
    for (int i = 0; i < tr.refdef.numEntities; i++) {
        trRefEntity_t& entity = tr.refdef.entities[i];
        if (entity.e.reType != RT_PORTALSURFACE) continue;
        const Vec3f d = entity.e.origin - centre;
        const float distance = DotProduct(d, d);
        if (distance < best) {
            best = distance;
            portalEntity = &entity;
        }
    }
    if (!portalEntity) return false;

    // Starting from a copy carries over all settings not changed below. The caller's view is
    // written only at the end, so it stays untouched on failure.
    viewParms_t sub = parent;
    const Vec3f n = g.plane.normal;
    trEntity_t& e = portalEntity->e;
    const bool mirror = e.oldorigin.x == e.origin.x && e.oldorigin.y == e.origin.y && e.oldorigin.z == e.origin.z;
    if (mirror) {
        // d is the signed distance of the eye from the plane, so an eye 50 units in front moves to
        // 50 units behind, and the other way round.
        const float d = DotProduct(parent.orientation.origin, n) - g.plane.distance;
        sub.orientation.origin = parent.orientation.origin - n * (2.0f * d);
        sub.orientation.axis[0] = Reflect(parent.orientation.axis[0], n);
        sub.orientation.axis[1] = Reflect(parent.orientation.axis[1], n);
        sub.isMirror = true;
        sub.mirrorCount = parent.mirrorCount + 1;
    } else {
        if (e.oldframe) {
            // The camera's left axis turns about its forward axis, kept in the entity itself.
            const float degrees = e.frame ? float(tr.refdef.time) * 0.001f * float(e.frame)
                                          : 4.0f * std::sin(float(tr.refdef.time) * 0.003f);
            e.axis[1] = VectorRotateAroundAxis(e.axis[0], e.axis[1], degrees);
            e.axis[2] = CrossProduct(e.axis[0], e.axis[1]);
        }
        const portalRotation_t rotation = PortalRotation(n, e.axis);
        sub.orientation.axis[0] = rotation.Carry(parent.orientation.axis[0]);
        sub.orientation.axis[1] = rotation.Carry(parent.orientation.axis[1]);
        // The line from the parent eye to the surface's centre is turned by the same rotation and
        // laid off backwards from the camera point. The centre thus appears exactly at oldorigin,
        // and an eye 100 units from the surface ends 100 units from the camera.
        sub.orientation.origin = e.oldorigin - rotation.Carry(centre - parent.orientation.origin);
        sub.isMirror = false;
        sub.mirrorCount = parent.mirrorCount;
    }
    sub.orientation.axis[2] = CrossProduct(sub.orientation.axis[0], sub.orientation.axis[1]);
    // A reflection changes the handedness of the axes, which the cross product can't know. For a
    // mirror in the floor, forward and left stay as they are and the product still points up,
    // though the mirrored up axis points down. Two reflections cancel out, hence the parity test.
    if (sub.mirrorCount & 1) sub.orientation.axis[2] = -sub.orientation.axis[2];
    sub.orientation.viewOrigin = sub.orientation.origin;

    sub.isPortal = true;
    sub.portalLevel = parent.portalLevel + 1;
    // The sub-view keeps the parent's viewport, so its projection lines up with the screen; only the
    // scissor shrinks to the portal.
    const int x0 = std::min(scissor[0], scissor[2]), x1 = std::max(scissor[0], scissor[2]);
    const int y0 = std::min(scissor[1], scissor[3]), y1 = std::max(scissor[1], scissor[3]);
    sub.scissorX = x0;
    sub.scissorY = y0;
    // The corners are inclusive, so 100 to 201 is 102 pixels wide.
    sub.scissorWidth = x1 + 1 - x0;
    sub.scissorHeight = y1 + 1 - y0;
    // What lies between the sub-view's eye and the surface stays out of the sub-view: a mirror keeps
    // the parent eye's side of its plane, a portal what lies ahead of its camera.
    Plane clip = g.plane;
    if (mirror) {
        // Negating both normal and distance describes the same plane with its other side kept,
        // which is needed when the parent eye is behind the surface.
        if (DotProduct(parent.orientation.origin, n) < g.plane.distance) {
            clip.normal = -clip.normal;
            clip.distance = -clip.distance;
        }
    } else {
        clip.normal = sub.orientation.axis[0];
        clip.distance = DotProduct(clip.normal, e.oldorigin);
    }
    // This needs the finished origin and all three axes of the sub-view, so it can't move further
    // up.
    sub.portalPlane = EyeSpacePlane(clip, sub.orientation);
    float nearest = 1e30f;
    // The parent eye serves here because a mirrored eye is exactly as far from each vertex as the
    // parent eye is.
    for (const portalVertex_t& v : g.verts) nearest = std::min(nearest, VectorDistance(v.xyz, parent.orientation.origin));
    sub.zNear = std::max(r_znear->floatValue, nearest);
    *out = sub;
    return true;
}

Plane R_PortalPlaneInWorld(const viewParms_t& view) {
    const orientationr_t& o = view.orientation;
    const Vec3f e = view.portalPlane.normal;
    Plane world{};
    // Reverses EyeSpacePlane: the eye-space factors weigh the same axes, and d = n.origin - w
    // follows from w = n.origin - d. It gives the right plane only with the orientation the plane
    // was built with.
    world.normal = o.axis[1] * -e.x + o.axis[2] * e.y + o.axis[0] * -e.z;
    world.distance = DotProduct(world.normal, o.origin) - view.portalPlane.distance;
    world.type = 3;
    PlaneSetSignbits(world);
    return world;
}

bool R_MirrorViewBySurface(const drawSurf_t* drawSurf) {
    const viewParms_t& parent = tr.viewParms;
    const int maxLevels = r_max_portal_levels->intValue;
    // The main view at level 0 may open a portal whatever the limit says. With a limit of 2, a
    // level 1 view may open one more and a level 2 view none.
    if (parent.portalLevel >= 1 && parent.portalLevel >= maxLevels) return false;
    if (r_noportals->intValue) return false;

    int scissor[4];
    const int onScreen = R_PortalOnScreen(drawSurf, scissor);
    if (onScreen == PORTAL_OFF_SCREEN) return false;
    // The surface still gets its pair of commands, with no view rendered in between, and the
    // caller is told that something was queued.
    if (onScreen == PORTAL_COMMANDS_ONLY) {
        R_AddPreparePortalCmd(drawSurf);
        R_AddFinalisePortalCmd(drawSurf);
        return true;
    }
    viewParms_t sub;
    // Building comes before the prepare command, so a failure can't leave that command without its
    // finalise partner.
    if (!R_BuildPortalView(drawSurf, scissor, &sub)) return false;
    // parent only refers to tr.viewParms, so a real copy is taken before the nested R_RenderView
    // and put back after it. Surfaces handled later then still see the view they belong to.
    const viewParms_t saved = parent;
    R_AddPreparePortalCmd(drawSurf);
    if (sub.scissorWidth > 0 && sub.scissorHeight > 0) R_RenderView(&sub);
    tr.viewParms = saved;
    R_AddFinalisePortalCmd(drawSurf);
    return true;
}
