// The main screen shown while not connected: the program's name, the last error, the maps found in the
// paks (a list that scrolls, one map chosen), the servers and the keys that work here.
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
constexpr float GLYPH_HEIGHT = 16.0f;
constexpr float ROW_HEIGHT = GLYPH_HEIGHT + 4.0f;
constexpr size_t MAP_ROWS = 10;
// Three help lines of 16 start here and end at 456, inside the 480 the text keeps to. It is also
// the bottom limit for the server list.
constexpr float HELP_TOP = 408.0f;
constexpr int KEY_ENTER = 13;
constexpr int KEY_UP = 132;
constexpr int KEY_DOWN = 133;
constexpr int KEY_KP_ENTER = 169;
constexpr int KIND_KEYNUM = 2;
constexpr Color ERROR_COLOR = {1.0f, 0.4f, 0.3f, 1.0f};
constexpr Color SELECTED_COLOR = {0.9f, 0.8f, 0.3f, 1.0f};
constexpr Color HELP_COLOR = {0.7f, 0.75f, 0.7f, 1.0f};
constexpr const char* HELP_LINES[] = {
    "Up/Down choose a map, Enter starts it",
    "1-9 join the server of that line; the console joins any: connect ADDRESS",
    "` opens and closes the console",
};

// The engine's last error, on one line: drops keep it in com_errorMessage.
std::string LastError() {
    std::string text = VM::GetCvar("com_errorMessage");
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The match is exact and case-sensitive, so "On" or "2" counts as off.
bool IsOn(const std::string& value) { return value == "1" || value == "on" || value == "true"; }

// Names in a file-list reply: zero-terminated, one after another.
std::vector<std::string> SplitFileList(const VM::Bytes& bytes, int count) {
    std::vector<std::string> names;
    size_t start = 0;
    // Stops at the end of the bytes or after count names, whichever comes first, and drops a tail
    // without its zero. For "a.bsp" and "b.bsp" the first zero is at 5, so the second name starts
    // at 6. Two zeros in a row give an empty name, which LegacyMaps leaves out.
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
        // An empty version marks a legacy pak. These are loaded before the file list is requested,
        // so that their maps can appear in it.
        if (!version.empty()) continue;
        bool loaded = false;
        VM::SendMsg<VM::FSLoadPakMsg>(name, std::string("maps/"), loaded);
    }
    int count = 0;
    VM::Bytes list;
    VM::SendMsg<VM::FSGetFileListMsg>(std::string("maps"), std::string(".bsp"), FILE_LIST_SIZE, count, list);
    std::vector<std::string> maps;
    // Taken by value because the extension is cut off in place: "arena.bsp" becomes "arena". A
    // name with a slash lies in a subfolder and is skipped.
    for (std::string file : SplitFileList(list, count)) {
        if (file.find('/') != std::string::npos) continue;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bsp") == 0) file.resize(file.size() - 4);
        if (!file.empty()) maps.push_back(file);
    }
    return maps;
}

} // namespace

std::vector<std::string> FindMaps() {
    std::string homePath, libPath;
    std::vector<VM::PakInfoRecord> available;
    std::vector<VM::LoadedPakRecord> loaded;
    std::vector<VM::FileMapRecord> files;
    // The reply fills all five arguments, but only the available paks are used here.
    VM::SendMsg<VM::FSPakListsMsg>(homePath, libPath, available, loaded, files);

    std::vector<std::string> maps;
    for (const auto& [name, version, checksum, type, path] : available) {
        // A pak counts when it has a version and its name begins with the prefix: "map-arena"
        // gives "arena". Paks without a version are left to LegacyMaps, which runs only when the
        // cvar is on.
        if (version.empty() || name.rfind(MAP_PAK_PREFIX, 0) != 0) continue;
        std::string map = name.substr(std::strlen(MAP_PAK_PREFIX));
        if (!map.empty() && map != BUILTIN_MAP) maps.push_back(map);
    }
    if (IsOn(VM::GetCvar("fs_legacypaks"))) {
        for (const std::string& map : LegacyMaps(available)) {
            if (map != BUILTIN_MAP) maps.push_back(map);
        }
    }
    // unique removes only neighbouring duplicates, so the sort must come first; two versions of
    // one pak give the same map twice. The built-in map is held back until the end, or the sort
    // would move it from the front. The result is therefore never empty.
    std::sort(maps.begin(), maps.end());
    maps.erase(std::unique(maps.begin(), maps.end()), maps.end());
    maps.insert(maps.begin(), BUILTIN_MAP);
    return maps;
}

