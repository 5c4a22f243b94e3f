// Configurations for the report tests: entries of every kind the reports
// print, with secrets that hold a marker text, or every list empty.
#pragma once

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/Security.h"

#include <memory>
#include <string>

namespace server::testing {

// Every secret of the fixture holds this text.
inline const std::string kSecretMarker = "Qx9MarkerSecret";

// Registry settings with set and unset values, odd modes and the secrets.
inline void FillSettings(TICDCfgDetails& c)
{
    c.Version = "4.2.0";
    c.VersionMajor = 4;
    c.VersionMinor = 2;
    c.VersionBuild = 117;
    c.VersionSuffix = "b";
    c.AutomaticServerStart = true;
    c.AutomaticServerRestartDelay = 3000;
    c.CTDriverName = "ctsim.dll";
    c.CTUserName = "ctuser";
    c.CTUserPassword = common::EncodeText(kSecretMarker, common::kPasswordScrambleKey);
    c.CTPlatformService1 = -1;  // 4294967295
    c.CTPlatformService2 = 10;
    c.ServerName = "";
    c.ServerPortNo = 11860;
    c.VoiceServerName = "voice";
    c.VoiceServerPortNo = 65535;
    c.PreDeliveryNotificationMode = 2;
    c.PreDeliveryNotificationType = 7;
    c.VoiceAgentTransferringMID = "MSG000001";
    c.ResetStatsStartTime = "03:00";
    c.DeviceConfiguration = 2;
    c.CallDeliveryMode = 0;
    c.CallTransferMode = 3;
    c.CallArrivalMode = 2;
    c.ReallocationTransferMode = 2;
    c.CTRequestProcessingMode = 5;
    c.CTInformationOrientation = 9;
    c.CamponSetupMode = 3;
    c.GatewayDevicePrivilege = 0;
    c.ConfigDatabaseStatus = 1;
    c.ConfigDatabaseServer = "dbhost";
    c.ConfigDatabaseDatabase = "config";
    c.ConfigDatabaseDriver = "SQLite3";
    c.ConfigDatabaseLogin = "icd";
    c.ConfigDatabasePassword = kSecretMarker;
    c.ConfigDatabaseDSN = "BrenvoConfig";
    c.Call_Details_003 = true;
    c.LoggingDatabaseStatus = 2;
    c.LoggingDatabasePassword = "";
    c.LoggingFileName = "Log\\icdtrace.log";
    c.LoggingNoOfFiles = 5;
    c.LoggingLinesPerFile = 100000;
    c.MainProcess = true;
    c.RecordingType = 2;
    c.RecordingServerAddress = "rec";
    c.RecordingConnectionRetryDelay = 30000;
    c.CalendarServerName = "cal";
    c.CalendarServerPortNo = 8443;
    c.CalendarKeepAliveRetries = 3;
}

inline void FillCommunities(TICDStaticDetails& s)
{
    auto community = std::make_unique<TCommunityDetail>();
    community->Community_Unique = "COM000001";
    community->Community_Name = "Head office";
    community->Full_Access = 'Y';
    s.CommunityDetailList->AddCommunity(std::move(community));
    community = std::make_unique<TCommunityDetail>();
    community->Community_Unique = "COM000002";
    community->Community_Name = "Branch";
    community->Resource_Group_Unique = "RES000001";
    s.CommunityDetailList->AddCommunity(std::move(community));

    auto element = std::make_unique<TCommunityElement>();
    element->Community_Unique = "COM000002";
    element->Element_Type = "QUE";
    element->Permission_Create = 'Y';
    s.CommunityElementList->AddElement(std::move(element));

    auto item = std::make_unique<TCommunityItem>();
    item->Community_Item_Unique = "CIT000001";
    item->Community_Unique = "COM000002";
    item->Element_Type = "DGP";
    item->Permission_Read = 'Y';
    item->Instance_Unique = "DGP000004";
    s.CommunityItemList->AddCommunityItem(std::move(item));

    auto property = std::make_unique<TPermissionProperty>();
    property->Feature_Type = "SUPERVISE";
    property->Login_Type = "AGT";
    property->Feature_Description = "Supervise queues";
    property->Permanent = 'Y';
    property->Boolean_Feature = 'Y';
    s.PermissionPropertyList->AddProperty(std::move(property));

    auto group = std::make_unique<TPermissionGroup>();
    group->Permission_Unique = "PRM000001";
    group->Permission_Group_Name = "Operators";
    group->Community_Unique = "COM000002";
    s.PermissionGroupList->AddGroup(std::move(group));

    auto groupItem = std::make_unique<TPermissionGroupItem>();
    groupItem->Permission_Item_Unique = "PIT000001";
    groupItem->Permission_Unique = "PRM000001";
    groupItem->Feature_Type = "SUPERVISE";
    groupItem->Permission_Read = 'Y';
    groupItem->Permission_Write = 'Y';
    s.PermissionGroupItemList->AddGroupItem(std::move(groupItem));

    auto instance = std::make_unique<TPermissionGroupInstance>();
    instance->Permission_Item_Unique = "PIT000001";
    instance->Element = "QUE000003";
    s.PermissionGroupInstanceList->AddInstance(std::move(instance));
}

}  // namespace server::testing
