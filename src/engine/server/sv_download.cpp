// Downloads to clients: the five download commands, and the blocks, redirects and aborts written into
// each message. A requested name only ever selects one of the available paks; it is never opened as a path.
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "server/ServerLocal.h"

namespace {

// Sends paks to clients, either as numbered blocks inside server messages or by redirecting them
// to a web address. A download command stores the requested name in the client record, and
// SV_WriteDownloadToClient acts on it for each message: it repeats a pending redirect, or opens
// the pak and fills a window of blocks. The client's "nextdl" acknowledgements move that window
// on, and "wwwdl" reports move the redirect from offered to taken, finished or failed. A failed
// redirect makes the next attempt use the fallback address, or in-band blocks when there is none.
// An empty downloadName means that there is nothing to write.
constexpr const char DISABLED_NOTICE[] = "clientDownload: %d : \"%s\" download disabled";
constexpr const char DISABLED_TEXT[] =
    "Could not download \"%s\" because autodownloading is disabled on the server.\n\n"
    "You will need to get this file elsewhere before you can connect to this server.\n";
constexpr const char NOT_FOUND_NOTICE[] = "clientDownload: %d : \"%s\" file not found on server";
constexpr const char NOT_FOUND_TEXT[] = "File \"%s\" not found on server for autodownloading.\n";
constexpr const char FAILED_NOTICE[] = "clientDownload: %d : \"%s\" file download failed - %s";
constexpr const char BEGIN_NOTICE[] = "clientDownload: %d : beginning \"%s\"";
constexpr const char NO_SIZE_ERROR_WARNING[] = "Client '%s': couldn't extract file size for %s - %s";
constexpr const char NO_SIZE_WARNING[] = "Client '%s': couldn't extract file size for %s";
constexpr const char REDIRECT_NOTICE[] = "Redirecting client '%s' to %s";
constexpr const char FALLBACK_NOTICE[] = "clientDownload: sending client '%s' to fallback URL '%s'";
constexpr const char FALLBACK_WARNING[] = "Client '%s': falling back to regular downloading for failed file %s";
constexpr const char MAX_RATE_NOTICE[] = "'%s' downloading at sv_dl_maxrate (%d)";
constexpr const char RATE_NOTICE[] = "'%s' downloading at rate %d";
constexpr const char WRITE_BLOCK[] = "clientDownload: %d: writing block %d";
constexpr const char ACK_DEBUG[] = "clientDownload: %d: client acknowledge of block %d";
constexpr const char COMPLETED_NOTICE[] = "clientDownload: %d : file \"%s\" completed";
constexpr const char BROKEN[] = "broken download";
constexpr const char ABORTED_DEBUG[] = "clientDownload: %d: file \"%s^*\" aborted";
constexpr const char DONE_DEBUG[] = "clientDownload: %s^* Done";
constexpr const char DUPE_ACK_WARNING[] = "dupe wwwdl ack from client '%s'";
constexpr const char CHECKSUM_WARNING[] =
    "client '%s' reports that the redirect download for '%s' had wrong checksum.\n\tYou should check your download redirect configuration.";
constexpr const char UNKNOWN_SUBCOMMAND_NOTICE[] = "SV_WWWDownload: unknown wwwdl subcommand '%s' for client '%s'";
constexpr const char UNKNOWN_SUBCOMMAND_DROP[] = "SV_WWWDownload: unknown wwwdl subcommand '%s'";
constexpr const char UNEXPECTED_NOTICE[] = "SV_WWWDownload: unexpected wwwdl '%s' for client '%s'";
constexpr const char UNEXPECTED_DROP[] = "SV_WWWDownload: unexpected wwwdl %s";
constexpr const char TOO_LARGE[] = "file is larger than 2147483647 bytes";
constexpr const char NOT_AN_ARCHIVE[] = "pak is a directory";

// Sizes are kept and sent as 32-bit signed integers, so a larger pak must be refused before its
// size is narrowed.
constexpr int64_t MAX_PAK_SIZE = 2147483647;
constexpr int RESEND_MSEC = 1000;
// These two are bits in downloadNotify. Each is cleared once its notice is logged, so one request
// does not repeat it in the log.
constexpr unsigned NOTIFY_REDIRECT = 1;
constexpr unsigned NOTIFY_START = 2;

Cvar::Cvar<bool> sv_wwwDownload("sv_wwwDownload", "have clients download missing paks via HTTP", 0, true);
// The project runs no package server: the default can never resolve until an operator sets one.
Cvar::Cvar<std::string> sv_wwwBaseURL("sv_wwwBaseURL", "where clients download paks (must NOT be HTTPS, must contain PAKSERVER)", 0,
                                      "http://paks.ashgrove.invalid/pkg");
Cvar::Cvar<std::string> sv_wwwFallbackURL("sv_wwwFallbackURL", "alternative download site to sv_wwwBaseURL", 0, "");

// The pak a download name denotes, opened; found is false when the name does not split or names no pak.
struct PakFile {
    bool found = false;
    FS::File file;
    // Meaningful only while error is empty; a pak refused as too large still has its size here.
    int64_t size = 0;
    std::string fileName;
    // Set when the pak is known but cannot be sent, so callers must check it as well as found.
    std::string error;
};

PakFile OpenPak(const char* requested) {
    PakFile out;
    std::string name, version;
    std::optional<uint32_t> checksum;
    if (!FS::ParsePakName(requested, name, version, checksum)) return out;
    // A checksum in the name asks for exactly that build; without one the lookup goes by name and
    // version alone.
    const FS::PakInfo* pak = checksum ? FS::FindPak(name, version, *checksum) : FS::FindPak(name, version);
    if (!pak) return out;
    out.found = true;
    // The name is rebuilt from the pak's own record, so a redirect carries the checksum even if
    // the request left it out.
    out.fileName = FS::MakePakName(pak->name, pak->version, pak->checksum);
    if (pak->type != FS::PakType::ZIP) {
        out.error = NOT_AN_ARCHIVE;
        return out;
    }
    std::error_code err;
    out.file = FS::RawPath::OpenRead(pak->path, err);
    if (!err) out.size = static_cast<int64_t>(out.file.Length(err));
    // Catches a failure of either the open or the length query, since the length is only asked for
    // when the open succeeded.
    if (err) {
        out.error = err.message();
        out.file = FS::File();
        return out;
    }
    if (out.size > MAX_PAK_SIZE) {
        out.error = TOO_LARGE;
        out.file = FS::File();
    }
    return out;
}

// An abort looks like block 0 with a size of -1, followed by the text to show. Clearing the name
// ends the download on the server side. The text must not point into downloadName, which is
// emptied before it is written; callers pass a finished string.
void WriteAbort(client_t* cl, msg_t* msg, const std::string& text) {
    MSG_WriteByte(msg, svc_download);
    MSG_WriteShort(msg, 0);
    MSG_WriteLong(msg, -1);
    cl->downloadName[0] = '\0';
    MSG_WriteString(msg, text.c_str());
}

void WriteStoredRedirect(client_t* cl, msg_t* msg) {
    MSG_WriteByte(msg, svc_download);
    // Block number -1 tells a redirect apart from ordinary blocks, which count from 0.
    MSG_WriteShort(msg, -1);
    MSG_WriteString(msg, cl->downloadURL);
    MSG_WriteLong(msg, cl->downloadSize);
    MSG_WriteLong(msg, cl->downloadBaseLength);
}

void WriteRedirect(client_t* cl, msg_t* msg, const std::string& base, const std::string& fileName, int64_t size) {
    Br_strncpyz(cl->downloadURL, Str::Sprintf("%s/%s", base, fileName).c_str(), sizeof(cl->downloadURL));
    cl->downloadSize = static_cast<int>(size);
    // The extra one covers the slash: a base of 24 characters gives 25, the offset at which the
    // file name begins in the address. The length is limited before it is narrowed to an int.
    cl->downloadBaseLength = static_cast<int>(std::min<size_t>(base.size(), MAX_DOWNLOAD_NAME)) + 1;
    WriteStoredRedirect(cl, msg);
}

// The redirect part of a new download; true when the client was sent elsewhere.
bool Redirect(client_t* cl, msg_t* msg) {
    // The pak is opened here just for its size and full name; OpenInBand opens it again if the
    // transfer stays in-band.
    PakFile pak = OpenPak(cl->downloadName);
    bool sized = pak.found && pak.error.empty();
    if (pak.found && !sized) Log::Warn(NO_SIZE_ERROR_WARNING, cl->name, cl->downloadName, pak.error);
    // Normal case: no redirect has failed before this request.
    if (!cl->bFallback) {
        if (!sized) {
            Log::Warn(NO_SIZE_WARNING, cl->name, cl->downloadName);
            return false;
        }
        std::string base = sv_wwwBaseURL.Get();
        WriteRedirect(cl, msg, base, pak.fileName, pak.size);
        if (cl->downloadNotify & NOTIFY_REDIRECT) {
            cl->downloadNotify &= ~NOTIFY_REDIRECT;
            Log::Notice(REDIRECT_NOTICE, cl->name, cl->downloadURL);
        }
        cl->bWWWDl = true;
        return true;
    }
    cl->bWWWDl = true;
    // The failure is used up here, so a later download starts with the main address again.
    cl->bFallback = false;
    std::string fallback = sv_wwwFallbackURL.Get();
    // A pak that could not be found or sized has no address to give; the in-band path reports it.
    if (!fallback.empty() && sized) {
        Log::Notice(FALLBACK_NOTICE, cl->name, fallback);
        WriteRedirect(cl, msg, fallback, pak.fileName, pak.size);
        return true;
    }
    Log::Warn(FALLBACK_WARNING, cl->name, cl->downloadName);
    return false;
}

// Opens the pak for the in-band transfer; false, with the abort written, when it cannot be sent.
bool OpenInBand(client_t* cl, msg_t* msg) {
    int slot = SV_ClientNum(cl);
    // Redirect may have set this flag before giving up. Left set, it would make the next message
    // send a stored redirect instead of blocks.
    cl->bWWWDl = false;
    PakFile pak = OpenPak(cl->downloadName);
    if (pak.found && !pak.error.empty()) Log::Notice(FAILED_NOTICE, slot, cl->downloadName, pak.error);
    // The client gets the same text for a missing and an unreadable pak; only the server log tells
    // them apart.
    if (!pak.found || !pak.error.empty()) {
        if (!pak.found) Log::Notice(NOT_FOUND_NOTICE, slot, cl->downloadName);
        WriteAbort(cl, msg, Str::Sprintf(NOT_FOUND_TEXT, cl->downloadName));
        return false;
    }
    cl->download = std::move(pak.file);
    cl->downloadSize = static_cast<int>(pak.size);
    cl->downloadCount = 0;
    // Three running block numbers: the next to be acknowledged, the next to be read from the pak
    // and the next to be written to a message. They keep growing, and the remainder by the window
    // size picks the buffer. With a window of 8, block 10 would use buffer 2.
    cl->downloadClientBlock = cl->downloadCurrentBlock = cl->downloadXmitBlock = 0;
    cl->downloadEOF = false;
    return true;
}

// Reads ahead until the window is full or the pak is used up. A buffer is reused only after its
// block was acknowledged, because until then the block may have to be sent again.
void FillWindow(client_t* cl) {
    while (cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW && cl->downloadCount < cl->downloadSize) {
        int slot = cl->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW;
        std::vector<uint8_t>& block = cl->downloadBlocks[slot];
        if (block.empty()) block.resize(MAX_DOWNLOAD_BLKSIZE);
        std::error_code err;
        // The final block is shorter when the size is not a multiple of the block size.
        size_t wanted = static_cast<size_t>(std::min(cl->downloadSize - cl->downloadCount, MAX_DOWNLOAD_BLKSIZE));
        size_t got = cl->download.Read(block.data(), wanted, err);
        // A pak that shrank under the server: what it still has is all the client gets.
        if (err || got == 0) {
            cl->downloadSize = cl->downloadCount;
            break;
        }
        cl->downloadBlockSize[slot] = static_cast<int>(got);
        // Counts what was really read, so a short read just makes a smaller block and the next one
        // carries on from there.
        cl->downloadCount += static_cast<int>(got);
        cl->downloadCurrentBlock++;
    }
    // An empty block marks the end and needs a place in the window like any other; if there is
    // none, a later call adds it. For an empty pak the loop above does nothing and block 0 is
    // itself the end mark.
    if (cl->downloadCount == cl->downloadSize && !cl->downloadEOF &&
        cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW) {
        cl->downloadBlockSize[cl->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW] = 0;
        cl->downloadCurrentBlock++;
        cl->downloadEOF = true;
    }
}

// The lower of the client's rate and the server's limit. It is logged only when the pak has just
// been opened, since this runs for each message.
int DownloadRate(client_t* cl, bool justOpened) {
    int rate = cl->rate;
    int maxRate = sv_dl_maxRate->intValue;
    bool capped = rate > maxRate;
    if (capped) rate = maxRate;
    if (justOpened) {
        if (capped) Log::Notice(MAX_RATE_NOTICE, cl->name, rate);
        else Log::Notice(RATE_NOTICE, cl->name, rate);
    }
    return rate;
}

void WriteBlock(client_t* cl, msg_t* msg, int block) {
    int slot = block % MAX_DOWNLOAD_WINDOW;
    int size = cl->downloadBlockSize[slot];
    MSG_WriteByte(msg, svc_download);
    MSG_WriteShort(msg, block);
    // The total size travels only with block 0, so a resent block 0 repeats it.
    if (block == 0) MSG_WriteLong(msg, cl->downloadSize);
    MSG_WriteShort(msg, size);
    // A size of zero is followed by no data and tells the client that the file is complete.
    if (size) MSG_WriteData(msg, cl->downloadBlocks[slot].data(), size);
}

// A whole decimal number, or nothing.
std::optional<int> ParseBlock(const std::string& text) {
    // For an empty string strtol returns 0 with the end pointer on the terminator, which would
    // otherwise pass as block 0.
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x and is refused. The int limits matter where long is wider than int.
    if (*end || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

// Releases the file and the buffers but keeps the redirect flags and block counters. bFallback in
// particular has to survive until the client asks again.
void SV_CloseDownload(client_t* cl) {
    cl->download = FS::File();
    cl->downloadName[0] = '\0';
    for (std::vector<uint8_t>& block : cl->downloadBlocks) {
        // Clearing alone would keep the memory allocated. FillWindow sizes a buffer again when it
        // finds it empty.
        block.clear();
        block.shrink_to_fit();
    }
}

// Only records the request; the pak is looked up when the next message is written. Any earlier
// download ends first, even if no name was given.
void SV_BeginDownload_f(client_t* cl, const Cmd::Args& args) {
    SV_CloseDownload(cl);
    // Makes the next message work out a redirect for the new name instead of repeating the stored
    // one.
    cl->bWWWDl = false;
    if (args.Argc() < 2) return;
    cl->downloadNotify = NOTIFY_REDIRECT | NOTIFY_START;
    Br_strncpyz(cl->downloadName, args.Argv(1).c_str(), sizeof(cl->downloadName));
}

void SV_NextDownload_f(client_t* cl, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    std::optional<int> block = ParseBlock(args.Argv(1));
    // An unreadable number is ignored, whereas a readable but wrong one drops the client below.
    if (!block) return;
    int slot = SV_ClientNum(cl);
    // Only a block that was queued can be acknowledged; a later number would read another block's size.
    if (*block != cl->downloadClientBlock || *block >= cl->downloadCurrentBlock) {
        SV_DropClientUnlessZombie(cl, BROKEN);
        return;
    }
    Log::Debug(ACK_DEBUG, slot, *block);
    // A block with data moves the window on by one, freeing its buffer, and restarts the resend
    // timer. A zero size is the end mark, so acknowledging it finishes the download.
    if (cl->downloadBlockSize[*block % MAX_DOWNLOAD_WINDOW]) {
        cl->downloadClientBlock++;
        cl->downloadSendTime = svs.time;
        return;
    }
    Log::Notice(COMPLETED_NOTICE, slot, cl->downloadName);
    SV_CloseDownload(cl);
}

void SV_StopDownload_f(client_t* cl, const Cmd::Args&) {
    if (cl->downloadName[0]) Log::Debug(ABORTED_DEBUG, SV_ClientNum(cl), cl->downloadName);
    SV_CloseDownload(cl);
}

void SV_DoneDownload_f(client_t* cl, const Cmd::Args&) {
    // A dropped client must not be brought back by a game state.
    if (cl->state == CS_ACTIVE || cl->state == CS_ZOMBIE) return;
    // A game state still going out in fragments would only pile up behind another.
    if (cl->netchan.unsentFragments || !cl->outgoingQueue.empty()) return;
    Log::Debug(DONE_DEBUG, cl->name);
    SV_SendClientGameState(cl);
}

// bWWWDl means that a redirect was offered, bWWWing that the client took it. "ack" leads from the
// first to the second; "done", "fail" and "chkfail" are valid only after it. Other words drop the
// client.
void SV_WWWDownload(client_t* cl, const Cmd::Args& args) {
    if (args.Argc() < 2) return;
    const std::string& sub = args.Argv(1);
    const char* text = sub.c_str();
    // Tested first, so a repeated "ack" gets a warning instead of being taken for an unknown word.
    if (cl->bWWWDl && !strcasecmp(text, "ack")) {
        if (cl->bWWWing) Log::Warn(DUPE_ACK_WARNING, cl->name);
        cl->bWWWing = true;
        return;
    }
    if (cl->bWWWing) {
        if (!strcasecmp(text, "done")) {
            cl->downloadName[0] = '\0';
            cl->bWWWing = false;
            return;
        }
        if (!strcasecmp(text, "fail") || !strcasecmp(text, "chkfail")) {
            if (!strcasecmp(text, "chkfail")) Log::Warn(CHECKSUM_WARNING, cl->name, cl->downloadName);
            // Cleared only after the warning above has used the name.
            cl->downloadName[0] = '\0';
            cl->bWWWing = false;
            // Remembered for the next request, where Redirect tries the fallback address.
            cl->bFallback = true;
            // The same conditions as for "donedl" keep a second game state from queueing behind
            // one still going out; here an active client gets one too.
            if (cl->state != CS_ZOMBIE && !cl->netchan.unsentFragments && cl->outgoingQueue.empty()) SV_SendClientGameState(cl);
            return;
        }
        Log::Notice(UNKNOWN_SUBCOMMAND_NOTICE, sub, cl->name);
        SV_DropClientUnlessZombie(cl, Str::Sprintf(UNKNOWN_SUBCOMMAND_DROP, sub).c_str());
        return;
    }
    // Reached when the report does not fit the state, such as "done" before "ack".
    Log::Notice(UNEXPECTED_NOTICE, sub, cl->name);
    SV_DropClientUnlessZombie(cl, Str::Sprintf(UNEXPECTED_DROP, sub).c_str());
}

void SV_WriteDownloadToClient(client_t* cl, msg_t* msg) {
    if (!cl->downloadName[0] || cl->bWWWing) return;
    // Until the client takes the redirect it hears the same one: working it out again would lose the fallback.
    if (cl->bWWWDl) {
        WriteStoredRedirect(cl, msg);
        return;
    }
    int slot = SV_ClientNum(cl);
    bool justOpened = false;
    // No open file means that the request is new: the choice between refusal, redirect and in-band
    // transfer is made once, and later messages go straight to the window.
    if (!cl->download) {
        if (cl->downloadNotify & NOTIFY_START) {
            cl->downloadNotify &= ~NOTIFY_START;
            Log::Notice(BEGIN_NOTICE, slot, cl->downloadName);
        }
        if (!sv_allowDownload->intValue) {
            Log::Notice(DISABLED_NOTICE, slot, cl->downloadName);
            WriteAbort(cl, msg, Str::Sprintf(DISABLED_TEXT, cl->downloadName));
            return;
        }
        if (sv_wwwDownload.Get() && Redirect(cl, msg)) return;
        if (!OpenInBand(cl, msg)) return;
        justOpened = true;
    }

    // Refilled before writing, so buffers freed by acknowledgements since the last message are
    // used at once.
    FillWindow(cl);
    int rate = DownloadRate(cl, justOpened);
    // The number of blocks this message may carry. A rate of 25000 with 50 ms between snapshots
    // allows 1250 bytes. Any amount below one block size still gives one block and exactly one
    // block size gives two, so a slow client keeps moving. The product is taken in 64 bits because
    // it could overflow an int.
    int64_t blocks = rate <= 0 ? 1 : (static_cast<int64_t>(rate) * cl->snapshotMsec / 1000 + MAX_DOWNLOAD_BLKSIZE) / MAX_DOWNLOAD_BLKSIZE;

    // Stops when everything queued is acknowledged, when this message's share is used up, or when
    // all queued blocks are out and the wait is not over.
    while (cl->downloadClientBlock != cl->downloadCurrentBlock && blocks-- > 0) {
        if (cl->downloadXmitBlock == cl->downloadCurrentBlock) {
            // Exactly 1000 ms since the last block or acknowledgement still waits; 1001 resends.
            if (svs.time - cl->downloadSendTime <= RESEND_MSEC) break;
            // A second of silence: start again from the oldest block the client has not acknowledged.
            cl->downloadXmitBlock = cl->downloadClientBlock;
        }
        WriteBlock(cl, msg, cl->downloadXmitBlock);
        Log::Debug(WRITE_BLOCK, slot, cl->downloadXmitBlock);
        cl->downloadXmitBlock++;
        cl->downloadSendTime = svs.time;
    }
}
