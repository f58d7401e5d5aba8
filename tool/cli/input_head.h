#pragma once

// Standard input judged by its first bytes, before the rest of it is kept:
// a header the command would refuse is refused there, as the same bytes in
// a file would be.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/cli/commands.h"

// The words of the refusal (empty: nothing to refuse yet) for the first
// size bytes of standard input as the command of options reads it.
std::string standardInputRefusal(const Options& options, const uint8_t* head, size_t size);
