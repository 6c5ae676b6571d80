#include "base/Args.h"

#include <cctype>
#include <climits>

namespace {

const OptionDef* findLong(const std::vector<OptionDef>& optionDefs, const std::string& name) {
    for (const auto& s : optionDefs)
        if (s.name == name) return &s;
    return nullptr;
}

const OptionDef* findShort(const std::vector<OptionDef>& optionDefs, char name) {
    for (const auto& s : optionDefs)
        if (s.shortName != 0 && s.shortName == name) return &s;
    return nullptr;
}

// One conversion of a page pattern, starting at the '%' at `at`.
struct Conversion {
    bool zeroPad = false;
    int width = 0;
    size_t end = 0;  // index after the 'd'
};

bool parseConversion(const std::string& p, size_t at, Conversion& c) {
    size_t i = at + 1;
    if (i < p.size() && p[i] == '0') {
        c.zeroPad = true;
        ++i;
    }
    size_t digits = 0;
    while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i])) && digits < 2) {
        c.width = c.width * 10 + (p[i] - '0');
        ++i;
        ++digits;
    }
    if (i >= p.size() || p[i] != 'd') return false;
    c.end = i + 1;
    return true;
}

}  // namespace

std::string ParsedArgs::value(const std::string& name) const {
    auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
}

bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& optionDefs,
               ParsedArgs& out, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionDef* def = nullptr;
        std::string shown = arg;
        std::optional<std::string> inlineValue;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
                shown = "--" + name;
            }
            def = findLong(optionDefs, name);
        } else {
            def = findShort(optionDefs, arg[1]);
            shown = arg.substr(0, 2);
            if (arg.size() > 2) inlineValue = arg.substr(2);  // -oOUT
        }
        if (def == nullptr) {
            error = "unknown option " + shown;
            return false;
        }
        if (!def->takesValue) {
            if (inlineValue) {
                error = "option " + shown + " takes no value";
                return false;
            }
            out.options[def->name] = "";
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + shown + " needs a value";
                return false;
            }
            inlineValue = args[++i];
        }
        out.options[def->name] = *inlineValue;
    }
    return true;
}

std::optional<int32_t> parsePageNumber(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<unsigned> parseJobCount(const std::string& text) {
    auto n = parsePageNumber(text);
    if (!n || *n > MAX_JOBS) return std::nullopt;
    return static_cast<unsigned>(*n);
}

bool checkPagePattern(const std::string& pattern) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        Conversion c;
        if (!parseConversion(pattern, i, c)) return false;
        ++conversions;
        i = c.end - 1;
    }
    return conversions == 1;
}

std::string formatPagePattern(const std::string& pattern, int32_t page) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion c;
        if (!parseConversion(pattern, i, c)) return out;
        std::string number = std::to_string(page);
        if (static_cast<int>(number.size()) < c.width)
            number.insert(0, static_cast<size_t>(c.width) - number.size(), c.zeroPad ? '0' : ' ');
        out += number;
        i = c.end - 1;
    }
    return out;
}
