#pragma once

// Windows: file names travel through the tool and the kernel as UTF-8 and
// reach the system as UTF-16, so that any name opens whatever the ANSI code
// page holds. A name longer than the old limit of 260 characters goes with
// the \\?\ prefix, which lifts that limit on every version of Windows.

#if defined(_WIN32)

#include <windows.h>

#include <string>
#include <string_view>

namespace winpath {

// UTF-16 of UTF-8 text; text that is not valid UTF-8 is taken in the ANSI
// code page, as the system would take it.
inline std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    UINT page = CP_UTF8;
    int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) {
        page = CP_ACP;
        n = MultiByteToWideChar(page, 0, text.data(), length, nullptr, 0);
        if (n <= 0) return {};
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text.data(), length, out.data(), n);
    return out;
}

// UTF-8 of UTF-16 text (an unpaired surrogate becomes U+FFFD).
inline std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

// Names the system keeps for devices in every folder (NUL, CON, COM1 ...),
// which must reach it as they are.
inline bool isDeviceName(std::wstring_view name) {
    const size_t slash = name.find_last_of(L"\\/:");
    std::wstring base(slash == std::wstring_view::npos ? name : name.substr(slash + 1));
    const size_t dot = base.find(L'.');
    if (dot != std::wstring::npos) base.resize(dot);
    for (wchar_t& c : base) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const devices[] = {L"NUL", L"CON", L"PRN", L"AUX", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : devices)
        if (base == d) return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

// The UTF-16 name to hand the system for a UTF-8 path: as it is when short,
// a device or already prefixed; otherwise made absolute and prefixed.
inline std::wstring systemPath(std::string_view path) {
    std::wstring w = wide(path);
    constexpr size_t kPlainLimit = MAX_PATH - 12;  // a folder's name must leave room for 8.3 names
    if (w.size() < kPlainLimit || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0 ||
        isDeviceName(w))
        return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace winpath

#endif
