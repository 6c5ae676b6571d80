// The test points of every build but a test build's (see TestPoints.h).
#include "TestPoints.h"

__attribute__((weak)) void testPoint(const char*) {}

__attribute__((weak)) bool testNamedTemps() { return false; }
