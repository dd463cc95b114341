// Key identities and their texts: the key-name, character-name and modifier tables and the US layout.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "client/input/Keyboard.h"
#include "framework/Log.h"

namespace Keyboard {

namespace {

// Turns key texts into Key values and back. A key is a key number, a character or a scancode, and
// its text shows which: a bare name such as TAB, a "char:" prefix, or "hw:" and "0x" for
// scancodes. StringToKey tries the forms in a fixed order, and KeyToString writes text that
// StringToKey can read again. The name tables are built once and not changed afterwards, while
// bare characters go through SDL's current keyboard layout, so their result can differ between
// machines.
constexpr const char INVALID_KEY[] = "<INVALID KEY>";
constexpr const char UNKNOWN_KEYNUM[] = "<UNKNOWN KEYNUM>";
constexpr const char UNKNOWN_KEYNUM_WARNING[] = "Unknown keynum %d";
constexpr const char CHAR_PREFIX[] = "char:";
constexpr const char HW_PREFIX[] = "hw:";

struct KeyName {
    const char* name;
    int keynum;
};

// In lookup order; where a number has two names, the one printed is in PRINTED_NAMES.
constexpr KeyName KEY_NAMES[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"BACKSPACE", 127}, {"UPARROW", 132}, {"DOWNARROW", 133},
    {"LEFTARROW", 134}, {"RIGHTARROW", 135}, {"ALT", 136}, {"CTRL", 137}, {"SHIFT", 138}, {"COMMAND", 128},
    {"CAPSLOCK", 129},
    {"F1", 145}, {"F2", 146}, {"F3", 147}, {"F4", 148}, {"F5", 149}, {"F6", 150}, {"F7", 151}, {"F8", 152},
    {"F9", 153}, {"F10", 154}, {"F11", 155}, {"F12", 156}, {"F13", 157}, {"F14", 158}, {"F15", 159},
    {"INS", 139}, {"DEL", 140}, {"PGDN", 141}, {"PGUP", 142}, {"HOME", 143}, {"END", 144},
    {"MOUSE1", 178}, {"MOUSE2", 179}, {"MOUSE3", 180}, {"MOUSE4", 181}, {"MOUSE5", 182},
    {"MWHEELUP", 184}, {"MWHEELDOWN", 183},
    {"KP_HOME", 160}, {"KP_7", 160}, {"KP_UPARROW", 161}, {"KP_8", 161}, {"KP_PGUP", 162}, {"KP_9", 162},
    {"KP_LEFTARROW", 163}, {"KP_4", 163}, {"KP_5", 164}, {"KP_RIGHTARROW", 165}, {"KP_6", 165},
    {"KP_END", 166}, {"KP_1", 166}, {"KP_DOWNARROW", 167}, {"KP_2", 167}, {"KP_PGDN", 168}, {"KP_3", 168},
    {"KP_ENTER", 169}, {"KP_INS", 170}, {"KP_0", 170}, {"KP_DEL", 171}, {"KP_PERIOD", 171},
    {"KP_SLASH", 172}, {"KP_MINUS", 173}, {"KP_PLUS", 174}, {"KP_NUMLOCK", 175}, {"KP_STAR", 176},
    {"KP_EQUALS", 177},
    {"PAUSE", 131}, {"WINDOWS", 329}, {"COMPOSE", 330}, {"MODE", 331}, {"HELP", 332}, {"PRINT", 333},
    {"SYSREQ", 334}, {"SCROLLLOCK", 335}, {"BREAK", 336}, {"MENU", 337}, {"POWER", 130}, {"EURO", 338},
    {"UNDO", 339},
    {"CONTROLLER_A", 340}, {"CONTROLLER_B", 341}, {"CONTROLLER_X", 342}, {"CONTROLLER_Y", 343},
    {"CONTROLLER_LB", 349}, {"CONTROLLER_RB", 350}, {"CONTROLLER_START", 346}, {"CONTROLLER_GUIDE", 345},
    {"CONTROLLER_LS", 347}, {"CONTROLLER_RS", 348}, {"CONTROLLER_BACK", 344}, {"CONTROLLER_LT", 355},
    {"CONTROLLER_RT", 356}, {"CONTROLLER_DPAD_UP", 351}, {"CONTROLLER_DPAD_RIGHT", 354},
    {"CONTROLLER_DPAD_DOWN", 352}, {"CONTROLLER_DPAD_LEFT", 353},
};

// The spelling printed for the numbers that have two names; bindings files depend on it.
constexpr KeyName PRINTED_NAMES[] = {
    {"KP_7", 160}, {"KP_8", 161}, {"KP_PGUP", 162}, {"KP_4", 163}, {"KP_RIGHTARROW", 165},
    {"KP_1", 166}, {"KP_DOWNARROW", 167}, {"KP_3", 168}, {"KP_INS", 170}, {"KP_DEL", 171},
};

// These four are spelled as words in both directions. CharacterFromName accepts the word in either
// case as well as the character itself; CharacterName gives the word, so a scancode for space
// prints as "hw:SPACE".
constexpr std::pair<int, const char*> CHARACTER_NAMES[] = {
    {';', "SEMICOLON"}, {'\\', "BACKSLASH"}, {' ', "SPACE"}, {'"', "DOUBLEQUOTE"},
};

// The keynum field holds a scancode in this table, not a key number. Scancode 230 is listed twice:
// both names are accepted on input, but KeyToString takes the first match and prints hw:RALT, so
// the order of those rows matters.
constexpr KeyName MODIFIER_SCANCODES[] = {
    {"hw:LALT", 226}, {"hw:RALT", 230}, {"hw:ALTGR", 230}, {"hw:LSHIFT", 225},
    {"hw:RSHIFT", 229}, {"hw:LCTRL", 224}, {"hw:RCTRL", 228},
};

// US layout, both ways: index = scancode.
constexpr std::array<char, 57> US_SCANCODE_CHARS = [] {
    // Zero-filled, and 0 means "no character here". Indexes 0 to 3, 40 to 43 and 50 stay 0 because
    // the steps below don't reach them.
    std::array<char, 57> table{};
    for (int i = 0; i < 26; i++) table[4 + i] = static_cast<char>('a' + i);
    for (int i = 0; i < 9; i++) table[30 + i] = static_cast<char>('1' + i);
    table[39] = '0';
    const char* rest = " -=[]\\";
    for (int i = 0; i < 6; i++) table[44 + i] = rest[i];
    table[51] = ';';
    table[52] = '\'';
    table[53] = '`';
    table[54] = ',';
    table[55] = '.';
    table[56] = '/';
    return table;
}();

// Holds the same names in three shapes: a list for completion, a map that ignores case for
// parsing, and an array indexed by key number for printing. A key number added to the tables must
// not exceed MAX_KEYNUM, or the array is indexed past its end.
struct NameTables {
    std::vector<std::pair<std::string, int>> names;
    Cmd::NoCaseMap<int> byName;
    std::array<std::string, MAX_KEYNUM + 1> byNumber{};
    NameTables() {
        for (const KeyName& entry : KEY_NAMES) names.emplace_back(entry.name, entry.keynum);
        for (int i = 0; i < 32; i++) names.emplace_back(Str::Sprintf("JOY%d", i + 1), K_JOY1 + i);
        for (int i = 0; i < 16; i++) names.emplace_back(Str::Sprintf("AUX%d", i + 1), K_AUX1 + i);
        for (const auto& [name, keynum] : names) {
            byName.emplace(name, keynum);
            // The first name of a number wins here, so 160 gets KP_HOME. The PRINTED_NAMES pass
            // must come after this loop to replace it with KP_7.
            if (byNumber[keynum].empty()) byNumber[keynum] = name;
        }
        for (const KeyName& entry : PRINTED_NAMES) byNumber[entry.keynum] = entry.name;
    }
};

// A static inside the function is built on first use, so code that runs during static
// initialization gets full tables whatever order the source files are initialized in.
const NameTables& Tables() {
    static const NameTables tables;
    return tables;
}

// Built before main, as the rest of the program expects.
[[maybe_unused]] const NameTables& staticInitKeyNames = Tables();

// Accepts 0x20 up to 0xEFFFF without the private-use range 0xE000 to 0xF8FF. The 0 that
// CharacterFromName returns on failure is refused here as well.
bool ValidCharacter(int c) {
    if (c < 0x20 || c > 0x10FFFF) return false;
    if (c >= 0xE000 && c <= 0xF8FF) return false;
    if (c >= 0xF0000) return false;
    return true;
}

// Searches the US table backwards, after folding capitals because the table holds small letters.
// 'Q' becomes 'q' and is found at 4 + 16 = 20. The result 0 means that no US key types the
// character.
int UsScancodeOf(int c) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c <= 0 || c > 127) return 0;
    for (size_t scancode = 0; scancode < US_SCANCODE_CHARS.size(); scancode++) {
        if (US_SCANCODE_CHARS[scancode] == c) return static_cast<int>(scancode);
    }
    return 0;
}

