// Loads the filter library at run time and finds its six entry points by
// name, as an imaging host does, into the kit's table of entry points.
#pragma once

#include <string>
#include <vector>

#include "FilterTable.h"

// The filter by its versioned name (libfltflic.so.1), set by the build.
inline constexpr const char* FILTER_LIBRARY_NAME = FLIC_FILTER_SONAME;
inline constexpr const char* FILTER_PATH_VARIABLE = "FLIC_FILTER";

// Where the filter is looked for, in order: the path given on the command
// line, the FLIC_FILTER environment variable, beside the flic executable (a
// build tree), the lib folder of the installation the executable is in. A
// path given explicitly is the only one tried.
std::vector<std::string> filterCandidates(const std::string& explicitPath);

// Opens the library at `path` and resolves the entry points; false with a
// reason in `error` (the loader's message or the missing entry point).
bool openFilter(const std::string& path, FilterLib& lib, std::string& error);
// Tries the candidates in order; on failure `subject` names the library and
// `error` says why (or where it looked).
bool loadFilter(const std::string& explicitPath, FilterLib& lib, std::string& subject,
                std::string& error);
void closeFilter(FilterLib& lib);
