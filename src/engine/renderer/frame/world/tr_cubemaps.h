// Shared by the renderer's own files: the reflection probes "buildcubemaps" places through the world
// and renders, and the lookups of the nearest ones.
#pragma once

#include <vector>

#include <GL/glew.h>

#include "framework/Math.h"
#include "renderer/SceneRecords.h"

struct Image;

constexpr int CUBE_HASH_SIZE = 7919;

struct cubemapProbe_t {
    Vec3f origin;
    Image* cubemap;   // null until rendered
};

struct cubeProbes_t {
    std::vector<cubemapProbe_t*> probes;
    // Bucket heads; each bucket lists the probes of one 256-unit cell (and of the cells sharing its hash).
    std::vector<std::vector<cubemapProbe_t*>> hashTable;   // empty until the first build
};
extern cubeProbes_t cubeProbes;

// The view of one face (0..5, in the cube image's layer order) from the origin, size pixels square;
// no cube maps and no bloom in it.
refdef_t R_CubeProbeFaceView(Vec3f origin, int face, int size);
// The bucket 0..7918 of a position.
int R_CubeProbeHash(Vec3f position);
// The nearest and second nearest probes in the position's bucket; null when there are none.
void R_FindTwoNearestCubeMaps(const Vec3f* position, cubemapProbe_t** nearest, cubemapProbe_t** second);
// The cube images of the two probes nearest a position ("_whiteCube" for a missing one or image) and
// the blend between them: the nearest distance over the sum of both, 0 with fewer than two probes.
struct cubeProbeImages_t {
    Image* nearest;
    Image* second;
    float interpolation;
};
cubeProbeImages_t R_NearestCubeProbeImages(Vec3f position);
// Binds the nearest probe's cube image (or "_whiteCube") on the unit when reflection mapping is on;
// the bindless handle, or 0.
GLuint64 R_BindNearestCubeMap(int unit, Vec3f position);
// The "buildcubemaps" command: places probes in the world's leaves and renders their six faces.
void R_BuildCubeMaps();
// Frees the probes and their table (renderer shutdown).
void R_ShutdownCubeProbes();
