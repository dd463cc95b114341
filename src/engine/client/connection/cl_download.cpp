// Pak downloads inside the connection: the download list built from the missing paks, the "download",
// "nextdl", "stopdl" and "donedl" commands, the numbered blocks of svc_download, and the move into "pkg/".
#include "client/connection/cl_download.h"

#include <algorithm>
#include <vector>

#include "client/connection/cl_state.h"
#include "client/connection/cl_www.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Errors.h"
#include "framework/LegacyCommands.h"
#include "framework/Log.h"

namespace CL {

namespace {

constexpr const char CLEARING[] = "Clearing the download info";
constexpr const char LIST_TRACE[] = "CL_NextDownload downloadList is '%s'";
constexpr const char REQUESTING[] = "Requesting the download of '%s', with remote name '%s'";
constexpr const char NOT_REQUESTED[] = "Server sending download, but no download was requested";
constexpr const char NEW_WWW[] = "Server sent us a new WWW DL '%s', size %i, prefix len %i";
constexpr const char BAD_CHECKSUM_REDIRECT[] = "refusing redirect to %s by server (bad checksum)";
constexpr const char INIT_FAILED[] = "Failed to initialize download for '%s'";
constexpr const char CURL_READY[] = "Client download subsystem initialized";
constexpr const char BAD_BASE[] = "Bad download base path specification";
constexpr const char CHECKING_PAKSERVER[] = "Checking for PAKSERVER file in %s";
constexpr const char STARTING[] = "Starting new direct download of size %i for '%s'";
constexpr const char BAD_CHUNK[] = "CL_ParseDownload: Invalid size %d for download chunk.";
constexpr const char BLOCK_SIZE[] = "Received block of size %i";
constexpr const char WRONG_BLOCK[] = "CL_ParseDownload: Expected block %i, got %i";
constexpr const char CANT_CREATE[] = "Could not create %s";
constexpr const char CANT_WRITE[] = "Could not write %s";
constexpr const char EOF_TRACE[] = "Received EOF, closing '%s'";
constexpr const char MOVE_FAILED[] = "Failed to move '%s' to '%s': %s";
constexpr const char SHORT_FILE[] = "Download of '%s' ended after %d of %d bytes";
constexpr const char LONG_FILE[] = "Download of '%s' passes the %d bytes announced";
constexpr const char RELOAD[] = "Downloaded something, reload the paks";
constexpr const char PAKS_TO_LOAD[] = " The paks to load are '%s'";
constexpr const char BAD_PAK_NAME[] = "Server names a pak that is no valid download: %s";
constexpr const char BAD_REDIRECTED_PAK[] =
    "file %s obtained through download redirect has wrong checksum\tthis likely means the server configuration is broken";
constexpr const char BAD_CHECKSUMS[] = "bad checksums: %s";
constexpr const char BAD_CHECKSUMS_OVERFLOW[] = "badChecksumList overflowed (%s)";
constexpr const char DELETE_FAILED[] = "FS_DeletePaksWithBadChecksum: couldn't delete %s: %s";
constexpr const char PAK_DIR[] = "pkg/";
constexpr size_t MAX_NAME = 255;


std::string Cut(std::string text) {
    if (text.size() > MAX_NAME) text.resize(MAX_NAME);
    return text;
}

// The file name must be a pak name of the grammar and, under "pkg/", a path the home path accepts.
bool ValidPakFile(const std::string& file) {
    std::string name, version;
    std::optional<uint32_t> checksum;
    if (!FS::ParsePakName(file, name, version, checksum)) return false;
    // Keeps the file directly inside "pkg/", not in a directory below it.
    if (file.find('/') != std::string::npos) return false;
    return FS::Path::IsValid(PAK_DIR + file, false);
}

// False when the file's last bytes did not reach the disk (the close logs why).
bool CloseFile() {
    // No open file counts as a success. The handle is zeroed even when the close fails, so it is
    // never closed twice.
    bool closed = !dl.file || FS_FCloseFile(dl.file) == 0;
    dl.file = 0;
    return closed;
}

// Errors are ignored, since the temporary file may not exist yet. It needs dl.tempName, so callers
// clear the names only afterwards.
void RemovePartial() {
    if (dl.tempName.empty()) return;
    std::error_code err;
    FS::HomePath::DeleteFile(dl.tempName, err);
}

// A file that did not arrive whole: the server stops sending it, nothing of it stays.
void FailDownload() {
    std::string remote = cl_downloadName->text;
    // The "@" on both sides lets CL_BuildDownloadList match whole names, so a failed name does not
    // also block a longer one that contains it.
    if (dl.failedList.size() < MAX_STRING_CHARS) dl.failedList += "@" + remote + "@";
    CloseFile();
    RemovePartial();
    dl.downloadName.clear();
    dl.tempName.clear();
    Cvar_Set("cl_downloadName", "");
    CL_AddReliableCommand("stopdl");
}

// The 16 bits are unsigned on the wire: a full chunk of 32768 bytes does not fit a signed short.
int ReadChunkSize(msg_t* msg) {
    // 32768 arrives as -32768, and the mask turns it back into 32768.
    int size = MSG_ReadShort(msg) & 0xffff;
    if (size > MAX_DOWNLOAD_CHUNK) Sys::Drop(BAD_CHUNK, size);
    return size;
}

// Reads the same fields as CL_ParseDownload and discards them, so that the read position ends
// where the next part of the server message begins. Both must change together if the layout does.
void SkipDownloadMessage(msg_t* msg, int block) {
    if (block == -1) {
        MSG_ReadString(msg);
        MSG_ReadLong(msg);
        MSG_ReadLong(msg);
        return;
    }
    // The size is read only for block 0. A negative one is followed by an error text instead of
    // data.
    if (block == 0 && MSG_ReadLong(msg) < 0) {
        MSG_ReadString(msg);
        return;
    }
    int size = ReadChunkSize(msg);
    static uint8_t skipped[MAX_DOWNLOAD_CHUNK];
    MSG_ReadData(msg, skipped, size);
}

} // namespace

downloadState_t dl;
Log::Logger pakDownloadLog("client.pakDownload");

// Builds pairs in the form "@remote@local@remote@local", which CL_NextDownload takes apart. Paks
// that already failed are appended to unfetchable instead, so the caller can tell them apart from
// an empty list.
std::string CL_BuildDownloadList(std::string& unfetchable) {
    std::string list;
    for (const FS::MissingPak& pak : FS::GetMissingPaks()) {
        // The checksum asks for exactly the pak the server runs, not just any of that name and version.
        std::string remote = FS::MakePakName(pak.name, pak.version, pak.checksum);
        if (!ValidPakFile(remote)) Sys::Drop(BAD_PAK_NAME, remote);
        // Asking again would only fail again, game state after game state.
        if (dl.failedList.find("@" + remote + "@") != std::string::npos) {
            unfetchable += " " + remote;
            continue;
        }
        std::string local = PAK_DIR + FS::MakePakName(pak.name, pak.version);
        // A file of that name already exists but is not the pak wanted, so the download takes the
        // name with checksum and leaves the existing file alone.
        if (FS::HomePath::FileExists(local)) local = PAK_DIR + remote;
        std::string entry = "@" + remote + "@" + local;
        // Paks that no longer fit are left out whole, never cut in half. They stay missing, so the
        // next list built can include them.
        if (list.size() + entry.size() > MAX_STRING_CHARS - 1) break;
        list += entry;
    }
    return list;
}

void CL_DeletePaksWithBadChecksum() {
    const std::vector<FS::PakInfo>& available = FS::GetAvailablePaks();
    for (const FS::MissingPak& pak : FS::GetMissingPaks()) {
        // A pak that is still missing although its name and version are present can differ only in
        // its checksum.
        bool local = std::any_of(available.begin(), available.end(), [&](const FS::PakInfo& info) {
            return info.name == pak.name && info.version == pak.version;
        });
        if (!local) continue;
        // A redirected file lands under the name with checksum when one without was there already.
        for (const std::string& file : {PAK_DIR + FS::MakePakName(pak.name, pak.version, pak.checksum),
                                        PAK_DIR + FS::MakePakName(pak.name, pak.version)}) {
            if (dl.redirectedList.find("@" + file) == std::string::npos) continue;
            Log::Warn(BAD_REDIRECTED_PAK, file);
            if (dl.badChecksumList.size() + file.size() + 1 > MAX_STRING_CHARS - 1) {
                Log::Warn(BAD_CHECKSUMS_OVERFLOW, dl.badChecksumList);
                break;
            }
            // Remembered so that CL_ParseDownload refuses another redirect for the same file.
            dl.badChecksumList += "@" + file;
            Log::Debug(BAD_CHECKSUMS, dl.badChecksumList);
            // The file that came through the redirect goes, not a pak the player had before.
            std::error_code err;
            FS::HomePath::DeleteFile(file, err);
            if (err) Sys::Drop(DELETE_FAILED, file, err.message());
            break;
        }
    }
}

// Forgets the current file only. The failed and bad-checksum lists survive, so the next game state
// does not repeat the same attempts; CL_AbortDownloads is what clears them.
void CL_ClearDownloadInfo() {
    Log::Debug(CLEARING);
    dl.downloadName.clear();
    dl.tempName.clear();
    dl.finalName.clear();
    dl.downloadRequested = false;
}

// The HTTP side stops first, then the file is closed and deleted. The state is reset last because
// both of those steps still need the handle and temporary name in it.
void CL_AbortDownloads() {
    CL_ResetHttpDownloads();
    CloseFile();
    RemovePartial();
    dl = downloadState_t{};
}

// Takes the first pair off the list and asks the server for it. With "@r1@l1@r2@l2", the leading
// "@" is dropped, r1 is requested and saved as l1, and "@r2@l2" remains for the next call. An
// empty list ends the downloads.
void CL_NextDownload() {
    Log::Debug(LIST_TRACE, dl.downloadList);
    std::string list = dl.downloadList;
    if (!list.empty() && list[0] == '@') list.erase(0, 1);
    size_t at = list.find('@');
    if (at == std::string::npos) {
        dl.downloadList.clear();
        CL_FinishDownloads();
        return;
    }
    std::string remote = list.substr(0, at);
    size_t end = list.find('@', at + 1);
    std::string local = list.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    Log::Debug(REQUESTING, local, remote);
    dl.downloadName = Cut(local);
    // Data is gathered under a temporary name, so an unfinished file never carries the name of a
    // pak.
    dl.tempName = Cut(local + ".tmp");
    Cvar_Set("cl_downloadName", remote.c_str());
    Cvar_Set("cl_downloadSize", "0");
    cl_downloadCount.Set(0);
    Cvar_Set("cl_downloadTime", std::to_string(cls.realtime).c_str());
    // The counters belong to one file; left over from the last one, they would make the first
    // block look out of order.
    dl.expectedBlock = 0;
    dl.received = 0;
    dl.size = 0;
    CL_AddReliableCommand(std::string("download ") + Cmd_QuoteString(remote.c_str()));
    // Tells CL_FinishDownloads that paks must be reloaded before the level can start.
    dl.downloadRequested = true;
    dl.downloadList = end == std::string::npos ? "" : list.substr(end);
}

void CL_CountDownloadedBytes(int64_t bytes) {
    dl.received += bytes;
    cl_downloadCount.Set(static_cast<int>(dl.received));
}

// The block number selects the form of the message: -1 is a redirect to a URL, 0 brings the total
// size along with the first data, and later numbers bring data alone. An accepted block is
// answered with "nextdl", and a block of size 0 ends the file.
void CL_ParseDownload(msg_t* msg) {
    // The cast keeps the sign, so 0xffff on the wire becomes the -1 tested below.
    int block = static_cast<int16_t>(MSG_ReadShort(msg));
    if (dl.tempName.empty()) {
        Log::Notice(NOT_REQUESTED);
        SkipDownloadMessage(msg, block);
        CL_AddReliableCommand("stopdl");
        return;
    }
    if (block == -1) {
        std::string url = MSG_ReadString(msg);
        int size = MSG_ReadLong(msg);
        int prefix = MSG_ReadLong(msg);
        // A repeated redirect is ignored, but only after its fields are read, so the rest of the
        // message still parses.
        if (dl.wwwDownload) return;
        // The URL takes over downloadName, so the local path has to be saved first. The checksum
        // test below looks it up by that path.
        dl.finalName = dl.downloadName;
        dl.downloadName = Cut(url);
        Log::Debug(NEW_WWW, url, size, prefix);
        dl.size = size;
        Cvar_Set("cl_downloadSize", std::to_string(size).c_str());
        dl.wwwDownload = true;
        CL_AddReliableCommand("wwwdl ack");
        cls.state = CA_DOWNLOADING;
        auto refuse = [&](const char* why) {
            if (why) Log::Notice("%s", why);
            CL_AddReliableCommand("wwwdl fail");
            dl.wwwAborting = true;
        };
        // This file already came through a redirect once with the wrong checksum, and fetching it
        // the same way would bring the same result.
        if (dl.badChecksumList.find("@" + dl.finalName) != std::string::npos) {
            Log::Notice(BAD_CHECKSUM_REDIRECT, url);
            refuse(nullptr);
            return;
        }
        CL_ResetHttpDownloads();
        if (!CL_InitHttpDownloads()) {
            refuse(nullptr);
            Log::Notice(INIT_FAILED, url);
            return;
        }
        Log::Debug(CURL_READY);
        // The prefix must end in a slash and leave at least two characters for the file: with a
        // prefix of 16, url[15] is "/" and the URL has 18 characters or more. Testing prefix > 1
        // first keeps a negative value out of the cast to size_t.
        if (!(prefix > 1 && static_cast<size_t>(prefix) + 1 < url.size() && url[prefix - 1] == '/')) {
            refuse(BAD_BASE);
            Log::Notice(INIT_FAILED, url);
            return;
        }
        std::string base = url.substr(0, prefix);
        Log::Debug(CHECKING_PAKSERVER, base);
        CL_StartHttpDownload(base, url, dl.tempName);
        Cvar_Set("cl_downloadName", url.c_str());
        return;
    }
    if (block == 0) {
        dl.size = MSG_ReadLong(msg);
        Log::Debug(STARTING, static_cast<int>(dl.size), dl.tempName);
        Cvar_Set("cl_downloadSize", std::to_string(dl.size).c_str());
        // A negative size means the server refuses the download, and its reason follows as text.
        if (dl.size < 0) Sys::Drop("%s", MSG_ReadString(msg));
    }
    int size = ReadChunkSize(msg);
    Log::Debug(BLOCK_SIZE, size);
    static uint8_t chunk[MAX_DOWNLOAD_CHUNK];
    MSG_ReadData(msg, chunk, size);
    if (msg->readcount > msg->cursize) return;  // cut short: the server sends the block again
    // A block that is repeated or out of order is dropped without an answer, since "nextdl" may
    // name only data that has been written.
    if (block != dl.expectedBlock) {
        Log::Debug(WRONG_BLOCK, dl.expectedBlock, block);
        return;
    }
    // Created only when the first expected block arrives, so a refused download leaves no empty
    // file behind.
    if (!dl.file) {
        dl.file = FS_FOpenFileWrite(dl.tempName.c_str());
        if (!dl.file) {
            Log::Notice(CANT_CREATE, dl.tempName);
            CL_AddReliableCommand("stopdl");
            CL_NextDownload();
            return;
        }
    }
    // With 100 bytes announced and 90 received, a block of 20 would make 110 and fails here before
    // anything is written.
    if (dl.received + size > dl.size) {
        Log::Notice(LONG_FILE, dl.tempName, static_cast<int>(dl.size));
        FailDownload();
        CL_NextDownload();
        return;
    }
    if (size > 0 && FS_Write(chunk, size, dl.file) != size) {
        // A short write would leave a file that reaches its size with bytes missing.
        Log::Notice(CANT_WRITE, dl.tempName);
        FailDownload();
        CL_NextDownload();
        return;
    }
    // Sent after the write succeeded, and for the closing block of size 0 as well.
    CL_AddReliableCommand("nextdl " + std::to_string(block));
    dl.expectedBlock++;
    CL_CountDownloadedBytes(size);
    if (size > 0) return;

    Log::Debug(EOF_TRACE, dl.tempName);
    // A file that ends early, or that the disk did not take whole, is no pak: it must not be moved into
    // place and loaded.
    if (!CloseFile()) {
        FailDownload();
        CL_NextDownload();
        return;
    }
    // The closing block alone does not prove that the file is complete, so the bytes received must
    // match the size announced with block 0.
    if (dl.received != dl.size) {
        Log::Notice(SHORT_FILE, dl.tempName, static_cast<int>(dl.received), static_cast<int>(dl.size));
        FailDownload();
        CL_NextDownload();
        return;
    }
    std::error_code err;
    FS::HomePath::MoveFile(dl.downloadName, dl.tempName, err);
    if (err) {
        Log::Notice(MOVE_FAILED, dl.tempName, dl.downloadName, err.message());
        FailDownload();
        CL_NextDownload();
        return;
    }
    // With the names empty, a late repeat of a block is handled as not requested and cannot
    // recreate the temporary file.
    dl.downloadName.clear();
    dl.tempName.clear();
    Cvar_Set("cl_downloadName", "");
    // Sends the last "nextdl" now, twice in case one packet is lost. The next call may load paks
    // for a while, and the server would keep repeating the final block meanwhile.
    for (int i = 0; i < 2; i++) CL_WritePacket();
    CL_NextDownload();
}

// Reached when the list is empty. If anything was requested, the paks are reloaded and "donedl"
// tells the server, while the level waits; otherwise it starts right away.
void CL_FinishDownloads() {
    if (dl.downloadRequested) {
        dl.downloadRequested = false;
        std::string paks = CL_InfoValue(cl.gameState[CS_SYSTEMINFO], "sv_paks");
        Log::Debug(RELOAD);
        Log::Debug(PAKS_TO_LOAD, paks);
        // The old paks are unloaded first, and the refresh must come before the load, because the
        // new files are not known until the directory has been read again.
        FS::PakPath::ClearPaks();
        FS::RefreshPaks();
        FS_LoadServerPaks(paks, clc.demoplaying);
        CL_AddReliableCommand("donedl");
        CL_ClearDownloadInfo();
        return;
    }
    CL_StartLevel();
}

} // namespace CL
