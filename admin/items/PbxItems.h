// The PBX items of the device synchronisation:
//  - TZelkConnectionData (coclass ZelkConnectionData): how to reach the
//    PBX's SOAP interface (host, port, user, password, time-out, search
//    count, template device, associated user) and the version a connection
//    test found. The password is held unchanged and never part of a text;
//  - TZelkDeviceSyncData (coclass ZelkDeviceSyncData): one synchronisation
//    order: a connection-data item of its own, the lists of new and of
//    existing hunt devices (hunt-device responses) and two flags;
//  - TZelkSyncReport (coclass ZelkSyncReport): the report as XML text, read
//    from a parsed XML document handed by handle, and whether a
//    synchronisation still runs;
//  - TZelkTemplateDevice, TDorvanRoutePartition and TZelkDeviceLinesProps
//    (coclasses of the same names without the T): record items over the
//    PBX client's template-device, route-partition and device-line records,
//    properties found by name in any case; a device line also keeps the
//    unique reference of its hunt device, which outlives its record.
// Each answers the data item's comparer and key manager, so the key
// operations reach every property by name. Records are handed by handle
// (TNativeRecord). No locks: a request and its items are used by one
// thread at a time.
#pragma once

#include "admin/configpath/ConfigResponses.h"
#include "admin/devicesync/DeviceRecords.h"
#include "admin/framework/Coclasses.h"
#include "admin/framework/NativeRecords.h"
#include "admin/framework/TDataItemBase.h"
#include "common/soap/TSoapTransport.h"

#include <pugixml.hpp>

#include <string>

