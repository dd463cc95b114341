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

// Does no range check of its own, so offset and length must already have passed CheckHeader.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, World::Lump lump) {
    return std::vector<uint8_t>(file.begin() + lump.offset, file.begin() + lump.offset + lump.length);
}

// The header check, then the three lumps, as the module reads them.
std::optional<std::string> Load(const std::vector<uint8_t>& file, World& world) {
    // The min keeps a file shorter than dheader_t from being read past its end: a 100-byte file
    // gives a 100-byte header, which CheckHeader has to refuse.
    std::vector<uint8_t> header(file.begin(), file.begin() + std::min(file.size(), sizeof(dheader_t)));
    // The full file size goes in separately, because the header bytes alone cannot show whether a
    // lump runs past the end of the file.
    if (auto error = World::CheckHeader(header, static_cast<int64_t>(file.size()))) return error;
    World::LumpBytes lumps;
    for (size_t i = 0; i < World::NUM_LUMPS; i++) lumps[i] = Slice(file, World::LumpOf(header, World::LUMPS[i]));
    return World::Build(lumps, world);
}

// Two rooms of 256 by 256 by 128 units that meet at x = 0, with the portal joining them there. The
// floor is at z = 0, the ceiling at 128 and the outer walls at x = -256 and 256; the numbers
// expected in the tests below follow from these.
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
        // For a point in solid only the cluster is checked, so the -1 given as area in those cases
        // is never compared.
        if (c.cluster >= 0) {
            EXPECT_EQ(info.area, c.area);
        }
        // Solid and Locate must agree: a point is solid exactly when it has no cluster.
        EXPECT_EQ(world.Solid(c.point), c.cluster < 0);
    }
    // The rooms begin at z = 0, so the world's bounds have to reach at least 16 units below the
    // floor.
    EXPECT_LE(world.Mins().z, -16);
}

TEST(GameWorld, RefusesMalformedFiles) {
    const std::vector<uint8_t> good = TwoRooms();
    dheader_t header;
    std::memcpy(&header, good.data(), sizeof(header));
    // Gives a changed copy of the good file. The header is written back after the change has run,
    // so header edits must go through h; edits made to the header bytes in file would be
    // overwritten.
    auto withHeader = [&](auto change) {
        std::vector<uint8_t> file = good;
        dheader_t h = header;
        change(h, file);
        std::memcpy(file.data(), &h, sizeof(h));
        return file;
    };
    // Finds the nodes through the offset in the unchanged header, so the pointer leads into the
    // copy that is being damaged.
    auto nodeAt = [&](std::vector<uint8_t>& file, int index) {
        return reinterpret_cast<dnode_t*>(file.data() + header.lumps[LUMP_NODES].fileofs) + index;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Each entry breaks one thing in an otherwise good file. Taking 4 off the plane lump leaves a
    // length that is no whole number of planes. A node child that leads back to the root or to
    // itself would make a walk down the tree endless. Negative children name leafs as -(leaf + 1),
    // so -1000 means leaf 999, which this small map does not have.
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
        {"brush side plane out of range", withHeader([&](dheader_t&, auto& file) {
             reinterpret_cast<dbrushside_t*>(file.data() + header.lumps[LUMP_BRUSHSIDES].fileofs)->planeNum = -1;
         })},
        {"leaf brush out of range", withHeader([&](dheader_t&, auto& file) {
             *reinterpret_cast<int32_t*>(file.data() + header.lumps[LUMP_LEAFBRUSHES].fileofs) = 1 << 20;
         })},
        {"brush sides past their lump", withHeader([&](dheader_t& h, auto&) { h.lumps[LUMP_BRUSHSIDES].filelen = 0; })},
    };
    for (const Case& c : cases) {
        World world;
        EXPECT_NE(Load(c.file, world), std::nullopt) << c.name;
        // An untouched World answers cluster 0 everywhere, while this point lies far outside both
        // rooms and would give -1 if any of the refused map had been taken over.
        EXPECT_EQ(world.Locate({1e9f, 0, 0}).cluster, 0) << c.name << ": a refused map leaves the world as it was";
    }
}

