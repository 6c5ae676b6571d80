/*
 * Keeps two fixed lists of animation descriptions and turns a description into a file on disk. A
 * caller takes an entry from a list, or looks it up by name, and passes it with a path to
 * makeFixture. That renders a scene of the entry's size and writes it through writeAnimation, or
 * for raw pages through one savePage call per page.
 */
#include "Fixtures.h"

#include <cstdio>

#include "Animation.h"
#include "BenchHost.h"

namespace bench {

const std::vector<Fixture>& benchFixtures() {
    static const std::vector<Fixture> fixtures = {
        {"delta-320x200", FixtureKind::Delta, 320, 200, 200},
        {"delta-640x480", FixtureKind::Delta, 640, 480, 200},
        {"byterun-320x200", FixtureKind::ByteRun, 320, 200, 200},
        {"byterun-640x480", FixtureKind::ByteRun, 640, 480, 200},
        {"raw-320x200", FixtureKind::Raw, 320, 200, 200},
        {"raw-640x480", FixtureKind::Raw, 640, 480, 200},
        {"long-320x200", FixtureKind::Delta, 320, 200, 2000},
        {"delta-1920x1080", FixtureKind::Delta, 1920, 1080, 200},
    };
    return fixtures;
}

const std::vector<Fixture>& editFixtures() {
    static const std::vector<Fixture> fixtures = {
        {"pages100-320x200", FixtureKind::Delta, 320, 200, 100},
        {"pages3999-320x200", FixtureKind::Delta, 320, 200, 3999},
    };
    return fixtures;
}

const Fixture* findFixture(const std::string& name) {
    // Both lists are static, so the address returned stays valid after the call.
    for (const auto* list : {&benchFixtures(), &editFixtures()})
        for (const Fixture& f : *list)
            if (f.name == name) return &f;
    return nullptr;
}

bool makeFixture(const Fixture& fixture, const std::string& path) {
    Scene scene = makeScene(fixture.width, fixture.height);
    if (fixture.kind != FixtureKind::Raw)
        return writeAnimation(path, scene, fixture.pages,
                              fixture.kind == FixtureKind::Delta ? PageCoding::Delta
                                                                 : PageCoding::ByteRun);
    // Page 1 is saved without SAVE_APPEND as a new file, so an old one must go first; a failed
    // removal is ignored.
    std::remove(path.c_str());
    Bytes pixels;
    for (int32_t i = 0; i < fixture.pages; ++i) {
        renderPage(scene, i, pixels);
        if (savePage(path, scene, pixels, {.saveFlags = i == 0 ? 0 : SAVE_APPEND, .page = i + 1}) != FLT_OK)
            return false;
    }
    return true;
}

}  // namespace bench
