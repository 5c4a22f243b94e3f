// Page_Group: one page group, and the configuration's list of them by the
// integer Group_No (owning). No lock of its own: changed under the routing
// lock.
#pragma once

#include <cstdint>
#include <memory>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

class TICDPageGroupDetails {
public:
    int32_t Group_No = 0;  // key
    TFixedText<50> Group_Description;
};

namespace detail {
inline int32_t PageGroupKeyOf(const TICDPageGroupDetails& g) { return g.Group_No; }
}  // namespace detail

class TICDPageGroupList
    : public TRecordSearchList<TBinaryIntSearchList<TICDPageGroupDetails, TOwnership::Owns>, detail::PageGroupKeyOf> {
public:
    void AddPageGroup(std::unique_ptr<TICDPageGroupDetails> group) { AddRecord(std::move(group)); }
    // Takes the group's entry out and hands it back (not freed).
    std::unique_ptr<TICDPageGroupDetails> DeletePageGroup(const TICDPageGroupDetails* group)
    {
        return ExtractRecord(group);
    }
    void ClearPageGroups() { Clear(); }
};

}  // namespace server
