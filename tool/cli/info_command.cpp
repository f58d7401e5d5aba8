/*
 * Reports what a TGA input holds, as indented text, a single brief line or a JSON object. runInfo
 * opens and queries each input, settles the alpha rule, runs the check when asked, and hands the
 * filled TgaInfo to one of three report builders. The long text and the JSON are built from the
 * same two tables of fields, whose functions give a value in both forms at once, so the two
 * reports cannot drift apart. The builders only return strings; runInfo puts them in a FileReport
 * with the warnings and the exit status, and runBatch collects those.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/result.h"
#include "host/host_records.h"
#include "tool/cli/batch.h"
#include "tool/cli/commands.h"
#include "common/json_text.h"
#include "tool/os/input_files.h"
#include "tool/tga/tga_query.h"
#include "tool/cli/command_line.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_check.h"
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
    // Without an accepted query its compression text is not used; the header facts answer instead,
    // in the same words.
    if (info.queryResult != RESULT_OK) return info.facts.runLength() ? "run-length" : "none";
    if (info.compression.empty()) return "none";
    std::string s;
    // Only A to Z and the space change, whatever the locale: "Run Length" becomes "run-length".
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
    // Bytes from 0x80 up stay, so UTF-8 text survives. A line break becomes '?' too, which keeps a
    // value on its own line of the report.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// The identification field as text: the zero bytes that pad it dropped
// from its end, and what is not printable (nor UTF-8) as \xNN.
std::string idFieldBytes(const TgaFacts& f) {
    // Only zeros at the end go: "AB\0C\0\0" keeps its first four bytes, and a field of nothing but
    // zeros becomes empty.
    std::string bytes = f.idField;
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

std::string escapedText(const std::string& bytes) {
    std::string out;
    // The step is not fixed: a multi-byte UTF-8 sequence is copied whole and skipped in one go,
    // anything else advances by one byte.
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const size_t n = json::utf8SequenceLength(bytes, i);
        if (n > 1) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        // The backslash is escaped as well, so that an escape in the output cannot be confused
        // with the same characters in the file: a literal \x41 comes out as \x5cx41.
        if (n == 1 && c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            // c is unsigned, which keeps this to two digits; a negative char would be widened and
            // print as eight.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
        ++i;
    }
    return out;
}

std::string stampText(const TgaExtension& x) {
    bool any = false;
    // A stamp of nothing but zeros counts as not set and gives an empty string, which maybe()
    // turns into null in JSON.
    for (uint16_t v : x.stamp) any = any || v != 0;
    if (!any) return "";
    char text[40];
    // The stamp holds month, day, year, hour, minute, second, and the year is moved to the front:
    // {3, 9, 2021, 14, 5, 0} gives 2021-03-09T14:05:00. The numbers are not checked for range; six
    // of five digits each still fit the buffer.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", x.stamp[2], x.stamp[0],
                  x.stamp[1], x.stamp[3], x.stamp[4], x.stamp[5]);
    return text;
}

std::string versionText(const TgaExtension& x) {
    // Both parts must be blank to count as absent: version 0 with the letter 'a' is still shown,
    // as 0.00a.
    if (x.softwareVersion == 0 && (x.softwareLetter == ' ' || x.softwareLetter == 0)) return "";
    char text[16];
    // The version is stored times one hundred: 205 with the letter 'b' gives 2.05b.
    std::snprintf(text, sizeof text, "%u.%02u", x.softwareVersion / 100, x.softwareVersion % 100);
    std::string s = text;
    if (x.softwareLetter > ' ' && x.softwareLetter < 0x7F) s += x.softwareLetter;
    return s;
}

// The whole 32-bit value in hex, padded with zeros to eight digits: 0xFF gives #000000ff.
std::string keyColorText(const TgaExtension& x) {
    char text[12];
    std::snprintf(text, sizeof text, "#%08x", static_cast<unsigned>(x.keyColor));
    return text;
}

// A field's value as each report shows it: the text report's lines (one
// for most fields, none or several for a list) and the JSON value.
struct Shown {
    // No strings means no line at all, while one empty string still prints the label with nothing
    // after it.
    std::vector<std::string> text;
    // Finished JSON, inserted as it stands: text must already be quoted and escaped here.
    std::string json;
};

Shown count(uint64_t v) { return {{number(v)}, number(v)}; }
Shown word(const std::string& v) { return {{v}, json::quoted(v)}; }
// Text from the file: shown printable on the terminal, as it is in JSON.
Shown fileText(const std::string& v) { return {{printable(v)}, json::quoted(v)}; }
// Text that may be absent: an empty line, or null.
Shown maybe(const std::string& v) { return {{v}, v.empty() ? "null" : json::quoted(v)}; }
// Reads two numbers from v, so the array behind it must hold at least two: {4, 3} gives 4/3 and
// [4, 3].
Shown pairOf(const uint16_t* v) {
    return {{number(v[0]) + "/" + number(v[1])}, "[" + number(v[0]) + ", " + number(v[1]) + "]"};
}

// One row of a report: the text report's label (null: JSON only), the JSON
// key, and the value.
template <typename Subject>
struct Field {
    const char* label;
    const char* key;
    // A plain function pointer, so the lambdas in the tables cannot capture anything; all they
    // show must come from the subject.
    Shown (*value)(const Subject&);
};

// The order here is the order of both reports. The keys go into JSON unescaped, beside the file,
// extension, warnings and check members added elsewhere, so a new key must differ from those and
// need no escaping.
const Field<TgaInfo> kFields[] = {
    {"format", "format", [](const TgaInfo& i) { return word(formatName(i.format)); }},
    {"width", "width", [](const TgaInfo& i) { return count(i.width); }},
    {"height", "height", [](const TgaInfo& i) { return count(i.height); }},
    {"bits per pixel", "bitsPerPixel", [](const TgaInfo& i) { return count(i.bitsPerPixel); }},
    {"image size", "imageSize",
     [](const TgaInfo& i) {
         // The size is the query's own answer, so it is shown only when the query accepted the
         // file; the decoded bytes below are worked out from the header facts and need no such
         // test.
         return i.queryResult == RESULT_OK ? count(i.imageSize) : Shown{{"none"}, "null"};
     }},
    {"decoded bytes", "decodedBytes", [](const TgaInfo& i) { return count(decodedBitmapBytes(i.facts)); }},
    {"compression", "compression", [](const TgaInfo& i) { return word(compressionName(i)); }},
    {"origin", "origin", [](const TgaInfo& i) { return word(originName(i.facts)); }},
    {"colour order", "colorOrder", [](const TgaInfo& i) { return word(colorOrderName(i.colorOrder)); }},
    {"image type", "imageType", [](const TgaInfo& i) { return count(i.facts.imageType); }},
    {"colour-map type", "colorMapType", [](const TgaInfo& i) { return count(i.facts.colorMapType); }},
    {"colour-map first", "colorMapFirst", [](const TgaInfo& i) { return count(i.facts.colorMapFirst); }},
    {"colour-map length", "colorMapLength", [](const TgaInfo& i) { return count(i.facts.colorMapLength); }},
    {"colour-map entry size", "colorMapEntrySize",
     [](const TgaInfo& i) { return count(i.facts.colorMapEntrySize); }},
    {"id length", "idLength", [](const TgaInfo& i) { return count(i.facts.idLength); }},
    {"id", "idText",
     [](const TgaInfo& i) {
         // The text form escapes what cannot be printed; JSON gets the bytes themselves, less the
         // padding, and leaves escaping to json::quoted.
         const std::string bytes = idFieldBytes(i.facts);
         return Shown{{escapedText(bytes)}, json::quoted(bytes)};
     }},
    {"attribute bits", "attributeBits", [](const TgaInfo& i) { return count(i.facts.attributeBits()); }},
    {"file bytes", "fileBytes", [](const TgaInfo& i) { return count(i.facts.fileBytes); }},
    {"alpha", "alpha",
     [](const TgaInfo& i) {
         // The reason is for people only: JSON carries the bare kind, which a program can compare.
         const std::string kind = alphaName(i.alpha.kind);
         return Shown{{kind + " (" + i.alpha.why + ")"}, json::quoted(kind)};
     }},
    {"filter query", "filterQuery",
     [](const TgaInfo& i) {
         // JSON keeps to two fixed words here, and the result code follows as a number in
         // filterResult.
         return Shown{{queryVerdict(i)}, json::quoted(i.queryResult == RESULT_OK ? "accepted" : "refused")};
     }},
    {nullptr, "filterResult",
     [](const TgaInfo& i) { return Shown{{}, std::to_string(i.queryResult)}; }},
};

// Used only for a file that has an extension area; both callers test for it before they
// dereference it.
const Field<TgaExtension> kExtensionFields[] = {
    {"attributes type", "attributesType", [](const TgaExtension& x) { return count(x.attributesType); }},
    {"author", "authorName", [](const TgaExtension& x) { return fileText(x.authorName); }},
    {"comment", "comments",
     [](const TgaExtension& x) {
         // Every line in JSON; the text report leaves the empty ones out.
         Shown shown{{}, "["};
         // Comments "a", "", "b", "" give two lines of text but four JSON entries, so a line's
         // position is not lost.
         for (int n = 0; n < 4; ++n) {
             if (!x.comments[n].empty()) shown.text.push_back(printable(x.comments[n]));
             shown.json += (n ? ", " : "") + json::quoted(x.comments[n]);
         }
         shown.json += "]";
         return shown;
     }},
    {"date and time", "dateTime", [](const TgaExtension& x) { return maybe(stampText(x)); }},
    {"job", "jobName", [](const TgaExtension& x) { return fileText(x.jobName); }},
    {"job time", "jobTime",
     [](const TgaExtension& x) {
         // The parts are not padded: one hour and five minutes reads 1:5:0.
         return Shown{{number(x.jobTime[0]) + ":" + number(x.jobTime[1]) + ":" + number(x.jobTime[2])},
                      "{\"hours\": " + number(x.jobTime[0]) + ", \"minutes\": " +
                          number(x.jobTime[1]) + ", \"seconds\": " + number(x.jobTime[2]) + "}"};
     }},
    {"software", "softwareId", [](const TgaExtension& x) { return fileText(x.softwareId); }},
    {"software version", "softwareVersion", [](const TgaExtension& x) { return maybe(versionText(x)); }},
    {"key colour", "keyColor", [](const TgaExtension& x) { return word(keyColorText(x)); }},
    {"pixel aspect ratio", "pixelAspectRatio", [](const TgaExtension& x) { return pairOf(x.aspect); }},
    {"gamma", "gamma", [](const TgaExtension& x) { return pairOf(x.gamma); }},
    {"colour correction at", "colorCorrectionOffset",
     [](const TgaExtension& x) { return count(x.colorCorrectionOffset); }},
    {"postage stamp at", "postageStampOffset",
     [](const TgaExtension& x) { return count(x.postageStampOffset); }},
    {"scan lines at", "scanLineOffset", [](const TgaExtension& x) { return count(x.scanLineOffset); }},
};

// Taking the table as an array reference lets the compiler deduce its length, so a row can be
// added without changing a count.
template <typename Subject, size_t N>
void addLines(std::string& s, const char* indent, const Field<Subject> (&fields)[N], const Subject& subject) {
    for (const Field<Subject>& field : fields) {
        if (field.label == nullptr) continue;
        // The loop runs over a member of the temporary that value() returns; binding to the member
        // directly keeps the whole temporary alive until the loop ends.
        for (const std::string& value : field.value(subject).text)
            s += std::string(indent) + field.label + ": " + value + "\n";
    }
}

// Writes a comma before each member, so the caller must already have opened the object and written
// a first member, as asJson does with "file" and "offset".
template <typename Subject, size_t N>
void addMembers(std::string& s, const Field<Subject> (&fields)[N], const Subject& subject) {
    for (const Field<Subject>& field : fields)
        s += std::string(", \"") + field.key + "\": " + field.value(subject).json;
}

std::string asLines(const std::string& file, const TgaInfo& info) {
    const TgaFacts& f = info.facts;
    std::string s = file + "\n";
    addLines(s, "  ", kFields, info);
    if (!f.extension) return s + "  extension: none\n";
    s += "  extension: at byte " + number(f.extensionOffset) + "\n";
    addLines(s, "    ", kExtensionFields, *f.extension);
    return s;
}

// With a check made, the rule's name stands only if the check found that alpha is shown; otherwise
// the answer is "none", whatever the rule said.
const char* shownAlphaName(const TgaInfo& info, const TgaCheck& check) {
    return check.shown.alpha ? alphaName(info.alpha.kind) : "none";
}

// Only damage decides between sound and damaged; conflicts and the note are listed below but do
// not change the verdict.
std::string checkLines(const TgaInfo& info, const TgaCheck& check) {
    std::string s = std::string("  check: ") + (check.damage.empty() ? "sound" : "damaged") + "\n";
    auto line = [&](const char* key, const std::string& value) {
        s += std::string("    ") + key + ": " + value + "\n";
    };
    for (const TgaDamage& d : check.damage) line("damage", d.kind + ": " + d.words);
    line("rows decoded", number(check.rowsDecoded) + " of " + number(info.facts.height));
    line("alpha holds", check.alphaName());
    line("alpha shown", shownAlphaName(info, check));
    for (const std::string& c : check.conflicts) line("conflict", c);
    if (!check.shown.note.empty()) line("note", check.shown.note);
    return s;
}

// Starts with a comma, so it cannot write the first member of an object; checkJson writes "sound"
// by hand for that reason.
void key(std::string& s, const char* name) {
    s += std::string(", \"") + name + "\": ";
}

std::string checkJson(const TgaInfo& info, const TgaCheck& check) {
    std::string s = std::string("{\"sound\": ") + (check.damage.empty() ? "true" : "false");
    key(s, "damage");
    s += "[";
    // The separator goes before each entry but the first, so an empty list comes out as [].
    for (size_t i = 0; i < check.damage.size(); ++i)
        s += (i ? ", " : "") + std::string("{\"kind\": ") + json::quoted(check.damage[i].kind) +
             ", \"words\": " + json::quoted(check.damage[i].words) + "}";
    s += "]";
    key(s, "rowsDecoded");
    s += number(check.rowsDecoded);
    key(s, "alpha");
    s += json::quoted(check.alphaName());
    key(s, "alphaShown");
    s += json::quoted(shownAlphaName(info, check));
    key(s, "conflicts");
    s += "[";
    for (size_t i = 0; i < check.conflicts.size(); ++i)
        s += (i ? ", " : "") + json::quoted(check.conflicts[i]);
    s += "]";
    key(s, "note");
    // Only the JSON half of maybe() is used: an empty note becomes null.
    s += maybe(check.shown.note).json;
    return s + "}";
}

// One line, for listing a folder: name, size, type, depth, origin, alpha,
// storage, and whether the file has a TGA 2.0 footer.
std::string briefLine(const std::string& file, const TgaInfo& info, const TgaCheck* check) {
    // check is null when none was made; the line then shows alpha by the rule alone and gives no
    // verdict.
    const TgaFacts& f = info.facts;
    // The colour map is tested first, so it wins over grey.
    const char* kind = f.mapped() ? "colour-mapped" : f.grey() ? "grey" : "true-colour";
    std::string s = file + ": " + number(f.width) + " x " + number(f.height) + ", " + kind + ", " +
                    number(f.pixelDepth) + "-bit, " + originName(f) + ", alpha " +
                    (check != nullptr ? shownAlphaName(info, *check) : alphaName(info.alpha.kind)) +
                    ", " + (f.runLength() ? "run-length" : "plain") + ", " +
                    (f.hasFooter ? "TGA 2.0" : "no TGA 2.0 footer");
    if (check != nullptr) {
        if (check->damage.empty()) {
            s += ", sound";
        } else {
            s += ", damaged:";
            // Only the kinds of damage are named, to keep the file on one line; the longer reports
            // add the words.
            for (size_t i = 0; i < check->damage.size(); ++i) s += (i ? ", " : " ") + check->damage[i].kind;
        }
    }
    return s + "\n";
}

std::string asJson(const std::string& file, const TgaInfo& info) {
    const TgaFacts& f = info.facts;
    std::string s = "{\"file\": " + json::quoted(file);
    addMembers(s, kFields, info);
    s += ", \"extension\": ";
    if (!f.extension) {
        s += "null";
    } else {
        s += "{\"offset\": " + number(f.extensionOffset);
        addMembers(s, kExtensionFields, *f.extension);
        s += "}";
    }
    s += ", \"warnings\": [";
    for (size_t i = 0; i < f.warnings.size(); ++i) s += (i ? ", " : "") + json::quoted(f.warnings[i]);
    // runInfo inserts the check just before the closing brace and line break, so the text must go
    // on ending in exactly those two characters.
    return s + "]}\n";
}

}  // namespace

int runInfo(const Options& options, const FilterModule& filter) {
    // Refused before an input is opened, so a contradictory command line produces no partial
    // output.
    if (options.brief && options.json)
        return reportUsageError("info", "--brief and --json are two forms of the report: choose one");
    Progress progress(false, "info", options.inputs.size());
    // What the callback changes is local to it, apart from the report it returns; options and
    // filter are shared between inputs and only read.
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string file = inputLabel(options.inputs[i]);
        // JSON escapes the name itself: there it goes as it is.
        const std::string& named = options.inputs[i];
        const std::string jsonFile = named == "-" ? std::string("standard input") : named;
        FileReport report;
        TgaInfo info;
        std::string error;
        // A failed open sets no result code, so this starting value is what JSON then reports.
        int32_t code = RESULT_OPEN_FAILED;
        InputFile input;
        if (!input.open(options.inputs[i], &error) ||
            !queryTga(filter, input, &info, &error, &code)) {
            // The error goes to err in each form of report; JSON also gets an object for the file,
            // so that a program reading the output sees which input failed.
            report.err = file + ": " + error + "\n";
            if (options.json)
                report.out = "{\"file\": " + json::quoted(jsonFile) + ", \"error\": " +
                             json::quoted(error) + ", \"result\": " + std::to_string(code) + "}\n";
            report.status = kExitFailed;
            return report;
        }
        // Must come before the check and the report builders, which take info with its alpha rule
        // filled in.
        info.alpha = alphaRuleFor(info.facts, options.alpha);
        for (const std::string& w : info.facts.warnings) report.err += file + ": warning: " + w + "\n";
        // A warning under --strict changes only the exit status; the report is still made.
        if (options.strict && !info.facts.warnings.empty()) report.status = kExitFailed;
        TgaCheck check;
        if (options.check) {
            // When checkTga itself fails, the file gets an error and no report; damage it finds
            // still gives the full report, with a failing status.
            if (!checkTga(filter, input.filterPath(), info, &check, &error)) {
                report.err += file + ": " + error + "\n";
                report.status = kExitFailed;
                return report;
            }
            if (!check.damage.empty()) report.status = kExitFailed;
        }
        if (options.brief) {
            report.out = briefLine(file, info, options.check ? &check : nullptr);
        } else if (options.json) {
            report.out = asJson(jsonFile, info);
            // Two characters from the end is just before the closing brace, so "warnings": []}
            // becomes "warnings": [], "check": {...}} and the object stays whole.
            if (options.check) report.out.insert(report.out.size() - 2, ", \"check\": " + checkJson(info, check));
        } else {
            report.out = asLines(file, info) + (options.check ? checkLines(info, check) : "");
        }
        return report;
    }, ReportOrder::asGiven);
}
