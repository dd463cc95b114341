// HTTP pak downloads with libcurl's multi interface: a PAKSERVER check of the web server, then the file,
// each advanced once per client frame; the finished file is moved into place like an in-band one.
#include "client/connection/cl_www.h"

#include <curl/curl.h>

#include <memory>

#include "client/connection/cl_download.h"
#include "client/connection/cl_state.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace CL {

namespace {

// Fetches a redirected pak in two libcurl transfers, one after the other, driven by repeated calls
// to CL_WWWDownload. CL_StartHttpDownload creates the check job and remembers the URL and target;
// once the check passes, CL_WWWDownload opens the target and creates the file job. Each job
// reports through its status, which libcurl's write callback or the end of the transfer changes.
// Success ends in CL_WWWDownloadFinish and failure in Fail, and both tell the server the outcome
// through a reliable command. The shared record dl carries the names, the sizes and the flags that
// decide whether a call does anything.
constexpr const char PAKSERVER_TEXT[] = "ALLOW_UNRESTRICTED_DOWNLOAD";
constexpr const char USER_AGENT[] = "Ashgrove/0.54.1 %s";
constexpr const char REFERER[] = "asg://%s";
constexpr const char MULTI_INIT[] = "curl_multi_init returned null";
constexpr const char EASY_INIT[] = "curl_easy_init returned null";
constexpr const char ADD_ERROR[] = "curl_multi_add_handle error: %s";
constexpr const char REMOVE_ERROR[] = "curl_multi_remove_handle error: %s";
constexpr const char CLEANUP_ERROR[] = "curl_multi_cleanup error: %s";
constexpr const char PERFORM_ERROR[] = "curl_multi_perform error: %s";
constexpr const char NO_MSG[] = "Unexpected lack of msg";
constexpr const char TERMINATED[] = "Download request terminated with error: %s";
constexpr const char HTTP_FAILED[] = "Download failed: returned HTTP %d";
constexpr const char WRITE_ERROR[] = "Error writing to download file: %s";
constexpr const char TOO_LONG[] = "Download of %s passes the %d bytes announced";
constexpr const char ABORTING[] = "CL_WWWDownload: WWWDlAborting";
constexpr const char ABORTING_DONE[] = "CL_WWWDownload: WWWDlAborting done";
constexpr const char CANT_OPEN[] = "DL_BeginDownload unable to open '%s' for writing: %s";
constexpr const char STARTING[] = "Starting HTTP download of %s";
constexpr const char CHECK_FAILED[] = "Download server failed PAKSERVER check";
constexpr const char NO_REQUEST[] = "DL_DownloadLoop: unexpected call with no active request";
constexpr const char FAILURE[] = "Download failure while getting '%s'";
constexpr const char FINISHED[] = "Finished WWW download of '%s', moving it to '%s'";
constexpr const char MOVE_FAILED[] = "Failed to move '%s' to '%s': %s";
constexpr const char REDIRECTED_OVERFLOW[] = "redirectedList overflow (%s)";
constexpr const char INIT_ERROR[] = "Error initializing libcurl";

// Used both as a job's state and as the result of Write, which WriteCallback stores directly in
// status; the values therefore have to match those documented at Write.
enum Status { RUNNING = 0, FINISHED_OK = 1, FAILED = 2 };

bool curlInitialized = false;
// A server that stops sending must not keep the client in Downloading for ever.
long stallSeconds = 30;

class CurlDownload {
public:
    // Status starts as FAILED and becomes RUNNING only after every step has worked. A constructor
    // that returns early thus leaves an object whose Advance does nothing and whose owner sees a
    // failure. No data moves here, so the virtual Write cannot be called before the derived class
    // is built.
    explicit CurlDownload(const std::string& url) {
        multi = curl_multi_init();
        if (!multi) {
            pakDownloadLog.Warn(MULTI_INIT);
            return;
        }
        easy = curl_easy_init();
        if (!easy) {
            pakDownloadLog.Warn(EASY_INIT);
            return;
        }
        if (!SetOptions(url)) return;
        CURLMcode code = curl_multi_add_handle(multi, easy);
        if (code != CURLM_OK) {
            pakDownloadLog.Warn(ADD_ERROR, curl_multi_strerror(code));
            curl_easy_cleanup(easy);
            // Cleared so that the destructor neither removes a handle that was never added nor
            // frees it twice.
            easy = nullptr;
            return;
        }
        status = RUNNING;
    }
    virtual ~CurlDownload() {
        if (easy) {
            // libcurl wants this order: take the easy handle out of the multi handle, free it,
            // then free the multi handle.
            CURLMcode code = curl_multi_remove_handle(multi, easy);
            if (code != CURLM_OK) pakDownloadLog.Warn(REMOVE_ERROR, curl_multi_strerror(code));
            curl_easy_cleanup(easy);
        }
        if (multi) {
            CURLMcode code = curl_multi_cleanup(multi);
            if (code != CURLM_OK) pakDownloadLog.Warn(CLEANUP_ERROR, curl_multi_strerror(code));
        }
    }
    CurlDownload(const CurlDownload&) = delete;
    CurlDownload& operator=(const CurlDownload&) = delete;

