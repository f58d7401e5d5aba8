/*
 * Gets the command line, the standard streams and a file's identity from Windows without passing
 * names through the ANSI code page or bytes through text mode. windowsArguments() splits and
 * expands the words as UTF-16 and turns them into UTF-8 last, with namesIn() supplying a folder's
 * entries; the other two functions stand alone.
 */
#include "tool/os/windows_process.h"

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "common/windows_paths.h"
#include "tool/os/command_words.h"

namespace {

std::vector<std::wstring> namesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    // folder has to be empty or end in a separator, as the star is simply appended.
    const std::string pattern = winpath::utf8(folder) + "*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(winpath::systemPath(pattern).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

}  // namespace

std::vector<std::string> windowsArguments() {
    std::vector<std::string> words;
    for (const std::wstring& word : expandWildcards(splitCommandLine(GetCommandLineW()), namesIn))
        words.push_back(winpath::utf8(word));
    return words;
}

void setUpStandardStreams() {
    // Text mode would turn byte 0A into 0D 0A on output and take 1A as the end of input, so this
    // has to run before data passes through either stream.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

// Both results are set only on success. Index halves of 1 and 2 join to 0x100000002. Backup
// semantics let a folder be opened too.
bool windowsFileIdentity(const std::string& path, uint64_t* volume, uint64_t* index) {
    // No access asked for: the file's facts need none, and a file that
    // another program holds open is still told apart.
    HANDLE file = CreateFileW(winpath::systemPath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION facts;
    const bool told = GetFileInformationByHandle(file, &facts) != 0;
    CloseHandle(file);
    if (!told) return false;
    *volume = facts.dwVolumeSerialNumber;
    *index = (static_cast<uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
    return true;
}

#endif
