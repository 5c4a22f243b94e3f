/*
 * Holds the property tables of the two queue rule items and the rows that register them as
 * coclasses. The tables drive the generic record item: a property leads to a field name, a value
 * kind and, for text, a width in bytes. The items have no code of their own here beyond that, so a
 * change in what they store is made in these tables together with the interface tables in the
 * header.
 */
#include "admin/items/QueueRuleItems.h"

IZ_DISPATCH_GLUE(IFilterItemDetails, IDispatch, IZ_TABLE_IFilterItemDetails)
IZ_DISPATCH_GLUE(IQueueOverflowDetails, IDispatch, IZ_TABLE_IQueueOverflowDetails)

namespace admin {

using items::TPropKind;

// Property and field names differ in places, so neither can be derived from the other:
// FilterItemSeq is stored in Item_Seq and FilterItemData in Filter_Data.
const std::vector<items::TPropDesc>& TFilterItemDetails::Props()
{
    // ResourceGroupUnique is a LongText without a width, so it gets 0 and PutText keeps it whole,
    // while DataContent is cut to 255 bytes.
    static const std::vector<items::TPropDesc> props = {
        {"QueueUniqueRef", "Queue_Unique_Ref", TPropKind::Text, 9},
        {"FilterUniqueRef", "Filter_Unique_Ref", TPropKind::Text, 9},
        {"FilterItemUniqueRef", "Filter_Item_Unique_Ref", TPropKind::Text, 9},
        {"FilterType", "Filter_Type", TPropKind::Int},
        {"FilterDescription", "Filter_Desc", TPropKind::Text, 50},
        {"FilterItemSeq", "Item_Seq", TPropKind::Int},
        {"FilterItemData", "Filter_Data", TPropKind::Text, 40},
        {"RouteTag", "Route_Tag", TPropKind::Text, 30},
        {"FilterPriority", "Filter_Priority", TPropKind::Int},
        {"FilterProcessType", "Filter_Process_Type", TPropKind::Int},
        {"DataContent", "Data_Content", TPropKind::Text, 255},
        {"Salutation", "Salutation", TPropKind::Text, 255},
        {"ResourceGroupUnique", "Resource_Group_Unique", TPropKind::LongText},
    };
    return props;
}

// QueueIndex is text of up to 14 bytes despite its name, whereas OverflowData is an integer.
const std::vector<items::TPropDesc>& TQueueOverflowDetails::Props()
{
    static const std::vector<items::TPropDesc> props = {
        {"QueueUniqueRef", "Queue_Unique_Ref", TPropKind::Text, 9},
        {"OverflowType", "Overflow_Type", TPropKind::Int},
        {"QueueIndex", "Queue_Code_Idx", TPropKind::Text, 14},
        {"OverflowDestinationType", "Overflow_Destination_Type", TPropKind::Int},
        {"OverflowDestination", "Overflow_Destination", TPropKind::Text, 40},
        {"OverflowData", "Overflow_Data", TPropKind::Int},
    };
    return props;
}

namespace {
const TCoclassRows queueRuleItemsRows({
    {"FilterItemDetails", CLSID_FilterItemDetails, "",
     {IFilterItemDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &items::NewObject<TFilterItemDetails>},
    {"QueueOverflowDetails", CLSID_QueueOverflowDetails, "",
     {IQueueOverflowDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &items::NewObject<TQueueOverflowDetails>},
});
}  // namespace

}  // namespace admin
