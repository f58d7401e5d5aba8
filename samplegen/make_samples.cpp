// Writes the sample set into a folder: tgasamples OUTDIR

#include <cstdio>
#include <string>

#include "samplegen/sample_set.h"

// Exit codes separate a wrong argument count (2) from a file that could not be written (1). The
// first failure ends the run; samples written before it stay.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tgasamples OUTDIR\n");
        return 2;
    }
    for (const Sample& s : makeSampleSet()) {
        const std::string path = std::string(argv[1]) + "/" + s.name;
        // Binary mode, since text mode may translate 0x0A bytes on some platforms.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(s.file.data(), 1, s.file.size(), f) != s.file.size()) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            if (f) std::fclose(f);
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
