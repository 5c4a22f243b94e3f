// Directory_Groups: one directory group (contacts grouped for display and
// rights), and the configuration's list of them by
// Directory_Group_Unique_Ref (keys compared without regard to case, equal
// keys side by side, a new one after the existing ones). The list owns its
// groups and has no lock of its own.
#pragma once

#include <memory>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

class TICDDirectoryGroupDetails {
public:
    TFixedText<9> Directory_Group_Unique_Ref;  // key
    TFixedText<30> Directory_Group_Name;
    TFixedText<50> Directory_Group_Description;
    TFixedText<5> Directory_Group_Type;
    TFixedText<9> Directory_Group_Location;
};

namespace detail {
inline std::string_view DirectoryGroupKeyOf(const TICDDirectoryGroupDetails& g) { return g.Directory_Group_Unique_Ref; }
}  // namespace detail

class TICDDirectoryGroupList
    : public TRecordSearchList<TBinarySearchList<TICDDirectoryGroupDetails, TOwnership::Owns>,
                               detail::DirectoryGroupKeyOf> {
public:
    // nil is ignored.
    void AddGroup(std::unique_ptr<TICDDirectoryGroupDetails> group) { AddRecord(std::move(group)); }
    // Frees every group, then empties the list.
    void Clear() { TRecordSearchList::Clear(); }
};

}  // namespace server
