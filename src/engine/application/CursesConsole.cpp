/*
 * Draws a full-screen terminal console with curses: a log view between two frame lines, and a
 * bottom row with clock, prompt and input. Log text goes both to a bounded scrollback string and
 * to a pad, and the layout step rebuilds pad and windows by replaying that string. One mutex
 * guards the curses state; the key handling releases it while a command or completion runs,
 * because their log output takes it too. Keys are read without blocking, and the input row is
 * redrawn at the end of the read. Printing and reading do nothing until CON_InitCurses has
 * succeeded.
 */
#include "application/CursesConsole.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "application/Application.h"
#include "application/ConsoleColor.h"
#include "application/ConsoleField.h"
#include "application/ConsoleLocal.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"

namespace {

constexpr const char TITLE[] = "^2[ ^3Ashgrove Console ^2]";
constexpr const char PROMPT[] = "^3-> ";
constexpr const char CLOCK_FORMAT[] = "^0[^3%02d%c%02d^0] ";
constexpr const char FPS_FORMAT[] = "FPS:%4.0f";
constexpr const char FPS_TOO_LONG[] = "FPS: ...";
constexpr const char MORE[] = "(more)";
constexpr const char ECHO_FORMAT[] = "^3-> ^*%s";

// Rows the pad holds; a long log line wraps and uses several. Past this the pad scrolls and loses
// its top rows.
constexpr int PAD_LINES = 1024;
constexpr int DEFAULT_PAIR = 32;
constexpr std::size_t SCROLLBACK_SIZE = 65536;
constexpr std::size_t SCROLLBACK_HALF = 32768;
constexpr int CLOCK_WIDTH = 8;
constexpr int FPS_WIDTH = 8;
constexpr int PROMPT_COLUMN = 8;
constexpr int INPUT_COLUMN = 11;
constexpr int MIN_COLUMNS = 12;
constexpr int MIN_ROWS = 5;
constexpr int PAGE_LINES = 5;
// Rows above and below the log view: the top frame, the bottom frame and the input row.
constexpr int FRAME_ROWS = 3;
constexpr int UTF8_WAIT_MS = 2;

std::atomic<bool> active{false};
// Set on a window size signal, on Ctrl-L and when the FPS window goes away. The work waits for
// CON_CursesInput, since a signal handler must not call curses.
volatile sig_atomic_t layoutPending = 0;

// Registered when the curses console first starts.
std::unique_ptr<Cvar::Cvar<bool>> showFPS;

struct CursesState {
    // ncurses is not thread-safe: every curses call and the state below happen under this lock.
    std::mutex mutex;
    int savedStderr = -1;
    WINDOW* logPad = nullptr;
    WINDOW* inputWin = nullptr;
    WINDOW* clockWin = nullptr;
    WINDOW* fpsWin = nullptr;
    int viewPos = 0;
    int lineCount = 0;
    std::string scrollback;
    // Edited by the main thread; log lines from elsewhere only read the cursor column kept beside it.
    Console::Field field;
    int cursorColumn = 0;
    time_t clockSecond = 0;
    Console::CursesByteDecoder decoder;
};

CursesState& State() {
    static CursesState state;
    return state;
}

int ColorPair(const Color::Color& color) {
    if (!Console::ansiColor.Get() || Console::IsDefaultColor(color)) return DEFAULT_PAIR;
    return CON_ColorToTerminal(color.red, color.green, color.blue);
}

const Color::Color& IndexedColor(int index) {
    return Color::IndexedColors[index];
}

void CON_SetCursesColor(WINDOW* win, const Color::Color& color) {
    wattrset(win, COLOR_PAIR(ColorPair(color)));
}

// Text of one colour is collected in pending and written in one call, so the bytes of a multibyte
// character reach curses together. Without interpretColors the colour codes stay visible, as the
// input row needs.
void CON_CursesPrint(WINDOW* win, std::string_view text, bool interpretColors) {
    if (!win) return;
    std::string terminated(text);
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) waddnstr(win, pending.data(), static_cast<int>(pending.size()));
        pending.clear();
    };
    wattrset(win, COLOR_PAIR(DEFAULT_PAIR));
    Color::Parser parser;
    parser.defaultColor = Console::DEFAULT_COLOR;
    for (Color::Token token = Color::NextToken(parser, terminated.c_str()); token.kind != Color::Token::Kind::END;
         token = Color::NextToken(parser, token.end)) {
        if (!interpretColors) {
            pending.append(token.begin, token.end);
            continue;
        }
        switch (token.kind) {
        case Color::Token::Kind::CHARACTER:
            if (*token.begin != '\n') {
                pending.append(token.begin, token.end);
                break;
            }
            flush();
            // Colour does not carry over a line break: the next line starts in the default pair
            // until a colour token comes.
            wattrset(win, COLOR_PAIR(DEFAULT_PAIR));
            waddch(win, '\n');
            break;
        case Color::Token::Kind::ESCAPED_CARET:
            pending += '^';
            break;
        case Color::Token::Kind::COLOR:
            flush();
            CON_SetCursesColor(win, token.color);
            break;
        case Color::Token::Kind::END:
            break;
        }
    }
    flush();
}

