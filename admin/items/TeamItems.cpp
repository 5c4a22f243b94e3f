/*
 * Supplies the property tables for three record items, the body of a composite that joins one
 * agent to two lists, and the rows that tie four coclasses to their creators. The composite's
 * InitializeObject builds its parts, and its getters then hand them out. Agent records and reads
 * by property name go through to the agent part, while the two lists are only created and given
 * out here.
 */
#include "admin/items/TeamItems.h"

#include "admin/items/ItemLists.h"

IZ_DISPATCH_GLUE(IDirectoryGroupDetails, IDispatch, IZ_TABLE_IDirectoryGroupDetails)
IZ_DISPATCH_GLUE(IDirectoryGroupAllocation, IDispatch, IZ_TABLE_IDirectoryGroupAllocation)
IZ_DISPATCH_GLUE(IReasonCodeDetails, IDispatch, IZ_TABLE_IReasonCodeDetails)
IZ_DISPATCH_GLUE(IAgentTeamConfiguration, IDispatch, IZ_TABLE_IAgentTeamConfiguration)

namespace admin {

using items::TPropKind;

const std::vector<items::TPropDesc>& TDirectoryGroupDetails::Props()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A row ties a property to a record field whose name may differ, as GroupName
    // does to Directory_Group_Name.
    static const std::vector<items::TPropDesc> props = {
        {"GroupUniqueRef", "Directory_Group_Unique_Ref", TPropKind::Text, 9},
        {"GroupName", "Directory_Group_Name", TPropKind::Text, 30},
        {"GroupDescription", "Directory_Group_Description", TPropKind::Text, 50},
        {"GroupType", "Directory_Group_Type", TPropKind::Text, 5},
        {"GroupLocation", "Directory_Group_Location", TPropKind::Text, 9},
    };
    return props;
}

const std::vector<items::TPropDesc>& TDirectoryGroupAllocation::Props()
{
    // GroupUniqueRef uses the same field name, Directory_Group_Unique_Ref, as the group's own
    // table, so an allocation refers to its group by key.
    static const std::vector<items::TPropDesc> props = {
        {"AllocationUniqueRef", "Allocation_Unique_Ref", TPropKind::Text, 9},
        {"GroupUniqueRef", "Directory_Group_Unique_Ref", TPropKind::Text, 9},
        {"AllocationType", "Group_Allocation_Type", TPropKind::Text, 5},
        {"AllocationRef", "Allocation_Ref", TPropKind::Text, 9},
    };
    return props;
}

const std::vector<items::TPropDesc>& TReasonCodeDetails::Props()
{
    // Field names can't be derived from property names: PermanentInd reads Reason_Permanent and
    // ReasonCodeType reads Reason_Type. The Bool and Int rows leave out the fourth value that text
    // rows give.
    static const std::vector<items::TPropDesc> props = {
        {"UniqueRef", "Reason_Unique_ref", TPropKind::Text, 9},
        {"ReasonCode", "Reason_Code", TPropKind::Text, 5},
        {"ReasonDescription", "Reason_Description", TPropKind::Text, 50},
        {"ReasonCodeType", "Reason_Type", TPropKind::Text, 3},
        {"PermanentInd", "Reason_Permanent", TPropKind::Bool},
        {"ReasonValue", "Reason_Value", TPropKind::Int},
    };
    return props;
}

// ---------------------------------------------------------------- TAgentTeamConfiguration

HRESULT TAgentTeamConfiguration::InitializeObject(ReturnCodes* RetVal)
{
    // The step moves on after each part is made, so it tells which creation failed: 110 means the
    // agent exists and the allocation list was being made, 120 that only the group list was left.
    const ReturnCodes rc = items::InitializeComposite<TDataItemBase>(
        *this, "TAgentTeamConfiguration.InitializeObject",
        [&](int32_t& step) {
            agent_ = CoAgentDetails::Create();
            step = 110;
            allocations_ = items::CreateList(kDirectoryGroupAllocationResponse);
            step = 120;
            groups_ = items::CreateList(kDirectoryGroupDetailsResponse);
        },
        130);
    // The outcome travels in RetVal, which may be null; the HRESULT is S_OK even when rc reports a
    // failure.
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TAgentTeamConfiguration::Get_AgentDetails(IAgentDetails** Value) { return items::GivePart(agent_, Value); }
HRESULT TAgentTeamConfiguration::Get_DirectoryGroupAllocation(IInfoObject** Value)
{
    return items::GivePart(allocations_, Value);
}
HRESULT TAgentTeamConfiguration::Get_DirectoryGroupDetails(IInfoObject** Value)
{
    return items::GivePart(groups_, Value);
}

HRESULT TAgentTeamConfiguration::GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Emptied before anything can fail, so a failed read doesn't leave the caller's old text
        // in place.
        if (PropValue) PropValue->clear();
        rc = SUCCESS;
        step = 110;
        // The agent is held as IAgentDetails, but reading by name belongs to IDataItem, hence the
        // query. An empty result becomes an exception and ends in the catch below.
        auto agent = agent_.As<IDataItem>();
        if (!agent) throw com::EIntfCastError("Interface not supported");
        BSTR value;
        // The agent writes its own code into rc. A plain refusal, such as FAILURE for an unknown
        // name, therefore reaches the caller as it is, without an exception.
        const HRESULT hr = agent->GetItemPropStrVal(PropName, &value, &rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "GetItemPropStrVal failed");
        if (PropValue) *PropValue = value;
        if (rc != SUCCESS) step = 120;
    } catch (...) {
        // No exception leaves through the interface: it is recorded with the step reached and
        // turned into EXCEPTION_ERROR.
        items::RecordItemException(*this, kErrFinalizeObject, step, "TAgentTeamConfiguration.GetItemPropStrVal");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

ReturnCodes TAgentTeamConfiguration::CopyFromAgentDetailsData(uint32_t Source)
{
    // Names AgentDetailsData as the kind and the agent as the target, so neither list is touched
    // by this copy.
    return items::CopyIntoPart(*this, agent_.Get(), Source, DataSourceTypes::AgentDetailsData,
                               "TAgentTeamConfiguration.CopyFromAgentDetailsData");
}

namespace {
// A namespace-scope object, so the rows are handed over during static initialisation. Each row
// joins a coclass name and class ID to the interfaces it lists and the function that makes the
// object.
const TCoclassRows teamItemsRows({
    {"DirectoryGroupDetails", CLSID_DirectoryGroupDetails, "",
     {IDirectoryGroupDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TDirectoryGroupDetails>},
    {"ReasonCodeDetails", CLSID_ReasonCodeDetails, "",
     {IReasonCodeDetails::IID_, IBaseAutoObject::IID_, IDataItem::IID_}, &items::NewObject<TReasonCodeDetails>},
    {"DirectoryGroupAllocation", CLSID_DirectoryGroupAllocation, "",
     {IDirectoryGroupAllocation::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TDirectoryGroupAllocation>},
    {"AgentTeamConfiguration", CLSID_AgentTeamConfiguration, "",
     {IAgentTeamConfiguration::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
     &items::NewObject<TAgentTeamConfiguration>},
});
}  // namespace

}  // namespace admin
