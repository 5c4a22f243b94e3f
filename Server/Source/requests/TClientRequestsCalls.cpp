// TClientRequests: the call requests on the router's queued calls and on
// devices (records 95, 98, 99, 120, 121, 123, 126; one 132-byte layout).
#include <memory>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TResourcePool.h"
#include "common/SQLText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// The fields of the call request record.
struct TCallRequestRecord {
    // Offsets count from the start of the record; bytes 0 to 7 and 18 to 19 are not read here.
    // Texts lie at 8-17, 28-68, 69-109, 110-119 and 120-129, the two numbers at 20-23 and 24-27. A
    // number is read when the record reaches its last byte and is 0 otherwise: a 26-byte record
    // gives its CallIndex but leaves Value at 0. The same fields serve several request types, so
    // each handler decides which of them count.
    explicit TCallRequestRecord(std::string_view record)
        : Queue(common::GetFixedText(record, 8, 10)),
          CallIndex(record.size() >= 24 ? static_cast<int32_t>(common::GetUInt32(record, 20)) : 0),
          Value(record.size() >= 28 ? static_cast<int32_t>(common::GetUInt32(record, 24)) : 0),
          Text(common::GetFixedText(record, 28, 41)),
          Target(common::GetFixedText(record, 69, 41)),
          Agent(common::GetFixedText(record, 110, 10)),
          ResourceGroup(common::GetFixedText(record, 120, 10))
    {
    }
    std::string Queue;          // QUR
    int32_t CallIndex;          // CI
    int32_t Value;              // RT of 95, completion subtype of 123
    std::string Text;           // destination of 95, RD, completion code text of 123
    std::string Target;         // D
    std::string Agent;          // AUR
    std::string ResourceGroup;  // RGU
};

std::string Address(TICDClientConn* connection) { return "IPA:" + connection->IPAddress.str(); }
std::string PortField(TICDClientConn* connection) { return "IPP:" + std::to_string(connection->Port); }
std::string Invoke(int32_t invokeId) { return "TN:" + std::to_string(invokeId); }

// The null test has to come first because ClientType is read through the pointer.
bool IsAgentSession(const TICDClientConn* connection)
{
    return connection != nullptr && common::IsAgentOrOperator(connection->ClientType);
}

}  // namespace

// Sends a queued call to a device (RT 2), to a queue (RT 3) or to an agent queue (RT 4). Each
// refusal comes before CountUse, so a refused request is not counted, and returns while the
// unique_ptrs still own whatever has been built.
void TClientRequests::RouteCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    // Tells Raised in the catch block whether the exception came before or after the request was
    // passed to the router. The other handlers here use the flag in the same way.
    bool handedOn = false;
    try {
        const TCallRequestRecord r(record);
        Trace({"RouteCall", "Request", Address(connection), PortField(connection), "QUR:" + r.Queue,
               "CI:" + std::to_string(r.CallIndex), "RT:" + std::to_string(r.Value), r.Text});
        // The search covers the queues this connection monitors, not the router's whole list, so a
        // client can't name a queue here that is missing from its own MonitoredQueues.
        TBaseQueue* queue = RouterQueueOf(connection->MonitoredQueues.FindItem(r.Queue));
        if (queue == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The code below tests for 2 and 3 and treats anything else as 4, so the range must be
        // settled here. Without this check a 5 would be handled as a redirection to an agent
        // queue.
        if (r.Value < 2 || r.Value > 4)
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREDIRECTIONTYPE);
        // Required for all three types, although 3 and 4 go on to find their queue by the text
        // itself and not by these digits.
        const std::string digits = ExtractDialDigits(r.Text);
        if (digits.empty())
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREDIRECTIONDESTINATION);
        auto request = std::make_unique<TCallEventRequest>(r.CallIndex);
        request->RequestKind = crtRouteCall;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        auto destination = std::make_unique<TRouteDestination>();
        // For a device the destination is the extracted digits, and the request also names the
        // client's own device. The queue types leave Device unset.
        if (r.Value == 2) {
            request->Device = connection->DeviceItem;
            destination->Kind = rdtDevice;
            destination->SetDestination(digits);
        } else {
            TBaseQueue* target = router_.QueueList().FindQueue(r.Text);
            // RT must agree with the type of the queue found. An agent queue passes with RT 4 and
            // is refused with RT 3; an ordinary queue is the reverse. Router and service queues
            // fit neither, and an unknown name fails through the null test before QueueType is
            // read.
            const bool fits = target != nullptr &&
                              (r.Value == 3 ? (target->QueueType != qtRouter && target->QueueType != qtAgent &&
                                               target->QueueType != qtService)
                                            : target->QueueType == qtAgent);
            // The request built so far is freed on leaving.
            if (!fits) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREDIRECTIONDESTINATION);
            destination->Kind = rdtQueue;
            destination->Queue = target;
            destination->SetDestination(r.Text);
        }
        request->Destination = std::move(destination);
        CountUse(connection);
        // Set before the call because the request leaves this method with std::move. If
        // ProcessCallRequest throws, Raised must already see it as handed on.
        handedOn = true;
        router_.ProcessCallRequest(queue, std::move(request));
    } catch (...) {
        Raised("ICDRouteCall", "1073", connection, invokeId, handedOn);
    }
}

