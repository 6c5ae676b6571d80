// The benchmark animations: which ones there are and how each is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class FixtureKind {
    Delta,    // byte-run first page, DELTA_FLC pages after it
    ByteRun,  // every page a BYTE_RUN chunk
    Raw,      // made by the filter: a new file, then raw pages appended by fltSave
};

struct Fixture {
    std::string name;  // also the file name, without ".flc"
    FixtureKind kind;
    int32_t width;
    int32_t height;
    int32_t pages;
};

// The animations every load benchmark and the side-by-side script use.
const std::vector<Fixture>& benchFixtures();
// Short and long animations of one size, for edits whose cost must not grow
// with the number of pages (an append) or grows with the bytes moved; the
// long one one page short of the most a file may hold, so that it takes an
// append or an insert.
const std::vector<Fixture>& editFixtures();
// Either list's animation of that name, or null.
const Fixture* findFixture(const std::string& name);
// Writes the animation to `path`; false when any step fails.
bool makeFixture(const Fixture& fixture, const std::string& path);

}  // namespace bench
