// The main screen shown while not connected: the program's name and the maps found in the paks.
#include <algorithm>
#include <cstring>

#include "common/CommonSyscalls.h"
#include "modules/cgame/CGameLocal.h"
#include "modules/runtime/VMMain.h"

namespace CGame {

namespace {

constexpr const char PROGRAM_NAME[] = "Ashgrove";
constexpr const char BUILTIN_MAP[] = "plaza";
constexpr const char MAP_PAK_PREFIX[] = "map-";
constexpr int FILE_LIST_SIZE = 1 << 20;
// The menu does not learn the window size before a level loads: the background covers any window,
// the text keeps to the top-left 640x480.
constexpr float BACKGROUND_SIZE = 16384.0f;
constexpr float SCREEN_HEIGHT = 480.0f;
constexpr float GLYPH_WIDTH = 8.0f;
constexpr float GLYPH_HEIGHT = 16.0f;

bool IsOn(const std::string& value) { return value == "1" || value == "on" || value == "true"; }

// Names in a file-list reply: zero-terminated, one after another.
std::vector<std::string> SplitFileList(const VM::Bytes& bytes, int count) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size() && int(names.size()) < count; i++) {
        if (bytes[i] != 0) continue;
        names.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
        start = i + 1;
    }
    return names;
}

// Maps directly below "maps/" of the legacy paks, which are loaded for that folder only.
std::vector<std::string> LegacyMaps(const std::vector<VM::PakInfoRecord>& available) {
    for (const auto& [name, version, checksum, type, path] : available) {
        if (!version.empty()) continue;
        bool loaded = false;
        VM::SendMsg<VM::FSLoadPakMsg>(name, std::string("maps/"), loaded);
    }
    int count = 0;
    VM::Bytes list;
    VM::SendMsg<VM::FSGetFileListMsg>(std::string("maps"), std::string(".bsp"), FILE_LIST_SIZE, count, list);
    std::vector<std::string> maps;
    for (std::string file : SplitFileList(list, count)) {
        if (file.find('/') != std::string::npos) continue;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bsp") == 0) file.resize(file.size() - 4);
        if (!file.empty()) maps.push_back(file);
    }
    return maps;
}

} // namespace

void DrawText(float x, float y, const std::string& text) {
    for (unsigned char c : text) {
        if (c != ' ') {
            float s = float(c % 16) / 16.0f, t = float(c / 16) / 16.0f;
            Write<DrawStretchPicMsg>(x, y, GLYPH_WIDTH, GLYPH_HEIGHT, s, t, s + 1.0f / 16, t + 1.0f / 16, state.charsShader);
        }
        x += GLYPH_WIDTH;
    }
}

std::vector<std::string> FindMaps() {
    std::string homePath, libPath;
    std::vector<VM::PakInfoRecord> available;
    std::vector<VM::LoadedPakRecord> loaded;
    std::vector<VM::FileMapRecord> files;
    VM::SendMsg<VM::FSPakListsMsg>(homePath, libPath, available, loaded, files);

    std::vector<std::string> maps;
    for (const auto& [name, version, checksum, type, path] : available) {
        if (version.empty() || name.rfind(MAP_PAK_PREFIX, 0) != 0) continue;
        std::string map = name.substr(std::strlen(MAP_PAK_PREFIX));
        if (!map.empty() && map != BUILTIN_MAP) maps.push_back(map);
    }
    if (IsOn(VM::GetCvar("fs_legacypaks"))) {
        for (const std::string& map : LegacyMaps(available)) {
            if (map != BUILTIN_MAP) maps.push_back(map);
        }
    }
    std::sort(maps.begin(), maps.end());
    maps.erase(std::unique(maps.begin(), maps.end()), maps.end());
    maps.insert(maps.begin(), BUILTIN_MAP);
    return maps;
}

void DrawMainScreen(const ClientStateRecord&) {
    static const Color background = {0.1f, 0.12f, 0.1f, 1.0f};
    static const Color title = {0.9f, 0.8f, 0.3f, 1.0f};
    static const Color white = {1.0f, 1.0f, 1.0f, 1.0f};
    Write<SetColorMsg>(background);
    Write<DrawStretchPicMsg>(0.0f, 0.0f, BACKGROUND_SIZE, BACKGROUND_SIZE, 0.0f, 0.0f, 1.0f, 1.0f, state.whiteShader);
    Write<SetColorMsg>(title);
    DrawText(32.0f, 32.0f, PROGRAM_NAME);
    Write<SetColorMsg>(white);
    float y = 80.0f;
    for (const std::string& map : state.maps) {
        if (y + GLYPH_HEIGHT > SCREEN_HEIGHT) break;
        DrawText(48.0f, y, map);
        y += GLYPH_HEIGHT + 4.0f;
    }
    RefreshServerList();
    DrawServerList(y + GLYPH_HEIGHT);

    if (state.screenLogged) return;
    state.screenLogged = true;
    std::string items;
    for (const std::string& map : state.maps) items += (items.empty() ? "" : ", ") + map;
    DebugLine(std::string("cgame: main screen: ") + PROGRAM_NAME + "; maps: " + items);
}

} // namespace CGame
