// The collision map of the current map: BSP leafs and clusters, visibility rows, areas and area portals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Math.h"

// Size of the area mask sent with each snapshot: room for 256 areas.
constexpr int MAX_MAP_AREA_BYTES = 32;

// Reads "maps/NAME.bsp" (and "maps/NAME.ent" when present) and loads it; any fault is a drop.
void CM_LoadMap(std::string_view name);
// Loads a map from its bytes; entities, when given, replace the entity lump. Any fault is a drop.
void CM_LoadMapFromMemory(std::string_view name, std::string_view bsp, const std::optional<std::string>& entities);
// The same, but a malformed map is returned as the drop's text (and leaves the map empty) instead.
std::optional<std::string> CM_TryLoadMapFromMemory(std::string_view name, std::string_view bsp, const std::optional<std::string>& entities);
// Frees everything of the current map; the map is empty afterwards.
void CM_ClearMap();

// The leaf holding a point (leaf 0 with no nodes).
int CM_PointLeafnum(Vec3f point);
// Cluster and area of a leaf; a number outside the leafs is a drop.
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);
int CM_NumLeafs();
int CM_NumClusters();
int CM_NumAreas();
// The visibility row of a cluster (the start of the data for a cluster outside the map).
const uint8_t* CM_ClusterPVS(int cluster);
// The visibility rows of the loaded map when bspPath ("maps/NAME.bsp") names it and it has vis, else null:
// the renderer may share them only for the very file it loads, since it trusts their size.
const uint8_t* CM_VisibilityForWorld(std::string_view bspPath);
// The map's entity text, zero-terminated.
const char* CM_EntityString();

// Opens or closes one reference of the portal between two areas; a negative area does nothing.
void CM_AdjustAreaPortalState(int area1, int area2, bool open);
// True when a chain of open portals joins the areas; false for a negative area.
bool CM_AreasConnected(int area1, int area2);
// Sets the bits of the areas connected to the given one (all for -1); returns the bytes used.
int CM_WriteAreaBits(uint8_t* buffer, int area);
