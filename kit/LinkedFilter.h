// The entry-point table of a filter linked into the program. Only a program
// that links the filter includes this.
#pragma once

#include "FilterTable.h"

inline FilterLib linkedFilter() {
    FilterLib lib;
    lib.info = fltInfo;
    lib.load = fltLoad;
    lib.save = fltSave;
    lib.deletePage = fltDeletePage;
    lib.getStamp = fltGetStamp;
    lib.freeData = fltFreeData;
    return lib;
}
