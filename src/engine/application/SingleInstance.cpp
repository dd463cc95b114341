/*
 * Keeps one engine per home path and suffix, by a lock file in the home path and a Unix socket in
 * a temporary directory. Start-up first tries to connect: if that works, the commands go to the
 * listening instance and this process ends. Otherwise it takes the lock, clears the old socket and
 * listens, and a detached thread later turns what clients send into command text. These steps
 * share one state object, whose owned flag decides whether shutdown may delete the files.
 */
#include "application/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "application/Console.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Md5.h"

namespace Sys {

namespace {

constexpr const char* INSTANCE_PREFIX = ".ashgrove";
constexpr const char* SOCKET_NAME = "socket";
constexpr const char* LOCK_NAME = "lock";
constexpr int LISTEN_BACKLOG = 128;
constexpr size_t READ_PIECE = 4096;
constexpr const char SOCKET_TOO_LONG[] = "Single-instance socket path is too long (at most %d bytes): %s";
constexpr const char CREATE_SOCKET_FAILED[] = "Could not create socket: %s";
constexpr const char EXISTING_INSTANCE[] = "Existing instance found";
constexpr const char NO_COMMANDS[] = "No commands given, exiting...";
constexpr const char FORWARDING[] = "Forwarding commands to existing instance";
constexpr const char SEND_FAILED[] = "Could not send commands through socket: %s";
constexpr const char CONNECT_FAILED[] = "Could not connect to existing instance: %s";
constexpr const char LOCK_FAILED[] = "Could not acquire singleton lock: %s\nIf you are sure no other instance is running, delete %s";
constexpr const char LOCK_NOT_CREATED[] = "Could not acquire singleton lock: %s\nThe lock file %s could not be created: the home path must be writable, or another one chosen with -homepath";
constexpr const char CREATE_LISTENER_FAILED[] = "Could not create singleton socket: %s";
constexpr const char BIND_FAILED[] = "Could not bind singleton socket at file: \"%s\", error: \"%s\"";
constexpr const char LISTEN_FAILED[] = "Could not listen on singleton socket file \"%s\", error: \"%s\"";
constexpr const char THREAD_FAILED[] = "Could not create singleton socket thread: %s";
constexpr const char ACCEPT_FAILED[] = "Singleton socket accept() failed: %s";
constexpr const char READ_FAILED[] = "Singleton socket read() failed: %s";
constexpr const char PEER_UNKNOWN[] = "Singleton socket: could not read the peer's credentials: %s";
constexpr const char PEER_REFUSED[] = "Singleton socket: refused a connection from user %d";
constexpr const char UNTRUSTED_DIRECTORY[] = "Refusing single-instance directory %s: %s";

// fd is first the connecting socket, then the listening one. The lock file has to stay open here
// for as long as the instance runs, since closing it would give up the lock.
struct SingletonState {
    SingletonPaths paths;
    int fd = -1;
    bool owned = false;
    FS::File lock;
};

SingletonState& State() {
    static SingletonState state;
    return state;
}

std::string TempDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// The directory holding the socket is only trusted when nobody else can have placed or changed it:
// our own real directory, closed to group and others. Empty when trusted; absent counts as trusted.
std::string UntrustedReason(const std::string& directory) {
    struct stat st;
    // lstat does not follow links, so a symbolic link in the directory's place fails the next test
    // instead of being judged by its target.
    if (lstat(directory.c_str(), &st) != 0) return errno == ENOENT ? "" : ErrorText(errno);
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != geteuid()) return "owned by another user";
    if (st.st_mode & (S_IRWXG | S_IRWXO)) return "open to other users";
    return "";
}

void RefuseUntrustedDirectory(const std::string& directory) {
    std::string reason = UntrustedReason(directory);
    if (!reason.empty()) Error(UNTRUSTED_DIRECTORY, directory, reason);
}

// The zeroed struct supplies the terminating null, so the path must be shorter than sun_path;
// SingleInstanceCheck tests that before the first call.
sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

[[noreturn]] void ForwardAndExit(int fd, const std::string& commands) {
    Log::Notice(EXISTING_INSTANCE);
    int status = 0;
    if (commands.empty()) {
        Log::Notice(NO_COMMANDS);
    } else {
        Log::Notice(FORWARDING);
        // MSG_NOSIGNAL makes a vanished peer show up as an error with status 1 instead of raising
        // SIGPIPE.
        ssize_t written = send(fd, commands.data(), commands.size(), MSG_NOSIGNAL);
        if (written < 0) {
            Log::Warn(SEND_FAILED, ErrorText(errno));
            status = 1;
        } else if (static_cast<size_t>(written) != commands.size()) {
            Log::Warn(SEND_FAILED, "Short write");
            status = 1;
        }
    }
    // The receiver reads until end of stream, so this close is what completes the text there.
    close(fd);
    CON_Shutdown();
    OSExit(status);
}

void AcquireLock(SingletonState& state) {
    std::string fullPath = FS::Path::Build(FS::GetHomePath(), state.paths.lockFile);
    // The mask keeps group and others out of a newly created lock file. It applies to the whole
    // process, so the old one returns right after the open.
    mode_t oldMask = umask(077);
    std::error_code err;
    state.lock = FS::HomePath::OpenWrite(state.paths.lockFile, err);
    umask(oldMask);
    std::string errorText = err ? err.message() : "";
    // LOCK_NB fails at once instead of waiting for the holder. The lock belongs to the open file,
    // not to the name on disk, so a file left behind with no holder can be locked again.
    if (!err && flock(fileno(state.lock.GetHandle()), LOCK_EX | LOCK_NB) != 0) errorText = ErrorText(errno);
    if (errorText.empty()) return;
    // Deleting the lock file helps only when there is one; a home path that cannot hold it needs another remedy.
    if (err && !FS::HomePath::FileExists(state.paths.lockFile)) Error(LOCK_NOT_CREATED, errorText, fullPath);
    Error(LOCK_FAILED, errorText, fullPath);
}

void Listen(SingletonState& state) {
    const std::string& path = state.paths.socket;
    // Close-on-exec: neither the crash server nor module processes may keep the instance reachable.
    state.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state.fd == -1) Error(CREATE_LISTENER_FAILED, ErrorText(errno));
    // The mode of an unbound socket becomes the mode of the file bind creates.
    fchmod(state.fd, 0600);
    // The result is not tested here: the check below judges whatever is at the path, and bind
    // fails if nothing is.
    mkdir(state.paths.directory.c_str(), 0700);
    // Someone may have put their own directory (or a link) in place between our rmdir and mkdir;
    // the shutdown must not delete anything through it.
    std::string reason = UntrustedReason(state.paths.directory);
    if (!reason.empty()) {
        state.owned = false;
        Error(UNTRUSTED_DIRECTORY, state.paths.directory, reason);
    }

