// tgafilter: the host tool. It loads the TGA filter module as an imaging
// host does and uses it to describe, decode and write TGA files.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/filter_module.h"
#include "tgafilter_version.h"

namespace {

// Turns the command line into one Options value and hands it, with an opened filter module, to the
// function that runs the command. Parsing only records what each word asks for; whether the
// options fit the command is checked after the last word, so options may stand before or after the
// command name. The module is opened after those checks, so a mistyped command line is answered
// without loading anything. The exit status of the process is whatever the chosen function
// returns.
const char kUsage[] =
    "usage:\n"
    "  tgafilter info [--json] FILE.tga...\n"
    "  tgafilter decode IN.tga... [-o OUT] [--keep-partial] [--png-level N] [--quality N]\n"
    "                   [--stored-order] [--strict]\n"
    "  tgafilter encode IN... [-o OUT.tga] [--depth 8|16|24|32] [--rle] [--no-extension]\n"
    "\n"
    "info     prints what each TGA file holds: its header, TGA 2.0 extension area\n"
    "         and what the filter reports\n"
    "decode   writes each TGA file as PNG, or by the output's extension as JPEG (.jpg\n"
    "         .jpeg), BMP, PAM, PPM, PGM or PNM (grey as PGM, colour as PPM)\n"
    "encode   writes PNG, JPEG, BMP, GIF, PAM, PPM or TGA input as TGA; the depth is\n"
    "         32 for input with alpha, else 24; 8 makes a 256-colour palette\n"
    "\n"
    "With several inputs, -o names a folder; without -o each output is written\n"
    "beside its input.\n"
    "\n"
    "options:\n"
    "  -o OUT           output file, or folder for several inputs\n"
    "  --keep-partial   decode: keep the rows of a truncated file (the rest\n"
    "                   transparent); the exit status is then 2\n"
    "  --png-level N    decode: zlib level of PNG output, 0 (none) to 9 (smallest);\n"
    "                   default 6\n"
    "  --quality N      decode: JPEG quality, 1 to 100; default 90\n"
    "  --depth N        encode: bits per pixel of the TGA file\n"
    "  --rle            encode: run-length packets\n"
    "  --json           info: one JSON object per file, a line each (JSON Lines)\n"
    "  --stored-order   decode, encode: keep a TGA file's rows as stored, not\n"
    "                   mirrored when its descriptor says right to left\n"
    "  --no-extension   encode: write no TGA 2.0 extension area and footer\n"
    "  --strict         every warning (damaged footer, indices beyond the colour\n"
    "                   map) is a failure: exit status 1, no output\n"
    "  --filter PATH    the filter module to load (default: the one beside this program)\n"
    "  --jobs N         files worked on at once (default: one per core)\n"
    "  -q               no progress line and no line per file written\n"
    "  --version        print the version and stop\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 a damaged file partly recovered, 64 usage.\n";

// Returns the status as well as printing, so a caller can leave main with a single return
// statement. The message is passed as an argument and not as the format, so a percent sign in a
// word the user typed is printed as it stands.
int usageError(const std::string& message) {
    std::fprintf(stderr, "tgafilter: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Accepts a whole decimal number from 0 to 1048576 and leaves *value alone on failure. Callers
// narrow the range further where they need to, and can leave out a test for negative numbers.
bool parseNumber(const char* text, int* value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // An end equal to text means no digits were found, and a character left at end means trailing
    // text, so "12x" is refused. A number too large for long comes back from strtol as the largest
    // or smallest long, which the range test refuses without a look at errno. The bound also makes
    // the cast to int lossless.
    if (end == text || *end != '\0' || v < 0 || v > 1 << 20) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next word as the option's value and moves i past it, so the loop doesn't read
        // that word again. It must be called once per option. The word is taken whatever it looks
        // like: "-o --json" sets the output to "--json". At the end of the line it gives null,
        // which each caller tests before use.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // The first word that is not an option becomes the command and later ones become inputs. A
        // lone "-" counts as such a word, and so does everything after "--": in "decode -- -a.tga"
        // the last word is an input, not an unknown option.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (options.command.empty())
                options.command = arg;
            else
                options.inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            // Acts at once, so words after it are not looked at, while a mistake in an earlier
            // word has already ended the run.
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            // The two texts are joined by the compiler, which needs TGA_VERSION_TEXT to be a
            // string literal.
            std::puts("tgafilter " TGA_VERSION_TEXT);
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            const char* v = value();
            if (v == nullptr) return usageError("-o needs a file or folder name");
            options.output = v;
        } else if (arg == "--filter") {
            const char* v = value();
            if (v == nullptr) return usageError("--filter needs the path of a filter module");
            options.filterPath = v;
        } else if (arg == "--depth") {
            const char* v = value();
            int depth = 0;
            // Zero has to stay refused here, because the check after the loop reads a depth other
            // than 0 as "--depth was given".
            if (v == nullptr || !parseNumber(v, &depth) ||
                (depth != 8 && depth != 16 && depth != 24 && depth != 32))
                return usageError("--depth takes 8, 16, 24 or 32");
            options.depth = depth;
        } else if (arg == "--jobs" || arg == "-j") {
            const char* v = value();
            int jobs = 0;
            if (v == nullptr || !parseNumber(v, &jobs) || jobs < 1)
                return usageError("--jobs takes a number of at least 1");
            options.jobs = static_cast<unsigned>(jobs);
        } else if (arg == "--png-level") {
            const char* v = value();
            int level = 0;
            if (v == nullptr || !parseNumber(v, &level) || level > 9)
                return usageError("--png-level takes 0 to 9");
            options.writeOptions.pngLevel = level;
            // Zero is a valid level, so the number alone can't show that the option was given;
            // this flag does, for the check against the command below. --quality sets the same
            // flag.
            options.writeOptionsGiven = true;
        } else if (arg == "--quality") {
            const char* v = value();
            int quality = 0;
            if (v == nullptr || !parseNumber(v, &quality) || quality < 1 || quality > 100)
                return usageError("--quality takes 1 to 100");
            options.writeOptions.jpegQuality = quality;
            options.writeOptionsGiven = true;
        } else if (arg == "--rle") {
            options.runLength = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--keep-partial") {
            options.keepPartial = true;
        } else if (arg == "--stored-order") {
            options.storedOrder = true;
        } else if (arg == "--no-extension") {
            options.noExtension = true;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }

    // From here on the order matters: the command must be known before the later messages can name
    // it and before each option is held against it. The first mismatch found is the one reported.
    if (options.command.empty()) return usageError("no command given");
    const std::string& c = options.command;
    if (c != "info" && c != "decode" && c != "encode") return usageError("unknown command " + c);
    if (options.inputs.empty()) return usageError(c + " needs at least one input file");
    if (options.json && c != "info") return usageError("--json goes with info");
    if (options.keepPartial && c != "decode") return usageError("--keep-partial goes with decode");
    if (options.writeOptionsGiven && c != "decode")
        return usageError("--png-level and --quality go with decode");
    if ((options.depth != 0 || options.runLength) && c != "encode")
        return usageError("--depth and --rle go with encode");
    if (options.noExtension && c != "encode") return usageError("--no-extension goes with encode");
    if (options.storedOrder && c == "info") return usageError("--stored-order goes with decode and encode");
    if (!options.output.empty() && c == "info")
        return usageError("info writes no files; -o goes with decode and encode");

    FilterModule filter;
    std::string error;
    // The module is held in main, so it outlives the run function that gets it by reference.
    // Failing to open it is an ordinary failure and not a usage error, so the usage text is not
    // printed.
    if (!filter.open(options.filterPath, &error)) {
        std::fprintf(stderr, "tgafilter: %s\n", error.c_str());
        return kExitFailed;
    }
    if (c == "info") return runInfo(options, filter);
    if (c == "decode") return runDecode(options, filter);
    // Only encode is left, since other names were refused above. A new command has to be added
    // both to that check and to this dispatch, or it would end up here.
    return runEncode(options, filter);
}
