/*
 * Checks how a command line is split into words and how words with wildcards become file names,
 * with a table of cases behind each test. The splitter is checked for both the text of its words
 * and their quoted flags, because expansion takes its output directly and leaves quoted patterns
 * alone. Folder contents come from a map in memory, so the expected names do not depend on the
 * disk.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tool/os/command_words.h"

namespace {

using Words = std::vector<std::wstring>;

Words textsOf(const std::vector<CommandWord>& words) {
    Words out;
    for (const CommandWord& w : words) out.push_back(w.text);
    return out;
}

}  // namespace

// The Microsoft C runtime's rules, case by case, as a program started from
// cmd.exe or PowerShell gets its words.
TEST(CommandWords, SplitsAsTheCRuntimeDoes) {
    struct SplitCase {
        const wchar_t* line;
        Words want;
        // One flag per word, in order. Quotes around part of a word are enough to set it, as in
        // a"b c"d, while a literal quote made by a backslash does not.
        std::vector<bool> quoted;
    };
    const SplitCase cases[] = {
        {L"tool a b", {L"tool", L"a", L"b"}, {false, false, false}},
        {L"tool  \t a\t\tb  ", {L"tool", L"a", L"b"}, {false, false, false}},
        {L"\"C:\\Program Files\\t.exe\" x", {L"C:\\Program Files\\t.exe", L"x"}, {true, false}},
        {L"C:\\dir\\t.exe \"two words.tga\"", {L"C:\\dir\\t.exe", L"two words.tga"}, {false, true}},
        {L"t a\"b c\"d", {L"t", L"ab cd"}, {false, true}},
        {L"t \"\"", {L"t", L""}, {false, true}},
        {L"t a\\\\b", {L"t", L"a\\\\b"}, {false, false}},          // backslashes alone stay
        {L"t \"a\\\\\"", {L"t", L"a\\"}, {false, true}},           // 2n then a quote: n, quote closes
        {L"t a\\\"b", {L"t", L"a\"b"}, {false, false}},            // 2n + 1: n and a literal quote
        {L"t a\\\\\\\"b", {L"t", L"a\\\"b"}, {false, false}},
        {L"t \"say \"\"hi\"\"\"", {L"t", L"say \"hi\""}, {false, true}},  // doubled inside quotes
        {L"t C:\\out\\ x", {L"t", L"C:\\out\\", L"x"}, {false, false, false}},
        {L"t \"*.tga\" *.tga", {L"t", L"*.tga", L"*.tga"}, {false, true, false}},
        {L"t \u65e5\u672c.tga \u03a9", {L"t", L"\u65e5\u672c.tga", L"\u03a9"}, {false, false, false}},
    };
    for (const SplitCase& c : cases) {
        // The label narrows each wide character to a char, which loses those past one byte; the
        // comparisons below use the wide text.
        SCOPED_TRACE(testing::Message() << "line [" << std::string(c.line, c.line + wcslen(c.line)) << "]");
        const std::vector<CommandWord> words = splitCommandLine(c.line);
        EXPECT_EQ(textsOf(words), c.want);
        std::vector<bool> quoted;
        for (const CommandWord& w : words) quoted.push_back(w.quoted);
        EXPECT_EQ(quoted, c.quoted);
    }
}

TEST(CommandWords, WildcardsMatchNamesWithoutRegardToCase) {
    struct MatchCase {
        const wchar_t* pattern;
        const wchar_t* name;
        bool want;
    };
    // A pattern has to cover the whole name, so *.tga refuses a.tgax. A star may stand for
    // nothing, as .tga shows, but a question mark takes exactly one character.
    const MatchCase cases[] = {
        {L"*.tga", L"a.tga", true},       {L"*.tga", L"A.TGA", true},     {L"*.tga", L"a.tgax", false},
        {L"*.tga", L".tga", true},        {L"?.tga", L"ab.tga", false},   {L"a?c", L"abc", true},
        {L"*", L"anything", true},        {L"a*b*c", L"aXbYbZc", true},   {L"a*b*c", L"aXbYbZ", false},
        {L"**x", L"x", true},             {L"*\u03a9*", L"x\u03a9y", true}, {L"grey?.tga", L"grey8.tga", true},
        {L"grey?.tga", L"grey.tga", false},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(wildcardMatches(c.pattern, c.name), c.want)
            << std::string(c.pattern, c.pattern + wcslen(c.pattern)) << " on "
            << std::string(c.name, c.name + wcslen(c.name));
}

TEST(CommandWords, UnquotedWildcardsInTheLastPartExpandInNameOrder) {
    const std::map<std::wstring, Words> folders = {
        {L"", {L"b.tga", L"a.tga", L"C.TGA", L"notes.txt"}},
        {L"shots\\", {L"z.tga", L"\u65e5.tga", L"m.tga"}},
        {L"x/", {L"one.tga"}},
    };
    // A folder not in the map lists as empty, which leaves the pattern with no match.
    const FolderLister list = [&](const std::wstring& folder) {
        const auto found = folders.find(folder);
        return found == folders.end() ? Words{} : found->second;
    };
    struct ExpandCase {
        const wchar_t* line;
        Words want;
    };
    const ExpandCase cases[] = {
        {L"t info *.tga", {L"t", L"info", L"C.TGA", L"a.tga", L"b.tga"}},
        {L"t shots\\*.tga -o out\\", {L"t", L"shots\\m.tga", L"shots\\z.tga", L"shots\\\u65e5.tga", L"-o", L"out\\"}},
        {L"t x/*", {L"t", L"x/one.tga"}},
        {L"t ?.tga", {L"t", L"C.TGA", L"a.tga", L"b.tga"}},
        {L"t \"*.tga\"", {L"t", L"*.tga"}},                 // quoted: as it is
        {L"t nothing*.png", {L"t", L"nothing*.png"}},       // no match: as it is
        {L"t sh*ts\\a.tga", {L"t", L"sh*ts\\a.tga"}},       // only the last part expands
        {L"t *.t*", {L"t", L"C.TGA", L"a.tga", L"b.tga", L"notes.txt"}},
        {L"t *.png", {L"t", L"*.png"}},
        {L"t plain.tga", {L"t", L"plain.tga"}},
        {L"*.exe", {L"*.exe"}},                             // the program is never expanded
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(std::string(c.line, c.line + wcslen(c.line)));
        EXPECT_EQ(expandWildcards(splitCommandLine(c.line), list), c.want);
    }
}
