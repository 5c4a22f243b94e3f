/*
 * Describes a queue record to the generic record item code and builds the composite that pairs one
 * queue item with a list of overflow rules. InitializeObject has to run first, because it creates
 * both parts. After that the getters hand out counted references to them, and
 * CopyFromQueueDetailsData passes a queue record on to the queue part alone. The rows at the end
 * tie both classes to their class ids, interfaces and factories.
 */
#include "admin/items/QueueItems.h"

#include "admin/items/ItemLists.h"

// The glue expands the same member table as the interface in the header, so a member added to that
// table reaches both.
IZ_DISPATCH_GLUE(IQueueDetails, IDispatch, IZ_TABLE_IQueueDetails)
IZ_DISPATCH_GLUE(IQueueConfigurationItems, IDispatch, IZ_TABLE_IQueueConfigurationItems)

namespace admin {

using items::TPropKind;

// Joins a property name to a field name of the record layout. The field text has to match the
// layout letter for letter, because Index compares with strcmp: CompletionTimeOut, for instance,
// is stored in Completion_Timeout.
const std::vector<items::TPropDesc>& TQueueDetails::Props()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Rows without a fourth value get width 0.
    static const std::vector<items::TPropDesc> props = {
        {"QueueUniqueRef", "Queue_Unique_Ref", TPropKind::Text, 9},
        {"QueueName", "Queue_Name", TPropKind::Text, 30},
        {"QueueType", "Queue_Type", TPropKind::Int},
        {"QueueLocation", "Queue_Location", TPropKind::Text, 40},
        {"DistributionType", "Distribution_Type", TPropKind::Int},
        {"PriorityRouting", "Priority_Routing", TPropKind::Bool},
        {"WrapupInd", "Wrapup_Ind", TPropKind::Bool},
        {"WrapupTime", "Wrapup_Time", TPropKind::Int},
        {"AutoUnavailableInd", "Auto_Unavailable_Ind", TPropKind::Bool},
        {"HoldRecallTimer", "Hold_Recall_Timer", TPropKind::Int},
        {"CamponRecallTimer", "Campon_Recall_Timer", TPropKind::Int},
        {"TransferRecallTimer", "Transfer_Recall_Timer", TPropKind::Int},
        {"ParkRecallTimer", "Park_Recall_Timer", TPropKind::Int},
        {"AnswerDelay", "Answer_Delay", TPropKind::Int},
        {"CompletionInd", "Completion_Ind", TPropKind::Bool},
        {"CompletionTimeOut", "Completion_Timeout", TPropKind::Int},
        {"CompletionLevel", "Completion_Level", TPropKind::Int},
        {"CompletionRequired1", "Completion_Required_1", TPropKind::Bool},
        {"CompletionGroup1", "Completion_Group_1", TPropKind::Text, 9},
        {"CompletionRequired2", "Completion_Required_2", TPropKind::Bool},
        {"CompletionGroup2", "Completion_Group_2", TPropKind::Text, 9},
        {"CompletionRequired3", "Completion_Required_3", TPropKind::Bool},
        {"CompletionGroup3", "Completion_Group_3", TPropKind::Text, 9},
    };
    return props;
}

// The outcome travels in RetVal, which may be null; the HRESULT is S_OK either way. The lambda
// moves step to 110 once the queue item exists, which separates a failure in the first part from
// one in the list.
HRESULT TQueueConfigurationItems::InitializeObject(ReturnCodes* RetVal)
{
    const ReturnCodes rc =
        items::InitializeComposite<TDataItemBase>(*this, "TQueueConfigurationItems.InitializeObject", [&](int32_t& step) {
            queue_ = CoQueueDetails::Create();  // initialised by its factory: it owns a record
            step = 110;
            overflows_ = items::CreateList(kQueueOverflowDetailsResponse);
        });
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// The temporary pointer takes a reference of its own and Detach passes it to the caller, who must
// release it; queue_ keeps its own. Before InitializeObject the answer is S_OK with a null item.
HRESULT TQueueConfigurationItems::Get_QueueDetailsItem(IQueueDetails** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IQueueDetails>(queue_).Detach();
    return com::S_OK;
}

// Gives out the composite's own list, not a copy, under the same reference rule as the queue item.
HRESULT TQueueConfigurationItems::Get_QueueOverflowDetailsItems(IInfoObject** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IInfoObject>(overflows_).Detach();
    return com::S_OK;
}

// Needs InitializeObject to have run, since queue_ is null until then. The text names this routine
// for error reports.
ReturnCodes TQueueConfigurationItems::CopyFromQueueDetailsData(uint32_t Source)
{
    return items::CopyIntoPart(*this, queue_.Get(), Source, DataSourceTypes::QueueDetailsData,
                               "TQueueConfigurationItems.CopyFromQueueDetailsData");
}

namespace {
// Nothing refers to this object by name; its constructor does the work while static objects are
// initialised.
const TCoclassRows queueItemsRows({
    {"QueueDetails", CLSID_QueueDetails, "", {IQueueDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TQueueDetails>},
    {"QueueConfigurationItems", CLSID_QueueConfigurationItems, "",
     {IQueueConfigurationItems::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TQueueConfigurationItems>},
});
}  // namespace

}  // namespace admin
