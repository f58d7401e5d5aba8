#include "tool/cli/input_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "tool/cli/batch.h"
#include "tool/os/input_files.h"
#include "tool/os/path_text.h"

namespace fs = std::filesystem;

namespace {

bool taken(const Options& options, const fs::path& file) {
    ImageFormat format;
    if (!formatFromExtension(textOf(file), &format)) return false;
    // --in-place rewrites TGA files only; encode and convert take any image.
    if (options.inPlace) return format == ImageFormat::tga;
    return options.command == "encode" || options.command == "convert" || format == ImageFormat::tga;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path below = path.lexically_relative(folder);
    return !below.empty() && *below.begin() != "..";
}

// One folder given as input, walked: its files by the paths under it that
// lead to them, whatever a link among them points at.
struct Walk {
    Options& options;
    const std::string& given;  // the folder as given, for messages
    const fs::path& root;
    fs::path realRoot;
    std::vector<std::pair<std::string, std::string>> found;  // path, path below root

    void note(const fs::path& path, const std::string& what) {
        std::fprintf(stderr, "tgafilter: %s: %s\n", shownName(textOf(path)).c_str(), what.c_str());
    }

    // A link to a file: taken when the file is in the tree (or with -L).
    bool linkTaken(const fs::path& link) {
        std::error_code ec;
        const fs::path target = fs::canonical(link, ec);
        if (ec) {
            note(link, "a link to nothing; left out");
            return false;
        }
        if (options.followLinks || inside(target, realRoot)) return true;
        note(link, "a link to " + shownName(textOf(target)) + ", outside " + shownName(given) +
                       "; left out (-L follows it)");
        return false;
    }

    void folder(const fs::path& at) {
        std::error_code ec;
        fs::directory_iterator entries(at, ec);
        std::vector<fs::path> below;
        for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
            const fs::directory_entry& entry = *entries;
            std::error_code typeEc;
            const bool link = entry.is_symlink(typeEc);
            if (!link && entry.is_directory(typeEc)) {
                below.push_back(entry.path());
                continue;
            }
            // Links are followed to files, never into folders.
            if (!entry.is_regular_file(typeEc) || !taken(options, entry.path())) {
                if (link && !fs::exists(entry.path(), typeEc) && taken(options, entry.path()))
                    note(entry.path(), "a link to nothing; left out");
                continue;
            }
            if (link && !linkTaken(entry.path())) continue;
            found.emplace_back(textOf(entry.path()), textOf(entry.path().lexically_relative(root)));
        }
        if (ec) {
            // The rest of the tree goes on; the batch fails in the end.
            note(at, "cannot be read as a folder: " + ec.message() + "; its files are left out");
            options.listingFailed = true;
        }
        for (const fs::path& sub : below) folder(sub);
    }
};

}  // namespace

int expandFolders(Options* options) {
    options->relative.assign(options->inputs.size(), std::string());
    if (!options->recursive) return kExitOk;
    std::vector<std::string> inputs;
    std::vector<std::string> relative;
    for (const std::string& input : options->inputs) {
        std::error_code ec;
        if (input == "-" || !fs::is_directory(systemPathOf(input), ec)) {
            inputs.push_back(input);
            relative.emplace_back();
            continue;
        }
        const fs::path root = systemPathOf(input);
        Walk walk{*options, input, root, fs::canonical(root, ec), {}};
        walk.folder(root);
        std::sort(walk.found.begin(), walk.found.end());
        for (auto& [path, below] : walk.found) {
            inputs.push_back(std::move(path));
            relative.push_back(std::move(below));
        }
        // A folder with nothing to take still counts as a folder of inputs.
        if (walk.found.empty()) {
            std::fprintf(stderr, "tgafilter: %s: no files to %s in this folder\n", shownName(input).c_str(),
                         options->command.c_str());
        }
    }
    options->inputs = std::move(inputs);
    options->relative = std::move(relative);
    return kExitOk;
}
