#pragma once

// The tool holds every file name as UTF-8. std::filesystem on Windows reads
// a narrow string in the ANSI code page, which cannot hold most names, so
// paths are made from and turned back into UTF-8 through these two alone.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/windows_paths.h"

inline std::filesystem::path pathOf(std::string_view utf8) {
#if defined(_WIN32)
    return std::filesystem::path(winpath::wide(utf8));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

// The path to hand the system's calls (exists, is_directory, listing a
// folder): on Windows with the prefix that lets it pass 260 characters.
inline std::filesystem::path systemPathOf(std::string_view utf8) {
#if defined(_WIN32)
    return std::filesystem::path(winpath::systemPath(utf8));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

// A C stream on the file, mode as fopen's ("rb", "r+b", "ab").
inline std::FILE* openStream(std::string_view utf8, const char* mode) {
#if defined(_WIN32)
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(winpath::systemPath(utf8).c_str(), wideMode.c_str());
#else
    return std::fopen(std::string(utf8).c_str(), mode);
#endif
}

inline std::string textOf(const std::filesystem::path& path) {
#if defined(_WIN32)
    return winpath::utf8(path.native());
#else
    return path.native();
#endif
}
