// The graphical console: log-line intake and wrapping, the scrollback, opening and closing, the input
// line's keys and the console commands.
#include "client/screen/cl_console.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <deque>

#include "client/ClientLocal.h"
#include "client/input/Input.h"
#include "client/input/SdlInput.h"
#include "common/CGameCalls.h"
#include "filesystem/FileSystem.h"
#include "framework/Color.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/String.h"

namespace CL {

// Turns log lines into a scrollable, wrapped text buffer and handles the keys and commands that
// work on it. Logging threads only put text into the queue of GraphicalTarget. Con_RunConsole
// empties that queue once per frame, wraps each line with Con_AddLine and passes some on to the
// cgame, so con itself is not touched by the logging side. It also moves the opening animation and
// the smooth scrolling. Con_Init must run first, since it registers the commands, the edit handler
// and the log target.
console_t con;

namespace {

constexpr const char SKIP_NOTIFY[] = "[skipnotify]";
constexpr const char EXCLUDE_PREFIX[] = "EXCL: ";
constexpr const char ECHO_LINE[] = "]%s";
constexpr const char SEARCH_USAGE[] = "<string>…";
constexpr const char GREP_USAGE[] = "<string>";
constexpr const char CONDUMP_USAGE[] = "[<filename>]";
constexpr const char CONDUMP_DIR[] = "condump/";
constexpr const char CONDUMP_TIME_FORMAT[] = "%Y%m%d-%H%M%S%z.txt";
constexpr const char CONDUMP_FAILED[] = "couldn't open. %s";
constexpr const char CONDUMP_BAD_NAME[] = "condump: refusing the file name \"%s\"";
constexpr const char CONDUMP_DONE[] = "Dumped console text to %s.";
constexpr int FALLBACK_WIDTH = 78;
// The log keeps lines below this length whole.
constexpr std::size_t GREP_PIECE = 4095;
// Counts a terminating byte, so a paste yields at most 1023 bytes.
constexpr std::size_t PASTE_BUFFER = 1024;

// Gives -1 for an empty console, the same value that Clear_f stores in scroll.
int LastLine() {
    return static_cast<int>(con.lines.size()) - 1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SetFieldWidth() {
    if (con.width <= 0) {
        // Used until a wrap width is known. A window 640 wide gives 640 / 8 - 2 = 78.
        con.field.SetWidth(cls.glconfig.vidWidth / 8 - 2);
        return;
    }
    // Colour codes in the prompt take no room, so only its printable characters count. A width of
    // 100 with a prompt of 3 leaves 88.
    int promptLength = conCvars.prompt ? Color::PrintableLength(conCvars.prompt->text) : 0;
    con.field.SetWidth(con.width - promptLength - 9);
}

// Line intake keeps the colour in force and the printable length of the line being filled.
struct LineWriter {
    std::string color;
    int printable = 0;

    // keepColor is for a wrap inside the text, where the colour goes on into the next line. A real
    // line break passes false and forgets the colour. The new line must exist before the colour is
    // added to it.
    void NewLine(bool keepColor) {
        Con_ScrollOnNewLine();
        printable = 0;
        if (keepColor) con.lines.back() += color;
        else color.clear();
    }
};

// Characters up to the next blank; an escaped caret is one, colour codes none.
int WordLength(const Color::Parser& parser, const char* position) {
    int length = 0;
    for (Color::Token token = Color::NextToken(parser, position); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        if (token.kind == Color::Token::Kind::COLOR) continue;
        if (token.kind == Color::Token::Kind::CHARACTER && IsBlank(*token.begin)) break;
        length++;
    }
    return length;
}

// Pieces of at most width characters; each piece after the first starts with the colour in force.
void BreakLine(const std::string& line, int width, std::vector<std::string>& out) {
    Color::Parser parser;
    std::string piece, color;
    int printable = 0;
    for (Color::Token token = Color::NextToken(parser, line.c_str()); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        if (token.kind == Color::Token::Kind::COLOR) {
            color.assign(token.begin, token.end);
            piece += color;
            continue;
        }
        // Tested before a character is added, so a line of exactly the full width does not leave
        // an empty piece behind.
        if (printable == width) {
            out.push_back(std::move(piece));
            piece = color;
            printable = 0;
        }
        piece.append(token.begin, token.end);
        printable++;
    }
    out.push_back(std::move(piece));
}

std::string FoldAscii(std::string_view text) {
    std::string out(text);
    // Only A to Z change. Bytes of multi-byte characters pass through as they are.
    for (char& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ShiftHeld() { return Keyboard::IsDown(Keyboard::K_SHIFT); }
bool CtrlHeld() { return Keyboard::IsDown(Keyboard::K_CTRL); }

void HistoryPrev() { con.field.HistoryPrev(); }
void HistoryNext() { con.field.HistoryNext(); }

void ScrollBack(int lines) {
    if (static_cast<int>(con.lines.size()) < con.pageLines) return;
    // scroll stops at pageLines - 1 so that a full page stays in view. With 20 lines a page and
    // scroll at 30, going back 20 gives 19, not 10.
    con.scroll = std::max(con.scroll - lines, con.pageLines - 1);
}

void ScrollForward(int lines) {
    con.scroll = std::min(con.scroll + lines, LastLine());
}

void ToMarker() {
    int last = LastLine();
    // Jumps to the text that came after the marker if it lies above the view, otherwise to the
    // top. With marker 50, 20 lines a page and scroll 100, the first press gives 70. The second
    // finds 70 not below 70 and goes to 19.
    if (con.markerLine != 0 && con.markerLine + std::min(con.pageLines, last) < con.scroll) {
        con.scroll = std::min(last, con.markerLine + con.pageLines);
    } else {
        con.scroll = con.pageLines - 1;
    }
}

void SubmitLine() {
    // A scrollLock of 2 or more leaves the view where it is when a line is entered.
    if (conCvars.scrollLock->intValue <= 1) con.scroll = LastLine();
    std::string text = Str::EncodeUTF8(con.field.GetText());
    Log::PrintCommandOutput(Str::Sprintf(ECHO_LINE, text));
    // The text of consoleCommand is handed over only in an active game. In other states the field
    // gets an empty string.
    con.field.RunCommand(cls.state == CA_ACTIVE ? conCvars.consoleCommand->text : "");
    if (cls.state == CA_DISCONNECTED) SCR_UpdateScreen();
}

void KeyNumKey(int keynum) {
    using namespace Keyboard;
    bool ctrl = CtrlHeld(), shift = ShiftHeld();
    switch (keynum) {
    case 160: case 161: case 162: case 163: case 164: case 165: case 166: case 167: case 168:
    case 170: case 171: case 177:  // keypad keys type characters with num lock on
        if (IN_NumLockOn()) return;
        break;
    default:
        break;
    }
    switch (keynum) {
    case K_ESCAPE:
        if (con.opened) Con_ToggleConsole_f();
        break;
    case K_ENTER: case K_KP_ENTER:
        SubmitLine();
        break;
    case K_TAB:
        con.field.AutoComplete();
        break;
    case K_MWHEELUP:
        if (shift) { HistoryPrev(); break; }
        Con_PageUp();
        // Comes on top of the half page just moved, so with 20 lines a page Ctrl and the wheel
        // move 30 lines.
        if (ctrl) ScrollBack(con.pageLines);
        break;
    case K_MWHEELDOWN:
        if (shift) { HistoryNext(); break; }
        Con_PageDown();
        if (ctrl) ScrollForward(con.pageLines);
        break;
    case K_UPARROW: case 161:
        HistoryPrev();
        break;
    case K_DOWNARROW: case 167:
        HistoryNext();
        break;
    case K_PGUP: case 162:
        Con_PageUp();
        break;
    case K_PGDN: case 168:
        Con_PageDown();
        break;
    case K_HOME: case 160:
        // The keypad code shares only the Ctrl action. Without Ctrl it does nothing here, while
        // K_HOME moves the cursor.
        if (ctrl) ToMarker();
        else if (keynum == K_HOME) con.field.CursorHome();
        break;
    case K_END: case 166:
        if (ctrl) con.scroll = LastLine();
        else if (keynum == K_END) con.field.CursorEnd();
        break;
    case K_INS:
        if (shift) Con_FieldPaste();
        else con.overstrike = !con.overstrike;
        break;
    case K_LEFTARROW:
        con.field.CursorLeft();
        break;
    case K_RIGHTARROW:
        con.field.CursorRight();
        break;
    case K_BACKSPACE:
        con.field.DeletePrev(1);
        break;
    case K_DEL:
        con.field.DeleteNext(1);
        break;
    default:
        break;
    }
}

void CharacterKey(int ch) {
    // Plain characters are not handled here; they reach the field through Con_FieldCharEvent.
    if (!CtrlHeld()) return;
    switch (ch) {
    case 'l': Cmd::BufferCommandText("clear"); break;
    case 'p': HistoryPrev(); break;
    case 'n': HistoryNext(); break;
    case 'a': con.field.CursorHome(); break;
    case 'e': con.field.CursorEnd(); break;
    case 'c': case 'u': con.field.Clear(); break;
    case 'd': con.field.DeleteNext(1); break;
    // Deletes from the cursor to the end: with 10 characters and the cursor at 4, 6 go.
    case 'k': con.field.DeleteNext(static_cast<int>(con.field.GetText().size() - con.field.GetCursor())); break;
    case 'v': Con_FieldPaste(); break;
    default: break;
    }
}

// search and searchDown: the nearest matching line in the direction, from the line next to scroll.
void Search(int step) {
    if (Cmd_ArgCount() < 2) {
        Cmd_PrintUsage(SEARCH_USAGE);
        return;
    }
    std::vector<std::string> texts;
    for (int i = 1; i < Cmd_ArgCount(); i++) texts.emplace_back(Cmd_Argument(i));
    // Starts one line away from scroll, so repeating the command moves on to the next match.
    // Without a match scroll stays as it was.
    for (int line = con.scroll + step; line >= 0 && line < static_cast<int>(con.lines.size()); line += step) {
        // One matching word is enough. An empty argument matches every line and so moves the view
        // by a single line.
        for (const std::string& text : texts) {
            if (!Con_LineMatches(con.lines[line], text)) continue;
            con.scroll = line;
            return;
        }
    }
}

void Clear_f() {
    con.lines.clear();
    // -1 is the index before the first line, so Con_ScrollOnNewLine still sees the view as being
    // at the bottom and follows new text.
    con.scroll = -1;
    con.scrollPos = -1;
}

void SearchUp_f() { Search(-1); }
void SearchDown_f() { Search(1); }

void Grep_f() {
    if (Cmd_ArgCount() != 2) {
        Cmd_PrintUsage(GREP_USAGE);
        return;
    }
    std::string text = Cmd_Argument(1);
    for (const std::string& line : con.lines) {
        if (line.empty() || !Con_LineMatches(line, text)) continue;
        // A long line goes out in several pieces: 10000 bytes become 4095, 4095 and 1810.
        // GraphicalTarget only queues what it receives, so con.lines does not change during this
        // loop.
        for (std::size_t start = 0; start < line.size(); start += GREP_PIECE) {
            Log::PrintCommandOutput(std::string_view(line).substr(start, GREP_PIECE));
        }
    }
}

void Condump_f() {
    if (Cmd_ArgCount() > 2) {
        Cmd_PrintUsage(CONDUMP_USAGE);
        return;
    }
    std::string name = CONDUMP_DIR;
    if (Cmd_ArgCount() == 2) {
        name += Cmd_Argument(1);
    } else {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        char stamp[64] = {};
        if (localtime_r(&now, &local)) std::strftime(stamp, sizeof(stamp), CONDUMP_TIME_FORMAT, &local);
        name += stamp;
    }
    // A name from the command line must stay below the dump folder.
    if (!FS::Path::IsValid(name, false)) {
        Log::Warn(CONDUMP_BAD_NAME, name);
        return;
    }
    // The failure texts name the file and give the system's reason.
    std::string failure;
    int handle = FS_FOpenFileWrite(name.c_str(), true, failure);
    if (handle <= 0) {
        Log::Warn(CONDUMP_FAILED, failure);
        return;
    }
    // Writes the lines as they are stored, so text wrapped for the window stays wrapped in the
    // file.
    for (const std::string& line : con.lines) FS_PrintfText(handle, Color::StripColors(line) + "\n");
    // An error that shows up at closing replaces the success message.
    if (FS_FCloseFile(handle, failure) != 0) {
        Log::Warn("%s", failure);
        return;
    }
    Log::Notice(CONDUMP_DONE, name);
}

void EditLine(const std::string& line) {
    if (!(cls.keyCatchers & Application::KEYCATCH_CONSOLE)) Con_ToggleConsole_f();
    // Must follow the toggle, which may clear the field when autoclear is set.
    con.field.SetText(Str::DecodeUTF8(line));
}

} // namespace

// Called by the log, possibly from other threads, so it reads only the two atomics and the locked
// queue. With noprint set it reports the lines as handled and discards them. With no window it
// returns false and queues nothing.
bool GraphicalTarget::Process(const std::vector<Log::Event>& lines) {
    if (noPrint.load(std::memory_order_relaxed)) return true;
    if (windowWidth.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> lock(mutex);
    for (const Log::Event& line : lines) queue.push_back(line.text);
    return true;
}

std::vector<std::string> GraphicalTarget::TakeQueue() {
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(mutex);
    // Swapping keeps the lock short: logging threads wait for an exchange, not for the wrapping of
    // the lines.
    taken.swap(queue);
    return taken;
}

// Copies the values that Process needs, so logging threads do not have to read cvars or cls.
void GraphicalTarget::SetState(int width, bool noprint) {
    windowWidth.store(width, std::memory_order_relaxed);
    noPrint.store(noprint, std::memory_order_relaxed);
}

GraphicalTarget& Con_Target() {
    // Never destroyed: other threads may still log while the program exits.
    static GraphicalTarget* target = new GraphicalTarget;
    return *target;
}

void Con_ScrollOnNewLine() {
    // The index that the line added below will have.
    int n = static_cast<int>(con.lines.size());
    CL_RegisterConsoleCvars();
    int lock = conCvars.scrollLock->intValue;
    // At 0 or less the view follows every new line. At 1 or 2 it follows only when it was already
    // at the bottom, and from 3 on it stays put.
    if (lock <= 0) con.scroll = n;
    else if (lock <= 2 && con.scroll == n - 1) con.scroll = n;
    con.lines.emplace_back();
}

void Con_AddLine(std::string_view text) {
    // The tokenizer reads up to a terminating zero, which a string_view need not have.
    std::string terminated(text);
    Color::Parser parser;
    LineWriter writer;
    // Each call begins on a fresh line, so the text of one log event does not run on from the
    // previous one.
    writer.NewLine(false);
    const int width = con.width > 0 ? con.width : FALLBACK_WIDTH;
    bool inWord = false;
    for (Color::Token token = Color::NextToken(parser, terminated.c_str()); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        if (token.kind == Color::Token::Kind::COLOR) {
            writer.color.assign(token.begin, token.end);
            con.lines.back() += writer.color;
            continue;
        }
        bool blank = token.kind == Color::Token::Kind::CHARACTER && IsBlank(*token.begin);
        if (!blank && !inWord) {
            // Measured once, at the first character of a word. With width 78, a line of 70 bytes
            // and a word of 8, the sum reaches 78 and the word moves to the next line.
            int length = WordLength(parser, token.begin);
            // An empty line takes the word as it is: breaking before it would only leave a blank line.
            if (writer.printable > 0 && static_cast<int>(con.lines.back().size()) + length >= width) writer.NewLine(true);
        }
        inWord = !blank;
        if (blank && *token.begin == '\n') {
            writer.NewLine(false);
            continue;
        }
        con.lines.back().append(token.begin, token.end);
        writer.printable++;
        // Also cuts words that are longer than a whole line. The test counts bytes, colour codes
        // included, so such a line breaks before it shows the full width in characters.
        if (static_cast<int>(con.lines.back().size()) >= width) writer.NewLine(true);
    }
}

namespace {

// Breaks every stored line again for the new width (discarded when no width held before).
void ChangeWidth(int width) {
    // Stored lines are only split further. Pieces cut for a narrower window are not joined again
    // when it grows.
    if (con.width > 0) {
        std::vector<std::string> rewrapped;
        rewrapped.reserve(con.lines.size());
        for (const std::string& line : con.lines) BreakLine(line, width, rewrapped);
        con.lines.swap(rewrapped);
    } else {
        con.lines.clear();
    }
    con.width = width;
    con.scroll = LastLine();
    // Set together with scroll, because the line indexes have changed and the view would otherwise
    // glide from an old position.
    con.scrollPos = static_cast<float>(con.scroll);
}

} // namespace

bool Con_Rewrap() {
    int windowWidth = cls.glconfig.vidWidth;
    bool known = false;
    if (windowWidth > 0) {
        int charWidth = static_cast<int>(Con_CharWidth('W'));
        int available = windowWidth - 2 * (con.layout.hMargin + con.layout.hPadding);
        // A window 1280 wide with margin and padding of 10 together on each side and characters 10
        // wide gives 1260 / 10 = 126. A character width below 1 counts as unknown and avoids the
        // division.
        int width = charWidth >= 1 ? available / charWidth : 0;
        known = width > 0;
        if (known && width != con.width) ChangeWidth(width);
    }
    // Too narrow, or no window yet: a fixed width. Lines already wrapped are broken again, not lost.
    if (!known && con.width != 0 && con.width != FALLBACK_WIDTH) ChangeWidth(FALLBACK_WIDTH);
    if (conCvars.prompt) SetFieldWidth();
    return known;
}

void Con_PageUp() {
    if (static_cast<int>(con.lines.size()) < con.pageLines) return;
    // Moves half a page so that some of the text already read stays in view.
    con.scroll = std::max(con.scroll - con.pageLines / 2, con.pageLines - 1);
}

void Con_PageDown() {
    con.scroll = std::min(con.scroll + con.pageLines / 2, LastLine());
}

void Con_Close() {
    con.field.Clear();
    // Closes at once, without the sliding that Con_RunConsole does after a toggle.
    con.fraction = 0;
    cls.keyCatchers &= ~Application::KEYCATCH_CONSOLE;
    con.opened = false;
}

void Con_ToggleConsole_f() {
    CL_RegisterConsoleCvars();
    if (conCvars.autoclear->intValue) con.field.Clear();
    SetFieldWidth();
    if (con.opened) cls.keyCatchers &= ~Application::KEYCATCH_CONSOLE;
    else cls.keyCatchers |= Application::KEYCATCH_CONSOLE;
    // Two toggles in one frame cancel out.
    con.opened = !con.opened;
}

void Con_RunConsole() {
    CL_RegisterConsoleCvars();
    // The key catcher bit decides. Code that clears the bit elsewhere thereby closes the console
    // on the next frame.
    con.opened = cls.keyCatchers & Application::KEYCATCH_CONSOLE;
    Con_Target().SetState(cls.glconfig.vidWidth, conCvars.noprint->intValue != 0);

    if (conCvars.animationSpeed->floatValue <= 0) Cvar_Reset("con_animationSpeed");
    float speed = conCvars.animationSpeed->floatValue;
    bool animated = conCvars.animationType->intValue != 0;
    // With a frame time of 16 and a speed of 3 the step is 0.048, so opening takes 21 frames.
    float step = static_cast<float>(cls.realFrametime) * speed * 0.001f;
    if (con.opened && con.fraction <= 1) {
        con.fraction += step;
        if (con.fraction > 1 || !animated) con.fraction = 1;
    } else if (!con.opened && con.fraction >= 0) {
        con.fraction -= step;
        if (con.fraction <= 0 || !animated) {
            con.fraction = 0;
            // Reached in every frame while the console is fully closed, so the marker ends up at
            // the last line present before it was opened.
            con.markerLine = LastLine();
        }
    }

    if (con.fraction > 0) {
        float distance = con.scrollPos - static_cast<float>(con.scroll);
        // The speed grows with the distance, so scrolling slows down near its goal. A distance of
        // 10 with frame time 16 and speed 3 moves 2.4 lines. The floor of 0.5 keeps the last
        // stretch from taking ever smaller steps.
        float move = std::max(std::fabs(distance), 0.5f) * 0.005f * static_cast<float>(cls.realFrametime) * speed;
        if (!animated || move >= std::fabs(distance)) con.scrollPos = static_cast<float>(con.scroll);
        else con.scrollPos += distance > 0 ? -move : move;
    } else {
        con.scrollPos = static_cast<float>(con.scroll);
    }

    // A drop while a line goes to the cgame leaves the rest of the batch for the next frame.
    static std::deque<std::string> pending;
    // New lines go behind those left over from an earlier frame, which keeps the order of the log.
    for (std::string& line : Con_Target().TakeQueue()) pending.push_back(std::move(line));
    while (!pending.empty()) {
        std::string line = std::move(pending.front());
        // Removed before it is handled, so a line that causes a drop is not tried again.
        pending.pop_front();
        if (conCvars.noprint->intValue) continue;
        if (!con.initialized) {
            // A negative width means none has held yet: ChangeWidth then discards the stored
            // lines, and the fallback in Con_Rewrap applies, which it would not for 0.
            con.width = -1;
            Con_UpdateLayout();
            con.initialized = Con_Rewrap();
        }
        if (cls.glconfig.vidWidth == 0) continue;
        std::string_view text = line;
        bool toCgame = false;
        // The tag is cut from the text and the line is kept from the cgame. A line starting with
        // EXCLUDE_PREFIX is kept from it too, but shows its prefix in the console.
        if (text.rfind(SKIP_NOTIFY, 0) == 0) text.remove_prefix(sizeof(SKIP_NOTIFY) - 1);
        else toCgame = !con.opened && text.rfind(EXCLUDE_PREFIX, 0) != 0 && cgvm.Running();
        // Stored before the message is sent, so the console has the line even if the cgame call
        // drops.
        Con_AddLine(text);
        if (toCgame) cgvm.SendMsg<CGame::CgameConsoleLineMsg>(line);
    }
}

void Console_Key(Keyboard::Key key) {
    using namespace Keyboard;
    if (key.kind != KIND_CHARACTER && key.kind != KIND_KEYNUM) return;
    CL_RegisterConsoleCvars();
    if (IsDown(K_ALT) || IsDown(K_COMMAND) || IsDown(K_MODE) || IsDown(K_WINDOWS)) return;
    if (key.kind == KIND_KEYNUM) KeyNumKey(key.id);
    else CharacterKey(key.id);
}

void Con_FieldCharEvent(int ch) {
    // Overstrike replaces by deleting the next character before the new one goes in.
    if (con.overstrike) con.field.DeleteNext(1);
    con.field.AddChar(static_cast<char32_t>(ch));
}

bool Con_LineMatches(std::string_view line, std::string_view text) {
    if (text.empty()) return true;
    // Colour codes are removed from the line first, so a word with a colour change in its middle
    // is still found.
    return FoldAscii(Color::StripColors(line)).find(FoldAscii(text)) != std::string::npos;
}

// Works in two passes: the first keeps only well-formed UTF-8, the second replaces control
// characters and limits the length. The second can therefore step by whole characters.
std::string Con_CleanPasteText(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 128) {
            valid += static_cast<char>(lead);
            i++;
            continue;
        }
        // Bytes 128 to 191 only continue a character, 192 and 193 could only start an overlong
        // form, and those above 244 would pass U+10FFFF.
        if (lead < 194 || lead > 244) {
            i++;
            continue;
        }
        std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A character cut off at the end of the text is dropped.
        if (i + length > text.size()) break;
        // Strips the length bits from the first byte, leaving 5, 4 or 3 bits for lengths 2, 3 and
        // 4. C3 A9 gives 3, then 3 * 64 + 41 = 0xE9.
        char32_t codePoint = lead & (0xFF >> (length + 1));
        bool wellFormed = true;
        for (std::size_t k = 1; k < length; k++) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) wellFormed = false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Rejects values written with more bytes than they need: E0 80 80 decodes to 0, below the
        // 0x800 required of three bytes.
        char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        char32_t maximum = length == 2 ? 0x7FF : length == 3 ? 0xFFFF : 0x10FFFF;
        bool excluded = codePoint == 0xFEFF || codePoint == 0xFFFE || (codePoint >= 0x80 && codePoint <= 0x9F) ||
                        (codePoint >= 0xD800 && codePoint <= 0xDFFF);
        if (!wellFormed || codePoint < minimum || codePoint > maximum || excluded) {
            // Only the first byte is skipped. Reading resumes at the next one, so a good character
            // right after a broken one is kept.
            i++;
            continue;
        }
        valid.append(text.substr(i, length));
        i += length;
    }
    std::string out;
    for (std::size_t k = 0; k < valid.size();) {
        std::size_t length = static_cast<std::size_t>(Br_UTF8Width(valid.c_str() + k));
        // Stops before a character that would not fit, so none is cut in half.
        if (out.size() + length > PASTE_BUFFER - 1) break;
        unsigned char c = static_cast<unsigned char>(valid[k]);
        // Line breaks and tabs become spaces, so pasting several lines does not submit any of
        // them.
        if (c < 32 || c == 127) out += ' ';
        else out.append(valid, k, length);
        k += length;
    }
    return out;
}

void Con_FieldPaste() {
    std::string text = Con_CleanPasteText(IN_ClipboardText());
    // Goes through the same path as typing, so in overstrike mode pasted text replaces what is
    // there.
    for (char32_t codePoint : Str::DecodeUTF8(text)) Con_FieldCharEvent(static_cast<int>(codePoint));
}

void Con_Init() {
    // Comes first because SetFieldWidth at the end reads the prompt cvar, and without it would
    // reckon with no prompt.
    CL_RegisterConsoleCvars();
    Cmd_AddCommand("toggleConsole", CL_ToggleConsole);
    Cmd_AddCommand("clear", Clear_f);
    Cmd_AddCommand("condump", Condump_f);
    Cmd_AddCommand("search", SearchUp_f);
    Cmd_AddCommand("searchDown", SearchDown_f);
    Cmd_AddCommand("grep", Grep_f);
    Keyboard::SetEditLineHandler(EditLine);
    Log::SetTarget(Log::TargetId::GRAPHICAL_CONSOLE, &Con_Target());
    con.field.Clear();
    SetFieldWidth();
}

} // namespace CL
