// tgabench: how fast the filter moves pixels through the kernel stand-in,
// against stb_image / stb_image_write and Pillow on the same files, and
// against read(), write() and memcpy of the same bytes, all in one run. This
// file does the measuring; the Pillow peer and the report have their own.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_images.h"
#include "bench/bench_limits.h"
#include "bench/bench_messages.h"
#include "bench/bench_options.h"
#include "bench/bench_results.h"
#include "bench/goals.h"
#include "bench/pillow_peer.h"
#include "bench/report.h"
#include "bench/stb_peers.h"

namespace {

// Seconds on a steady clock, which setting the system time can't move. Only the difference between
// two calls means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Works on its own copy, since it sorts. {3, 1, 2} gives 2 and {4, 1, 2, 3} gives 2.5. An empty
// list, from something never timed, gives kNone.
double median(std::vector<double> v) {
    if (v.empty()) return kNone;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// 48,000,000 bytes in 0.02 s give 2400. A time that isn't above zero gives kNone instead of a
// division by zero.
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

// ---- The process's memory ----------------------------------------------

int64_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    // The colon must follow the name at once, so a longer field that starts the same doesn't
    // match. atoll skips the blanks and stops before "kB".
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return -1;
}

// Starts a fresh high-water mark; returns the RSS that it starts from (kB).
int64_t resetHighWater() {
    // Writing 5 to clear_refs makes Linux set the process's peak RSS back to its present RSS.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The text may sit in the stream's buffer until now, so a refused write shows only after
    // close().
    clear.close();
    if (!clear) return -1;
    return statusKilobytes("VmRSS");
}

// How far the peak rose above startKb, in bytes: from 5000 kB to 5300 kB is 307,200. It is -1 when
// either reading failed. Call it right after the measured work, because later allocations can
// raise the peak as well.
int64_t highWaterAbove(int64_t startKb) {
    const int64_t hwm = statusKilobytes("VmHWM");
    if (startKb < 0 || hwm < 0) return -1;
    return (hwm - startKb) * 1024;
}

// ---- Files -----------------------------------------------------------------

struct Workspace {
    std::string dir;
    // Every path handed out by path() and not yet removed, whether or not its file exists.
    std::vector<std::string> made;

