#include "bench/goals.h"

#include <algorithm>

namespace {

// Plain loads: a share of read() where the service calls allow it; where the
// copy from the reader's buffer into the row buffer bounds the design, a
// share of that design's own limit (read() of each piece and its copy).
constexpr double kPlainLoadOfRead = 0.8;
constexpr double kPlainLoadOfDesignLimit = 0.95;
// Run-length loads and saves against the faster of stb and Pillow.
constexpr double kRunLengthLoadOfPeer = 3.0;
constexpr double kRunLengthSaveOfPeer = 2.5;
// The 16-bit run-length load, whose packets are the shortest, against memcpy
// of the same pixel bytes.
constexpr double kHiColorRunLengthLoadOfMemcpy = 0.10;
constexpr double kPlainSaveOfWrite = 0.7;

double fasterOf(double a, double b) { return std::max(a, b); }

}  // namespace

std::vector<Goal> benchGoals(const Results& r) {
    std::vector<Goal> g;
    auto add = [&](const char* what, const std::string& file, double num, double den,
                   double target) {
        if (num <= 0 || den <= 0) return;
        const double ratio = num / den;
        g.push_back({what, file, ratio, target, ratio >= target});
    };
    for (const LoadRow& l : r.loads) {
        if (!l.runLength) {
            // Either bound will do: the second says the design is the limit.
            const double ofRead = l.read > 0 ? l.filter / l.read : 0;
            if (ofRead >= kPlainLoadOfRead || l.readCopy <= 0)
                add("plain fltLoad / read()", l.file, l.filter, l.read, kPlainLoadOfRead);
            else
                add("plain fltLoad / read()+copy", l.file, l.filter, l.readCopy,
                    kPlainLoadOfDesignLimit);
            continue;
        }
        add("RLE fltLoad / faster peer", l.file, l.filter, fasterOf(l.stb, l.pillow),
            kRunLengthLoadOfPeer);
        if (l.image == "hicolor16")
            add("RLE fltLoad / memcpy", l.file, l.filter, l.memcpy, kHiColorRunLengthLoadOfMemcpy);
    }
    for (const SaveRow& s : r.saves) {
        if (!s.runLength) add("plain fltSave / write()", s.file, s.filter, s.write, kPlainSaveOfWrite);
        else add("RLE fltSave / faster peer", s.file, s.filter, fasterOf(s.stb, s.pillow),
                 kRunLengthSaveOfPeer);
    }
    return g;
}
