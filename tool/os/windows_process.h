#pragma once

// Windows: what a program gets from the system in a form that no name can
// break. The command line comes as UTF-16 and its words are turned into
// UTF-8, unquoted wildcards expanded (see command_words.h); standard input
// and output carry bytes untranslated; the console shows UTF-8.

#if defined(_WIN32)

#include <cstdint>
#include <string>
#include <vector>

// The words of the command line, the program's first, in UTF-8.
std::vector<std::string> windowsArguments();

// Standard input and output in binary mode, and the console's output code
// page UTF-8, so that names print as they are.
void setUpStandardStreams();

// The volume's serial number and the file's index, which tell one file
// from another whatever name or case reaches it; false when the file
// cannot be opened to ask.
bool windowsFileIdentity(const std::string& path, uint64_t* volume, uint64_t* index);

#endif