    // Registers the name before anything is written, so a file left half done by a failed run is
    // still cleaned up. Asking for the same name twice lists it once.
    std::string path(const std::string& name) {
        const std::string p = dir + "/" + name;
        if (std::find(made.begin(), made.end(), p) == made.end()) made.push_back(p);
        return p;
    }
    // A file that was never made is no error here: unlink's result is ignored, and a path no
    // longer listed leaves the list as it is.
    void remove(const std::string& p) {
        ::unlink(p.c_str());
        made.erase(std::remove(made.begin(), made.end(), p), made.end());
    }
    void clear() {
        for (const std::string& p : made) ::unlink(p.c_str());
        made.clear();
    }
};

// Set only while main's workspace needs cleaning; the exit handler has no other way to reach it.
Workspace* g_workspace = nullptr;

// Also runs from die(), through atexit, while main's workspace still exists.
void cleanUp() {
    // When main returns, its workspace is gone before the exit handlers run, so main cleans up
    // itself and sets the pointer to null; this test then turns the handler's call into nothing.
    if (g_workspace == nullptr) return;
    // The files go first, since rmdir removes only an empty folder.
    g_workspace->clear();
    ::rmdir(g_workspace->dir.c_str());
}

// Zero when the file can't be examined, so a missing file looks like an empty one.
uint64_t fileSize(const std::string& p) {
    struct stat info;
    return ::stat(p.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool sameFiles(const std::string& a, const std::string& b) {
    // Both start as null because the chain below stops at the first failure: if a can't be read, y
    // is never set and is still passed to free().
    uint8_t *x = nullptr, *y = nullptr;
    uint64_t nx = 0, ny = 0;
    const bool ok = slurpFile(a.c_str(), &x, &nx) && slurpFile(b.c_str(), &y, &ny) && nx == ny &&
                    std::memcmp(x, y, static_cast<size_t>(nx)) == 0;
    std::free(x);
    std::free(y);
    return ok;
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
        // Widened before the product: 40,000 x 40,000 pixels of 4 bytes are 6,400,000,000, which
        // is more than 32 bits hold.
        pixelBytes = static_cast<uint64_t>(rowBytes) * h;
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
        // bytes become 128.
        pixels = static_cast<uint8_t*>(std::aligned_alloc(64, (pixelBytes + 63) / 64 * 64));
        if (pixels == nullptr) die("no memory for a %ux%u image", w, h);
        for (uint32_t y = 0; y < h; ++y) generator.row(y, pixels + static_cast<size_t>(y) * rowBytes);
    }
    ~Image() { std::free(pixels); }
    // The destructor frees pixels, so a copied Image would free the same block twice.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // The result points into this image's pixels and palette and owns neither, so the image must
    // outlive it.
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
    // Where the pixel data starts in the file: behind the 18-byte TGA header, and for mapped
    // images behind 768 bytes of colour map too, at 786.
    uint32_t headerBytes() const { return kind->kind == ImageKind::Mapped8 ? 18 + 768 : 18; }
};

// stb turns BGR(A) into RGB(A) and stores the top row first; a colour-mapped
// file comes out as RGB through the map.
bool stbMatches(const Image& im, const unsigned char* got, int w, int h, int comp) {
    if (w != static_cast<int>(im.width) || h != static_cast<int>(im.height)) return false;
    const uint8_t* map = im.generator.palette();
    for (uint32_t y = 0; y < im.height; ++y) {
        // Turns the row order round: in an image 4 rows high, stb's row 0 is compared with file
        // row 3.
        const uint8_t* file = im.pixels + static_cast<size_t>(im.height - 1 - y) * im.rowBytes;
        const unsigned char* row = got + static_cast<size_t>(y) * im.width * comp;
        for (uint32_t x = 0; x < im.width; ++x) {
            const unsigned char* p = row + static_cast<size_t>(x) * comp;
            switch (im.kind->kind) {
                case ImageKind::Photo24:
                case ImageKind::Sprite32: {
                    const uint8_t* q = file + static_cast<size_t>(x) * im.pixelBytesEach;
                    // Red and blue change places between the file's order and stb's, green stays.
                    if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0]) return false;
                    // Alpha is compared only if stb gave a fourth byte, so three-byte results pass
                    // on colour alone.
                    if (comp == 4 && p[3] != q[3]) return false;
                    break;
                }
                case ImageKind::Mapped8: {
                    // Map entries are 4 bytes apart in memory, so pixel value 5 looks at bytes 20
                    // to 22.
                    const uint8_t* e = map + 4 * file[x];
                    if (comp != 3 || p[0] != e[2] || p[1] != e[1] || p[2] != e[0]) return false;
                    break;
                }
                case ImageKind::HiColor16:
                    // Returns at the first pixel: for this kind only the size and the number of
                    // components are checked, not the colours.
                    return comp == 3;  // stb widens 5-5-5 by its own rule
            }
        }
    }
    return true;
}

// The seconds of every repetition of one variant's loads or saves: the
// filter, the system call limit (read() or write()) and the two peers.
struct Timings {
    // A list stays empty when its contestant didn't run, and median() then makes kNone of it.
    // limit holds read() times for loads and write() times for saves.
    std::vector<double> filter, limit, stb, pillow;
    std::vector<double> readCopy;  // plain loads: read() and the copy into rows
};
// One of the two encodings of an image, with a separate output path for each writer so that none
// overwrites another's file.
struct Variant {
    bool runLength;
    std::string input, filterOut, stbOut, pillowOut, limitOut;
    Timings load, save;
};