// Accepts a queued call for the agent named in AUR, who need not be the one asking. The queue and
// the accepting device come from that agent's session, while Client and TransactionNumber stay
// those of the requesting connection.
void TClientRequests::AcceptCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    bool handedOn = false;
    try {
        const TCallRequestRecord r(record);
        Trace({"AcceptCall", "Information", Address(connection), PortField(connection), "QUR:" + r.Queue,
               "CI:" + std::to_string(r.CallIndex)});
        // The session has to be checked for null before the permission test, which reads
        // session->Agent.
        TICDClientConn* session = AgentSession(r.Agent);
        if (session == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayActForAgent(connection, session->Agent))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        // This searches the agent's monitored queues. RouteCall and CallCompletion search those of
        // the requesting connection instead.
        TBaseQueue* queue = RouterQueueOf(session->MonitoredQueues.FindItem(r.Queue));
        if (queue == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        auto request = std::make_unique<TCallEventRequest>(r.CallIndex);
        request->RequestKind = crtAcceptCall;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        request->AcceptDevice = session->DeviceItem;
        CountUse(connection);
        handedOn = true;
        router_.ProcessCallRequest(queue, std::move(request));
    } catch (...) {
        Raised("ICDAcceptCall", "1075", connection, invokeId, handedOn);
    }
}

// Picks up a call at the device in RD and brings it to the device in D. The checks run from the
// source device (known, class, monitored) to the target and end with the rights on both, so a
// client with several faults in its request gets the error of the earliest check.
void TClientRequests::PickupCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    bool handedOn = false;
    try {
        const TCallRequestRecord r(record);
        Trace({"PickupCall", "Request", Address(connection), PortField(connection), "QUR:" + r.Queue,
               "RD:" + r.Text, "D:" + r.Target, "AUR:" + r.Agent, "CI:" + std::to_string(r.CallIndex),
               "RGU:" + r.ResourceGroup});
        TDeviceQueueItem* device = FindMonitoredDevice(r.Text);
        if (device == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Gateway, voice and trunk devices are refused as a source whatever rights the client has,
        // since this test runs before MayActOnDevice.
        if (device->DeviceClass == dcGateway || device->DeviceClass == dcVoice || device->DeviceClass == dcTrunk)
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        if (!device->MonitorInd) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        // An empty D means the client's own device. That pointer can be null as well, so the test
        // below covers both a connection without a device and a D that was not found.
        TDeviceQueueItem* target = r.Target.empty() ? connection->DeviceItem : FindMonitoredDevice(r.Target);
        if (target == nullptr) {
            Trace({"PickupCall", "Router.Error(ICDEC_INVALIDAGENTREFERENCE)", Invoke(invokeId), Address(connection),
                   PortField(connection), r.Text, "Target:" + r.Target});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
        }
        // Rights on one side are not enough: the client must be allowed to act on the device
        // losing the call and on the one receiving it.
        if (!MayActOnDevice(connection, device) || !MayActOnDevice(connection, target))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto request = std::make_unique<TDeviceEventRequest>(r.CallIndex);
        request->RequestKind = drtPickupCall;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        request->AgentDevice = device;
        request->DestinationDevice = target;
        CountUse(connection);
        handedOn = true;
        // The source device is passed twice, as the argument and as AgentDevice inside the
        // request, and the two must be the same device.
        router_.ProcessDeviceRequest(device, std::move(request));
    } catch (...) {
        Raised("ICDPickupCall", "1076", connection, invokeId, handedOn);
    }
}

// Uses just RD and CI of the record. The checks are those PickupCall makes on its source device,
// except that no device class is refused.
void TClientRequests::DeallocateCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    bool handedOn = false;
    try {
        const TCallRequestRecord r(record);
        Trace({"DeallocateCall", "Information", Address(connection), PortField(connection), r.Text,
               "CI:" + std::to_string(r.CallIndex)});
        TDeviceQueueItem* device = FindMonitoredDevice(r.Text);
        if (device == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!device->MonitorInd) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        if (!MayActOnDevice(connection, device))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto request = std::make_unique<TDeviceEventRequest>(r.CallIndex);
        request->RequestKind = drtDeallocateCall;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        request->AgentDevice = device;
        CountUse(connection);
        handedOn = true;
        router_.ProcessDeviceRequest(device, std::move(request));
    } catch (...) {
        Raised("ICDDeallocateCall", "1177", connection, invokeId, handedOn);
    }
}

