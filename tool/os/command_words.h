#pragma once

// A Windows command line as the program gets it, one string, split into
// its words by the rules of the Microsoft C runtime, and the wildcards of
// its unquoted words expanded as that runtime's optional globbing does:
// * and ? in the last part of a name, the matches in name order, a word
// that matches nothing kept as it is. Written over wchar_t text alone, so
// that the rules are the same (and tested) on every system.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CommandWord {
    std::wstring text;
    bool quoted = false;  // some of it stood inside quotes: taken as it is
};

// The words of a command line. The first, the program, ends at the first
// blank, or at the closing quote when it starts with one, and knows no
// backslash rules; after it, blanks part words outside quotes, 2n
// backslashes before a quote make n and the quote opens or closes, 2n + 1
// make n and a literal quote, and a doubled quote inside quotes is one.
std::vector<CommandWord> splitCommandLine(std::wstring_view line);

// Whether name matches pattern: * any run of characters, ? any one, other
// characters compared without regard to case (as the system compares
// names).
bool wildcardMatches(std::wstring_view pattern, std::wstring_view name);

// The names in a folder (given as typed, empty for the current one), "."
// and ".." left out.
using FolderLister = std::function<std::vector<std::wstring>(const std::wstring& folder)>;

// Each word of words after the first in place: a quoted word, or one with
// no * or ? in its last part, as it is; otherwise the names of its folder
// that match, each after the folder as typed, in order of their UTF-16
// code units, or the word as it is when none match.
std::vector<std::wstring> expandWildcards(const std::vector<CommandWord>& words, const FolderLister& list);
