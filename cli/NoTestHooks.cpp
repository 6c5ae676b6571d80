// The installed tool's hooks: none. See TestHooks.h.
#include "TestHooks.h"

void startTestHooks() {}

int finishTestHooks(int status) { return status; }
