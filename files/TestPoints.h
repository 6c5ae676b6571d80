// Places where a test build (the tool's flic_test_hooks, libflic's
// flic_api_probe) can be stopped, so that a test can act while a file is
// being written: kill the program, or change the folder it writes in. The
// versions here (TestPoints.cpp) do nothing and read no environment; they
// are weak symbols, which a test build's own (TestStops.cpp) replace. Every
// other program and library linking these files (the installed tool,
// libflic, the tests, the benchmarks) gets these.
#pragma once

// A step of a write: "made" (a temporary file was made), "saved" (the filter
// saved a page or deleted pages), "written" (a new file is complete and is
// about to take its name), "named" (a new version has its temporary name and
// is about to be renamed over its target). With FLIC_DEBUG_STOP=STEP:N a
// test build stops itself (SIGSTOP) the N-th time it reaches STEP.
void testPoint(const char* step);

// True when a test build is asked (FLIC_DEBUG_NAMED_TEMPS=1) to make its
// temporary files with a name from the start, as on a file system without
// unnamed files.
bool testNamedTemps();
