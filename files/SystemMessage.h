// System errors in words: what every message about a file says of its cause.
#pragma once

#include <string>

// A system error (an errno value) in words the user can act on.
std::string systemMessage(int error);
