// The data items of the two services' control, statistics and settings:
// the order to a service and its answer (ServerControlData), the server's
// statistics (QuarnServerStatistics), the directory service's global
// statistics (QuarnUlmetraStatistics), the server's runtime-logging
// settings (QuarnServerRegistrySettings) and one registry setting of the
// directory service (ServerProperty).
//
// Each answers its own interface, IBaseAutoObject and the data item's
// interfaces (IDataItem, its comparer and key manager). The first two keep
// their values in fields of their own and are usable at once. The other
// three are record items: each owns one native record from
// InitializeObject to FinalizeObject, every property reads or writes one of
// its fields, and outside that window every property fails the call.
#pragma once

#include "admin/framework/NativeRecords.h"
#include "admin/framework/TDataItemBase.h"

#include "common/protocol/DirSyncPortRecords.h"
#include "common/protocol/ServicePortRecords.h"

namespace admin {

class TServerControlData : public TAutoObjectImpl<TDataItemBase, IServerControlData> {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TServerControlData"; }

    HRESULT Get_ServerControlAction(ServerControlActionType* Value) override;
    HRESULT Set_ServerControlAction(ServerControlActionType Value) override;
    HRESULT Get_ServerStatus(int32_t* Value) override;
    HRESULT Set_ServerStatus(int32_t Value) override;
    HRESULT Get_ServiceStatus(ServiceStateType* Value) override;
    HRESULT Set_ServiceStatus(ServiceStateType Value) override;
    HRESULT Get_ServerName(BSTR* Value) override;
    HRESULT Set_ServerName(const BSTR& Value) override;
    HRESULT Get_ServerPort(int32_t* Value) override;
    HRESULT Set_ServerPort(int32_t Value) override;
    HRESULT Get_ServiceName(BSTR* Value) override;
    HRESULT Set_ServiceName(const BSTR& Value) override;
    HRESULT Get_ServicePort(int32_t* Value) override;
    HRESULT Set_ServicePort(int32_t Value) override;
    HRESULT Get_Connected(VARIANT_BOOL* Value) override;
    HRESULT Set_Connected(VARIANT_BOOL Value) override;

    ServerControlActionType ServerControlAction = ServerControlActionType::UnknownServerControlAction;
    int32_t ServerStatus = -1;
    ServiceStateType ServiceStatus = ServiceStateType::UnknownServiceState;
    std::string ServerName;
    int32_t ServerPort = -1;
    std::string ServiceName;
    int32_t ServicePort = -1;
    bool Connected = false;
};

class TQuarnServerStatistics : public TAutoObjectImpl<TDataItemBase, IQuarnServerStatistics> {
public:
    void Initialize() override;
    const char* ClassName() const override { return "TQuarnServerStatistics"; }

    HRESULT Get_CTIDriverActive(VARIANT_BOOL* Value) override;
    HRESULT Set_CTIDriverActive(VARIANT_BOOL Value) override;
    HRESULT Get_StaticDBActive(VARIANT_BOOL* Value) override;
    HRESULT Set_StaticDBActive(VARIANT_BOOL Value) override;
    HRESULT Get_DynamicDBActive(VARIANT_BOOL* Value) override;
    HRESULT Set_DynamicDBActive(VARIANT_BOOL Value) override;
    HRESULT Get_CommsActive(VARIANT_BOOL* Value) override;
    HRESULT Set_CommsActive(VARIANT_BOOL Value) override;
    HRESULT Get_DRTDActiveCalls(int32_t* Value) override;
    HRESULT Set_DRTDActiveCalls(int32_t Value) override;
    HRESULT Get_ActiveConsoleUsers(int32_t* Value) override;
    HRESULT Set_ActiveConsoleUsers(int32_t Value) override;
    HRESULT Get_VersionInfo(BSTR* Value) override;
    HRESULT Set_VersionInfo(const BSTR& Value) override;

    // Source: the handle of a service-port client (IServerStatisticsSource),
    // or of another statistics item for NativeDataItem.
    ReturnCodes CopyFromQuarnServerStatisticsData(uint32_t Source) override;
    ReturnCodes CopyFromVersionInfoData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;

    bool CTIDriverActive = false;
    bool StaticDBActive = false;
    bool DynamicDBActive = false;
    bool CommsActive = false;
    int32_t DRTDActiveCalls = -1;
    int32_t ActiveConsoleUsers = -1;
    std::string VersionInfo;
};

class TQuarnUlmetraStatistics : public TAutoObjectImpl<TDataItemBase, IQuarnUlmetraStatistics> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TQuarnUlmetraStatistics"; }

