// Game states and snapshots: the visibility walk over the module's entities and the two messages.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

constexpr const char OVERFLOWED[] = "msg overflowed for %s";
constexpr const char OVERFLOW_REASON[] = "Msg overflowed";
// A delta base must still be in the cl->frames ring, where PACKET_MASK makes newer frames
// overwrite old ones. The limit stops four messages short of PACKET_BACKUP.
constexpr int MAX_DELTA_AGE = PACKET_BACKUP - 4;
constexpr int MAX_ENTITY_CLUSTERS = 16;
constexpr int LAST_ENTITY = MAX_GENTITIES - 1;

// Replaces only the area and cluster tests. Unlinked entities and those refused by InClientFilters
// stay out even when it is set.
Cvar::Cvar<bool> sv_novis("sv_novis", "skip PVS check when transmitting entities", 0, false);

// The entities picked for one snapshot, in the order found. Only the first count entries mean
// anything, and count must be set back to 0 before a new walk.
struct EntityNumbers {
    int count = 0;
    int numbers[SNAPSHOT_ENTITIES_PER_CLIENT];
};

Vec3f ToVec(const float v[3]) {
    return {v[0], v[1], v[2]};
}

float Distance(const float a[3], const float b[3]) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Stamps the entity with the current snapshot counter, which is what Added looks for. The stamp
// comes before the room check, so with a full list the entity counts as handled but is left out.
void AddEntity(Game::sharedEntity_t* ent, EntityNumbers& list) {
    svEntity_t* svEnt = SV_SvEntityForGentity(ent);
    svEnt->snapshotCounter = sv.snapshotCounter;
    if (list.count < SNAPSHOT_ENTITIES_PER_CLIENT) list.numbers[list.count++] = ent->s.number;
}

// Comparing with a counter saves clearing a mark on every entity: raising sv.snapshotCounter makes
// all older stamps stale at once.
bool Added(const Game::sharedEntity_t* ent) {
    return SV_SvEntityForGentity(ent)->snapshotCounter == sv.snapshotCounter;
}

bool ClusterVisible(const uint8_t* pvs, int clusterBytes, int cluster) {
    // Cluster numbers come from the module: those outside the map mean nothing.
    if (cluster < 0 || cluster >= CM_NumClusters() || (cluster >> 3) >= clusterBytes) return false;
    // One bit per cluster, lowest bit first: cluster 19 is bit 3 (19 & 7) of byte 2 (19 >> 3).
    return pvs[cluster >> 3] & (1 << (cluster & 7));
}

// An area number outside the map counts as none.
int CheckedArea(int area) {
    return area >= 0 && area < CM_NumAreas() ? area : -1;
}

// Tests who may receive the entity, before any question of what can be seen. The flags add up, so
// an entity with several of them must pass each test.
bool InClientFilters(const Game::sharedEntity_t* ent, int viewer) {
    int flags = ent->r.svFlags;
    if (flags & Game::SVF_NOCLIENT) return false;
    if ((flags & Game::SVF_SINGLECLIENT) && ent->r.singleClient != viewer) return false;
    if ((flags & Game::SVF_NOTSINGLECLIENT) && ent->r.singleClient == viewer) return false;
    if (flags & Game::SVF_CLIENTMASK) {
        if (viewer < 0 || viewer >= MAX_CLIENTS) return false;
        // Two 32-bit masks cover the clients: viewer 5 is bit 5 of loMask, viewer 37 is bit 5 of
        // hiMask (37 & 31).
        unsigned mask = static_cast<unsigned>(viewer < 32 ? ent->r.loMask : ent->r.hiMask);
        if (!(mask & (1u << (viewer & 31)))) return false;
    }
    return true;
}

