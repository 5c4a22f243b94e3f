/*
 * Gives a family of server request classes one shared implementation, steered by a constant row
 * for each class. Initialize takes the signal event from the row, CreateInfoItem calls its item
 * creator, and VerifySourceType checks an incoming kind against its list. CurrentItemAs then hands
 * out the current item under the interface the caller asks for. Initialize, CreateInfoItem and
 * CurrentItemAs catch exceptions and log them through RecordTagged. The table at the end ties each
 * class to its identifiers, interfaces and factory.
 */
#include "admin/execution/ServerRequests.h"

// The list hands five arguments to the macro it is given, so the unused ones must stay.
// ServerControl as Name would yield IServerControlRequest.
#define IZ_SERVER_REQUEST_GLUE(Name, ItemItf, ItemCo, ItfGuid, ClsGuid) \
    IZ_DISPATCH_GLUE(I##Name##Request, IDispatch, IZ_TABLE_I##Name##Request)
IZ_SERVER_REQUESTS(IZ_SERVER_REQUEST_GLUE)
#undef IZ_SERVER_REQUEST_GLUE

namespace admin {

namespace {

constexpr const char* kModule = "IZZARDE";
using K = DataSourceTypes;

template <class Creator>
com::ComPtr<IUnknown> NewItemOf()
{
    return Creator::Create().template As<IUnknown>();
}

TServerRequestRow Row(const char* name, com::ComPtr<IUnknown> (*newItem)(), int32_t signalEvent,
                      std::vector<K> kinds)
{
    TServerRequestRow row;
    row.ClassName = name;
    row.NewItem = newItem;
    row.SignalEvent = signalEvent;
    // Has to be read before the move below, which may leave kinds empty.
    row.OwnVerify = !kinds.empty();
    row.Kinds = std::move(kinds);
    return row;
}

}  // namespace

// The empty list leaves OwnVerify false, so this class keeps the inherited source check.
const TServerRequestRow kServerControlRequestRow =
    Row("TServerControlRequest", NewItemOf<CoServerControlData>, -1000, {});
const TServerRequestRow kQuarnServerRegSettingsRequestRow =
    Row("TQuarnServerRegSettingsRequest", NewItemOf<CoQuarnServerRegistrySettings>, -1000,
        {K::QuarnServerRegSettingsData});
const TServerRequestRow kServerPropertyRequestRow =
    Row("TServerPropertyRequest", NewItemOf<CoServerProperty>, 1, {K::ServerPropertyData});
const TServerRequestRow kQuarnServerStatisticsRequestRow =
    Row("TQuarnServerStatisticsRequest", NewItemOf<CoQuarnServerStatistics>, -1000,
        {K::QuarnServerStatisticsData, K::VersionInfoData});
const TServerRequestRow kQuarnUlmetraStatisticsRequestRow =
    Row("TQuarnUlmetraStatisticsRequest", NewItemOf<CoQuarnUlmetraStatistics>, 8, {K::QuarnUlmetraStatisticsData});

// Call it only inside a catch block, because std::current_exception is null elsewhere.
void TServerRequestFamilyBase::RecordTagged(int32_t errorNumber, int32_t step, const char* operation)
{
    GlobalLogObjectException(errorNumber, step, kModule, std::current_exception(),
                             std::string(ClassName()) + "." + operation, ClassName());
}

void TServerRequestFamilyBase::Initialize()
{
    try {
        TServerRequest::Initialize();
        Set_RequestType(RequestTypes::ServerRequest);
        Set_RequestSubType(RequestSubTypes::UnknownRequestSubType);
        SignalEvent = Row().SignalEvent;
    } catch (...) {
        RecordTagged(kErrInitialize, 101, "Initialize");
    }
}

// The HRESULT is S_OK even on failure, so callers must read RetVal. With a null Item the new item
// is released again and the result is still SUCCESS.
HRESULT TServerRequestFamilyBase::CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    if (Item) *Item = nullptr;
    try {
        auto item = Row().NewItem();
        if (item) {
            // Detach passes the reference to the caller, who has to release it.
            if (Item) *Item = item.Detach();
            rc = SUCCESS;
        }
    } catch (...) {
        RecordTagged(10200, 101, "CreateInfoItem");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TServerRequestFamilyBase::VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    if (!Row().OwnVerify) return TServerRequest::VerifySourceType(SourceType, RetVal);
    ReturnCodes rc = FAILURE;
    UpdateCurrent = true;  // a record fills the current item
    for (DataSourceTypes kind : Row().Kinds)
        if (kind == SourceType) rc = SUCCESS;
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Value must not be null. The result is null without a current item, otherwise the reference from
// QueryInterface belongs to the caller.
void TServerRequestFamilyBase::CurrentItemAs(const com::IID& iid, void** Value)
{
    *Value = nullptr;
    try {
        com::ComPtr<IDataItem> current;
        Get_InfoItem(current.Put());
        if (current) current->QueryInterface(iid, Value);
    } catch (...) {
        RecordTagged(10210, 101, "Get_RequestItem");
    }
}

namespace {

template <class T>
TBaseAutoObject* NewRequest()
{
    return new T();
}

#define IZ_SERVER_REQUEST_ROW(Name, ItemItf, ItemCo, ItfGuid, ClsGuid)                                        \
    {#Name "Request",                                                                                          \
     CLSID_##Name##Request,                                                                                    \
     "",                                                                                                       \
     {I##Name##Request::IID_, IRequest::IID_, IBaseAutoObject::IID_, IAsync::IID_, ICollection::IID_,        \
      IArrayCollection::IID_, IEnumerator::IID_, IInfoObject::IID_, IServerRequest::IID_, IAPIError::IID_},    \
     &NewRequest<T##Name##Request>},
// No code here uses this object by name; its constructor takes the rows during static
// initialisation.
const TCoclassRows serverRequestsRows({IZ_SERVER_REQUESTS(IZ_SERVER_REQUEST_ROW)});
#undef IZ_SERVER_REQUEST_ROW

}  // namespace

}  // namespace admin
