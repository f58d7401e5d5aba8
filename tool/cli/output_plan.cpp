// Where outputs go. The rules, as a user of cp or convert expects them:
// - without -o each output sits beside its input, with the output's extension;
// - -o - is standard output, for one input;
// - with several inputs (or a folder under -r) -o names a folder: one that
//   exists, or a name ending in / that is then made; the tree under a folder
//   input is mirrored below it;
// - with one input, -o naming an existing folder or a name ending in / puts
//   the output in it (the folder made as for several), and any other name is
//   the output file itself;
// - --in-place writes each TGA input over itself, and takes no -o;
// - decode's format comes from the output's extension or --format (PNG when
//   a folder is named and no --format); encode writes TGA only;
// - no output may be one of the inputs, and no two inputs one output: every
//   such clash is listed before anything is written, and the inputs in it
//   fail while the rest are written.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "tool/cli/batch.h"
#include "tool/cli/command_line.h"
#include "tool/cli/commands.h"
#include "tool/formats/image_format.h"
#include "tool/cli/input_format.h"
#include "tool/os/input_files.h"
#include "tool/os/output_file.h"
#include "tool/os/path_text.h"

namespace fs = std::filesystem;

namespace {

// The longest name a folder entry holds on the systems the tool runs on.
constexpr size_t kLongestName = 255;

// The first part of path longer than a folder entry holds, or empty.
std::string overlongPart(const std::string& path) {
    // Counted as the system counts it: bytes, or on Windows UTF-16 units.
    for (const fs::path& part : pathOf(path))
        if (part.native().size() > kLongestName) return textOf(part);
    return {};
}

bool endsInSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Whether the output exists and was changed no earlier than its input, as
// cp -u judges it.
bool isUpToDate(const std::string& input, const std::string& output) {
    if (input == "-") return false;
    std::error_code ec;
    const fs::file_time_type made = fs::last_write_time(systemPathOf(output), ec);
    if (ec) return false;
    const fs::file_time_type changed = fs::last_write_time(systemPathOf(input), ec);
    return !ec && made >= changed;
}

// Each TGA input over itself. Refused as a whole, in one line, when any
// input could not be rewritten so.
int planInPlace(const Options& options, OutputPlan* plan) {
    auto usage = [&](const std::string& message) { return reportUsageError(options.command, message); };
    if (!options.output.empty())
        return usage("--in-place writes each input over itself, and takes no -o");
    if (options.noClobber || options.update)
        return usage(std::string("--in-place rewrites every input, and ") +
                     (options.noClobber ? "-n" : "-u") + " would keep them all");
    ImageFormat named = ImageFormat::tga;
    if (!options.format.empty() && formatFromName(options.format, &named) && named != ImageFormat::tga)
        return usage("--in-place rewrites TGA files as TGA, and --format " + options.format +
                     " names another format");
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& input = options.inputs[i];
        if (input == "-") return usage("--in-place needs files, and standard input is none");
        ImageFormat format;
        if (options.format.empty() && formatOfBytes(input, &format))
            return usage("--in-place rewrites TGA files as TGA, and " + input + " is a " +
                         formatTitle(format) + " file: encode it with -o NAME.tga");
        plan->outputs[i] = input;
        plan->formats[i] = ImageFormat::tga;
    }
    return kExitOk;
}

// Names as weakly_canonical gives them, each folder resolved once: a batch
// names many files in few folders, and resolving a name looks at every
// part of it. A name that is itself a link is resolved whole.
class CanonicalNames {
public:
    // The canonical name of path, and through *absent whether nothing is
    // there at all, not even a dangling link.
    std::string of(const std::string& path, bool* absent) {
        const fs::path whole = systemPathOf(path);
        const fs::path name = whole.filename();
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(whole, ec).type();
        *absent = type == fs::file_type::not_found;
        const bool byFolder = !name.empty() && name != "." && name != ".." &&
                              (*absent || (!ec && type != fs::file_type::symlink));
        if (!byFolder) return textOf(fs::weakly_canonical(whole, ec));
        const fs::path parent = whole.parent_path();
        auto [known, fresh] = folders_.try_emplace(parent.native());
        if (fresh) known->second = fs::weakly_canonical(parent.empty() ? fs::path(".") : parent, ec);
        return textOf(known->second / name);
    }

private:
    std::map<fs::path::string_type, fs::path> folders_;
};