// The entity needs a connection from the viewer's area to one of its two areas, and then at least
// one of its clusters in the PVS. The cheap area test goes first.
bool EntityVisible(const Game::sharedEntity_t* ent, int clientArea, const uint8_t* pvs, int clusterBytes) {
    if (!CM_AreasConnected(clientArea, CheckedArea(ent->r.areanum)) && !CM_AreasConnected(clientArea, CheckedArea(ent->r.areanum2)))
        return false;
    // The count comes from the module and bounds the reads of clusternums, so it is forced into
    // the array's range.
    int numClusters = std::clamp(ent->r.numClusters, 0, MAX_ENTITY_CLUSTERS);
    if (numClusters == 0) return false;
    for (int i = 0; i < numClusters; i++) {
        if (ClusterVisible(pvs, clusterBytes, ent->r.clusternums[i])) return true;
    }
    // Zero means the listed clusters are all there are. Otherwise the list was cut short and the
    // rest is a range: a last listed cluster of 40 and a lastCluster of 45 test 40 to 45.
    if (ent->r.lastCluster == 0) return false;
    // Only the part of the range inside the map is walked: a range from far below zero would spin the frame.
    int lastCluster = std::min(ent->r.lastCluster, CM_NumClusters() - 1);
    for (int c = std::max(ent->r.clusternums[numClusters - 1], 0); c <= lastCluster; c++) {
        if (ClusterVisible(pvs, clusterBytes, c)) return true;
    }
    return false;
}


// Collects what can be seen from one point and calls itself for the far side of portals. All these
// walks share list, frame and the snapshot stamps, so an entity seen from several points is added
// once. The viewer stays the same throughout, so the client filters hold behind portals too.
void AddEntitiesVisibleFrom(const float origin[3], clientSnapshot_t* frame, EntityNumbers& list, int viewer, bool fromOwnView) {
    if (sv.state == SS_DEAD) return;
    int leafnum = CM_PointLeafnum(ToVec(origin));
    if (leafnum < 0 || leafnum >= CM_NumLeafs()) Sys::Drop("CM_LeafArea: bad number");
    int clientArea = CM_LeafArea(leafnum);
    int clientCluster = CM_LeafCluster(leafnum);
    frame->areabytes = CM_WriteAreaBits(frame->areabits, clientArea);
    const uint8_t* pvs = CM_ClusterPVS(clientCluster);
    int clusterBytes = (CM_NumClusters() + 7) >> 3;
    bool novis = sv_novis.Get();

    Game::sharedEntity_t* viewerEnt = viewer >= 0 && viewer < sv.num_entities ? SV_GentityNum(viewer) : nullptr;
    // Recursive calls pass false for fromOwnView. Without that, the viewer's own portal would open
    // again in each nested walk and never end.
    if (fromOwnView && viewerEnt && (viewerEnt->r.svFlags & Game::SVF_SELF_PORTAL)) {
        AddEntitiesVisibleFrom(viewerEnt->s.origin2, frame, list, viewer, false);
    }

    for (int e = 0; e < sv.num_entities; e++) {
        Game::sharedEntity_t* ent = SV_GentityNum(e);
        if (!ent->r.linked) continue;
        // The number must equal the index, because the list stores s.number and BuildFrame fetches
        // the entity again by it.
        if (ent->s.number != e) {
            Log::Debug("FIXING ENT->S.NUMBER!!!");
            ent->s.number = e;
        }
        if (!InClientFilters(ent, viewer)) continue;
        if (Added(ent)) continue;
        int flags = ent->r.svFlags;
        bool visible = false;
        // The tests run from widest to narrowest. A range broadcast that is too far away is not
        // refused here: it falls through to the cluster tests and may still be visible.
        if (novis || (flags & Game::SVF_BROADCAST)) {
            visible = true;
        } else if ((flags & Game::SVF_RANGE_BROADCAST) && viewerEnt && Distance(ent->s.origin, viewerEnt->s.origin) <= ent->r.visibleRange) {
            visible = true;
        } else if (flags & Game::SVF_CLUSTER_PVS) {
            visible = ClusterVisible(pvs, clusterBytes, ent->r.originCluster);
        } else {
            visible = EntityVisible(ent, clientArea, pvs, clusterBytes);
        }
        if (!visible) continue;

        // A dummy is never sent itself. Its visibility decides whether the entity named by
        // otherEntityNum goes out in its place.
        if (flags & Game::SVF_VISDUMMY) {
            int other = ent->s.otherEntityNum;
            if (other < 0 || other >= sv.num_entities) continue;
            Game::sharedEntity_t* ment = SV_GentityNum(other);
            if (ment->r.linked && !Added(ment)) {
                ment->s.number = other;
                AddEntity(ment, list);
            }
        } else if (flags & Game::SVF_VISDUMMY_MULTIPLE) {
            // The link runs the other way here: every linked entity that names this dummy in
            // otherEntityNum is added. With a visible dummy 70, all those holding 70 go out
            // together.
            for (int h = 0; h < sv.num_entities; h++) {
                Game::sharedEntity_t* ment = SV_GentityNum(h);
                if (h == e || !ment->r.linked || (ment->r.svFlags & Game::SVF_NOCLIENT)) continue;
                if (ment->s.number != h) {
                    Log::Debug("FIXING vis dummy multiple ment->S.NUMBER!!!");
                    ment->s.number = h;
                }
                if (ment->s.otherEntityNum == ent->s.number && !Added(ment)) AddEntity(ment, list);
            }
        } else {
            AddEntity(ent, list);
            // A generic1 of 0 means no distance limit; otherwise the portal opens only within that
            // distance of the current viewpoint. AddEntity has already stamped the portal, so
            // nested walks skip it and two portals facing each other cannot recurse forever.
            if ((flags & Game::SVF_PORTAL) && (ent->s.generic1 == 0 || Distance(ent->s.origin, origin) <= static_cast<float>(ent->s.generic1))) {
                AddEntitiesVisibleFrom(ent->s.origin2, frame, list, viewer, false);
            }
        }
    }
}

