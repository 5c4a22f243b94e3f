/*
 * Describes six request coclasses mostly as data and registers them. One TRequestRow per class
 * names the item it makes, the source kinds it takes and how it verifies, and TRecordRequest
 * receives that row as a template argument. TZelkDeviceSyncRequest alone adds code: ProcessNewInfo
 * picks out hunt devices, two routines read the sync identifier from a record or an item, and
 * FileHuntDevice passes the source to the matching list of the current item.
 */
#include "admin/devicesync/SyncRequests.h"

#include "admin/items/HuntDeviceItems.h"

#include <stdexcept>

// Uses only the name of the four arguments. A request added to IZ_SYNC_REQUESTS gets its glue here
// by itself, while its row and its entry in syncRequestsRows are written by hand.
#define IZ_SYNC_REQUEST_GLUE(Name, ItemItf, ItfGuid, ClsGuid) \
    IZ_DISPATCH_GLUE(I##Name##Request, IDispatch, IZ_TABLE_I##Name##Request)
IZ_SYNC_REQUESTS(IZ_SYNC_REQUEST_GLUE)
#undef IZ_SYNC_REQUEST_GLUE

namespace admin {

namespace {

using K = DataSourceTypes;

// Each instance has the same signature, so a row can keep it as a plain function pointer whatever
// the item's type.
template <class Creator>
com::ComPtr<IUnknown> NewItemOf()
{
    return Creator::Create().template As<IUnknown>();
}

// Fills the settings the six rows share; some rows set more on the result. updateCurrent drives
// two opposite flags: true gives UpdateCurrentOnVerify without StartsEmpty, as for the connection
// data, and false gives the reverse, as for the sync report.
TRequestRow Sync(const char* name, com::ComPtr<IUnknown> (*newItem)(), std::vector<K> kinds, bool updateCurrent)
{
    TRequestRow row;
    row.ClassName = name;
    row.NewItem = newItem;
    row.Type = RequestTypes::SyncRequest;
    row.SignalEvent = -1000;
    row.OwnVerify = true;
    row.Module = "Izzarde";
    row.Kinds = std::move(kinds);
    row.UpdateCurrentOnVerify = updateCurrent;
    row.StartsEmpty = !updateCurrent;
    return row;
}

}  // namespace

// The hunt-device kinds are absent here because the class's own ProcessNewInfo takes them before
// the family's routine is called.
const TRequestRow kZelkDeviceSyncRequestRow =
    Sync("TZelkDeviceSyncRequest", NewItemOf<CoZelkDeviceSyncData>, {K::ZelkConnData}, true);
const TRequestRow kZelkTemplateDeviceRequestRow = [] {
    TRequestRow row =
        Sync("TZelkTemplateDeviceRequest", NewItemOf<CoZelkTemplateDevice>, {K::ZelkTemplateDeviceData}, false);
    row.MultiIndexed = true;
    row.VerifyLeavesUpdateCurrent = true;
    return row;
}();
const TRequestRow kZelkConnectionDataRequestRow =
    Sync("TZelkConnectionDataRequest", NewItemOf<CoZelkConnectionData>, {K::ZelkConnData}, true);
const TRequestRow kZelkSyncReportRequestRow = [] {
    TRequestRow row = Sync("TZelkSyncReportRequest", NewItemOf<CoZelkSyncReport>, {K::DOMDocumentData}, false);
    row.OwnValidateIndexKey = true;
    return row;
}();
const TRequestRow kDorvanRoutePartitionRequestRow = [] {
    TRequestRow row = Sync("TDorvanRoutePartitionRequest", NewItemOf<CoDorvanRoutePartition>,
                           {K::DorvanRoutePartitionData}, false);
    row.MultiIndexed = true;
    row.OwnValidateIndexKey = true;
    row.DefaultSource = K::DorvanRoutePartitionData;
    row.OwnModule = true;
    return row;
}();
const TRequestRow kZelkDeviceLinesPropsRequestRow = [] {
    TRequestRow row = Sync("TZelkDeviceLinesPropsRequest", NewItemOf<CoZelkDeviceLinesProps>,
                           {K::HuntDeviceDetailsData, K::ZelkDevLinesPropData, K::ZelkDeviceData}, false);
    row.MultiIndexed = true;
    row.DefaultSource = K::ZelkDevLinesPropData;
    row.OwnModule = true;
    row.RequestItemError = 10300;
    return row;
}();

// On the hunt-device path the HRESULT is S_OK even after a failure; the outcome travels in RetVal,
// which may be null. The catch keeps an exception from leaving an interface method.
HRESULT TZelkDeviceSyncRequest::ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    if (SourceType != K::HuntDeviceDetailsData && SourceType != K::HuntDeviceDetailsNativeDataItem)
        return TRecordRequest::ProcessNewInfo(Source, SourceType, RetVal);
    ReturnCodes rc = FAILURE;
    try {
        rc = SourceType == K::HuntDeviceDetailsData ? ProcessHuntDeviceDetailsData(Source)
                                                   : ProcessHuntDeviceDetailsNativeDataItem(Source);
    } catch (...) {
        RecordTagged(10200, 101, "ProcessNewInfo");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Source is the handle of a hunt-device record. Zero, a handle that doesn't resolve or a record of
// another type gives FAILURE without an exception record.
ReturnCodes TZelkDeviceSyncRequest::ProcessHuntDeviceDetailsData(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        auto record = THuntDeviceDetails::Record::Resolve(Source);
        if (!record || THuntDeviceDetails::Traits::TypeOf(record->Value) != THuntDeviceDetails::kRecordType)
            return FAILURE;
        const int syncId = THuntDeviceDetails::Traits::Index(THuntDeviceDetails::kRecordType, "Sync_ID");
        // Keeps a missing field apart from an empty one, which would mean a new device. The throw
        // ends as EXCEPTION_ERROR, recorded with 10210 at step 120.
        if (syncId < 0) throw std::logic_error("no sync identifier field");
        const bool existing = !THuntDeviceDetails::Traits::GetText(record->Value, syncId).empty();
        return FileHuntDevice(Source, K::HuntDeviceDetailsData, existing, "ProcessHuntDeviceDetailsData");
    } catch (...) {
        RecordTagged(10210, 120, "ProcessHuntDeviceDetailsData");
        return EXCEPTION_ERROR;
    }
}

// The same sorting for a live item: the handle table resolves Source to an object, and the
// identifier comes from its getter instead of a field index.
ReturnCodes TZelkDeviceSyncRequest::ProcessHuntDeviceDetailsNativeDataItem(uint32_t Source)
{
    if (Source == 0) return FAILURE;
    try {
        auto item = com::THandleTable::Instance().Resolve<THuntDeviceDetails>(Source);
        if (!item) return FAILURE;
        BSTR syncId;
        item.Get()->Get_SyncID(&syncId);
        return FileHuntDevice(Source, K::HuntDeviceDetailsNativeDataItem, !syncId.empty(),
                              "ProcessHuntDeviceDetailsNativeDataItem");
    } catch (...) {
        RecordOwnModule(10210, 120, "ProcessHuntDeviceDetailsNativeDataItem");
        return EXCEPTION_ERROR;
    }
}

// Last step of both routines above; routine keeps them apart in the exception record. step is 120
// while the current item and its list are fetched, 130 for the interface cast and 140 while the
// list takes the source.
ReturnCodes TZelkDeviceSyncRequest::FileHuntDevice(uint32_t Source, DataSourceTypes kind, bool existing,
                                                   const char* routine)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 120;
    try {
        com::ComPtr<IZelkDeviceSyncData> current;
        Get_RequestItem(current.Put());
        if (!current) throw std::runtime_error("No current item for the hunt device");
        com::ComPtr<IHuntDeviceDetailsResponse> devices;
        if (existing)
            current->Get_ExistingDevices(devices.Put());
        else
            current->Get_NewDevices(devices.Put());
        step = 130;
        // A null list stays null here, so a missing list and one without IInfoObject end in the
        // same cast error.
        auto list = devices ? devices.As<IInfoObject>() : com::ComPtr<IInfoObject>();
        if (!list) throw com::EIntfCastError("Interface not supported");
        step = 140;
        // The list's verdict in rc is what the caller gets; rc began as FAILURE, which stands if
        // the list doesn't write it.
        list->ProcessNewInfo(Source, kind, &rc);
    } catch (...) {
        // The native-item routine records under the object's own module.
        if (kind == K::HuntDeviceDetailsNativeDataItem)
            RecordOwnModule(10210, step, routine);
        else
            RecordTagged(10210, step, routine);
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

namespace {

template <class T>
TBaseAutoObject* NewRequest()
{
    return new T();
}

// The class's own interface comes first, followed by eight common ones; indexed adds one and keyed
// two. ZelkDeviceSyncRequest thus lists 9, ZelkTemplateDeviceRequest 10 and
// ZelkDeviceLinesPropsRequest 12.
std::vector<com::IID> InterfacesOf(const com::IID& own, bool indexed, bool keyed)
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
    if (indexed) ids.push_back(IMultiIndexInfoObject::IID_);
    if (keyed) {
        ids.push_back(IKeyManagerProvider::IID_);
        ids.push_back(IMultiKeyInfoObject::IID_);
    }
    return ids;
}

// Entries stand in the order of IZ_SYNC_REQUESTS, each tying a class name and identifier to its
// interfaces and the function that makes the object.
const TCoclassRows syncRequestsRows({
    {"ZelkDeviceSyncRequest", CLSID_ZelkDeviceSyncRequest, "",
     InterfacesOf(IZelkDeviceSyncRequest::IID_, false, false), &NewRequest<TZelkDeviceSyncRequest>},
    {"ZelkTemplateDeviceRequest", CLSID_ZelkTemplateDeviceRequest, "",
     InterfacesOf(IZelkTemplateDeviceRequest::IID_, true, false), &NewRequest<TZelkTemplateDeviceRequest>},
    {"ZelkConnectionDataRequest", CLSID_ZelkConnectionDataRequest, "",
     InterfacesOf(IZelkConnectionDataRequest::IID_, false, false), &NewRequest<TZelkConnectionDataRequest>},
    {"ZelkSyncReportRequest", CLSID_ZelkSyncReportRequest, "",
     InterfacesOf(IZelkSyncReportRequest::IID_, true, false), &NewRequest<TZelkSyncReportRequest>},
    {"DorvanRoutePartitionRequest", CLSID_DorvanRoutePartitionRequest, "",
     InterfacesOf(IDorvanRoutePartitionRequest::IID_, true, false), &NewRequest<TDorvanRoutePartitionRequest>},
    {"ZelkDeviceLinesPropsRequest", CLSID_ZelkDeviceLinesPropsRequest, "",
     InterfacesOf(IZelkDeviceLinesPropsRequest::IID_, true, true), &NewRequest<TZelkDeviceLinesPropsRequest>},
});

}  // namespace

}  // namespace admin
