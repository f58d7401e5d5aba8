/*
 * Turns the argument words into Options and writes the help, both from the tables kCommands and
 * kOptions, which also feed the suggestions, the error messages and toolDocs. parseCommandLine
 * first reads the words in whatever order they come, applying options as it meets them, and only
 * then settles what the command is and whether the options given go with it. convert accepts the
 * options of both directions, so checkOptionsOfSide exists to test them again once the direction
 * is known.
 */
#include "tool/cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tool/cli/batch.h"
#include "tool/cli/did_you_mean.h"
#include "tool/cli/memory_budget.h"
#include "tool/tga/tga_metadata.h"
#include "tool/cli/tool_docs.h"
#include "tool/os/path_text.h"
#include "tgafilter_version.h"

namespace {

// One bit per command, so that a row of kOptions can name a set of them. optionLines also compares
// whole sets for equality, which makes the exact combination in a row decide under which heading
// of the general help it appears.
enum : unsigned {
    kInfo = 1,
    kDecode = 2,
    kEncode = 4,
    kConvert = 8,
    kWriters = kDecode | kEncode | kConvert,
    kDecodes = kDecode | kConvert,  // convert takes the options of the side it runs
    kEncodes = kEncode | kConvert,
    kAll = kInfo | kWriters,
};

// A row is help text as well as a name to look up. about has to end with a newline, because
// helpText puts the options heading straight after it.
struct Command {
    const char* name;
    unsigned bit;
    const char* usage;    // after "tgafilter NAME "
    const char* summary;  // one line, for the general help
    const char* about;    // the command's own help, before its options
};

// What this build reads and writes: the Windows one has the system's
// codecs, the Linux one the libraries it was built with.
#if defined(TGA_USE_WIC)
#define TGA_DECODE_SUMMARY "write TGA files as PNG, JPEG, GIF, TIFF, BMP, PAM, PPM or PGM"
// Starts in the middle of a sentence: it is pasted between two literals of the decode row in
// kCommands, so its first words must follow on from the line before it there, and it must end its
// own line.
#define TGA_DECODE_FORMATS \
    "--format names: JPEG (.jpg .jpeg), GIF, TIFF (.tif .tiff), BMP, PAM, PPM, PGM\n" \
    "or PNM (grey as PGM, colour as PPM).\n"
#define TGA_ENCODE_SUMMARY "write PNG, JPEG, GIF, TIFF, BMP, PAM, PPM or TGA files as TGA"
#define TGA_ENCODE_INPUTS \
    "Writes each PNG, JPEG, GIF, TIFF, BMP, PAM, PPM or TGA input as a TGA file, at\n" \
    "32 bits per pixel for input with alpha, 8 through a map of the greys for grey\n" \
    "input and 24 otherwise.\n"
#define TGA_BUILD_CODECS \
    "This build reads and writes PNG, JPEG, GIF and TIFF through the Windows Imaging\n" \
    "Component, and BMP and the Netpbm maps itself.\n"
// Used as an option's help, so it breaks lines by hand and has no newline at its end; optionLines
// indents what follows a break.
#define TGA_OUTPUT_FORMAT_NAMES \
    "the output format (png, jpeg, gif, tiff, bmp, pam,\nppm, pgm, pnm; convert also tga) where the output\nname has no extension, is - or is a folder"
#define TGA_INPUT_FORMAT_NAMES \
    "the input format, where the bytes should not decide\n(tga, png, jpeg, bmp, gif, tiff, pam, ppm)"
#define TGA_PNG_LEVEL \
    "PNG output: 0 writes rows unfiltered, 1 to 9 let\nthe system's encoder choose each row's filter (it\nhas no compression level); TIFF output: 0 is\nuncompressed, 1 to 9 Deflate; default 6"
#else
// Both branches define the same set of macro names, because the tables below use them without a
// condition. A macro added to one branch is needed in the other.
#define TGA_DECODE_SUMMARY "write TGA files as PNG, JPEG, BMP, PAM, PPM or PGM"
#define TGA_DECODE_FORMATS \
    "--format names: JPEG (.jpg .jpeg), BMP, PAM, PPM, PGM or PNM (grey as PGM,\n" \
    "colour as PPM).\n"
#define TGA_ENCODE_SUMMARY "write PNG, JPEG, BMP, GIF, PAM, PPM or TGA files as TGA"
#define TGA_ENCODE_INPUTS \
    "Writes each PNG, JPEG, BMP, GIF, PAM, PPM or TGA input as a TGA file, at 32 bits\n" \
    "per pixel for input with alpha, 8 through a map of the greys for grey input\n" \
    "and 24 otherwise.\n"
#define TGA_BUILD_CODECS \
    "This build reads PNG, JPEG and GIF through libspng, libjpeg-turbo and giflib\n" \
    "and writes PNG and JPEG through the first two; BMP and the Netpbm maps it\n" \
    "reads and writes itself. It reads and writes no TIFF.\n"
#define TGA_OUTPUT_FORMAT_NAMES \
    "the output format (png, jpeg, bmp, pam, ppm, pgm,\npnm; convert also tga) where the output name has no\nextension, is - or is a folder"
#define TGA_INPUT_FORMAT_NAMES \
    "the input format, where the bytes should not decide\n(tga, png, jpeg, bmp, gif, pam, ppm)"
#define TGA_PNG_LEVEL "zlib level of PNG output, 0 (none) to 9 (smallest);\ndefault 6"
#endif

// The order of the rows is the order of the commands in the general help and in the lists that
// commandsOf words. findCommand hands out pointers into this table.
const Command kCommands[] = {
    {"info", kInfo, "[options] FILE.tga...", "print what each TGA file holds, as the filter reports it",
     "Prints what each TGA file holds, as the filter reports it: a block of lines per\n"
     "file, or with --json one JSON object per line (JSON Lines), or with --brief one\n"
     "line. --check also decodes each file and reports its damage.\n"},
    {"decode", kDecode, "[options] IN.tga... [-o OUT]",
     TGA_DECODE_SUMMARY,
     "Writes each TGA file as PNG, or as the format that the output's extension or\n"
     TGA_DECODE_FORMATS
     "Without -o each output is written beside its input; with several inputs -o\n"
     "names a folder.\n"},
    {"encode", kEncode, "[options] IN... [-o OUT.tga]",
     TGA_ENCODE_SUMMARY,
     TGA_ENCODE_INPUTS
     "The output name must end in .tga (or have no extension). An input is written\n"
     "over only with --in-place, which rewrites TGA files as TGA; otherwise\n"
     "`encode x.tga` needs -o.\n"},
    {"convert", kConvert, "[options] IN... [-o OUT]",
     "write TGA as another format or another format as TGA, as the names say",
     "Decodes or encodes as the names ask: TGA inputs to an output of another format\n"
     "are decoded, any input to a .tga output is encoded (a TGA input re-encoded with\n"
     "the options given). Where -o names no format (a folder, or no -o) --format\n"
     "names the output's format, or else the inputs decide: TGA files are decoded to\n"
     "PNG, files of other formats encoded to TGA. Each run takes the options of the\n"
     "command it is. `tgafilter IN OUT` is short for `tgafilter convert IN -o OUT`.\n"},
};

// Matches the whole name only. An empty or unknown name gives nullptr, which the callers use as
// their test for "not a command".
const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Reads a whole decimal number within low to high. On failure *value is left as it was.
bool parseCount(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // end == text means no digits at all, and a character left at end means trailing text, so "8x"
    // is refused rather than read as 8.
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

using Apply = bool (*)(Options&, const char* value);

// Keeps the name as text; f is there only to learn whether the name is known. A failure ends the
// parse, so the unknown name left in o.format goes no further.
bool setFormat(Options& o, const char* v) {
    ImageFormat f;
    o.format = v;
    return formatFromName(v, &f);
}

// A row with a valueName needs valueWords too, because both the missing-value and bad-value
// messages append them. A flag's apply must return true: the message for a false result is built
// from valueWords and the value, and a flag has neither. A null apply marks the options that the
// parser handles itself, help and version.
struct OptionRow {
    const char* shortName;  // or nullptr
    const char* longName;
    const char* valueName;  // nullptr for a flag
    unsigned commands;
    const char* help;       // lines after the first indented by the help printer
    const char* valueWords; // what a bad value is told, for options with values
    Apply apply;
};

// An option whose help differs by command has a row for each variant, as --recursive and --format
// do. The parser applies the first row with the name, whatever the command, so such rows must
// agree in apply and in whether they take a value. Flags return the value of their assignment,
// which is true. Repeating an option applies it again, so the last value stays, while -q counts
// up: given twice it reaches the 2 that -qq sets.
const OptionRow kOptions[] = {
    {"-o", "--output", "OUT", kWriters,
     "output file, or folder for several inputs (one that\nexists, or a name ending in / to be made); - for\nstandard output",
     "a file or folder name", [](Options& o, const char* v) { o.output = v; return true; }},
    {"-r", "--recursive", nullptr, kWriters,
     "take the files in folders given as inputs and below\nthem, mirroring the tree under -o",
     nullptr, [](Options& o, const char*) { return o.recursive = true; }},
    {"-r", "--recursive", nullptr, kInfo,
     "take the files in folders given as inputs and below\nthem, in name order",
     nullptr, [](Options& o, const char*) { return o.recursive = true; }},
    {"-L", "--follow", nullptr, kWriters,
     "with -r, follow links to files outside the folder\ntoo (their outputs still go under -o)",
     nullptr, [](Options& o, const char*) { return o.followLinks = true; }},
    {"-L", "--follow", nullptr, kInfo,
     "with -r, follow links to files outside the folder\ntoo",
     nullptr, [](Options& o, const char*) { return o.followLinks = true; }},
    {"-n", "--no-clobber", nullptr, kWriters,
     "leave outputs that exist alone, and list them",
     nullptr, [](Options& o, const char*) { return o.noClobber = true; }},
    {"-u", "--update", nullptr, kWriters,
     "write only outputs that are missing or older than\ntheir inputs, as cp -u does; the rest are kept",
     nullptr, [](Options& o, const char*) { return o.update = true; }},
    {nullptr, "--in-place", nullptr, kEncodes,
     "rewrite each TGA input as TGA over itself, through a\ntemporary file renamed over it when complete; no -o",
     nullptr, [](Options& o, const char*) { return o.inPlace = true; }},
    {nullptr, "--format", "FORMAT", kDecodes, TGA_OUTPUT_FORMAT_NAMES, "a format name", setFormat},
    {nullptr, "--format", "FORMAT", kEncode, TGA_INPUT_FORMAT_NAMES, "a format name", setFormat},
    {nullptr, "--keep-partial", nullptr, kDecodes,
     "keep the rows of a truncated file (the rest\ntransparent); the exit status is then 2",
     nullptr, [](Options& o, const char*) { return o.keepPartial = true; }},
    {nullptr, "--png-level", "N", kDecodes,
     TGA_PNG_LEVEL,
     "0 to 9", [](Options& o, const char* v) {
         long level = 0;
         if (!parseCount(v, 0, 9, &level)) return false;
         o.writeOptions.pngLevel = static_cast<int>(level);
         // The assignment records that a writer option was given and, being true, also reports
         // success.
         return o.writeOptionsGiven = true;
     }},
    {nullptr, "--quality", "N", kDecodes, "JPEG quality, 1 to 100; default 90",
     "1 to 100", [](Options& o, const char* v) {
         long quality = 0;
         if (!parseCount(v, 1, 100, &quality)) return false;
         o.writeOptions.jpegQuality = static_cast<int>(quality);
         return o.writeOptionsGiven = true;
     }},
    {nullptr, "--depth", "N", kEncodes, "bits per pixel of the TGA file: 8 (a palette of 256\ncolours), 16, 24 or 32",
     "8, 16, 24 or 32", [](Options& o, const char* v) {
         long d = 0;
         // The range alone would let through depths such as 12, so the four accepted values are
         // tested by name.
         if (!parseCount(v, 8, 32, &d) || (d != 8 && d != 16 && d != 24 && d != 32)) return false;
         o.depth = static_cast<int>(d);
         return true;
     }},
    {nullptr, "--origin", "WHERE", kEncodes,
     "where the first stored row goes: bottom-left (the\ndefault) or top-left",
     "bottom-left or top-left", [](Options& o, const char* v) {
         const std::string where = v;
         // Set for both words, so that a later --origin bottom-left undoes an earlier top-left. An
         // unknown word leaves it false and fails on the next line.
         o.topFirst = where == "top-left";
         return o.topFirst || where == "bottom-left";
     }},
    {nullptr, "--id", "TEXT", kEncodes,
     "the identification field (up to 255 bytes); an input\nTGA file's own is kept without it",
     "text of at most 255 bytes", [](Options& o, const char* v) {
         o.id = v;
         // Also true for an empty text, which tells --id "" apart from no --id at all. The limit
         // counts bytes, so a UTF-8 letter of two bytes counts twice.
         return o.idGiven = o.id.size() <= kIdFieldBytes;
     }},
    {nullptr, "--author", "TEXT", kEncodes,
     "the extension area's author name (up to 40 bytes)",
     "text of at most 40 bytes", [](Options& o, const char* v) {
         o.author = v;
         return o.authorGiven = o.author.size() <= kAuthorBytes;
     }},
    {nullptr, "--comment", "TEXT", kEncodes,
     "the extension area's comments: 4 lines of up to 80\nbytes (a line break in TEXT starts a line; longer\nlines are broken)",
     "text of at most 4 lines of 80 bytes", [](Options& o, const char* v) {
         o.comment = v;
         // The split lines are only a trial of whether the text fits and are dropped here;
         // o.comment keeps the text as typed.
         std::string lines[4];
         return o.commentGiven = commentLines(o.comment, lines);
     }},
    {nullptr, "--rle", nullptr, kEncodes, "run-length packets",
     nullptr, [](Options& o, const char*) { return o.runLength = true; }},
    {nullptr, "--json", nullptr, kInfo,
     "one JSON object per line (JSON Lines); a file that\nfails gives {\"file\", \"error\", \"result\"} on\nstandard output and its message on standard error",
     nullptr, [](Options& o, const char*) { return o.json = true; }},
    {nullptr, "--check", nullptr, kInfo,
     "decode each file through the filter's load and\nreport damage, what the alpha holds and statements\nof the file that disagree; exit status 1 on damage",
     nullptr, [](Options& o, const char*) { return o.check = true; }},
    {nullptr, "--brief", nullptr, kInfo,
     "one line per file: size, type, depth, origin, alpha,\nstorage, TGA 2.0 footer (with --check, the verdict)",
     nullptr, [](Options& o, const char*) { return o.brief = true; }},
    {nullptr, "--stored-order", nullptr, kWriters,
     "keep a TGA file's rows as stored, not mirrored when\nits descriptor says right to left (for files from\nhosts that set that bit without meaning it)",
     nullptr, [](Options& o, const char*) { return o.storedOrder = true; }},
    {nullptr, "--alpha", "MODE", kAll,
     "how a TGA file's alpha is read: auto (by the file's\nattribute bits, extension area and pixels; the\ndefault), keep (as stored, whatever the file says)\nor ignore (opaque)",
     "auto, keep or ignore", [](Options& o, const char* v) { return alphaModeFromName(v, &o.alpha); }},
    {nullptr, "--no-extension", nullptr, kEncodes,
     "write no TGA 2.0 extension area and footer, and\nleave the attribute bits as the filter wrote them\n(0)",
     nullptr, [](Options& o, const char*) { return o.noExtension = true; }},
    {nullptr, "--strict", nullptr, kAll,
     "every warning (damaged footer, indices beyond the\ncolour map) is a failure: exit status 1; decode and\nencode then write no output",
     nullptr, [](Options& o, const char*) { return o.strict = true; }},
    {"-j", "--jobs", "N", kAll, "files worked on at once (default: one per core)",
     "a number from 1 to 1048576", [](Options& o, const char* v) {
         long j = 0;
         // Past what this process can run, the batch caps it and says so.
         if (!parseCount(v, 1, 1 << 20, &j)) return false;
         // The upper bound of 1 << 20 fits in an unsigned, so the cast loses nothing.
         o.jobs = static_cast<unsigned>(j);
         return true;
     }},
    {nullptr, "--memory", "SIZE", kAll,
     "memory the files at work may take together, as 800M\nor 2G (default: half the physical memory, at most\n2.5G); a file that needs more runs alone",
     "a size such as 512M or 2G", [](Options& o, const char* v) {
         if (!parseMemorySize(v, &o.memory)) return false;
         // A size that can be read but is too large is lowered with a note instead of refused, so
         // the run goes on. Only text that is not a size is a usage error.
         if (o.memory > largestMemoryBudget()) {
             std::fprintf(stderr, "tgafilter: --memory %s is more than this process can hold: %s at most\n", v,
                          memorySizeText(largestMemoryBudget()).c_str());
             o.memory = largestMemoryBudget();
         }
         return true;
     }},
    {nullptr, "--filter", "PATH", kAll,
     "the filter module to load (default: the one beside\nthis program, or where its install puts it)",
     "the path of a filter module", [](Options& o, const char* v) { o.filterPath = v; return true; }},
    {"-q", "--quiet", nullptr, kAll,
     "no progress line and no line per file written; errors,\nwarnings and the closing summary stay",
     nullptr, [](Options& o, const char*) { return (o.quiet = std::max(o.quiet, 0) + 1) != 0; }},
    {"-qq", "--silent", nullptr, kAll, "nothing but errors",
     nullptr, [](Options& o, const char*) { return (o.quiet = 2) != 0; }},
    {"-h", "--help", nullptr, kAll, "this help; after a command, that command's own",
     nullptr, nullptr},
    {nullptr, "--version", nullptr, kAll, "print the version and stop", nullptr, nullptr},
};

const char kStreamsText[] =
    "A file named - is standard input; -o - is standard output. Outputs are\n"
    "written under a temporary name and renamed when complete; an input is written\n"
    "over only by --in-place.\n";

// help has no row in kCommands, as it has no bit and takes no options. Its summary stands here
// because both helpText and toolDocs add it by hand.
const char kHelpSummary[] = "print a command's own help: tgafilter help COMMAND";

// The numbers repeat the kExit constants of tool/cli/batch.h in words, so a change there has to be
// made here as well.
const char kExitText[] =
    "Exit status: 0 success, 1 failure, 2 a damaged file partly recovered, 64 usage,\n"
    "128 + N ended by signal N (temporary files removed).\n";

// The lines of the options that go with any of commands, or, with exactly,
// of those that go with exactly these commands.
std::string optionLines(unsigned commands, bool exactly = false) {
    std::string s;
    for (const OptionRow& row : kOptions) {
        // For kEncode the loose test lists whatever encode takes, --rle included. The exact test
        // leaves only rows for encode alone, such as its own --format, since --rle belongs to
        // encode and convert together.
        if (exactly ? row.commands != commands : (row.commands & commands) == 0) continue;
        const std::string help = row.help;
        std::string left = "  ";
        // Four spaces stand in for a short name such as "-o, ", which keeps the long names in one
        // column.
        left += row.shortName != nullptr ? std::string(row.shortName) + ", " : "    ";
        left += row.longName;
        if (row.valueName != nullptr) left += std::string(" ") + row.valueName;
        constexpr size_t kColumn = 24;
        // At least two spaces separate the name from its help. "  -o, --output OUT" has 18
        // characters and gets 6 more; a left part of more than 22 would send the help to the next
        // line.
        left += left.size() + 2 <= kColumn ? std::string(kColumn - left.size(), ' ') : "\n" + std::string(kColumn, ' ');
        for (const char c : help) {
            left += c;
            // Indents the line that follows, so a help text ending in a newline would leave a line
            // of blanks behind it.
            if (c == '\n') left += std::string(kColumn, ' ');
        }
        s += left + "\n";
    }
    return s;
}

// The null test comes first because comparing a std::string with a null pointer is undefined. Long
// names are present in all rows and need no test.
bool named(const OptionRow& row, const std::string& name) {
    return (row.shortName != nullptr && name == row.shortName) || name == row.longName;
}

// Gives the first row of that name. Its commands field may be only part of the answer, so
// questions about which commands take the option go to commandsTaking.
const OptionRow* findOption(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (named(row, name)) return &row;
    return nullptr;
}

// The commands that take an option: an option that reads differently by
// command has a row for each.
unsigned commandsTaking(const std::string& name) {
    // For -r the two rows add up to kWriters | kInfo, which is kAll. Judged by the first row
    // alone, `info -r` would be refused.
    unsigned bits = 0;
    for (const OptionRow& row : kOptions)
        if (named(row, name)) bits |= row.commands;
    return bits;
}

std::vector<std::string> optionNames() {
    // The spellings that didYouMean may suggest. Names that stand in two rows, such as --format,
    // are entered once.
    std::vector<std::string> names;
    for (const OptionRow& row : kOptions)
        for (const char* name : {row.longName, row.shortName})
            if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    return names;
}

std::vector<std::string> commandNames() {
    // Entered by hand, so that a mistyped "help" can be suggested too.
    std::vector<std::string> names{"help"};
    for (const Command& c : kCommands) names.push_back(c.name);
    return names;
}

std::string unknownCommand(const std::string& name) {
    return "unknown command " + name + didYouMean(name, commandNames());
}

// Whether a word where the command goes is the input of `tgafilter IN OUT`:
// a file that exists, standard input, or a name an image format's extension.
bool looksLikeInput(const std::string& word) {
    ImageFormat format;
    // With an error code the file test answers false for a path that cannot be examined instead of
    // throwing. It comes last, after the two tests that need only the word.
    std::error_code ec;
    return word == "-" || formatFromExtension(word, &format) ||
           std::filesystem::is_regular_file(systemPathOf(word), ec);
}

std::string commandsOf(unsigned bits) {
    if (bits == kAll) return "every command";
    std::vector<const char*> names;
    for (const Command& c : kCommands)
        if ((bits & c.bit) != 0) names.push_back(c.name);
    std::string s;
    // The last of several names is joined by "and": kDecodes reads "decode and convert", kWriters
    // "decode, encode and convert".
    for (size_t i = 0; i < names.size(); ++i)
        s += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

}  // namespace

std::string helpText(const std::string& command) {
    // Any name that is not in kCommands, the empty one included, falls through to the general
    // help, so parseCommandLine refuses unknown names before it calls this.
    if (const Command* c = findCommand(command)) {
        return std::string("usage: tgafilter ") + c->name + " " + c->usage + "\n\n" + c->about +
               "\noptions:\n" + optionLines(c->bit) + "\n" + kExitText;
    }
    std::string s = "usage: tgafilter COMMAND [options] FILE...\n\ncommands:\n";
    for (const Command& c : kCommands) {
        const std::string name = std::string("  ") + c.name;
        // Pads to 11 characters: "  info" has 6 and gets 5 spaces. Names must stay within 9
        // characters, or the unsigned subtraction wraps around to a huge count.
        s += name + std::string(11 - name.size(), ' ') + c.summary + "\n";
    }
    s += std::string("  help     ") + kHelpSummary + "\n\n" + kStreamsText +
         "\n" TGA_BUILD_CODECS "\noptions for every command:\n" + optionLines(kAll, true);
    // Together with kAll above, these are the sets that the rows of kOptions use, so a row appears
    // once, under its own set. A row with a new combination needs that set added here, or the
    // general help leaves it out.
    for (unsigned bits : {kWriters + 0u, kDecodes + 0u, kEncodes + 0u, kEncode + 0u, kInfo + 0u})
        s += "\n" + commandsOf(bits) + ":\n" + optionLines(bits, true);
    s += std::string("\n") + kExitText;
    return s;
}

// Prints one line and returns the exit status, so that a caller can return the call itself. A
// known command points the user to its own help; an empty name or a file name in that place points
// to the general one.
int reportUsageError(const std::string& command, const std::string& message) {
    const std::string help =
        findCommand(command) != nullptr ? "tgafilter help " + command : std::string("tgafilter --help");
    std::fprintf(stderr, "tgafilter: %s (see '%s')\n", message.c_str(), help.c_str());
    return kExitUsage;
}

// Expects fresh Options, since inputs and given are appended to. Parsed::run means a known
// command, options that go with it and at least one input; Parsed::done means the help or version
// has been printed and nothing is left to do.
Parsed parseCommandLine(int argc, char** argv, Options* options) {
    bool optionsEnded = false;
    bool wantHelp = false;
    bool helpCommand = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is a file name here, not an option, and after "--" so is a word that starts
        // with a dash.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            // "help" is special only as the first plain word and before "--". The word after it
            // then becomes the command to explain, while in `tgafilter decode help` it is an
            // input.
            if (options->command.empty() && !helpCommand && arg == "help" && !optionsEnded) {
                helpCommand = true;
            } else if (options->command.empty()) {
                // Stored unchecked, because it may turn out to be the input of `tgafilter IN OUT`,
                // which cannot be told until the remaining words are read.
                options->command = arg;
            } else {
                options->inputs.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        const size_t equals = arg.find('=');
        // Only long options take a value after "=". The first "=" divides, so --id=a=b sets the
        // text a=b.
        if (arg.starts_with("--") && equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
            hasInline = true;
        }
        // The word is looked up whole: short options are neither bundled nor joined to their
        // values. -qq is found because it has a row, while -j4 is unknown.
        const OptionRow* row = findOption(arg);
        if (row == nullptr) {
            reportUsageError(options->command, "unknown option " + arg + didYouMean(arg, optionNames()));
            return Parsed::usageError;
        }
        // Answered on the spot, so words after --version are not looked at.
        if (row->apply == nullptr && arg == "--version") {
            std::puts("tgafilter " TGA_VERSION_TEXT);
            return Parsed::done;
        }
        if (row->apply == nullptr) {
            // Help waits until the loop is done, because the command it is about may still follow,
            // as in `tgafilter --help encode`.
            wantHelp = true;
            continue;
        }
        const char* value = nullptr;
        if (row->valueName != nullptr) {
            if (hasInline) {
                // Points into argv, which outlives the parse. For --depth=24 the "=" is at index 7
                // and the value starts at 8.
                value = argv[i] + (equals + 1);
            } else if (i + 1 < argc) {
                // The next word is taken whatever it looks like, so that `-o -` can mean standard
                // output and a text may begin with a dash. The increment keeps the loop from
                // reading it again.
                value = argv[++i];
            } else {
                reportUsageError(options->command, arg + " needs " + row->valueWords);
                return Parsed::usageError;
            }
        } else if (hasInline) {
            reportUsageError(options->command, arg + " takes no value");
            return Parsed::usageError;
        }
        if (!row->apply(*options, value)) {
            reportUsageError(options->command,
                             arg + " takes " + row->valueWords + ", not '" + value + "'");
            return Parsed::usageError;
        }
        // The long name is recorded whichever spelling was used, so messages name one form.
        // Whether the option suits the command is checked after the loop, since options may come
        // before the command.
        options->given.push_back(row->longName);
    }

    // `tgafilter IN OUT`: both words are file names.
    if (!helpCommand && !wantHelp && findCommand(options->command) == nullptr &&
        options->inputs.size() == 1 && options->output.empty() && looksLikeInput(options->command)) {
        // `tgafilter a.tga b.png` arrives with a.tga as the command and b.png as the only input.
        // The input is moved to output before its place is overwritten. With -o given the two
        // words are not read this way.
        options->output = options->inputs[0];
        options->inputs[0] = options->command;
        options->command = "convert";
    }
    // One file name alone gets a message about what is missing, rather than being called an
    // unknown command.
    if (!helpCommand && !wantHelp && findCommand(options->command) == nullptr &&
        options->inputs.empty() && looksLikeInput(options->command)) {
        reportUsageError("", options->command + " needs an output after it (tgafilter IN OUT), or a "
                                                "command before it");
        return Parsed::usageError;
    }
    // Looked up only now, so that the short form above is already seen as convert.
    const Command* command = findCommand(options->command);
    if (helpCommand || wantHelp) {
        // An empty command is fine here and prints the general help; a mistyped one gets a
        // suggestion instead.
        if (!options->command.empty() && command == nullptr) {
            reportUsageError("", unknownCommand(options->command));
            return Parsed::usageError;
        }
        // Applies to the word help alone: `tgafilter encode x.png --help` prints encode's help and
        // ignores the input.
        if (helpCommand && !options->inputs.empty()) {
            reportUsageError("", "help takes one command");
            return Parsed::usageError;
        }
        std::fputs(helpText(options->command).c_str(), stdout);
        return Parsed::done;
    }
    // Tested after help, which needs no command.
    if (options->command.empty()) {
        reportUsageError("", "no command given");
        return Parsed::usageError;
    }
    if (command == nullptr) {
        reportUsageError("", unknownCommand(options->command));
        return Parsed::usageError;
    }
    // Reports the first option that does not fit: `info --rle x.tga` says that --rle goes with
    // encode and convert, not info. For convert this passes options of either direction, and
    // checkOptionsOfSide tells them apart.
    for (const std::string& name : options->given) {
        const unsigned bits = commandsTaking(name);
        if ((bits & command->bit) == 0) {
            reportUsageError(options->command,
                             name + " goes with " + commandsOf(bits) + ", not " + command->name);
            return Parsed::usageError;
        }
    }
    if (options->inputs.empty()) {
        reportUsageError(options->command, options->command + " needs at least one input file");
        return Parsed::usageError;
    }
    // Counted because the first read would use the stream up and leave a second "-" nothing to
    // read.
    int standardInputs = 0;
    for (const std::string& input : options->inputs) standardInputs += input == "-";
    if (standardInputs > 1) {
        reportUsageError(options->command, "standard input (-) can be read only once");
        return Parsed::usageError;
    }
    return Parsed::run;
}

// Copies the same tables that drive the parser, so the documentation lists what the program
// accepts.
ToolDocs toolDocs() {
    ToolDocs docs;
    for (const Command& c : kCommands) docs.commands.push_back({c.name, c.usage, c.summary, c.about});
    docs.commands.push_back({"help", "[COMMAND]", kHelpSummary,
                             "Prints the help of COMMAND, or the general help without one.\n"});
    // One entry per row, not per name: --recursive and --format appear twice, each time with the
    // commands of that row. This is why row.commands is used below and not commandsTaking.
    for (const OptionRow& row : kOptions) {
        OptionDoc o;
        // Absent names and value words become empty text, so a reader of the docs tests for empty
        // and not for null.
        o.shortName = row.shortName != nullptr ? row.shortName : "";
        o.longName = row.longName;
        o.valueName = row.valueName != nullptr ? row.valueName : "";
        o.help = row.help;
        o.valueWords = row.valueWords != nullptr ? row.valueWords : "";
        for (const Command& c : kCommands)
            if ((row.commands & c.bit) != 0) o.commands.push_back(c.name);
        o.commandWords = commandsOf(row.commands);
        docs.options.push_back(std::move(o));
    }
    docs.streams = kStreamsText;
    docs.exitStatus = kExitText;
    return docs;
}

int checkOptionsOfSide(const Options& options, const std::string& side, const std::string& why) {
    // side must be a name from kCommands, because the pointer is used without a test.
    const Command* command = findCommand(side);
    for (const std::string& name : options.given) {
        const unsigned bits = commandsTaking(name);
        // A convert that decodes refuses --depth, which parseCommandLine let through as an option
        // of convert. Taking kConvert out of the bits makes the message say "goes with encode",
        // since naming convert would contradict the refusal.
        if ((bits & command->bit) == 0)
            return reportUsageError(options.command, name + " goes with " + commandsOf(bits & ~kConvert) +
                                                         ", and this convert " + why);
    }
    return kExitOk;
}
