// tgabench: how fast the filter moves pixels through the kernel stand-in,
// against stb_image / stb_image_write and Pillow on the same files, and
// against read(), write() and memcpy of the same bytes, all in one run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_images.h"
#include "bench/bench_limits.h"
#include "bench/stb_peers.h"

extern char** environ;

namespace {

constexpr double kNone = -1.0;  // a figure not measured

struct Options {
    uint32_t width = 8192;
    uint32_t height = 8192;
    int reps = 5;
    bool quick = false;
    bool json = false;
    bool peers = true;
    bool loads = true;
    bool saves = true;
    uint32_t memoryWidth = 16000;
    uint32_t memoryHeight = 16000;
    uint32_t bufferSize = 65536;
    std::string dir = "/dev/shm";
    std::string python = "/usr/bin/python3";
    std::vector<const ImageKindInfo*> images;
};

struct LoadRow {
    std::string file;
    std::string image;
    bool runLength = false;
    uint64_t pixelBytes = 0;
    uint64_t fileBytes = 0;
    double filter = kNone, stb = kNone, pillow = kNone, read = kNone, memcpy = kNone;
    bool pillowMapped = false;  // Pillow mapped the file: its figure reads no pixel
};

struct SaveRow {
    std::string file;
    std::string image;
    bool runLength = false;
    uint64_t pixelBytes = 0;
    uint64_t fileBytes = 0;
    double filter = kNone, stb = kNone, pillow = kNone, write = kNone, memcpy = kNone;
};

struct MemoryRow {
    std::string file;
    uint32_t width = 0, height = 0;
    uint64_t fileBytes = 0;
    uint64_t filterHostPeak = 0;   // most bytes live in hostAlloc blocks
    int64_t filterRss = -1;        // RSS high-water mark above the RSS before
    uint64_t stbPeak = 0;          // most bytes live in stb's allocations
    int64_t stbRss = -1;
};

struct Results {
    std::vector<LoadRow> loads;
    std::vector<SaveRow> saves;
    std::vector<MemoryRow> memory;
    std::string pillowVersion;
    std::vector<std::string> notes;
};

[[noreturn]] void die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "tgabench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::exit(1);
}

bool g_quiet = false;

void progress(const char* format, ...) {
    if (g_quiet) return;
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "tgabench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    if (v.empty()) return kNone;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mbps(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : kNone;
}

// Runs body reps times; body times its own measured part and returns the
// seconds, so that set-up and checks stay outside the figure.
template <typename Body>
double medianSeconds(int reps, Body body) {
    std::vector<double> seconds;
    for (int i = 0; i < reps; ++i) seconds.push_back(body(i));
    return median(seconds);
}

bool parseSize(const char* text, uint32_t* w, uint32_t* h) {
    unsigned a = 0, b = 0;
    char x = 0, extra = 0;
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

bool parseOptions(int argc, char** argv, Options& o) {
    bool sizeGiven = false, repsGiven = false, memoryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) die("%s wants a value", a.c_str());
            return argv[++i];
        };
        if (a == "--size") {
            if (!parseSize(value(), &o.width, &o.height) || o.width == 0 || o.height == 0 ||
                o.width > 65535 || o.height > 65535)
                die("--size wants WxH, each 1 to 65535");
            sizeGiven = true;
        } else if (a == "--reps") {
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
            if (what == "load") o.saves = false;
            else if (what == "save") o.loads = false;
            else die("--only wants load or save");
        } else if (a == "--images") {
            std::stringstream list(value());
            std::string name;
            while (std::getline(list, name, ',')) {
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
    if (o.quick) {
        if (!sizeGiven) o.width = 640, o.height = 480;
        if (!repsGiven) o.reps = 1;
        if (!memoryGiven) o.memoryWidth = 1024, o.memoryHeight = 1024;
    }
    if (o.images.empty())
        for (const ImageKindInfo& k : imageKinds()) o.images.push_back(&k);
    return true;
}

// ---- The process's memory ----------------------------------------------

int64_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return -1;
}

// Starts a fresh high-water mark; returns the RSS that it starts from (kB).
int64_t resetHighWater() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    if (!clear) return -1;
    return statusKilobytes("VmRSS");
}

int64_t highWaterAbove(int64_t startKb) {
    const int64_t hwm = statusKilobytes("VmHWM");
    if (startKb < 0 || hwm < 0) return -1;
    return (hwm - startKb) * 1024;
}

// ---- Files -----------------------------------------------------------------

struct Workspace {
    std::string dir;
    std::vector<std::string> made;