    sockaddr_un address = SocketAddress(path);
    if (bind(state.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        Error(BIND_FAILED, path, ErrorText(errno));
    }
    if (listen(state.fd, LISTEN_BACKLOG) != 0) {
        Error(LISTEN_FAILED, path, ErrorText(errno));
    }
}

// Only processes of our own user may add commands; the directory mode already says so, this makes sure.
bool PeerIsOurUser(int fd) {
    ucred credentials = {};
    socklen_t length = sizeof(credentials);
    // The kernel recorded these credentials at connect time; they are not data the client sends.
    // If they cannot be read, the connection is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        Log::Warn(PEER_UNKNOWN, ErrorText(errno));
        return false;
    }
    if (credentials.uid != geteuid()) {
        Log::Warn(PEER_REFUSED, static_cast<int>(credentials.uid));
        return false;
    }
    return true;
}

void* SingletonThreadEntry(void*) {
    SingletonSocketThread();
    return nullptr;
}

} // namespace

SingletonPaths GetSingletonPaths(const std::string& homePath, const std::string& uniqueHomepathSuffix) {
    // Two hex digits per byte and the terminating null: 33 characters for the 16 bytes of MD5.
    char digest[2 * MD5_DIGEST_BYTES + 1] = "";
    MD5HexString(homePath.data(), static_cast<int>(homePath.size()), digest, sizeof(digest));
    SingletonPaths paths;
    // The digest has a fixed length however long the home path is, which helps the socket path
    // fit. With suffix "-test" and no TMPDIR the directory is "/tmp/.ashgrove-test-" plus 32 hex
    // digits.
    paths.directory = FS::Path::Build(TempDirectory(), std::string(INSTANCE_PREFIX) + uniqueHomepathSuffix + "-" + digest);
    paths.socket = FS::Path::Build(paths.directory, SOCKET_NAME);
    paths.lockFile = LOCK_NAME + uniqueHomepathSuffix;
    return paths;
}

