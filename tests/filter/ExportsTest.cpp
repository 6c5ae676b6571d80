// The filter library exports its six entry points and no other function.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(ExportsTest, OnlyTheSixEntryPoints) {
    // Imports are left out by --defined-only; nm prints them without an address, which would shift
    // the three fields parsed below.
    std::string command = std::string("nm -D --defined-only '") + FLIC_FILTER_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // Only code symbols count, weak and indirect functions included; an exported data symbol,
        // type D or B, is ignored.
        if (type == "T" || type == "t" || type == "W" || type == "i") functions.insert(name);
    }
    // popen succeeds even if the shell cannot run nm; that failure shows up only in this exit
    // status.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"fltInfo",       "fltLoad",     "fltSave",
                                            "fltDeletePage", "fltGetStamp", "fltFreeData"};
    EXPECT_EQ(functions, expected);
}

}  // namespace