namespace admin {

IZ_FORWARD(IZelkConnectionData)
IZ_FORWARD(IZelkDeviceSyncData)
IZ_FORWARD(IZelkSyncReport)
IZ_FORWARD(IZelkTemplateDevice)
IZ_FORWARD(IDorvanRoutePartition)
IZ_FORWARD(IZelkDeviceLinesProps)

#define IZ_TABLE_IZelkConnectionData(X)                 \
    X(RW, ZelkServer, 0xCA, BSTR)                       \
    X(RW, ZelkPort, 0xCB, int32_t)                      \
    X(RW, ZelkUserName, 0xCC, BSTR)                     \
    X(RW, ZelkPassword, 0xCD, BSTR)                     \
    X(RW, ZelkTimeout, 0xCE, int32_t)                   \
    X(RW, ZelkTemplateDevice, 0xCF, BSTR)               \
    X(RW, ZelkUserNameForDeviceAssociation, 0xD0, BSTR) \
    X(RW, ZelkSearchCount, 0xC9, int32_t)               \
    X(RW, DVNVersion, 0xD1, BSTR)                       \
    X(RW, MajorDVNVersion, 0xD2, BSTR)
IZ_INTERFACE(IZelkConnectionData, IDispatch, "{B685BAF7-B4E9-4D3E-B29B-BDDD40A93695}", IZ_TABLE_IZelkConnectionData)

#define IZ_TABLE_IZelkDeviceSyncData(X)                        \
    X(GET, ZelkConnectionData, 0xCA, IZelkConnectionData*)     \
    X(GET, NewDevices, 0xCB, IHuntDeviceDetailsResponse*)      \
    X(GET, ExistingDevices, 0xCC, IHuntDeviceDetailsResponse*) \
    X(RW, SyncInProgress, 0xC9, VARIANT_BOOL)                  \
    X(RW, ReActivateSource, 0xCD, VARIANT_BOOL)
IZ_INTERFACE(IZelkDeviceSyncData, IDispatch, "{36D917B8-177E-4FE1-91FA-58802B0A75A1}", IZ_TABLE_IZelkDeviceSyncData)

#define IZ_TABLE_IZelkSyncReport(X)     \
    X(RW, SyncReportXML, 0xC9, BSTR)    \
    X(RW, SyncInProgress, 0xCA, VARIANT_BOOL)
IZ_INTERFACE(IZelkSyncReport, IDispatch, "{E7685D1D-179D-4C94-9127-EC111129B557}", IZ_TABLE_IZelkSyncReport)

#define IZ_TABLE_IZelkTemplateDevice(X) \
    X(RW, PKID, 0xC9, BSTR)             \
    X(RW, Name, 0xCA, BSTR)
IZ_INTERFACE(IZelkTemplateDevice, IDispatch, "{7A456D92-160A-44C2-8B91-48281E1371A5}", IZ_TABLE_IZelkTemplateDevice)

#define IZ_TABLE_IDorvanRoutePartition(X) \
    X(RW, PKID, 0xC9, BSTR)               \
    X(RW, Name, 0xCA, BSTR)               \
    X(RW, Description, 0xCB, BSTR)        \
    X(RW, TypePartitionUsage, 0xCC, BSTR)
IZ_INTERFACE(IDorvanRoutePartition, IDispatch, "{D4281288-C5E5-4388-AE9E-7F19C99BE4E3}",
             IZ_TABLE_IDorvanRoutePartition)

#define IZ_TABLE_IZelkDeviceLinesProps(X) \
    X(RW, DeviceName, 0xC9, BSTR)         \
    X(RW, DeviceID, 0xCA, BSTR)           \
    X(RW, DeviceDescription, 0xCB, BSTR)  \
    X(RW, CSSID, 0xCC, BSTR)              \
    X(RW, CSSName, 0xCD, BSTR)            \
    X(RW, DirectoryNumber, 0xCE, BSTR)    \
    X(RW, LineIndex, 0xCF, BSTR)          \
    X(RW, PartitionID, 0xD0, BSTR)        \
    X(RW, PartitionName, 0xD1, BSTR)      \
    X(RW, DeviceUniqueRef, 0xD2, BSTR)
IZ_INTERFACE(IZelkDeviceLinesProps, IDispatch, "{759E1768-6FC7-4B85-991D-3CCAD3C24D89}",
             IZ_TABLE_IZelkDeviceLinesProps)

inline constexpr com::CLSID CLSID_ZelkConnectionData = DataItemClsid("ZelkConnectionData");
inline constexpr com::CLSID CLSID_ZelkDeviceSyncData = DataItemClsid("ZelkDeviceSyncData");
inline constexpr com::CLSID CLSID_ZelkSyncReport = DataItemClsid("ZelkSyncReport");
inline constexpr com::CLSID CLSID_ZelkTemplateDevice = DataItemClsid("ZelkTemplateDevice");
inline constexpr com::CLSID CLSID_DorvanRoutePartition = DataItemClsid("DorvanRoutePartition");
inline constexpr com::CLSID CLSID_ZelkDeviceLinesProps = DataItemClsid("ZelkDeviceLinesProps");
using CoZelkConnectionData = TCoCreator<IZelkConnectionData, CLSID_ZelkConnectionData>;
using CoZelkDeviceSyncData = TCoCreator<IZelkDeviceSyncData, CLSID_ZelkDeviceSyncData>;
using CoZelkSyncReport = TCoCreator<IZelkSyncReport, CLSID_ZelkSyncReport>;
using CoZelkTemplateDevice = TCoCreator<IZelkTemplateDevice, CLSID_ZelkTemplateDevice>;
using CoDorvanRoutePartition = TCoCreator<IDorvanRoutePartition, CLSID_DorvanRoutePartition>;
using CoZelkDeviceLinesProps = TCoCreator<IZelkDeviceLinesProps, CLSID_ZelkDeviceLinesProps>;

// The parsed XML document a report is read from, handed by handle.
using TReportDocument = TNativeRecord<pugi::xml_document>;

#define IZ_PBX_TEXT(Name)                                \
    HRESULT Get_##Name(BSTR* Value) override;            \
    HRESULT Set_##Name(const BSTR& Value) override;
#define IZ_PBX_INT(Name)                                 \
    HRESULT Get_##Name(int32_t* Value) override;         \
    HRESULT Set_##Name(int32_t Value) override;
#define IZ_PBX_BOOL(Name)                                \
    HRESULT Get_##Name(VARIANT_BOOL* Value) override;    \
    HRESULT Set_##Name(VARIANT_BOOL Value) override;

class TZelkConnectionData : public TAutoObjectImpl<TDataItemBase, IZelkConnectionData> {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TZelkConnectionData"; }
    IZ_PBX_TEXT(ZelkServer)
    IZ_PBX_INT(ZelkPort)
    IZ_PBX_TEXT(ZelkUserName)
    IZ_PBX_TEXT(ZelkPassword)
    IZ_PBX_INT(ZelkTimeout)
    IZ_PBX_TEXT(ZelkTemplateDevice)
    IZ_PBX_TEXT(ZelkUserNameForDeviceAssociation)
    IZ_PBX_INT(ZelkSearchCount)
    IZ_PBX_TEXT(DVNVersion)
    IZ_PBX_TEXT(MajorDVNVersion)
    // Source: another connection-data item; every field but the search count.
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;
    ReturnCodes CopyFromZelkConnectionData(uint32_t Source) override;

