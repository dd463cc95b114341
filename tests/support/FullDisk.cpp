/*
 * Mounts a size-limited tmpfs, keeps the reason when that fails, and uses up its space by writing
 * until the kernel reports ENOSPC. The destructor unmounts only what was mounted.
 */
#include "FullDisk.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

FullDisk::FullDisk(const std::string& folder, int kib) : folder(folder) {
    mkdir(folder.c_str(), 0700);
    std::string options = "size=" + std::to_string(kib) + "k";
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        error = std::strerror(errno);
        return;
    }
    mounted = true;
}

FullDisk::~FullDisk() {
    // A lazy unmount succeeds even while a file inside is still open, and rmdir needs the mount
    // gone from the folder.
    if (mounted) umount2(folder.c_str(), MNT_DETACH);
    rmdir(folder.c_str());
}

bool FullDisk::Fill() {
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char block[4096] = {};
    ssize_t put;
    while ((put = write(fd, block, sizeof(block))) > 0) {
    }
    bool full = put < 0 && errno == ENOSPC;
    // A last part block may still fit a few bytes.
    while (full && write(fd, block, 1) == 1) {
    }
    close(fd);
    return full;
}

} // namespace TestSupport
