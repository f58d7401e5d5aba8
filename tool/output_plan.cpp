/*
 * Works out one output name for each input, in the same order, and refuses a plan in which two
 * inputs would share one. A folder for the outputs is created on the way if needed.
 */
#include <filesystem>
#include <map>
#include <system_error>

#include "tool/commands.h"

namespace fs = std::filesystem;

bool planOutputs(const Options& options, const char* extension, std::vector<std::string>* outputs,
                 std::string* error) {
    std::error_code ec;
    const std::string& o = options.output;
    // Several inputs or a trailing slash mean a folder even if none exists yet; the test for an
    // empty name comes first because back() needs a character.
    const bool intoFolder = !o.empty() && (options.inputs.size() > 1 || fs::is_directory(o, ec) ||
                                           o.back() == '/' || o.back() == '\\');
    if (intoFolder) {
        fs::create_directories(o, ec);
        if (!fs::is_directory(o, ec)) {
            *error = o + ": cannot be made into a folder for the outputs";
            return false;
        }
    }

    outputs->clear();
    std::map<std::string, std::string> taken;
    for (const std::string& input : options.inputs) {
        fs::path out;
        if (intoFolder)
            out = fs::path(o) / fs::path(input).filename().replace_extension(extension);
        else if (!o.empty())
            out = o;
        else
            out = fs::path(input).replace_extension(extension);
        const std::string name = out.string();
        // Compared in canonical form, so x/a.tga and x/./a.tga clash. With the extension .tga,
        // inputs a.png and a.jpg both give a.tga; emplace() keeps the earlier input for the
        // message.
        const auto [at, fresh] = taken.emplace(fs::weakly_canonical(out, ec).string(), input);
        if (!fresh) {
            *error = input + " and " + at->second + " would both be written to " + name;
            return false;
        }
        outputs->push_back(name);
    }
    return true;
}
