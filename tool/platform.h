#pragma once

// What the tool needs from the operating system beyond the C++ library:
// loading the filter module, where the executable lives, whether a stream is
// a terminal, and replacing a file in one step. Everything platform-specific
// lives behind these functions.

#include <string>

namespace platform {

// An opened dynamic library, or null.
using Module = void*;

// Opens the library at path. On failure returns null and sets *error.
Module openModule(const std::string& path, std::string* error);
void closeModule(Module module);
// The address of an exported function, or null.
void* findSymbol(Module module, const char* name);

// The folder that holds the running executable, with a trailing separator;
// empty when it cannot be told.
std::string executableFolder();

// File names of the filter module, in the order a host tries them.
const char* const* filterModuleNames();

bool stderrIsTerminal();

// Puts from in the place of to, replacing an existing file as one step.
bool replaceFile(const std::string& from, const std::string& to, std::string* error);

// A number that differs between processes running at once.
unsigned long processId();

}  // namespace platform
