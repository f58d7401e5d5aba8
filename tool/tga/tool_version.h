#pragma once

#include "tgafilter_version.h"

// The tool's name and version as it writes them into the files it makes;
// the extension area holds the version times 100, so a patch level is lost.
constexpr char kToolName[] = "tgafilter";
constexpr unsigned kToolVersionTimes100 = TGA_VERSION_MAJOR * 100 + TGA_VERSION_MINOR;
