/*
 * Tests the text rules under the command system: splitting text into commands, splitting a command
 * into arguments, replacing $name$ references and quoting an argument so that it survives all
 * three. Text passes through SplitCommandText, then through SubstituteCvars if wanted, and then
 * into Args. Most tests are tables of input and exact result. Two compare the steps with each
 * other: quoting must be undone by the tokenizer, and the one-pass SplitPlain must match the
 * separate steps.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"
#include "framework/CvarSystem.h"

namespace {

using Strings = std::vector<std::string>;

TEST(Tokenizer, SplitsOneCommandIntoArguments) {
    // A semicolon is ordinary here, so "c;" stays whole; ending commands is the splitter's job.
    // Quotes may start inside a word, as in x"y z"w, and an unclosed quote or block comment runs
    // to the end. A backslash takes the next character literally and is kept if nothing follows.
    // The control characters 01 and 7f do not separate arguments.
    const std::pair<std::string, Strings> cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"// only a comment", {}},
        {"/* unterminated", {}},
        {"a b  \tc", {"a", "b", "c"}},
        {"say \"\"", {"say", ""}},
        {"a\\ b", {"a b"}},
        {"\"unterminated text", {"unterminated text"}},
        {"ab//comment more", {"ab"}},
        {"a/*x*/b", {"a", "b"}},
        {"a/b /", {"a/b", "/"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"a\\\"b", {"a\"b"}},
        {"trail\\", {"trail\\"}},
        {"\"q\\", {"q\\"}},
        {"\"a;b\" c;", {"a;b", "c;"}},
        {"\"a // b /* c\"", {"a // b /* c"}},
        {std::string("a\x01\x7f" "b"), {std::string("a\x01\x7f" "b")}},
        {"line\nnext", {"line", "next"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Cmd::Args(text).ArgVector(), expected) << text;
    }
}

TEST(Tokenizer, JoinsArguments) {
    Cmd::Args args(Strings{"cmd", "two words", "", "x"});
    // The empty argument still gets its separator, which leaves two spaces before x; only the
    // quoted form can show that it was there.
    EXPECT_EQ(args.Join(1), "two words  x");
    EXPECT_EQ(args.JoinQuoted(1), "\"two words\" \"\" x");
    // A start index past the last argument gives empty text.
    EXPECT_EQ(args.Join(4), "");
    EXPECT_EQ(Cmd::Args(args.JoinQuoted(0)).ArgVector(), args.ArgVector());
}

// The commands the buffer would queue, each with its terminator.
Strings Split(const std::string& text) {
    Strings out;
    const char* pos = text.data();
    const char* end = pos + text.size();
    // Each returned position lies just behind a terminator or at the end, so the loop advances
    // with every step and the pieces together make up the whole text.
    while (pos != end) {
        const char* next = Cmd::SplitCommandText(pos, end);
        out.emplace_back(pos, next);
        pos = next;
    }
    return out;
}

