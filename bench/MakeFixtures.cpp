// Writes the benchmark animations into a folder, for the side-by-side
// script: flic_bench_fixtures DIR [NAME...]. Prints one line per file:
// name, path, width, height, pages.
#include <cstdio>
#include <string>
#include <vector>

#include "Fixtures.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: flic_bench_fixtures DIR [NAME...]\n");
        return 2;
    }
    std::string dir = argv[1];
    // Without names, the loading animations; by name, the edit animations too.
    std::vector<bench::Fixture> all = bench::benchFixtures();
    if (argc > 2) all.insert(all.end(), bench::editFixtures().begin(), bench::editFixtures().end());
    for (const bench::Fixture& f : all) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i) wanted = wanted || f.name == argv[i];
        if (!wanted) continue;
        std::string path = dir + "/" + f.name + ".flc";
        if (!bench::makeFixture(f, path)) {
            std::fprintf(stderr, "flic_bench_fixtures: cannot make %s\n", path.c_str());
            return 1;
        }
        std::printf("%s %s %d %d %d\n", f.name.c_str(), path.c_str(), f.width, f.height, f.pages);
    }
    return 0;
}
