// A small tmpfs mounted on a folder, to be filled to its last block: writes into it meet ENOSPC.
// Mounting needs CAP_SYS_ADMIN; tests skip when it is refused.
#pragma once

#include <string>

namespace TestSupport {

class FullDisk {
public:
    // Creates the folder when missing and mounts a tmpfs of that many KiB on it.
    explicit FullDisk(const std::string& folder, int kib = 256);
    // Unmounts it (everything in it goes) and removes the folder.
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return mounted; }
    // Why mounting failed.
    const std::string& Error() const { return error; }
    const std::string& Path() const { return folder; }
    // Takes every free block with a filler file; false when the disk never reported ENOSPC.
    bool Fill();

private:
    std::string folder;
    std::string error;
    bool mounted = false;
};

} // namespace TestSupport