// Scancode 0 stands for "not found" in the lookups of this file, so it gives an empty key just as
// an out-of-range number does.
Key ScancodeOrInvalid(int scancode) {
    if (scancode < 1 || scancode > MAX_SCANCODE) return {};
    return ScancodeKey(scancode);
}

// "0x" and hexadecimal digits of either case, 1 to 511; anything else is no key.
Key ParseHexScancode(Str::StringRef text) {
    if (!Str::StartsWith(text, "0x")) return {};
    Str::StringRef digits = text.substr(2);
    if (digits.empty()) return {};
    // "0x1ff" runs through 1, 31 and 511 and is accepted; "0x200" runs through 2, 32 and 512 and
    // is refused, as is "0x0".
    int value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        // Saturates: any value past the range is refused the same way.
        value = std::min(value * 16 + Str::HexValue(c), MAX_SCANCODE + 1);
    }
    return ScancodeOrInvalid(value);
}

} // namespace

// Returns 0 when the text is not exactly one character or one of the words. ASCII capitals are
// folded, so "A" and "a" name the same key.
int CharacterFromName(Str::StringRef text) {
    for (const auto& [c, name] : CHARACTER_NAMES) {
        if (Str::EqualsNoCase(text, name)) return c;
    }
    if (text.empty()) return 0;
    std::u32string decoded = Str::DecodeUTF8(text);
    // Refuses several characters and malformed bytes (which decode to a replacement character).
    if (decoded.size() != 1 || Str::EncodeUTF8(decoded[0]) != text) return 0;
    int c = static_cast<int>(decoded[0]);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    return c;
}

