// What of the kernel is still alive: for hosts that check, after everything
// is released, that nothing was left behind (the tests, the fuzz targets,
// the tool's test build). It reads the kernel's debug interface, which the
// installed tool never links.
#pragma once

#include <string>
#include <vector>

namespace kit {

// One line for each block still allocated ("live block of N bytes from
// FILE:LINE"), each handle still open ("open handle H for NAME") and each
// file watch a version still holds; empty when nothing is left.
std::vector<std::string> leftAlive();

}  // namespace kit
