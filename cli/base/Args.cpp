#include "base/Args.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

const OptionDef* findLong(const std::vector<const OptionDef*>& defs, const std::string& name) {
    for (const OptionDef* s : defs)
        if (s->name == name) return s;
    return nullptr;
}

const OptionDef* findShort(const std::vector<const OptionDef*>& defs, char name) {
    for (const OptionDef* s : defs)
        if (s->shortName != 0 && s->shortName == name) return s;
    return nullptr;
}

// The edit distance of two words, a swap of neighbours counting as one edit.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "--delay and --fps" or "--page, --pages and --all".
std::string listed(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    return text;
}

// "unknown option --pallete (did you mean --palette?)"; a long name typed
// with one dash (-page) is recognised too.
std::string unknownOption(const std::string& arg, const std::string& shown,
                          const std::vector<const OptionDef*>& defs) {
    std::vector<std::string> names;
    for (const OptionDef* s : defs) names.push_back(s->name);
    std::string near;
    if (shown.rfind("--", 0) == 0) {
        near = didYouMean(shown.substr(2), names, "--");
    } else {
        std::string name = arg.substr(1, arg.find('=') - 1);
        if (findLong(defs, name) != nullptr) near = didYouMean(name, {name}, "--");
    }
    return "unknown option " + shown + near;
}

// Two options of one group given together: "--delay and --fps exclude each other".
bool checkGroups(const ParsedArgs& out, const std::vector<const OptionDef*>& defs,
                 std::string& error) {
    for (const OptionDef* s : out.given) {
        if (s->group == nullptr) continue;
        size_t given = 0;
        std::vector<std::string> members;
        for (const OptionDef* m : defs)
            if (m->inGroup(s->group)) {
                members.push_back(optionWord(*m));
                given += out.has(*m) ? 1 : 0;
            }
        if (given > 1) {
            error = listed(members, " and ") + " exclude each other";
            return false;
        }
    }
    return true;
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

bool ParsedArgs::has(const OptionDef& def) const {
    return std::find(given.begin(), given.end(), &def) != given.end();
}

std::string optionWord(const OptionDef& def) {
    std::string name = def.name;
    return name.size() == 1 ? "-" + name : "--" + name;
}

bool parseArgs(const std::vector<std::string>& args, const std::vector<const OptionDef*>& defs,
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
            def = findLong(defs, name);
        } else {
            def = findShort(defs, arg[1]);
            shown = arg.substr(0, 2);
            if (arg.size() > 2) inlineValue = arg.substr(2);  // -oOUT
        }
        if (def == nullptr) {
            error = unknownOption(arg, shown, defs);
            return false;
        }
        if (!def->takesValue()) {
            if (inlineValue) {
                error = "option " + shown + " takes no value";
                return false;
            }
        } else {
            // A second value would leave one of the two unused.
            if (out.has(*def)) {
                error = "option " + optionWord(*def) + " given twice";
                return false;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = "option " + shown + " needs a value";
                    return false;
                }
                inlineValue = args[++i];
            }
        }
        if (!def->store(out, *def, inlineValue.value_or(""), error)) return false;
        // A flag given twice says the same thing twice, and is taken once.
        if (!out.has(*def)) out.given.push_back(def);
    }
    return checkGroups(out, defs, error);
}

std::string didYouMean(const std::string& typed, const std::vector<std::string>& known,
                       const std::string& prefix) {
    // A short word is near only one edit away; a word is begun when two or
    // more of its letters are typed.
    const size_t reach = typed.size() <= 4 ? 1 : 2;
    std::vector<std::pair<size_t, std::string>> near;
    for (const std::string& word : known) {
        size_t distance = editDistance(typed, word);
        bool begun = typed.size() >= 2 && word.size() > typed.size() && word.rfind(typed, 0) == 0;
        if (distance > reach && !begun) continue;
        bool listedAlready = false;
        for (const auto& n : near) listedAlready = listedAlready || n.second == prefix + word;
        if (!listedAlready) near.push_back({std::min(distance, reach + 1), prefix + word});
    }
    if (near.empty()) return "";
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (near.size() > 3) near.resize(3);
    std::vector<std::string> words;
    for (const auto& n : near) words.push_back(n.second);
    return " (did you mean " + listed(words, " or ") + "?)";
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
