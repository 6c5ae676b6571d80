// The tool's JSON output (info --json, check --json): one object per file,
// one object a line (JSON Lines), built with nlohmann-json. Every object
// starts with the same four keys, whether the file could be read or not:
//   schema    JSON_SCHEMA, the version of the objects' layout
//   file      the file as it was named ("-" for standard input), as text;
//             bytes of the name that are not UTF-8 show as U+FFFD
//   file_hex  null, or, for a name that is not UTF-8, its bytes in hex, so
//             the name can be had back exactly
//   error     null, or why the file could not be read at all (the command's
//             own keys are then null, or what they say of an unread file)
// The manual page (JSON OUTPUT) and the README list every key.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Keys stay in the order they are written.
using JsonObject = nlohmann::ordered_json;

// Raised only when a key changes its meaning or goes: keys are added freely.
inline constexpr int JSON_SCHEMA = 1;

// The four keys every object starts with; `error` "" for none.
JsonObject jsonRecord(const std::string& file, const std::string& error);
// A number, or null when it is not `known`.
JsonObject jsonNumberOrNull(int64_t value, bool known);
// The object as one line of JSON Lines, ending in a newline. Text that is
// not UTF-8 has its bad bytes replaced by U+FFFD, so the line always parses.
std::string jsonLine(const JsonObject& object);
