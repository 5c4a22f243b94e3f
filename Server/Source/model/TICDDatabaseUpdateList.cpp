/*
 * Keeps statement objects in run order and turns them into SQL text, leaving the objects in the
 * list.
 */
#include "Server/Source/model/TICDDatabaseUpdateList.h"

#include "Server/Source/model/HistoryStatements.h"

namespace server {

void TICDDatabaseUpdateList::AddUpdate(std::unique_ptr<TICDDatabaseUpdateItem> item)
{
    // Null is dropped here, so BuildSQL can dereference each entry.
    if (item) items_.push_back(std::move(item));
}

std::unique_ptr<TICDDatabaseUpdateItem> TICDDatabaseUpdateList::ExtractUpdate(const TICDDatabaseUpdateItem* item)
{
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->get() == item) {
            // Ownership moves out first; the erase then destroys an empty pointer, not the
            // statement.
            std::unique_ptr<TICDDatabaseUpdateItem> taken = std::move(*it);
            items_.erase(it);
            return taken;
        }
    return nullptr;
}

TICDDatabaseUpdateItem* TICDDatabaseUpdateList::Items(int index) const
{
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

std::vector<std::string> TICDDatabaseUpdateList::BuildSQL()
{
    std::vector<std::string> out;
    for (const auto& item : items_) AppendStatementSQL(*item, out);
    return out;
}

void AppendStatementSQL(TICDDatabaseUpdateItem& item, std::vector<std::string>& statements)
{
    // A call header can need two statements, which the single text of BuildSQL below cannot
    // return, so it appends its own.
    if (auto* header = dynamic_cast<TICDDBCallHeaderUpdate*>(&item)) {
        header->BuildStatements(statements);
        return;
    }
    std::string text;
    item.BuildSQL(text);
    if (!text.empty()) statements.push_back(std::move(text));
}

}  // namespace server
