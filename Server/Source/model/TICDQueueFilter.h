// Queue_Filters and Queue_Filter_Items: a queue's (or an agent's) call
// filters and their items, with the configuration's two lists.
//
// The configuration's filter list owns the filters and its filter item list
// owns the items. A filter refers to its items and an item points back at its
// filter; freeing either side clears the other side's link.
//
// No lock of their own: changed under the routing lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TRecordSearchList.h"

namespace server {

class TICDQueueFilterItem;
class TResourceGroup;

class TICDQueueFilter {
public:
    TICDQueueFilter() = default;
    TICDQueueFilter(const TICDQueueFilter&) = delete;
    TICDQueueFilter& operator=(const TICDQueueFilter&) = delete;
    ~TICDQueueFilter();

    TFixedText<9> Filter_Unique_Ref;  // key
    int32_t Filter_Seq = 0;
    TFixedText<5> Filter_Type;  // CodeToFilterType
    TFixedText<50> Filter_Desc;
    TFixedText<9> Queue_Unique_Ref;  // its queue, or for an agent filter its agent
    TFixedText<5> Filter_Process_Type;
    std::vector<TICDQueueFilterItem*> Items;  // refers only
};

class TICDQueueFilterItem {
public:
    TICDQueueFilterItem() = default;
    TICDQueueFilterItem(const TICDQueueFilterItem&) = delete;
    TICDQueueFilterItem& operator=(const TICDQueueFilterItem&) = delete;
    ~TICDQueueFilterItem();

    TICDQueueFilter* Filter = nullptr;
    TFixedText<9> Filter_Unique_Ref;
    int32_t Item_Seq = 0;
    TFixedText<40> Filter_Data;
    TFixedText<9> Filter_Item_Unique_Ref;  // key
    TFixedText<30> Route_Tag;
    int32_t Filter_Priority = 0;
    TFixedText<255> Data_Content;  // "TEL" or "INT" (CodeToDataContent)
    TFixedText<255> Salutation;
    TFixedText<9> Resource_Group_Unique;
    TResourceGroup* ResourceGroup = nullptr;
    // The routing engine's filter entry built from this item, while the
    // router has the filter active; never read here.
    void* RoutingItem = nullptr;
    int32_t RuntimeValue = 0;  // kept by the routing engine
};

namespace detail {
inline std::string_view FilterKeyOf(const TICDQueueFilter& f) { return f.Filter_Unique_Ref; }
inline std::string_view FilterItemKeyOf(const TICDQueueFilterItem& i) { return i.Filter_Item_Unique_Ref; }
}  // namespace detail

class TICDFilterList
    : public TRecordSearchList<TBinarySearchList<TICDQueueFilter, TOwnership::Owns>, detail::FilterKeyOf> {
public:
    void AddFilter(std::unique_ptr<TICDQueueFilter> filter) { AddRecord(std::move(filter)); }
    // Takes the filter's entry out and hands it back (not freed).
    std::unique_ptr<TICDQueueFilter> DeleteFilter(const TICDQueueFilter* filter) { return ExtractRecord(filter); }
    void ClearFilters() { Clear(); }
};

class TICDFilterItemList
    : public TRecordSearchList<TBinarySearchList<TICDQueueFilterItem, TOwnership::Owns>, detail::FilterItemKeyOf> {
public:
    void AddFilterItem(std::unique_ptr<TICDQueueFilterItem> item) { AddRecord(std::move(item)); }
    // Takes the item's entry out and hands it back (not freed).
    std::unique_ptr<TICDQueueFilterItem> DeleteFilterItem(const TICDQueueFilterItem* item)
    {
        return ExtractRecord(item);
    }
    TICDQueueFilterItem* FindFilterItem(std::string_view reference) const { return FindRecord(reference); }
    void ClearFilterItems() { Clear(); }
};

}  // namespace server