// Fills the frame with the player state, the area bits and the visible entities, whose states go
// into the shared ring svs.snapshotEntities. The caller must raise sv.snapshotCounter first. The
// early return leaves a valid frame with no entities.
void BuildFrame(client_t* cl, clientSnapshot_t* frame) {
    std::memset(frame->areabits, 0, sizeof(frame->areabits));
    frame->num_entities = 0;
    // A running count, not a slot: the modulo is applied on access, so WriteSnapshot can tell from
    // it whether the entities have been overwritten.
    frame->first_entity = svs.nextSnapshotEntities;
    Game::sharedEntity_t* clientEnt = SV_ClientGentity(cl);
    if (!clientEnt || cl->state == CS_ZOMBIE || !sv.gameClients) return;

    int clientNum = SV_ClientNum(cl);
    std::memcpy(frame->ps.bytes, SV_GameClientNum(clientNum), sizeof(frame->ps.bytes));
    int psClient, viewheight;
    float origin[3];
    // The player state is raw bytes from the module, so the fields are copied out from their
    // offsets rather than read through a cast pointer.
    std::memcpy(&psClient, frame->ps.bytes + Game::GCLIENT_CLIENTNUM, sizeof(psClient));
    std::memcpy(&viewheight, frame->ps.bytes + Game::GCLIENT_VIEWHEIGHT, sizeof(viewheight));
    std::memcpy(origin, frame->ps.bytes + Game::GCLIENT_ORIGIN, sizeof(origin));
    if (psClient < 0 || psClient >= MAX_GENTITIES) Sys::Drop("SV_SvEntityForGentity: bad gEnt");
    // A client never receives its own entity.
    sv.svEntities[psClient].snapshotCounter = sv.snapshotCounter;

    if (clientEnt->r.svFlags & Game::SVF_VIEW_ORIGIN2) std::memcpy(origin, clientEnt->s.origin2, sizeof(origin));
    // Comes after the possible switch to origin2, so the view height is added to whichever origin
    // was chosen.
    origin[2] += static_cast<float>(viewheight);

    static EntityNumbers list;
    list.count = 0;
    AddEntitiesVisibleFrom(origin, frame, list, psClient, true);
    // Portals and dummies add entities out of order, while WriteEntities merges two frames and
    // needs ascending numbers. Sorting also puts duplicates side by side for the check below.
    std::sort(list.numbers, list.numbers + list.count);
    if (std::adjacent_find(list.numbers, list.numbers + list.count) != list.numbers + list.count)
        Sys::Drop("SV_QsortEntityNumbers: duplicated entity");
    // Inverted once, after the walk and its portal views have written their bits. The whole array
    // is flipped, so bytes left at 0 become 0xFF.
    for (uint8_t& byte : frame->areabits) byte = static_cast<uint8_t>(~byte);

    for (int i = 0; i < list.count; i++) {
        svs.snapshotEntities[svs.nextSnapshotEntities % svs.numSnapshotEntities] = SV_GentityNum(list.numbers[i])->s;
        if (++svs.nextSnapshotEntities >= 0x7FFFFFFE) Sys::Error("svs.nextSnapshotEntities wrapped");
        frame->num_entities++;
    }
}

