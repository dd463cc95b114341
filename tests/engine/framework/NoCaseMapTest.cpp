#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/NoCaseMap.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = Str::ToLower(c);
    return text;
}

// Inserts, erases (by name and while iterating) and looks up against a plain map of lower-cased
// names, through enough growth and erasure that probe runs wrap and get compacted.
TEST(NoCaseMap, AgreesWithAPlainMapThroughGrowthAndErasure) {
    Cmd::NoCaseMap<int> map;
    std::map<std::string, std::pair<std::string, int>> model;
    std::mt19937 random(7);
    auto name = [&] { return (random() % 2 ? "Cvar." : "cvar.") + std::to_string(random() % 3000); };
    for (int step = 0; step < 20000; step++) {
        std::string key = name();
        switch (random() % 3) {
        case 0: {
            bool inserted = map.emplace(key, step).second;
            EXPECT_EQ(inserted, model.emplace(Lower(key), std::make_pair(key, step)).second) << key;
            break;
        }
        case 1: EXPECT_EQ(map.erase(key), model.erase(Lower(key))) << key; break;
        case 2: {
            auto found = map.find(key);
            auto expected = model.find(Lower(key));
            ASSERT_EQ(found != map.end(), expected != model.end()) << key;
            if (found != map.end()) {
                EXPECT_EQ(found->first, expected->second.first);
                EXPECT_EQ(found->second, expected->second.second);
            }
            break;
        }
        }
        if (step % 5000 == 4999) {
            // Erase every element with an odd value while walking the map.
            for (auto it = map.begin(); it != map.end();) {
                if (it->second % 2) {
                    model.erase(Lower(it->first));
                    it = map.erase(it);
                } else {
                    ++it;
                }
            }
        }
        ASSERT_EQ(map.size(), model.size());
    }
    std::size_t walked = 0;
    for (const auto& [key, value] : map) {
        auto expected = model.find(Lower(key));
        ASSERT_NE(expected, model.end()) << key;
        EXPECT_EQ(value, expected->second.second);
        walked++;
    }
    EXPECT_EQ(walked, model.size());
}

TEST(NoCaseMap, ElementsStayWhereTheyAreAndIterationFollowsInsertion) {
    Cmd::NoCaseMap<std::string> map;
    map.emplace("first", "1");
    std::string* first = &map.find("FIRST")->second;
    std::vector<std::string> order{"first"};
    for (int i = 0; i < 1000; i++) {
        order.push_back("n" + std::to_string(i));
        map.emplace(order.back(), "x");
        if (i % 3 == 2) {
            map.erase(order[order.size() - 2]);
            order.erase(order.end() - 2);
        }
    }
    EXPECT_EQ(first, &map.find("First")->second);
    EXPECT_EQ(map.at("fIrSt"), "1");
    EXPECT_THROW(map.at("absent"), std::out_of_range);
    std::vector<std::string> walked;
    for (const auto& entry : map) walked.push_back(entry.first);
    EXPECT_EQ(walked, order);
}

// Whatever the hint (right, one behind, stale, far off), the near look-up finds what lookup finds,
// and hands back a hint that finds the same element directly.
TEST(NoCaseMap, NearLookupAgreesWithLookupForAnyHint) {
    Cmd::NoCaseMap<int> map;
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        names.push_back(std::string(static_cast<std::size_t>(i % 40), 'x') + "name." + std::to_string(i));
        map.emplace(names.back(), i);
    }
    // Erasures leave holes and then compaction moves positions under the hints.
    for (int i = 0; i < 300; i += 3) map.erase(names[i]);
    for (int i = 0; i < 200; i++) map.emplace("late." + std::to_string(i), 1000 + i);
    names.push_back("absent");
    const std::size_t starts[] = {0, 1, 150, 299, 5000, SIZE_MAX - 1, SIZE_MAX};
    Cmd::NoCaseMap<int>::NearHint sequential;
    for (const std::string& name : names) {
        const std::string upper = Lower(name) == name ? std::string(name).replace(0, 1, "X") : name;
        for (std::size_t start : starts) {
            for (bool following : {false, true}) {
                Cmd::NoCaseMap<int>::NearHint hint{start, following};
                int* found = map.lookupNear(upper, hint);
                ASSERT_EQ(found, map.lookup(upper)) << upper << " from " << start;
                if (!found) continue;
                Cmd::NoCaseMap<int>::NearHint again = hint;
                EXPECT_EQ(map.lookupNear(name, again), found);
                EXPECT_EQ(again.index, hint.index);
                EXPECT_TRUE(again.following);
            }
        }
        // Walking in insertion order, as a script that follows the registry does.
        EXPECT_EQ(map.lookupNear(name, sequential), map.lookup(name)) << name;
    }
}

} // namespace