std::string CharacterName(int codePoint) {
    for (const auto& [c, name] : CHARACTER_NAMES) {
        if (c == codePoint) return name;
    }
    if (codePoint < 0 || codePoint > 0x10FFFF) return "";
    return Str::EncodeUTF8(static_cast<char32_t>(codePoint));
}

// Asks the current layout first and the US table second. SDL gives keys without a character either
// a control code below 32 or a code above 0x10FFFF, and both fall through to the table.
int KeyToCharacter(int scancode) {
    // The module's number is checked before SDL sees it.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    SDL_Keycode c = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    if (c >= 32 && c <= 0x10FFFF) return c;
    return ScancodeToAscii(scancode) & 0xFF;
}

int ScancodeToAscii(int scancode) {
    if (scancode < 0 || scancode >= static_cast<int>(US_SCANCODE_CHARS.size())) return 0;
    return US_SCANCODE_CHARS[scancode];
}

// The order of the tests decides the meaning. A single character or character word is taken first
// and becomes the scancode that types it on the current layout; then come "0x", "hw:", the key
// names and last "char:". Text that fits none gives an empty key.
Key StringToKey(Str::StringRef text) {
    if (int c = CharacterFromName(text)) {
        int scancode = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(c));
        if (scancode != SDL_SCANCODE_UNKNOWN) return ScancodeOrInvalid(scancode);
        // The current layout has no key for this character, so the key that types it on a US
        // keyboard is used.
        return ScancodeOrInvalid(UsScancodeOf(c));
    }
    if (Str::StartsWithNoCase(text, "0x")) return ParseHexScancode(text);
    if (Str::StartsWithNoCase(text, HW_PREFIX)) {
        for (const KeyName& row : MODIFIER_SCANCODES) {
            if (Str::EqualsNoCase(text, row.name)) return ScancodeKey(row.keynum);
        }
        // After "hw:" a character means a position on the US layout, whatever layout is active:
        // "hw:a" is scancode 4. An unknown text passes through as 0 and ends as an empty key.
        return ScancodeOrInvalid(UsScancodeOf(CharacterFromName(text.substr(3))));
    }
    if (!Str::StartsWithNoCase(text, CHAR_PREFIX)) {
        const Cmd::NoCaseMap<int>& names = Tables().byName;
        auto it = names.find(text);
        if (it == names.end()) return {};
        return KeyNumKey(it->second);
    }
    int c = CharacterFromName(text.substr(5));
    if (!ValidCharacter(c)) return {};
    return CharacterKey(c);
}