    // 0 to go on, 1 complete, 2 error.
    virtual int Write(const char* data, size_t count) = 0;

    // Does whatever work is possible without waiting and returns. Once status has left RUNNING,
    // further calls change nothing.
    void Advance() {
        if (status != RUNNING) return;
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK) {
            pakDownloadLog.Warn(PERFORM_ERROR, curl_multi_strerror(code));
            status = FAILED;
            return;
        }
        // The callback may have settled the status during the perform call. It stops a transfer by
        // reporting a short write, which libcurl records as an error; leaving here keeps an early
        // FINISHED_OK from being overwritten by that error.
        if (status != RUNNING || running) return;
        CURLMsg* message;
        int left;
        do {
            message = curl_multi_info_read(multi, &left);
        } while (message && message->msg != CURLMSG_DONE);
        if (!message) {
            pakDownloadLog.Warn(NO_MSG);
            status = FAILED;
            return;
        }
        // Covers network errors, stalls and, because of CURLOPT_FAILONERROR, HTTP codes of 400 and
        // above.
        if (message->data.result != CURLE_OK) {
            pakDownloadLog.Notice(TERMINATED, curl_easy_strerror(message->data.result));
            status = FAILED;
            return;
        }
        long response = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
        // Other codes below 400 still end with CURLE_OK. A 302, for example, is not followed,
        // since CURLOPT_FOLLOWLOCATION is not set, and fails here.
        if (response == 200) {
            status = Ended();
            return;
        }
        pakDownloadLog.Notice(HTTP_FAILED, static_cast<int>(response));
        status = FAILED;
    }

    int status = FAILED;

protected:
    // The status of a transfer that ended with HTTP 200.
    virtual int Ended() { return FINISHED_OK; }

private:
    bool SetOptions(const std::string& url) {
        // These strings may be locals because libcurl copies string options when they are set.
        std::string agent = Str::Sprintf(USER_AGENT, curl_version());
        CL_RegisterCurrentServerCvars();
        std::string referer = Str::Sprintf(REFERER, cl_currentServerIP->text);
        struct Option {
            CURLcode result;
            const char* warning;
        };
        // All options are set while the array is being built; the loop afterwards reports the
        // first that failed. The numeric ones must be of type long, as curl_easy_setopt is
        // variadic and cannot convert them.
        const Option options[] = {
            {curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()), "Setting CURLOPT_USERAGENT failed"},
            {curl_easy_setopt(easy, CURLOPT_REFERER, referer.c_str()), "Setting CURLOPT_REFERER failed"},
            {curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), "Setting CURLOPT_URL failed"},
            {curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http"), "Setting CURLOPT_PROTOCOLS failed"},
            {curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback), "Setting CURLOPT_WRITEFUNCTION failed"},
            {curl_easy_setopt(easy, CURLOPT_WRITEDATA, this), "Setting CURLOPT_WRITEDATA failed"},
            {curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L), "Setting CURLOPT_FAILONERROR failed"},
            {curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L), "Setting CURLOPT_LOW_SPEED_LIMIT failed"},
            {curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds), "Setting CURLOPT_LOW_SPEED_TIME failed"},
        };
        for (const Option& option : options) {
            if (option.result == CURLE_OK) continue;
            pakDownloadLog.Warn(option.warning);
            return false;
        }
        return true;
    }

    // Static because libcurl takes a plain function pointer; the object comes back through
    // CURLOPT_WRITEDATA. Returning 0 for a non-empty block makes libcurl stop the transfer, and
    // this happens for FINISHED_OK as well as FAILED.
    static size_t WriteCallback(char* data, size_t size, size_t count, void* job) {
        CurlDownload* self = static_cast<CurlDownload*>(job);
        self->status = self->Write(data, size * count);
        return self->status == RUNNING ? size * count : 0;
    }

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

