#include "Server/Source/model/TICDDBUpdateList.h"

#include <iterator>

namespace server {

const TICDDBUpdateItem* TICDDBUpdateList::Items(int index) const
{
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

int TICDDBUpdateList::IndexOfColumn(std::string_view column) const
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->Column == column) return static_cast<int>(i);
    }
    return -1;
}

void TICDDBUpdateList::SetColumn(std::string_view column, std::string_view value)
{
    const int index = IndexOfColumn(column);
    if (index >= 0) {
        TICDDBUpdateItem& item = *items_[static_cast<size_t>(index)];
        item.Column.assign(column);
        item.Value.assign(value);
        return;
    }
    items_.push_back(std::make_unique<TICDDBUpdateItem>(TICDDBUpdateItem{std::string(column), std::string(value)}));
}

std::unique_ptr<TICDDBUpdateItem> TICDDBUpdateList::ExtractFirst()
{
    if (items_.empty()) return nullptr;
    std::unique_ptr<TICDDBUpdateItem> first = std::move(items_.front());
    items_.erase(items_.begin());
    return first;
}

void TICDDBUpdateList::GetSetClause(std::string& text)
{
    text.clear();
    for (const auto& item : items_) {
        if (!text.empty()) text += ", ";
        text += item->Column;
        text += " = ";
        text += item->Value;
    }
    items_.clear();
}

void TICDDBUpdateList::MoveFrom(TICDDBUpdateList& other)
{
    if (&other == this) return;
    items_.insert(items_.end(), std::make_move_iterator(other.items_.begin()),
                  std::make_move_iterator(other.items_.end()));
    other.items_.clear();
}

}  // namespace server
