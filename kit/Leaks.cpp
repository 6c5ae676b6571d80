/*
 * Turns the kernel's lists of live blocks, open handles and file watches into text, one line per
 * entry and in that order, so an empty result means all three lists were empty.
 */
#include "Leaks.h"

#include "MorvixDebug.h"

namespace kit {

std::vector<std::string> leftAlive() {
    std::vector<std::string> lines;
    for (const auto& b : morvixLiveBlocks())
        lines.push_back("live block of " + std::to_string(b.size) + " bytes from " + b.file + ":" +
                        std::to_string(b.line));
    for (const auto& f : morvixOpenFiles())
        lines.push_back("open handle " + std::to_string(f.handle) + " for " + f.name);
    for (const auto& w : morvixWatches())
        lines.push_back("file watch " + std::to_string(w.id) + " held by " +
                        std::to_string(w.holders) + " versions");
    return lines;
}

}  // namespace kit
