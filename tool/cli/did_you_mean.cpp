#include "tool/cli/did_you_mean.h"

#include <algorithm>

namespace {

// Dashes say nothing about which name was meant: "-recursive" is
// "--recursive" mistyped by one character, not by the name.
std::string withoutDashes(const std::string& name) {
    const size_t start = name.find_first_not_of('-');
    return start == std::string::npos ? std::string() : name.substr(start);
}

}  // namespace

size_t editDistance(const std::string& a, const std::string& b) {
    // Three rows of the distance table: the two before the current one are
    // needed for a swap of neighbours.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, before[j - 2] + 1);
            current[j] = d;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::vector<std::string> closestNames(const std::string& typed,
                                      const std::vector<std::string>& known) {
    const std::string bare = withoutDashes(typed);
    if (bare.empty()) return {};
    // A short name allows one slip, a longer one two; never so many that
    // most of the name is changed.
    const size_t allowed = std::min<size_t>(2, std::max<size_t>(1, bare.size() / 3));
    size_t best = allowed + 1;
    std::vector<std::string> closest;
    std::vector<std::string> started;
    for (const std::string& name : known) {
        const std::string candidate = withoutDashes(name);
        if (candidate == bare && name != typed) return {name};
        if (bare.size() >= 2 && candidate.starts_with(bare)) started.push_back(name);
        const size_t d = editDistance(bare, candidate);
        if (d > allowed || d >= candidate.size()) continue;
        if (d < best) {
            best = d;
            closest.clear();
        }
        if (d == best && std::find(closest.begin(), closest.end(), name) == closest.end())
            closest.push_back(name);
    }
    if (closest.empty() && started.size() == 1) return started;
    return closest;
}

std::string didYouMean(const std::string& typed, const std::vector<std::string>& known) {
    const std::vector<std::string> names = closestNames(typed, known);
    if (names.empty()) return "";
    std::string s = "; did you mean ";
    for (size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return s + "?";
}
