// The command history shared by every console, kept in "conhistory" below the home path.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Console {

// How far one edit line has walked into the history.
struct HistoryState {
    static constexpr std::size_t NO_POSITION = static_cast<std::size_t>(-1);
    // Index of the line shown; the list size while on the new line.
    std::size_t position = NO_POSITION;
    // The line being typed before the walk began.
    std::string savedLine;
};

class History {
public:
    // Most lines the file keeps; the list itself has no limit.
    static constexpr std::size_t FILE_LINES = 512;

    // Replaces the list with the file's lines; a missing file is silent, other failures warn.
    void Load();
    // Appends the line unless it repeats the last one, resets the field's walk and rewrites the file;
    // a write failure only warns.
    void Add(HistoryState& state, std::string line);
    // The line older or newer than the field's position; current is the field's text.
    std::string Prev(HistoryState& state, std::string current);
    std::string Next(HistoryState& state);

    // A copy of the list, oldest first.
    std::vector<std::string> Lines() const;

private:
    static std::string FileName();

    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

extern History history;

} // namespace Console
