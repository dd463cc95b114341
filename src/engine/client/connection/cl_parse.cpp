// Server messages: the reliable acknowledgement, game states with configstrings and baselines, reliable
// server commands and snapshots with delta-coded entities; the paks a game state needs; configstrings
// and clientinfo.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "application/ServerInterface.h"
#include "client/connection/cl_download.h"
#include "client/connection/cl_state.h"
#include "client/input/Input.h"
#include "common/GameModuleLayout.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/InfoString.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace CL {

namespace {

// Reads a server message in order and turns it into client state. CL_ParseServerMessage takes the
// acknowledgement, then dispatches each operation to its parser. A game state refills
// configstrings and baselines and then goes through CL_CheckMissingPaks, which either lets the
// level start or begins downloads. Snapshots build on those baselines and on earlier snapshots in
// the cl.snapshots ring, so a game state has to come first. Each parser must consume exactly its
// own bytes, because the next operation is read from where it stopped.
constexpr const char NEED_PAKS[] = "Need paks: '%s'";
constexpr const char READ_PAST_END[] = "CL_ParseServerMessage: read past end of server message";
constexpr const char ILLEGIBLE[] = "CL_ParseServerMessage: Illegible server message %d";
constexpr const char BAD_CONFIGSTRING[] = "configstring > MAX_CONFIGSTRINGS";
constexpr const char BAD_BASELINE[] = "Baseline number out of range: %i";
constexpr const char BAD_GAMESTATE_BYTE[] = "CL_ParseGamestate: bad command byte";
constexpr const char BAD_AREAMASK[] = "CL_ParseSnapshot: Invalid size %d for areamask.";
constexpr const char ENTITIES_END[] = "CL_ParsePacketEntities: Unexpected end of message";
constexpr const char ENTITIES_ORDER[] = "CL_ParsePacketEntities: entity %i after %i";
constexpr const char DELTA_INVALID[] = "Delta from invalid frame (not supposed to happen!).";
constexpr const char DELTA_TOO_OLD[] = "Delta frame too old.";
constexpr const char MISSING_NO_DOWNLOADS[] = "Client is missing paks but downloads are disabled";
constexpr const char MISSING_DEMO[] = "Client is missing paks needed by the demo";
constexpr const char MISSING_NOT_FETCHED[] = "Client is missing paks and cannot fetch them: %s";
constexpr const char SKIPPED_SYSTEMINFO[] = "systeminfo: not setting %s, which the server may not change";
constexpr const char NOT_CONNECTED[] = "Not connected to a server.";

// Indexed by the operation byte, so the order must follow the svc_ values; the caller checks the
// size before it looks up a name.
const char* const svcNames[] = {"svc_bad", "svc_nop", "svc_gamestate", "svc_configstring", "svc_baseline",
                                "svc_serverCommand", "svc_download", "svc_snapshot", "svc_EOF"};

// The engine reads one field of the module's player state: the time of the last command it ran.
constexpr int PS_COMMANDTIME_OFFSET = offsetof(Game::PlayerState, commandTime);

int ShowNet() {
    return cl_shownet->intValue;
}

// The offset is that of the byte read last, hence the minus one.
void CL_ShowNet(const msg_t* msg, const char* name) {
    if (ShowNet() >= 2) Log::Notice("%3i:%s", msg->readcount - 1, name);
}

// Each key of an info string with its value, in the order of the string.
template <typename F> void ForEachInfoPair(const std::string& info, F&& visit) {
    // For "\a\1\b\2" the first round skips the leading backslash, visits a with 1 and leaves pos
    // on the backslash before b. The leading backslash is optional.
    size_t pos = 0;
    while (pos < info.size()) {
        if (info[pos] == '\\') pos++;
        size_t keyEnd = info.find('\\', pos);
        // A last key with no separator after it has no value and is not visited; an empty value
        // between two separators is.
        if (keyEnd == std::string::npos) return;
        size_t valueEnd = info.find('\\', keyEnd + 1);
        if (valueEnd == std::string::npos) valueEnd = info.size();
        visit(info.substr(pos, keyEnd - pos), info.substr(keyEnd + 1, valueEnd - keyEnd - 1));
        pos = valueEnd;
    }
}

} // namespace

