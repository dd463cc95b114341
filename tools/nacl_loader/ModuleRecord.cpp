#include "ModuleRecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace NaClLoader {

namespace {

const size_t DIGEST_HEX_LENGTH = 64;
// An identity line and a digest line fit with room to spare; anything longer is no record of ours.
const size_t MAX_RECORD_SIZE = 512;

// File systems that stamp changes with the kernel's clock to the nanosecond. Others (FAT's two seconds,
// network file systems with cached attributes) could change a file without a new change time.
const long FINE_TIME_FILE_SYSTEMS[] = {EXT4_SUPER_MAGIC, BTRFS_SUPER_MAGIC, XFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC,
                                       OVERLAYFS_SUPER_MAGIC};

bool IsHexDigest(const std::string& text) {
    return text.size() == DIGEST_HEX_LENGTH && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

std::string FileIdentity(const struct stat& info) {
    char text[160];
    std::snprintf(text, sizeof(text), "%llu %llu %lld %lld.%09ld %lld.%09ld", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
                  static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec, static_cast<long long>(info.st_ctim.tv_sec),
                  info.st_ctim.tv_nsec);
    return text;
}

std::optional<std::string> RecordedDigest(const std::string& recordPath, const std::string& identity) {
    std::ifstream in(recordPath, std::ios::binary);
    char buffer[MAX_RECORD_SIZE + 1];
    in.read(buffer, sizeof(buffer));
    std::string text(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_RECORD_SIZE) return std::nullopt;
    std::string expectedStart = identity + "\n";
    if (text.compare(0, expectedStart.size(), expectedStart) != 0) return std::nullopt;
    std::string digest = text.substr(expectedStart.size());
    if (digest.empty() || digest.back() != '\n') return std::nullopt;
    digest.pop_back();
    if (!IsHexDigest(digest)) return std::nullopt;
    return digest;
}

bool IdentityRevealsChanges(int fd, const struct stat& info, const timespec& readStart) {
    if (!S_ISREG(info.st_mode)) return false;
    struct statfs fileSystem;
    if (fstatfs(fd, &fileSystem) != 0) return false;
    bool fine = false;
    for (long type : FINE_TIME_FILE_SYSTEMS) fine = fine || fileSystem.f_type == type;
    if (!fine) return false;
    // Small ext inodes keep whole seconds only, on the same file system type.
    if (info.st_ctim.tv_nsec == 0) return false;
    return Before(info.st_ctim, readStart);
}

bool WriteRecord(const std::string& recordPath, const std::string& identity, const std::string& digest, std::string& error) {
    std::string temporary = recordPath + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::string text = identity + "\n" + digest + "\n";
    ssize_t written = write(fd, text.data(), text.size());
    bool ok = written == static_cast<ssize_t>(text.size());
    if (!ok) error = written < 0 ? std::strerror(errno) : "short write";
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && rename(temporary.c_str(), recordPath.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

} // namespace NaClLoader
