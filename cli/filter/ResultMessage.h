// The words behind every result the tool can meet from the filter, the host
// kernel and its own host side.
#pragma once

#include <cstdint>
#include <string>

// A reason in words for a result of the filter or of the host kernel.
std::string resultMessage(int32_t result);