// The plain file and the run-length file of one image, named in the workspace.
void nameVariants(Workspace& ws, const ImageKindInfo* kind, Variant (&variants)[2]) {
    // Index 0 is the plain file and index 1 the run-length one; measureSaves counts on that when
    // it gives Pillow variants[0] to load. For a kind named sprite32 the inputs are sprite32.tga
    // and sprite32-rle.tga.
    for (int v = 0; v < 2; ++v) {
        const std::string base = std::string(kind->name) + (v ? "-rle" : "");
        variants[v].runLength = v == 1;
        variants[v].input = ws.path(base + ".tga");
        variants[v].filterOut = ws.path("saved-" + base + ".tga");
        variants[v].stbOut = ws.path("stb-" + base + ".tga");
        variants[v].pillowOut = ws.path("pillow-" + base + ".tga");
        variants[v].limitOut = ws.path("write-" + base + ".tga");
    }
}

// The files under test come from the filter itself; every load checks them
// row by row against the image.
void makeInputs(const Options& o, const Image& im, const Variant (&variants)[2]) {
    const SaveSource source = im.source();
    const PixelRows expected{im.pixels, im.rowBytes};
    for (const Variant& v : variants) {
        const int32_t r = filterSave(v.input.c_str(), source, v.runLength);
        if (r != 1) die("fltSave of %s returned %d", v.input.c_str(), r);
        const LoadOutcome check = filterLoad(v.input.c_str(), im.width, im.height,
                                             im.kind->bitsPerPixel, o.bufferSize, &expected,
                                             source.palette);
        // All three are needed: a load can report success and still deliver too few rows or other
        // bytes. This is the full check of the filter's pixels, since the timed loads skip it.
        if (check.result != 1 || check.rows != im.height || !check.matched)
            die("fltLoad of %s: result %d, %u rows, %s", v.input.c_str(), check.result, check.rows,
                check.matched ? "rows as saved" : "rows differ from the image");
    }
}

// The memcpy of the whole image, the limit that every figure is put beside.
double memcpyMbps(const Options& o, const Image& im) {
    uint8_t* copy = static_cast<uint8_t*>(std::aligned_alloc(64, (im.pixelBytes + 63) / 64 * 64));
    if (copy == nullptr) die("no memory for the memcpy limit");
    // Touches the whole block before timing, so the first repetition doesn't pay for mapping in
    // its pages.
    std::memset(copy, 0, static_cast<size_t>(im.pixelBytes));
    const double seconds = medianSeconds(o.reps, [&](int) {
        const double t = now();
        std::memcpy(copy, im.pixels, static_cast<size_t>(im.pixelBytes));
        return now() - t;
    });
    std::free(copy);
    return mbps(im.pixelBytes, seconds);
}

