// Shared by the loaders and the frame: the surface types a surface record starts with, and the records
// of static-buffer ranges and flares the world load builds.
#pragma once

#include "framework/Math.h"

struct shader_t;
struct VBO;
struct IBO;

enum surfaceType_t : int {
    SF_BAD, SF_SKIP, SF_FACE, SF_GRID, SF_TRIANGLES, SF_POLY, SF_MDV, SF_MD5, SF_IQM, SF_FLARE, SF_ENTITY,
    SF_VBO_MESH, SF_VBO_MD5MESH, SF_VBO_MDVMESH, SF_NUM_SURFACE_TYPES
};

// An index range of a static buffer pair (merged world surfaces, the sky box, the generic unit quad).
// The bounds come first, in the order every world surface record starts with.
struct vboMeshSurface_t {
    int surfaceType;   // SF_VBO_MESH
    int numIndexes;
    int firstIndex;
    VBO* vbo;
    IBO* ibo;
    Vec3f mins, maxs;
    Vec3f origin;
    float radius;
    shader_t* shader;
    int lightmapNum;
    int fogIndex;
    int numVerts;
};

struct flareSurface_t {
    int surfaceType;   // SF_FLARE
    Vec3f origin;
    Vec3f normal;
    Vec3f color;
};
