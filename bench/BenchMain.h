// The main body both benchmark programs share: a work folder of their own
// under the system's temporary folder (the process id in its name, so that
// runs side by side keep apart), the registered benchmarks run, the folder
// removed.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench {

inline int runInWorkDir(int argc, char** argv, const std::string& program,
                        std::filesystem::path& workDir, void (*registerBenchmarks)()) {
    workDir = std::filesystem::temp_directory_path() / (program + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(workDir);
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(workDir);
    return 0;
}

}  // namespace bench
