/*
 * Turns one command-line string into a list of arguments in two passes. The splitter cuts the line
 * into words and marks those in which a quote opened or closed. The expander reads that mark, and
 * replaces an unquoted word that has a wildcard in its last part with the names that match it.
 * Folder contents come through the lister passed in, and no state is kept between calls.
 */
#include "tool/os/command_words.h"

#include <algorithm>
#include <cwctype>

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Index just past the last separator, or 0 when there is none; a colon counts only at index 1, so
// C:*.tga splits into C: and *.tga.
size_t lastPartAt(std::wstring_view word) {
    size_t at = 0;
    for (size_t i = 0; i < word.size(); ++i)
        if (isSeparator(word[i]) || (i == 1 && word[i] == L':')) at = i + 1;
    return at;
}

bool hasWildcard(std::wstring_view text) { return text.find_first_of(L"*?") != std::wstring_view::npos; }

}  // namespace

std::vector<CommandWord> splitCommandLine(std::wstring_view line) {
    std::vector<CommandWord> words;
    size_t i = 0;
    // The program's name.
    CommandWord program;
    if (i < line.size() && line[i] == L'"') {
        program.quoted = true;
        ++i;
        while (i < line.size() && line[i] != L'"') program.text += line[i++];
        // Steps over the closing quote, if there is one; text that touches it starts the next
        // word, so "a"b gives a and then b.
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !isBlank(line[i])) program.text += line[i++];
    }
    words.push_back(program);

    for (;;) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        CommandWord word;
        bool inQuotes = false;
        while (i < line.size() && (inQuotes || !isBlank(line[i]))) {
            if (line[i] == L'\\') {
                size_t slashes = 0;
                while (i < line.size() && line[i] == L'\\') ++slashes, ++i;
                if (i < line.size() && line[i] == L'"') {
                    word.text.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        // Three backslashes and a quote come out as one backslash and a quote.
                        // This quote leaves the quoted mark alone, so the word's wildcards still
                        // expand.
                        word.text += L'"';
                        ++i;
                    }
                    // An even run leaves the quote for the next turn.
                } else {
                    word.text.append(slashes, L'\\');
                }
                continue;
            }
            if (line[i] == L'"') {
                word.quoted = true;
                if (inQuotes && i + 1 < line.size() && line[i + 1] == L'"') {
                    // Quoting stays open after the pair: "a""b" is the single word a"b.
                    word.text += L'"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            word.text += line[i++];
        }
        // Reached for "" too, which gives an empty word rather than none.
        words.push_back(std::move(word));
    }
    return words;
}

bool wildcardMatches(std::wstring_view pattern, std::wstring_view name) {
    // The classic two-pointer walk: on a mismatch go back to the last * and
    // let it take one character more.
    size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || std::towlower(pattern[p]) == std::towlower(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            // For *ab against aab, the b fails on the second a, so matching restarts there and
            // succeeds.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

std::vector<std::wstring> expandWildcards(const std::vector<CommandWord>& words, const FolderLister& list) {
    std::vector<std::wstring> out;
    for (size_t k = 0; k < words.size(); ++k) {
        const CommandWord& word = words[k];
        const size_t at = lastPartAt(word.text);
        const std::wstring_view folder = std::wstring_view(word.text).substr(0, at);
        const std::wstring_view pattern = std::wstring_view(word.text).substr(at);
        // A wildcard in the folder part also keeps the word as typed, since only one folder is
        // listed.
        if (k == 0 || word.quoted || !hasWildcard(pattern) || hasWildcard(folder)) {
            out.push_back(word.text);
            continue;
        }
        std::vector<std::wstring> matches;
        for (const std::wstring& name : list(std::wstring(folder)))
            if (wildcardMatches(pattern, name)) matches.push_back(std::wstring(folder) + name);
        if (matches.empty()) {
            out.push_back(word.text);
            continue;
        }
        // Sorted per word, so words keep their order, and a name matched by two words appears
        // twice.
        std::sort(matches.begin(), matches.end());
        out.insert(out.end(), matches.begin(), matches.end());
    }
    return out;
}