// Records a completion code for a call on one of the client's monitored queues. The record's Value
// and Text, which mean redirection type and destination in RouteCall, are the completion subtype
// and text here.
void TClientRequests::CallCompletion(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    bool handedOn = false;
    try {
        const TCallRequestRecord r(record);
        Trace({"CallCompletion", "Request", Address(connection), PortField(connection), "QUR:" + r.Queue, r.Text,
               "CI:" + std::to_string(r.CallIndex)});
        TBaseQueue* queue = RouterQueueOf(connection->MonitoredQueues.FindItem(r.Queue));
        if (queue == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        auto request = std::make_unique<TCallEventRequest>(r.CallIndex);
        request->RequestKind = crtCallCompletion;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        // CompletionType has eight bits, so it takes the low byte of Value: 3 stays 3, and 258
        // would become 2.
        request->CompletionType = static_cast<uint8_t>(r.Value);
        // The record field is 41 bytes wide, and at most 40 characters go on. A shorter or empty
        // text passes unchanged, as substr from position 0 does not throw.
        request->CompletionText = r.Text.substr(0, 40);
        request->Device = connection->DeviceItem;
        CountUse(connection);
        handedOn = true;
        router_.ProcessCallRequest(queue, std::move(request));
    } catch (...) {
        Raised("ICDCallCompletion", "1101", connection, invokeId, handedOn);
    }
}

// Move and park share one body; the last argument selects the target lookup, the error codes, the
// trace tag and the request kind.
void TClientRequests::RequestMoveCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    MoveOrPark(connection, invokeId, record, false);
}

void TClientRequests::RequestParkCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    MoveOrPark(connection, invokeId, record, true);
}

// Finds the resource group for a request that names none. The path runs from the client's
// permission group to its community and on to that community's resource group, with the
// system-wide group as fallback. Returns an empty string if nothing is found or the client's group
// may not use the result.
std::string TClientRequests::DefaultResourceGroup(TICDClientConn* connection, std::string& shown)
{
    TICDStaticDetails* config = thread_.StaticDetails.get();
    const std::string group = server_.GetClientPermissionGroup(connection);
    std::string reference;
    if (config != nullptr && config->PermissionGroupList && config->CommunityDetailList) {
        // Either lookup may fail. The reference then stays empty and the fallback below applies,
        // just as it does when the community has no resource group.
        if (TPermissionGroup* permissions = config->PermissionGroupList->FindGroup(group))
            if (TCommunityDetail* community = config->CommunityDetailList->FindCommunity(permissions->Community_Unique))
                reference = community->Resource_Group_Unique;
    }
    if (reference.empty() && config != nullptr) reference = config->Resource_Group_Unique.str();
    // Filled before the membership test so that the caller can trace a group that was found but
    // refused. If "G1" is found and is not a "RES" item of the client's group, shown is "G1" and
    // the return value is empty.
    shown = reference;
    if (reference.empty() || !server_.IsCommunityItem(group, "RES", reference)) return {};
    return reference;
}

