/*
 * Implements the shared behaviour of the record requests, steered by one constant row per request
 * class. Initialize copies the row's settings into the request; the later overrides look at the
 * row again and either act themselves or hand over to TRequestBase. Incoming records follow one of
 * two paths: kinds named in the row's filings go into a list of the current composite item, others
 * go to the base class. A configuration request also picks its response by the CfgType of its
 * current item. Failures are logged with a step number and mostly come back as EXCEPTION_ERROR in
 * RetVal, with the HRESULT left at S_OK.
 */
#include "admin/items/RecordRequests.h"

#include "admin/configpath/ConfigResponses.h"

#include <stdexcept>

#define IZ_RECORD_REQUEST_GLUE(Name, ItemItf, Itf, Parent, ItfGuid, ClsGuid) \
    IZ_DISPATCH_GLUE(Itf, Parent, IZ_TABLE_##Itf)
// The request list is expanded here for the dispatch glue and again at the end for registration,
// so an entry in it feeds both.
IZ_RECORD_REQUESTS(IZ_RECORD_REQUEST_GLUE)
#undef IZ_RECORD_REQUEST_GLUE

namespace admin {

namespace {

// Default module name for log entries, used when a row names none.
constexpr const char* kModule = "IZZARDE";
constexpr int32_t kErrOwn = 10200;
// Logged by FileInList alone, which tells a failure inside the filing apart from one in
// ProcessNewInfo around it.
constexpr int32_t kErrOwnSecond = 10210;

using K = DataSourceTypes;

// Gives the different creators one plain function signature, so that a row can hold the factory as
// a pointer.
template <class Creator>
com::ComPtr<IUnknown> NewItemOf()
{
    return Creator::Create().template As<IUnknown>();
}

// The list of a composite item that its getter gives.
template <class ItemItf, HRESULT (ItemItf::*Getter)(IInfoObject**)>
com::ComPtr<IInfoObject> ListOf(IUnknown* item)
{
    auto composite = com::ComPtr<IUnknown>(item).As<ItemItf>();
    // Thrown to FileInList, which logs it and answers EXCEPTION_ERROR.
    if (!composite) throw com::EIntfCastError("Interface not supported");
    com::ComPtr<IInfoObject> list;
    (composite.Get()->*Getter)(list.Put());
    // The getter's HRESULT is not looked at; a null list is what counts as failure.
    if (!list) throw std::runtime_error("The item has no such list");
    return list;
}

// Naming source kinds also switches on the request's own verification. TAgentDetailsRequest thus
// accepts only SessionInformationData, while TQueueDetailsRequest names none and leaves the
// decision to TRequestBase.
TRequestRow Amend(const char* name, com::ComPtr<IUnknown> (*newItem)(), std::vector<K> kinds = {})
{
    TRequestRow row;
    row.ClassName = name;
    row.NewItem = newItem;
    // Has to come before the move in the next line, which empties kinds.
    row.OwnVerify = !kinds.empty();
    row.Kinds = std::move(kinds);
    return row;
}

// Builds the row of a request whose item is a composite. Verification accepts just the kind given
// as own; the kinds in filings need no entry there, because ProcessNewInfo picks them out before
// the base class sees them.
TRequestRow Team(const char* name, com::ComPtr<IUnknown> (*newItem)(), K own, std::vector<TListFiling> filings)
{
    TRequestRow row = Amend(name, newItem, {own});
    row.SignalEvent = -1000;  // served by the configuration manager in the caller's thread
    row.MultiIndexed = true;
    // Makes Initialize set UpdateCurrent to false.
    row.StartsEmpty = true;
    row.OwnValidateIndexKey = true;
    row.Filings = std::move(filings);
    return row;
}

// The response that a configuration request makes for each CfgType.
struct TCfgResponse {
    // Compared as a whole value and not as a set of bits, although the first numbers are powers of
    // two: 9 is a type of its own, not 8 with 1.
    ICDConfigurationType CfgType;
    ResponseSubTypes SubType;
    com::ComPtr<IResponse> (*Create)();
    // Name under which a failed creation is logged.
    const char* Routine;
};

// Throws instead of returning null, so the code that attaches a response can use the result
// without a test.
template <class Creator>
com::ComPtr<IResponse> NewResponse()
{
    auto response = Creator::Create().template As<IResponse>();
    if (!response) throw com::EIntfCastError("Interface not supported");
    return response;
}

const std::vector<TCfgResponse>& CfgResponses()
{
    using C = ICDConfigurationType;
    using S = ResponseSubTypes;
    // The numbers have gaps, and a type without a row gets no response. A number should appear
    // once, because the loop over the rows does not stop at the first match.
    static const std::vector<TCfgResponse> rows = {
        {C(1), S::AgentConfigurationResponse, NewResponse<CoAgentDetailsResponse>,
         "AssignAgentConfigurationResponse"},
        {C(2), S::QueueConfigurationResponse, NewResponse<CoQueueConfigurationItemsResponse>,
         "AssignQueueConfigurationResponse"},
        {C(4), S::FilterItemConfigurationResponse, NewResponse<CoFilterItemDetailsResponse>,
         "AssignFilterItemConfigurationResponse"},
        {C(8), S::DeviceConfigurationResponse, NewResponse<CoHuntDeviceDetailsResponse>,
         "AssignHuntDeviceConfigurationResponse"},
        {C(9), S::DefaultDetailsConfigResponse, NewResponse<CoDefaultDetailsResponse>,
         "AssignDefaultDetailsConfigResponse"},
        {C(16), S::DirectoryGroupDetailsConfigResponse, NewResponse<CoDirectoryGroupDetailsResponse>,
         "AssignDirectoryGroupDetailsConfigResponse"},
        {C(18), S::DirGroupAllocationConfigResponse, NewResponse<CoDirectoryGroupAllocationResponse>,
         "AssignDirGroupAllocationConfigResponse"},
        {C(21), S::BHBreaksConfigurationResponse, NewResponse<CoBHBreaksConfigurationItemsResponse>,
         "AssignBHBreaksConfigurationResponse"},
        {C(22), S::OOHRSNCodesConfigResponse, NewResponse<CoReasonCodeDetailsResponse>,
         "AssignOOHRSNCodesConfigResponse"},
        {C(29), S::EnvironmentPropConfigResponse, NewResponse<CoEnvironmentPropertyResponse>,
         "AssignEnvironmentPropConfigurationResponse"},
        {C(40), S::ExtSourceDetailsConfigResponse, NewResponse<CoExtSourceDetailsResponse>,
         "AssignExtSourceDetailsConfigResponse"},
        {C(41), S::ExtSourceMappingConfigResponse, NewResponse<CoExtSourceMappingResponse>,
         "AssignExtSourceMappingConfigResponse"},
        {C(72), S::ExtSourcePropConfigResponse, NewResponse<CoExtSourcePropResponse>,
         "AssignExtSourcePropConfigResponse"},
        {C(73), S::ExtSourceRuleHeaderConfigResponse, NewResponse<CoExtSourceRuleHeaderResponse>,
         "AssignExtSourceRuleHeaderConfigResponse"},
        {C(74), S::ExtSourceRuleGroupConfigResponse, NewResponse<CoExtSourceRuleGroupResponse>,
         "AssignExtSourceRuleGroupConfigResponse"},
        {C(75), S::ExtSourceRuleItemConfigResponse, NewResponse<CoExtSourceRuleItemResponse>,
         "AssignExtSourceRuleItemConfigResponse"},
    };
    return rows;
}

}  // namespace

// The lambda runs at once, which lets the row be filled in steps and still be const. These rows
// must stay above recordRequestsRows, which reads them during static initialisation; within one
// source file that happens in order of definition.
const TRequestRow kAgentDetailsRequestRow = [] {
    // A logon's answer (the session record) fills the current item.
    TRequestRow row = Amend("TAgentDetailsRequest", NewItemOf<CoAgentDetails>, {K::SessionInformationData});
    // VerifySourceType copies this into UpdateCurrent.
    row.UpdateCurrentOnVerify = true;
    return row;
}();
const TRequestRow kConfigurationRequestRow = [] {
    TRequestRow row = Amend("TConfigurationRequest", NewItemOf<CoConfiguration>);
    row.SignalEvent = 101;  // the configuration end completes a fetch
    // Turns on this class's own AssignResponse and ToStr, and also adds IMultiIndexInfoObject to
    // the registered interfaces.
    row.AssignsResponse = true;
    return row;
}();
// Takes three source kinds into the same item, so a hunt device can be filled from its own record
// or from either line property source.
const TRequestRow kHuntDeviceDetailsRequestRow = [] {
    TRequestRow row = Amend("THuntDeviceDetailsRequest", NewItemOf<CoHuntDeviceDetails>,
                            {K::HuntDeviceDetailsData, K::ZelkDevLinesPropData, K::ZelkDevLinesPropNativeDataItem});
    row.MultiIndexed = true;
    // Index keys are tried on a fresh hunt device item instead of being left to the base class.
    row.OwnValidateIndexKey = true;
    return row;
}();
const TRequestRow kEnvironmentPropertyRequestRow =
    Amend("TEnvironmentPropertyRequest", NewItemOf<CoEnvironmentProperty>, {K::EnvironmentPropertyData});
const TRequestRow kDefaultDetailsRequestRow = Amend("TDefaultDetailsRequest", NewItemOf<CoDefaultDetails>);
const TRequestRow kExtSourcePropRequestRow = [] {
    TRequestRow row = Amend("TExtSourcePropRequest", NewItemOf<CoExtSourceProp>, {K::ExtSourcePropData});
    // Set without OwnValidateIndexKey, so key checks stay with TRequestBase.
    row.MultiIndexed = true;
    return row;
}();
const TRequestRow kExtSourceMappingRequestRow =
    Amend("TExtSourceMappingRequest", NewItemOf<CoExtSourceMapping>, {K::ExtSourceMappingData});
const TRequestRow kExtSourceDetailsRequestRow =
    Amend("TExtSourceDetailsRequest", NewItemOf<CoExtSourceDetails>, {K::ExtSourceDetailsData});
const TRequestRow kExtSourceRuleHeaderRequestRow =
    Amend("TExtSourceRuleHeaderRequest", NewItemOf<CoExtSourceRuleHeader>);
const TRequestRow kExtSourceRuleGroupRequestRow = Amend("TExtSourceRuleGroupRequest", NewItemOf<CoExtSourceRuleGroup>);
// Like the other rows here that name no kinds, this one leaves source verification to the base
// class.
const TRequestRow kQueueDetailsRequestRow = Amend("TQueueDetailsRequest", NewItemOf<CoQueueDetails>);
const TRequestRow kFilterItemDetailsRequestRow = Amend("TFilterItemDetailsRequest", NewItemOf<CoFilterItemDetails>);
const TRequestRow kQueueOverflowDetailsRequestRow =
    Amend("TQueueOverflowDetailsRequest", NewItemOf<CoQueueOverflowDetails>);
const TRequestRow kBHBreakDetailsRequestRow = Amend("TBHBreakDetailsRequest", NewItemOf<CoBHBreakDetails>);
const TRequestRow kBHBreakItemRequestRow = Amend("TBHBreakItemRequest", NewItemOf<CoBHBreakItem>);
const TRequestRow kDirectoryGroupDetailsRequestRow =
    Amend("TDirectoryGroupDetailsRequest", NewItemOf<CoDirectoryGroupDetails>);
// An agent record is the request's own kind. A DirectoryGroupDetailsData record goes to the list
// from Get_DirectoryGroupDetails, and a DirectoryGroupAllocationData record to the one from
// Get_DirectoryGroupAllocation.
const TRequestRow kAgentTeamConfigurationRequestRow =
    Team("TAgentTeamConfigurationRequest", NewItemOf<CoAgentTeamConfiguration>, K::AgentDetailsData,
         {{K::DirectoryGroupDetailsData, "ProcessDirectoryGroupDetailsData",
           ListOf<IAgentTeamConfiguration, &IAgentTeamConfiguration::Get_DirectoryGroupDetails>},
          {K::DirectoryGroupAllocationData, "ProcessDirectoryGroupAllocationData",
           ListOf<IAgentTeamConfiguration, &IAgentTeamConfiguration::Get_DirectoryGroupAllocation>}});
const TRequestRow kExtSourceRuleItemRequestRow =
    Amend("TExtSourceRuleItemRequest", NewItemOf<CoExtSourceRuleItem>, {K::ExtSourceRuleItemData});
// Works like the agent team row with three lists: rule headers, rule groups and rule items are
// filed apart, while the source details go the base class's way.
const TRequestRow kExtSourceTeamConfigRequestRow =
    Team("TExtSourceTeamConfigRequest", NewItemOf<CoExtSourceTeamConfig>, K::ExtSourceDetailsData,
         {{K::ExtSourceRuleHeaderData, "ProcessExtSourceRuleHeaderData",
           ListOf<IExtSourceTeamConfig, &IExtSourceTeamConfig::Get_ExtSourceRuleHeader>},
          {K::ExtSourceRuleGroupData, "ProcessExtSourceRuleGroupData",
           ListOf<IExtSourceTeamConfig, &IExtSourceTeamConfig::Get_ExtSourceRuleGroup>},
          {K::ExtSourceRuleItemData, "ProcessExtSourceRuleItemData",
           ListOf<IExtSourceTeamConfig, &IExtSourceTeamConfig::Get_ExtSourceRuleItem>}});

// Call this only from inside a catch block: it logs std::current_exception, which is null
// elsewhere. The entry is named by class, dot and operation.
void TRecordRequestBase::RecordTagged(int32_t errorNumber, int32_t step, const std::string& operation)
{
    // Tested first, so a row with OwnModule ignores its Module text.
    if (Row().OwnModule) return RecordOwnModule(errorNumber, step, operation);
    GlobalLogObjectException(errorNumber, step, Row().Module ? Row().Module : kModule, std::current_exception(),
                             std::string(ClassName()) + "." + operation, ClassName());
}

// Takes the module from ModuleID and has the same need for an active exception as RecordTagged.
void TRecordRequestBase::RecordOwnModule(int32_t errorNumber, int32_t step, const std::string& operation)
{
    GlobalLogObjectException(errorNumber, step, ModuleID, std::current_exception(),
                             std::string(ClassName()) + "." + operation, ClassName());
}

void TRecordRequestBase::Initialize()
{
    try {
        // The base goes first; run later, it could overwrite the row's settings made below.
        TRequestBase::Initialize();
        Set_RequestType(Row().Type);
        Set_RequestSubType(RequestSubTypes::UnknownRequestSubType);
        SignalEvent = Row().SignalEvent;
        // Only ever switches the setting on; when the row does not ask for it, the base class's
        // value stands. The next line does the same for switching UpdateCurrent off.
        if (Row().MultiIndexed) MultiIndexed = true;
        if (Row().StartsEmpty) UpdateCurrent = false;
        DefaultSourceType = Row().DefaultSource;
    } catch (...) {
        // The exception stops here, so the caller gets no sign of a half-finished set-up other
        // than the log entry.
        RecordTagged(kErrInitialize, 101, "Initialize");
    }
}

// Makes an item through the row's factory and passes its reference to the caller. With a null Item
// the new object is released again and the answer is still SUCCESS.
HRESULT TRecordRequestBase::CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    // Cleared before anything can fail, so the caller finds null after an error. FAILURE remains
    // the answer when the factory returns nothing without throwing.
    if (Item) *Item = nullptr;
    try {
        auto item = Row().NewItem();
        if (item) {
            step = 110;
            if (Item) *Item = item.Detach();
            step = 120;
            rc = SUCCESS;
        }
    } catch (...) {
        RecordTagged(kErrOwn, step, "CreateInfoItem");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TRecordRequestBase::VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    if (!Row().OwnVerify) return TRequestBase::VerifySourceType(SourceType, RetVal);
    ReturnCodes rc = FAILURE;
    // Verification has a side effect: UpdateCurrent is set before the kind is compared, hence also
    // for a kind that is then refused. A row with VerifyLeavesUpdateCurrent opts out.
    if (!Row().VerifyLeavesUpdateCurrent) UpdateCurrent = Row().UpdateCurrentOnVerify;
    for (DataSourceTypes kind : Row().Kinds)
        if (kind == SourceType) rc = SUCCESS;
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TRecordRequestBase::ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    // Checked against the request's own item kind, also with a response attached.
    if (!Row().OwnValidateIndexKey) return TRequestBase::ValidateIndexKey(IndexKey, RetVal);
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // A fresh item is used so that the check works without a current item and leaves an
        // existing one untouched.
        auto scratch = Row().NewItem();
        step = 110;
        auto item = scratch.As<IDataItem>();
        if (!item) throw com::EIntfCastError("Interface not supported");
        step = 120;
        BSTR value;
        // The key is valid if the item can give a property text for it; the code in rc is the
        // answer and the text is dropped.
        item->GetItemPropStrVal(IndexKey, &value, &rc);
    } catch (...) {
        RecordTagged(kErrOwn, step, "ValidateIndexKey");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Splits incoming records by kind. A kind with a filing goes into a list of the current item and
// skips VerifySourceType of this request; other kinds take the base class's path.
HRESULT TRecordRequestBase::ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    const TListFiling* filing = nullptr;
    for (const TListFiling& f : Row().Filings)
        if (f.Kind == SourceType) filing = &f;
    if (!filing) return TRequestBase::ProcessNewInfo(Source, SourceType, RetVal);
    ReturnCodes rc = FAILURE;
    try {
        // FileInList already turns its failures into EXCEPTION_ERROR, so the catch below is for
        // what escapes from its own error handling.
        rc = FileInList(*filing, Source);
    } catch (...) {
        RecordTagged(kErrOwn, 101, "ProcessNewInfo");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Adds a record to one list of the current composite. The logged step tells where it stopped: 101
// while getting the current item, 110 while getting the list, 120 while the list processes the
// record.
ReturnCodes TRecordRequestBase::FileInList(const TListFiling& filing, uint32_t Source)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        com::ComPtr<IDataItem> current;
        Get_InfoItem(current.Put());
        // A filed record cannot create the composite it belongs to, so a current item must exist
        // before it arrives.
        if (!current) throw std::runtime_error("No current item for the record");
        step = 110;
        auto list = filing.List(current.Get());
        step = 120;
        // The list decides about the record, and its code becomes the result.
        list->ProcessNewInfo(Source, filing.Kind, &rc);
    } catch (...) {
        RecordTagged(kErrOwnSecond, step, filing.Routine);
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

HRESULT TRecordRequestBase::AssignResponse(ReturnCodes* RetVal)
{
    if (!Row().AssignsResponse) return TRequestBase::AssignResponse(RetVal);
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // One response per request: kept across executions and CfgType changes.
        if (!Response) {
            step = 110;
            // Type and response are set before the base call below, whose code becomes the answer.
            ResponseTypeToAssign = ResponseTypes::DBConfigResponse;
            step = 120;
            MakeResponseByCfgType();
            step = 130;
            TRequestBase::AssignResponse(&rc);
        }
    } catch (...) {
        RecordTagged(kErrOwn, step, "AssignResponse");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Reads the type from the current item and attaches the matching response. Without a current item,
// or with one that is no IConfiguration, the type stays UnknownConfiguration.
void TRecordRequestBase::MakeResponseByCfgType()
{
    com::ComPtr<IDataItem> current;
    Get_InfoItem(current.Put());
    auto configuration = current ? current.As<IConfiguration>() : com::ComPtr<IConfiguration>();
    ICDConfigurationType cfgType = ICDConfigurationType::UnknownConfiguration;
    if (configuration) configuration->Get_CfgType(&cfgType);
    for (const TCfgResponse& row : CfgResponses()) {
        if (row.CfgType != cfgType) continue;
        int32_t step = 101;
        try {
            // Set before the response is created, so the subtype stays in place even if the
            // creation fails.
            ResponseSubTypeToAssign = row.SubType;
            step = 110;
            auto response = row.Create();
            step = 120;
            // The local pointer gives up its reference at the end of this block.
            Set_Response(response.Get());
        } catch (...) {
            // No response attached; AssignResponse answers FAILURE.
            RecordTagged(kErrOwn, step, row.Routine);
        }
    }
}

std::string TRecordRequestBase::ToStr()
{
    // Declared outside the try block, so the part built before an exception is still returned.
    std::string text;
    if (!Row().AssignsResponse) return TRequestBase::ToStr();
    try {
        text = TRequestBase::ToStr() + ", ";
        int32_t count = 0;
        Get_Count(&count);
        // Tracks the first item written, not index 0, because items without IBaseAutoObject are
        // skipped. Base text B with items x and y gives "B, x, y", also when a skipped item lies
        // between them.
        bool first = true;
        for (int32_t i = 0; i < count; ++i) {
            com::ComPtr<IUnknown> item;
            ReturnCodes rc = FAILURE;
            GetItem(i, item.Put(), &rc);
            auto base = item ? item.As<IBaseAutoObject>() : com::ComPtr<IBaseAutoObject>();
            if (!base) continue;
            BSTR part;
            base->ToStr(&part);
            text += (first ? "" : ", ") + part;
            first = false;
        }
    } catch (...) {
        RecordTagged(kErrToStr, 101, "ToStr");
    }
    return text;
}

// Gives the current item under the interface asked for. Value must not be null; it receives null
// when there is no current item, and otherwise a reference that the caller has to release.
void TRecordRequestBase::CurrentItemAs(const com::IID& iid, void** Value)
{
    *Value = nullptr;
    int32_t step = 101;
    try {
        com::ComPtr<IDataItem> current;
        Get_InfoItem(current.Put());
        step = 110;
        // The HRESULT is not passed on, so the caller has to test the pointer.
        if (current) current->QueryInterface(iid, Value);
    } catch (...) {
        RecordTagged(Row().RequestItemError, step, "Get_RequestItem");
    }
}

namespace {

// Returns the common base type, so the registration rows can store one kind of function pointer
// for the different request classes.
template <class T>
TBaseAutoObject* NewRequest()
{
    return new T();
}

std::vector<com::IID> InterfacesOf(const com::IID& own, const TRequestRow& row)
{
    std::vector<com::IID> ids = {own,
                                 IRequest::IID_,
                                 IBaseAutoObject::IID_,
                                 IAsync::IID_,
                                 ICollection::IID_,
                                 IArrayCollection::IID_,
                                 IEnumerator::IID_,
                                 IInfoObject::IID_,
                                 IAPIError::IID_};
    // The hunt device request gets this through MultiIndexed, the configuration request through
    // AssignsResponse.
    if (row.MultiIndexed || row.AssignsResponse) ids.push_back(IMultiIndexInfoObject::IID_);
    return ids;
}

// Builds the names by pasting: AgentDetails becomes the text "AgentDetailsRequest",
// CLSID_AgentDetailsRequest, kAgentDetailsRequestRow and TAgentDetailsRequest. A new entry in the
// list compiles only once these exist.
#define IZ_RECORD_REQUEST_ROW(Name, ItemItf, Itf, Parent, ItfGuid, ClsGuid)                                   \
    {#Name "Request", CLSID_##Name##Request, "", InterfacesOf(Itf::IID_, k##Name##RequestRow),              \
     &NewRequest<T##Name##Request>},
// Reads the request rows while it is being constructed, so it has to remain below them.
const TCoclassRows recordRequestsRows({IZ_RECORD_REQUESTS(IZ_RECORD_REQUEST_ROW)});
#undef IZ_RECORD_REQUEST_ROW

}  // namespace

}  // namespace admin