// Maps a frame's entity to its ring slot: with 1000 slots, first_entity 2998 and index 5 give
// 3003, slot 3.
const entityState_t& FrameEntity(const clientSnapshot_t* frame, int index) {
    return svs.snapshotEntities[(frame->first_entity + index) % svs.numSnapshotEntities];
}

// Merges two ascending lists. With old 3, 5, 9 and new 3, 7, entity 3 is compared, 5 removed, 7
// sent as new and 9 removed. A null from makes every entity new.
void WriteEntities(const clientSnapshot_t* from, const clientSnapshot_t* to, msg_t* msg) {
    int fromCount = from ? from->num_entities : 0;
    int oldIndex = 0, newIndex = 0;
    while (newIndex < to->num_entities || oldIndex < fromCount) {
        const entityState_t* newEnt = newIndex < to->num_entities ? &FrameEntity(to, newIndex) : nullptr;
        const entityState_t* oldEnt = oldIndex < fromCount ? &FrameEntity(from, oldIndex) : nullptr;
        // An exhausted list yields MAX_GENTITIES, above every real number, so the other list is
        // drained. Both cannot be exhausted inside the loop.
        int newNum = newEnt ? newEnt->number : MAX_GENTITIES;
        int oldNum = oldEnt ? oldEnt->number : MAX_GENTITIES;
        if (newNum == oldNum) {
            // Most entities stand still: identical bytes write nothing, and the compare is far cheaper.
            if (std::memcmp(oldEnt, newEnt, sizeof(entityState_t)) != 0) MSG_WriteDeltaEntity(msg, oldEnt, newEnt, false);
            oldIndex++;
            newIndex++;
        } else if (newNum < oldNum) {
            // The client has no previous state for a new entity, so the delta starts from the
            // baseline, which SV_SendClientGameState sends beforehand.
            MSG_WriteDeltaEntity(msg, &sv.svEntities[newNum].baseline, newEnt, true);
            newIndex++;
        } else {
            MSG_WriteDeltaEntity(msg, oldEnt, nullptr, true);
            oldIndex++;
        }
    }
    MSG_WriteBits(msg, LAST_ENTITY, GENTITYNUM_BITS);
}

// Writes the frame BuildFrame prepared, as a delta from the frame named by deltaMessage if that is
// still usable, else in full.
void WriteSnapshot(client_t* cl, msg_t* msg) {
    clientSnapshot_t* frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    const clientSnapshot_t* oldFrame = nullptr;
    int lastFrame = 0;
    if (cl->deltaMessage > 0 && cl->state == CS_ACTIVE) {
        int age = cl->netchan.outgoingSequence - cl->deltaMessage;
        if (age > MAX_DELTA_AGE) {
            Log::Debug("%s^*: Delta request from out of date packet.", cl->name);
        } else {
            const clientSnapshot_t* candidate = &cl->frames[cl->deltaMessage & PACKET_MASK];
            // The frame may survive while its entities do not. With 4096 slots and a counter of
            // 5096, a frame starting at 1000 is refused, since its first slot is the next to be
            // overwritten.
            if (candidate->first_entity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
                Log::Debug("%s^*: Delta request from out of date entities.", cl->name);
            } else {
                oldFrame = candidate;
                lastFrame = age;
            }
        }
    }
    MSG_WriteByte(msg, svc_snapshot);
    MSG_WriteLong(msg, sv.time);
    // The distance back to the base frame: sequence 120 with a base of 117 writes 3. Zero tells
    // the client that the snapshot is complete in itself.
    MSG_WriteByte(msg, lastFrame);
    int flags = svs.snapFlagServerBit;
    if (cl->rateDelayed) flags |= SNAPFLAG_RATE_DELAYED;
    if (cl->state != CS_ACTIVE) flags |= SNAPFLAG_NOT_ACTIVE;
    MSG_WriteByte(msg, flags);
    MSG_WriteByte(msg, frame->areabytes);
    MSG_WriteData(msg, frame->areabits, frame->areabytes);
    MSG_WriteDeltaPlayerstate(msg, oldFrame ? &oldFrame->ps : nullptr, &frame->ps);
    MSG_WriteShort(msg, frame->num_entities);
    WriteEntities(oldFrame, frame, msg);
    int padding = std::clamp(sv_padPackets->intValue, 0, MAX_MSGLEN);
    for (int i = 0; i < padding && !msg->overflowed; i++) MSG_WriteByte(msg, svc_nop);
}

