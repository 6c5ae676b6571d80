// The test points of every build but the test build's (see TestPoints.h).
#include "base/TestPoints.h"

__attribute__((weak)) void testPoint(const char*) {}

__attribute__((weak)) bool testNamedTemps() { return false; }
