#pragma once

// The benchmark's words on stderr: progress while it runs (silent in a quick
// run) and the one way it gives up.

[[noreturn]] void die(const char* format, ...);
void progress(const char* format, ...);
void setQuiet(bool quiet);
