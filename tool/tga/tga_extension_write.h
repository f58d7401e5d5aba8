#pragma once

// The TGA 2.0 extension area and footer that encode appends to what the
// filter wrote. The filter's files carry descriptor 0x00 (no attribute
// bits) even when they hold alpha, so the attributes type here is what tells
// a reader that they do.

#include <string>

#include "tool/tga/tga_file_facts.h"

// Appends the extension area and footer to the file at path, which must end
// where the filter's bytes end. withAlpha gives attributes type 3, else 0.
// fields, when given, supplies the author, comments, job, key colour, pixel
// aspect ratio and gamma, and the date and software where it has them (else
// the tool's own and now). A file past 4 GiB, where the footer cannot point,
// gets none: *note says so, and its header's attribute bits (which the save
// sets) then tell the alpha. False with *error on failure.
bool appendTgaExtension(const std::string& path, bool withAlpha, std::string* error, std::string* note,
                        const TgaExtension* fields = nullptr);