    HRESULT Get_StaticDBStatus(VARIANT_BOOL* Value) override;
    HRESULT Set_StaticDBStatus(VARIANT_BOOL Value) override;
    HRESULT Get_DynamicDBStatus(VARIANT_BOOL* Value) override;
    HRESULT Set_DynamicDBStatus(VARIANT_BOOL Value) override;
    HRESULT Get_PrimaryMSIState(CTStateType* Value) override;
    HRESULT Set_PrimaryMSIState(CTStateType Value) override;
    HRESULT Get_ActiveSources(uint32_t* Value) override;
    HRESULT Set_ActiveSources(uint32_t Value) override;
    HRESULT Get_ActiveSynchSources(uint32_t* Value) override;
    HRESULT Set_ActiveSynchSources(uint32_t Value) override;

    // Source: the handle of a TNativeRecord<TRealtimeGlobalStatisEvent>, or
    // of another item of this class for NativeDataItem.
    ReturnCodes CopyFromQuarnUlmetraStatisticsData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;

    TNativeRecordPtr<common::TRealtimeGlobalStatisEvent> Record;

private:
    common::TRealtimeGlobalStatisEvent& R();
    ReturnCodes CopyRecord(const common::TRealtimeGlobalStatisEvent& source);
};

class TQuarnServerRegistrySettings : public TAutoObjectImpl<TDataItemBase, IQuarnServerRegistrySettings> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TQuarnServerRegistrySettings"; }

    HRESULT Get_RuntimeLoggingFileName(BSTR* Value) override;
    HRESULT Set_RuntimeLoggingFileName(const BSTR& Value) override;
    HRESULT Get_RuntimeLoggingMainProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingMainProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingRouterProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingRouterProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingDatabaseProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingDatabaseProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingCommsProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingCommsProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingCTIFeed(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingCTIFeed(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingRecordProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingRecordProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingCalendarProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingCalendarProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingXMLProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingXMLProcess(VARIANT_BOOL Value) override;
    HRESULT Get_RuntimeLoggingPSProcess(VARIANT_BOOL* Value) override;
    HRESULT Set_RuntimeLoggingPSProcess(VARIANT_BOOL Value) override;
    HRESULT Get_ServiceRuntimeLoggingFileName(BSTR* Value) override;
    HRESULT Set_ServiceRuntimeLoggingFileName(const BSTR& Value) override;
    HRESULT Get_RuntimeLoggingTraceNoOfFiles(uint32_t* Value) override;
    HRESULT Set_RuntimeLoggingTraceNoOfFiles(uint32_t Value) override;
    HRESULT Get_RuntimeLoggingTraceLinesPerFile(uint32_t* Value) override;
    HRESULT Set_RuntimeLoggingTraceLinesPerFile(uint32_t Value) override;

    // Source and Destination: the handle of a
    // TNativeRecord<TServiceConfigurationFields> (the service-port client's
    // configuration), or of another item of this class for NativeDataItem.
    ReturnCodes CopyFromQuarnServerRegSettingsData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;
    // Copies only the logging settings; every other field of the
    // destination keeps its value.
    ReturnCodes CopyToQuarnServerRegSettingsData(uint32_t Destination) override;

    TNativeRecordPtr<common::TServiceConfigurationFields> Record;

private:
    common::TServiceConfigurationFields& R();
};

class TServerProperty : public TAutoObjectImpl<TDataItemBase, IServerProperty> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TServerProperty"; }

    HRESULT Get_PropertyType(ServerPropertyType* Value) override;
    HRESULT Set_PropertyType(ServerPropertyType Value) override;
    HRESULT Get_PropertySubType(ServerPropertySubType* Value) override;
    HRESULT Set_PropertySubType(ServerPropertySubType Value) override;
    HRESULT Get_PropertyName(ServerPropertyName* Value) override;
    HRESULT Set_PropertyName(ServerPropertyName Value) override;
    HRESULT Get_PropertyValue(BSTR* Value) override;
    HRESULT Set_PropertyValue(const BSTR& Value) override;

    // Source: the handle of a TNativeRecord<TServerPropertyEvent>, or of
    // another item of this class for NativeDataItem.
    ReturnCodes CopyFromServerPropertyData(uint32_t Source) override;
    ReturnCodes CopyFromNativeDataItem(uint32_t Source) override;

    // The registry texts of the enumerations, compared exactly; each answers
    // 0, or -1 (and an empty text or 0) for a value or text it does not know.
    static int32_t PropertyTypeToStr(ServerPropertyType type, std::string& text);
    static int32_t StrToPropertyType(const std::string& text, ServerPropertyType& type);
    static int32_t PropertySubTypeToStr(ServerPropertySubType subType, std::string& text);
    static int32_t StrToPropertySubType(const std::string& text, ServerPropertySubType& subType);
    static int32_t PropertyNameToStr(ServerPropertyName name, std::string& text);
    static int32_t StrToPropertyName(const std::string& text, ServerPropertyName& name);

    TNativeRecordPtr<common::TServerPropertyEvent> Record;

private:
    common::TServerPropertyEvent& R();
};

}  // namespace admin
