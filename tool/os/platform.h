#pragma once

// What the tool needs from the operating system beyond the C++ library:
// loading the filter module, where the executable lives, whether a stream is
// a terminal, putting a file in place in one step, random bytes and how much
// memory the machine has. What differs between systems lives behind these
// functions and those of file_io.h; the files of tool/os that open
// descriptors keep the few calls of their own.

#include <cstddef>
#include <cstdint>
#include <ctime>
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

// Puts from in the place of to as one step. With replace false an existing
// to is left alone: then false with *existed set and from still in place.
bool placeFile(const std::string& from, const std::string& to, bool replace, bool* existed,
               std::string* error);

// Fills out with bytes nobody can predict. False when the system has none.
bool randomBytes(void* out, size_t size);

// The machine's physical memory in bytes, 0 when it cannot be told.
uint64_t physicalMemoryBytes();

// How many threads this process can start at once: their stacks within a
// share of the address space (small in a 32-bit process) and the system's
// limit of processes for the user. *why says what bounds it.
unsigned mostThreads(std::string* why);

// A name under which the file open on fd can be opened again, reaching that
// same file whatever becomes of its own name; empty where the system has none.
std::string descriptorName(int fd);

// Whether path names a character device (NUL, /dev/null), which takes
// bytes and keeps none.
bool isCharacterDevice(const std::string& path);

// Closes a file descriptor. False when the system reports an error.
bool closeDescriptor(int fd);

// The local time now, as the calendar shows it.
std::tm localNow();

// The permission bits that a new file gets (0666 less the umask). Read
// once; the first call must come before any thread is started.
unsigned newFileMode();

}  // namespace platform
