// Writes the seed inputs of every fuzz target into OUT/<target>/, one file
// each, for libFuzzer to start from.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/seeds.h"

// Gives each target a folder of numbered files holding what seedInputs returns for its name; a
// name seedInputs does not know would leave an empty folder.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    for (const char* target : {"info", "load", "round_trip", "faults", "tool_input"}) {
        const fs::path folder = fs::path(argv[1]) / target;
        fs::create_directories(folder);
        const auto inputs = fuzz::seedInputs(target);
        for (size_t i = 0; i < inputs.size(); ++i) {
            char name[32];
            // Four digits keep names in index order when sorted. A rerun overwrites equal names
            // but leaves higher-numbered files behind.
            std::snprintf(name, sizeof name, "seed-%04zu", i);
            std::ofstream out(folder / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
        }
        std::printf("%s: %zu seeds\n", target, inputs.size());
    }
    return 0;
}
