/*
 * Files filter items in a vector sorted by Value and finds them by binary search or by a backward
 * scan for a prefix. Both searches rely on the order AddItem sets up, so an item's Value must not
 * change while it is filed. Ownership and OwnerList move together on filing and unfiling, and
 * Clear deletes whatever is left.
 */
#include "Server/Source/routing/TFilterGroupList.h"

#include <algorithm>

namespace server {

void TFilterGroupList::AddItem(TFilterItem* item)
{
    if (!item || std::find(items_.begin(), items_.end(), item) != items_.end()) return;
    auto at = std::upper_bound(items_.begin(), items_.end(), item,
                               [](const TFilterItem* a, const TFilterItem* b) { return a->Value < b->Value; });
    items_.insert(at, item);
    item->OwnerList = this;
}

void TFilterGroupList::RemoveItem(TFilterItem* item)
{
    auto at = std::find(items_.begin(), items_.end(), item);
    if (at == items_.end()) return;
    items_.erase(at);
    item->OwnerList = nullptr;
}

TFilterItem* TFilterGroupList::Find(std::string_view key) const
{
    switch (MatchMode) {
    case fmmExact: return FindExact(key);
    case fmmLike: return FindPrefix(key);
    default: return nullptr;
    }
}

TFilterItem* TFilterGroupList::FindExact(std::string_view key) const
{
    size_t low = 0, high = items_.size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        // Among equal values the halving decides which item is returned: of three equal ones alone
        // in the list, middle is 1, so the second filed.
        int order = std::string_view(items_[middle]->Value).compare(key);
        if (order == 0) return items_[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

TFilterItem* TFilterGroupList::FindPrefix(std::string_view key) const
{
    // From the greatest value back: among the prefixes of a key, a longer
    // one sorts after a shorter one, so the first met is the longest.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const std::string& value = (*it)->Value;
        // An empty value would match any key, so it is skipped. For key "1234" and values "1",
        // "12", "2", the scan rejects "2" and returns "12"; a value longer than the key cannot
        // match.
        if (!value.empty() && key.substr(0, value.size()) == value) return *it;
    }
    return nullptr;
}

void TFilterGroupList::Clear()
{
    for (TFilterItem* item : items_) delete item;
    items_.clear();
}

}  // namespace server
