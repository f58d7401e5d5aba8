#pragma once

// "Did you mean" for a mistyped command or option name: the known names
// closest to what was typed, by edit distance, as git suggests commands.

#include <string>
#include <vector>

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbours that turn a into b.
size_t editDistance(const std::string& a, const std::string& b);

// The known names close enough to typed to be what was meant, closest
// first; empty when none is. A name that typed starts is taken as meant
// too, so that "--rec" finds "--recursive".
std::vector<std::string> closestNames(const std::string& typed,
                                      const std::vector<std::string>& known);

// "; did you mean X?" (or "X or Y?") for the message about typed, or
// nothing when no known name is close.
std::string didYouMean(const std::string& typed, const std::vector<std::string>& known);
