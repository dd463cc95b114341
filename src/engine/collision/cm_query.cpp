// Questions about the loaded map: which leaf holds a point, leaf clusters and areas, visibility rows.
#include "collision/cm_local.h"
#include "framework/Errors.h"
#include "framework/String.h"

// Walks the node tree from the root down to the leaf that holds a point, and answers lookups by
// leaf or cluster number. A leaf number leads to its cluster, and the cluster to its visibility
// row. Everything is read from the shared cm and nothing in the map is changed.
int CM_PointLeafnum(Vec3f point) {
    if (!cm.numNodes) return 0;
    int num = 0;
    while (num >= 0) {
        const cNode_t& node = cm.nodes[num];
        const cplane_t& plane = *node.plane;
        float d = plane.type < 3 ? point[plane.type] - plane.dist : DotProduct(plane.normal, point) - plane.dist;
        // A point exactly on the plane goes to children[0]. A negative child ends the walk and
        // encodes a leaf: -6 is leaf 5.
        num = d < 0 ? node.children[1] : node.children[0];
    }
    c_pointcontents++;
    return -1 - num;
}

int CM_LeafCluster(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) Sys::Drop("CM_LeafCluster: bad number");
    return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
    if (leafnum < 0 || leafnum >= cm.numLeafs) Sys::Drop("CM_LeafArea: bad number");
    return cm.leafs[leafnum].area;
}

int CM_NumLeafs() { return cm.numLeafs; }

int CM_NumClusters() { return cm.numClusters; }
int CM_NumAreas() { return cm.numAreas; }

const uint8_t* CM_ClusterPVS(int cluster) {
    // Unlike the leaf lookups, a bad cluster number does not drop: it gets the start of the
    // visibility data.
    if (cluster < 0 || cluster >= cm.numClusters || !cm.vised) return cm.visibility;
    return cm.visibility + static_cast<size_t>(cluster) * cm.clusterBytes;
}

const uint8_t* CM_VisibilityForWorld(std::string_view bspPath) {
    if (!cm.vised || cm.name.empty()) return nullptr;
    return Str::EqualsNoCase(bspPath, "maps/" + cm.name + ".bsp") ? cm.visibility : nullptr;
}

const char* CM_EntityString() { return cm.entityString ? cm.entityString : ""; }
