// The entry-point table of a filter linked into the program. Only a program
// that links the filter includes this.
#pragma once

#include "FilterTable.h"

inline const FilterLib& linkedFilter() {
    static const FilterLib lib{.handle = nullptr,
                               .path = {},
                               .info = fltInfo,
                               .load = fltLoad,
                               .save = fltSave,
                               .deletePage = fltDeletePage,
                               .getStamp = fltGetStamp,
                               .freeData = fltFreeData};
    return lib;
}
