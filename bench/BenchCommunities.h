// Benchmark support: a community without full access holding `items` queue
// items (every second one readable), and one permission group of it.
#pragma once

#include <memory>
#include <string>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace benchsupport {

// prefix + n in six digits.
inline std::string Reference(const char* prefix, int n)
{
    std::string digits = std::to_string(n);
    // Zeros fill the number up to six digits: 42 has two, so four are put before it and
    // Reference("QUE", 42) gives "QUE000042". n must lie in 0 to 999999: with seven digits the
    // unsigned subtraction wraps and the string constructor throws.
    return prefix + std::string(6 - digits.size(), '0') + digits;
}

inline void AddLimitedCommunity(server::TICDStaticDetails& config, const std::string& communityRef,
                                const std::string& groupRef, int items)
{
    auto community = std::make_unique<server::TCommunityDetail>();
    community->Community_Unique = communityRef;
    // Taken before the move empties `community`; the loop still needs the object to add items to
    // it.
    server::TCommunityDetail* raw = community.get();
    config.CommunityDetailList->AddCommunity(std::move(community));
    for (int i = 0; i < items; ++i) {
        auto item = std::make_unique<server::TCommunityItem>();
        item->Community_Item_Unique = Reference("CIT", i);
        item->Community_Unique = communityRef;
        item->Element_Type = "QUE";
        item->Instance_Unique = Reference("QUE", i);
        // Odd indexes are readable: of five items, 1 and 3.
        item->Permission_Read = (i % 2) ? 'Y' : 'N';
        // The community gets the bare pointer and the configuration's list the ownership, in this
        // order, as item.get() is null after the move.
        raw->Items.AddCommunityItem(item.get());
        config.CommunityItemList->AddCommunityItem(std::move(item));
    }
    auto group = std::make_unique<server::TPermissionGroup>();
    group->Permission_Unique = groupRef;
    group->Community_Unique = communityRef;
    config.PermissionGroupList->AddGroup(std::move(group));
}

}  // namespace benchsupport
