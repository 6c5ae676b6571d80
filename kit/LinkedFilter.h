// The entry-point table of a filter linked into the program. Only a program
// that links the filter includes this.
#pragma once

#include "FilterTable.h"

inline const FilterLib& linkedFilter() {
    static const FilterLib lib = [] {
        FilterLib linked;
        linked.info = fltInfo;
        linked.load = fltLoad;
        linked.save = fltSave;
        linked.deletePage = fltDeletePage;
        linked.getStamp = fltGetStamp;
        linked.freeData = fltFreeData;
        return linked;
    }();
    return lib;
}
