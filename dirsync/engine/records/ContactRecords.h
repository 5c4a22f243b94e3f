// The contact rows that the synchronisation compares and writes: a contact
// header (CONTACT_HEADER) with its items, internal and external numbers,
// information rows and directory-group numbers. The records and their lists
// have no locks: one thread at a time works on them. Freeing a header frees
// every row it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/TCustomSearchList.h"
#include "common/model/TGenericObjectList.h"
#include "common/sql/TFixedText.h"

namespace dirsync {

struct TICDContactItem {
    common::TFixedText<9> Contact_Item_Ref;
    common::TFixedText<9> Contact_Unique_Ref;
    common::TFixedText<9> Contact_Property_Ref;
    // As wide as the column the statements write, so that a longer value
    // reads back equal and is not rewritten on every run.
    common::TFixedText<255> Property_Data;
    int32_t Property_Seq = 0;
};

struct TICDContactNumber {
    common::TFixedText<9> Contact_Unique_Ref;
    common::TFixedText<9> Number_Unique_Ref;
    common::TFixedText<5> Device_Type;
    common::TFixedText<40> Device_Number;
};

struct TICDContactInfo {
    common::TFixedText<9> Info_Unique_Ref;
    common::TFixedText<9> Contact_Unique_Ref;
    common::TFixedText<255> Absent_Message;
    common::TFixedText<255> Information;
};

struct TICDDirectoryGroupNumber {
    common::TFixedText<9> Directory_Group_Number_Ref;
    common::TFixedText<9> Contact_Unique_Ref;
    common::TFixedText<9> Directory_Group_Unique_Ref;
    common::TFixedText<1> BLF;
};

// A search list of rows by one key (upper-cased; equal keys kept after the
// ones already there), owning them.
template <class T>
class TContactRowList {
public:
    // A null row is ignored.
    void Add(std::string_view key, std::unique_ptr<T> row)
    {
        if (row) rows_.AddObject(key, std::move(row));
    }
    int Count() const { return rows_.Count(); }
    T* Items(int index) const { return rows_.Items(index); }
    void Clear() { rows_.Clear(); }
    // The first row, walking from the first entry, that `match` accepts.
    template <class Match>
    T* FindFirst(Match match) const
    {
        for (const auto& entry : rows_)
            if (match(*entry.Object())) return entry.Object();
        return nullptr;
    }

private:
    common::TCustomSearchList<T, common::TOwnership::Owns> rows_;
};

class TICDContactItemsList : public TContactRowList<TICDContactItem> {
public:
    void AddItem(std::unique_ptr<TICDContactItem> item);
    TICDContactItem* FindByPropertyRef(std::string_view ref) const;
    void ClearItems() { Clear(); }
};

class TICDContactNumberList : public TContactRowList<TICDContactNumber> {
public:
    void AddNumber(std::unique_ptr<TICDContactNumber> number);
    TICDContactNumber* FindByDeviceType(std::string_view type) const;
    void ClearNumbers() { Clear(); }
};

class TICDContactInfoList : public TContactRowList<TICDContactInfo> {
public:
    void AddInfo(std::unique_ptr<TICDContactInfo> info);
    void ClearInfo() { Clear(); }
};

class TICDDirectoryGroupNumberList : public TContactRowList<TICDDirectoryGroupNumber> {
public:
    void AddGroupNumber(std::unique_ptr<TICDDirectoryGroupNumber> number);
    TICDDirectoryGroupNumber* FindByDirectoryGroup(std::string_view ref) const;
    void ClearGroupNumbers() { Clear(); }
};

struct TICDContactHeader {
    common::TFixedText<9> Contact_Unique_Ref;
    bool Internal = false;  // Contact_Type is "INTNL"
    common::TFixedText<9> User_Unique_Ref;
    common::TFixedText<5> Contact_Category;
    common::TFixedText<9> Source_Unique_Ref;
    common::TFixedText<255> Source_Unique_ID;
    common::TFixedText<9> Rule_Unique_Ref;
    TICDContactItemsList Items;
    TICDContactNumberList InternalNumbers;
    TICDContactNumberList ExternalNumbers;
    TICDContactInfoList Information;
    TICDDirectoryGroupNumberList DirectoryGroupNumbers;
};

// Contact headers by Contact_Unique_Ref (an equal key replaces and frees the
// older header), as a source keeps the page it validates.
using TICDContactHeaderList = common::TGenericObjectList<TICDContactHeader, common::TOwnership::Owns>;

}  // namespace dirsync
