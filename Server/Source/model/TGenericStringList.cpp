/*
 * Keeps a vector of texts sorted and free of duplicates, so that insertion and the membership test
 * share one binary search.
 */
#include "Server/Source/model/TGenericStringList.h"

#include <algorithm>

#include "common/TCustomSearchList.h"

namespace server {

namespace {
bool Before(const std::string& a, std::string_view b) { return common::CompareOrdinal(a, b) < 0; }
}  // namespace

int TGenericStringList::Add(std::string_view text)
{
    const auto it = std::lower_bound(items_.begin(), items_.end(), text, Before);
    // The search stops at the first text not below the new one. With "A" and "C" held, "B" goes in
    // at 1, while a second "A" just returns 0.
    if (it == items_.end() || *it != text) {
        return static_cast<int>(items_.insert(it, std::string(text)) - items_.begin());
    }
    return static_cast<int>(it - items_.begin());
}

bool TGenericStringList::Contains(std::string_view text) const
{
    const auto it = std::lower_bound(items_.begin(), items_.end(), text, Before);
    return it != items_.end() && *it == text;
}

std::string TGenericStringList::Strings(int index) const
{
    if (index < 0 || index >= Count()) return {};
    return items_[static_cast<size_t>(index)];
}

}  // namespace server
