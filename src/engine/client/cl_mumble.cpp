// The Mumble positional-audio link: the player's position and view written every frame into the shared-memory
// block that Mumble creates and reads. Its layout is Mumble's; all fields are little-endian.
#include "client/cl_mumble.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/connection/cl_state.h"
#include "common/GameModuleLayout.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"
#include "framework/Math.h"

namespace CL {

namespace {

// Offsets follow one another without gaps: three vectors of three floats take 36 bytes, so 8 + 36
// = 44 for the name, and 256 characters of 4 bytes put the camera at 44 + 1024 = 1068. Changing
// one means moving all that come after it.
constexpr size_t LINK_SIZE = 10580;
constexpr size_t VERSION_OFFSET = 0;
constexpr size_t TICK_OFFSET = 4;
constexpr size_t AVATAR_OFFSET = 8;    // position, front, top: three floats each
constexpr size_t NAME_OFFSET = 44;     // 256 wide characters of 4 bytes
constexpr size_t CAMERA_OFFSET = 1068; // position, front, top again
constexpr int NAME_CHARS = 256;
constexpr const char LINK_NAME[] = "/MumbleLink.%d";
constexpr const char APPLICATION_NAME[] = "Ashgrove";
constexpr const char LINKED[] = "Mumble: Linking to Mumble application okay";
constexpr const char LINK_FAILED[] = "Mumble: Linking to Mumble application failed";
constexpr const char LINK_TOO_SMALL[] = "Mumble: %s holds %d bytes, fewer than the %d of a link block: not linking";
constexpr const char UNLINKING[] = "Mumble: Unlinking from Mumble application";

// Null while not linked. Put32 writes through it unchecked, so callers test it first.
uint8_t* block = nullptr;

// Splits the value by shifts, lowest byte first, so the stored order does not depend on the host:
// 0x01020304 is written as 04 03 02 01.
void Put32(size_t offset, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
    std::memcpy(block + offset, bytes, 4);
}

// Each float's bits are copied unchanged into an integer, since a cast would convert the value
// instead.
void PutVectors(size_t offset, const float (&values)[9]) {
    for (int i = 0; i < 9; i++) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        Put32(offset + 4 * i, bits);
    }
}

// The cvar pointer is null until its group is registered, which counts as disabled.
bool Enabled() { return cl_useMumble && cl_useMumble->intValue != 0; }

} // namespace

void CL_MumbleLink() {
    if (!Enabled() || block) return;
    std::string name = Str::Sprintf(LINK_NAME, static_cast<int>(getuid()));
    // Without O_CREAT this opens only an object that already exists; the user id in its name
    // selects the current user's block.
    int fd = shm_open(name.c_str(), O_RDWR, 0600);
    if (fd < 0) {
        Log::Notice(LINK_FAILED);
        return;
    }
    // Mapping past the end of a shorter object would raise SIGBUS at the first write.
    struct stat info{};
    if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(LINK_SIZE)) {
        Log::Warn(LINK_TOO_SMALL, name, static_cast<int>(info.st_size), static_cast<int>(LINK_SIZE));
        close(fd);
        return;
    }
    void* mapped = mmap(nullptr, LINK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (mapped == MAP_FAILED) {
        Log::Notice(LINK_FAILED);
        return;
    }
    block = static_cast<uint8_t*>(mapped);
    // Clearing first also leaves the name zero-terminated, because the loop below copies only its
    // characters.
    std::memset(block, 0, LINK_SIZE);
    for (int i = 0; APPLICATION_NAME[i] && i < NAME_CHARS; i++) Put32(NAME_OFFSET + 4 * i, static_cast<unsigned char>(APPLICATION_NAME[i]));
    Log::Notice(LINKED);
}

void CL_MumbleFrame() {
    if (!Enabled() || !cl.snap.valid) return;
    Game::PlayerState ps;
    std::memcpy(&ps, cl.snap.ps.bytes, sizeof(ps));
    Vec3f forward, up;
    AnglesToVectors({ps.viewangles[0], ps.viewangles[1], ps.viewangles[2]}, &forward, nullptr, &up);
    float scale = cl_mumbleScale ? cl_mumbleScale->floatValue : 0.0254f;
    // The game's z axis is up; the link's second axis is.
    float vectors[9] = {ps.origin[0] * scale, ps.origin[2] * scale, ps.origin[1] * scale, forward.x, forward.z, forward.y, up.x, up.z, up.y};
    // Values above 1 also print the vectors, even when no block is mapped.
    if (cl_useMumble->intValue > 1) {
        std::fprintf(stderr, "%f %f %f, %f %f %f, %f %f %f\n", vectors[0], vectors[1], vectors[2], vectors[3], vectors[4], vectors[5],
                     vectors[6], vectors[7], vectors[8]);
    }
    if (!block) return;
    PutVectors(AVATAR_OFFSET, vectors);
    PutVectors(CAMERA_OFFSET, vectors);
    Put32(VERSION_OFFSET, 2);
    timeval now{};
    gettimeofday(&now, nullptr);
    // Milliseconds, cut to the low 32 bits: 5 s and 250000 µs give 5250.
    Put32(TICK_OFFSET, static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000));
}

void CL_MumbleUnlink() {
    if (!Enabled() || !block) return;
    Log::Notice(UNLINKING);
    munmap(block, LINK_SIZE);
    // Back to null, so the frame stops writing to unmapped memory and a later link can map again.
    block = nullptr;
}

} // namespace CL
