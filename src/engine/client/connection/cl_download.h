// Shared by the client library's own files only: the paks fetched from the server before a level loads,
// one after another, in blocks inside the connection.
#pragma once

#include <string>

#include "framework/Log.h"
#include "net/Network.h"

namespace CL {

constexpr int MAX_DOWNLOAD_CHUNK = 32768;

struct downloadState_t {
    std::string downloadName;  // local path below the home path
    std::string tempName;      // downloadName + ".tmp"
    std::string finalName;     // the local path while downloadName holds a URL
    bool downloadRequested = false;
    int file = 0;
    int expectedBlock = 0;
    int64_t received = 0;
    int64_t size = 0;
    std::string downloadList;  // "@remote@local" entries still to fetch
    bool wwwDownload = false;
    bool wwwAborting = false;
    std::string redirectedList;
    std::string badChecksumList;
    std::string failedList;  // "@remote@" of every file that failed on this connection
};
extern downloadState_t dl;
// "client.pakDownload": the in-band and web downloads of missing paks.
extern Log::Logger pakDownloadLog;

// The "@remote@local" list for the missing paks of a game state; a name that is no valid pak file drops.
// Paks that failed before on this connection are not asked again but named in unfetchable.
std::string CL_BuildDownloadList(std::string& unfetchable);
// At a game state: a missing pak whose file came through a redirect during this connection came with the
// wrong contents; the file is deleted and later redirects to it refused.
void CL_DeletePaksWithBadChecksum();
// Takes the next entry of the list; with none left, CL_FinishDownloads.
void CL_NextDownload();
// One svc_download; bad sizes and refusals drop the connection.
void CL_ParseDownload(msg_t* msg);
// Adds bytes written to the file being fetched to the count kept in dl, which cl_downloadCount shows; the
// count is never read back from that cvar, which a user can set.
void CL_CountDownloadedBytes(int64_t bytes);
// After the last file: reload the paks and "donedl" when something came, else the level loads.
void CL_FinishDownloads();
void CL_ClearDownloadInfo();
// At disconnect: an open file is closed and its partial data removed; the state is emptied.
void CL_AbortDownloads();

} // namespace CL
