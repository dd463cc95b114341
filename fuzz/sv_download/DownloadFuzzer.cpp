// The download commands in any order against a small pak, each followed by the download part of a message.
//
// Input: a settings byte (bit 0 sv_wwwDownload, bit 1 sv_allowDownload, bit 2 a fallback address), then
// command lines separated by line breaks: "download", "nextdl", "stopdl", "donedl" and "wwwdl" with
// whatever arguments. Each line is followed by one message, 600 ms after the previous one.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "FuzzSupport.h"
#include "ServerFuzz.h"

namespace {

constexpr int QPORT = 4321;
constexpr int PAK_SIZE = 5000;

std::string PakFolder() {
    std::string folder = "/tmp/sv-download-fuzz-paks-XXXXXX";
    mkdtemp(folder.data());
    std::ofstream pak(folder + "/fuzz-pak_1.0.vsk", std::ios::binary);
    for (int i = 0; i < PAK_SIZE; i++) pak.put(static_cast<char>(i * 7));
    return folder;
}

void Run(client_t* cl, const Cmd::Args& args) {
    if (args.Argc() == 0) return;
    const std::string& name = args.Argv(0);
    if (name == "download") SV_BeginDownload_f(cl, args);
    else if (name == "nextdl") SV_NextDownload_f(cl, args);
    else if (name == "stopdl") SV_StopDownload_f(cl, args);
    else if (name == "donedl") SV_DoneDownload_f(cl, args);
    else if (name == "wwwdl") SV_WWWDownload(cl, args);
}

void CheckWindow(const client_t* cl) {
    FuzzSupport::Check(cl->downloadClientBlock <= cl->downloadCurrentBlock);
    FuzzSupport::Check(cl->downloadCurrentBlock - cl->downloadClientBlock <= MAX_DOWNLOAD_WINDOW);
    FuzzSupport::Check(cl->downloadXmitBlock <= cl->downloadCurrentBlock);
    FuzzSupport::Check(cl->downloadCount <= cl->downloadSize || !cl->download);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static const bool started = (FuzzSupport::StartServer("sv-download-fuzz", 2, {PakFolder()}), true);
    (void)started;
    if (size < 1) return 0;
    client_t* cl = FuzzSupport::ResetClient(CS_PRIMED, QPORT);
    // Each input starts its own clock: added up over millions of inputs, the 600 ms steps would overflow it.
    svs.time = 0;
    cl->rate = 25000;
    cl->snapshotMsec = 50;
    Cvar::SetValue("sv_wwwDownload", data[0] & 1 ? "1" : "0");
    Cvar_Set("sv_allowDownload", data[0] & 2 ? "0" : "1");
    Cvar::SetValue("sv_wwwFallbackURL", data[0] & 4 ? "http://fallback.invalid/paks" : "");

    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        try {
            Run(cl, Cmd::Args(text.substr(start, end - start)));
            uint8_t buffer[MAX_MSGLEN];
            msg_t msg;
            MSG_Init(&msg, buffer);
            SV_WriteDownloadToClient(cl, &msg);
            FuzzSupport::Check(!msg.overflowed);
        } catch (const Sys::DropErr&) {
        }
        CheckWindow(cl);
        svs.time += 600;
        start = end + 1;
    }
    SV_CloseDownload(cl);
    return 0;
}
