// The reports over the routing engine's live state: the queue list, the
// call lists and the monitored devices with the resource pools. Each
// builder forms its lines into a list while it holds the locks of what it
// reads (routing lock first, then a queue's lock, then a list's own lock);
// the caller sends them once every lock is released.
#pragma once

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/service/reports/ReportText.h"

#include "common/platform/TDateTime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace server {

class TAgentForwardingList;
class TBaseQueue;
class TICDCallItem;
class TICDCallListLog;
class TICDEnvironment;
class TICDFilterGroups;
class TDataFilterGroups;
class TFilterGroupList;
class TFilterItem;
class TICDClientConnList;
struct TBroadcastCounts;
class TICDReasonCodeList;
class TDeviceDistributionList;
class TResourceGroupList;
class TResourcePool;
class TRouteDestination;

// ---- value-to-text tables: one per enumeration, with the unknown forms
std::string DistributionTypeText(int32_t value);    // "distCircular", "?????[n]"
std::string VoiceMessageTypeText(int32_t value);    // "vmtScript", "vmt???? [n]"
std::string CallMediaText(int32_t value);           // "mptData", "?????[n]"
std::string CallTypeText(int32_t value);            // "rctQueueCall", "?????[n]"
std::string CallOrientationText(int32_t value);     // "rotInbound", "?????[n]"
std::string RouteProcessText(int32_t value);        // "rpNone", "????? [n]"
std::string RedirectionAssignmentText(int32_t value);  // "raeCall", "rae(n)"
std::string RedirectionStatusText(int32_t value);   // "rseInitial", "rsen"
std::string RedirectionReasonText(int32_t value);   // "rsrPark", "rsrn"
std::string RouteStatusText(int32_t value);         // "rsPrepare", "????? [n]"
std::string AgentStatusText(int32_t value);         // "AG_READY", "?????[n]"
std::string DeliveryTypeText(int32_t value);        // "ddtAlways", "?????[n]"
std::string VoicePortStateText(int32_t value);      // "vpsActive", "vps?[n]"
std::string DeviceClassText(int32_t value);         // "dcAgent"; "" for a value of no class
// The names of the device type flags that are set (bit 0 dtGateway ... bit
// 6 dtUnknown), joined by ",".
std::string DeviceTypeText(uint8_t kinds);
std::string DeliveryObjectTypeText(int32_t value);  // "rcdICDQueue", "rcd????? [n]"
std::string ServiceIndText(int32_t value);          // "oosActive", "n"
std::string RedirectionTypeText(int32_t value);     // "ICDRT_TYPE_QUEUE", "n"
std::string MonitorTypeText(int32_t value);         // "rcmWallboard", "rcm????[n]"
std::string HandlingTypeText(int32_t value);        // "rchOperator", "rch????? [n]"
std::string QueueAgentHandlingTypeText(int32_t value);  // "rqhAgent", "rqh????? [n]"
std::string BroadcastEventTypeText(int32_t value);  // "betAgent", "bet[n]"
std::string RuntimeEventTypeText(int32_t value);    // "rteEndOfDay", "rte[n]"
std::string VoiceEventTypeText(int32_t value);      // "vetGetPort", "vet???[n]"
std::string CTRequestKindText(int32_t value);       // "cteTMakeCall"; "" for a kind the report leaves out
// The date-time text: short date, a blank and the time; the time is left
// out at midnight.
std::string ReportDateTimeText(common::TDateTime value);

// ---- queue list (routing lock, then each queue's lock, then its agent list's)
void BuildQueueListReport(TICDEnvironment& Router, TReportLines& Lines, int32_t Definition);
void AddQueueCalls(TReportLines& Lines, const TBaseQueue& Queue);
void AddRouteDestination(TReportLines& Lines, const std::string& Label, const TRouteDestination& Destination);
void AddAgentForwarding(TReportLines& Lines, const TAgentForwardingList& Forwarding);

// ---- call lists (routing lock; the call log under its own lock)
void BuildCallListSection(TReportLines& Lines, const char* Title, const TICDCallItem* First, int32_t Count);
void SendCallItem(TReportLines& Lines, const TICDCallItem& Call);
void SendDatabaseCallList(TReportLines& Lines, TICDCallListLog& Log);

// ---- devices (routing lock, then the device list's lock) and pools
// `Classes`: one bit per device class.
void BuildDeviceInformation(TICDEnvironment& Router, TReportLines& Lines, uint32_t Classes);
void SendDistributionGroups(TICDEnvironment& Router, TResourceGroupList* Groups, TReportLines& Lines);
void SendResourcePool(TReportLines& Lines, const std::string& Title, TResourcePool& Pool);
void SendDevicePool(TReportLines& Lines, const std::string& Name, TDeviceDistributionList& Pool);

// ---- out of hours (routing lock: the queue list and the break lists)
void BuildOutOfHoursReport(TICDEnvironment& Router, const TICDReasonCodeList* Reasons, TReportLines& Lines);

// ---- connections (the client list's lock, then each connection's)
// `CommsStatusText` gives a connected client's status line (the client
// protocol server's connection status text), called under its lock.
using TCommsStatusText = std::function<std::string(TICDClientConn* Connection)>;
void BuildConnectionReport(const TBroadcastCounts& Broadcasts, TICDClientConnList& Clients, TReportLines& Lines,
                           const TCommsStatusText& CommsStatusText);

// ---- call filters (routing lock, then the filter groups' lock)
void SendCallFilters(TICDFilterGroups& Groups, TReportLines& Lines);
void SendDataFilters(TDataFilterGroups& Groups, TReportLines& Lines);
void SendFilterGroup(TReportLines& Lines, const std::string& Title, const TFilterGroupList* List);
void SendSingleFilter(TReportLines& Lines, const std::string& Title, const TFilterItem* Filter);

// ---- realtime statistics (routing lock for the agent records, then the
// realtime lock, then a list's own lock); sections 26 to 35.
class TICDRealtimeDetails;
class TRealtimeDeliveryItem;
struct TRealtimeQueueAgentHandlingItem;
void BuildRealtimeStatistics(TICDRealtimeDetails& Realtime, int32_t Section, TReportLines& Lines);
void SendDeliveryStatistics(TReportLines& Lines, const TRealtimeDeliveryItem& Item);
void SendQueueAgentHandlingItem(TReportLines& Lines, const TRealtimeQueueAgentHandlingItem& Item);

// ---- tapping (routing lock; the client list's lock, then a tap list's)
class TICDStaticDetails;
class TICDClientConn;
using TTapperList = TGenericPointerList<TICDClientConn>;
void TappingConnectionInformation(TICDEnvironment* Router, TICDStaticDetails* Details, TICDClientConnList& Clients,
                                  TReportLines& Lines);
void TappingDeviceInformation(TICDEnvironment& Router, TTapperList* CTLinkTappers, TReportLines& Lines);
void TappingAgentInformation(TICDStaticDetails& Details, TReportLines& Lines);
void TappingQueueInformation(TICDStaticDetails& Details, TReportLines& Lines);

// ---- offline (each section under the lock of the list it reads; the
// main service thread's lists as it copied them)
struct TOfflineState;
// `State` nullptr: the main service thread's sections end after their head.
void BuildOfflineReport(const TOfflineState* State, TICDEnvironment* Router, TReportLines& Lines);

}  // namespace server
