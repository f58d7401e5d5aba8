/*
 * Describes the machine and the build for both report forms, from /proc/cpuinfo, sysconf and uname
 * at run time and from macros fixed at compile time.
 */
#include "bench/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

std::string readFirstLine(const char* path, const char* key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0) {
            // "model name : Foo 3" gives "Foo 3"; a matching line without a colon comes back
            // whole.
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    return "unknown";
}

}  // namespace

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