// Keys match without regard to case and the first match wins; a missing key gives an empty string.
// The flag is needed because the first match may itself be empty, and a later duplicate must not
// replace it.
std::string CL_InfoValue(const std::string& info, const std::string& key) {
    std::string found;
    bool seen = false;
    ForEachInfoPair(info, [&](const std::string& k, const std::string& v) {
        if (!seen && Br_stricmp(k.c_str(), key.c_str()) == 0) {
            found = v;
            seen = true;
        }
    });
    return found;
}

namespace {

void CL_ParseGamestate(msg_t* msg) {
    Con_Close();
    clc.connectPacketCount = 0;
    // The reset has to come before the loop, which fills the configstrings and baselines of the
    // new game state.
    CL_ResetActiveState();
    clc.serverCommandSequence = MSG_ReadLong(msg);
    while (true) {
        int op = MSG_ReadByte(msg);
        if (op == svc_EOF) break;
        if (op == svc_configstring) {
            int index = MSG_ReadShort(msg);
            if (index < 0 || index >= MAX_CONFIGSTRINGS) Sys::Drop(BAD_CONFIGSTRING);
            cl.gameState[index] = MSG_ReadBigString(msg);
        } else if (op == svc_baseline) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES) Sys::Drop(BAD_BASELINE, number);
            // Baselines are coded against an all-zero entity, so they depend on no earlier state.
            entityState_t zero{};
            MSG_ReadDeltaEntity(msg, &zero, &cl.entityBaselines[number], number);
        } else {
            Sys::Drop(BAD_GAMESTATE_BYTE);
        }
    }
    clc.clientNum = MSG_ReadLong(msg);
    // The server answers a failed or finished web download with a new game state: its redirects
    // must be followed again.
    dl.wwwDownload = false;
    dl.wwwAborting = false;
    // False means that downloads have begun; the level then has to wait for CL_FinishDownloads.
    if (CL_CheckMissingPaks(true)) CL_StartLevel();
}

// Merges the base snapshot's sorted entities with the changes in the message. With old entities 3,
// 5, 9 and changes for 5 and 7, entity 3 is copied, 5 is decoded from its old state, 7 from its
// baseline, and 9 is copied at the end. Without a base everything comes from baselines. The base
// must not be the snapshot being filled, whose array is cleared first.
void CL_ParsePacketEntities(msg_t* msg, const clSnapshot_t* base, clSnapshot_t* snap) {
    static const std::vector<entityState_t> none;
    const std::vector<entityState_t>& old = base ? base->entities : none;
    size_t oldIndex = 0;
    int last = -1;
    snap->entities.clear();
    while (true) {
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        // Checked before the number is used, so a truncated message cannot pass for more entities.
        if (msg->readcount > msg->cursize) Sys::Drop(ENTITIES_END);
        if (number == MAX_GENTITIES - 1) break;
        // The merge below keeps the array sorted only when the server sends numbers in ascending order.
        if (number <= last) Sys::Drop(ENTITIES_ORDER, number, last);
        last = number;
        while (oldIndex < old.size() && old[oldIndex].number < number) snap->entities.push_back(old[oldIndex++]);
        const entityState_t* from = &cl.entityBaselines[number];
        // Stepping past the old entry here keeps the final loop from copying it a second time.
        if (oldIndex < old.size() && old[oldIndex].number == number) from = &old[oldIndex++];
        entityState_t decoded;
        MSG_ReadDeltaEntity(msg, from, &decoded, number);
        // The highest number serves as the list's end mark and never names a stored entity; a
        // decoded entity carrying it is left out of the snapshot.
        if (decoded.number != MAX_GENTITIES - 1) snap->entities.push_back(decoded);
    }
    while (oldIndex < old.size()) snap->entities.push_back(old[oldIndex++]);
}

