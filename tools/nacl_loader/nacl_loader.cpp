// Stand-in for the Native Client loader: checks its command line, then runs the module file as a
// native program with its channel on descriptor 100. Modules can arrive in paks from servers, so
// only files whose SHA-256 is on the allow-list beside this program (the modules of this build)
// are run. The digest is taken once per version of a file: a record beside the file (ModuleRecord.h)
// vouches for it while the file keeps the identity it had then.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "LoaderArgs.h"
#include "ModuleRecord.h"

namespace {

const char ALLOW_LIST_NAME[] = "nacl_loader.allow";
const char RECORD_SUFFIX[] = ".verified";
const int MODULE_CHANNEL_FD = 100;

int Refuse(const std::string& message) {
    std::fprintf(stderr, "nacl_loader: %s\n", message.c_str());
    return 1;
}

std::string OwnDirectory() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return ".";
    std::string self(path, static_cast<size_t>(length));
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::set<std::string> ReadAllowList(const std::string& path) {
    std::set<std::string> digests;
    std::ifstream in(path);
    std::string digest, rest;
    while (in >> digest) {
        digests.insert(digest);
        std::getline(in, rest);
    }
    return digests;
}

// Copies everything readable from in to out inside the kernel; false on an error.
bool CopyAll(int in, int out) {
    for (;;) {
        ssize_t n = sendfile(out, in, nullptr, 1 << 30);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The hex SHA-256 of the whole file, read through a mapping of it, or "" on an error.
std::string DigestOf(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return "";
    size_t size = static_cast<size_t>(info.st_size);
    sha256_ctx ctx;
    sha256_init(&ctx);
    if (size > 0) {
        void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) return "";
        sha256_update(&ctx, size, static_cast<const uint8_t*>(data));
        munmap(data, size);
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof(digest), digest);
    std::string hex;
    for (uint8_t byte : digest) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto parsed = NaClLoader::ParseLoaderArgs(args, error);
    if (!parsed) return Refuse(error);
    const NaClLoader::LoaderArgs& loader = *parsed;

    if (loader.verbosity > 0) {
        for (int i = 0; i < argc; i++) std::fprintf(stderr, "nacl_loader: argv[%d] = %s\n", i, argv[i]);
    }
    if (loader.debug) std::fprintf(stderr, "nacl_loader: no debug stub in this loader, running without one\n");

    struct stat info;
    if (stat(loader.runtimePath.c_str(), &info) != 0) return Refuse("integrated runtime not found: " + loader.runtimePath);

    // The module runs from a private copy, and the digest checked is the copy's, so the file checked is
    // the file run (and a module extracted from a pak needs no execute permission).
    int source = open(loader.modulePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return Refuse("cannot open module " + loader.modulePath + ": " + std::strerror(errno));
    struct stat before;
    if (fstat(source, &before) != 0) return Refuse("cannot read module " + loader.modulePath + ": " + std::strerror(errno));
    int module = memfd_create("nacl-module", MFD_CLOEXEC);
    if (module < 0) return Refuse(std::string("cannot make a copy of the module: ") + std::strerror(errno));
    timespec readStart;
    clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
    if (!CopyAll(source, module)) return Refuse(std::string("cannot make a copy of the module: ") + std::strerror(errno));
    std::string identity = NaClLoader::FileIdentity(before);
    struct stat after;
    bool keptStill = fstat(source, &after) == 0 && NaClLoader::FileIdentity(after) == identity;
    bool recordable = keptStill && NaClLoader::IdentityRevealsChanges(source, before, readStart);
    close(source);

    std::string allowListPath = OwnDirectory() + "/" + ALLOW_LIST_NAME;
    std::set<std::string> allowList = ReadAllowList(allowListPath);
    std::string recordPath = loader.modulePath + RECORD_SUFFIX;
    std::optional<std::string> recorded = NaClLoader::RecordedDigest(recordPath, identity);
    std::string digest;
    if (keptStill && recorded && allowList.count(*recorded)) {
        digest = *recorded;
        if (loader.verbosity > 0) std::fprintf(stderr, "nacl_loader: %s matches its record %s\n", loader.modulePath.c_str(), recordPath.c_str());
    } else {
        digest = DigestOf(module);
        if (digest.empty() || !allowList.count(digest)) {
            return Refuse("refusing to run " + loader.modulePath + ": its SHA-256 " + digest + " is not on the allow-list " + allowListPath);
        }
        if (loader.verbosity > 0) std::fprintf(stderr, "nacl_loader: hashed %s\n", loader.modulePath.c_str());
        std::string recordError;
        if (recordable && !NaClLoader::WriteRecord(recordPath, identity, digest, recordError) && loader.verbosity > 0) {
            std::fprintf(stderr, "nacl_loader: cannot write the record %s: %s\n", recordPath.c_str(), recordError.c_str());
        }
    }
    if (loader.verbosity > 0) std::fprintf(stderr, "nacl_loader: running %s (sha256 %s)\n", loader.modulePath.c_str(), digest.c_str());

    if (loader.moduleFd != MODULE_CHANNEL_FD) {
        if (dup2(loader.moduleFd, MODULE_CHANNEL_FD) < 0) return Refuse(std::string("cannot set up the module channel: ") + std::strerror(errno));
        close(loader.moduleFd);
    } else {
        fcntl(MODULE_CHANNEL_FD, F_SETFD, 0);
    }

    std::vector<char*> moduleArgv;
    moduleArgv.push_back(const_cast<char*>(loader.modulePath.c_str()));
    for (const std::string& arg : loader.moduleArgs) moduleArgv.push_back(const_cast<char*>(arg.c_str()));
    moduleArgv.push_back(nullptr);
    char* emptyEnvironment[] = {nullptr};
    fexecve(module, moduleArgv.data(), emptyEnvironment);
    return Refuse("cannot run module " + loader.modulePath + ": " + std::strerror(errno));
}