// False, with the client dropped, when the message no longer fits.
bool CheckOverflow(client_t* cl, msg_t* msg) {
    if (!msg->overflowed) return true;
    Log::Warn(OVERFLOWED, cl->name);
    MSG_Init(msg, msg->data);
    SV_DropClientUnlessZombie(cl, OVERFLOW_REASON);
    return false;
}

} // namespace

// Runs the same walk for an outside caller. It does not raise sv.snapshotCounter, so entities
// already stamped with the current value are left out. The numbers come unsorted, and the caller's
// array needs room for SNAPSHOT_ENTITIES_PER_CLIENT of them.
void SV_AddEntitiesVisibleFromPoint(const float origin[3], clientSnapshot_t* frame, int viewer, int* numbers, int* count) {
    static EntityNumbers list;
    list.count = 0;
    AddEntitiesVisibleFrom(origin, frame, list, viewer, true);
    std::copy(list.numbers, list.numbers + list.count, numbers);
    *count = list.count;
}

void SV_SendClientGameState(client_t* cl) {
    Log::Debug("SV_SendClientGameState() for %s", cl->name);
    Log::Debug("Going from CS_CONNECTED to CS_PRIMED for %s", cl->name);
    cl->state = CS_PRIMED;
    cl->gamestateMessageNum = cl->netchan.outgoingSequence;

    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    MSG_WriteLong(&msg, cl->lastClientCommand);
    SV_UpdateServerCommandsToClient(cl, &msg);
    MSG_WriteByte(&msg, svc_gamestate);
    MSG_WriteLong(&msg, cl->reliableSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Empty strings are skipped to save room, so an index that does not arrive stands for an
        // empty one.
        if (sv.configstrings[i].empty()) continue;
        MSG_WriteByte(&msg, svc_configstring);
        MSG_WriteShort(&msg, i);
        MSG_WriteBigString(&msg, sv.configstrings[i].c_str());
    }
    static const entityState_t nullState = {};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        const entityState_t& baseline = sv.svEntities[i].baseline;
        // A baseline numbered 0 counts as unset. The others are written as deltas from an all-zero
        // state, as the client has nothing earlier to build on.
        if (!baseline.number) continue;
        MSG_WriteByte(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &nullState, &baseline, true);
    }
    MSG_WriteByte(&msg, svc_EOF);
    MSG_WriteLong(&msg, SV_ClientNum(cl));
    // A truncated game state would leave the client with a wrong world.
    if (!CheckOverflow(cl, &msg)) return;
    Log::Debug("Sending %i bytes in gamestate to client: %i", msg.cursize, SV_ClientNum(cl));
    SV_SendMessageToClient(&msg, cl);
}

// Builds and sends one client's update. The counter must rise before BuildFrame, or entities
// stamped for the previous client would be missing. Other states than active and zombie still get
// commands and download data, but no snapshot.
void SV_SendClientSnapshot(client_t* cl) {
    if (cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE) {
        clientSnapshot_t* frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
        sv.snapshotCounter++;
        BuildFrame(cl, frame);
    }
    // Bots get their frame built like other clients, but no message is written for them.
    if (SV_IsBot(cl)) return;

    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer);
    MSG_WriteLong(&msg, cl->lastClientCommand);
    SV_UpdateServerCommandsToClient(cl, &msg);
    if (cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE) WriteSnapshot(cl, &msg);
    SV_WriteDownloadToClient(cl, &msg);
    if (!CheckOverflow(cl, &msg)) return;
    SV_SendMessageToClient(&msg, cl);
    sv.bpsTotalBytes += msg.cursize;
    // Divided by 8 because uncompsize counts bits, while cursize counts bytes.
    sv.ubpsTotalBytes += msg.uncompsize / 8;
}