void CL_ParseSnapshot(msg_t* msg) {
    // One scratch record, so that its entity array keeps its storage from message to message.
    static clSnapshot_t next;
    next.Clear();
    next.serverCommandNum = clc.serverCommandSequence;
    next.serverTime = MSG_ReadLong(msg);
    next.messageNum = clc.serverMessageSequence;
    int delta = MSG_ReadByte(msg);
    // The byte counts messages back: message 100 with delta 3 builds on 97. Zero means a full
    // snapshot, and so does any result below 1.
    next.deltaNum = delta > 0 ? static_cast<int>(std::max<int64_t>(static_cast<int64_t>(next.messageNum) - delta, INT32_MIN)) : -1;
    next.snapFlags = MSG_ReadByte(msg);

    const clSnapshot_t* base = nullptr;
    if (next.deltaNum < 1) {
        next.valid = true;
        if (clc.demorecording) {
            clc.demowaiting = false;
        } else if (cl_autorecord->intValue) {
            CL_StartDemoRecording("");
        }
    } else {
        const clSnapshot_t& candidate = cl.snapshots[RingIndex(next.deltaNum, PACKET_BACKUP)];
        // The ring slot may hold an unusable snapshot or one from another message, so both the
        // flag and the number must match before it can serve as base.
        if (!candidate.valid) {
            Log::Notice(DELTA_INVALID);
        } else if (candidate.messageNum != next.deltaNum) {
            Log::Debug(DELTA_TOO_OLD);
        } else {
            base = &candidate;
            next.valid = true;
        }
    }

    int areaBytes = MSG_ReadByte(msg);
    if (areaBytes < 0 || areaBytes > MAX_MAP_AREA_BYTES) Sys::Drop(BAD_AREAMASK, areaBytes);
    MSG_ReadData(msg, next.areamask, areaBytes);

    CL_ShowNet(msg, "playerstate");
    MSG_ReadDeltaPlayerstate(msg, base ? &base->ps : nullptr, &next.ps);
    CL_ShowNet(msg, "packet entities");
    int reserve = MSG_ReadShort(msg);
    // Only a hint for the allocation; the entity list ends at its own mark, whatever this number
    // says.
    if (reserve > 0 && reserve < MAX_GENTITIES) next.entities.reserve(static_cast<size_t>(reserve));
    CL_ParsePacketEntities(msg, base, &next);

    // A snapshot without a usable base is still read to its end, so that the next operation starts
    // at the right place, and only then discarded.
    if (!next.valid) return;

    // Messages since the last snapshot that brought none get their slots marked invalid: after
    // 100, snapshot 103 clears 101 and 102. The cap keeps the loop within one turn of the ring.
    int64_t oldMessageNum = static_cast<int64_t>(cl.snap.messageNum) + 1;
    if (next.messageNum - oldMessageNum >= PACKET_BACKUP) oldMessageNum = static_cast<int64_t>(next.messageNum) - (PACKET_BACKUP - 1);
    for (; oldMessageNum < next.messageNum; oldMessageNum++) cl.snapshots[RingIndex(oldMessageNum, PACKET_BACKUP)].valid = false;

    int commandTime;
    std::memcpy(&commandTime, next.ps.bytes + PS_COMMANDTIME_OFFSET, sizeof(commandTime));
    next.ping = 999;
    // Searches from the newest packet back for one whose last command the server has already run.
    // With command time 1025 and packets of server times 1040 and 1020, the second matches; if it
    // was sent at 520 and it is now 570, the ping is 50. With no match it stays 999.
    for (int i = 0; i < PACKET_BACKUP; i++) {
        int packetNum = RingIndex(static_cast<int64_t>(clc.netchan.outgoingSequence) - 1 - i, PACKET_BACKUP);
        if (cl.outPackets[packetNum].serverTime <= commandTime) {
            next.ping = Wrap(static_cast<int64_t>(cls.realtime) - cl.outPackets[packetNum].realtime);
            break;
        }
    }
    // Copied rather than moved, so the scratch record keeps its entity storage.
    cl.snap = next;
    cl.snapshots[RingIndex(next.messageNum, PACKET_BACKUP)] = next;
    if (ShowNet() == 3) Log::Notice("   snapshot:%i  delta:%i  ping:%i", next.messageNum, next.deltaNum, next.ping);
    cl.newSnapshots = true;
}

void CL_Configstrings_f() {
    if (cls.state != CA_ACTIVE) {
        Log::Notice(NOT_CONNECTED);
        return;
    }
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (!cl.gameState[i].empty()) Log::Notice("%4i: %s", i, cl.gameState[i]);
    }
}

void CL_Clientinfo_f() {
    Log::Notice("--------- Client Information ---------");
    Log::Notice("state: %s", std::to_string(cls.state));
    Log::Notice("Server: %s", cls.servername);
    Log::Notice("User info settings:");
    Info_Print(CL_UserInfoString().c_str());
    Log::Notice("--------------------------------------");
}

} // namespace

