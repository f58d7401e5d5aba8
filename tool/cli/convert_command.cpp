// convert: decode or encode, as the names ask. It settles which, checks
// that the options given go with that command, and leaves the work to it.

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tool/cli/batch.h"
#include "tool/cli/command_line.h"
#include "tool/cli/commands.h"
#include "tool/cli/input_format.h"
#include "tool/os/output_file.h"
#include "tool/os/path_text.h"

namespace fs = std::filesystem;

namespace {

enum class Side { undecided, decode, encode };

// The side the output's name or --format asks for, and the words saying so.
Side sideOfOutput(const Options& options, std::string* why) {
    const std::string& o = options.output;
    std::error_code ec;
    const bool folder = o.empty() || isStandardStream(o) || o.back() == '/' || o.back() == '\\' ||
                        fs::is_directory(systemPathOf(o), ec);
    ImageFormat format;
    if (!folder && pathOf(o).has_extension()) {
        if (formatFromExtension(o, &format) && format == ImageFormat::tga) {
            *why = "encodes: " + o + " is named as TGA";
            return Side::encode;
        }
        *why = "decodes: " + o + " is not named as TGA";
        return Side::decode;
    }
    if (!options.format.empty() && formatFromName(options.format, &format)) {
        *why = std::string(format == ImageFormat::tga ? "encodes" : "decodes") + ": --format " +
               options.format + " names the output's format";
        return format == ImageFormat::tga ? Side::encode : Side::decode;
    }
    return Side::undecided;
}

}  // namespace

int resolveConvert(Options* options) {
    auto usage = [&](const std::string& message) { return reportUsageError("convert", message); };
    std::string why;
    Side side = options->inPlace ? Side::encode : sideOfOutput(*options, &why);
    if (options->inPlace) why = "encodes: --in-place rewrites TGA files as TGA";

    // Which inputs are TGA: those whose bytes announce no other format.
    std::vector<bool> other(options->inputs.size(), false);
    size_t others = 0;
    for (size_t i = 0; i < options->inputs.size(); ++i) {
        ImageFormat format;
        other[i] = formatOfBytes(options->inputs[i], &format);
        others += other[i];
    }
    if (side == Side::undecided) {
        if (others != 0 && others != options->inputs.size())
            return usage("the inputs are TGA files and files of other formats: name the output's "
                         "format with --format (tga, or one decode writes) or -o NAME.EXT");
        side = others == 0 ? Side::decode : Side::encode;
        why = others == 0 ? "decodes: its inputs are TGA files" : "encodes: its inputs are not TGA files";
    }
    if (side == Side::decode) {
        // Images of other formats found in a folder are left out of a
        // decode; one named is refused, since convert writes them as TGA only.
        std::vector<std::string> inputs;
        std::vector<std::string> relative;
        for (size_t i = 0; i < options->inputs.size(); ++i) {
            const bool found = i < options->relative.size() && !options->relative[i].empty();
            if (other[i] && !found) {
                ImageFormat format;
                formatOfBytes(options->inputs[i], &format);
                return usage(options->inputs[i] + " is a " + formatTitle(format) +
                             " file, and convert writes such files as TGA only; this convert " + why);
            }
            if (other[i]) continue;
            inputs.push_back(options->inputs[i]);
            relative.push_back(i < options->relative.size() ? options->relative[i] : std::string());
        }
        options->inputs = std::move(inputs);
        options->relative = std::move(relative);
    }
    const std::string command = side == Side::decode ? "decode" : "encode";
    if (const int status = checkOptionsOfSide(*options, command, why); status != kExitOk)
        return status;
    // Encode's --format names its input's format; convert's named the output's.
    if (side == Side::encode) options->format.clear();
    options->command = command;
    return kExitOk;
}
