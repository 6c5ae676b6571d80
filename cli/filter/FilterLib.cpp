/*
 * Chooses a shared library, loads it and hands the caller a table of its entry points. loadFilter
 * walks the list from filterCandidates and passes the first usable path to openFilter, which fills
 * a FilterLib. The table holds the library's handle, so its function pointers are good only until
 * closeFilter.
 */
#include "filter/FilterLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    buffer[n] = '\0';
    return fs::path(buffer).parent_path().string();
}

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& error) {
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot == nullptr) {
        error = std::string("the library has no entry point ") + name;
        return false;
    }
    return true;
}

}  // namespace

// An explicit path or a non-empty variable gives a list of one, which loadFilter opens without
// checking that it exists.
std::vector<std::string> filterCandidates(const std::string& explicitPath) {
    if (!explicitPath.empty()) return {explicitPath};
    const char* variable = std::getenv(FILTER_PATH_VARIABLE);
    if (variable != nullptr && *variable != '\0') return {variable};
    std::string folder = executableFolder();
    if (folder.empty()) return {};
    // Beside the tool in a build tree; in the lib folder of an installation,
    // found from the tool's own place so that the installation may move.
    return {folder + "/" + FILTER_LIBRARY_NAME,
            (fs::path(folder) / FLIC_LIBRARY_DIR_FROM_TOOL / FILTER_LIBRARY_NAME).lexically_normal().string()};
}

bool openFilter(const std::string& path, FilterLib& lib, std::string& error) {
    // dlopen searches the library path for a bare name; a path is taken as it is.
    std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call into
    // it.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load the library";
        return false;
    }
    // Filled apart from `lib`, which therefore keeps its old contents when an entry point is
    // missing.
    FilterLib found;
    found.handle = handle;
    found.path = path;
    if (!resolve(handle, "fltInfo", found.info, error) || !resolve(handle, "fltLoad", found.load, error) ||
        !resolve(handle, "fltSave", found.save, error) ||
        !resolve(handle, "fltDeletePage", found.deletePage, error) ||
        !resolve(handle, "fltGetStamp", found.getStamp, error) ||
        !resolve(handle, "fltFreeData", found.freeData, error)) {
        dlclose(handle);
        return false;
    }
    lib = found;
    return true;
}

bool loadFilter(const std::string& explicitPath, FilterLib& lib, std::string& subject,
                std::string& error) {
    std::vector<std::string> candidates = filterCandidates(explicitPath);
    std::string looked;
    for (const auto& path : candidates) {
        std::error_code ec;
        // A lone candidate goes straight to the loader, whose message then says what is wrong with
        // that path. Among several, a missing one is only noted, but the first that exists
        // decides: if it fails to load, the next is not tried.
        if (candidates.size() > 1 && !fs::exists(path, ec)) {
            looked += (looked.empty() ? "" : ", ") + path;
            continue;
        }
        if (openFilter(path, lib, error)) return true;
        subject = path;
        error = "cannot load the filter library: " + error;
        return false;
    }
    subject = FILTER_LIBRARY_NAME;
    error = "cannot find the filter library (looked for " + looked + "); set " +
            FILTER_PATH_VARIABLE + " or pass --filter PATH";
    return false;
}

void closeFilter(FilterLib& lib) {
    if (lib.handle != nullptr) dlclose(lib.handle);
    // Clears the handle too, so a second call does nothing.
    lib = FilterLib{};
}
