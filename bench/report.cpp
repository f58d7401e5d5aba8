#include "bench/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

double fasterOf(double a, double b) { return std::max(a, b); }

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

}  // namespace

std::vector<Goal> figureGoals(const Results& r) {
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
