// Areas and the area portals between them: reference counts, flooding into groups, connection queries.
#include <cstring>

#include "collision/cm_local.h"
#include "framework/Cvar.h"
#include "framework/Errors.h"

namespace {
// Keeps which areas can reach each other through open portals. Each change of a portal count
// floods the areas again and gives every connected group one number, so a query merely compares
// two numbers. The numbers hold only if a flood has run since the counts last changed.
Cvar::Cvar<bool> cm_noAreas("cm_noAreas", "Ignore the areas (ie make them all connected)", Cvar::CHEAT, false);

// A square table, one row per area: with 4 areas, pair (1, 2) is entry 6 and (2, 1) entry 9. Both
// are changed together.
int& PortalCount(int a, int b) { return cm.areaPortals[a * cm.numAreas + b]; }

void FloodArea_r(int areaNum, int floodnum) {
    cArea_t& area = cm.areas[areaNum];
    // Already reached in this flood. Another group's number here would mean the two halves of the
    // table disagree.
    if (area.floodvalid == cm.floodvalid) {
        if (area.floodnum == floodnum) return;
        Sys::Drop("FloodArea_r: reflooded");
    }
    area.floodnum = floodnum;
    area.floodvalid = cm.floodvalid;
    for (int other = 0; other < cm.numAreas; other++) {
        if (PortalCount(areaNum, other) > 0) FloodArea_r(other, floodnum);
    }
}
} // namespace

void CM_FloodAreaConnections() {
    // A new stamp makes all old marks stale without clearing them.
    cm.floodvalid++;
    int floodnum = 0;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodvalid == cm.floodvalid) continue;
        floodnum++;
        FloodArea_r(i, floodnum);
    }
}

void CM_AdjustAreaPortalState(int area1, int area2, bool open) {
    if (area1 < 0 || area2 < 0) return;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas) Sys::Drop("CM_AdjustAreaPortalState: bad area number");

    if (open) {
        PortalCount(area1, area2)++;
        PortalCount(area2, area1)++;
    } else if (PortalCount(area2, area1)) {
        // Two open doors between the same areas count 2, so closing one leaves them joined.
        PortalCount(area1, area2)--;
        PortalCount(area2, area1)--;
        if (PortalCount(area2, area1) < 0) Sys::Drop("CM_AdjustAreaPortalState: negative reference count");
    }
    CM_FloodAreaConnections();
}

bool CM_AreasConnected(int area1, int area2) {
    if (cm_noAreas.Get()) return true;
    if (area1 < 0 || area2 < 0) return false;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas) Sys::Drop("area >= cm.numAreas");
    return cm.areas[area1].floodnum == cm.areas[area2].floodnum;
}

int CM_WriteAreaBits(uint8_t* buffer, int area) {
    int bytes = (cm.numAreas + 7) >> 3;
    if (cm_noAreas.Get() || area == -1) {
        std::memset(buffer, 0xFF, bytes);
        return bytes;
    }
    if (area < 0 || area >= cm.numAreas) Sys::Drop("CM_WriteAreaBits: bad area number %i", area);
    int floodnum = cm.areas[area].floodnum;
    for (int i = 0; i < cm.numAreas; i++) {
        // Bits are only added, so the caller clears the buffer first. Area 9 sets bit 1 of byte 1.
        if (cm.areas[i].floodnum == floodnum) buffer[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
    }
    return bytes;
}
