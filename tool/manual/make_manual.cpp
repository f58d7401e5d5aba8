// Writes the manual page and the shell completions into a folder, from the
// same table that makes the help: run by the build, so they cannot fall
// behind the options.
//   tgafilter_manual FOLDER  ->  FOLDER/tgafilter.1, FOLDER/bash/tgafilter,
//                                FOLDER/zsh/_tgafilter

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tgafilter_version.h"
#include "tool/manual/manual.h"

namespace fs = std::filesystem;

namespace {

bool writeText(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tgafilter_manual: %s cannot be written\n", path.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tgafilter_manual FOLDER\n");
        return 64;
    }
    const fs::path folder = argv[1];
    const ToolDocs docs = toolDocs();
    const bool written = writeText(folder / "tgafilter.1", manualPage(docs, TGA_VERSION_TEXT)) &&
                         writeText(folder / "bash" / "tgafilter", bashCompletion(docs)) &&
                         writeText(folder / "zsh" / "_tgafilter", zshCompletion(docs));
    return written ? 0 : 1;
}
