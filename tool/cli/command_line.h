#pragma once

// The command line: one table of options, each with the commands it goes
// with and its line of help, from which both the parser and every help text
// are made. A new option is one row of the table in command_line.cpp.

#include <string>

#include "tool/cli/commands.h"

// What main does after parsing.
enum class Parsed { run, done, usageError };

// Parses argv into *options. done: help was printed (the exit status is 0);
// usageError: one line was printed on stderr (the exit status is 64).
Parsed parseCommandLine(int argc, char** argv, Options* options);

// Prints "tgafilter: MESSAGE (see ...)" naming the help that explains it,
// and returns the usage exit status.
int reportUsageError(const std::string& command, const std::string& message);

// The help text of a command, or the general text when command is empty.
std::string helpText(const std::string& command);

// For convert, once it knows which command it runs (side: "decode" or
// "encode", why: the words saying so): kExitOk when every option given
// goes with that command, else the usage status after one line.
int checkOptionsOfSide(const Options& options, const std::string& side, const std::string& why);