void CountLines(CursesState& s) {
    int y, x;
    getyx(s.logPad, y, x);
    // The cursor's row counts only when something is on it: after "a\nb" the cursor is at row 1,
    // column 1, giving 2 lines; after "a\nb\n" it is at row 2, column 0, also giving 2.
    s.lineCount = y + (x != 0 ? 1 : 0);
}

int ViewRows() {
    return LINES - FRAME_ROWS;
}

bool ViewShowsLastLine(const CursesState& s) {
    // With LINES at 24 the view has 21 rows: for 100 lines, viewPos 79 shows the last one (79 + 21
    // = 100) and 74 does not.
    return s.viewPos + ViewRows() >= s.lineCount;
}

void RefreshPad(CursesState& s) {
    // Fills screen rows 1 to LINES - 3, both included. This only queues the change; doupdate puts
    // it on the screen.
    pnoutrefresh(s.logPad, s.viewPos, 0, 1, 0, LINES - FRAME_ROWS, COLS - 1);
}

void CON_UpdateCursesCursor(CursesState& s) {
    if (!s.inputWin) return;
    wmove(s.inputWin, 0, s.cursorColumn);
    wnoutrefresh(s.inputWin);
}

void SyncCursorColumn(CursesState& s) {
    // Cursor position within the visible part: scroll 10 and cursor 25 give column 15. The min
    // keeps the result at 0 when the scroll lies beyond the cursor.
    s.cursorColumn = static_cast<int>(s.field.GetCursor() - std::min(s.field.GetScroll(), s.field.GetCursor()));
}

void DrawInput(CursesState& s) {
    if (!s.inputWin) return;
    werase(s.inputWin);
    CON_CursesPrint(s.inputWin, s.field.VisibleText(), false);
    wnoutrefresh(s.inputWin);
    SyncCursorColumn(s);
}

void DrawBottomFrame() {
    mvwhline(stdscr, LINES - 2, 0, ACS_HLINE | COLOR_PAIR(ColorPair(IndexedColor(2))), COLS);
}

void DrawMore() {
    wattrset(stdscr, COLOR_PAIR(ColorPair(IndexedColor(1))));
    mvwaddstr(stdscr, LINES - 2, COLS - 7, MORE);
    wattrset(stdscr, COLOR_PAIR(DEFAULT_PAIR));
}

void DrawFrame() {
    mvwhline(stdscr, 0, 0, ACS_HLINE | COLOR_PAIR(ColorPair(IndexedColor(2))), COLS);
    DrawBottomFrame();
    wmove(stdscr, 0, std::max(0, (COLS - Color::PrintableLength(TITLE)) / 2));
    CON_CursesPrint(stdscr, TITLE, true);
    wmove(stdscr, LINES - 1, PROMPT_COLUMN);
    CON_CursesPrint(stdscr, PROMPT, true);
}

void CON_UpdateCursesClock(CursesState& s) {
    if (!s.clockWin) s.clockWin = newwin(1, CLOCK_WIDTH, LINES - 1, 0);
    if (s.clockWin) {
        werase(s.clockWin);
        time_t now = time(nullptr);
        tm local = {};
        localtime_r(&now, &local);
        // The colon shows on odd seconds and a blank on even ones, so the clock blinks.
        CON_CursesPrint(s.clockWin, Str::Sprintf(CLOCK_FORMAT, local.tm_hour, (local.tm_sec & 1) ? ':' : ' ', local.tm_min), true);
        wnoutrefresh(s.clockWin);
    }
    if (showFPS && showFPS->Get()) {
        if (!s.fpsWin) s.fpsWin = newwin(1, FPS_WIDTH, 0, COLS - FPS_WIDTH);
        if (!s.fpsWin) return;
        werase(s.fpsWin);
        std::string text = Str::Sprintf(FPS_FORMAT, Application::GetApp().GetAverageFrameRate());
        if (text.size() > static_cast<std::size_t>(FPS_WIDTH)) text = FPS_TOO_LONG;
        CON_CursesPrint(s.fpsWin, text, true);
        wnoutrefresh(s.fpsWin);
    } else if (s.fpsWin) {
        delwin(s.fpsWin);
        s.fpsWin = nullptr;
        // Deleting a window leaves its text on the screen; the layout draws the top frame over it.
        layoutPending = 1;
    }
}