void SingleInstanceCheck(const std::string& commands, const std::string& uniqueHomepathSuffix) {
    SingletonState& state = State();
    state.paths = GetSingletonPaths(FS::GetHomePath(), uniqueHomepathSuffix);
    // A cut path would name some other socket.
    if (state.paths.socket.size() >= sizeof(sockaddr_un::sun_path)) {
        // One byte is kept for the terminating null: of the 108 bytes on Linux, a path may use
        // 107.
        Error(SOCKET_TOO_LONG, static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1,
              state.paths.socket);
    }

    state.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state.fd == -1) Error(CREATE_SOCKET_FAILED, ErrorText(errno));
    // Comes before the connect, so that commands do not go to a socket in a directory that fails
    // the check.
    RefuseUntrustedDirectory(state.paths.directory);
    sockaddr_un address = SocketAddress(state.paths.socket);
    // ForwardAndExit does not return, so past this line connect has failed and errno still tells
    // why.
    if (connect(state.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) ForwardAndExit(state.fd, commands);
    // A socket left by a crashed instance refuses the connection.
    if (errno != ENOENT) Log::Warn(CONNECT_FAILED, ErrorText(errno));
    close(state.fd);
    state.fd = -1;

    AcquireLock(state);
    // Set only once the lock is held: a start that fails earlier must leave the running instance's
    // files alone.
    state.owned = true;
    // With the lock held, a socket still here counts as a leftover, and bind would fail on its
    // name. Removing the directory too lets Listen create it afresh with mode 0700. On a first
    // start both calls find nothing, and their errors are ignored.
    unlink(state.paths.socket.c_str());
    rmdir(state.paths.directory.c_str());
    Listen(state);
}

void StartSingletonSocketThread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // The error number is the return value; pthread_create does not report through errno.
    int error = pthread_create(&thread, &attributes, SingletonThreadEntry, nullptr);
    pthread_attr_destroy(&attributes);
    if (error != 0) Error(THREAD_FAILED, ErrorText(error));
}

void SingletonSocketThread() {
    SingletonState& state = State();
    for (;;) {
        int connection = accept4(state.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection == -1) {
            // An interrupting signal or a client that gave up is no reason to stop serving.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            Log::Warn(ACCEPT_FAILED, ErrorText(errno));
            close(state.fd);
            return;
        }
        // Connections are served one at a time; later clients wait in the listen backlog
        // meanwhile.
        if (PeerIsOurUser(connection)) ReadSingletonConnection(connection);
        close(connection);
    }
}

// Gathers everything before buffering, so a command split between reads stays whole: 5000 bytes
// may come as 4096 and 904. After a read error the part already received is dropped. The caller
// closes fd.
void ReadSingletonConnection(int fd) {
    std::string text;
    char piece[READ_PIECE];
    for (;;) {
        ssize_t count = read(fd, piece, sizeof(piece));
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            Log::Warn(READ_FAILED, ErrorText(errno));
            return;
        }
        text.append(piece, static_cast<size_t>(count));
    }
    if (!text.empty()) Cmd::BufferCommandText(text);
}

void RemoveSingleInstanceFiles() {
    SingletonState& state = State();
    if (!state.owned) return;
    unlink(state.paths.socket.c_str());
    // rmdir removes only an empty directory, so the socket has to go first.
    rmdir(state.paths.directory.c_str());
    std::error_code ignored;
    FS::HomePath::DeleteFile(state.paths.lockFile, ignored);
}

} // namespace Sys
