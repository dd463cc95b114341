// Round trips and throughput of the module connection, beside raw socket pairs between the same
// kinds of peers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Compare.h"
#include "common/CommonSyscalls.h"
#include "modules/testmod/TestModuleMessages.h"
#include "vm/VM.h"

namespace {

using InitMsg = IPC::SyncMessage<IPC::Message<VM::MODULE_INIT, int>>;

// The host end of the connection. The benchmarks only send to the module, so a call coming back
// from it is treated as an error and dropped.
class BenchHost : public VM::VMBase {
public:
    BenchHost() : VM::VMBase("testmod", 0) {}

protected:
    void Syscall(uint32_t, IPC::Reader, IPC::Channel&) override { Sys::Drop("bench host: no module calls expected"); }
};

// Runs its body once per process, since several benchmarks start modules and share one file system
// set-up.
void InitPaths() {
    static bool done = false;
    if (done) return;
    char home[] = "/tmp/ipc-bench-XXXXXX";
    FS::Initialize(mkdtemp(home), VESSAR_BIN_DIR, {});
    done = true;
}

std::unique_ptr<BenchHost> StartModule(int type) {
    InitPaths();
    // The cvar is the only way the type gets to the host, as neither the constructor nor Create
    // takes it, so it is set before both.
    Cvar::SetValue("vm.testmod.type", std::to_string(type));
    auto host = std::make_unique<BenchHost>();
    host->Create();
    return host;
}

// The message is synchronous: SendMsg returns once the module has answered, so each pass is one
// full round trip. Starting and freeing the module stay outside the timing.
void ModuleRoundTrip(benchmark::State& state, int type) {
    auto host = StartModule(type);
    for (auto _ : state) host->SendMsg<InitMsg>(0);
    host->Free();
}

// A child process that answers every packet with an empty one, until the socket closes.
struct EchoChild {
    explicit EchoChild(bool replyToEach) {
        int fds[2];
        // Sequenced packets keep their boundaries, so one recv returns one send, as the counting
        // of answers requires.
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
        pid = fork();
        if (pid == 0) {
            // Without this the child would hold the parent's end open itself and never see the
            // socket close.
            close(fds[0]);
            std::vector<char> buffer(1 << 17);
            while (true) {
                ssize_t n = recv(fds[1], buffer.data(), buffer.size(), 0);
                // Zero means the parent closed its end. _exit skips the exit handlers and static
                // destructors inherited from the parent, which would otherwise run twice.
                if (n <= 0) _exit(0);
                // Sends one byte, the terminator of the literal, because a packet of length zero
                // would look like a closed socket to the receiver.
                if (replyToEach || buffer[0] == 1) send(fds[1], "", 1, MSG_NOSIGNAL);
            }
        }
        close(fds[1]);
        fd = fds[0];
    }
    ~EchoChild() {
        // Closing comes first: it is what ends the child's loop, and waitpid would block forever
        // without it.
        close(fd);
        waitpid(pid, nullptr, 0);
    }
    int fd;
    pid_t pid;
};

void BM_RawSeqpacketPingPong(benchmark::State& state) {
    EchoChild child(true);
    char packet[21] = {};
    char reply[16];
    for (auto _ : state) {
        send(child.fd, packet, sizeof(packet), MSG_NOSIGNAL);
        recv(child.fd, reply, sizeof(reply), 0);
    }
}

void BM_NativeProcessRoundTrip(benchmark::State& state) { ModuleRoundTrip(state, VM::TYPE_NATIVE_EXE); }
void BM_InProcessRoundTrip(benchmark::State& state) { ModuleRoundTrip(state, VM::TYPE_NATIVE_DLL); }

// 64 KiB in 4096-byte packets, the last one asking for an answer.
void BM_RawSocketPairCopy64KiB(benchmark::State& state) {
    EchoChild child(false);
    std::vector<char> packet(4096 + 17, 0);
    char reply[16];
    for (auto _ : state) {
        for (int i = 0; i < 16; i++) {
            // Only the last of the 16 packets carries a 1, so the single answer comes after the
            // child has taken all of them.
            packet[0] = i == 15 ? 1 : 0;
            send(child.fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        }
        recv(child.fd, reply, sizeof(reply), 0);
    }
    // Counts 16 * 4096 = 65536 bytes; the 17 extra bytes of each packet are left out.
    state.SetBytesProcessed(state.iterations() * 65536);
}

void BM_NativeProcessMessage64KiB(benchmark::State& state) {
    auto host = StartModule(VM::TYPE_NATIVE_EXE);
    std::string payload(65536, 'p');
    std::string result;
    for (auto _ : state) host->SendMsg<TestModule::ActionMsg>(std::string("length"), payload, result);
    state.SetBytesProcessed(state.iterations() * 65536);
    host->Free();
}

BENCHMARK(BM_RawSeqpacketPingPong);
BENCHMARK(BM_NativeProcessRoundTrip);
BENCHMARK(BM_InProcessRoundTrip);
BENCHMARK(BM_RawSocketPairCopy64KiB);
BENCHMARK(BM_NativeProcessMessage64KiB);

BENCH_COMPARE("BM_NativeProcessRoundTrip", "BM_RawSeqpacketPingPong");
BENCH_COMPARE("BM_InProcessRoundTrip", "BM_RawSeqpacketPingPong");
BENCH_COMPARE("BM_NativeProcessMessage64KiB", "BM_RawSocketPairCopy64KiB");

} // namespace
