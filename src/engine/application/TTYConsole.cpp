#include "application/TTYConsole.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "application/ConsoleColor.h"
#include "application/ConsoleField.h"
#include "application/ConsoleLineBuffer.h"
#include "application/ConsoleLocal.h"

namespace Console {
Cvar::Cvar<bool> ansiColor("com_ansiColor", "", 0, true);
Cvar::Cvar<std::string> consoleCommand("com_consoleCommand", "", 0, "");
} // namespace Console

namespace {

constexpr const char PROMPT[] = "]";
constexpr const char ERASE_ONE[] = "\b \b";
constexpr const char WRITE_ERROR[] = "Error writing to the terminal: %d";
constexpr std::size_t LINE_MODE_READ = 4096;

// Installed during static initialisation, so lines logged before main reach the terminal.
Log::TTYTarget ttyTarget;
struct Installer {
    Installer() { Log::SetTarget(Log::TargetId::TTY_CONSOLE, &ttyTarget); }
} installer;

struct TTYState {
    // Guards the terminal output and what it shows; the field itself belongs to the main thread.
    std::mutex mutex;
    std::atomic<bool> active{false};
    bool lineMode = false;
    // End of input on a terminal is a hang-up; on a pipe or /dev/null it only ends the reading.
    bool inputIsTerminal = false;
    bool haveSaved = false;
    termios saved{};
    termios raw{};
    cc_t erase = _POSIX_VDISABLE;
    int hideCount = 0;
    // What the terminal shows after the prompt: log lines from other threads redraw this, not the field.
    std::string shownText;
    std::size_t shownLength = 0;
    bool promptShown = false;
    Console::Field field;
    Console::LineBuffer lineBuffer;
};

// Function-local: lines logged by other globals' constructors may come first.
TTYState& State() {
    static TTYState state;
    return state;
}

bool TerminalUnusable() {
    const char* term = std::getenv("TERM");
    if (term && (std::strcmp(term, "raw") == 0 || std::strcmp(term, "dumb") == 0)) return true;
    return !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || !isatty(STDERR_FILENO);
}

void SetInputBlocking(bool blocking) {
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags == -1) return;
    fcntl(STDIN_FILENO, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Standard input often shares its open file with the other streams, so they may be non-blocking too:
// wait until the descriptor takes more instead of losing the rest. Returns 0 or the error number.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(written);
            continue;
        }
        if (errno == EINTR) continue;
        // The SIGPIPE that would have ended the process stays pending on this thread: quit as it asks.
        if (errno == EPIPE) CON_TerminalHungUp();
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        if (select(fd + 1, nullptr, &set, nullptr, nullptr) < 0 && errno != EINTR) return errno;
    }
    return 0;
}

// Never back to the terminal: the in-game console and the log file only.
void ReportWriteError(int error) {
    if (error) Log::Dispatch(Log::Event{Str::Sprintf(WRITE_ERROR, error)}, 5);
}

void HideLocked(TTYState& s) {
    if (!s.active) return;
    if (s.hideCount++ > 0) return;
    if (!s.promptShown) return;
    std::string erase;
    for (std::size_t i = 0; i <= s.shownLength; i++) erase += ERASE_ONE;
    ReportWriteError(WriteAll(STDOUT_FILENO, erase));
    s.promptShown = false;
}

void ShowLocked(TTYState& s) {
    if (!s.active || s.hideCount == 0) return;
    if (--s.hideCount > 0) return;
    ReportWriteError(WriteAll(STDOUT_FILENO, PROMPT + s.shownText));
    s.promptShown = true;
}

// The main thread's edits: hidden before, the field's new text shown after.
template <typename Edit> void EditLine(Edit edit) {
    TTYState& s = State();
    CON_HideTTYInput();
    edit(s.field);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shownText = Str::EncodeUTF8(s.field.GetText());
    s.shownLength = s.field.GetText().size();
    ShowLocked(s);
}

void DiscardPendingInput() {
    tcflush(STDIN_FILENO, TCIFLUSH);
}

// In raw mode a terminal returns at least one byte or EAGAIN; end of input or EIO means it hung up.
bool ReadByte(unsigned char& byte) {
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return true;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) CON_TerminalHungUp();
    return false;
}

// The shell may have reset the terminal while the process was stopped. Only async-signal-safe calls here;
// the attributes saved at the first start stay the ones restored at shutdown.
void CON_SigCont(int) {
    TTYState& s = State();
    int savedErrno = errno;
    SetInputBlocking(false);
    if (s.active.load(std::memory_order_acquire)) tcsetattr(STDIN_FILENO, TCSADRAIN, &s.raw);
    errno = savedErrno;
}

