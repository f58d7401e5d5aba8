#pragma once

#include "tgafilter_version.h"

// The tool's name and version as it writes them into the files it makes,
// from the one version of CMakeLists.txt's project(), the minor version
// as the two digits after the point: 1.0 is 100, 1.2 would be 102.
constexpr char kToolName[] = "tgafilter";
constexpr unsigned kToolVersionTimes100 = TGA_VERSION_MAJOR * 100 + TGA_VERSION_MINOR;