void DeleteWindow(WINDOW*& win) {
    if (win) delwin(win);
    win = nullptr;
}

void CON_CursesLayout(CursesState& s) {
    if (s.logPad) {
        winsize size = {};
        // An existing pad means a repeated layout. If the size cannot be read or is too small, the
        // old windows stay as they are; this must be decided before anything is deleted.
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < MIN_COLUMNS || size.ws_row < MIN_ROWS) return;
        resizeterm(size.ws_row, size.ws_col);
        DeleteWindow(s.logPad);
        DeleteWindow(s.inputWin);
        // They sit at places that move with the size, so they are made again too.
        DeleteWindow(s.clockWin);
        DeleteWindow(s.fpsWin);
        werase(stdscr);
    }

    // The standard screen goes first: what is refreshed later lies on top of it.
    DrawFrame();
    wnoutrefresh(stdscr);

    s.logPad = newpad(PAD_LINES, std::max(COLS, 1));
    if (s.logPad) {
        scrollok(s.logPad, TRUE);
        // A pad made for the old width would keep its old wrapping, so the text is printed afresh
        // from the scrollback and the view goes to its end.
        CON_CursesPrint(s.logPad, s.scrollback, true);
        CountLines(s);
        s.viewPos = std::max(0, s.lineCount + FRAME_ROWS - LINES);
        RefreshPad(s);
    }

    s.inputWin = newwin(1, COLS - INPUT_COLUMN, LINES - 1, INPUT_COLUMN);
    if (s.inputWin) {
        nodelay(s.inputWin, TRUE);
        keypad(s.inputWin, TRUE);
        meta(s.inputWin, TRUE);
    }
    s.field.SetWidth(COLS - INPUT_COLUMN - 1);
    DrawInput(s);

    CON_UpdateCursesClock(s);
    // Comes last before doupdate, because the terminal's cursor ends up in the window refreshed
    // last.
    CON_UpdateCursesCursor(s);
    doupdate();
}

void AppendScrollback(CursesState& s, std::string_view text) {
    // Only the end of a text longer than half the buffer is kept.
    if (text.size() >= SCROLLBACK_HALF) text = text.substr(text.size() - (SCROLLBACK_HALF - 1));
    // Dropping the older half keeps the string below SCROLLBACK_SIZE: 60000 bytes plus 6000 would
    // be 66000, so 32768 go and 33232 remain. Since text is at most 32767 bytes here, one cut is
    // enough.
    if (s.scrollback.size() + text.size() >= SCROLLBACK_SIZE) s.scrollback.erase(0, std::min(s.scrollback.size(), SCROLLBACK_HALF));
    s.scrollback.append(text);
}

void PageUp(CursesState& s) {
    if (s.viewPos <= 0) return;
    s.viewPos = std::max(0, s.viewPos - PAGE_LINES);
    RefreshPad(s);
    if (!ViewShowsLastLine(s)) {
        DrawMore();
        wnoutrefresh(stdscr);
    }
}

void PageDown(CursesState& s) {
    if (ViewShowsLastLine(s)) return;
    // Stops where the last line sits on the bottom row: with 100 lines and 21 rows, paging down
    // from 76 gives 79, not 81.
    s.viewPos = std::min(s.viewPos + PAGE_LINES, s.lineCount - ViewRows());
    RefreshPad(s);
    if (ViewShowsLastLine(s)) {
        DrawBottomFrame();
        wnoutrefresh(stdscr);
    }
}

// One more byte of a typed UTF-8 sequence, waiting briefly; -1 when none (a function key counts as none).
int NextTypedByte(CursesState& s) {
    wtimeout(s.inputWin, UTF8_WAIT_MS);
    int key = wgetch(s.inputWin);
    // Back to non-blocking reads; otherwise the key loop would wait for the timeout before it
    // finds no more keys.
    wtimeout(s.inputWin, 0);
    return key >= 0 && key <= 255 ? key : -1;
}

