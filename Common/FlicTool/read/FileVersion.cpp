// The kernel's file versions, a service newer than its file calls, reached
// by weak references: where the kernel the filter is loaded into has none,
// the references are null and no version vouches for anything, so kept
// states are never trusted and the filter still loads and reads right.
#include "FlicTool.h"

#pragma weak krnFileVersion
#pragma weak krnFileVersionSame
#pragma weak krnFileVersionRelease

int32_t flicFileVersion(int64_t file, KrnFileVersion* version) {
    if (krnFileVersion == nullptr) {
        *version = KrnFileVersion{};
        return FLT_ERR_READ;
    }
    return krnFileVersion(file, version);
}

bool flicSameVersion(const KrnFileVersion* earlier, const KrnFileVersion* now) {
    return krnFileVersionSame != nullptr && krnFileVersionSame(earlier, now) == MORVIX_OK;
}

void flicReleaseVersion(KrnFileVersion* version) {
    if (krnFileVersionRelease != nullptr) krnFileVersionRelease(version);
    *version = KrnFileVersion{};
}
