#pragma once

// A fresh, empty directory of the operating system for one test's files,
// under the system's temporary folder, removed with its contents at the end.
// Portable where mkdtemp is not: the same tests run on Windows.

#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when no directory could be made.
    const std::filesystem::path& path() const { return path_; }
    // The name of a file inside the directory, as the OS spells it.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
