// Completion of partly typed command lines: dispatch, command names, fixed tables, sorting and folding.
#include <algorithm>

#include "framework/CommandSystem.h"
#include "framework/CommandLog.h"

namespace Cmd {

CompletionResult CompleteArgument(const Args& args, int argNum) {
    if (CommandLog().Enabled(Log::Level::DEBUG)) {
        // Debug output comes first, so a request that ends in an empty result is logged too.
        CommandLog().Debug("Completing argument %i of '%s'", argNum, args.Join());
    }
    if (args.Argc() == 0) return {};
    // Argument 0 is the command name itself, completed from what is typed so far. The Argc check
    // above guarantees that Argv(0) exists.
    if (argNum < 1) return CompleteCommandNames(args.Argv(0));

    CommandMap& map = GetCommandMap();
    auto it = map.find(args.Argv(0));
    if (it == map.end()) return {};
    // A word not yet begun, as in "set " with argNum 1 and Argc 1, has no text to read and
    // completes from an empty prefix.
    Str::StringRef prefix = argNum < args.Argc() ? Str::StringRef(args.Argv(argNum)) : Str::StringRef();
    return it->second.cmd->Complete(argNum, args, prefix);
}

CompletionResult CompleteCommandNames(Str::StringRef prefix) {
    CompletionResult result;
    for (auto& [name, record] : GetCommandMap()) {
        if (Str::StartsWithNoCase(name, prefix)) result.emplace_back(name, record.description);
    }
    SortCompletion(result);
    return result;
}

// Appends matches in the order of the candidates, without sorting or removing duplicates.
void AddToCompletion(CompletionResult& result, Str::StringRef prefix, const CompletionResult& candidates) {
    for (const auto& candidate : candidates) {
        if (Str::StartsWithNoCase(candidate.first, prefix)) result.push_back(candidate);
    }
}

// Sorts, then folds names that share their next part into one entry. With "cg_draw", "cg_gun_x"
// and "cg_gun_y" the common prefix is "cg_", so the result is "cg_draw" and "cg_gun_".
void SortCompletion(CompletionResult& result) {
    if (result.empty()) return;
    std::sort(result.begin(), result.end());

    // In sorted order, whatever the first and last names share is shared by all names between
    // them.
    const std::string& first = result.front().first;
    const std::string& last = result.back().first;
    std::size_t common = 0;
    while (common < first.size() && common < last.size() && first[common] == last[common]) common++;

    CompletionResult folded;
    std::size_t i = 0;
    while (i < result.size()) {
        auto& [candidate, description] = result[i];
        // The search starts after the common prefix; a separator inside it would put every name in
        // one family.
        std::size_t sep = candidate.find_first_of("._", common);
        std::size_t next = i + 1;
        if (sep != std::string::npos && next < result.size()) {
            Str::StringRef family = Str::StringRef(candidate).substr(common, sep - common + 1);
            auto sameFamily = [&](const std::string& other) {
                return other.size() > sep && Str::StringRef(other).substr(common, sep - common + 1) == family;
            };
            // A family needs two members, so a lone name keeps its full text and description.
            if (sameFamily(result[next].first)) {
                while (next < result.size() && sameFamily(result[next].first)) next++;
                candidate.resize(sep + 1);
                description.clear();
            }
        }
        folded.push_back(std::move(result[i]));
        i = next;
    }
    result = std::move(folded);
}

} // namespace Cmd
