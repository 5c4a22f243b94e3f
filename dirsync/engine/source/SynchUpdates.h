// The update statements of one synchronised contact: the new values of one
// row of CONTACT_HEADER, CONTACT_ITEMS, CONTACT_NUMBERS, CONTACT_INFO or
// DIRECTORY_GROUP_NUMBERS with the action to take on it. These are the
// values only: the writer turns each into its statement through the shared
// statement shapes.
//
// A text field that holds exactly one TAB (the value at creation) and an
// integer field that holds -1 are not supplied: an update writes only the
// supplied fields.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/sql/TFixedText.h"
#include "dirsync/engine/source/SynchTypes.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

enum TSynchItemKind : uint8_t { sikHeader = 0, sikItem = 1, sikNumber = 2, sikInfo = 3, sikDirGroupNumber = 4 };

class TContactHeaderUpdates;

class TSynchUpdateItem {
public:
    virtual ~TSynchUpdateItem() = default;
    // A row of a new contact takes the key that the writer gives its
    // header's row; null otherwise. Not owned.
    TContactHeaderUpdates* HeaderLink = nullptr;
    const TSynchItemKind ItemKind;
    TUpdateType UpdateType = utNone;

protected:
    explicit TSynchUpdateItem(TSynchItemKind kind) : ItemKind(kind) {}
};

using common::TFixedText;

class TContactHeaderUpdates : public TSynchUpdateItem {
public:
    TContactHeaderUpdates() : TSynchUpdateItem(sikHeader) {}
    TFixedText<9> Contact_Unique_Ref{"\t"};
    TFixedText<5> Contact_Type{"\t"};
    TFixedText<9> User_Unique_Ref{"\t"};
    TFixedText<5> Contact_Category{"\t"};
    TFixedText<9> Source_Unique_Ref{"\t"};
    TFixedText<255> Source_Unique_ID{"\t"};
    TFixedText<9> Rule_Unique_Ref{"\t"};
};

class TContactItemUpdates : public TSynchUpdateItem {
public:
    TContactItemUpdates() : TSynchUpdateItem(sikItem) {}
    bool DeleteAll = false;
    TFixedText<9> Contact_Item_Ref;
    TFixedText<9> Contact_Unique_Ref{"\t"};
    TFixedText<9> Contact_Property_Ref{"\t"};
    TFixedText<255> Property_Data{"\t"};
    int32_t Property_Seq = -1;
};

class TContactNumberUpdates : public TSynchUpdateItem {
public:
    TContactNumberUpdates() : TSynchUpdateItem(sikNumber) {}
    bool DeleteAll = false;
    TFixedText<9> Number_Unique_Ref{"\t"};
    TFixedText<9> Contact_Unique_Ref{"\t"};
    TFixedText<5> Device_Type{"\t"};
    TFixedText<40> Device_Number{"\t"};
    TFixedText<5> DataSourceType{"\t"};
};

class TContactInfoUpdates : public TSynchUpdateItem {
public:
    TContactInfoUpdates() : TSynchUpdateItem(sikInfo) {}
    bool DeleteAll = false;
    TFixedText<9> Info_Unique_Ref{"\t"};
    TFixedText<9> Contact_Unique_Ref{"\t"};
    TFixedText<255> Absent_Message{"\t"};
    TFixedText<255> Information{"\t"};
};

class TDirGroupNumberUpdates : public TSynchUpdateItem {
public:
    TDirGroupNumberUpdates() : TSynchUpdateItem(sikDirGroupNumber) {}
    bool DeleteAll = false;
    TFixedText<9> Directory_Group_Number_Ref{"\t"};
    TFixedText<9> Contact_Unique_Ref{"\t"};
    TFixedText<9> Directory_Group_Unique_Ref{"\t"};
    TFixedText<1> BLF{"\t"};
};

// Statements in the order they were produced; owns them; every operation
// takes the list's lock (the writers read the lists on their own threads).
class TSynchItemsList {
public:
    void Add(std::unique_ptr<TSynchUpdateItem> item);
    int Count() const;
    TSynchUpdateItem* Items(int index) const;  // null out of range
    // Frees the statement; false when it is not in the list.
    bool Remove(const TSynchUpdateItem* item);
    void Clear();
    // Moves every statement to the end of `target`, keeping their order.
    void MoveAllTo(TSynchItemsList& target);
    // Moves the first statement to the end of `target`; false when empty.
    bool MoveFirstTo(TSynchItemsList& target);
    // The first statement of that kind; null when none.
    TSynchUpdateItem* FindUpdateOfKind(TSynchItemKind kind) const;

private:
    mutable TRankedRecursiveMutex<TLockRank::TimedList> mutex_;
    std::vector<std::unique_ptr<TSynchUpdateItem>> items_;
};

}  // namespace dirsync