TEST(CommandSplitting, SeparatorsOutsideQuotesAndComments) {
    // Quotes and comments hide semicolons, but a newline ends the command even inside quotes or a
    // line comment. Only a block comment or a backslash before it keeps the newline in the
    // command. An unclosed block comment takes all the remaining text.
    const std::pair<std::string, Strings> cases[] = {
        {"a;b\nc", {"a;", "b\n", "c"}},
        {"say \"x;y\";z", {"say \"x;y\";", "z"}},
        {"a\\;b;c", {"a\\;b;", "c"}},
        {"a // x;y\nb", {"a // x;y\n", "b"}},
        {"a /* ; \n \" */ b;c", {"a /* ; \n \" */ b;", "c"}},
        {"a /* ; never closed", {"a /* ; never closed"}},
        {"\"a\nb\"", {"\"a\n", "b\""}},
        {"a\\\nb;c", {"a\\\nb;", "c"}},
        {"a;", {"a;"}},
        {";;", {";", ";"}},
        {"x\\", {"x\\"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Split(text), expected) << text;
    }
}

// Long plain runs are skipped in blocks: every character the splitter and tokenizer look at is
// placed at every offset of the first blocks.
TEST(CommandSplitting, FindsSpecialCharactersAtEveryOffsetOfLongRuns) {
    const std::string b(20, 'b');
    // Growing the run before the special character moves that character through 40 successive
    // offsets, and the 20 letters after it keep the search going behind it.
    for (int k = 0; k < 40; k++) {
        const std::string a(k, 'a');
        // Drops empty words: for k = 0 the text starts with the separator, which produces no
        // argument in front of it.
        auto words = [](std::initializer_list<std::string> list) {
            Strings out;
            for (const std::string& word : list) {
                if (!word.empty()) out.push_back(word);
            }
            return out;
        };
        const std::pair<std::string, Strings> tokens[] = {
            {a + " " + b, words({a, b})},
            {a + "\t" + b, words({a, b})},
            {a + "\r" + b, words({a, b})},
            {a + "\"" + b, {a + b}},
            {a + "\\" + b, {a + b}},
            {a + "/" + b, {a + "/" + b}},
            {a + "//" + b, words({a})},
            {a + "/*" + b, words({a})},
            {a + ";" + b, {a + ";" + b}},
            {"\"" + a + "\\\"" + b + "\" x", {a + "\"" + b, "x"}},
            {"\"" + a + " ;/" + b, {a + " ;/" + b}},
        };
        for (const auto& [text, expected] : tokens) {
            EXPECT_EQ(Cmd::Args(text).ArgVector(), expected) << text;
        }
        // An opened quote or comment hides both later semicolons, leaving one command, while a
        // single slash hides nothing.
        const std::pair<std::string, Strings> commands[] = {
            {a + ";" + b + ";x", {a + ";", b + ";", "x"}},
            {a + "\n" + b + ";x", {a + "\n", b + ";", "x"}},
            {a + "\"" + b + ";x", {a + "\"" + b + ";x"}},
            {a + "\\;" + b + ";x", {a + "\\;" + b + ";", "x"}},
            {a + "//" + b + ";x", {a + "//" + b + ";x"}},
            {a + "/*" + b + ";x", {a + "/*" + b + ";x"}},
            {a + "/" + b + ";x", {a + "/" + b + ";", "x"}},
        };
        for (const auto& [text, expected] : commands) {
            EXPECT_EQ(Split(text), expected) << text;
        }
    }
}

// The last part block of a command is searched without reading past it: a view that stops just
// before a separator, quote or comment must not see it, and specials in the last bytes are found.
TEST(Tokenizer, EndsExactlyWhereTheViewEnds) {
    // Starts at 1, because an empty run would produce no argument at all.
    for (int k = 1; k < 40; k++) {
        const std::string a(k, 'a');
        const std::pair<std::string, Strings> cases[] = {
            {a, {a}},
            {"x " + a, {"x", a}},
            {a + " y", {a, "y"}},
            {"\"" + a + "\" z", {a, "z"}},
            {a + "\"q", {a + "q"}},
            {a + "//", {a}},
        };
        for (const auto& [command, expected] : cases) {
            // The text after the view starts with a quote and goes on with a separator, slashes
            // and a backslash. Reading even one character too far would change the last argument.
            const std::string source = command + "\"; //\\ more";
            EXPECT_EQ(Cmd::Args(std::string_view(source).substr(0, command.size())).ArgVector(), expected) << command;
        }
    }
}

TEST(CvarSubstitution, ReplacesReferencesWithEscapedValues) {
    Cvar::SetValue("test.sub.space", "two words");
    Cvar::SetValue("test.sub.slash", "a//b");
    Cvar::SetValue("test.sub.special", "q\"\\$;/");
    // Values are escaped to suit their place: inside quotes the quote, backslash and dollar,
    // outside also the semicolon and slash. An unknown name gives nothing, while a dollar without
    // its partner or behind a backslash stays. References in block comments are left alone, those
    // in line comments are replaced.
    const std::pair<std::string, std::string> cases[] = {
        {"echo $test.sub.space$", "echo two words"},
        {"echo \"$test.sub.space$\"", "echo \"two words\""},
        {"echo $test.sub.slash$", "echo a\\/\\/b"},
        {"echo $test.sub.none$x", "echo x"},
        {"echo $test.sub.space", "echo $test.sub.space"},
        {"echo $ x", "echo $ x"},
        {"echo $$", "echo "},
        {"echo \\$test.sub.space$", "echo \\$test.sub.space$"},
        {"/* $test.sub.space$ */ $test.sub.space$", "/* $test.sub.space$ */ two words"},
        {"/* $test.sub.space$", "/* $test.sub.space$"},
        {"// $test.sub.space$", "// two words"},
        {"\"$test.sub.special$\"", "\"q\\\"\\\\\\$;/\""},
        {"$test.sub.special$", "q\\\"\\\\\\$\\;\\/"},
        {"$TEST.SUB.SPACE$$test.sub.space$", "two wordstwo words"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Cmd::SubstituteCvars(text), expected) << text;
    }

    // What arrives as arguments.
    EXPECT_EQ(Cmd::Args(Cmd::SubstituteCvars("x $test.sub.space$")).Argc(), 3);
    EXPECT_EQ(Cmd::Args(Cmd::SubstituteCvars("x \"$test.sub.space$\"")).Argc(), 2);
    // Without the escaped slashes the value would start a comment and the argument would be just
    // "a".
    EXPECT_EQ(Cmd::Args(Cmd::SubstituteCvars("x $test.sub.slash$")).ArgVector(), Strings({"x", "a//b"}));
    EXPECT_EQ(Cmd::Args(Cmd::SubstituteCvars("x $test.sub.special$")).ArgVector(), Strings({"x", "q\"\\$;/"}));
}

TEST(Quoting, QuotesOnlyWhatNeedsIt) {
    // Whitespace, semicolons and comment openings need surrounding quotes; quotes, backslashes and
    // dollars get a backslash instead. "a/b*" stays bare because its slash and star are not
    // adjacent, and the empty argument needs quotes to exist at all.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"word", "word"},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"cost$5", "cost\\$5"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"a;b", "\"a;b\""},
        {"a//b", "\"a//b\""},
        {"a/*b", "\"a/*b\""},
        {"a/b*", "a/b*"},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(Cmd::QuoteArgument(argument), expected) << argument;
    }

    TestSupport::CapturedLog log;
    // A newline would end the command even inside quotes, so the argument is cut there and a
    // message is logged.
    EXPECT_EQ(Cmd::QuoteArgument("first line\nsecond"), "\"first line\"");
    EXPECT_TRUE(log.Contains("Truncating command with newline"));
}

