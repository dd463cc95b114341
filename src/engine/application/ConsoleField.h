// The single-line editor behind every console prompt: UTF-32 text, cursor, horizontal scroll, history walk.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#include "application/ConsoleHistory.h"
#include "framework/String.h"

namespace Console {

class Field {
public:
    // Keeps scroll <= cursor <= scroll + width (the cursor may stand one column past the view).
    void UpdateScroll();
    // Visible columns, at least 1.
    void SetWidth(int width);
    int GetWidth() const { return width; }

    void AddChar(char32_t codePoint);
    // Up to n code points before the cursor, clipped to the text.
    void DeletePrev(int n);
    // Up to n code points at the cursor; cursor and scroll stay.
    void DeleteNext(int n);
    void CursorLeft();
    void CursorRight();
    // Cursor and scroll to the start.
    void CursorHome();
    void CursorEnd();
    // Swaps the two code points before the cursor at the end of the line, else those before and at it.
    void Transpose();
    // Takes the text (left empty); cursor at its end.
    void SetText(std::u32string&& text);
    void Clear();

    // Buffers the line ('/' or '\' prefix: as a command; else behind the default command when there is one),
    // records it in the history and empties the field. An empty line does nothing.
    void RunCommand(Str::StringRef defaultCommand);
    // Completes the command or argument at the cursor; lists the candidates when several remain.
    void AutoComplete();
    void HistoryPrev();
    void HistoryNext();

    const std::u32string& GetText() const { return text; }
    std::size_t GetCursor() const { return cursor; }
    std::size_t GetScroll() const { return scroll; }
    // The visible part (from the scroll offset, one column wider than the width) in UTF-8.
    std::string VisibleText() const;

private:
    std::u32string text;
    int scrollMargin = 16;
    int width = INT_MAX;
    std::size_t scroll = 0;
    std::size_t cursor = 0;
    HistoryState historyState;
};

} // namespace Console
