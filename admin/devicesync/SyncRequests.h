// The synchronisation requests: the request coclasses through which the
// front end asks the PBX device synchronisation for work: synchronise the
// devices, list the template devices, test the connection, read the
// report, list the route partitions, read the lines of devices. They are
// members of the record-request family (same rows, RequestType
// SyncRequest); the device synchronisation request also sorts the hunt
// devices it is handed into the new and the existing devices of its item
// by their sync identifier (empty: new). The unit registers the six class
// factories when the library is loaded.
#pragma once

#include "admin/items/PbxItems.h"
#include "admin/items/RecordRequests.h"

namespace admin {

#define IZ_TABLE_IZelkDeviceSyncRequest(X) X(GET, RequestItem, 0xC9, IZelkDeviceSyncData*)
#define IZ_TABLE_IZelkTemplateDeviceRequest(X) X(GET, RequestItem, 0xC9, IZelkTemplateDevice*)
#define IZ_TABLE_IZelkConnectionDataRequest(X) X(GET, RequestItem, 0xC9, IZelkConnectionData*)
#define IZ_TABLE_IZelkSyncReportRequest(X) X(GET, RequestItem, 0xC9, IZelkSyncReport*)
#define IZ_TABLE_IDorvanRoutePartitionRequest(X) X(GET, RequestItem, 0xC9, IDorvanRoutePartition*)
#define IZ_TABLE_IZelkDeviceLinesPropsRequest(X) X(GET, RequestItem, 0xC9, IZelkDeviceLinesProps*)

// X(Name, item interface, interface identifier, class identifier), in the
// order the classes are registered.
#define IZ_SYNC_REQUESTS(X)                                                                                   \
    X(ZelkDeviceSync, IZelkDeviceSyncData, "{E5121228-0166-404B-861C-AE6B2AC35501}",                          \
      "{40628C62-701C-4CE3-A83A-6897D2DF235F}")                                                               \
    X(ZelkTemplateDevice, IZelkTemplateDevice, "{59748A46-91FF-4D4E-B2B9-4234722A7A41}",                      \
      "{7EB44AE0-5585-4BAB-A40B-E07F2453C20D}")                                                               \
    X(ZelkConnectionData, IZelkConnectionData, "{671AF19E-2AAE-4D32-8E8B-51A43D5183E8}",                      \
      "{1289BCB5-60AE-41A3-B20C-B8671D25D585}")                                                               \
    X(ZelkSyncReport, IZelkSyncReport, "{2955B785-D5F4-4DFE-8C7A-592B378CDEB5}",                              \
      "{95966D8D-9076-41F0-A309-19461570AA7B}")                                                               \
    X(DorvanRoutePartition, IDorvanRoutePartition, "{4C5ECA6C-E45C-4C62-9FCE-EB24B02AB028}",                  \
      "{798D6113-C089-4D04-9D02-61D5CCB517F8}")                                                               \
    X(ZelkDeviceLinesProps, IZelkDeviceLinesProps, "{590DA5C5-9B5F-4336-9BDF-29D6D30B382E}",                  \
      "{2022298C-BC47-483A-ADCC-B951B0A20ED9}")

#define IZ_DECLARE_SYNC_REQUEST(Name, ItemItf, ItfGuid, ClsGuid)                         \
    IZ_FORWARD(I##Name##Request)                                                        \
    IZ_INTERFACE(I##Name##Request, IDispatch, ItfGuid, IZ_TABLE_I##Name##Request)       \
    inline constexpr com::CLSID CLSID_##Name##Request = com::MakeGuid(ClsGuid);         \
    using Co##Name##Request = TCoCreator<I##Name##Request, CLSID_##Name##Request>;      \
    extern const TRequestRow k##Name##RequestRow;
IZ_SYNC_REQUESTS(IZ_DECLARE_SYNC_REQUEST)
#undef IZ_DECLARE_SYNC_REQUEST

class TZelkDeviceSyncRequest
    : public TRecordRequest<IZelkDeviceSyncRequest, IZelkDeviceSyncData, kZelkDeviceSyncRequestRow> {
public:
    // Hunt-device records (2) and hunt-device items (35) go to the new or
    // the existing devices of the current item; every other kind as the
    // family's (only connection data is taken, into the current item).
    HRESULT ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal) override;
    ReturnCodes ProcessHuntDeviceDetailsData(uint32_t Source);
    ReturnCodes ProcessHuntDeviceDetailsNativeDataItem(uint32_t Source);

private:
    // Files Source (of `kind`) in the new or existing devices list.
    ReturnCodes FileHuntDevice(uint32_t Source, DataSourceTypes kind, bool existing, const char* routine);
};
using TZelkTemplateDeviceRequest =
    TRecordRequest<IZelkTemplateDeviceRequest, IZelkTemplateDevice, kZelkTemplateDeviceRequestRow>;
using TZelkConnectionDataRequest =
    TRecordRequest<IZelkConnectionDataRequest, IZelkConnectionData, kZelkConnectionDataRequestRow>;
using TZelkSyncReportRequest = TRecordRequest<IZelkSyncReportRequest, IZelkSyncReport, kZelkSyncReportRequestRow>;
using TDorvanRoutePartitionRequest =
    TRecordRequest<IDorvanRoutePartitionRequest, IDorvanRoutePartition, kDorvanRoutePartitionRequestRow>;
using TZelkDeviceLinesPropsRequest =
    TRecordRequest<IZelkDeviceLinesPropsRequest, IZelkDeviceLinesProps, kZelkDeviceLinesPropsRequestRow>;

}  // namespace admin
