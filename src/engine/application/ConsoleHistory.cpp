/*
 * Keeps the command lines that all consoles share and mirrors the newest ones to a file. The mutex
 * guards the list, while each edit field brings its own HistoryState holding its place and its
 * unfinished line. Load fills the list, Add appends and saves, and Prev and Next move a field's
 * position through it.
 */
#include "application/ConsoleHistory.h"

#include <cerrno>

#include "application/Application.h"
#include "filesystem/FileSystem.h"
#include "framework/Log.h"

namespace Console {

namespace {
constexpr const char HISTORY_FILE[] = "conhistory";
} // namespace

History history;

std::string History::FileName() {
    // The suffix from the traits gives applications with different suffixes separate history
    // files.
    return HISTORY_FILE + Application::GetApp().GetTraits().uniqueHomepathSuffix;
}

void History::Load() {
    std::string name = FileName();
    std::error_code err;
    std::string text;
    FS::File file = FS::HomePath::OpenRead(name, err);
    if (!err) text = file.ReadAll(err);
    if (err) {
        // The first start has no file.
        if (err == std::errc::no_such_file_or_directory) return;
        Log::Warn("Couldn't read %s: %s", name, err.message());
        return;
    }

    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
    // Text after the last line break is not a complete line.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.emplace_back(text, start, end - start);
    }
}

void History::Add(HistoryState& state, std::string line) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
        // One past the newest line, so the next Prev shows the line just added.
        state.position = lines.size();
        state.savedLine.clear();
    }

    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // With 600 lines the first 88 are left out. The text is built under the lock but written
        // after its release, so file access does not block other users of the list.
        std::size_t first = lines.size() > FILE_LINES ? lines.size() - FILE_LINES : 0;
        for (std::size_t i = first; i < lines.size(); i++) {
            text += lines[i];
            text += '\n';
        }
    }
    std::string name = FileName();
    std::error_code err;
    FS::HomePath::WriteFile(name, text.data(), text.size(), err);
    if (err) Log::Warn("Couldn't write %s: %s", name, err.message());
}

std::string History::Prev(HistoryState& state, std::string current) {
    std::lock_guard<std::mutex> lock(mutex);
    if (lines.empty()) return current;
    bool onListedLine = state.position < lines.size() && lines[state.position] == current;
    // Text that differs from the listed line was typed or edited, so it is kept for Next to give
    // back.
    if (!current.empty() && !onListedLine) state.savedLine = current;
    // NO_POSITION is the largest size_t and so also counts as past the end, which makes a fresh
    // field start at the newest line. At index 0 the walk stays on the oldest line.
    if (state.position >= lines.size()) state.position = lines.size() - 1;
    else if (state.position > 0) state.position--;
    return lines[state.position];
}

std::string History::Next(HistoryState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    // The empty check must come first, as size() - 1 would wrap around on an empty list. Going
    // past the newest line returns the saved text and leaves the walk.
    if (lines.empty() || state.position >= lines.size() - 1) {
        std::string current = std::move(state.savedLine);
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        state.savedLine.clear();
        state.position = lines.size();
        return current;
    }
    state.position++;
    return lines[state.position];
}

std::vector<std::string> History::Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

} // namespace Console