TEST(GameMovement, FallsOutBelowTheWorldAndCapsLongCommands) {
    World open;  // every point open, bounds of 65536
    Game::PlayerState ps{};
    // At 10000 units per second a step of 100 ms falls at least 1000 units, from -65000 to -66000
    // or lower, which is past the bound at -65536.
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
    // Full forward speed at yaw 0 runs along +x, so 200 ms gives MOVE_SPEED * 0.2.
    EXPECT_NEAR(walker.origin[0], Game::MOVE_SPEED * 0.2f, 0.01);
    // The command clock still advances by the whole gap, so the time beyond the cap is dropped and
    // not made up by later commands.
    EXPECT_EQ(walker.commandTime, 10000);

    // Negative gaps (an old command) do not move it back.
    Game::PlayerState still{};
    // cmd still asks for full forward speed, so an origin left at 0 is due to the negative time
    // and not to a lack of input.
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
    // Twenty steps of 100 ms, two seconds in all, for the drop of 64 units to the floor.
    for (int t = 100; t <= 2000; t += 100) {
        cmd.serverTime = t;
        Game::PlayerMove(world, ps, cmd, 100);
    }
    EXPECT_NEAR(ps.origin[2], 0, 0.01);
    // The check above also accepts a height just under 0; this one rules out any sinking into the
    // floor.
    EXPECT_GE(ps.origin[2], 0);
    EXPECT_EQ(ps.groundEntityNum, Game::ENTITYNUM_WORLD);
    // Backwards (yaw 180) into the wall at x = -256.
    cmd.angles[1] = 32768;
    // A full turn is 65536, so the 32768 above is half a turn and forward now means towards -x.
    cmd.forwardmove = 127;
    for (int t = 2100; t <= 3000; t += 100) {
        cmd.serverTime = t;
        Game::PlayerMove(world, ps, cmd, 100);
    }
    // PLAYER_MINS.x is negative, so subtracting it puts the origin inside the room by half the
    // box's width: a value of -15 would give -241.
    EXPECT_NEAR(ps.origin[0], -256 - Game::PLAYER_MINS.x, 0.01) << "the box's side against the wall";
    EXPECT_FALSE(world.BoxSolid(Game::Origin(ps), Game::PLAYER_MINS, Game::PLAYER_MAXS));
}

TEST(GameWorld, BoxTouchesWhatItsPointsMiss) {
    World world;
    ASSERT_EQ(Load(TwoRooms(), world), std::nullopt);
    // With this box an origin at x = -250 puts a side at -265, beyond the wall at -256, and an
    // origin at z = 100 puts the top at 156, above the ceiling at 128. At x = 0 the box lies in
    // both rooms at once and must still count as open.
    const Game::Vec3 mins{-15, -15, 0}, maxs{15, 15, 56};
    struct Case {
        const char* name;
        Game::Vec3 origin;
        bool solid;
    };
    std::vector<Case> cases = {
        {"in the middle of the room", {-128, 0, 1}, false},
        {"origin open, side in the outer wall", {-250, 0, 1}, true},
        {"origin open, top in the ceiling", {-128, 0, 100}, true},
        {"origin open, bottom below the floor", {-128, 0, -0.5f}, true},
        {"standing on the floor", {-128, 0, 0}, false},
        {"across the open portal face", {0, 0, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(world.BoxSolid(c.origin, mins, maxs), c.solid) << c.name;
}

TEST(GameMovement, SpawnStandsOnTheFloor) {
    World world;
    ASSERT_EQ(Load(TwoRooms(), world), std::nullopt);
    struct Case {
        const char* name;
        Game::Vec3 spot;
        // The height expected after the call; x has to stay as it was given.
        float z;
    };
    std::vector<Case> cases = {
        {"above the floor", {-128, 0, 24}, 0},
        {"sunk into the floor", {-128, 0, -10}, 0},
        {"on the floor", {-128, 0, 0}, 0},
        {"in the wall, no room within reach", {-600, 0, 24}, 24},
    };
    for (const Case& c : cases) {
        // Spots 24 above and 10 below the floor both end at 0, so the search works in both
        // directions. When it finds no room, the spot comes back at its own height, here 24.
        Game::Vec3 at = Game::SpawnOnFloor(world, c.spot);
        EXPECT_EQ(at.x, c.spot.x) << c.name;
        EXPECT_NEAR(at.z, c.z, 0.01) << c.name;
    }
}

} // namespace
