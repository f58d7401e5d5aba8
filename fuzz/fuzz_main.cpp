// Replays inputs through one fuzz target without libFuzzer: the seeds made
// in code (--seeds), and every file of the folders or the files named. A
// broken invariant aborts, so a replay that ends has found nothing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void replay(const std::vector<uint8_t>& input, const std::string& what) {
    std::fprintf(stderr, "replay %s (%zu bytes)\n", what.c_str(), input.size());
    // A block of exactly the input's size, so that a read past it is caught.
    uint8_t* copy = new uint8_t[input.size() ? input.size() : 1];
    if (!input.empty()) std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    delete[] copy;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    size_t seeds = 0, files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seeds") {
            const auto inputs = fuzz::seedInputs(TGA_FUZZ_TARGET);
            for (size_t k = 0; k < inputs.size(); ++k) replay(inputs[k], "seed " + std::to_string(k));
            seeds += inputs.size();
            continue;
        }
        const fs::path path(arg);
        if (fs::is_directory(path)) {
            std::vector<fs::path> entries;
            for (const auto& e : fs::directory_iterator(path))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') entries.push_back(e.path());
            std::sort(entries.begin(), entries.end());
            for (const auto& e : entries) replay(readFile(e), e.string());
            files += entries.size();
        } else if (fs::is_regular_file(path)) {
            replay(readFile(path), path.string());
            ++files;
        } else {
            std::fprintf(stderr, "%s: no such file or folder, skipped\n", arg.c_str());
        }
    }
    std::printf("%s: %zu seeds and %zu files replayed, no invariant broken\n", TGA_FUZZ_TARGET, seeds, files);
    return 0;
}
