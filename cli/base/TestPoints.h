// Places where the test build of the tool (flic_test_hooks) can be stopped,
// so that a test can act while a file is being written: kill the tool, or
// change the folder it writes in. The versions here (TestPoints.cpp) do
// nothing and read no environment; they are weak symbols, which the test
// build's own in cli/TestHooks.cpp replace. Every other program linking the
// tool's parts (the installed tool, the tests, the benchmarks) gets these.
#pragma once

// A step of a write: "made" (a temporary file was made), "saved" (the filter
// saved a page or deleted pages), "written" (a new file is complete and is
// about to take its name), "named" (a new version has its temporary name and
// is about to be renamed over its target). With FLIC_DEBUG_STOP=STEP:N the
// test build stops itself (SIGSTOP) the N-th time it reaches STEP.
void testPoint(const char* step);

// True when the test build is asked (FLIC_DEBUG_NAMED_TEMPS=1) to make its
// temporary files with a name from the start, as on a file system without
// unnamed files.
bool testNamedTemps();