void CL_ParseServerMessage(msg_t* msg) {
    int shownet = ShowNet();
    if (shownet == 1) Log::Notice("%i ", msg->cursize);
    else if (shownet >= 2) Log::Notice("------------------");
    msg->oob = false;
    clc.reliableAcknowledge = MSG_ReadLong(msg);
    // An acknowledgement outside what was queued would count commands as sent that never went out.
    if (clc.reliableAcknowledge < clc.reliableSequence - MAX_RELIABLE_COMMANDS || clc.reliableAcknowledge > clc.reliableSequence) {
        clc.reliableAcknowledge = clc.reliableSequence;
    }
    while (true) {
        // Tested before each operation, so an overrun in the previous parser is caught here.
        if (msg->readcount > msg->cursize) Sys::Drop(READ_PAST_END);
        int op = MSG_ReadByte(msg);
        if (op < 0 || op == svc_EOF) {
            if (ShowNet() >= 2) Log::Notice("%3i:%s", msg->readcount - 1, "END OF MESSAGE");
            break;
        }
        if (ShowNet() >= 2) {
            if (op < static_cast<int>(std::size(svcNames))) Log::Notice("%3i:%s", msg->readcount - 1, svcNames[op]);
            else Log::Notice("%3i:BAD CMD %i", msg->readcount - 1, op);
        }
        switch (op) {
        case svc_nop:
            break;
        case svc_gamestate:
            CL_ParseGamestate(msg);
            break;
        case svc_serverCommand: {
            int sequence = MSG_ReadLong(msg);
            const char* text = MSG_ReadString(msg);
            // The text is read before this test because a repeated command must still be consumed.
            // Only newer sequences are stored, and CL_WritePacket reports the newest one back to
            // the server.
            if (sequence <= clc.serverCommandSequence) break;
            clc.serverCommandSequence = sequence;
            Br_strncpyz(clc.serverCommands[RingIndex(sequence, MAX_RELIABLE_COMMANDS)], text, MAX_STRING_CHARS);
            break;
        }
        case svc_snapshot:
            CL_ParseSnapshot(msg);
            break;
        case svc_download:
            CL_ParseDownload(msg);
            break;
        default:
            Sys::Drop(ILLEGIBLE, op);
        }
    }
}

// Returns true when loading can go on and false once downloads have started. gameState is true for
// a call from a game state, which also deals with the redirects gathered since the last one.
bool CL_CheckMissingPaks(bool gameState) {
    const std::string& systemInfo = cl.gameState[CS_SYSTEMINFO];
    cl.serverId = std::atoi(CL_InfoValue(systemInfo, "sv_serverid").c_str());
    bool missing = false;
    // With the server running in this process, the loaded paks are left as they are and nothing
    // counts as missing.
    if (!Application::GetServer().Running()) {
        FS::PakPath::ClearPaks();
        missing = !FS_LoadServerPaks(CL_InfoValue(systemInfo, "sv_paks"), clc.demoplaying);
    }
    std::string downloads;
    if (missing) {
        if (!cl_allowDownload->intValue) Sys::Drop(MISSING_NO_DOWNLOADS);
        if (clc.demoplaying) Sys::Drop(MISSING_DEMO);
        // Has to run before redirectedList is cleared below.
        if (gameState) CL_DeletePaksWithBadChecksum();
        std::string unfetchable;
        downloads = CL_BuildDownloadList(unfetchable);
        pakDownloadLog.Debug(NEED_PAKS, downloads);
        if (!unfetchable.empty()) Sys::Drop(MISSING_NOT_FETCHED, unfetchable);
    }
    // Each game state looks at the redirects since the last one only.
    if (gameState) dl.redirectedList.clear();
    // A demo leaves the cvars alone: the server's systeminfo is not applied during playback.
    if (clc.demoplaying) return true;
    ForEachInfoPair(systemInfo, [](const std::string& key, const std::string& value) {
        if (key.empty()) return;
        // The server may set only what the client marks as its to set, or what the client does not have.
        legacyCvar_t* existing = Cvar_Find(key.c_str());
        if (existing && !(existing->flags & Cvar::SYSTEMINFO)) {
            Log::Debug(SKIPPED_SYSTEMINFO, key);
            return;
        }
        Cvar::InternalSetValue(key, value, true, false);
    });
    // Reached with the cvars already set, so they apply whether or not downloads follow.
    if (downloads.empty()) return true;
    CL_ClearDownloadInfo();
    dl.downloadList = downloads;
    // Set before the call, so that a state change made by CL_NextDownload is not overwritten.
    cls.state = CA_DOWNLOADING;
    CL_NextDownload();
    return false;
}

void CL_InitParseCommands() {
    Cmd_AddCommand("configstrings", CL_Configstrings_f);
    Cmd_AddCommand("clientinfo", CL_Clientinfo_f);
}

} // namespace CL