struct Planner {
    const Options& options;
    bool decode;
    int status = kExitOk;

    int usage(const std::string& message) {
        return status = reportUsageError(options.command, message);
    }
    int fail(const std::string& message) {
        std::fprintf(stderr, "tgafilter: %s\n", message.c_str());
        return status = kExitFailed;
    }

    // The format that --format names for decode's outputs, if any.
    bool namedFormat(ImageFormat* format) {
        if (!decode || options.format.empty()) return false;
        return formatFromName(options.format, format);
    }

    // The format of an output named as a file.
    int formatOfFile(const std::string& path, ImageFormat* format) {
        ImageFormat byName;
        const bool hasExtension = formatFromExtension(path, &byName);
        const bool anyExtension = pathOf(path).has_extension() && !isStandardStream(path) &&
                                  !isThisStandardOutput(path);
        if (decode && hasExtension && byName == ImageFormat::tga)
            return usage(path + " names a TGA file, and decode writes other formats: encode or "
                                "convert writes TGA");
        if (!decode) {
            if (anyExtension && (!hasExtension || byName != ImageFormat::tga))
                return usage("encode writes TGA files only, and " + path +
                             " is named for another format; name it .tga");
            *format = ImageFormat::tga;
            return kExitOk;
        }
        ImageFormat named;
        const bool hasNamed = namedFormat(&named);
        if (hasExtension && hasNamed && byName != named)
            return usage(path + " is named for another format than --format " + options.format);
        if (hasExtension && formatIsWritable(byName)) {
            *format = byName;
            return kExitOk;
        }
        if (anyExtension) return usage(cannotWrite(path));
        if (hasNamed) {
            *format = named;
            return kExitOk;
        }
        if (isStandardStream(path) || isThisStandardOutput(path)) {
            *format = ImageFormat::png;
            return kExitOk;
        }
        return usage(path + ": the output name must end in " + writableExtensions() +
                     ", or --format must name the format");
    }
};

}  // namespace

bool isBatch(const Options& options) {
    bool fromFolder = false;
    for (const std::string& r : options.relative) fromFolder = fromFolder || !r.empty();
    return options.inputs.size() > 1 || fromFolder;
}

void printSummary(const Options& options, Progress& progress, const BatchTally& tally) {
    if (options.quiet >= 2 || !isBatch(options)) return;
    progress.print(stderr, options.command + ": " + summaryLine(tally));
}

