// Model-based test: random appends, inserts, replaces, deletes and new-file
// saves (fixed seeds) applied both to a file and to a list of the pages it
// should hold; after every step every page, the structure, the ring frame
// and the stamp are checked. The file starts as one the filter wrote, or as
// one of delta pages framed as other writers frame them.
#include <gtest/gtest.h>

#include <random>

#include "EditCheck.h"
#include "TestHost.h"

namespace {

using ec::Page;

// What the file should hold.
struct Model {
    std::vector<Page> pages;
    bool ring = true;
    bool stamp = false;

    void append(const Page& p) {
        pages.push_back(p);
        ring = true;
    }
};

struct ModelCase {
    uint32_t seed;
    int width;
    int height;
    bool startFromDeltas;  // else from a new file the filter writes
    ec::Framing framing = ec::Framing::Exact;
    // Every save with PAGE_COMPRESSED and every delete with DELETE_COMPRESSED,
    // as the tool edits: then every edit leaves a ring frame.
    bool compressed = false;
};

class EditModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EditModel, FileFollowsTheModel) {
    const ModelCase& c = GetParam();
    std::mt19937 random(c.seed);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::string path = th::tempPath("model.flc");
    const uint32_t pageFlags = c.compressed ? PAGE_COMPRESSED : 0;
    auto flagged = [&](th::SaveArgs args) {
        args.settings.pageFlags |= pageFlags;
        return args;
    };
    th::StampSource stamp = th::makeStamp(25, 15);

    Model model;
    if (c.startFromDeltas) {
        for (uint8_t s = 1; s <= 3; ++s)
            model.pages.push_back(ec::pageOf(th::makePage(c.width, c.height, s)));
        th::writeFile(path, ec::deltaFile(model.pages, c.width, c.height, 0, {}, c.framing));
    } else {
        th::SaveArgs first = flagged({});
        first.stamp = &stamp;
        th::SourcePage p = th::makePage(c.width, c.height, 1);
        ASSERT_EQ(th::savePage(path, p, first), FLT_OK);
        model.pages.push_back(ec::pageOf(p));
        model.stamp = true;
    }

    for (int step = 0; step < 30; ++step) {
        int n = static_cast<int>(model.pages.size());
        th::SourcePage source = th::makePage(c.width, c.height, static_cast<uint8_t>(pick(0, 255)));
        Page page = ec::pageOf(source);
        bool withStamp = pick(0, 1) == 1;
        int op = pick(0, 9);
        std::string what;
        int32_t result;
        th::SaveCalls calls;
        if (op <= 1) {  // append
            what = "append";
            result = th::savePage(path, source, flagged(ec::appendArgs()), &calls);
            model.append(page);
        } else if (op <= 4) {  // insert anywhere, also before page 1 and past the end
            int at = pick(-1, n + 2);
            what = "insert at " + std::to_string(at);
            result = th::savePage(
                path, source, flagged(ec::insertArgs(at, withStamp ? &stamp : nullptr)), &calls);
            if (std::max(at, 1) > n) {  // past the last page, or no page yet: appended
                model.append(page);
            } else {
                size_t position = static_cast<size_t>(std::max(at, 1) - 1);
                model.pages.insert(model.pages.begin() + static_cast<ptrdiff_t>(position), page);
                if (position == 0) model.ring = true, model.stamp = withStamp;
            }
        } else if (op <= 6) {  // replace, also past the end
            int at = pick(0, n + 2);
            what = "replace " + std::to_string(at);
            result = th::savePage(
                path, source, flagged(ec::replaceArgs(at, withStamp ? &stamp : nullptr)), &calls);
            if (n == 0) {
                model.append(page);
            } else {
                size_t position = static_cast<size_t>(std::clamp(at, 1, n) - 1);
                model.pages[position] = page;
                if (position == 0 || position + 1 == model.pages.size()) model.ring = true;
                if (position == 0) model.stamp = withStamp;
            }
        } else if (op <= 8 && n > 0) {  // delete a page, or a run of pages that leaves one
            int at = pick(1, n);
            int most = n - at + 1 - (at == 1 ? 1 : 0);  // a run never takes every page
            int count = op == 8 && most >= 2 ? pick(2, most) : 1;
            what = "delete " + std::to_string(at) + " count " + std::to_string(count);
            result = th::deletePage(path, at, count, c.compressed ? DELETE_COMPRESSED : 0);
            model.pages.erase(model.pages.begin() + (at - 1),
                              model.pages.begin() + (at - 1 + count));
            if (at + count - 1 == n)
                model.ring = c.compressed;
            else if (at == 1)
                model.ring = true;
            if (at == 1) model.stamp = false;
            if (model.pages.empty()) model.ring = false;
        } else {  // page 1 without page flags: a new one-page file
            what = "new file";
            th::SaveArgs saveArgs = flagged({});
            saveArgs.stamp = withStamp ? &stamp : nullptr;
            result = th::savePage(path, source, saveArgs, &calls);
            model = Model{};
            model.append(page);
            model.stamp = withStamp;
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        ASSERT_EQ(result, FLT_OK);
        EXPECT_EQ(calls.done, calls.info);
        ec::expectFile(path, model.pages, model.ring);
        if (!c.startFromDeltas) ec::expectWrittenLayout(th::readFile(path));
        EXPECT_EQ(ec::stampChunks(th::readFile(path)), model.stamp ? 1 : 0);
        if (!model.pages.empty()) {
            EXPECT_EQ(th::getStamp(path).result, model.stamp ? FLT_OK : FLT_ERR_NOSTAMP);
        }
        th::expectNoLeaks();
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, EditModel,
    ::testing::Values(ModelCase{1, 12, 6, true}, ModelCase{2, 12, 6, false},
                      ModelCase{3, 10, 5, true}, ModelCase{4, 20, 3, false},
                      ModelCase{5, 12, 6, true, ec::Framing::PaddedToEven},
                      ModelCase{6, 10, 5, true, ec::Framing::ChunkPastFrame},
                      ModelCase{7, 12, 6, true, ec::Framing::LastPadMissing},
                      ModelCase{8, 15, 3, false},
                      ModelCase{9, 13, 5, false, ec::Framing::Exact, true},
                      ModelCase{10, 1, 4, false, ec::Framing::Exact, true},
                      ModelCase{11, 14, 3, true, ec::Framing::PaddedToEven, true}),
    [](const auto& info) {
        return "Seed" + std::to_string(info.param.seed) +
               (info.param.startFromDeltas ? ec::framingName(info.param.framing) : "") +
               (info.param.compressed ? "Compressed" : "");
    });

}  // namespace
