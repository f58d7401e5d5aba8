/*
 * Reports what the filter says of each TGA file, as indented lines or as one JSON object a file.
 * The batch runner calls the lambda with the index of an input; the lambda asks queryTga and
 * returns a FileReport with the finished text, so nothing is printed here. A file that fails
 * carries its message and failed status in its own report.
 */
#include <cstdio>

#include "host/host_records.h"
#include "tool/batch.h"
#include "tool/commands.h"
#include "common/json_text.h"
#include "tool/load_tga.h"

namespace {

// A value other than the one tested gets the second name, here and in the two helpers below, so an
// unknown code does not show as unknown.
const char* formatName(uint32_t format) {
    return format == TGA_RLE ? "run-length" : "plain";
}

const char* originName(int32_t origin) {
    return origin == ORIGIN_TOP_LEFT ? "top-left" : "bottom-left";
}

const char* colorOrderName(int32_t order) {
    return order == COLOR_ORDER_PALETTE ? "palette" : "direct";
}

std::string compressionName(const TgaInfo& info) {
    return info.compression.empty() ? "none" : info.compression;
}


std::string asLines(const std::string& file, const TgaInfo& info) {
    std::string s = file + "\n";
    auto line = [&](const char* key, const std::string& value) {
        s += std::string("  ") + key + ": " + value + "\n";
    };
    line("format", formatName(info.format));
    line("width", std::to_string(info.width));
    line("height", std::to_string(info.height));
    line("bits per pixel", std::to_string(info.bitsPerPixel));
    line("image size", std::to_string(info.imageSize));
    line("compression", compressionName(info));
    line("origin", originName(info.viewOrigin));
    line("colour order", colorOrderName(info.colorOrder));
    return s;
}

// Texts go through json::quoted and numbers stand bare. Each object ends with a newline, so
// several files give one object a line, not a JSON array.
std::string asJson(const std::string& file, const TgaInfo& info) {
    return "{\"file\": " + json::quoted(file) +
           ", \"format\": " + json::quoted(formatName(info.format)) +
           ", \"width\": " + std::to_string(info.width) +
           ", \"height\": " + std::to_string(info.height) +
           ", \"bitsPerPixel\": " + std::to_string(info.bitsPerPixel) +
           ", \"imageSize\": " + std::to_string(info.imageSize) +
           ", \"compression\": " + json::quoted(compressionName(info)) +
           ", \"origin\": " + json::quoted(originName(info.viewOrigin)) +
           ", \"colorOrder\": " + json::quoted(colorOrderName(info.colorOrder)) + "}\n";
}

}  // namespace

int runInfo(const Options& options, const FilterModule& filter) {
    Progress progress(false, "info", options.inputs.size());
    // The lambda only reads what it captures and keeps the rest in locals, so calls for different
    // files share no state of its own.
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& file = options.inputs[i];
        FileReport report;
        TgaInfo info;
        std::string error;
        if (!queryTga(filter, file, &info, &error)) {
            // The plain message goes to err in both modes. With JSON, out also gets an object with
            // an "error" key, so a failed input still has its line there.
            report.err = file + ": " + error + "\n";
            if (options.json)
                report.out =
                    "{\"file\": " + json::quoted(file) + ", \"error\": " + json::quoted(error) + "}\n";
            report.status = kExitFailed;
            return report;
        }
        report.out = options.json ? asJson(file, info) : asLines(file, info);
        return report;
    });
}