int planOutputs(const Options& options, OutputPlan* plan) {
    Planner p{options, options.command == "decode"};
    const std::string& o = options.output;
    const size_t n = options.inputs.size();
    plan->outputs.assign(n, std::string());
    plan->formats.assign(n, ImageFormat::tga);
    plan->existing.assign(n, false);
    plan->clashing.assign(n, false);
    plan->keptWords = options.noClobber ? "exists and is kept (-n)"
                                        : "is as new as its input and is kept (-u)";

    ImageFormat folderFormat = p.decode ? ImageFormat::png : ImageFormat::tga;
    if (p.decode && !options.format.empty()) {
        if (!formatFromName(options.format, &folderFormat) || !formatIsWritable(folderFormat))
            return p.usage("--format " + options.format + " is no format decode writes (" +
                           writableExtensions() + ")" +
                           (folderFormat == ImageFormat::tga ? "; encode or convert writes TGA" : ""));
    }
    if (options.inPlace) return planInPlace(options, plan);

    std::error_code ec;
    const bool several = isBatch(options);

    bool intoFolder = false;
    if (isStandardStream(o)) {
        if (several) return p.usage("-o - writes one output; there are " + std::to_string(n));
    } else if (!o.empty()) {
        const bool isFolder = fs::is_directory(systemPathOf(o), ec);
        if (several && !isFolder && !endsInSeparator(o))
            return p.usage("several inputs need -o to name a folder: an existing one, or a name "
                           "ending in / to be made");
        intoFolder = isFolder || endsInSeparator(o);
    }

    for (size_t i = 0; i < n; ++i) {
        const std::string& input = options.inputs[i];
        const std::string relative =
            i < options.relative.size() && !options.relative[i].empty()
                ? options.relative[i]
                : textOf(pathOf(input).filename());
        std::string out;
        ImageFormat format = folderFormat;
        if (intoFolder) {
            out = textOf(pathOf(o) / pathOf(relative).replace_extension(outputExtension(format)));
        } else if (!o.empty()) {
            out = o;
            if (p.formatOfFile(o, &format) != kExitOk) return p.status;
            // /dev/stdout, or a link to it: written as standard output is,
            // never replaced by a file that the redirection would not see.
            if (isThisStandardOutput(o)) out = "-";
        } else if (input == "-") {
            return p.usage("standard input has no name to write beside: name the output with -o");
        } else {
            out = textOf(pathOf(input).replace_extension(outputExtension(format)));
        }
        plan->outputs[i] = out;
        plan->formats[i] = format;
    }

    // No output over an input: by path, and by file for links and other names.
    CanonicalNames names;
    std::set<std::string> inputPaths;
    std::vector<FileIdentity> inputFiles;
    for (const std::string& input : options.inputs) {
        if (input == "-") continue;
        bool absent = false;
        inputPaths.insert(names.of(input, &absent));
        FileIdentity id;
        if (!absent && identityOf(input, &id)) inputFiles.push_back(id);
    }
    std::map<std::string, std::vector<size_t>> taken;
    for (size_t i = 0; i < n; ++i) {
        const std::string& out = plan->outputs[i];
        if (isStandardStream(out)) continue;
        if (const std::string part = overlongPart(out); !part.empty())
            return p.fail(shownName(out) + ": the part " + shownName(part) + " of this name is " +
                          std::to_string(part.size()) + " bytes long, more than a folder entry holds (" +
                          std::to_string(kLongestName) + ")");
        bool absent = false;
        const std::string canonical = names.of(out, &absent);
        FileIdentity id;
        bool overInput = inputPaths.count(canonical) != 0;
        if (!absent && identityOf(out, &id))
            for (const FileIdentity& f : inputFiles) overInput = overInput || f == id;
        ImageFormat other;
        if (overInput && p.decode && formatOfBytes(options.inputs[i], &other))
            return p.usage(options.inputs[i] + ": " + notTgaWords(other));
        if (overInput)
            return p.usage(shownName(out) + " is an input and would be written over; name another output "
                                 "with -o, or rewrite TGA files with --in-place");
        taken[canonical].push_back(i);
        if (options.noClobber) {
            plan->existing[i] = !absent;
        } else if (options.update) {
            plan->existing[i] = isUpToDate(options.inputs[i], out);
        }
    }
    // Inputs that meet in one output are all left out, and said so; the
    // others go on.
    plan->clashing.assign(n, false);
    for (const auto& [canonical, meeting] : taken) {
        if (meeting.size() < 2) continue;
        std::string names;
        for (size_t k = 0; k < meeting.size(); ++k) {
            names += (k == 0 ? "" : k + 1 == meeting.size() ? " and " : ", ") + inputLabel(options.inputs[meeting[k]]);
            plan->clashing[meeting[k]] = true;
        }
        std::fprintf(stderr, "tgafilter: %s would %s be written to %s; none of them is written\n", names.c_str(),
                     meeting.size() == 2 ? "both" : "all", shownName(plan->outputs[meeting[0]]).c_str());
        p.status = kExitFailed;
    }

    // Folders for the outputs, made only once every check has passed.
    if (intoFolder) {
        std::set<std::string> made;
        for (size_t i = 0; i < n; ++i) {
            if (plan->existing[i] || plan->clashing[i]) continue;
            const std::string folder = textOf(pathOf(plan->outputs[i]).parent_path());
            if (folder.empty() || !made.insert(folder).second) continue;
            fs::create_directories(systemPathOf(folder), ec);
            if (!fs::is_directory(systemPathOf(folder), ec))
                return p.fail(folder + ": cannot be made into a folder for the outputs");
        }
    }
    plan->status = p.status;
    return kExitOk;
}
