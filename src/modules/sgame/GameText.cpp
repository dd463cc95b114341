// Info strings and command text as the sgame reads and writes them.
#include "modules/sgame/GameLocal.h"

namespace Game {

// Words end at any byte up to the space character. Inside quotes a backslash makes the next
// character literal, which undoes Quote: "b \"c" becomes the one word b "c. A pair of empty quotes
// still gives a word, and an unclosed quote runs to the end of the text.
std::vector<std::string> Tokenize(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') i++;
        if (i >= text.size()) break;
        std::string word;
        if (text[i] == '"') {
            for (i++; i < text.size() && text[i] != '"'; i++) {
                if (text[i] == '\\' && i + 1 < text.size()) i++;
                word += text[i];
            }
            i++;
        } else {
            while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') word += text[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Escapes quotes and backslashes so that Tokenize reads the result back as one unchanged word.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Drops the characters instead of escaping them, since a backslash separates the fields of an info
// string.
std::string InfoSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\\' && c != ';' && c != '"') out += c;
    }
    return out;
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

} // namespace Game
