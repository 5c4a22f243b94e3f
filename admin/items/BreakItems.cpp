/*
 * Supplies the property tables, the part handling and the class registration of the break items.
 * The two record items only tie their property names to record fields here; the rest of their
 * behaviour comes from the record-item template. The two composites create their parts in
 * InitializeObject, hand out counted references through their getters, and pass each copy on to
 * the part that matches the source kind. InitializeObject therefore has to run before a getter can
 * give a part.
 */
#include "admin/items/BreakItems.h"

#include "admin/items/ItemLists.h"

IZ_DISPATCH_GLUE(IBHBreak, IDispatch, IZ_TABLE_IBHBreak)
IZ_DISPATCH_GLUE(IBHBreakItem, IDispatch, IZ_TABLE_IBHBreakItem)
IZ_DISPATCH_GLUE(IBHBreaksConfigurationItems, IDispatch, IZ_TABLE_IBHBreaksConfigurationItems)
IZ_DISPATCH_GLUE(IBHBreakDetails, IDispatch, IZ_TABLE_IBHBreakDetails)

namespace admin {

using items::TPropKind;

const std::vector<items::TPropDesc>& TBHBreak::Props()
{
    // Built on the first call and shared by all items of the class. A row ties a property name to
    // its record field, such as DayType to Day_Type.
    static const std::vector<items::TPropDesc> props = {
        {"BHUniqueRef", "BH_Unique_Ref", TPropKind::Text, 9},
        {"QueueUniqueRef", "Queue_Unique_Ref", TPropKind::Text, 9},
        {"DayType", "Day_Type", TPropKind::Int},
        {"DayDesc", "Day_Desc", TPropKind::Text, 10},
    };
    return props;
}

const std::vector<items::TPropDesc>& TBHBreakItem::Props()
{
    // FromTime and ToTime use the Date kind just as BreakDate does, because the interface types
    // all three as TDateTime.
    static const std::vector<items::TPropDesc> props = {
        {"BHIUniqueRef", "BHI_Unique_Ref", TPropKind::Text, 9},
        {"BHUniqueRef", "BH_Unique_Ref", TPropKind::Text, 9},
        {"ReasonUniqueRef", "Reason_Unique_Ref", TPropKind::Text, 9},
        {"BreakDate", "Break_Date", TPropKind::Date},
        {"FromTime", "From_Time", TPropKind::Date},
        {"ToTime", "To_Time", TPropKind::Date},
        {"DestinationType", "Destination_Type", TPropKind::Int},
        {"Destination", "Destination", TPropKind::Text, 40},
    };
    return props;
}

// ---------------------------------------------------------------- TBHBreaksConfigurationItems

HRESULT TBHBreaksConfigurationItems::InitializeObject(ReturnCodes* RetVal)
{
    // The step tells the log which stage failed: 101 for the header, 110 for the list, 120 for the
    // base initialisation that runs after both.
    const ReturnCodes rc = items::InitializeComposite<TDataItemBase>(
        *this, "TBHBreaksConfigurationItems.InitializeObject", [&](int32_t& step) {
            header_ = CoBHBreak::Create();
            step = 110;
            // The list is looked up by coclass name at run time, so a class of that name must be
            // registered by now; otherwise the call raises and the answer becomes EXCEPTION_ERROR.
            items_ = items::CreateList(kBHBreakItemResponse);
        });
    // A failure shows in RetVal alone; the HRESULT is S_OK even when a part could not be made.
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TBHBreaksConfigurationItems::Get_BHBreakItem(IBHBreak** Value) { return items::GivePart(header_, Value); }
HRESULT TBHBreaksConfigurationItems::Get_BHBreakItemItems(IInfoObject** Value) { return items::GivePart(items_, Value); }

ReturnCodes TBHBreaksConfigurationItems::CopyFromBHBreakData(uint32_t Source)
{
    return items::CopyIntoPart(*this, header_.Get(), Source, DataSourceTypes::BHBreakData,
                               "TBHBreaksConfigurationItems.CopyFromBHBreakData");
}

// ---------------------------------------------------------------- TBHBreakDetails

HRESULT TBHBreakDetails::InitializeObject(ReturnCodes* RetVal)
{
    const ReturnCodes rc =
        items::InitializeComposite<TDataItemBase>(*this, "TBHBreakDetails.InitializeObject", [&](int32_t& step) {
            header_ = CoBHBreak::Create();
            step = 110;
            item_ = CoBHBreakItem::Create();
        });
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TBHBreakDetails::Get_BHBreakDataItem(IBHBreak** Value) { return items::GivePart(header_, Value); }
HRESULT TBHBreakDetails::Get_BHBreakItemDataItem(IBHBreakItem** Value) { return items::GivePart(item_, Value); }

ReturnCodes TBHBreakDetails::CopyFromBHBreakData(uint32_t Source)
{
    return items::CopyIntoPart(*this, header_.Get(), Source, DataSourceTypes::BHBreakData,
                               "TBHBreakDetails.CopyFromBHBreakData");
}

ReturnCodes TBHBreakDetails::CopyFromBHBreakItemData(uint32_t Source)
{
    // Goes to item_ rather than header_, so the two parts are filled by separate calls, one for
    // each source kind.
    return items::CopyIntoPart(*this, item_.Get(), Source, DataSourceTypes::BHBreakItemData,
                               "TBHBreakDetails.CopyFromBHBreakItemData");
}

namespace {
// A row gives the name, the class id, the interfaces and the factory of one coclass.
const TCoclassRows breakItemsRows({
    {"BHBreak", CLSID_BHBreak, "", {IBHBreak::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TBHBreak>},
    {"BHBreakItem", CLSID_BHBreakItem, "", {IBHBreakItem::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TBHBreakItem>},
    {"BHBreaksConfigurationItems", CLSID_BHBreaksConfigurationItems, "",
     {IBHBreaksConfigurationItems::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TBHBreaksConfigurationItems>},
    {"BHBreakDetails", CLSID_BHBreakDetails, "",
     {IBHBreakDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &items::NewObject<TBHBreakDetails>},
});
}  // namespace

}  // namespace admin
