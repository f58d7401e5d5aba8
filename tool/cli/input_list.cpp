#include "tool/cli/input_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tool/cli/batch.h"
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
        std::vector<std::pair<std::string, std::string>> found;
        const fs::path root = systemPathOf(input);
        fs::recursive_directory_iterator walk(root, fs::directory_options::none, ec);
        for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
            const fs::directory_entry& entry = *walk;
            std::error_code fileEc;
            if (!entry.is_regular_file(fileEc) || !taken(*options, entry.path())) continue;
            found.emplace_back(textOf(entry.path()), textOf(fs::relative(entry.path(), root, fileEc)));
        }
        if (ec) {
            std::fprintf(stderr, "tgafilter: %s: cannot be read as a folder: %s\n", input.c_str(),
                         ec.message().c_str());
            return kExitFailed;
        }
        std::sort(found.begin(), found.end());
        for (auto& [path, below] : found) {
            inputs.push_back(std::move(path));
            relative.push_back(std::move(below));
        }
        // A folder with nothing to take still counts as a folder of inputs.
        if (found.empty()) {
            std::fprintf(stderr, "tgafilter: %s: no files to %s in this folder\n", input.c_str(),
                         options->command.c_str());
        }
    }
    options->inputs = std::move(inputs);
    options->relative = std::move(relative);
    return kExitOk;
}
