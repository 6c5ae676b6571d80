// Command-line parsing: options anywhere among the operands, as
// `--name value`, `--name=value`, `-x value` or bare flags; `--` ends options
// and a lone `-` is an operand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionDef {
    std::string name;      // long name without dashes, e.g. "page"
    char shortName = 0;    // e.g. 'o', or 0
    bool takesValue = false;
};

struct ParsedArgs {
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;  // flags map to ""; the last value wins

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string value(const std::string& name) const;
};

// False with a reason in `error` for an unknown option or a missing value.
bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& optionDefs,
               ParsedArgs& out, std::string& error);

// A page number: decimal digits only, 1 or more, within 32 bits.
std::optional<int32_t> parsePageNumber(const std::string& text);

// The number of worker threads --jobs may ask for.
inline constexpr int32_t MAX_JOBS = 64;
// A --jobs value: decimal digits, 1 to MAX_JOBS.
std::optional<unsigned> parseJobCount(const std::string& text);

// The most pages per second --fps may ask for: a delay of 1 ms.
inline constexpr int32_t MAX_FPS = 1000;

// An output pattern holds exactly one %d conversion, optionally with a zero
// flag and a width (%03d); %% stands for a percent sign. Anything else is
// refused, so a pattern never reaches printf.
bool checkPagePattern(const std::string& pattern);
// The pattern with the conversion replaced by `page`; the pattern must pass
// checkPagePattern.
std::string formatPagePattern(const std::string& pattern, int32_t page);
