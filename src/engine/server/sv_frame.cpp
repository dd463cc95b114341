// The server frame: fixed game steps, pings, zombies and time-outs, info refresh, sending and load figures.
#include <algorithm>
#include <cstring>

#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Moves the server forward by the milliseconds SV_Frame receives. That time collects in
// sv.timeResidual and is spent in game steps of a fixed length, so the module sees even steps
// however irregular the caller is. Pings are worked out before the steps and time-outs after them,
// then due snapshots go out and the load figures are brought up to date. State is shared through
// sv, which a map start clears, and svs, which is carried from map to map until shutdown.
constexpr const char KILLED[] = "Server was killed.";
constexpr const char TIME_WRAP[] = "Restarting server due to time wrapping";
constexpr const char SNAPSHOT_WRAP[] = "Restarting server due to numSnapshotEntities wrapping";
constexpr const char TIMED_OUT[] = "timed out";
constexpr const char BANDWIDTH_LINE[] = "bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)";
constexpr int MAX_TIME = 0x78000000;
constexpr int MAX_PING = 999;
constexpr int LOAD_BLOCK = 600;
constexpr int STAT_BLOCK = 100;

// Averages the time from sending to acknowledgement over a client's stored frames, leaving out
// unacknowledged ones. Delays of 40, 50 and 60 ms give 50; with nothing acknowledged the ping is
// 999.
void UpdatePings() {
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (cl->state != CS_ACTIVE || cl->gentityNum < 0) {
            cl->ping = MAX_PING;
            continue;
        }
        if (SV_IsBot(cl)) {
            cl->ping = 0;
            continue;
        }
        int total = 0, count = 0;
        for (const clientSnapshot_t& frame : cl->frames) {
            if (frame.messageAcked <= 0) continue;
            count++;
            total += frame.messageAcked - frame.messageSent;
        }
        cl->ping = count ? std::min(total / count, MAX_PING) : MAX_PING;
        if (sv.gameClients) {
            int ping = cl->ping;
            // The module's client record is raw memory with a known byte offset, so the ping is
            // copied in as bytes. Bots and clients that are not active leave the loop earlier, and
            // their records stay as they were.
            std::memcpy(SV_GameClientNum(i) + Game::GCLIENT_PING, &ping, sizeof(ping));
        }
    }
}

void CheckTimeouts() {
    int zombieLimit = svs.time - 1000 * sv_zombietime->intValue;
    int droppedLimit = svs.time - 1000 * sv_timeout->intValue;
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (cl->lastPacketTime > svs.time) cl->lastPacketTime = svs.time;
        if (SV_IsBot(cl)) continue;
        if (cl->state == CS_ZOMBIE && cl->lastPacketTime < zombieLimit) {
            Log::Debug("Going from CS_ZOMBIE to CS_FREE for client %d", i);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->state >= CS_CONNECTED && cl->lastPacketTime < droppedLimit) {
            // Six frames in a row past the limit are needed, so one long stall that makes clients
            // look silent does not drop them. With sv_timeout at 240, silence counts once it
            // exceeds 240000 ms.
            if (++cl->timeoutCount > 5) {
                SV_DropClientUnlessZombie(cl, TIMED_OUT);
                cl->state = CS_FREE;
            }
        } else {
            cl->timeoutCount = 0;
        }
    }
}

void BandwidthLine(int clients) {
    int bytes = sv.bpsTotalBytes, ubytes = sv.ubpsTotalBytes;
    // This frame and the 19 before it; then this frame joins the window.
    int total = bytes, utotal = ubytes;
    for (int i = 0; i < MAX_BPS_WINDOW - 1; i++) {
        total += sv.bpsWindow[i];
        utotal += sv.ubpsWindow[i];
    }
    // Shifting starts at the oldest entry, so a value is copied on before it is overwritten.
    for (int i = MAX_BPS_WINDOW - 2; i > 0; i--) {
        sv.bpsWindow[i] = sv.bpsWindow[i - 1];
        sv.ubpsWindow[i] = sv.ubpsWindow[i - 1];
    }
    sv.bpsWindow[0] = bytes;
    sv.ubpsWindow[0] = ubytes;
    sv.bpsMaxBytes = std::max(sv.bpsMaxBytes, bytes);
    sv.ubpsMaxBytes = std::max(sv.ubpsMaxBytes, ubytes);
    if (++sv.bpsFrameCount % MAX_BPS_WINDOW != 0) return;
    // The ratio is the share saved by compression: 3000 bytes sent for 4000 uncompressed gives 25.
    // An empty window gives 0 instead of a division by zero.
    float ratio = utotal ? 100.0f * (1.0f - float(total) / float(utotal)) : 0.0f;
    sv.ucompAve += ratio;
    sv.ucompNum++;
    Log::Debug(BANDWIDTH_LINE, static_cast<float>(total) * 0.05f / static_cast<float>(clients), static_cast<float>(total) * 0.05f,
               sv.bpsMaxBytes, static_cast<float>(utotal) * 0.05f / static_cast<float>(clients), sv.ubpsMaxBytes, ratio,
               sv.ucompAve / static_cast<float>(sv.ucompNum));
}

// Averages the frame time over blocks of 600 frames and keeps the last six averages in a ring. The
// load is first set when the seventh block ends. An average of 5 ms with a 25 ms step gives a load
// of 20 percent.
void UpdateLoad(int loadStart, int stepLength) {
    svs.loadBlockSum += Sys::Milliseconds() - loadStart;
    if (++svs.loadBlockFrames < LOAD_BLOCK) return;
    svs.loadRing[svs.loadRingCount % 6] = svs.loadBlockSum / LOAD_BLOCK;
    svs.loadRingCount++;
    if (svs.loadRingCount > 6) {
        int sum = 0;
        for (int value : svs.loadRing) sum += value;
        svs.serverLoad = (sum / 6) * 100 / stepLength;
    }
    svs.loadBlockSum = 0;
    svs.loadBlockFrames = 0;
}

} // namespace

