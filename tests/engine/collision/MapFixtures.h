// Small generated maps shared by the collision tests.
#pragma once

#include <string>

#include "BspWriter.h"

namespace CollisionFixtures {

// Three 256-unit rooms in a row along x (clusters and areas 0, 1, 2), a portal between each neighbour pair.
// Cluster 0 sees 0 and 1, cluster 1 sees all, cluster 2 sees 1 and 2.
inline BspWriter::Scene ThreeRooms() {
    BspWriter::Scene scene;
    for (int i = 0; i < 3; i++) {
        BspWriter::Room room;
        room.mins = {256.0f * i, 0, 0};
        room.maxs = {256.0f * (i + 1), 256, 128};
        room.cluster = i;
        room.area = i;
        scene.rooms.push_back(room);
    }
    scene.portals = {{0, 1}, {1, 2}};
    scene.vis = BspWriter::VisMode::EXPLICIT;
    scene.visibleClusters = {{0, 1}, {0, 1, 2}, {1, 2}};
    return scene;
}

// A row of rooms, one cluster and one area each.
inline BspWriter::Scene RoomRow(int count) {
    BspWriter::Scene scene;
    for (int i = 0; i < count; i++) {
        BspWriter::Room room;
        room.mins = {64.0f * i, 0, 0};
        room.maxs = {64.0f * (i + 1), 64, 64};
        room.cluster = i;
        room.area = i;
        scene.rooms.push_back(room);
    }
    return scene;
}

// A 3 x 3 patch in the z = 0 plane whose middle column and row lie halfway between the outer ones.
inline BspWriter::Patch FlatPatch(float z = 0) {
    BspWriter::Patch patch;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) patch.points.push_back({64.0f * i, 64.0f * j, z});
    }
    return patch;
}

// Two triangles making a 64-unit square at height z.
inline BspWriter::TriangleSoup SquareSoup(float z = 0) {
    BspWriter::TriangleSoup soup;
    soup.vertices = {{0, 0, z}, {64, 0, z}, {64, 64, z}, {0, 64, z}};
    soup.indexes = {0, 1, 2, 2, 3, 0};
    return soup;
}

inline std::string Bytes(const BspWriter::Scene& scene, int version = BSP_VERSION_BRUME3) {
    return BspWriter::Serialize(BspWriter::Build(scene), version);
}

} // namespace CollisionFixtures