// Each repetition takes every figure once, so that the filter and what it is
// held against see the same moment of a busy machine.
void measureLoads(const Options& o, const Image& im, Variant (&variants)[2],
                  std::vector<LoadRow>& loadRows) {
    const ImageKindInfo* kind = im.kind;
    progress("%s: loads", kind->name);
    uint8_t* readBuffer =
        static_cast<uint8_t*>(std::aligned_alloc(64, (o.bufferSize + 63) / 64 * 64));
    uint8_t* rowBuffer =
        static_cast<uint8_t*>(std::aligned_alloc(64, (im.rowBytes + 63) / 64 * 64));
    if (readBuffer == nullptr || rowBuffer == nullptr) die("no memory for the read() limit");
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int vi = 0; vi < 2; ++vi) {
            Variant& v = variants[vi];
            if (o.peers && pillowAvailable()) {
                bool mapped = false;
                v.load.pillow.push_back(askPillow("load " + v.input, &mapped));
                // Only ever set, never cleared: one mapped load in any repetition marks the row.
                if (mapped) loadRows[vi].pillowMapped = true;
            }

            double t = now();
            // The two nulls leave out the comparison with expected rows and palette, so its cost
            // stays out of the time. makeInputs has already compared the same file.
            const LoadOutcome got = filterLoad(v.input.c_str(), im.width, im.height,
                                               kind->bitsPerPixel, o.bufferSize, nullptr, nullptr);
            v.load.filter.push_back(now() - t);
            if (got.result != 1 || got.rows != im.height)
                die("fltLoad of %s failed", v.input.c_str());

            t = now();
            const int64_t n = readWholeFile(v.input.c_str(), readBuffer, o.bufferSize);
            v.load.limit.push_back(now() - t);
            // A short read would make the limit look too fast. fileBytes must therefore be filled
            // in before this function runs, as measureImage does.
            if (n != static_cast<int64_t>(loadRows[vi].fileBytes))
                die("read() of %s failed", v.input.c_str());

            // Only plain files hold their pixels as rows that can be copied out directly. The
            // run-length row's readCopy list stays empty and comes out as unmeasured.
            if (!v.runLength) {
                t = now();
                const int64_t m = readAndCopyWholeFile(v.input.c_str(), im.headerBytes(),
                                                       readBuffer, o.bufferSize, rowBuffer,
                                                       im.rowBytes);
                v.load.readCopy.push_back(now() - t);
                if (m != n) die("read() of %s failed", v.input.c_str());
            }

            // Skips stb, the last contestant, and goes on with the next variant.
            if (!o.peers) continue;
            int w = 0, h = 0, comp = 0;
            t = now();
            unsigned char* pixels = peerStbLoad(v.input.c_str(), &w, &h, &comp);
            v.load.stb.push_back(now() - t);
            if (pixels == nullptr) die("stbi_load of %s failed", v.input.c_str());
            // Compared once and after the clock has stopped; later repetitions decode the same
            // file.
            if (rep == 0 && !stbMatches(im, pixels, w, h, comp))
                die("stbi_load of %s gives other pixels than the image", v.input.c_str());
            peerStbFree(pixels);
        }
    }
    std::free(readBuffer);
    std::free(rowBuffer);
    for (int vi = 0; vi < 2; ++vi) {
        const Timings& t = variants[vi].load;
        // Every rate is over the decoded pixel bytes, including the one for read(). If 30 MB of
        // pixels sit in a 10 MB run-length file that is read in 5 ms, the read figure is 6000, not
        // 2000, so that the filter's ratio to it compares times for the same file.
        loadRows[vi].filter = mbps(im.pixelBytes, median(t.filter));
        loadRows[vi].read = mbps(im.pixelBytes, median(t.limit));
        loadRows[vi].readCopy = mbps(im.pixelBytes, median(t.readCopy));
        if (o.peers) loadRows[vi].stb = mbps(im.pixelBytes, median(t.stb));
        loadRows[vi].pillow = mbps(im.pixelBytes, median(t.pillow));
    }
}