TEST(Quoting, RoundTripsThroughTokenizingSplittingAndSubstitution) {
    // These are the characters with a meaning in some step, plus ordinary ones. Newline is left
    // out because quoting cuts the text there. All combinations of up to three entries make 1 + 12
    // + 144 + 1728 = 1885 samples.
    const std::string alphabet[] = {"a", " ", "\"", "\\", "$", ";", "/", "*", "\t", "\r", "x$", "\xc3\xa9"};
    Strings samples = {""};
    for (const auto& a : alphabet) {
        samples.push_back(a);
        for (const auto& b : alphabet) {
            samples.push_back(a + b);
            for (const auto& c : alphabet) samples.push_back(a + b + c);
        }
    }
    for (const std::string& s : samples) {
        const std::string quoted = Cmd::QuoteArgument(s);
        ASSERT_EQ(Cmd::Args(quoted).ArgVector(), Strings({s})) << quoted;
        // The split has to reach the very end: no semicolon inside may look like a terminator.
        ASSERT_EQ(Cmd::SplitCommandText(quoted.data(), quoted.data() + quoted.size()), quoted.data() + quoted.size()) << quoted;
        ASSERT_EQ(Cmd::SubstituteCvars(quoted), quoted);
        // Placing the argument twice shows that the first copy closes its quotes and does not
        // swallow the second.
        const std::string line = "cmd " + quoted + " " + quoted;
        ASSERT_EQ(Cmd::Args(line).ArgVector(), Strings({"cmd", s, s})) << line;
    }
}

// The buffer's one-pass split and tokenize must give exactly what SplitCommandText and then the
// tokenizer (after substitution, when that applies) give: every short text over the characters
// either looks at, and long runs that cross the block boundaries, from every starting command.
TEST(CommandSplitting, OnePassAgreesWithSplittingThenTokenizing) {
    const char alphabet[] = {'a', ' ', '\t', '\r', '\n', '"', ';', '$', '/', '\\', '*', '\0'};
    std::vector<std::string> texts;
    // A fixed seed makes every run test the same texts, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the shift drops the low bits, which vary least in such a
    // generator.
    uint32_t seed = 12345;
    auto random = [&seed](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int i = 0; i < 30000; i++) {
        std::string text(random(14), ' ');
        // The array holds one-byte characters, so its size is the number of choices. It includes a
        // zero byte, so the code under test must go by the end pointer and not stop at a
        // terminator.
        for (char& c : text) c = alphabet[random(sizeof alphabet)];
        texts.push_back(text);
    }
    const std::string run(21, 'r');
    for (int k = 0; k < 34; k++) {
        const std::string a(k, 'a');
        for (const std::string& tail : {"\"" + run + "\" " + run + ";x", run + "\"" + a + "\n" + run, a + " " + run + "\n;", a + "$" + run + "\"$\""}) {
            texts.push_back(a + tail);
        }
    }
    int onePass = 0;
    for (const std::string& text : texts) {
        for (bool parseCvars : {false, true}) {
            const char* pos = text.data();
            const char* end = pos + text.size();
            while (pos != end) {
                const char* next = Cmd::SplitCommandText(pos, end);
                // The terminator is removed only when text follows it. For "a;b" the slice is "a",
                // but for "a;" it is "a;".
                const char* sliceEnd = next != end ? next - 1 : end;
                Cmd::Args plain;
                const char* commandEnd = nullptr;
                const char* plainNext = plain.SplitPlain(pos, end, parseCvars, commandEnd);
                // A null result means the one pass declined the command, and there is nothing to
                // compare.
                if (plainNext) {
                    onePass++;
                    const std::string slice(pos, sliceEnd);
                    ASSERT_EQ(plainNext, next) << testing::PrintToString(text);
                    ASSERT_EQ(commandEnd, sliceEnd) << testing::PrintToString(text);
                    // Substitution changes nothing in a command the one pass takes.
                    ASSERT_TRUE(!parseCvars || slice.find('$') == std::string::npos) << testing::PrintToString(text);
                    ASSERT_EQ(plain.ArgVector(), Cmd::Args(slice).ArgVector()) << testing::PrintToString(text);
                }
                // Moves on by the reference splitter's result, so the next command is tried even
                // when the one pass declined this one.
                pos = next;
            }
        }
    }
    // Most commands of such texts are plain enough for the one pass.
    EXPECT_GT(onePass, 10000);
}

} // namespace
