#pragma once

// The tool's name and version as it writes them into the files it makes.
constexpr char kToolName[] = "tgafilter";
constexpr unsigned kToolVersionTimes100 = 100;  // 1.00
