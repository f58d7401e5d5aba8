// tgafilter: the host tool. It loads the TGA filter module as an imaging
// host does and uses it to describe, decode and write TGA files.

#include <cstdio>
#include <string>
#include <vector>

#include "tool/cli/batch.h"
#include "tool/cli/command_line.h"
#include "tool/cli/commands.h"
#include "tool/cli/input_head.h"
#include "tool/tga/filter_module.h"
#include "tool/os/input_files.h"
#include "tool/cli/input_list.h"
#include "tool/os/platform.h"
#include "tool/os/signals.h"
#include "tool/os/windows_process.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The words of the command line as the system holds them, in UTF-16,
    // wildcards expanded: the C runtime's argv would have lost every name
    // outside the ANSI code page.
    const std::vector<std::string> words = windowsArguments();
    std::vector<char*> wordPointers;
    for (const std::string& word : words) wordPointers.push_back(const_cast<char*>(word.c_str()));
    wordPointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = wordPointers.data();
    setUpStandardStreams();
#endif
    // Before any thread: the umask is read by setting it.
    platform::newFileMode();
    installSignalCleanup();

    Options options;
    switch (parseCommandLine(argc, argv, &options)) {
        case Parsed::done: return kExitOk;
        case Parsed::usageError: return kExitUsage;
        case Parsed::run: break;
    }
    if (const int status = expandFolders(&options); status != kExitOk) return status;
    // Folders that held nothing to take, each said so: nothing is left to do.
    if (options.inputs.empty()) return options.listingFailed ? kExitFailed : kExitOk;

    FilterModule filter;
    std::string error;
    if (!filter.open(options.filterPath, &error)) {
        std::fprintf(stderr, "tgafilter: %s\n", error.c_str());
        return kExitFailed;
    }
    for (const std::string& input : options.inputs) {
        const HeadJudge judge = [&](const uint8_t* head, size_t size) {
            return standardInputRefusal(options, head, size);
        };
        if (input == "-" && !spoolStandardInput(&error, judge)) {
            std::fprintf(stderr, "tgafilter: standard input: %s\n", error.c_str());
            return kExitFailed;
        }
    }
    if (options.command == "convert") {
        if (const int status = resolveConvert(&options); status != kExitOk) return status;
        if (options.inputs.empty()) return options.listingFailed ? kExitFailed : kExitOk;
    }
    const int status = options.command == "info"     ? runInfo(options, filter)
                       : options.command == "decode" ? runDecode(options, filter)
                                                     : runEncode(options, filter);
    // A folder that could not be read fails the batch, once the rest is done.
    return options.listingFailed && status != kExitUsage ? kExitFailed : status;
}
