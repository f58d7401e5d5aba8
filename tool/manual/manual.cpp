/*
 * Builds three texts from one ToolDocs table: a manual page in man macros, and completion scripts
 * for bash and zsh. Each builder walks the commands and options and returns a string, with no
 * files written and no state kept between calls. The helpers they share decide which options a
 * command takes, how an option is spelled and what its value can be completed with, so both shells
 * offer the same choices. Text from the table has to be escaped for the language it lands in, by
 * roff for the manual and zshQuoted for zsh descriptions.
 */
#include "tool/manual/manual.h"

#include <algorithm>
#include <vector>

#include "tool/formats/image_format.h"

namespace {

// The order here is the order in which formatNames lists the formats.
const ImageFormat kAllFormats[] = {ImageFormat::tga, ImageFormat::png, ImageFormat::jpeg,
                                   ImageFormat::bmp, ImageFormat::gif, ImageFormat::pam,
                                   ImageFormat::ppm, ImageFormat::pgm, ImageFormat::pnm};

// The names a --format value may take for a command: the formats it writes
// for decode and convert, the formats it reads for encode.
std::vector<std::string> formatNames(const std::string& command) {
    std::vector<std::string> names;
    for (ImageFormat f : kAllFormats) {
        // The conditional splits the whole test in two. For encode, tga is taken without asking
        // formatIsReadable, and pgm and pnm are left out even if it accepts them. Any other
        // command gets the writable formats, with tga added for convert alone.
        const bool taken = command == "encode"
                               ? f == ImageFormat::tga || (formatIsReadable(f) && f != ImageFormat::pgm &&
                                                           f != ImageFormat::pnm)
                               : formatIsWritable(f) || (command == "convert" && f == ImageFormat::tga);
        if (taken) names.push_back(formatName(f));
    }
    return names;
}

// The values an option's words for a bad value list, when they are a list
// of single words ("8, 16, 24 or 32", "auto, keep or ignore"); empty when
// they describe the value instead ("1 to 100", "a size such as 2G").
std::vector<std::string> listedValues(const std::string& words) {
    std::vector<std::string> values;
    size_t start = 0;
    // Cuts at whichever separator comes first. In "8, 16, 24 or 32" the comma at 1 ends "8" and
    // the next word starts at 3; the " or " at 9 ends "24" and "32" starts at 13, where no
    // separator is left and the word runs to the end.
    while (start < words.size()) {
        size_t end = words.size();
        size_t next = end;
        for (const char* between : {", ", " or "}) {
            const size_t at = words.find(between, start);
            if (at != std::string::npos && at < end) {
                end = at;
                next = at + std::string(between).size();
            }
        }
        const std::string value = words.substr(start, end - start);
        // One unfit word rejects the whole text. "1 to 100" has no separator, so it is tested as
        // one word and fails on its spaces. A comma before the "or" fails too: "a, b, or c" leaves
        // "or c" as the last word. Capitals are also refused, so listed values must be lower case.
        if (value.empty() ||
            value.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
            return {};
        values.push_back(value);
        start = next;
    }
    // A single word is more likely a description than a choice, so a list needs at least two.
    return values.size() >= 2 ? values : std::vector<std::string>();
}

// What a value is completed with: files, or words.
enum class ValueKind { none, file, words };

// Fills *words only when the value is not a file; callers pass an empty vector and read it only
// for ValueKind::words. The command matters because FORMAT stands for different names in encode
// and decode.
ValueKind valueKind(const OptionDoc& o, const std::string& command, std::vector<std::string>* words) {
    if (o.valueName.empty()) return ValueKind::none;
    for (const char* fileLike : {"OUT", "PATH", "FILE", "DIR"})
        if (o.valueName.ends_with(fileLike)) return ValueKind::file;
    *words = o.valueName == "FORMAT" ? formatNames(command) : listedValues(o.valueWords);
    // A value with no list to offer is treated like no value at all, which the builders turn into
    // an empty completion.
    return words->empty() ? ValueKind::none : ValueKind::words;
}

// Matches the command's exact name, so an option meant for every command must list each of them.
bool takes(const OptionDoc& o, const std::string& command) {
    return std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// The short name comes first, which gives the "-o, --output" order in the manual. The long name is
// added without a test, so every option needs one.
std::vector<std::string> namesOf(const OptionDoc& o) {
    std::vector<std::string> names;
    if (!o.shortName.empty()) names.push_back(o.shortName);
    names.push_back(o.longName);
    return names;
}

// Every option name, each once, in the table's order.
std::vector<std::string> everyOptionName(const ToolDocs& docs) {
    std::vector<std::string> names;
    // Rows that share a name add it once. The linear search keeps the table's order, which a
    // sorted set would lose.
    for (const OptionDoc& o : docs.options)
        for (const std::string& n : namesOf(o))
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    return names;
}

// The names of the options that take a value, which the word after is.
std::vector<std::string> valuedOptionNames(const ToolDocs& docs) {
    // Both scripts use this list to step over a value while they look for the command. An option
    // missing here would have its value taken for the command: in "--jobs 4 decode" that would be
    // "4".
    std::vector<std::string> names;
    for (const OptionDoc& o : docs.options)
        for (const std::string& n : namesOf(o))
            if (!o.valueName.empty() && std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(n);
    return names;
}

// Lines broken for a terminal, joined into one.
std::string oneLine(const std::string& text) {
    // A zsh option description has to stay on one line of the script. "a\nb\n" becomes "a b": the
    // last newline turns into a space and is then trimmed.
    std::string s;
    for (char c : text) s += c == '\n' ? ' ' : c;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string join(const std::vector<std::string>& words, const char* between = " ") {
    std::string s;
    // The separator is left out while the result is still empty, so there is none at the front.
    for (const std::string& w : words) s += (s.empty() ? "" : between) + w;
    return s;
}

// ---- The manual page ----------------------------------------------------------

// Text safe in the man macros: a backslash shown as itself, a dash that
// starts an option name as a minus sign (so that a search for -o finds it
// and it is not broken across lines), and no line that starts a request.
std::string roff(const std::string& text) {
    // The first pass escapes backslashes and dashes, the second guards line starts. The order
    // matters, as the first pass would otherwise escape the backslash of the "\\&" that the second
    // puts in. For the same reason the text passed in must not hold markup of its own.
    std::string s;
    char before = ' ';
    for (char c : text) {
        if (c == '\\') {
            // In "run-length --rle" the first dash follows a letter and stays a hyphen, while the
            // other two follow a space and a dash and become minus signs. The variable before
            // holds the character as read, not its escaped form, and starts as a space so that a
            // dash at the very front counts too.
            s += "\\e";
        } else if (c == '-' && (before == ' ' || before == '-' || before == '(' || before == '[' ||
                                before == '`' || before == '\n' || before == '/')) {
            s += "\\-";
        } else {
            s += c;
        }
        before = c;
    }
    std::string out;
    bool lineStart = true;
    for (char c : s) {
        // A line that begins with a dot or an apostrophe would be read as a request and vanish
        // from the page. The "\\&" prints nothing but moves that character off the line start.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

// Paragraphs of text broken for a terminal as filled paragraphs.
std::string roffParagraphs(const std::string& text) {
    // "a\nb\n\nc" gives "a b", a .PP line, then "c". Lines are joined before roff sees them, so
    // only the start of a paragraph is at a line start. Several blank lines in a row give one
    // break, and blank lines at the front give none.
    std::string s;
    std::string paragraph;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.empty()) {
            if (!paragraph.empty()) s += roff(paragraph) + "\n.PP\n";
            paragraph.clear();
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
        // Steps over the newline. On a last line without one this is one past the size, which ends
        // the loop before substr is called again.
        start = end + 1;
    }
    if (!paragraph.empty()) s += roff(paragraph) + "\n";
    return s;
}

std::string optionTag(const OptionDoc& o) {
    std::string tag = ".TP\n.B ";
    tag += roff(o.shortName.empty() ? o.longName : o.shortName + ", " + o.longName);
    // .BI sets its arguments in bold and italic by turns and joins them without a space, so the
    // space after the names has to be inside the quotes. The value name is not quoted and must be
    // a single word, or its second word would turn bold.
    if (!o.valueName.empty()) tag = ".TP\n.BI \"" + roff(join(namesOf(o), ", ")) + " \" " + o.valueName;
    return tag + "\n";
}

}  // namespace

std::string manualPage(const ToolDocs& docs, const std::string& version) {
    std::string s;
    s += ".\\\" Made from the tool's options table when it is built; edit that, not this.\n";
    // The empty argument is the date, so the page depends on nothing but the table and the
    // version. The version goes inside quotes unescaped and must not contain a double quote.
    s += ".TH TGAFILTER 1 \"\" \"tgafilter " + version + "\" \"User Commands\"\n";
    s += ".SH NAME\ntgafilter \\- describe TGA (Targa) image files and convert them to and from "
         "other formats\n";
    s += ".SH SYNOPSIS\n";
    // The .br keeps each command on its own line, where filled text would run them together.
    for (const CommandDoc& c : docs.commands)
        s += ".B tgafilter " + c.name + "\n" + roff(c.usage) + "\n.br\n";
    s += ".B tgafilter\n.I IN OUT\n";
    s += ".SH DESCRIPTION\n"
         ".B tgafilter\n"
         "loads the TGA filter module as an imaging host does and through it describes TGA files\n"
         "and converts them to and from PNG, JPEG, BMP, GIF (read only), PAM and the Netpbm maps.\n"
         "Many files are worked on at once, one per core; a batch of several ends with a line\n"
         "on standard error that counts the files written, kept and failed.\n.PP\n";
    s += roffParagraphs(docs.streams);
    s += ".SH COMMANDS\n";
    for (const CommandDoc& c : docs.commands) {
        s += ".SS \"" + c.name + "\"\n.B tgafilter " + c.name + "\n" + roff(c.usage) + "\n.PP\n";
        s += roffParagraphs(c.about);
        std::vector<std::string> own;
        // Picks out the options that are particular to this command. An option counts as common
        // once it lists all commands but one: with five commands, one listed for four is common
        // and one listed for three is named here. The subtraction can't wrap, since this loop runs
        // only when there is at least one command.
        for (const OptionDoc& o : docs.options)
            if (takes(o, c.name) && o.commands.size() < docs.commands.size() - 1 &&
                std::find(own.begin(), own.end(), o.longName) == own.end())
                own.push_back(o.longName);
        if (!own.empty()) s += ".PP\nIts options beside those of every command: " + roff(join(own, ", ")) + ".\n";
    }
    s += ".SH OPTIONS\n";
    for (const OptionDoc& o : docs.options) {
        s += optionTag(o) + roffParagraphs(o.help);
        // The words in brackets say which commands the option belongs to, which tells apart two
        // rows with the same name.
        s += ".br\n(" + roff(o.commandWords) + ")\n";
    }
    s += ".SH \"EXIT STATUS\"\n" + roffParagraphs(docs.exitStatus);
    // These examples are written by hand with their escapes in place and so don't go through roff.
    // They don't follow the table and must be edited when a command or option in them changes.
    s += ".SH EXAMPLES\n"
         ".TP\n.B tgafilter convert photo.png \\-o photo.tga\nwrite a PNG file as TGA; "
         "\\fBtgafilter photo.png photo.tga\\fR does the same\n"
         ".TP\n.B tgafilter decode \\-r art/ \\-o png/\nwrite every TGA file below art/ as PNG, "
         "the tree mirrored under png/\n"
         ".TP\n.B tgafilter encode \\-\\-in\\-place \\-\\-rle \\-r art/\nrewrite every TGA file "
         "below art/ with run-length packets\n"
         ".TP\n.B tgafilter info \\-\\-json *.tga\none JSON object per file\n";
    s += ".SH \"SEE ALSO\"\nThe guides installed with the tool, in its documentation folder: "
         "tga-files.md, batch.md, reliability.md, host-integration.md.\n";
    return s;
}

// The script runs in three steps: find the command before the cursor, complete the value if the
// previous word is an option that takes one, and otherwise offer options, commands or files. Each
// line is indented for the finished script, not for this code.
std::string bashCompletion(const ToolDocs& docs) {
    std::vector<std::string> commands;
    for (const CommandDoc& c : docs.commands) commands.push_back(c.name);

    std::string s;
    s += "# bash completion for tgafilter, made from its options table when it is built.\n\n";
    s += "_tgafilter() {\n";
    s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
    s += "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    s += "    local command= i word\n";
    s += "    # The command is the first word that is neither an option nor an option's value.\n";
    s += "    for (( i = 1; i < COMP_CWORD; i++ )); do\n";
    s += "        word=${COMP_WORDS[i]}\n";
    s += "        case $word in\n";
    // This arm must come before the one for "-*", since the first match wins and the general arm
    // would skip the option but not its value. The extra i++ steps over that value. At least one
    // option has to take a value, or the pattern would be empty and the script would not parse.
    s += "            " + join(valuedOptionNames(docs), "|") + ") (( i++ )); continue ;;\n";
    s += "            -*) continue ;;\n";
    s += "        esac\n";
    s += "        command=$word\n";
    s += "        break\n";
    s += "    done\n";
    s += "    COMPREPLY=()\n";
    s += "    case \"$command $prev\" in\n";
    // Values: files, format names, or nothing to offer.
    for (const CommandDoc& c : docs.commands) {
        for (const OptionDoc& o : docs.options) {
            if (o.valueName.empty() || !takes(o, c.name)) continue;
            std::string patterns;
            // Makes one arm for both spellings, such as "decode -o"|"decode --output". The quotes
            // keep the space inside the pattern.
            for (const std::string& n : namesOf(o))
                patterns += (patterns.empty() ? "\"" : "|\"") + c.name + " " + n + "\"";
            s += "        " + patterns + ")\n";
            std::vector<std::string> words;
            switch (valueKind(o, c.name, &words)) {
                case ValueKind::file:
                    s += "            compopt -o filenames 2>/dev/null\n";
                    // mapfile stores each line as one entry, so a file name with spaces stays
                    // whole.
                    s += "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
                    break;
                case ValueKind::words:
                    // The words land in the script inside double quotes without escaping. Those
                    // from listedValues are limited to lower-case letters, digits and dashes, so
                    // they can't break the quoting.
                    s += "            mapfile -t COMPREPLY < <(compgen -W \"" + join(words) + "\" -- \"$cur\")\n";
                    break;
                case ValueKind::none: break;
            }
            // Written for every kind of value. With nothing to offer, the arm consists of this
            // line alone and leaves COMPREPLY empty, so that a value such as a number is not
            // completed with file names.
            s += "            return ;;\n";
        }
    }
    s += "    esac\n";
    s += "    local options\n";
    s += "    case $command in\n";
    for (const CommandDoc& c : docs.commands) {
        std::vector<std::string> names;
        for (const OptionDoc& o : docs.options)
            if (takes(o, c.name))
                for (const std::string& n : namesOf(o))
                    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        // Without an arm of its own, help falls to the default one below, which offers every
        // option name and also serves a line with no command yet.
        if (c.name == "help") continue;
        s += "        " + c.name + ") options=\"" + join(names) + "\" ;;\n";
    }
    s += "        *) options=\"" + join(everyOptionName(docs)) + "\" ;;\n";
    s += "    esac\n";
    s += "    if [[ $cur == -* ]]; then\n";
    s += "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n";
    s += "    elif [[ -z $command || $command == help ]]; then\n";
    s += "        mapfile -t COMPREPLY < <(compgen -W \"" + join(commands) + "\" -- \"$cur\")\n";
    s += "        # Without a command the words may be the files of `tgafilter IN OUT`.\n";
    s += "        if [[ -z $command ]]; then\n";
    s += "            compopt -o filenames 2>/dev/null\n";
    // The -O option makes mapfile append after the command names; without it the file names would
    // replace them.
    s += "            mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -- \"$cur\")\n";
    s += "        fi\n";
    s += "    else\n";
    s += "        compopt -o filenames 2>/dev/null\n";
    s += "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
    s += "    fi\n";
    s += "}\n";
    s += "complete -F _tgafilter tgafilter\n";
    return s;
}

namespace {

// Text inside single quotes in zsh, within an _arguments description.
std::string zshQuoted(const std::string& text) {
    std::string s;
    for (char c : text) {
        // A quote can't be escaped within single quotes, so the string is closed, an escaped quote
        // added and the string reopened: "can't" becomes can'\''t. Brackets and colons get a
        // backslash because a closing bracket ends the description and a colon separates the
        // fields.
        if (c == '\'') s += "'\\''";
        else if (c == '[' || c == ']' || c == '\\' || c == ':') s += std::string("\\") + c;
        else s += c;
    }
    return s;
}

}  // namespace

std::string zshCompletion(const ToolDocs& docs) {
    std::string s;
    // The completion system looks for this tag on the first line of the file, so nothing may be
    // written before it.
    s += "#compdef tgafilter\n";
    s += "# zsh completion for tgafilter, made from its options table when it is built.\n\n";
    s += "_tgafilter() {\n";
    s += "    local -a commands\n";
    s += "    commands=(\n";
    for (const CommandDoc& c : docs.commands)
        s += "        '" + c.name + ":" + zshQuoted(c.summary) + "'\n";
    s += "    )\n";
    s += "    # The command is the first word that is neither an option nor an option's value.\n";
    // zsh counts words from 1 and the first is the program, so the search starts at 2.
    s += "    local i=2 command=\n";
    s += "    while (( i < CURRENT )); do\n";
    s += "        case $words[i] in\n";
    s += "            (" + join(valuedOptionNames(docs), "|") + ") (( i += 2 )) ;;\n";
    s += "            (-*) (( i++ )) ;;\n";
    s += "            (*) command=$words[i]; break ;;\n";
    s += "        esac\n";
    s += "    done\n";
    s += "    if [[ -z $command ]]; then\n";
    s += "        if [[ $PREFIX == -* ]]; then\n";
    s += "            compadd -- " + join(everyOptionName(docs)) + "\n";
    s += "        else\n";
    s += "            _describe -t commands 'tgafilter command' commands\n";
    s += "            # or the first file of `tgafilter IN OUT`\n";
    s += "            _files\n";
    s += "        fi\n";
    s += "        return\n";
    s += "    fi\n";
    // Makes the command the first word, as _arguments expects, and moves the cursor index by the
    // same amount. For "tgafilter --jobs 2 decode a" with the cursor on the fifth word, i is 4, so
    // three words go and CURRENT becomes 2.
    s += "    shift $(( i - 1 )) words\n";
    s += "    (( CURRENT -= i - 1 ))\n";
    s += "    case $command in\n";
    for (const CommandDoc& c : docs.commands) {
        if (c.name == "help") {
            s += "        help) _describe -t commands 'tgafilter command' commands ;;\n";
            continue;
        }
        s += "        " + c.name + ")\n";
        s += "            _arguments \\\n";
        for (const OptionDoc& o : docs.options) {
            if (!takes(o, c.name)) continue;
            // The outer brackets are added after quoting, so they stay delimiters while brackets
            // in the help text are escaped.
            const std::string description = "[" + zshQuoted(oneLine(o.help)) + "]";
            std::string value;
            if (!o.valueName.empty()) {
                value = ":" + o.valueName + ":";
                std::vector<std::string> words;
                switch (valueKind(o, c.name, &words)) {
                    case ValueKind::file: value += "_files"; break;
                    case ValueKind::words: value += "(" + join(words) + ")"; break;
                    // A single space as the action tells _arguments that a value is due but that
                    // there are no matches to offer.
                    case ValueKind::none: value += " "; break;
                }
            }
            for (const std::string& n : namesOf(o)) {
                const bool isLong = n.starts_with("--");
                // The equals sign lets zsh take the value in the same word or in the next one. A
                // short name gets none, so its value is the next word. A finished entry looks like
                // '--depth=[...]:N:(8 16 24 32)'.
                const std::string name = n + (!o.valueName.empty() && isLong ? "=" : "");
                s += "                '" + name + description + value + "' \\\n";
            }
        }
        // Every option line ends in a backslash that continues the call, so this entry has to come
        // last and without one. It also completes the remaining words as files.
        s += "                '*:file:_files'\n";
        s += "            ;;\n";
    }
    s += "        *) _files ;;\n";
    s += "    esac\n";
    s += "}\n\n";
    s += "_tgafilter \"$@\"\n";
    return s;
}
