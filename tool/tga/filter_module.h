#pragma once

// The filter module as a host sees it: a library opened at run time whose
// entry points are looked up by name. The host services that the filter
// imports come from the kernel library that this program links.

#include <string>

#include "filter/exports.h"
#include "tool/os/platform.h"

// What the host's callbacks return to stop the filter's work; none is a
// result code of the filter's.
enum class FilterStop : int32_t {
    strayRow = 1000,  // a row outside the picture, handed over or asked for
    looked = 1001,    // a look has seen what it needed
    host = 1002,      // the host could not take or give a row; it keeps why
    // A row past those the pixel data hold: the filter, which knows no
    // footer, would read the extension area as pixels. The file is then as
    // truncated as one that ended there.
    dataEnd = 1003,
};

class FilterModule {
public:
    FilterModule() = default;
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    // Opens the module at path, or, when path is empty, the one beside the
    // executable. On failure returns false and sets *error.
    bool open(const std::string& path, std::string* error);

    // The filter linked into this program itself (the fuzz targets), in
    // place of a module opened at run time.
    void useLinked(FilterEntryFn info, FilterEntryFn load, FilterEntryFn save) {
        info_ = info;
        load_ = load;
        save_ = save;
    }

    const std::string& path() const { return path_; }

    int32_t info(void* request) const { return info_(request); }
    int32_t load(void* request) const { return load_(request); }
    int32_t save(void* request) const { return save_(request); }

private:
    platform::Module module_ = nullptr;
    std::string path_;
    DllMainFn dllMain_ = nullptr;
    FilterEntryFn info_ = nullptr;
    FilterEntryFn load_ = nullptr;
    FilterEntryFn save_ = nullptr;
};
