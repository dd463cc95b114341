// The sgame's map reading and movement on small maps written with the BSP writer.
#include <cstring>

#include <gtest/gtest.h>

#include "BspWriter.h"
#include "modules/sgame/GameMovement.h"
#include "modules/sgame/GameWorld.h"

namespace {

using Game::World;

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, World::Lump lump) {
    return std::vector<uint8_t>(file.begin() + lump.offset, file.begin() + lump.offset + lump.length);
}

// The header check, then the three lumps, as the module reads them.
std::optional<std::string> Load(const std::vector<uint8_t>& file, World& world) {
    std::vector<uint8_t> header(file.begin(), file.begin() + std::min(file.size(), sizeof(dheader_t)));
    if (auto error = World::CheckHeader(header, static_cast<int64_t>(file.size()))) return error;
    return World::Build(Slice(file, World::LumpOf(header, LUMP_PLANES)), Slice(file, World::LumpOf(header, LUMP_NODES)),
                        Slice(file, World::LumpOf(header, LUMP_LEAFS)), world);
}

std::vector<uint8_t> TwoRooms() {
    BspWriter::Scene scene = BspWriter::ParseScene(
        "room 0 0  -256 -128 0  0 128 128\n"
        "room 1 1  0 -128 0  256 128 128\n"
        "portal 0 1\n");
    return Bytes(BspWriter::Serialize(BspWriter::Build(scene)));
}

TEST(GameWorld, LocatesClustersAndAreas) {
    World world;
    ASSERT_EQ(Load(TwoRooms(), world), std::nullopt);
    struct Case {
        Game::Vec3 point;
        int cluster, area;
    };
    std::vector<Case> cases = {
        {{-100, 0, 10}, 0, 0},
        {{100, 0, 10}, 1, 1},
        {{0, 0, 10}, 1, 1},      // on the shared face: the front side
        {{-100, 0, 0}, 0, 0},    // on the floor itself
        {{-100, 0, -0.5f}, -1, -1},
        {{-300, 0, 10}, -1, -1}, // beyond the outer wall
        {{0, 0, 500}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.x) + " " + std::to_string(c.point.z));
        Game::PointInfo info = world.Locate(c.point);
        EXPECT_EQ(info.cluster, c.cluster);
        if (c.cluster >= 0) {
            EXPECT_EQ(info.area, c.area);
        }
        EXPECT_EQ(world.Solid(c.point), c.cluster < 0);
    }
    EXPECT_LE(world.Mins().z, -16);
}

TEST(GameWorld, RefusesMalformedFiles) {
    const std::vector<uint8_t> good = TwoRooms();
    dheader_t header;
    std::memcpy(&header, good.data(), sizeof(header));
    auto withHeader = [&](auto change) {
        std::vector<uint8_t> file = good;
        dheader_t h = header;
        change(h, file);
        std::memcpy(file.data(), &h, sizeof(h));
        return file;
    };
    auto nodeAt = [&](std::vector<uint8_t>& file, int index) {
        return reinterpret_cast<dnode_t*>(file.data() + header.lumps[LUMP_NODES].fileofs) + index;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"version 45", withHeader([](dheader_t& h, auto&) { h.version = 45; })},
        {"lump past the end", withHeader([&](dheader_t& h, auto&) { h.lumps[LUMP_LEAFS].filelen = static_cast<int>(good.size()); })},
        {"negative offset", withHeader([](dheader_t& h, auto&) { h.lumps[LUMP_NODES].fileofs = -8; })},
        {"funny plane size", withHeader([](dheader_t& h, auto&) { h.lumps[LUMP_PLANES].filelen -= 4; })},
        {"no leafs", withHeader([](dheader_t& h, auto&) { h.lumps[LUMP_LEAFS].filelen = 0; })},
        {"child back to the root", withHeader([&](dheader_t&, auto& file) { nodeAt(file, 1)->children[0] = 0; })},
        {"child to itself", withHeader([&](dheader_t&, auto& file) { nodeAt(file, 0)->children[1] = 0; })},
        {"leaf out of range", withHeader([&](dheader_t&, auto& file) { nodeAt(file, 0)->children[0] = -1000; })},
        {"plane out of range", withHeader([&](dheader_t&, auto& file) { nodeAt(file, 0)->planeNum = 100000; })},
    };
    for (const Case& c : cases) {
        World world;
        EXPECT_NE(Load(c.file, world), std::nullopt) << c.name;
        EXPECT_EQ(world.Locate({1e9f, 0, 0}).cluster, 0) << c.name << ": a refused map leaves the world as it was";
    }
}

TEST(GameMovement, FallsOutBelowTheWorldAndCapsLongCommands) {
    World open;  // every point open, bounds of 65536
    Game::PlayerState ps{};
    ps.origin[2] = -65000;
    ps.velocity[2] = -10000;
    usercmd_t cmd{};
    cmd.serverTime = 100;
    EXPECT_EQ(Game::PlayerMove(open, ps, cmd, 100), Game::MoveResult::FELL_OUT);

    // A stalled client's ten-second gap moves it no further than 200 ms would.
    Game::PlayerState walker{};
    cmd.serverTime = 10000;
    cmd.forwardmove = 127;
    EXPECT_EQ(Game::PlayerMove(open, walker, cmd, 10000), Game::MoveResult::MOVED);
    EXPECT_NEAR(walker.origin[0], Game::MOVE_SPEED * 0.2f, 0.01);
    EXPECT_EQ(walker.commandTime, 10000);

    // Negative gaps (an old command) do not move it back.
    Game::PlayerState still{};
    EXPECT_EQ(Game::PlayerMove(open, still, cmd, -500), Game::MoveResult::MOVED);
    EXPECT_EQ(still.origin[0], 0);
}

TEST(GameMovement, LandsOnTheFloorAndStopsAtWalls) {
    World world;
    ASSERT_EQ(Load(TwoRooms(), world), std::nullopt);
    Game::PlayerState ps{};
    ps.origin[0] = -200;
    ps.origin[2] = 64;
    usercmd_t cmd{};
    for (int t = 100; t <= 2000; t += 100) {
        cmd.serverTime = t;
        Game::PlayerMove(world, ps, cmd, 100);
    }
    EXPECT_NEAR(ps.origin[2], 0, 0.01);
    EXPECT_GE(ps.origin[2], 0);
    EXPECT_EQ(ps.groundEntityNum, Game::ENTITYNUM_WORLD);
    // Backwards (yaw 180) into the wall at x = -256.
    cmd.angles[1] = 32768;
    cmd.forwardmove = 127;
    for (int t = 2100; t <= 3000; t += 100) {
        cmd.serverTime = t;
        Game::PlayerMove(world, ps, cmd, 100);
    }
    EXPECT_NEAR(ps.origin[0], -256, 0.01);
    EXPECT_FALSE(world.Solid(Game::Origin(ps)));
}

} // namespace