class FileDownload : public CurlDownload {
public:
    FileDownload(const std::string& url, FS::File file_) : CurlDownload(url), file(std::move(file_)) {}
    int Write(const char* data, size_t count) override {
        // More than the server announced is not the pak it meant.
        if (dl.received + static_cast<int64_t>(count) > dl.size) {
            pakDownloadLog.Notice(TOO_LONG, dl.downloadName, static_cast<int>(dl.size));
            return FAILED;
        }
        try {
            file.Write(data, count);
        } catch (const std::system_error& err) {
            pakDownloadLog.Notice(WRITE_ERROR, err.what());
            return FAILED;
        }
        CL_CountDownloadedBytes(static_cast<int64_t>(count));
        return RUNNING;
    }
    // The last buffered bytes reach the disk only here.
    void CloseFile(std::error_code& err) { file.Close(err); }

private:
    FS::File file;
};

class PakserverCheck : public CurlDownload {
public:
    using CurlDownload::CurlDownload;
    int Write(const char* data, size_t count) override {
        // The body may arrive in pieces of any size. The expected text has 27 characters: a first
        // block of 10 leaves 17, so of a following block of 30 only 17 are compared and the rest
        // is ignored.
        size_t n = std::min(count, expected.size() - matched);
        if (expected.compare(matched, n, data, n) != 0) return FAILED;
        matched += n;
        return matched == expected.size() ? FINISHED_OK : RUNNING;
    }

protected:
    // A full match already ends the job in Write, so a transfer that gets here with an empty or
    // shortened body fails.
    int Ended() override { return matched == expected.size() ? FINISHED_OK : FAILED; }

private:
    std::string expected = PAKSERVER_TEXT;
    size_t matched = 0;
};

std::unique_ptr<PakserverCheck> checkJob;
std::unique_ptr<FileDownload> fileJob;
// Kept from CL_StartHttpDownload until the check has passed and the file job can be created.
std::string jobUrl;
std::string jobTarget;
// Limits the aborting message to one per abort, as CL_WWWDownload may be called many times in that
// state.
bool abortingReported = false;

void DropPartial(const std::string& path) {
    std::error_code err;
    // An error is ignored: the file may not have been created yet.
    if (!path.empty()) FS::HomePath::DeleteFile(path, err);
}

// The common end of a failed download. Callers reset the jobs first, so the file is closed before
// it is deleted. Setting wwwAborting makes later CL_WWWDownload calls return early until the flag
// is cleared elsewhere.
void Fail() {
    DropPartial(dl.tempName);
    Log::Notice(FAILURE, dl.downloadName);
    CL_AddReliableCommand("wwwdl fail");
    dl.wwwAborting = true;
}

