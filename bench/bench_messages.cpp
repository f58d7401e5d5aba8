/*
 * Writes prefixed, newline-terminated messages to stderr. The quiet flag silences progress but not
 * die, which prints its message in any case and then ends the process with exit status 1.
 */
#include "bench/bench_messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

bool g_quiet = false;

void say(const char* format, va_list args) {
    std::fprintf(stderr, "tgabench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
}

}  // namespace

void setQuiet(bool quiet) { g_quiet = quiet; }

[[noreturn]] void die(const char* format, ...) {
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
    std::exit(1);
}

void progress(const char* format, ...) {
    if (g_quiet) return;
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
}