// Returns false when the console was shut down while the lock was released.
bool HandleKey(CursesState& s, std::unique_lock<std::mutex>& lock, int key) {
    Console::Field& field = s.field;
    switch (key) {
    case 1:
    case KEY_HOME: field.CursorHome(); break;
    case 4:
    case KEY_DC: field.DeleteNext(1); break;
    case 5:
    case KEY_END: field.CursorEnd(); break;
    case 8:
    case 127:
    case KEY_BACKSPACE: field.DeletePrev(1); break;
    case 9:
    case KEY_STAB:
        // Completion lists its candidates through the log, which draws under this lock.
        lock.unlock();
        field.AutoComplete();
        lock.lock();
        break;
    case 10:
    case 13:
    case KEY_ENTER: {
        std::string line = Str::EncodeUTF8(field.GetText());
        // The line is copied out before the lock goes. The mutex is not recursive, so the echo and
        // the command's own log output would deadlock if it were still held.
        lock.unlock();
        Log::PrintCommandOutput(Str::Sprintf(ECHO_FORMAT, line));
        field.RunCommand(Console::consoleCommand.Get());
        lock.lock();
        // The command may have shut the console down. A refresh after endwin would switch the
        // terminal back to curses mode, so no window may be touched then.
        if (!active) return false;
        werase(s.inputWin);
        wrefresh(s.inputWin);
        break;
    }
    case 11: field.DeleteNext(INT_MAX); break;
    case 12: layoutPending = 1; break;
    case 20: field.Transpose(); break;
    case 21:
        field.Clear();
        werase(s.inputWin);
        wrefresh(s.inputWin);
        break;
    case KEY_UP: field.HistoryPrev(); break;
    case KEY_DOWN: field.HistoryNext(); break;
    case KEY_LEFT: field.CursorLeft(); break;
    case KEY_RIGHT: field.CursorRight(); break;
    case KEY_PPAGE: PageUp(s); break;
    case KEY_NPAGE: PageDown(s); break;
    default:
        // Other control codes and function keys without a case above are ignored; the decoder
        // takes only 32 to 255.
        if (key < 32 || key > 255) break;
        s.decoder.Feed(key, [&s] { return NextTypedByte(s); }, [&field](char32_t c) { field.AddChar(c); });
        break;
    }
    if (!active) return false;
    SyncCursorColumn(s);
    return true;
}

void CON_SigWinch(int) {
    layoutPending = 1;
}

bool IsUTF8Locale(const char* name) {
    std::string lower = name ? Str::ToLower(name) : "";
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

} // namespace

namespace Console {

void CursesByteDecoder::Feed(int byte, const std::function<int()>& nextByte, const std::function<void(char32_t)>& type) {
    // C2 to F4 are the bytes that can start a multibyte UTF-8 sequence. C3 A9 types U+00E9 and
    // settles on UTF-8; a lone E9 with nothing after it, while undecided, types U+00E9 as well but
    // settles on single bytes.
    if (byte >= 0xC2 && byte <= 0xF4 && mode != SINGLE_BYTE) {
        int length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char sequence[5] = {static_cast<char>(byte)};
        for (int i = 1; i < length; i++) {
            int next = nextByte();
            if (next < 0) {
                // Nothing followed: a single-byte terminal, or a sequence cut short.
                if (mode == UNDECIDED) {
                    mode = SINGLE_BYTE;
                    type(static_cast<char32_t>(byte));
                }
                return;
            }
            if (next < 0x80 || next > 0xBF) {
                // Not a continuation byte, so the bytes held back were characters of their own: C3
                // followed by 61 types U+00C3 and then "a".
                mode = SINGLE_BYTE;
                for (int j = 0; j < i; j++) type(static_cast<unsigned char>(sequence[j]));
                type(static_cast<char32_t>(next));
                return;
            }
            // Set at the first valid continuation byte, so a sequence cut short after it, such as
            // E2 82 and then nothing, is dropped instead of typed as single bytes.
            mode = UTF8;
            sequence[i] = static_cast<char>(next);
        }
        // A lead byte of F4 with a high continuation byte goes past U+10FFFF, ED A0 and up gives a
        // surrogate: neither is a character the line could hold.
        char32_t c = static_cast<char32_t>(Br_UTF8CodePoint(sequence));
        if (c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) type(c);
        return;
    }
    // A high byte that cannot start a sequence, such as 80 or FF, settles an undecided terminal on
    // single bytes; once UTF-8 is settled, such a byte is dropped. ASCII passes in each mode and
    // decides nothing.
    if (mode == UNDECIDED && byte > 127) mode = SINGLE_BYTE;
    if (mode == UTF8 && byte > 127) return;
    type(static_cast<char32_t>(byte));
}

} // namespace Console

