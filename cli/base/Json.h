// JSON text for the tool's --json output.
#pragma once

#include <cstdint>
#include <string>

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);
// `value` as a JSON number when it is `known`, else null.
std::string jsonNumberOrNull(int64_t value, bool known);
