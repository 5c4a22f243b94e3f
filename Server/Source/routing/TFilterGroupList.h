// TFilterGroupList: the filter items of one filter type, in ascending
// order of Value (ordinal, case-sensitive; equal values keep their order of
// arrival), looked up exactly or by the longest value that is a prefix of
// the key.
//
// Owns its items. No lock of its own: guarded by its groups object's lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Server/Source/routing/TFilterItem.h"

namespace server {

enum TFilterMatchMode : uint8_t { fmmExact = 0, fmmLike = 1 };

class TFilterGroupList {
public:
    explicit TFilterGroupList(uint8_t matchMode) : MatchMode(matchMode) {}
    ~TFilterGroupList() { Clear(); }
    TFilterGroupList(const TFilterGroupList&) = delete;
    TFilterGroupList& operator=(const TFilterGroupList&) = delete;

    const uint8_t MatchMode;

    // Files the item (taking ownership) before the first item of a greater
    // value; nothing for nil or an item already filed here.
    void AddItem(TFilterItem* item);
    // Unfiles the item when present; the caller owns it then.
    void RemoveItem(TFilterItem* item);
    // By MatchMode; nil for any other mode or no match.
    TFilterItem* Find(std::string_view key) const;
    TFilterItem* FindExact(std::string_view key) const;
    TFilterItem* FindPrefix(std::string_view key) const;
    // Frees every item.
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TFilterItem* Items(int index) const { return items_[static_cast<size_t>(index)]; }

private:
    std::vector<TFilterItem*> items_;
};

}  // namespace server