// Has to be written before a screen's texts, since the picture would cover what was drawn earlier.
// The white shader takes its colour from the record before it.
void DrawBackground() {
    static const Color background = {0.1f, 0.12f, 0.1f, 1.0f};
    Write<SetColorMsg>(background);
    Write<DrawStretchPicMsg>(0.0f, 0.0f, BACKGROUND_SIZE, BACKGROUND_SIZE, 0.0f, 0.0f, 1.0f, 1.0f, state.whiteShader);
}

void DrawMainScreen(const ClientStateRecord&) {
    static const Color title = {0.9f, 0.8f, 0.3f, 1.0f};
    DrawBackground();
    DrawText(32.0f, 32.0f, PROGRAM_NAME, title);
    std::string error = LastError();
    if (!error.empty()) DrawText(32.0f, 56.0f, error, ERROR_COLOR);

    // The rows scroll with the chosen map, which stays in view.
    size_t first = state.selectedMap < MAP_ROWS ? 0 : state.selectedMap - MAP_ROWS + 1;
    float y = 80.0f;
    // With map 12 chosen, first is 3 and rows 3 to 12 are drawn, the chosen one last. The size
    // test ends the loop early for a list shorter than ten.
    for (size_t i = first; i < state.maps.size() && i < first + MAP_ROWS; i++) {
        if (i == state.selectedMap) DrawText(32.0f, y, ">", SELECTED_COLOR);
        DrawText(48.0f, y, state.maps[i]);
        y += ROW_HEIGHT;
    }
    // The position is shown only when the list does not fit, counted from one; its row pushes the
    // server list further down.
    if (state.maps.size() > MAP_ROWS) {
        DrawText(48.0f, y, "map " + std::to_string(state.selectedMap + 1) + " of " + std::to_string(state.maps.size()), HELP_COLOR);
        y += ROW_HEIGHT;
    }
    // The refresh goes first because DrawServerList draws the list it leaves behind. With more
    // than ten maps y is 300 here, so the servers start at 316.
    RefreshServerList();
    DrawServerList(y + GLYPH_HEIGHT, HELP_TOP);
    float helpY = HELP_TOP;
    for (const char* line : HELP_LINES) {
        DrawText(32.0f, helpY, line, HELP_COLOR);
        helpY += GLYPH_HEIGHT;
    }

    // The flag is set even while debug lines are off, so turning them on later logs nothing until
    // the next late init clears it.
    if (state.screenLogged) return;
    state.screenLogged = true;
    std::string items;
    for (const std::string& map : state.maps) items += (items.empty() ? "" : ", ") + map;
    DebugLine(std::string("cgame: main screen: ") + PROGRAM_NAME + "; maps: " + items);
    if (!error.empty()) DebugLine("cgame: main screen error: " + error);
}

bool MainScreenKey(KeyRecord key) {
    // The empty test guards the index used for Enter, as the list has no entries before the first
    // late init. Keys of another kind, such as the digits, are left for ServerListKey.
    if (key.kind != KIND_KEYNUM || state.maps.empty()) return false;
    if (key.id == KEY_UP) {
        // At either end of the list the choice stays put without wrapping, yet the key still
        // counts as used.
        if (state.selectedMap > 0) state.selectedMap--;
    } else if (key.id == KEY_DOWN) {
        if (state.selectedMap + 1 < state.maps.size()) state.selectedMap++;
    } else if (key.id == KEY_ENTER || key.id == KEY_KP_ENTER) {
        VM::SendConsoleCommand("devmap " + state.maps[state.selectedMap]);
    } else {
        return false;
    }
    return true;
}

} // namespace CGame
