/*
 * Edits one console line as UTF-32, so the cursor and deletions count code points, and converts to
 * UTF-8 for commands, history and display. Operations that move the cursor also bring scroll up to
 * date, either through UpdateScroll or by setting it directly. RunCommand buffers the line and
 * hands it to the shared history, from which HistoryPrev and HistoryNext load lines back through
 * SetText. AutoComplete replaces the word before the cursor with what the command system's
 * candidates have in common.
 */
#include "application/ConsoleField.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "framework/CommandSystem.h"
#include "framework/Log.h"

namespace Console {

namespace {

constexpr const char LIST_HEADER[] = "^3-> ^*%s";
constexpr const char LIST_LINE[] = "   %s%s %s";

bool IsBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsCommandPrefix(char32_t c) {
    return c == '/' || c == '\\';
}

// Bytes shared with the first candidate by every candidate (ASCII case ignored), never ending inside a
// UTF-8 sequence: a cut character would be typed as a replacement character.
std::size_t CommonLength(const Cmd::CompletionResult& candidates) {
    // The list must not be empty. Common only shrinks from the first candidate's length, and the
    // result keeps that candidate's spelling. For é (C3 A9) and è (C3 A8) one byte matches, but
    // the cut would fall inside the character, so the length goes back to 0.
    const std::string& first = candidates.front().first;
    std::size_t common = first.size();
    for (const auto& candidate : candidates) {
        std::size_t i = 0;
        while (i < common && i < candidate.first.size() && Str::CharEqualsNoCase(first[i], candidate.first[i])) i++;
        common = i;
    }
    while (common > 0 && common < first.size() && (static_cast<unsigned char>(first[common]) & 0xC0) == 0x80) common--;
    return common;
}

} // namespace

void Field::UpdateScroll() {
    const std::size_t margin = scrollMargin;
    const std::size_t w = width;
    // Repeated so that a jump of many columns to the left still lands the cursor inside the view.
    while (cursor < scroll) scroll = scroll > margin ? scroll - margin : 0;
    // Leaves a margin to the right of the cursor: with width 80 and scroll 0, cursor 81 gives
    // scroll 17 and shows the cursor at column 64. The min keeps the cursor in view when the width
    // is smaller than the margin.
    if (static_cast<uint64_t>(cursor) > static_cast<uint64_t>(scroll) + w) {
        scroll = cursor - w + std::min(w - 1, margin);
    }
}

void Field::SetWidth(int newWidth) {
    width = newWidth > 0 ? newWidth : 1;
    UpdateScroll();
}

void Field::AddChar(char32_t codePoint) {
    text.insert(cursor, 1, codePoint);
    cursor++;
    UpdateScroll();
}

void Field::DeletePrev(int n) {
    if (n <= 0) return;
    std::size_t count = n;
    // The erased length depends on where the cursor was: with the cursor at 3 and n 5, only 3 code
    // points go.
    std::size_t oldCursor = cursor;
    cursor = cursor < count ? 0 : cursor - count;
    UpdateScroll();
    text.erase(cursor, std::min(oldCursor, count));
}

void Field::DeleteNext(int n) {
    if (n <= 0) return;
    text.erase(cursor, std::min<std::size_t>(n, text.size() - cursor));
}

void Field::CursorLeft() {
    if (cursor > 0) cursor--;
    UpdateScroll();
}

void Field::CursorRight() {
    if (cursor < text.size()) cursor++;
    UpdateScroll();
}

void Field::CursorHome() {
    cursor = 0;
    scroll = 0;
}

void Field::CursorEnd() {
    cursor = text.size();
    UpdateScroll();
}

void Field::Transpose() {
    if (text.size() < 2 || cursor == 0) return;
    if (cursor >= text.size()) {
        std::swap(text[text.size() - 2], text[text.size() - 1]);
        return;
    }
    // With the cursor between a and b in "abc", this gives "bac" and moves the cursor past the
    // swapped pair, so repeated calls carry the character to the right.
    std::swap(text[cursor - 1], text[cursor]);
    CursorRight();
}

void Field::SetText(std::u32string&& newText) {
    text = std::move(newText);
    newText.clear();
    cursor = text.size();
    const std::size_t w = width;
    if (text.size() > w) scroll = text.size() + std::min<std::size_t>(scrollMargin, w - 1) - w;
    else scroll = 0;
}

void Field::Clear() {
    text.clear();
    cursor = 0;
    scroll = 0;
}

std::string Field::VisibleText() const {
    std::size_t start = std::min(scroll, text.size());
    // One column more than the width, because the cursor may stand there. The cast comes before
    // the addition since the default width INT_MAX would overflow an int.
    return Str::EncodeUTF8(std::u32string_view(text).substr(start, static_cast<std::size_t>(width) + 1));
}

void Field::RunCommand(Str::StringRef defaultCommand) {
    if (text.empty()) return;
    std::string line = Str::EncodeUTF8(text);
    if (IsCommandPrefix(text[0])) {
        Cmd::BufferCommandText(Str::StringRef(line).substr(1), true);
    } else if (!defaultCommand.empty()) {
        // Quoting makes the whole line one argument of the default command.
        Cmd::BufferCommandText(std::string(defaultCommand) + " " + Cmd::QuoteArgument(line), true);
    } else {
        Cmd::BufferCommandText(line, true);
    }
    // The history gets the line as typed, without the default command. It is moved away here, so
    // it must be buffered first.
    history.Add(historyState, std::move(line));
    Clear();
}

void Field::AutoComplete() {
    // Completion always works on command text.
    if (text.empty() || !IsCommandPrefix(text[0])) {
        text.insert(0, 1, U'/');
        // Keeps the cursor on the same character after the insertion.
        cursor++;
        UpdateScroll();
    }

    std::size_t end = std::min(cursor, text.size());
    std::string typed = Str::EncodeUTF8(std::u32string_view(text).substr(1, end - 1));
    const char* begin = typed.data();
    const char* stop = begin + typed.size();
    const char* command = begin;
    // Moves on to the last command before the cursor, so that earlier commands on the line do not
    // affect the completion.
    for (const char* next; (next = Cmd::SplitCommandText(command, stop)) != stop;) command = next;
    Cmd::Args args(Str::StringRef(command, stop - command));

    int argNum = args.Argc();
    std::string prefix;
    // Without a blank before the cursor the last word is being completed: "/set fo" gives argument
    // 1 with prefix "fo". After "/set " argument 1 is a new word with an empty prefix.
    if (args.Argc() > 0 && !IsBlank(text[end - 1])) {
        argNum = args.Argc() - 1;
        prefix = args.Argv(argNum);
    }
    // Nothing typed yet: the command name being completed is the empty one.
    Cmd::CompletionResult candidates =
        args.Argc() == 0 ? Cmd::CompleteArgument(Cmd::Args(std::vector<std::string>{""}), 0) : Cmd::CompleteArgument(args, argNum);
    if (candidates.empty()) return;

    // std::unique removes only neighbouring duplicates, so the list is sorted first. The count
    // left decides between finishing the word and listing candidates.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::string completion = candidates.front().first.substr(0, CommonLength(candidates));
    std::size_t longest = 0;
    for (const auto& candidate : candidates) longest = std::max(longest, candidate.first.size());

    bool blankAtCursor = cursor < text.size() && IsBlank(text[cursor]);
    // A single match is finished with a blank, unless one already follows or the match ends in "/"
    // and the path may go on.
    if (candidates.size() == 1 && !blankAtCursor && !Str::EndsWith(completion, "/")) completion += ' ';

    // The typed prefix is replaced rather than extended, so it also takes the candidate's upper
    // and lower case. For "TI" with timedemo and timescale, two code points go and "time" is
    // inserted.
    DeletePrev(static_cast<int>(Str::DecodeUTF8(prefix).size()));
    std::u32string inserted = Str::DecodeUTF8(completion);
    text.insert(cursor, inserted);
    cursor += inserted.size();
    UpdateScroll();

    if (candidates.size() < 2) return;
    Log::PrintCommandOutput(Str::Sprintf(LIST_HEADER, Str::EncodeUTF8(text)));
    for (const auto& [candidate, description] : candidates) {
        Log::PrintCommandOutput(Str::Sprintf(LIST_LINE, candidate, std::string(longest - candidate.size(), ' '), description));
    }
}

void Field::HistoryPrev() {
    SetText(Str::DecodeUTF8(history.Prev(historyState, Str::EncodeUTF8(text))));
}

void Field::HistoryNext() {
    SetText(Str::DecodeUTF8(history.Next(historyState)));
}

} // namespace Console
