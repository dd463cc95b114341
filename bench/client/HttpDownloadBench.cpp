// HTTP pak downloads: a 50 MB pak from a local Python web server through the client's per-frame transfer
// (no frame limit: one advance per loop), beside the curl program fetching the same file.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "client/connection/cl_download.h"
#include "client/connection/cl_state.h"
#include "client/connection/cl_www.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"

namespace {

// 50 << 20 is 52,428,800 bytes. The file on disk, the size told to the client and the throughput
// figures share this constant, so they change together.
constexpr size_t PAK_BYTES = 50u << 20;

struct WebServer {
    std::string root;
    int port = 0;
    pid_t pid = -1;
    WebServer() {
        char pattern[] = "/tmp/vessar-bench-http-XXXXXX";
        root = mkdtemp(pattern);
        std::ofstream(root + "/PAKSERVER") << "ALLOW_UNRESTRICTED_DOWNLOAD\n";
        std::ofstream(root + "/big_1.vsk", std::ios::binary) << std::string(PAK_BYTES, 'p');
        // The port depends on the process id and lies between 20000 and 39999: pid 45123 gives
        // 25123.
        port = 20000 + static_cast<int>(getpid() % 20000);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root.c_str(),
                  std::to_string(port).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Child and parent both set the process group, so it exists whichever of them runs first,
        // and the destructor's kill(-pid) has a group to signal.
        setpgid(pid, pid);
        // Gives the interpreter time to start listening before the first request.
        usleep(800000);
        FS::Initialize(root, root, {});
        Cvar::SetValue("cl_currentServerIP", "127.0.0.1:27960");
    }
    ~WebServer() {
        kill(-pid, SIGKILL);
        // The child is reaped before its document root is deleted.
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(root);
    }
    std::string Url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + file; }
};

WebServer& Server() {
    static WebServer server;
    return server;
}

void BM_ClientHttpDownload(benchmark::State& state) {
    WebServer& web = Server();
    CL::CL_InitHttpDownloads();
    for (auto _ : state) {
        // Each iteration drops the previous connection and download state, then fills in by hand
        // the fields that describe the next transfer.
        CL::CL_ResetConnection();
        CL::CL_AbortDownloads();
        CL::dl.downloadName = web.Url("big_1.vsk");
        CL::dl.finalName = "pkg/big_1.vsk";
        CL::dl.tempName = "pkg/big_1.vsk.tmp";
        CL::dl.size = PAK_BYTES;
        CL::dl.wwwDownload = true;
        CL::dl.downloadRequested = true;
        Cvar::SetValue("cl_downloadCount", "0");
        CL::CL_StartHttpDownload(web.Url(""), web.Url("big_1.vsk"), CL::dl.tempName);
        while (CL::dl.wwwDownload && !CL::dl.wwwAborting) CL::CL_WWWDownload();
        if (CL::dl.wwwAborting) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(int64_t(PAK_BYTES) * state.iterations());
}
// Part of the work happens in the server process and in waiting for the socket, which this
// process's CPU time would miss, so wall-clock time is used.
BENCHMARK(BM_ClientHttpDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlProgram(benchmark::State& state) {
    WebServer& web = Server();
    // The output lands in the server's directory, is overwritten by each run and goes away with
    // that directory.
    std::string command = "curl -s -o " + web.root + "/curl.out " + web.Url("big_1.vsk");
    for (auto _ : state) {
        // system() waits for the command, so the shell's and curl's start-up count in the measured
        // time.
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(int64_t(PAK_BYTES) * state.iterations());
}
BENCHMARK(BM_CurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCH_COMPARE("BM_ClientHttpDownload", "BM_CurlProgram");

} // namespace
