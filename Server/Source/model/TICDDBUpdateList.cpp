/*
 * Gathers column assignments through SetColumn until GetSetClause renders and empties them.
 */
#include "Server/Source/model/TICDDBUpdateList.h"

namespace server {

int TICDDBUpdateList::IndexOfColumn(std::string_view column) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Items(i)->Column == column) return i;
    }
    return -1;
}

void TICDDBUpdateList::SetColumn(std::string_view column, std::string_view value)
{
    // A column not yet listed gives -1, for which Items returns null, leading to the append.
    if (TICDDBUpdateItem* item = Items(IndexOfColumn(column))) {
        item->Column.assign(column);
        item->Value.assign(value);
        return;
    }
    Add(std::make_unique<TICDDBUpdateItem>(TICDDBUpdateItem{std::string(column), std::string(value)}));
}

void TICDDBUpdateList::GetSetClause(std::string& text)
{
    text.clear();
    for (int i = 0; i < Count(); ++i) {
        const TICDDBUpdateItem* item = Items(i);
        if (!text.empty()) text += ", ";
        text += item->Column;
        text += " = ";
        text += item->Value;
    }
    Clear();
}

// Columns are not matched up: one set in both lists appears twice, and SetColumn then changes just
// the first.
void TICDDBUpdateList::MoveFrom(TICDDBUpdateList& other) { TakeAll(other); }

}  // namespace server
