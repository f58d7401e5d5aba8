#include <cstdio>

#include "host/result.h"
#include "host/host_records.h"
#include "tool/cli/batch.h"
#include "tool/cli/commands.h"
#include "common/json_text.h"
#include "tool/os/input_files.h"
#include "tool/tga/tga_query.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_header_rules.h"

namespace {

const char* formatName(uint32_t format) {
    return format == TGA_RLE ? "run-length" : "plain";
}

const char* colorOrderName(int32_t order) {
    return order == COLOR_ORDER_PALETTE ? "palette" : "direct";
}

// The query's compression text ("Run Length") in the same lower-case form
// as every other value.
std::string compressionName(const TgaInfo& info) {
    if (info.queryResult != RESULT_OK) return info.facts.runLength() ? "run-length" : "none";
    if (info.compression.empty()) return "none";
    std::string s;
    for (char c : info.compression)
        s += c == ' ' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

std::string queryVerdict(const TgaInfo& info) {
    return info.queryResult == RESULT_OK ? "accepted" : "refused " + quoteResult(info.queryResult);
}

std::string number(uint64_t v) { return std::to_string(v); }

// Text from the file, shown on a terminal: control bytes become '?'.
std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string stampText(const TgaExtension& x) {
    bool any = false;
    for (uint16_t v : x.stamp) any = any || v != 0;
    if (!any) return "";
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", x.stamp[2], x.stamp[0],
                  x.stamp[1], x.stamp[3], x.stamp[4], x.stamp[5]);
    return text;
}

std::string versionText(const TgaExtension& x) {
    if (x.softwareVersion == 0 && (x.softwareLetter == ' ' || x.softwareLetter == 0)) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", x.softwareVersion / 100, x.softwareVersion % 100);
    std::string s = text;
    if (x.softwareLetter > ' ' && x.softwareLetter < 0x7F) s += x.softwareLetter;
    return s;
}

std::string keyColorText(const TgaExtension& x) {
    char text[12];
    std::snprintf(text, sizeof text, "#%08x", static_cast<unsigned>(x.keyColor));
    return text;
}

std::string pair(const uint16_t* v) { return number(v[0]) + "/" + number(v[1]); }

std::string asLines(const std::string& file, const TgaInfo& info) {
    const TgaFacts& f = info.facts;
    std::string s = file + "\n";
    auto line = [&](const char* key, const std::string& value) {
        s += std::string("  ") + key + ": " + value + "\n";
    };
    line("format", formatName(info.format));
    line("width", number(info.width));
    line("height", number(info.height));
    line("bits per pixel", number(info.bitsPerPixel));
    line("image size", info.queryResult == RESULT_OK ? number(info.imageSize) : "none");
    line("decoded bytes", number(decodedBitmapBytes(f)));
    line("compression", compressionName(info));
    line("origin", originName(f));
    line("colour order", colorOrderName(info.colorOrder));
    line("image type", number(f.imageType));
    line("colour-map type", number(f.colorMapType));
    line("colour-map first", number(f.colorMapFirst));
    line("colour-map length", number(f.colorMapLength));
    line("colour-map entry size", number(f.colorMapEntrySize));
    line("id length", number(f.idLength));
    line("attribute bits", number(f.attributeBits()));
    line("file bytes", number(f.fileBytes));
    line("alpha", std::string(alphaName(info.alpha.kind)) + " (" + info.alpha.why + ")");
    line("filter query", queryVerdict(info));
    if (!f.extension) {
        line("extension", "none");
    } else {
        const TgaExtension& x = *f.extension;
        line("extension", "at byte " + number(f.extensionOffset));
        line("  attributes type", number(x.attributesType));
        line("  author", printable(x.authorName));
        for (const std::string& c : x.comments)
            if (!c.empty()) line("  comment", printable(c));
        line("  date and time", stampText(x));
        line("  job", printable(x.jobName));
        line("  job time", number(x.jobTime[0]) + ":" + number(x.jobTime[1]) + ":" +
                               number(x.jobTime[2]));
        line("  software", printable(x.softwareId));
        line("  software version", versionText(x));
        line("  key colour", keyColorText(x));
        line("  pixel aspect ratio", pair(x.aspect));
        line("  gamma", pair(x.gamma));
        line("  colour correction at", number(x.colorCorrectionOffset));
        line("  postage stamp at", number(x.postageStampOffset));
        line("  scan lines at", number(x.scanLineOffset));
    }
    return s;
}

void key(std::string& s, const char* name) {
    s += ", \"";
    s += name;
    s += "\": ";
}

std::string stringOrNull(const std::string& v) { return v.empty() ? "null" : json::quoted(v); }

std::string extensionJson(const TgaFacts& f) {
    if (!f.extension) return "null";
    const TgaExtension& x = *f.extension;
    std::string s = "{\"offset\": " + number(f.extensionOffset);
    key(s, "attributesType");
    s += number(x.attributesType);
    key(s, "authorName");
    s += json::quoted(x.authorName);
    key(s, "comments");
    s += "[";
    for (int i = 0; i < 4; ++i) s += (i ? ", " : "") + json::quoted(x.comments[i]);
    s += "]";
    key(s, "dateTime");
    s += stringOrNull(stampText(x));
    key(s, "jobName");
    s += json::quoted(x.jobName);
    key(s, "jobTime");
    s += "{\"hours\": " + number(x.jobTime[0]) + ", \"minutes\": " + number(x.jobTime[1]) +
         ", \"seconds\": " + number(x.jobTime[2]) + "}";
    key(s, "softwareId");
    s += json::quoted(x.softwareId);
    key(s, "softwareVersion");
    s += stringOrNull(versionText(x));
    key(s, "keyColor");
    s += json::quoted(keyColorText(x));
    key(s, "pixelAspectRatio");
    s += "[" + number(x.aspect[0]) + ", " + number(x.aspect[1]) + "]";
    key(s, "gamma");
    s += "[" + number(x.gamma[0]) + ", " + number(x.gamma[1]) + "]";
    key(s, "colorCorrectionOffset");
    s += number(x.colorCorrectionOffset);
    key(s, "postageStampOffset");
    s += number(x.postageStampOffset);
    key(s, "scanLineOffset");
    s += number(x.scanLineOffset);
    return s + "}";
}

std::string asJson(const std::string& file, const TgaInfo& info) {
    const TgaFacts& f = info.facts;
    std::string s = "{\"file\": " + json::quoted(file);
    key(s, "format");
    s += json::quoted(formatName(info.format));
    key(s, "width");
    s += number(info.width);
    key(s, "height");
    s += number(info.height);
    key(s, "bitsPerPixel");
    s += number(info.bitsPerPixel);
    key(s, "imageSize");
    s += info.queryResult == RESULT_OK ? number(info.imageSize) : "null";
    key(s, "decodedBytes");
    s += number(decodedBitmapBytes(f));
    key(s, "compression");
    s += json::quoted(compressionName(info));
    key(s, "origin");
    s += json::quoted(originName(f));
    key(s, "colorOrder");
    s += json::quoted(colorOrderName(info.colorOrder));
    const std::pair<const char*, uint64_t> header[] = {
        {"imageType", f.imageType},         {"colorMapType", f.colorMapType},
        {"colorMapFirst", f.colorMapFirst}, {"colorMapLength", f.colorMapLength},
        {"colorMapEntrySize", f.colorMapEntrySize}, {"idLength", f.idLength},
        {"attributeBits", f.attributeBits()}, {"fileBytes", f.fileBytes},
    };
    for (const auto& [name, value] : header) {
        key(s, name);
        s += number(value);
    }
    key(s, "alpha");
    s += json::quoted(alphaName(info.alpha.kind));
    key(s, "filterQuery");
    s += json::quoted(info.queryResult == RESULT_OK ? "accepted" : "refused");
    key(s, "filterResult");
    s += std::to_string(info.queryResult);
    key(s, "extension");
    s += extensionJson(f);
    key(s, "warnings");
    s += "[";
    for (size_t i = 0; i < f.warnings.size(); ++i) s += (i ? ", " : "") + json::quoted(f.warnings[i]);
    return s + "]}\n";
}

}  // namespace

int runInfo(const Options& options, const FilterModule& filter) {
    Progress progress(false, "info", options.inputs.size());
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string file = inputLabel(options.inputs[i]);
        FileReport report;
        TgaInfo info;
        std::string error;
        int32_t code = RESULT_OPEN_FAILED;
        InputFile input;
        if (!input.open(options.inputs[i], &error) ||
            !queryTga(filter, input.filterPath(), &info, &error, &code)) {
            report.err = file + ": " + error + "\n";
            if (options.json)
                report.out = "{\"file\": " + json::quoted(file) + ", \"error\": " +
                             json::quoted(error) + ", \"result\": " + std::to_string(code) + "}\n";
            report.status = kExitFailed;
            return report;
        }
        for (const std::string& w : info.facts.warnings) report.err += file + ": warning: " + w + "\n";
        if (options.strict && !info.facts.warnings.empty()) report.status = kExitFailed;
        report.out = options.json ? asJson(file, info) : asLines(file, info);
        return report;
    }, ReportOrder::asGiven);
}