bool CON_InitCurses() {
    if (!showFPS) {
        const Application::Traits& traits = Application::GetApp().GetTraits();
        showFPS = std::make_unique<Cvar::Cvar<bool>>("common.cursesShowFPS", "show FPS in curses console", 0,
                                                     traits.isClient ? traits.isTTYClient : true);
    }

    CursesState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!active) {
        const char* term = std::getenv("TERM");
        if (term && (Str::StartsWith(term, "xterm") || Str::StartsWith(term, "screen"))) setenv("TERM", "xterm-256color", 1);

        // The environment's character type, unless that would give up the UTF-8 one chosen at start-up.
        std::string previous = std::setlocale(LC_CTYPE, nullptr);
        if (!IsUTF8Locale(std::setlocale(LC_CTYPE, ""))) std::setlocale(LC_CTYPE, previous.c_str());

        // Unlike initscr, newterm reports an unusable terminal instead of exiting.
        if (!newterm(nullptr, stdout, stdin)) return false;
        cbreak();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        nodelay(stdscr, TRUE);
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        wnoutrefresh(stdscr);

        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(DEFAULT_PAIR, -1, -1);
            // Pair i draws in terminal colour i on the default background. A terminal with 8
            // colours repeats them: pair 12 gets colour 4.
            for (int i = 0; i < 16; i++) init_pair(static_cast<short>(i), static_cast<short>(i < COLORS ? i : i % 8), -1);
        }

        struct sigaction action = {};
        action.sa_handler = CON_SigWinch;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);

        // Nothing written to standard error may disturb the screen. Descriptor 2 points at /dev/null rather
        // than being closed, or the next file or socket opened would become standard error.
        s.savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
        s.clockSecond = time(nullptr);
        active = true;
    }
    CON_CursesLayout(s);
    return true;
}

void CON_ShutdownCurses() {
    CursesState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!active) return;
    // A terminal that is gone is not written to, but the state and standard error are still
    // restored below. Windows and scrollback are kept for a later start, whose layout rebuilds
    // from them.
    if (!CON_TerminalGone()) {
        werase(stdscr);
        wrefresh(stdscr);
        endwin();
    }
    active = false;
    if (s.savedStderr >= 0) {
        dup2(s.savedStderr, STDERR_FILENO);
        close(s.savedStderr);
        s.savedStderr = -1;
    }
}

bool CON_CursesActive() {
    return active.load();
}

void CON_CursesLogPrint(std::string_view text) {
    CursesState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!active) return;
    // Stored before the pad is checked, so text that arrives while there is no pad still appears
    // at the next layout.
    AppendScrollback(s, text);
    if (!s.logPad) return;
    // An empty pad counts as showing its last line, so the first lines appear at once.
    bool followLog = s.lineCount == 0 || (s.viewPos < s.lineCount && ViewShowsLastLine(s));
    CON_CursesPrint(s.logPad, text, true);
    CountLines(s);
    // Decided before printing, since the new rows may already push the last line out of view. For
    // a reader who has paged up, the view is not moved.
    if (followLog) {
        s.viewPos = std::max(0, s.lineCount + FRAME_ROWS - LINES);
        RefreshPad(s);
    }
    CON_UpdateCursesCursor(s);
    doupdate();
}

void CON_CursesInput() {
    CursesState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!active || CON_TerminalGone()) return;
    // wgetch answers a terminal that hung up as one with no key waiting.
    if (CON_InputHungUp()) {
        CON_TerminalHungUp();
        return;
    }
    int steps = 0;
    time_t now = time(nullptr);
    if (now != s.clockSecond) {
        s.clockSecond = now;
        CON_UpdateCursesClock(s);
        steps++;
    }
    for (;;) {
        int key = s.inputWin ? wgetch(s.inputWin) : ERR;
        // The read that finds no key counts as one step, so an idle call ends with 1 and draws
        // nothing. A clock change or a key makes it at least 2, and the redraw then also puts the
        // cursor back into the input row.
        steps++;
        if (key == ERR) break;
        if (!HandleKey(s, lock, key)) return;
    }
    if (layoutPending) {
        // Cleared before the layout, so a size change that arrives while it runs is kept for the
        // next read.
        layoutPending = 0;
        CON_CursesLayout(s);
    } else if (steps > 1) {
        DrawInput(s);
        CON_UpdateCursesCursor(s);
        doupdate();
    }
}