    std::string path(const std::string& name) {
        const std::string p = dir + "/" + name;
        if (std::find(made.begin(), made.end(), p) == made.end()) made.push_back(p);
        return p;
    }
    void remove(const std::string& p) {
        ::unlink(p.c_str());
        made.erase(std::remove(made.begin(), made.end(), p), made.end());
    }
    void clear() {
        for (const std::string& p : made) ::unlink(p.c_str());
        made.clear();
    }
};

Workspace* g_workspace = nullptr;

// Also runs from die(), through atexit, while main's workspace still exists.
void cleanUp() {
    if (g_workspace == nullptr) return;
    g_workspace->clear();
    ::rmdir(g_workspace->dir.c_str());
}

uint64_t fileSize(const std::string& p) {
    struct stat info;
    return ::stat(p.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool sameFiles(const std::string& a, const std::string& b) {
    uint8_t *x = nullptr, *y = nullptr;
    uint64_t nx = 0, ny = 0;
    const bool ok = slurpFile(a.c_str(), &x, &nx) && slurpFile(b.c_str(), &y, &ny) && nx == ny &&
                    std::memcmp(x, y, static_cast<size_t>(nx)) == 0;
    std::free(x);
    std::free(y);
    return ok;
}

// ---- Pillow ----------------------------------------------------------------

// One Python process for the whole run, asked for one repetition at a time
// between the benchmark's own, so that Pillow's figures share their moments.
struct Pillow {
    bool available = false;
    std::string version;
    pid_t child = -1;
    FILE* requests = nullptr;
    FILE* answers = nullptr;
};

Pillow g_pillow;

std::string scriptPath() {
    const char* fromEnv = std::getenv("TGABENCH_PILLOW_SCRIPT");
    return fromEnv != nullptr ? fromEnv : TGABENCH_PILLOW_SCRIPT;
}

bool readLine(FILE* in, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
    return c != EOF || !line->empty();
}

void startPillow(const Options& o, Results& results) {
    std::vector<std::string> args = {o.python, scriptPath()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    const int spawned = posix_spawn(&g_pillow.child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        results.notes.push_back("Pillow not run: cannot start " + o.python);
        return;
    }
    g_pillow.requests = ::fdopen(toChild[1], "w");
    g_pillow.answers = ::fdopen(fromChild[0], "r");

    std::string line;
    if (readLine(g_pillow.answers, &line) && line.compare(0, 7, "pillow ") == 0) {
        g_pillow.available = true;
        g_pillow.version = line.substr(7);
        return;
    }
    int status = 0;
    ::waitpid(g_pillow.child, &status, 0);
    g_pillow.child = -1;
    std::fclose(g_pillow.requests);
    std::fclose(g_pillow.answers);
    g_pillow.requests = g_pillow.answers = nullptr;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        results.notes.push_back("Pillow not available through " + o.python);
        return;
    }
    die("%s %s did not start (status %d)", o.python.c_str(), scriptPath().c_str(), status);
}

// The seconds of one request.
double askPillow(const std::string& request, bool* mapped = nullptr) {
    std::fprintf(g_pillow.requests, "%s\n", request.c_str());
    std::fflush(g_pillow.requests);
    std::string line;
    if (!readLine(g_pillow.answers, &line)) die("%s ended during \"%s\"", scriptPath().c_str(), request.c_str());
    if (line.compare(0, 3, "ok ") != 0) die("%s: %s", scriptPath().c_str(), line.c_str());
    if (mapped != nullptr) *mapped = line.find(" mapped") != std::string::npos;
    return std::atof(line.c_str() + 3);
}

void stopPillow() {
    if (g_pillow.child < 0) return;
    std::fclose(g_pillow.requests);
    std::fclose(g_pillow.answers);
    int status = 0;
    ::waitpid(g_pillow.child, &status, 0);
    g_pillow.child = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("%s failed (status %d)", scriptPath().c_str(), status);
}

// ---- One image ---------------------------------------------------------------

struct Image {
    const ImageKindInfo* kind;
    uint32_t width, height;
    uint32_t pixelBytesEach;
    uint32_t rowBytes;
    uint64_t pixelBytes;
    uint8_t* pixels;  // file order: the bottom row first
    ImageGenerator generator;

    Image(const ImageKindInfo* k, uint32_t w, uint32_t h)
        : kind(k), width(w), height(h), generator(k->kind, w, h) {
        pixelBytesEach = static_cast<uint32_t>(k->bitsPerPixel) / 8;
        rowBytes = w * pixelBytesEach;
        pixelBytes = static_cast<uint64_t>(rowBytes) * h;
        pixels = static_cast<uint8_t*>(std::aligned_alloc(64, (pixelBytes + 63) / 64 * 64));
        if (pixels == nullptr) die("no memory for a %ux%u image", w, h);
        for (uint32_t y = 0; y < h; ++y) generator.row(y, pixels + static_cast<size_t>(y) * rowBytes);
    }
    ~Image() { std::free(pixels); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    SaveSource source() const {
        SaveSource s;
        s.width = width;
        s.height = height;
        s.bitsPerPixel = kind->bitsPerPixel;
        s.rows = PixelRows{pixels, rowBytes};
        s.palette = kind->kind == ImageKind::Mapped8 ? generator.palette() : nullptr;
        return s;
    }
    // stb's pixel for this image: what a program hands stbi_write_tga.
    int stbComp() const { return static_cast<int>(pixelBytesEach); }
    uint32_t headerBytes() const { return kind->kind == ImageKind::Mapped8 ? 18 + 768 : 18; }
};

// stb turns BGR(A) into RGB(A) and stores the top row first; a colour-mapped
// file comes out as RGB through the map.
bool stbMatches(const Image& im, const unsigned char* got, int w, int h, int comp) {
    if (w != static_cast<int>(im.width) || h != static_cast<int>(im.height)) return false;
    const uint8_t* map = im.generator.palette();
    for (uint32_t y = 0; y < im.height; ++y) {
        const uint8_t* file = im.pixels + static_cast<size_t>(im.height - 1 - y) * im.rowBytes;
        const unsigned char* row = got + static_cast<size_t>(y) * im.width * comp;
        for (uint32_t x = 0; x < im.width; ++x) {
            const unsigned char* p = row + static_cast<size_t>(x) * comp;
            switch (im.kind->kind) {
                case ImageKind::Photo24:
                case ImageKind::Sprite32: {
                    const uint8_t* q = file + static_cast<size_t>(x) * im.pixelBytesEach;
                    if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0]) return false;
                    if (comp == 4 && p[3] != q[3]) return false;
                    break;
                }
                case ImageKind::Mapped8: {
                    const uint8_t* e = map + 4 * file[x];
                    if (comp != 3 || p[0] != e[2] || p[1] != e[1] || p[2] != e[0]) return false;
                    break;
                }
                case ImageKind::HiColor16:
                    return comp == 3;  // stb widens 5-5-5 by its own rule
            }
        }
    }
    return true;
}

void measureImage(const Options& o, Workspace& ws, const ImageKindInfo* kind, Results& results) {
    progress("%s %ux%u: making the image", kind->name, o.width, o.height);
    const Image im(kind, o.width, o.height);
    const SaveSource source = im.source();
    const PixelRows expected{im.pixels, im.rowBytes};
    const uint8_t* palette = source.palette;

    struct Variant {
        bool runLength;
        std::string input, filterOut, stbOut, pillowOut, limitOut;
    };
    Variant variants[2];
    for (int v = 0; v < 2; ++v) {
        const std::string base = std::string(kind->name) + (v ? "-rle" : "");
        variants[v].runLength = v == 1;
        variants[v].input = ws.path(base + ".tga");
        variants[v].filterOut = ws.path("saved-" + base + ".tga");
        variants[v].stbOut = ws.path("stb-" + base + ".tga");
        variants[v].pillowOut = ws.path("pillow-" + base + ".tga");
        variants[v].limitOut = ws.path("write-" + base + ".tga");
    }

    // The files under test come from the filter itself; every load below
    // checks them row by row against the image.
    for (const Variant& v : variants) {
        const int32_t r = filterSave(v.input.c_str(), source, v.runLength);
        if (r != 1) die("fltSave of %s returned %d", v.input.c_str(), r);
        const LoadOutcome check = filterLoad(v.input.c_str(), im.width, im.height,
                                             kind->bitsPerPixel, o.bufferSize, &expected, palette);
        if (check.result != 1 || check.rows != im.height || !check.matched)
            die("fltLoad of %s: result %d, %u rows, %s", v.input.c_str(), check.result, check.rows,
                check.matched ? "rows as saved" : "rows differ from the image");
    }

    // Each repetition takes every figure once, so that the filter and what
    // it is held against see the same moment of a busy machine.
    std::vector<LoadRow> loadRows(2);
    std::vector<SaveRow> saveRows(2);
    for (int vi = 0; vi < 2; ++vi) {
        const Variant& v = variants[vi];
        for (auto* r : {&loadRows[vi].file, &saveRows[vi].file})
            *r = kind->name + std::string(v.runLength ? "-rle.tga" : ".tga");
        loadRows[vi].image = saveRows[vi].image = kind->name;
        loadRows[vi].runLength = saveRows[vi].runLength = v.runLength;
        loadRows[vi].pixelBytes = saveRows[vi].pixelBytes = im.pixelBytes;
        loadRows[vi].fileBytes = saveRows[vi].fileBytes = fileSize(v.input);
    }

    {
        uint8_t* copy =
            static_cast<uint8_t*>(std::aligned_alloc(64, (im.pixelBytes + 63) / 64 * 64));
        if (copy == nullptr) die("no memory for the memcpy limit");
        std::memset(copy, 0, static_cast<size_t>(im.pixelBytes));
        const double seconds = medianSeconds(o.reps, [&](int) {
            const double t = now();
            std::memcpy(copy, im.pixels, static_cast<size_t>(im.pixelBytes));
            return now() - t;
        });
        std::free(copy);
        for (int vi = 0; vi < 2; ++vi)
            loadRows[vi].memcpy = saveRows[vi].memcpy = mbps(im.pixelBytes, seconds);
    }

    if (o.loads) {
        progress("%s: loads", kind->name);
        uint8_t* readBuffer =
            static_cast<uint8_t*>(std::aligned_alloc(64, (o.bufferSize + 63) / 64 * 64));
        if (readBuffer == nullptr) die("no memory for the read() limit");
        std::vector<double> filter[2], read[2], stb[2], pillow[2];
        for (int rep = 0; rep < o.reps; ++rep) {
            for (int vi = 0; vi < 2; ++vi) {
                const Variant& v = variants[vi];
                if (o.peers && g_pillow.available) {
                    bool mapped = false;
                    pillow[vi].push_back(askPillow("load " + v.input, &mapped));
                    if (mapped) loadRows[vi].pillowMapped = true;
                }

                double t = now();
                const LoadOutcome got = filterLoad(v.input.c_str(), im.width, im.height,
                                                   kind->bitsPerPixel, o.bufferSize, nullptr, nullptr);
                filter[vi].push_back(now() - t);
                if (got.result != 1 || got.rows != im.height)
                    die("fltLoad of %s failed", v.input.c_str());

                t = now();
                const int64_t n = readWholeFile(v.input.c_str(), readBuffer, o.bufferSize);
                read[vi].push_back(now() - t);
                if (n != static_cast<int64_t>(loadRows[vi].fileBytes))
                    die("read() of %s failed", v.input.c_str());

                if (!o.peers) continue;
                int w = 0, h = 0, comp = 0;
                t = now();
                unsigned char* pixels = peerStbLoad(v.input.c_str(), &w, &h, &comp);
                stb[vi].push_back(now() - t);
                if (pixels == nullptr) die("stbi_load of %s failed", v.input.c_str());
                if (rep == 0 && !stbMatches(im, pixels, w, h, comp))
                    die("stbi_load of %s gives other pixels than the image", v.input.c_str());
                peerStbFree(pixels);
            }
        }
        std::free(readBuffer);
        for (int vi = 0; vi < 2; ++vi) {
            loadRows[vi].filter = mbps(im.pixelBytes, median(filter[vi]));
            loadRows[vi].read = mbps(im.pixelBytes, median(read[vi]));
            if (o.peers) loadRows[vi].stb = mbps(im.pixelBytes, median(stb[vi]));
            loadRows[vi].pillow = mbps(im.pixelBytes, median(pillow[vi]));
        }
    }

    if (o.saves) {
        progress("%s: saves", kind->name);
        uint8_t* bytes[2] = {nullptr, nullptr};
        uint64_t size[2] = {0, 0};
        for (int vi = 0; vi < 2; ++vi)
            if (!slurpFile(variants[vi].input.c_str(), &bytes[vi], &size[vi]))
                die("cannot read back %s", variants[vi].input.c_str());
        const uint32_t header = im.headerBytes();
        std::vector<double> filter[2], write[2], stb[2], pillow[2];
        for (int rep = 0; rep < o.reps; ++rep) {
            for (int vi = 0; vi < 2; ++vi) {
                const Variant& v = variants[vi];
                if (o.peers && g_pillow.available) {
                    // Pillow saves what it loads from the plain file; it
                    // writes no 5-5-5 TGA, so two-byte pixels go as LA.
                    const std::string how = std::string(v.runLength ? "rle" : "plain") +
                                            (kind->kind == ImageKind::HiColor16 ? "-la" : "");
                    pillow[vi].push_back(
                        askPillow("save " + variants[0].input + " " + v.pillowOut + " " + how));
                }

                double t = now();
                const int32_t r = filterSave(v.filterOut.c_str(), source, v.runLength);
                filter[vi].push_back(now() - t);
                if (r != 1) die("fltSave of %s returned %d", v.filterOut.c_str(), r);

                // The pixel data in as many pieces as the image has rows.
                const uint32_t piece =
                    static_cast<uint32_t>((size[vi] - header + im.height - 1) / im.height);
                t = now();
                const bool ok = writeInPieces(v.limitOut.c_str(), bytes[vi], size[vi], header, piece);
                write[vi].push_back(now() - t);
                if (!ok) die("write() of %s failed", v.limitOut.c_str());

                if (!o.peers) continue;
                t = now();
                const int done = peerStbWrite(v.stbOut.c_str(), static_cast<int>(im.width),
                                              static_cast<int>(im.height), im.stbComp(), im.pixels,
                                              v.runLength ? 1 : 0);
                stb[vi].push_back(now() - t);
                if (!done) die("stbi_write_tga of %s failed", v.stbOut.c_str());
            }
        }
        for (int vi = 0; vi < 2; ++vi) {
            const Variant& v = variants[vi];
            std::free(bytes[vi]);
            if (!sameFiles(v.filterOut, v.input))
                die("fltSave wrote %s unlike the same save before", v.filterOut.c_str());
            saveRows[vi].fileBytes = fileSize(v.filterOut);
            saveRows[vi].filter = mbps(im.pixelBytes, median(filter[vi]));
            saveRows[vi].write = mbps(im.pixelBytes, median(write[vi]));
            if (o.peers) saveRows[vi].stb = mbps(im.pixelBytes, median(stb[vi]));
            saveRows[vi].pillow = mbps(im.pixelBytes, median(pillow[vi]));
            ws.remove(v.limitOut);
            ws.remove(v.stbOut);
        }
    }

    if (o.peers && g_pillow.available) askPillow("forget");

    for (Variant& v : variants) {
        ws.remove(v.input);
        ws.remove(v.filterOut);
        ws.remove(v.stbOut);
        ws.remove(v.pillowOut);
    }
    if (o.loads) results.loads.insert(results.loads.end(), loadRows.begin(), loadRows.end());
    if (o.saves) results.saves.insert(results.saves.end(), saveRows.begin(), saveRows.end());
}

// The memory that one load adds: the filter holds a row and an input buffer
// whatever the height, a whole-image decoder the whole image.
void measureMemory(const Options& o, Workspace& ws, Results& results) {
    const ImageKindInfo* kind = findImageKind("sprite32");
    const ImageGenerator generator(kind->kind, o.memoryWidth, o.memoryHeight);
    SaveSource source;
    source.width = o.memoryWidth;
    source.height = o.memoryHeight;
    source.bitsPerPixel = kind->bitsPerPixel;
    source.generator = &generator;

    for (bool runLength : {true, false}) {
        MemoryRow row;
        row.file = std::string(kind->name) + (runLength ? "-rle" : "") + "-" +
                   std::to_string(o.memoryWidth) + "x" + std::to_string(o.memoryHeight) + ".tga";
        row.width = o.memoryWidth;
        row.height = o.memoryHeight;
        const std::string path = ws.path(row.file);
        progress("%s: memory of one load", row.file.c_str());
        if (filterSave(path.c_str(), source, runLength) != 1) die("fltSave of %s failed", path.c_str());
        row.fileBytes = fileSize(path);

        // Once for the RSS, once traced for the blocks: the trace's own
        // memory must not count as the load's.
        const int64_t before = resetHighWater();
        LoadOutcome got = filterLoad(path.c_str(), o.memoryWidth, o.memoryHeight,
                                     kind->bitsPerPixel, o.bufferSize, nullptr, nullptr);
        row.filterRss = highWaterAbove(before);
        if (got.result != 1 || got.rows != o.memoryHeight) die("fltLoad of %s failed", path.c_str());
        startHostTrace();
        got = filterLoad(path.c_str(), o.memoryWidth, o.memoryHeight, kind->bitsPerPixel,
                         o.bufferSize, nullptr, nullptr);
        const HostMemory host = finishHostTrace();
        if (got.result != 1 || got.rows != o.memoryHeight) die("fltLoad of %s failed", path.c_str());
        row.filterHostPeak = host.peakLiveBytes;

        if (o.peers) {
            int w = 0, h = 0, comp = 0;
            const int64_t stbBefore = resetHighWater();
            peerStbResetPeak();
            unsigned char* pixels = peerStbLoad(path.c_str(), &w, &h, &comp);
            row.stbRss = highWaterAbove(stbBefore);
            row.stbPeak = peerStbPeak();
            if (pixels == nullptr) {
                results.notes.push_back("stbi_load of " + row.file + " failed: " +
                                        peerStbFailure());
                row.stbPeak = 0;
            }
            peerStbFree(pixels);
        }
        ws.remove(path);
        results.memory.push_back(row);
    }
}

// ---- Report ------------------------------------------------------------------

struct Goal {
    std::string what;
    std::string file;
    double ratio;
    double target;
    bool met;
};

double fasterOf(double a, double b) { return std::max(a, b); }

std::vector<Goal> goals(const Results& r) {
    std::vector<Goal> g;
    auto add = [&](const std::string& what, const std::string& file, double num, double den,
                   double target) {
        if (num <= 0 || den <= 0) return;
        const double ratio = num / den;
        g.push_back({what, file, ratio, target, ratio >= target});
    };
    for (const LoadRow& l : r.loads) {
        if (!l.runLength) add("plain fltLoad / read()", l.file, l.filter, l.read, 0.8);
        else add("RLE fltLoad / faster peer", l.file, l.filter, fasterOf(l.stb, l.pillow), 2.0);
    }
    for (const SaveRow& s : r.saves) {
        if (!s.runLength) add("plain fltSave / write()", s.file, s.filter, s.write, 0.7);
        else add("RLE fltSave / faster peer", s.file, s.filter, fasterOf(s.stb, s.pillow), 2.0);
    }
    return g;
}

std::string figure(double v) {
    if (v < 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", v);
    return b;
}

std::string ratio(double a, double b) {
    if (a < 0 || b <= 0) return "-";
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", a / b);
    return t;
}

std::string megabytes(uint64_t bytes) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", static_cast<double>(bytes) / 1e6);
    return b;
}

std::string readFirstLine(const char* path, const char* key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    return "unknown";
}

struct Machine {
    std::string cpu, kernel, compiler, build;
    long cpus;
};

Machine machine() {
    Machine m;
    m.cpu = readFirstLine("/proc/cpuinfo", "model name");
    m.cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    struct utsname u;
    m.kernel = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release + " " + u.machine : "unknown";
    m.compiler = "g++ " __VERSION__;
    m.build = TGABENCH_BUILD_TYPE;
    return m;
}

void printTables(const Options& o, const Results& r, double elapsed) {
    const Machine m = machine();
    std::printf("tgabench: %ux%u, median of %d, MB/s of decoded pixel bytes (1 MB = 10^6 bytes)\n",
                o.width, o.height, o.reps);
    std::printf("machine: %s, %ld CPUs, %s; %s, %s, 32-bit\n", m.cpu.c_str(), m.cpus,
                m.kernel.c_str(), m.compiler.c_str(), m.build.c_str());
    std::printf("files in %s; fltLoad bufferSize %u, read() in pieces of %u bytes; Pillow %s\n",
                o.dir.c_str(), o.bufferSize, o.bufferSize,
                r.pillowVersion.empty() ? "not run" : r.pillowVersion.c_str());

    if (!r.loads.empty()) {
        std::printf("\nLoads (fltLoad through the kernel stand-in, stbi_load, Pillow open+load;\n"
                    "limits: read() of the file, memcpy of the pixel bytes)\n");
        std::printf("%-16s %8s %8s | %7s %7s %7s %7s %7s | %6s %6s %6s %6s\n", "file", "pixMB",
                    "fileMB", "filter", "stb", "Pillow", "read()", "memcpy", "/stb", "/Pil",
                    "/read", "/mcpy");
        for (const LoadRow& l : r.loads)
            std::printf("%-16s %8s %8s | %7s %7s %7s %7s %7s | %6s %6s %6s %6s\n", l.file.c_str(),
                        megabytes(l.pixelBytes).c_str(), megabytes(l.fileBytes).c_str(),
                        figure(l.filter).c_str(), figure(l.stb).c_str(),
                        (figure(l.pillow) + (l.pillowMapped ? "*" : "")).c_str(),
                        figure(l.read).c_str(), figure(l.memcpy).c_str(),
                        ratio(l.filter, l.stb).c_str(),
                        (ratio(l.filter, l.pillow) + (l.pillowMapped ? "*" : "")).c_str(),
                        ratio(l.filter, l.read).c_str(), ratio(l.filter, l.memcpy).c_str());
        for (const LoadRow& l : r.loads)
            if (l.pillowMapped) {
                std::printf("(* Pillow maps a plain 8-bit file into memory and reads no pixel in\n"
                            "   load(); the figure is the open and the mapping alone)\n");
                break;
            }
    }
    if (!r.saves.empty()) {
        std::printf("\nSaves (fltSave through the kernel stand-in, stbi_write_tga, Pillow save;\n"
                    "limits: write() of the saved file's bytes in row-sized pieces, memcpy)\n");
        std::printf("%-16s %8s %8s | %7s %7s %7s %7s %7s | %6s %6s %6s %6s\n", "file", "pixMB",
                    "fileMB", "filter", "stb", "Pillow", "write()", "memcpy", "/stb", "/Pil",
                    "/write", "/mcpy");
        for (const SaveRow& s : r.saves)
            std::printf("%-16s %8s %8s | %7s %7s %7s %7s %7s | %6s %6s %6s %6s\n", s.file.c_str(),
                        megabytes(s.pixelBytes).c_str(), megabytes(s.fileBytes).c_str(),
                        figure(s.filter).c_str(), figure(s.stb).c_str(), figure(s.pillow).c_str(),
                        figure(s.write).c_str(), figure(s.memcpy).c_str(),
                        ratio(s.filter, s.stb).c_str(), ratio(s.filter, s.pillow).c_str(),
                        ratio(s.filter, s.write).c_str(), ratio(s.filter, s.memcpy).c_str());
        std::printf("(stb writes mapped8 as 8-bit grey and hicolor16 as 16-bit grey+alpha;\n"
                    " Pillow writes hicolor16 as LA: the same pixel bytes, its nearest TGA form)\n");
    }
    if (!r.memory.empty()) {
        std::printf("\nMemory that one load adds (filter: most bytes live in hostAlloc blocks;\n"
                    "stb: most bytes live in its allocations; RSS: high-water mark above the start)\n");
        std::printf("%-28s %9s | %12s %12s | %14s %14s\n", "file", "fileMB", "filter", "filter RSS",
                    "stb", "stb RSS");
        for (const MemoryRow& m : r.memory) {
            auto bytes = [](int64_t b) {
                if (b < 0) return std::string("-");
                char t[32];
                std::snprintf(t, sizeof t, "%lld B", static_cast<long long>(b));
                return std::string(t);
            };
            std::printf("%-28s %9s | %12s %12s | %14s %14s\n", m.file.c_str(),
                        megabytes(m.fileBytes).c_str(), bytes(m.filterHostPeak).c_str(),
                        bytes(m.filterRss).c_str(),
                        o.peers ? bytes(m.stbPeak).c_str() : "-",
                        o.peers ? bytes(m.stbRss).c_str() : "-");
        }
    }

    const std::vector<Goal> g = goals(r);
    if (!g.empty() || !r.memory.empty())
        std::printf(o.quick ? "\nGoals (a quick run's tiny images say nothing about them)\n"
                            : "\nGoals\n");
    for (const Goal& x : g)
        std::printf("  %-28s %-16s %6.2f  (goal %.1f)  %s\n", x.what.c_str(), x.file.c_str(),
                    x.ratio, x.target, x.met ? "met" : "NOT MET");
    for (const MemoryRow& m : r.memory)
        if (m.width == 16000 && m.height == 16000)
            std::printf("  %-28s %-16s %6.2f MB (goal < 2 MB)  %s\n", "load memory added",
                        m.file.c_str(), static_cast<double>(m.filterHostPeak) / 1e6,
                        m.filterHostPeak < 2000000 ? "met" : "NOT MET");
    for (const std::string& n : r.notes) std::printf("note: %s\n", n.c_str());
    std::printf("\nran in %.1f s\n", elapsed);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    if (v < 0) return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

void printJson(const Options& o, const Results& r, double elapsed) {
    const Machine m = machine();
    std::printf("{\n  \"size\": [%u, %u], \"reps\": %d, \"unit\": \"MB/s of decoded pixel bytes\",\n",
                o.width, o.height, o.reps);
    std::printf("  \"machine\": {\"cpu\": %s, \"cpus\": %ld, \"kernel\": %s, \"compiler\": %s, "
                "\"build\": %s},\n",
                jsonString(m.cpu).c_str(), m.cpus, jsonString(m.kernel).c_str(),
                jsonString(m.compiler).c_str(), jsonString(m.build).c_str());
    std::printf("  \"bufferSize\": %u, \"pillow\": %s,\n", o.bufferSize,
                r.pillowVersion.empty() ? "null" : jsonString(r.pillowVersion).c_str());
    std::printf("  \"loads\": [");
    for (size_t i = 0; i < r.loads.size(); ++i) {
        const LoadRow& l = r.loads[i];
        std::printf("%s\n    {\"file\": %s, \"image\": %s, \"rle\": %s, \"pixelBytes\": %llu, "
                    "\"fileBytes\": %llu, \"filter\": %s, \"stb\": %s, \"pillow\": %s, "
                    "\"read\": %s, \"memcpy\": %s, \"pillowMapped\": %s}",
                    i ? "," : "", jsonString(l.file).c_str(), jsonString(l.image).c_str(),
                    l.runLength ? "true" : "false", static_cast<unsigned long long>(l.pixelBytes),
                    static_cast<unsigned long long>(l.fileBytes), jsonNumber(l.filter).c_str(),
                    jsonNumber(l.stb).c_str(), jsonNumber(l.pillow).c_str(),
                    jsonNumber(l.read).c_str(), jsonNumber(l.memcpy).c_str(),
                    l.pillowMapped ? "true" : "false");
    }
    std::printf("\n  ],\n  \"saves\": [");
    for (size_t i = 0; i < r.saves.size(); ++i) {
        const SaveRow& s = r.saves[i];
        std::printf("%s\n    {\"file\": %s, \"image\": %s, \"rle\": %s, \"pixelBytes\": %llu, "
                    "\"fileBytes\": %llu, \"filter\": %s, \"stb\": %s, \"pillow\": %s, "
                    "\"write\": %s, \"memcpy\": %s}",
                    i ? "," : "", jsonString(s.file).c_str(), jsonString(s.image).c_str(),
                    s.runLength ? "true" : "false", static_cast<unsigned long long>(s.pixelBytes),
                    static_cast<unsigned long long>(s.fileBytes), jsonNumber(s.filter).c_str(),
                    jsonNumber(s.stb).c_str(), jsonNumber(s.pillow).c_str(),
                    jsonNumber(s.write).c_str(), jsonNumber(s.memcpy).c_str());
    }
    std::printf("\n  ],\n  \"memory\": [");
    for (size_t i = 0; i < r.memory.size(); ++i) {
        const MemoryRow& m2 = r.memory[i];
        std::printf("%s\n    {\"file\": %s, \"size\": [%u, %u], \"fileBytes\": %llu, "
                    "\"filterHostPeakBytes\": %llu, \"filterRssBytes\": %lld, "
                    "\"stbPeakBytes\": %s, \"stbRssBytes\": %s}",
                    i ? "," : "", jsonString(m2.file).c_str(), m2.width, m2.height,
                    static_cast<unsigned long long>(m2.fileBytes),
                    static_cast<unsigned long long>(m2.filterHostPeak),
                    static_cast<long long>(m2.filterRss),
                    o.peers ? std::to_string(m2.stbPeak).c_str() : "null",
                    o.peers ? std::to_string(m2.stbRss).c_str() : "null");
    }
    std::printf("\n  ],\n  \"goals\": [");
    const std::vector<Goal> g = goals(r);
    for (size_t i = 0; i < g.size(); ++i)
        std::printf("%s\n    {\"goal\": %s, \"file\": %s, \"ratio\": %.3f, \"target\": %.1f, "
                    "\"met\": %s}",
                    i ? "," : "", jsonString(g[i].what).c_str(), jsonString(g[i].file).c_str(),
                    g[i].ratio, g[i].target, g[i].met ? "true" : "false");
    std::printf("\n  ],\n  \"notes\": [");
    for (size_t i = 0; i < r.notes.size(); ++i)
        std::printf("%s%s", i ? ", " : "", jsonString(r.notes[i]).c_str());
    std::printf("],\n  \"seconds\": %.1f\n}\n", elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    g_quiet = o.quick;
    const double start = now();

    if (o.dir.find_first_of(" \t\n") != std::string::npos)
        die("--dir must name a folder without spaces");
    std::string pattern = o.dir + "/tgabench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a folder in %s", o.dir.c_str());
    Workspace ws{pattern, {}};
    g_workspace = &ws;
    std::atexit(cleanUp);

    Results results;
    if (o.peers) startPillow(o, results);
    results.pillowVersion = g_pillow.version;
    for (const ImageKindInfo* k : o.images) measureImage(o, ws, k, results);
    stopPillow();
    if (o.memoryWidth > 0 && o.memoryHeight > 0) measureMemory(o, ws, results);

    cleanUp();
    g_workspace = nullptr;

    const double elapsed = now() - start;
    if (o.json)
        printJson(o, results, elapsed);
    else
        printTables(o, results, elapsed);
    return 0;
}