void CL_WWWDownloadFinish() {
    pakDownloadLog.Debug(FINISHED, dl.tempName, dl.finalName);
    std::error_code err;
    // The destination comes first, then the source.
    FS::HomePath::MoveFile(dl.finalName, dl.tempName, err);
    bool moved = !err;
    // A file that never reached its place is a failed download, not a finished one.
    if (!moved) {
        Log::Notice(MOVE_FAILED, dl.tempName, dl.finalName, err.message());
        Fail();
        return;
    }
    dl.downloadName.clear();
    dl.tempName.clear();
    Cvar_Set("cl_downloadName", "");
    CL_AddReliableCommand("wwwdl done");
    // Adds "@" and the final name, the 1 standing for the "@". A name that would take the list
    // past MAX_STRING_CHARS - 1 is left out with a warning, and the download still counts as done.
    if (dl.redirectedList.size() + dl.finalName.size() + 1 <= MAX_STRING_CHARS - 1) dl.redirectedList += "@" + dl.finalName;
    else Log::Warn(REDIRECTED_OVERFLOW, dl.redirectedList);
    dl.wwwDownload = false;
    // Comes last, when the finished download's names and flag are already cleared, since it moves
    // on to the next download and may change the same record.
    CL_NextDownload();
}

} // namespace

bool CL_InitHttpDownloads() {
    if (curlInitialized) return true;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        Log::Warn(INIT_ERROR);
        return false;
    }
    curlInitialized = true;
    return true;
}

void CL_ResetHttpDownloads() {
    fileJob.reset();
    checkJob.reset();
    jobUrl.clear();
    jobTarget.clear();
}

void CL_ShutdownHttpDownloads() {
    if (!curlInitialized) return;
    // The jobs own curl handles, which have to be freed before libcurl's global state is.
    CL_ResetHttpDownloads();
    curl_global_cleanup();
    curlInitialized = false;
}

void CL_SetHttpStallSeconds(long seconds) { stallSeconds = seconds; }

// Creates the check job without transferring anything yet. The name is appended to base as it
// stands, so base must bring its own trailing slash. The data is written to target but moved from
// dl.tempName, so the two must name the same file.
void CL_StartHttpDownload(const std::string& base, const std::string& url, const std::string& target) {
    checkJob = std::make_unique<PakserverCheck>(base + "PAKSERVER");
    jobUrl = url;
    jobTarget = target;
}

void CL_WWWDownload() {
    if (!dl.wwwDownload) return;
    if (dl.wwwAborting) {
        if (!abortingReported) Log::Debug(ABORTING);
        abortingReported = true;
        return;
    }
    if (abortingReported) {
        Log::Debug(ABORTING_DONE);
        abortingReported = false;
    }
    if (checkJob) {
        checkJob->Advance();
        if (checkJob->status == RUNNING) return;
        if (checkJob->status == FAILED) {
            CL_ResetHttpDownloads();
            pakDownloadLog.Notice(CHECK_FAILED);
            Fail();
            return;
        }
        // The check passed, so the same call goes on to open the target and start the file.
        // Opening it only now means a web server that fails the check never causes the file to be
        // created.
        checkJob.reset();
        std::error_code err;
        FS::File file = FS::HomePath::OpenWrite(jobTarget, err);
        if (err) {
            pakDownloadLog.Notice(CANT_OPEN, jobTarget, err.message());
            CL_ResetHttpDownloads();
            Fail();
            return;
        }
        pakDownloadLog.Debug(STARTING, jobUrl);
        fileJob = std::make_unique<FileDownload>(jobUrl, std::move(file));
    }
    if (!fileJob) {
        pakDownloadLog.Warn(NO_REQUEST);
        CL_WWWDownloadFinish();
        return;
    }
    // A file job whose setup failed is already FAILED; this call then does nothing and the steps
    // below clean up.
    fileJob->Advance();
    if (fileJob->status == RUNNING) return;
    // Read before the reset below destroys the job.
    bool ok = fileJob->status == FINISHED_OK;
    std::error_code closeErr;
    fileJob->CloseFile(closeErr);
    // A close error matters only for a transfer that seemed complete; buffered data may have
    // failed to reach the disk. A failed one is reported as such anyway.
    if (ok && closeErr) {
        pakDownloadLog.Notice(WRITE_ERROR, closeErr.message());
        ok = false;
    }
    // Must precede the finish: the file has to be closed before it is moved, and a reset
    // afterwards could destroy a job started through CL_NextDownload.
    CL_ResetHttpDownloads();
    // A body shorter than announced is as incomplete as a broken transfer.
    if (ok && dl.received != dl.size) ok = false;
    if (ok) CL_WWWDownloadFinish();
    else Fail();
}

} // namespace CL
