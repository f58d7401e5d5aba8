#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "host/result.h"
#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/image_files.h"
#include "tool/load_tga.h"
#include "tool/output_file.h"
#include "tool/save_tga.h"

namespace {

bool namedAsTga(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".tga" || ext == ".tpic" || ext == ".icb" || ext == ".vda" || ext == ".vst";
}

// Reads any input the tool takes: TGA through the filter, the others
// through the image library. A file that is none of the others is offered
// to the filter whatever its name.
bool readInput(const FilterModule& filter, const std::string& path, const Options& options,
               Progress* progress, Image* image, FileReport* report, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        *error = "no such file";
        return false;
    }
    if (std::filesystem::is_directory(path, ec)) {
        *error = "is a folder, not a file";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!namedAsTga(path)) {
        if (!readWholeFile(path, &bytes, error)) return false;
        if (looksLikeDecodableImage(bytes)) return decodeImage(bytes, image, error);
    }
    TgaLoad load;
    TgaLoadOptions tgaOptions;
    tgaOptions.storedOrder = options.storedOrder;
    if (!loadTga(filter, path, tgaOptions, progress, &load, error)) {
        // A file not named as TGA that the filter turns away at its header
        // is more likely an image of some other kind.
        const bool refusedAtHeader = load.rows == 0 && load.code != RESULT_OK;
        if (!namedAsTga(path) && refusedAtHeader && !bytes.empty())
            *error = "not an image this tool reads (PNG, JPEG, BMP, GIF, PAM, PPM or TGA)";
        return false;
    }
    if (options.strict && !load.warnings.empty()) {
        *error = "--strict makes a warning a failure; nothing written";
        report->err = loadMessages(path, load);
        return false;
    }
    report->err = loadMessages(path, load);
    *image = std::move(load.image);
    return true;
}

std::string describe(const Image& image, const SaveChoice& choice) {
    return std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
           std::to_string(choice.depth) + "-bit" + (choice.runLength ? ", run-length" : "");
}

}  // namespace

int runEncode(const Options& options, const FilterModule& filter) {
    std::vector<std::string> outputs;
    std::string error;
    if (!planOutputs(options, ".tga", &outputs, &error)) {
        std::fprintf(stderr, "tgafilter: %s\n", error.c_str());
        return kExitFailed;
    }

    Progress progress(!options.quiet && platform::stderrIsTerminal(), "encode",
                      options.inputs.size());
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& input = options.inputs[i];
        const std::string& output = outputs[i];
        FileReport report;
        Image image;
        std::string why;
        if (!readInput(filter, input, options, &progress, &image, &report, &why)) {
            report.err += input + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        SaveChoice choice;
        choice.depth = options.depth != 0 ? options.depth : defaultDepthFor(image);
        choice.runLength = options.runLength;
        choice.extension = !options.noExtension;

        OutputFile file(output);
        std::string notice;
        if (!saveTga(filter, image, choice, file, &progress, &why, &notice) || !file.commit(&why)) {
            report.err += output + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        if (!notice.empty()) report.err += output + ": notice: " + notice + "\n";
        if (!options.quiet)
            report.out = input + " -> " + output + " (" + describe(image, choice) + ")\n";
        return report;
    });
}