void measureSaves(const Options& o, Workspace& ws, const Image& im, Variant (&variants)[2],
                  std::vector<SaveRow>& saveRows) {
    const ImageKindInfo* kind = im.kind;
    const SaveSource source = im.source();
    progress("%s: saves", kind->name);
    // Holds each input file's bytes, so that the write() limit writes just what the filter's save
    // produces, without encoding anything.
    uint8_t* bytes[2] = {nullptr, nullptr};
    uint64_t size[2] = {0, 0};
    for (int vi = 0; vi < 2; ++vi)
        if (!slurpFile(variants[vi].input.c_str(), &bytes[vi], &size[vi]))
            die("cannot read back %s", variants[vi].input.c_str());
    // Taken off the file size to find the piece length, which is rounded up: 15,000 bytes of pixel
    // data over 50 rows go in pieces of 300, and 7,000 in pieces of 140.
    const uint32_t header = im.headerBytes();
    for (int rep = 0; rep < o.reps; ++rep) {
        for (int vi = 0; vi < 2; ++vi) {
            Variant& v = variants[vi];
            if (o.peers && pillowAvailable()) {
                // Pillow saves what it loads from the plain file; it
                // writes no 5-5-5 TGA, so two-byte pixels go as LA.
                const std::string how = std::string(v.runLength ? "rle" : "plain") +
                                        (kind->kind == ImageKind::HiColor16 ? "-la" : "");
                // The source is the plain file for both variants; only the last word, such as
                // "rle-la", tells them apart.
                v.save.pillow.push_back(
                    askPillow("save " + variants[0].input + " " + v.pillowOut + " " + how));
            }

            double t = now();
            // Each repetition writes to the same path again, so the file left at the end is that
            // of the last one.
            const int32_t r = filterSave(v.filterOut.c_str(), source, v.runLength);
            v.save.filter.push_back(now() - t);
            if (r != 1) die("fltSave of %s returned %d", v.filterOut.c_str(), r);

            // The pixel data in as many pieces as the image has rows.
            const uint32_t piece =
                static_cast<uint32_t>((size[vi] - header + im.height - 1) / im.height);
            t = now();
            const bool ok = writeInPieces(v.limitOut.c_str(), bytes[vi], size[vi], header, piece);
            v.save.limit.push_back(now() - t);
            if (!ok) die("write() of %s failed", v.limitOut.c_str());

            if (!o.peers) continue;
            t = now();
            const int done = peerStbWrite(v.stbOut.c_str(), static_cast<int>(im.width),
                                          static_cast<int>(im.height), im.stbComp(), im.pixels,
                                          v.runLength ? 1 : 0);
            // The time is kept before the result is tested, but a failed write ends the run, so no
            // failed time reaches a median.
            v.save.stb.push_back(now() - t);
            if (!done) die("stbi_write_tga of %s failed", v.stbOut.c_str());
        }
    }
    for (int vi = 0; vi < 2; ++vi) {
        const Variant& v = variants[vi];
        std::free(bytes[vi]);
        // Both files come from the same pixels with the same encoding, so they must agree byte for
        // byte. This covers the last repetition's file.
        if (!sameFiles(v.filterOut, v.input))
            die("fltSave wrote %s unlike the same save before", v.filterOut.c_str());
        saveRows[vi].fileBytes = fileSize(v.filterOut);
        saveRows[vi].filter = mbps(im.pixelBytes, median(v.save.filter));
        saveRows[vi].write = mbps(im.pixelBytes, median(v.save.limit));
        if (o.peers) saveRows[vi].stb = mbps(im.pixelBytes, median(v.save.stb));
        saveRows[vi].pillow = mbps(im.pixelBytes, median(v.save.pillow));
        // These two are no longer needed. The filter's and Pillow's files stay until measureImage
        // removes them.
        ws.remove(v.limitOut);
        ws.remove(v.stbOut);
    }
}

// Takes one kind of image through the whole run: make the pixels, write and check both input
// files, fill in the fixed columns, measure, then delete the files. The input files must exist
// before their sizes are taken, and the sizes before measureLoads compares against them.
void measureImage(const Options& o, Workspace& ws, const ImageKindInfo* kind, Results& results) {
    progress("%s %ux%u: making the image", kind->name, o.width, o.height);
    const Image im(kind, o.width, o.height);
    Variant variants[2];
    nameVariants(ws, kind, variants);
    makeInputs(o, im, variants);

    // The rows of the report, one a variant.
    std::vector<LoadRow> loadRows(2);
    std::vector<SaveRow> saveRows(2);
    for (int vi = 0; vi < 2; ++vi) {
        const Variant& v = variants[vi];
        // Sets the same name in the load row and the save row through pointers to both.
        for (auto* r : {&loadRows[vi].file, &saveRows[vi].file})
            *r = kind->name + std::string(v.runLength ? "-rle.tga" : ".tga");
        loadRows[vi].image = saveRows[vi].image = kind->name;
        loadRows[vi].runLength = saveRows[vi].runLength = v.runLength;
        loadRows[vi].pixelBytes = saveRows[vi].pixelBytes = im.pixelBytes;
        loadRows[vi].fileBytes = saveRows[vi].fileBytes = fileSize(v.input);
    }

    const double copy = memcpyMbps(o, im);
    // One memcpy figure serves all four rows, because both variants decode to the same pixels.
    for (int vi = 0; vi < 2; ++vi) loadRows[vi].memcpy = saveRows[vi].memcpy = copy;
    if (o.loads) measureLoads(o, im, variants, loadRows);
    if (o.saves) measureSaves(o, ws, im, variants, saveRows);

    // Sent while the input files still exist; the seconds it returns aren't used.
    if (o.peers && pillowAvailable()) askPillow("forget");

    for (Variant& v : variants) {
        ws.remove(v.input);
        ws.remove(v.filterOut);
        ws.remove(v.stbOut);
        ws.remove(v.pillowOut);
    }
    // Both sets of rows were prepared above, but a set that wasn't measured is dropped here.
    if (o.loads) results.loads.insert(results.loads.end(), loadRows.begin(), loadRows.end());
    if (o.saves) results.saves.insert(results.saves.end(), saveRows.begin(), saveRows.end());
}

