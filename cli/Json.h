// JSON text for the tool's --json output.
#pragma once

#include <string>

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);
