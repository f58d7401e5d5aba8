#include "tool/tga/filter_module.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tool/os/input_files.h"
#include "tool/os/path_text.h"

namespace {

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

void* findEntry(platform::Module module, const char* name, int argumentBytes) {
    if (void* entry = platform::findSymbol(module, name)) return entry;
#if defined(_WIN32)
    // A module built without a .def file exports stdcall names decorated.
    const std::string decorated = std::string(name) + "@" + std::to_string(argumentBytes);
    if (void* entry = platform::findSymbol(module, decorated.c_str())) return entry;
    if (void* entry = platform::findSymbol(module, ("_" + decorated).c_str())) return entry;
#else
    (void)argumentBytes;
#endif
    return nullptr;
}

// The folders the module is looked for in: beside the program (the build
// folder, the Windows layout), then where the install puts it relative to
// the program's folder, so that an installed tree works from any prefix.
std::vector<std::string> moduleFolders() {
    const std::string folder = platform::executableFolder();
    std::vector<std::string> folders{folder};
#if defined(TGA_MODULE_FOLDER_FROM_TOOL)
    if (!folder.empty()) {
        const std::filesystem::path installed =
            std::filesystem::path(folder + TGA_MODULE_FOLDER_FROM_TOOL "/").lexically_normal();
        folders.push_back(installed.string());
    }
#endif
    return folders;
}

std::string findModule(std::string* error) {
    const std::vector<std::string> folders = moduleFolders();
    for (const std::string& folder : folders) {
        for (const char* const* name = platform::filterModuleNames(); *name != nullptr; ++name) {
            std::error_code ec;
            if (std::filesystem::exists(systemPathOf(folder + *name), ec)) return folder + *name;
        }
    }
    std::string looked;
    for (const std::string& folder : folders) {
        looked += (looked.empty() ? "" : ", ") + (folder.empty() ? "(the program's folder is unknown)" : folder);
    }
    *error = "no filter module " + std::string(platform::filterModuleNames()[0]) + " in " + looked +
             "; --filter PATH loads one from elsewhere";
    return {};
}

}  // namespace

FilterModule::~FilterModule() {
#if !defined(_WIN32)
    if (dllMain_ != nullptr) dllMain_(module_, kProcessDetach, nullptr);
#endif
    platform::closeModule(module_);
}

bool FilterModule::open(const std::string& path, std::string* error) {
    std::string chosen = path;
    if (chosen.empty()) {
        chosen = findModule(error);
        if (chosen.empty()) return false;
    }
    path_ = chosen;

    // The module is the file named, never one that the loader finds on its
    // search path for a bare name, and a regular file: opening a pipe or a
    // device to load it would hang or act.
    InputFile file;
    std::string why;
    if (!file.open(chosen, &why)) {
        *error = "cannot load the filter " + shownName(chosen) + ": " + why;
        return false;
    }
    std::string loaded = file.filterPath();
    if (loaded == chosen && std::filesystem::path(chosen).parent_path().empty())
        loaded = (std::filesystem::path(".") / chosen).string();
    module_ = platform::openModule(loaded, &why);
    if (module_ == nullptr) {
        *error = "cannot load the filter " + chosen + ": " + why;
        return false;
    }
    dllMain_ = reinterpret_cast<DllMainFn>(findEntry(module_, "DllMain", 12));
    info_ = reinterpret_cast<FilterEntryFn>(findEntry(module_, "fltInfo", 4));
    load_ = reinterpret_cast<FilterEntryFn>(findEntry(module_, "fltLoad", 4));
    save_ = reinterpret_cast<FilterEntryFn>(findEntry(module_, "fltSave", 4));
    if (dllMain_ == nullptr || info_ == nullptr || load_ == nullptr || save_ == nullptr) {
        *error =
            chosen + " is not a TGA filter: it lacks one of DllMain, fltInfo, fltLoad, fltSave";
        dllMain_ = nullptr;
        return false;
    }
#if !defined(_WIN32)
    // The Windows loader notifies the module itself; elsewhere the host does.
    if (dllMain_(module_, kProcessAttach, nullptr) != 1) {
        *error = chosen + " refused to start (DllMain did not return 1)";
        dllMain_ = nullptr;
        return false;
    }
#endif
    return true;
}
