// TICDDatabaseUpdateList: statement objects in the order they were added,
// owned by the list: several statements that run in one transaction or are
// journaled as one entry. Clearing or destroying the list frees them.
//
// Used by one thread at a time; no lock.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Server/Source/model/TICDDatabaseUpdateItem.h"

namespace server {

class TICDDatabaseUpdateList {
public:
    TICDDatabaseUpdateList() = default;
    TICDDatabaseUpdateList(const TICDDatabaseUpdateList&) = delete;
    TICDDatabaseUpdateList& operator=(const TICDDatabaseUpdateList&) = delete;
    ~TICDDatabaseUpdateList() { Clear(); }

    // Appends a statement; the list owns it from then on.
    void AddUpdate(std::unique_ptr<TICDDatabaseUpdateItem> item);
    // Takes a statement out of the list without freeing it: the caller owns
    // it then. nullptr when the list does not hold it.
    std::unique_ptr<TICDDatabaseUpdateItem> ExtractUpdate(const TICDDatabaseUpdateItem* item);
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    TICDDatabaseUpdateItem* Items(int index) const;

    // The statement texts of every statement, in list order (see
    // AppendStatementSQL).
    std::vector<std::string> BuildSQL();

    // Hands every statement over in list order; the list is empty after.
    std::vector<std::unique_ptr<TICDDatabaseUpdateItem>> TakeAll() { return std::exchange(items_, {}); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::unique_ptr<TICDDatabaseUpdateItem>> items_;
};

// Appends the statements of one statement object, in the order they must
// run: its BuildSQL text when not empty; both statements of a call header that
// is still to be inserted (its insert, then its update).
void AppendStatementSQL(TICDDatabaseUpdateItem& item, std::vector<std::string>& statements);

}  // namespace server
