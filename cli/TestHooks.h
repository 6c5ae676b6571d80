// Hooks that only the test build of the tool obeys (flic_test_hooks, built
// with TestHooks.cpp): the test suite makes the filter's writes fail and
// checks that a run leaves nothing of the kernel alive. The installed tool
// is built with NoTestHooks.cpp, where the hooks do nothing and read no
// environment.
#pragma once

// Before the command runs: arms the faults the environment asks for.
void startTestHooks();
// After the command ran, with the filter still loaded: the exit status.
int finishTestHooks(int status);
