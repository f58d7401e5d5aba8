#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/image_files.h"
#include "tool/load_tga.h"
#include "tool/output_file.h"
#include "tool/tga_recovered.h"

int runDecode(const Options& options, const FilterModule& filter) {
    std::vector<std::string> outputs;
    std::string error;
    if (!planOutputs(options, ".png", &outputs, &error)) {
        std::fprintf(stderr, "tgafilter: %s\n", error.c_str());
        return kExitFailed;
    }
    std::vector<ImageKind> kinds(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!outputKindFor(outputs[i], &kinds[i])) {
            std::fprintf(stderr, "tgafilter: %s: the output name must end in %s\n",
                         outputs[i].c_str(), writableExtensions().c_str());
            return kExitUsage;
        }
    }

    Progress progress(!options.quiet && platform::stderrIsTerminal(), "decode",
                      options.inputs.size());
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& input = options.inputs[i];
        const std::string& output = outputs[i];
        FileReport report;
        TgaLoad load;
        std::string why;
        TgaLoadOptions tgaOptions;
        tgaOptions.keepPartial = options.keepPartial;
        tgaOptions.storedOrder = options.storedOrder;
        if (!loadTga(filter, input, tgaOptions, &progress, &load, &why)) {
            report.err = input + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        if (options.strict && !load.warnings.empty()) {
            report.err = strictFailure(input, load);
            report.status = kExitFailed;
            return report;
        }
        report.err = loadMessages(input, load);
        const bool keepsAlpha = kinds[i] == ImageKind::png || kinds[i] == ImageKind::pam ||
                                kinds[i] == ImageKind::bmp;
        if (!keepsAlpha && load.image.hasAlpha())
            report.err += output + ": notice: alpha dropped (" + formatName(kinds[i]) +
                          " has none)\n";
        OutputFile file(output);
        progress.step(input, uint64_t(load.image.width) * load.image.height, "writing the output");
        const std::vector<uint8_t> bytes =
            load.partial ? encodeRecovered(load, kinds[i], options.writeOptions, &why)
                         : encodeImage(load.image, kinds[i], options.writeOptions, &why);
        if (bytes.empty() || !file.write(bytes, &why) || !file.commit(&why)) {
            report.err += output + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        if (load.partial) {
            report.err += input + ": " + load.damage + "; recovered " +
                         std::to_string(load.rowsDecoded) + " of " + std::to_string(load.rows) +
                         " rows into " + output + ", the rest left transparent\n";
            report.status = kExitRecovered;
        } else if (!options.quiet) {
            report.out = input + " -> " + output + "\n";
        }
        return report;
    });
}