// Moves or parks the call of the agent logged on at the device in RD. The queue is looked up in
// that agent's session, and the resource group is the one named or else the default. The order of
// the checks decides which error a client sees, and it differs between the two kinds: a park
// resolves D before the session type is tested, a move after it.
void TClientRequests::MoveOrPark(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool park)
{
    const char* tag = park ? "RequestParkCall" : "RequestMoveCall";
    bool handedOn = false;
    try {
        // Not const, unlike in the other handlers: an empty ResourceGroup is replaced by the
        // default further down.
        TCallRequestRecord r(record);
        Trace({tag, "Request", Address(connection), PortField(connection), "QUR:" + r.Queue, "RD:" + r.Text,
               "D:" + r.Target, "AUR:" + r.Agent, "CI:" + std::to_string(r.CallIndex), "RGU:" + r.ResourceGroup});
        TDeviceQueueItem* device = FindMonitoredDevice(r.Text);
        if (device == nullptr) {
            Trace({tag, park ? "Static.Error(ICDEC_INVALIDREFERENCE)" : "Router.Error(ICDEC_INVALIDREFERENCE)",
                   Invoke(invokeId), Address(connection), PortField(connection), r.Text});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // The session belongs to the agent at the device, not to the requester. It is null when
        // nobody is logged on there, and it is read from here on.
        TICDClientConn* session = device->LogonClient;
        if (session == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TDeviceQueueItem* second = nullptr;
        if (park && !r.Target.empty()) {
            // A park target must be a device of the Park pool. Without a D, second stays null and
            // the request goes on without a DestinationDevice.
            second = router_.ResourcePool().Pool(TResourcePool::Park).FindDevice(r.Target.c_str());
            if (second == nullptr) {
                Trace({tag, "Router.Error(ICDEC_INVALIDDEVICENUMBER)", Invoke(invokeId), Address(connection),
                       PortField(connection), r.Target});
                return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDDEVICENUMBER);
            }
        }
        if (!IsAgentSession(session)) {
            Trace({tag, "Router.Error(ICDEC_INVALIDREFERENCE)", Invoke(invokeId), Address(connection),
                   PortField(connection), "QUR:" + r.Queue, "CT:" + std::to_string(session->ClientType)});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // For a move, an empty D and one that is not found both leave second null, and that null
        // is what the permission check further down receives.
        if (!park && !r.Target.empty()) second = FindMonitoredDevice(r.Target);
        // Both queue failures below answer with this one code, which depends on the request kind;
        // just their trace lines tell a missing entry from one without a routing queue.
        const uint16_t queueFailure = park ? common::ICDEC_INVALIDREFERENCE : common::ICDEC_INVALIDQUEUEREFERENCE;
        TICDClientQueueItem* entry = session->MonitoredQueues.FindItem(r.Queue);
        if (entry == nullptr) {
            Trace({tag, "Static.Error(ICDEC_INVALIDREFERENCE)", Invoke(invokeId), Address(connection),
                   PortField(connection), "QUR:" + r.Queue});
            return server_.FailRequest(connection, invokeId, queueFailure);
        }
        TBaseQueue* queue = RouterQueueOf(entry);
        if (queue == nullptr) {
            Trace({tag, "Dynamic.Error(ICDEC_INVALIDREFERENCE)", Invoke(invokeId), Address(connection),
                   PortField(connection), "QUR:" + r.Queue});
            return server_.FailRequest(connection, invokeId, queueFailure);
        }
        TICDStaticDetails* config = thread_.StaticDetails.get();
        if (!r.ResourceGroup.empty()) {
            // With no configuration or no resource group list loaded, a named group counts as
            // unknown and the request is refused.
            const bool known = config != nullptr && config->ResourceGroupList &&
                               config->ResourceGroupList->FindObject(r.ResourceGroup) != nullptr;
            if (!known) {
                Trace({tag, "Error(ICDEC_INVALIDRESOURCEREFERENCE)", Invoke(invokeId), Address(connection),
                       PortField(connection), "RGU:" + r.ResourceGroup});
                return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDRESOURCEREFERENCE);
            }
        } else {
            std::string shown;
            // Written back into the record so that the request below takes its group from one
            // place, whether named or default.
            r.ResourceGroup = DefaultResourceGroup(connection, shown);
            if (r.ResourceGroup.empty()) {
                // The tag in this line is fixed text, so a refused park shows up in the trace as
                // RequestMoveCall too.
                if (Tracing()) {
                    // The one line of this form: its error field has a closing quote only.
                    std::string text = common::QuotedFields({"RequestMoveCall", "N0_DEFAULTRESOURCEGROUP"});
                    text += ",Error(ICDEC_INVALIDRESOURCEREFERENCE)\",";
                    text += common::QuotedFields({Invoke(invokeId), Address(connection), PortField(connection), r.Text,
                                                  "Requested_RGU:", "Default_RGU:" + shown});
                    // An installed OnTrace hook takes the line in place of the main thread's
                    // trace; it never goes to both.
                    if (OnTrace)
                        OnTrace(text);
                    else
                        thread_.TraceMain(text);
                }
                return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDRESOURCEREFERENCE);
            }
        }
        // Acting for the agent at RD or at the target needs the right to.
        if (!MayActOnDevice(connection, device) || (!park && !MayActOnDevice(connection, second)))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto request = std::make_unique<TDeviceEventRequest>(r.CallIndex);
        request->RequestKind = park ? drtRequestParkCall : drtRequestMoveCall;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        request->AgentDevice = device;
        request->DestinationDevice = second;
        request->Queue = queue;
        request->ResourceGroup = r.ResourceGroup;
        CountUse(connection);
        handedOn = true;
        router_.ProcessDeviceRequest(device, std::move(request));
    } catch (...) {
        Raised(park ? "ICDRequestParkCall" : "ICDRequestMoveCall", park ? "1102" : "1100", connection, invokeId,
               handedOn);
    }
}

}  // namespace server
