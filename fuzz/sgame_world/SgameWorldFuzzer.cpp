// Arbitrary bytes read as a map the way the sgame reads one, then points located and a player
// moved through it; the same bytes as command text and an info string.
#include <cstdint>
#include <string>
#include <vector>

#include "modules/sgame/GameLocal.h"

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, Game::World::Lump lump) {
    return std::vector<uint8_t>(file.begin() + lump.offset, file.begin() + lump.offset + lump.length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    std::vector<uint8_t> header(file.begin(), file.begin() + std::min(size, sizeof(dheader_t)));
    Game::World world;
    if (!Game::World::CheckHeader(header, static_cast<int64_t>(size))) {
        Game::World::LumpBytes lumps;
        for (size_t i = 0; i < Game::World::NUM_LUMPS; i++) lumps[i] = Slice(file, Game::World::LumpOf(header, Game::World::LUMPS[i]));
        Game::World::Build(lumps, world);
    }
    Game::PlayerState ps{};
    ps.origin[2] = 64;
    usercmd_t cmd{};
    cmd.forwardmove = 127;
    cmd.upmove = 127;
    for (int t = 100; t <= 500; t += 100) {
        cmd.serverTime = t;
        cmd.angles[1] = t * 131;
        Game::PlayerMove(world, ps, cmd, 100);
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    volatile size_t sink = Game::Tokenize(text).size() + InfoValue(text, "name").size() + Game::Quote(text).size();
    (void)sink;
    return 0;
}