// The memory that one load adds: the filter holds a row and an input buffer
// whatever the height, a whole-image decoder the whole image.
void measureMemory(const Options& o, Workspace& ws, Results& results) {
    const ImageKindInfo* kind = findImageKind("sprite32");
    // The save takes its rows from a generator instead of a pixel array, so no whole image is
    // allocated here: 16,000 x 16,000 pixels of 4 bytes would be 1,024,000,000 bytes.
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
        // Read before the result is tested, so that only the load lies between the reset and this
        // reading.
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
            // The two stb measures are independent: the RSS mark is the kernel's, the peak is
            // counted in stb's allocator. Both are reset just before the load.
            peerStbResetPeak();
            unsigned char* pixels = peerStbLoad(path.c_str(), &w, &h, &comp);
            // Taken while the decoded pixels are still held.
            row.stbRss = highWaterAbove(stbBefore);
            row.stbPeak = peerStbPeak();
            if (pixels == nullptr) {
                // Unlike a failed filter load, this one costs a note and the run goes on, for
                // instance when the image is too large for stb. Its peak is then shown as 0.
                results.notes.push_back("stbi_load of " + row.file + " failed: " +
                                        peerStbFailure());
                row.stbPeak = 0;
            }
            peerStbFree(pixels);
        }
        // Deleted before the next variant is written, so two of these large files are never on
        // disk together.
        ws.remove(path);
        results.memory.push_back(row);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return 2;
    setQuiet(o.quick);
    const double start = now();

    // The paths become words of Pillow's one-line requests, where a blank would split a path and a
    // newline would end the request.
    if (o.dir.find_first_of(" \t\n") != std::string::npos)
        die("--dir must name a folder without spaces");
    std::string pattern = o.dir + "/tgabench-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards, and the
    // workspace must be built after this call.
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a folder in %s", o.dir.c_str());
    Workspace ws{pattern, {}};
    g_workspace = &ws;
    // Registered once the pointer is set and before the first file is made, so an early exit from
    // here on removes the folder.
    std::atexit(cleanUp);

    Results results;
    if (o.peers) startPillow(o, results);
    // Empty when Pillow was not asked for or is missing, which both report forms test for.
    results.pillowVersion = pillowVersion();
    for (const ImageKindInfo* k : o.images) measureImage(o, ws, k, results);
    // Ends the child before the memory is measured, and does nothing if none is running.
    stopPillow();
    if (o.memoryWidth > 0 && o.memoryHeight > 0) measureMemory(o, ws, results);

    cleanUp();
    // Keeps the exit handler from reaching ws after main has returned.
    g_workspace = nullptr;

    // Built after all measuring, since the goals are worked out from the finished results. It
    // refers to o and results without copying them, so both must outlive it.
    const Report report{o, results, benchGoals(results), now() - start};
    if (o.json)
        printJson(report);
    else
        printTables(report);
    return 0;
}