// Scancodes print by US position and not as a bare character, because a bare character would be
// read back through the current layout. Scancode 4 gives "hw:a" and returns as 4; 58 has no
// character and gives "0x3a".
std::string KeyToString(Key key) {
    switch (key.kind) {
    case KIND_KEYNUM: {
        if (key.id >= 0 && key.id <= MAX_KEYNUM && !Tables().byNumber[key.id].empty()) return Tables().byNumber[key.id];
        Log::Warn(UNKNOWN_KEYNUM_WARNING, key.id);
        return UNKNOWN_KEYNUM;
    }
    case KIND_CHARACTER:
        return CHAR_PREFIX + CharacterName(key.id);
    case KIND_SCANCODE: {
        if (int c = ScancodeToAscii(key.id)) return HW_PREFIX + CharacterName(c);
        for (const KeyName& row : MODIFIER_SCANCODES) {
            if (row.keynum == key.id) return row.name;
        }
        return Str::Sprintf("0x%02x", key.id);
    }
    default:
        return INVALID_KEY;
    }
}

// Adds the character of the current layout when it differs from the US one: on a French layout
// scancode 20 reads "hw:q (a)". This text is for people only; StringToKey can't read it back, so
// stored text must come from KeyToString.
std::string KeyDisplayName(Key key) {
    std::string name = KeyToString(key);
    if (key.kind != KIND_SCANCODE || key.id < 0 || key.id >= SDL_NUM_SCANCODES) return name;
    SDL_Keycode c = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key.id));
    if (c < 32 || c >= 0x110000 || c == ScancodeToAscii(key.id)) return name;
    return Str::Sprintf("%s (%s)", name, CharacterName(c));
}

// Offers both names of the numbers that have two, and the modifier scancodes. Single characters
// and hexadecimal forms are accepted by StringToKey but not offered.
void CompleteKeyName(Cmd::CompletionResult& result, Str::StringRef prefix) {
    Cmd::CompletionResult candidates;
    for (const auto& [name, keynum] : Tables().names) candidates.emplace_back(name, "");
    for (const KeyName& row : MODIFIER_SCANCODES) candidates.emplace_back(row.name, "");
    Cmd::AddToCompletion(result, prefix, candidates);
}

} // namespace Keyboard