    std::string ZelkServer, ZelkUserName, ZelkPassword, ZelkTemplateDevice, ZelkUserNameForDeviceAssociation,
        DVNVersion, MajorDVNVersion;
    int32_t ZelkPort = -1, ZelkTimeout = -1, ZelkSearchCount = -1;
};

class TZelkDeviceSyncData : public TAutoObjectImpl<TDataItemBase, IZelkDeviceSyncData> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TZelkDeviceSyncData"; }
    HRESULT Get_ZelkConnectionData(IZelkConnectionData** Value) override;
    HRESULT Get_NewDevices(IHuntDeviceDetailsResponse** Value) override;
    HRESULT Get_ExistingDevices(IHuntDeviceDetailsResponse** Value) override;
    IZ_PBX_BOOL(SyncInProgress)
    IZ_PBX_BOOL(ReActivateSource)
    // Source: a connection-data item, copied into the item's own.
    ReturnCodes CopyFromZelkConnectionData(uint32_t Source) override;

    bool SyncInProgress = false;
    bool ReActivateSource = false;

private:
    com::ComPtr<IZelkConnectionData> connection_;
    com::ComPtr<IHuntDeviceDetailsResponse> newDevices_;
    com::ComPtr<IHuntDeviceDetailsResponse> existingDevices_;
};

class TZelkSyncReport : public TAutoObjectImpl<TDataItemBase, IZelkSyncReport> {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TZelkSyncReport"; }
    IZ_PBX_TEXT(SyncReportXML)
    IZ_PBX_BOOL(SyncInProgress)
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;
    // Source: a TReportDocument; the report is the document's whole text.
    ReturnCodes CopyFromDOMDocumentData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;

    std::string SyncReportXML;
    bool SyncInProgress = false;
};

// A data item over one plain PBX record of text fields, which it owns from
// InitializeObject to FinalizeObject; its properties are the fields, found
// by name in any case. A property used while there is no record fails the
// call and changes nothing.
template <class R>
class TPbxRecordItem : public TDataItemBase {
public:
    struct TField {
        const char* Name;
        std::string R::*Member;
    };

    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;

    TNativeRecordPtr<R> Record;

    // Records a caught failure as "<class>.<routine>": under the item's own
    // module ID, or under the library's tag when TaggedByModuleID is false.
    void Record10(int32_t errorNumber, int32_t step, const std::string& routine);

protected:
    virtual const std::vector<TField>& Fields() const = 0;
    // The record, and a field of it; both raise while there is none, as
    // every property and copy that uses it fails then.
    R& Live() const;
    const std::string& Field(const TField& field) const { return Live().*field.Member; }
    HRESULT GetText(std::string R::*member, BSTR* Value) const;
    HRESULT SetText(std::string R::*member, const BSTR& Value);
    // Copies every field of another live record; FAILURE without one.
    ReturnCodes CopyRecord(uint32_t Source, const char* routine, int32_t errorNumber = kErrFirstOwn);
    virtual bool TaggedByModuleID() const { return true; }
};