void EscapeSequence() {
    unsigned char kind, final;
    if (!ReadByte(kind) || (kind != '[' && kind != 'O') || !ReadByte(final)) {
        DiscardPendingInput();
        return;
    }
    switch (final) {
    case 'A':
        EditLine([](Console::Field& field) { field.HistoryPrev(); });
        DiscardPendingInput();
        break;
    case 'B':
        EditLine([](Console::Field& field) { field.HistoryNext(); });
        DiscardPendingInput();
        break;
    case 'C':
    case 'D':
        break;
    default:
        DiscardPendingInput();
        break;
    }
}

void RawInput(TTYState& s) {
    unsigned char byte;
    if (!ReadByte(byte)) return;
    if (byte == 127 || byte == 8 || (s.erase != _POSIX_VDISABLE && byte == s.erase)) {
        EditLine([](Console::Field& field) { field.DeletePrev(1); });
        DiscardPendingInput();
    } else if (byte == '\n') {
        // The typed line stays on the screen as its own echo; a fresh prompt starts below it.
        s.field.RunCommand(Console::consoleCommand.Get());
        std::lock_guard<std::mutex> lock(s.mutex);
        ReportWriteError(WriteAll(STDOUT_FILENO, std::string("\n") + PROMPT));
        s.shownText.clear();
        s.shownLength = 0;
        s.promptShown = true;
    } else if (byte == '\t') {
        EditLine([](Console::Field& field) { field.AutoComplete(); });
    } else if (byte == 21) {
        EditLine([](Console::Field& field) { field.Clear(); });
    } else if (byte >= 1 && byte <= 31) {
        EscapeSequence();
    } else {
        EditLine([byte](Console::Field& field) { field.AddChar(byte); });
    }
}

void LineModeInput(TTYState& s, std::vector<std::string>& lines) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    timeval timeout = {0, 0};
    if (select(STDIN_FILENO + 1, &set, nullptr, nullptr, &timeout) <= 0) return;
    char buffer[LINE_MODE_READ];
    ssize_t length = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (length <= 0) {
        // End of input (or a terminal gone for good): standard input is not read again.
        s.lineMode = false;
        s.lineBuffer.Finish(lines);
        if (s.inputIsTerminal) CON_TerminalHungUp();
        return;
    }
    s.lineBuffer.Feed(std::string_view(buffer, length), lines);
}

} // namespace

namespace Log {

bool TTYTarget::Process(const std::vector<Event>& lines) {
    for (const Event& line : lines) {
        CON_Print(line.text);
        CON_Print("\n");
    }
    return true;
}

} // namespace Log

void CON_InitTTY() {
    TTYState& s = State();
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = CON_SigCont;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);
    SetInputBlocking(false);

    termios attributes;
    if (TerminalUnusable() || (!s.haveSaved && tcgetattr(STDIN_FILENO, &attributes) != 0)) {
        Log::Notice("tty console mode disabled");
        std::lock_guard<std::mutex> lock(s.mutex);
        s.active = false;
        s.lineMode = true;
        s.inputIsTerminal = isatty(STDIN_FILENO);
        return;
    }

    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.haveSaved) {
        s.saved = attributes;
        s.haveSaved = true;
    }
    s.erase = s.saved.c_cc[VERASE];
    s.raw = s.saved;
    s.raw.c_iflag &= ~(ISTRIP | INPCK);
    s.raw.c_lflag &= ~(ECHO | ICANON);
    s.raw.c_cc[VMIN] = 1;
    s.raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &s.raw);
    s.active.store(true, std::memory_order_release);
}

void CON_ShutdownTTY() {
    TTYState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.active && CON_TerminalGone()) s.active = false;
        if (s.active) {
            if (s.promptShown) {
                std::string erase;
                for (std::size_t i = 0; i <= s.shownLength; i++) erase += ERASE_ONE;
                WriteAll(STDOUT_FILENO, erase);
                s.promptShown = false;
            }
            tcsetattr(STDIN_FILENO, TCSADRAIN, &s.saved);
            s.active = false;
        }
    }
    SetInputBlocking(true);
}

void CON_Print(std::string_view text) {
    if (CON_CursesActive()) {
        CON_CursesLogPrint(text);
        return;
    }
    TTYState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    HideLocked(s);
    if (s.active && Console::ansiColor.Get()) ReportWriteError(WriteAll(STDERR_FILENO, Console::AnsiColorText(text)));
    else ReportWriteError(WriteAll(STDERR_FILENO, text));
    ShowLocked(s);
}

void CON_WriteTTY(std::string_view text) {
    ReportWriteError(WriteAll(STDOUT_FILENO, text));
}

void CON_HideTTYInput() {
    TTYState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    HideLocked(s);
}

void CON_ShowTTYInput() {
    TTYState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ShowLocked(s);
}

void CON_AnsiColorPrint(std::string_view text) {
    ReportWriteError(WriteAll(STDERR_FILENO, Console::AnsiColorText(text)));
}

void CON_TTYInput(std::vector<std::string>& lines) {
    TTYState& s = State();
    if (CON_TerminalGone()) return;
    if (s.active) RawInput(s);
    else if (s.lineMode) LineModeInput(s, lines);
}
