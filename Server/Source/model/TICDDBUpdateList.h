// TICDDBUpdateList: column and value pairs in the order they were set, the
// SET clause of an update collected column by column before the statement is
// built (the call history header records its changes here). Values are
// already in SQL form (quoted text, bare number, quoted date-time). The list
// owns its entries.
//
// Used by one thread at a time (its owner's lock guards it); no lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Server/Source/model/TOwnedList.h"

namespace server {

struct TICDDBUpdateItem {
    std::string Column;
    std::string Value;
};

class TICDDBUpdateList : public TOwnedList<TICDDBUpdateItem> {
public:
    // Replaces the value of the first entry of that column (exact name) in
    // place, else appends a new entry.
    void SetColumn(std::string_view column, std::string_view value);
    // Position of the first entry of that column, -1 when none.
    int IndexOfColumn(std::string_view column) const;
    // Removes and returns the first entry; empty when the list is empty.
    std::unique_ptr<TICDDBUpdateItem> ExtractFirst() { return ExtractAt(0); }
    // Takes every entry out in order and renders them "Column = Value",
    // joined by ", "; the list is empty afterwards.
    void GetSetClause(std::string& text);
    // Moves every entry of `other`, in order, to the end of this list.
    void MoveFrom(TICDDBUpdateList& other);
    bool HasItems() const { return !IsEmpty(); }
};

}  // namespace server
