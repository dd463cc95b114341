// The Mumble link against a shared-memory block the test creates as Mumble would: the fields written once
// the game is active, a rising tick, the axis swap and scale, and a block too small to map.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ConnectionTestSupport.h"
#include "client/cl_mumble.h"

namespace {

using namespace ConnTest;

constexpr size_t LINK_SIZE = 10580;

// Mumble's side: creates the block and maps it to read back what the client wrote; removed at the end.
class MumbleBlock {
public:
    explicit MumbleBlock(size_t size) : name("/MumbleLink." + std::to_string(getuid())), size(size) {
        shm_unlink(name.c_str());
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(mapped, MAP_FAILED);
        data = static_cast<uint8_t*>(mapped);
        std::memset(data, 0xAB, size);
    }
    ~MumbleBlock() {
        munmap(data, size);
        shm_unlink(name.c_str());
    }
    uint32_t U32(size_t offset) const {
        uint32_t value;
        std::memcpy(&value, data + offset, 4);
        return value;
    }
    float F(size_t offset) const {
        float value;
        std::memcpy(&value, data + offset, 4);
        return value;
    }
    std::string name;
    size_t size;
    uint8_t* data = nullptr;
};

class MumbleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cvar is latched: the value set takes effect when the client registers it again, as at a restart.
        Cvar_Set("cl_useMumble", "1");
        CL::CL_RegisterMumbleCvars();
        Terminal().Clear();
        Game::PlayerState ps{};
        ps.origin[0] = 100;
        ps.origin[1] = 200;
        ps.origin[2] = 300;
        ps.viewangles[1] = 90;  // facing +y
        std::memcpy(cl.snap.ps.bytes, &ps, sizeof(ps));
        cl.snap.valid = true;
    }
    void TearDown() override {
        CL::CL_MumbleUnlink();
        Cvar_Set("cl_useMumble", "0");
        CL::CL_RegisterMumbleCvars();
        cl.snap.valid = false;
    }
};

TEST_F(MumbleTest, LinkFollowsThePlayer) {
    MumbleBlock mumble(LINK_SIZE);
    CL::CL_MumbleLink();
    EXPECT_TRUE(Terminal().Contains("Mumble: Linking to Mumble application okay"));
    CL::CL_MumbleFrame();
    uint32_t firstTick = mumble.U32(4);
    usleep(5000);
    CL::CL_MumbleFrame();
    EXPECT_EQ(mumble.U32(0), 2u);
    EXPECT_GT(mumble.U32(4) - firstTick, 0u);
    EXPECT_LT(mumble.U32(4) - firstTick, 10000u);
    const char* name = "Ashgrove";
    for (int i = 0; i < 9; i++) EXPECT_EQ(mumble.U32(44 + 4 * i), static_cast<uint32_t>(name[i])) << i;
    const float expected[9] = {2.54f, 7.62f, 5.08f, 0, 0, 1, 0, 1, 0};
    for (size_t base : {size_t{8}, size_t{1068}}) {
        for (int i = 0; i < 9; i++) EXPECT_NEAR(mumble.F(base + 4 * i), expected[i], 1e-5) << base << " " << i;
    }
    // Everything else was cleared at link time.
    EXPECT_EQ(mumble.data[1104], 0);
    EXPECT_EQ(mumble.data[LINK_SIZE - 1], 0);

    CL::CL_MumbleUnlink();
    EXPECT_TRUE(Terminal().Contains("Mumble: Unlinking from Mumble application"));
}

TEST_F(MumbleTest, MissingOrShortBlockIsNotLinked) {
    shm_unlink(("/MumbleLink." + std::to_string(getuid())).c_str());
    CL::CL_MumbleLink();
    EXPECT_EQ(Terminal().Count("Mumble: Linking to Mumble application failed"), 1);

    MumbleBlock small(4096);
    CL::CL_MumbleLink();
    CL::CL_MumbleFrame();
    EXPECT_TRUE(Terminal().Contains("fewer than the 10580 of a link block")) << Terminal().Lines().back();
    EXPECT_FALSE(Terminal().Contains("okay"));
    EXPECT_EQ(small.U32(0), 0xABABABABu);
}

TEST_F(MumbleTest, OffMeansNoLink) {
    MumbleBlock mumble(LINK_SIZE);
    Cvar_Set("cl_useMumble", "0");
    CL::CL_MumbleLink();  // still on: the change waits for the restart
    EXPECT_TRUE(Terminal().Contains("okay"));
    CL::CL_MumbleUnlink();
    CL::CL_RegisterMumbleCvars();
    Terminal().Clear();
    std::memset(mumble.data, 0xAB, LINK_SIZE);
    CL::CL_MumbleLink();
    CL::CL_MumbleFrame();
    EXPECT_TRUE(Terminal().Lines().empty());
    EXPECT_EQ(mumble.U32(0), 0xABABABABu);
}

} // namespace