class TZelkTemplateDevice : public TAutoObjectImpl<TPbxRecordItem<TCTIDeviceNamesIDs>, IZelkTemplateDevice> {
public:
    const char* ClassName() const override { return "TZelkTemplateDevice"; }
    HRESULT Get_APIObject(uint32_t* Value) override;
    IZ_PBX_TEXT(PKID)
    IZ_PBX_TEXT(Name)
    // Source: a TCTIDeviceNamesIDs record; NativeDataItem: another item.
    ReturnCodes CopyFromZelkTemplateDeviceData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;

protected:
    const std::vector<TField>& Fields() const override;
    bool TaggedByModuleID() const override { return false; }
};

class TDorvanRoutePartition : public TAutoObjectImpl<TPbxRecordItem<TRoutePartition>, IDorvanRoutePartition> {
public:
    const char* ClassName() const override { return "TDorvanRoutePartition"; }
    std::string ToStr() override;
    using TPbxRecordItem::ToStr;
    IZ_PBX_TEXT(PKID)
    IZ_PBX_TEXT(Name)
    IZ_PBX_TEXT(Description)
    IZ_PBX_TEXT(TypePartitionUsage)
    // Source: a TRoutePartition record (0: logged, OBJECT_NOT_ASSIGNED).
    ReturnCodes CopyFromDorvanRoutePartitionData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;

protected:
    const std::vector<TField>& Fields() const override;
};

class TZelkDeviceLinesProps
    : public TAutoObjectImpl<TPbxRecordItem<common::TDeviceLinesProps>, IZelkDeviceLinesProps> {
public:
    const char* ClassName() const override { return "TZelkDeviceLinesProps"; }
    HRESULT Get_APIObject(uint32_t* Value) override;
    HRESULT GetItemPropStrVal(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal) override;
    // "AllKeys": the ten property names, in interface order.
    HRESULT GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal) override;
    // A new empty record handed out by its handle, for ZelkDevLinesPropData
    // (a line record) and ZelkDeviceData (a TDeviceEx); the caller owns it.
    HRESULT CreateNewInstance(DataSourceTypes DataSourceType, uint32_t* Instance, ReturnCodes* RetVal) override;
    IZ_PBX_TEXT(DeviceName)
    IZ_PBX_TEXT(DeviceID)
    IZ_PBX_TEXT(DeviceDescription)
    IZ_PBX_TEXT(CSSID)
    IZ_PBX_TEXT(CSSName)
    IZ_PBX_TEXT(DirectoryNumber)
    IZ_PBX_TEXT(LineIndex)
    IZ_PBX_TEXT(PartitionID)
    IZ_PBX_TEXT(PartitionName)
    IZ_PBX_TEXT(DeviceUniqueRef)
    // Source: a common::TDeviceLinesProps record; DeviceUniqueRef unchanged.
    ReturnCodes CopyFromZelkDevLinesPropData(uint32_t Source) override;
    // Source: a hunt-device record: its sync identifier, device identifier,
    // partition and unique reference; the other line fields unchanged.
    ReturnCodes CopyFromHuntDeviceDetailsData(uint32_t Source) override;
    // Source: another item; its record (when it has one) and always its
    // DeviceUniqueRef.
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;
    // Destination: a TDeviceEx record: key, directory number, partition and
    // unique reference.
    ReturnCodes CopyToZelkDeviceData(uint32_t Destination) override;

    std::string DeviceUniqueRef;

protected:
    const std::vector<TField>& Fields() const override;
};

#undef IZ_PBX_TEXT
#undef IZ_PBX_INT
#undef IZ_PBX_BOOL

}  // namespace admin
