/*
 * Turns the command line into an Options record. parseOptions walks the arguments once, writing
 * each value over the record's default, and fills in the quick-run sizes and the image list only
 * after the last argument. A bad value ends the program through die, while an unknown option
 * prints the usage and returns false, with earlier options already stored in o.
 */
#include "bench/bench_options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "bench/bench_messages.h"

namespace {

// Leaves w and h untouched on failure. Zero is accepted here, because a memory size of 0x0 has a
// meaning; callers that need more check for it.
bool parseSize(const char* text, uint32_t* w, uint32_t* h) {
    unsigned a = 0, b = 0;
    char x = 0, extra = 0;
    // Exactly three conversions must succeed: 640x480 gives three, 640 gives one, and 640x480k
    // gives four because the last %c catches the trailing character.
    if (std::sscanf(text, "%u%c%u%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X'))
        return false;
    *w = a;
    *h = b;
    return true;
}

void usage() {
    std::printf(
        "usage: tgabench [options]\n"
        "  --size WxH          image size (default 8192x8192)\n"
        "  --reps N            repetitions per figure, median taken (default 5)\n"
        "  --quick             small images, one repetition: a check that it all still runs\n"
        "  --json              print the results as JSON instead of tables\n"
        "  --images LIST       comma-separated subset of photo24,sprite32,mapped8,hicolor16\n"
        "  --only load|save    measure only loads or only saves\n"
        "  --no-peers          leave out stb and Pillow\n"
        "  --memory-size WxH   the run-heavy 32-bit image whose load memory is measured\n"
        "                      (default 16000x16000; 0x0 leaves it out)\n"
        "  --buffer N          the load request's bufferSize (default 65536), also the\n"
        "                      read() limit's piece size\n"
        "  --dir PATH          RAM-backed folder for the files (default /dev/shm)\n"
        "  --python PATH       interpreter for bench/pillow_bench.py (default /usr/bin/python3)\n");
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& o) {
    bool sizeGiven = false, repsGiven = false, memoryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not take it for an option. It must be called
        // just once per option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) die("%s wants a value", a.c_str());
            return argv[++i];
        };
        if (a == "--size") {
            // A TGA header stores width and height in 16 bits each, hence the upper bound.
            if (!parseSize(value(), &o.width, &o.height) || o.width == 0 || o.height == 0 ||
                o.width > 65535 || o.height > 65535)
                die("--size wants WxH, each 1 to 65535");
            sizeGiven = true;
        } else if (a == "--reps") {
            // atoi gives 0 for text that does not start with a number, so the check below refuses
            // that too.
            o.reps = std::atoi(value());
            if (o.reps < 1) die("--reps wants a positive count");
            repsGiven = true;
        } else if (a == "--quick") {
            o.quick = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--no-peers") {
            o.peers = false;
        } else if (a == "--only") {
            const std::string what = value();
            // Both sides start switched on, so choosing one means switching the other off.
            if (what == "load") o.saves = false;
            else if (what == "save") o.loads = false;
            else die("--only wants load or save");
        } else if (a == "--images") {
            std::stringstream list(value());
            std::string name;
            while (std::getline(list, name, ',')) {
                // The list keeps the order given, and a name given twice is stored twice.
                const ImageKindInfo* k = findImageKind(name.c_str());
                if (k == nullptr) die("no image called %s", name.c_str());
                o.images.push_back(k);
            }
        } else if (a == "--memory-size") {
            if (!parseSize(value(), &o.memoryWidth, &o.memoryHeight) || o.memoryWidth > 65535 ||
                o.memoryHeight > 65535)
                die("--memory-size wants WxH, each up to 65535");
            memoryGiven = true;
        } else if (a == "--buffer") {
            // Base 0 also takes hexadecimal, so 65536 and 0x10000 mean the same. Text without a
            // number gives 0 and is refused.
            o.bufferSize = static_cast<uint32_t>(std::strtoul(value(), nullptr, 0));
            if (o.bufferSize == 0) die("--buffer wants a positive size");
        } else if (a == "--dir") {
            o.dir = value();
        } else if (a == "--python") {
            o.python = value();
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            usage();
            return false;
        }
    }
    // Done after the loop so that an explicit value wins wherever it stands: --quick --size
    // 100x100 and the reverse order both keep 100x100.
    if (o.quick) {
        if (!sizeGiven) o.width = 640, o.height = 480;
        if (!repsGiven) o.reps = 1;
        if (!memoryGiven) o.memoryWidth = 1024, o.memoryHeight = 1024;
    }
    // No selection means all kinds, in table order. The stored pointers refer to the static table,
    // so they outlast the options.
    if (o.images.empty())
        for (const ImageKindInfo& k : imageKinds()) o.images.push_back(&k);
    return true;
}
