/*
 * Creates a randomly named directory on construction and deletes it on destruction; an empty path
 * means that none was made.
 */
#include "tests/support/temp_dir.h"

#include <chrono>
#include <random>
#include <system_error>

TempDir::TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    // create_directory fails on a name that exists, so two runs at once never
    // share a directory.
    std::mt19937 pick(static_cast<uint32_t>(std::random_device{}()) ^
                      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("tgafilter-" + std::to_string(pick()));
        // False for a taken name as well as for an error, so either one leads to another name, up
        // to 100 tries.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports failures without throwing a filesystem error from the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}
