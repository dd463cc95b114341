// Sequences of svc_download messages through the client's reader while two paks are being fetched into a
// scratch home. Input: messages, each a 2-byte little-endian length and that many bytes of message body
// (block number, sizes, chunk as the server writes them).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ConnectionFuzz.h"
#include "client/connection/cl_download.h"
#include "filesystem/FileSystem.h"

namespace {

// The scratch home, removed when the process ends (a plain buffer: it outlives every static object).
char scratch[] = "/tmp/vessar-fuzz-download-XXXXXX";

void StartHome() {
    static const bool ready = [] {
        if (!mkdtemp(scratch)) std::abort();
        std::atexit([] { std::filesystem::remove_all(scratch); });
        FS::Initialize(scratch, scratch, {});
        return true;
    }();
    (void)ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    StartHome();
    FuzzSupport::StartConnection(CL::CA_DOWNLOADING);
    CL::CL_AbortDownloads();
    CL::dl.downloadList = "@fuzza_1.vsk@pkg/fuzza_1.vsk@fuzzb_1.vsk@pkg/fuzzb_1.vsk";
    CL::CL_NextDownload();

    static uint8_t buffer[MAX_MSGLEN];
    size_t pos = 0;
    try {
        while (pos + 2 <= size) {
            size_t length = std::min<size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
            length = std::min<size_t>(length, MAX_MSGLEN);
            msg_t msg;
            MSG_Init(&msg, buffer);
            std::memcpy(buffer, data + pos + 2, length);
            msg.cursize = static_cast<int>(length);
            pos += 2 + length;
            CL::CL_ParseDownload(&msg);
        }
    } catch (const Sys::DropErr&) {
    }
    // Abandoned downloads leave nothing partial behind.
    for (const char* name : {"pkg/fuzza_1.vsk", "pkg/fuzzb_1.vsk"}) {
        std::error_code err;
        std::filesystem::remove(std::string(scratch) + "/" + name, err);
    }
    CL::CL_AbortDownloads();
    FuzzSupport::Check(!std::filesystem::exists(std::string(scratch) + "/pkg/fuzza_1.vsk.tmp"));
    return 0;
}