// Zombies still qualify, so a client that was just dropped can receive what is queued for it.
bool SV_SnapshotDue(const client_t* cl) {
    return cl->state != CS_FREE && !SV_IsBot(cl) && svs.time >= cl->nextSnapshotTime;
}

int SV_SendClientMessages() {
    int counted = 0;
    for (int i = 0; i < svs.maxClients; i++) {
        client_t* cl = &svs.clients[i];
        if (!SV_SnapshotDue(cl)) continue;
        counted++;
        netChannel_t& chan = cl->netchan;
        // A message still in fragments is finished before a new snapshot is built. The next send
        // time is set by the bytes left before this fragment goes out.
        if (chan.unsentFragments) {
            cl->nextSnapshotTime = svs.time + SV_RateMsec(cl, chan.unsentLength - chan.unsentFragmentStart);
            SV_TransmitNextFragment(cl);
            continue;
        }
        SV_SendClientSnapshot(cl);
    }
    return counted;
}

void SV_RunGameFrame(int msec) {
    gvm.GameRunFrame(sv.time);
    sv.time += msec;
    svs.time += msec;
}

// Returns how many milliseconds the client's rate needs for a message, counting at most 1500 bytes
// plus 48 of overhead. At rate 25000, 1000 bytes take 1048000 / 25000 = 41 ms. A bound of 0 means
// no bound.
int SV_RateMsec(const client_t* cl, int messageSize) {
    if (sv_maxRate->intValue >= 1 && sv_maxRate->intValue < 1000) Cvar_Set("sv_MaxRate", "1000");
    int bound = cl->downloadName[0] ? sv_dl_maxRate->intValue : sv_maxRate->intValue;
    int rate = cl->rate;
    if (bound && bound < rate) rate = bound;
    if (rate <= 0) return 0;
    return (std::min(messageSize, 1500) + 48) * 1000 / rate;
}

void SV_Frame(int msec) {
    int start = Sys::Milliseconds();
    if (svs.lastFrameEnd) svs.idleSum += (start - svs.lastFrameEnd) * 0.001;

    if (sv_killserver && sv_killserver->intValue) {
        SV_Shutdown(KILLED);
        // Cleared even when no server was running; otherwise the next one started would be shut
        // down in its first frame.
        Cvar_Set("sv_killserver", "0");
        return;
    }
    if (!SV_Running()) return;

    int loadStart = Sys::Milliseconds();
    if (sv_fps->intValue < 1) Cvar_Set("sv_fps", "10");
    // Above 1000 steps per second the division gives 0 and the step loop would never end.
    int stepLength = std::max(1, 1000 / sv_fps->intValue);
    // What is left after the steps carries over. With 25 ms steps, a residual of 10 and a frame of
    // 60 make 70: two steps run and 20 remains.
    sv.timeResidual += msec;

    if (svs.time > MAX_TIME) {
        // Sys::Drop leaves the frame by an exception, so the map command must be in the buffer
        // first.
        Cmd::BufferCommandText(Str::Sprintf("map %s", sv_mapname->text));
        Sys::Drop(TIME_WRAP);
    }
    if (svs.nextSnapshotEntities >= 0x7FFFFFFE - svs.numSnapshotEntities) {
        Cmd::BufferCommandText(Str::Sprintf("map %s", sv_mapname->text));
        Sys::Drop(SNAPSHOT_WRAP);
    }

    if (Cvar::modifiedFlags & Cvar::SERVERINFO) {
        SV_SetConfigstring(CS_SERVERINFO, Cvar::BuildInfoString(Cvar::SERVERINFO, false));
        Cvar::modifiedFlags.fetch_and(~Cvar::SERVERINFO);
    }
    if (Cvar::modifiedFlags & Cvar::SYSTEMINFO) {
        SV_SetConfigstring(CS_SYSTEMINFO, Cvar::BuildInfoString(Cvar::SYSTEMINFO, true));
        Cvar::modifiedFlags.fetch_and(~Cvar::SYSTEMINFO);
    }

    int stepsStart = Sys::Milliseconds();
    UpdatePings();
    // The step is run at the time it ends, which is the time the snapshots sent after it carry.
    while (sv.timeResidual >= stepLength) {
        sv.timeResidual -= stepLength;
        sv.time += stepLength;
        svs.time += stepLength;
        gvm.GameRunFrame(sv.time);
    }
    if (com_speeds && com_speeds->intValue) svs.gameModuleTime = Sys::Milliseconds() - stepsStart;

    CheckTimeouts();

    sv.bpsTotalBytes = 0;
    sv.ubpsTotalBytes = 0;
    SV_UpdateConfigstrings();
    int counted = SV_SendClientMessages();
    if (sv_showAverageBPS->intValue && counted > 0) BandwidthLine(counted);

    SV_MasterHeartbeat("Ashgrove");
    UpdateLoad(loadStart, stepLength);

    int end = Sys::Milliseconds();
    svs.busySum += (end - start) * 0.001;
    svs.lastFrameEnd = end;
    if (++svs.statFrames >= STAT_BLOCK) {
        svs.lastBusy = svs.busySum;
        svs.lastIdle = svs.idleSum;
        svs.busySum = svs.idleSum = 0;
        svs.statFrames = 0;
    }
}
