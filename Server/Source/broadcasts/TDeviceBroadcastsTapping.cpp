// TDeviceBroadcasts: the tapping request (602) with its decisions and first
// pictures, and the enable-event request (604).
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include "Server/Source/broadcasts/BroadcastHelpers.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "common/platform/FireEvent.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "common/ExceptionText.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace sessions;

namespace {

// Type codes a client puts at offset 264 of request 602. TappingRequest refuses a value other than
// these three with ICDEC_INVALIDTYPE.
constexpr int32_t TO_TYPE_AGENT = 1;
constexpr int32_t TO_TYPE_QUEUE = 2;
constexpr int32_t TO_TYPE_DEVICE = 3;

// System types and events of the environment events of a tap's first picture.
constexpr int32_t SEVT_LOGIN = 2, SEVT_MONITOR = 3, SEVT_DEVICE = 4;
// ON and OFF go out with SEVT_LOGIN for the link as well as with SEVT_MONITOR for a device, so an
// event code has a meaning only together with its system type.
constexpr int32_t EEVT_ON = 10, EEVT_OFF = 11, EEVT_CREATED = 100, EEVT_INSERVICE = 96,
                  EEVT_OUTOFSERVICE = 97;

const char* YN(bool v) { return v ? "Y" : "N"; }

// The zero-terminated text of a fixed field.
std::string FixedText(std::string_view record, size_t offset, size_t width)
{
    // substr shortens a field that runs past the end but throws when the offset itself lies beyond
    // it, so the caller checks the record's length first.
    const std::string_view field = record.substr(offset, width);
    // Without a zero byte find returns npos and the whole field is taken, so a reference that
    // fills its width is kept complete.
    return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

// A bound Sends.Confirm replaces the server's reply altogether, so a request is answered by one of
// the two and not by both.
void TDeviceBroadcasts::Confirm(TICDClientConn* client, int32_t invokeId)
{
    if (Sends.Confirm) Sends.Confirm(client, invokeId);
    else server_.ConfirmRequest(client, invokeId);
}

// Chooses the sender as Confirm does. The code is cut to 16 bits for the reply, so callers must
// pass values that fit.
void TDeviceBroadcasts::Fail(TICDClientConn* client, int32_t invokeId, int32_t code)
{
    if (Sends.Fail) Sends.Fail(client, invokeId, static_cast<uint16_t>(code));
    else server_.FailRequest(client, invokeId, static_cast<uint16_t>(code));
}

namespace {

// Holds the router's routing lock for a scope.
class TRouterLock {
public:
    // The destructor gives the lock back, so an exception thrown while a picture is being built
    // cannot leave the router locked.
    explicit TRouterLock(TICDEnvironment& router) : router_(router) { router_.LockRouter(); }
    ~TRouterLock() { router_.UnlockRouter(); }
    // A copy would unlock the router a second time for a single lock.
    TRouterLock(const TRouterLock&) = delete;
    TRouterLock& operator=(const TRouterLock&) = delete;

private:
    TICDEnvironment& router_;
};

}  // namespace

bool TDeviceBroadcasts::DeviceReadPermission(const std::string& group, const std::string& number)
{
    // A bound DevicePermission decides alone: the checks for an empty group and an empty number
    // below are then not reached.
    if (DevicePermission) return DevicePermission(group, number);
    // Without a permission group nothing is granted; an empty device number
    // is granted to any group; otherwise the group's right on the device
    // (a group with full access has it).
    if (group.empty()) return false;
    // An empty number is how a client asks for the link tap in DeviceTappingDP, where there is no
    // single device to look up a right for.
    if (number.empty()) return true;
    // Both start as false, so a lookup that sets nothing means refusal. The write right is fetched
    // because the call reports the two together; it plays no part in the answer.
    bool read = false, write = false;
    server_.GetCommunityInstancePermissions(group, "DEV", number, read, write);
    return read;
}

// --- request 602 ---------------------------------------------------------------------

void TDeviceBroadcasts::TappingRequest(TICDClientConn* client, int32_t invokeId, std::string_view record)
{
    // This test has to stay outside the try block, because the handler at the end reads the
    // client's address and port.
    if (client == nullptr) return;
    try {
        // The reference takes bytes 8 to 263, the type 264 to 267 and the interest flag byte 268.
        // The length is tested before the first read because indexing a string_view does no range
        // check of its own.
        if (record.size() < 272) {
            Fail(client, invokeId, common::ICDEC_UNKNOWN);
            return;
        }
        const std::string reference = FixedText(record, 8, 256);
        const int32_t type = static_cast<int32_t>(common::GetUInt32(record, 264));
        // A value other than zero starts the tap and zero ends it. The same flag goes through each
        // of the three branches.
        const bool interest = record[268] != 0;
        Trace({"TappingRequest.Request", IPA(client), IPP(client), "TUR:" + reference});
        const std::string group = server_.GetClientPermissionGroup(client);
        switch (type) {
        case TO_TYPE_AGENT: {
            // The agent is looked up before the right is checked, because the login type tested
            // next comes from its record.
            TICDAgentDetails* agent = thread_.StaticDetails->AgentList->FindAgent(reference);
            if (agent == nullptr) {
                Trace({"TappingRequest.TO_TYPE_AGENT", "Failed(ICDEC_INVALIDREFERENCE)"});
                Fail(client, invokeId, common::ICDEC_INVALIDREFERENCE);
                return;
            }
            const std::string kind = agent->Login_Type.str();
            if (kind != "AGT" && kind != "CNSLA") {
                Trace({"TappingRequest.TO_TYPE_AGENT", "Failed(ICDEC_INVALIDTYPE)"});
                Fail(client, invokeId, common::ICDEC_INVALIDTYPE);
                return;
            }
            // A client without a permission group skips the lookup, keeps read at false and is
            // refused just below.
            bool read = false, write = false;
            if (!group.empty()) server_.GetCommunityInstancePermissions(group, "USR", reference, read, write);
            if (!read) {
                Trace({"TappingRequest.TO_TYPE_AGENT", "Failed(ICDEC_NOPERMISSION)"});
                Fail(client, invokeId, common::ICDEC_NOPERMISSION);
                return;
            }
            // These two calls run before the tap is decided, so they have also been made for a
            // request that is then refused as no change.
            server_.ICDSSendPermissionInfo(reference, group, false, interest, client);
            server_.PostClientPermissions(group, client);
            Trace({"TappingRequest.TO_TYPE_AGENT", "LT:" + kind});
            const int32_t result = AgentTappingtDecisionProcess(client, agent, interest, reference);
            if (result != 0) {
                Fail(client, invokeId, result);
                return;
            }
            // The confirmation goes out before the first picture, so the client has the answer to
            // its request before the records that follow from it. Ending a tap sends no picture.
            Confirm(client, invokeId);
            if (interest) AgentTappingStartInformation(client, agent);
            // The device's client-events flag of the agent's own connection
            // is not kept by the device record here.
            return;
        }
        case TO_TYPE_QUEUE: {
            Trace({"TappingRequest.TO_TYPE_QUEUE", "TOR:" + reference, std::string("Interest:") + YN(interest)});
            bool read = false, write = false;
            if (!group.empty()) server_.GetCommunityInstancePermissions(group, "QUE", reference, read, write);
            if (!read) {
                Trace({"TappingRequest.TO_TYPE_QUEUE", "Failed(ICDEC_NOPERMISSION)"});
                Fail(client, invokeId, common::ICDEC_NOPERMISSION);
                return;
            }
            // QueueTappingDP sends the confirmation or the failure itself, so this branch must not
            // answer again.
            QueueTappingDP(client, invokeId, interest, reference);
            return;
        }
        case TO_TYPE_DEVICE: {
            Trace({"TappingRequest.TO_TYPE_DEVICE", "TOR:" + reference, std::string("Interest:") + YN(interest)});
            if (!DeviceReadPermission(group, reference)) {
                Trace({"TappingRequest.TO_TYPE_DEVICE", "Failed(ICDEC_NOPERMISSION)"});
                Fail(client, invokeId, common::ICDEC_NOPERMISSION);
                return;
            }
            // Here too the reply is sent by the called method, for the link tap as well as for a
            // single device.
            DeviceTappingDP(client, invokeId, interest, reference);
            return;
        }
        default:
            Trace({"TappingRequest.TO_TYPE_UNKNOWN", "Type:" + std::to_string(type), "Failed(ICDEC_INVALIDTYPE)"});
            Fail(client, invokeId, common::ICDEC_INVALIDTYPE);
            return;
        }
    } catch (...) {
        // The decision and picture methods catch their own exceptions, so what arrives here comes
        // from this method's own steps, such as the lookups and the permission checks.
        Failed({"ICDTappingRequest", "Exception"}, "10386", "0", common::CurrentExceptionText(),
               ", IPA: " + client->IPAddress.str() + ", IPP: " + std::to_string(client->Port));
    }
}

// A tap is recorded on both sides: under the reference in the client's TappedObjects and as a
// pointer in the agent's TappingConnections. This method changes the two together and returns 0,
// ICDEC_INVALIDREQUEST_NOCHANGE, or 1 after an exception; the caller passes a result other than 0
// to Fail.
int32_t TDeviceBroadcasts::AgentTappingtDecisionProcess(TICDClientConn* client, TICDAgentDetails* agent,
                                                        bool interest, const std::string& reference)
{
    try {
        Trace({"AgentTappingtDecisionProcess", "AUR:" + reference, "AT:" + agent->Login_Type.str()});
        TGenericObjectList<void>& tapped = client->TappedObjects;
        const bool entry = tapped.IndexOfKey(reference) >= 0;
        const bool listed = agent->TappingConnections.IndexOfPointer(client) >= 0;
        // Starting needs both records absent and ending needs both present. With entry true and
        // listed false, for example, a start is refused because one record exists and an end is
        // refused because one is missing.
        if (interest ? (entry || listed) : !(entry && listed)) {
            Trace({"AgentTappingtDecisionProcess", "Conflicting Entries"});
            return common::ICDEC_INVALIDREQUEST_NOCHANGE;
        }
        if (interest) {
            // Agent, queue and device taps share this list and the key is the bare reference, so
            // one client cannot hold taps on an agent and a queue of the same reference at once.
            tapped.AddOrReplaceObject(reference, agent);
            agent->TappingConnections.AddPointer(client);
        } else {
            tapped.DeleteObject(reference);
            agent->TappingConnections.RemovePointer(client);
        }
        return 0;
    } catch (...) {
        Trace({"AgentTappingtDecisionProcess", ",", "Exception", common::CurrentExceptionText()});
        return 1;
    }
}

// Builds the first picture from the agent's own connection, not from the tapping client's. The
// client gets the logon record first, then one stream with the device's status, the agent's state
// and the monitored queues.
void TDeviceBroadcasts::AgentTappingStartInformation(TICDClientConn* client, TICDAgentDetails* agent)
{
    try {
        Trace({"AgentTappingStartInformation", " Agent Tapping Start Information"});
        TICDClientConn* own = agent->Connection;
        // An agent without a logged-in connection has no device or queues to show, so the picture
        // is a single record with 4 where a logged-on agent gets 3.
        if (own == nullptr || LoginStateOf(own) != clfLoggedIn) {
            server_.SendAgentLogonRecord(client, agent, 4, ICDIT_SYSTEM, false);
            return;
        }
        server_.SendAgentLogonRecord(client, agent, 3, ICDIT_SYSTEM, false);
        std::string stream;
        // A connection without a device leaves out the device and state records; the queue
        // memberships are still added.
        if (TDeviceQueueItem* device = own->DeviceItem; device != nullptr) {
            stream += DeviceStatusRecord(device, NextInvoke());
            common::TAgentStateRecord state;
            state.Header.InvokeId = static_cast<uint32_t>(NextInvoke());
            state.State = static_cast<uint16_t>(device->AgentICDStatus.load());
            state.Instigator = 1;
            state.AgentReference = agent->Agent_Unique_Ref.str();
            common::AppendAgentStateRecord(stream, state);
        }
        TICDClientQueueList& queues = own->MonitoredQueues;
        for (int i = 0; i < queues.Count(); ++i) {
            // A fresh string for each queue keeps the bytes of one membership out of the next.
            std::string membership;
            server_.BuildQueueStatusChange(queues.GetObjectAt(i), 1, 1, membership);
            stream += membership;
        }
        // The stream stays empty when the connection has neither a device nor monitored queues,
        // and then nothing more is sent.
        if (!stream.empty()) common::FireEvent(Sends.ToClient, client, stream);
    } catch (...) {
        // The tap was recorded and confirmed before this picture began, so a failure here is
        // reported but does not undo the tap.
        Failed({"AgentTappingStartInformation", "Exception"}, "10384", "0", common::CurrentExceptionText(), "");
    }
}

void TDeviceBroadcasts::QueueTappingDP(TICDClientConn* client, int32_t invokeId, bool interest,
                                       const std::string& reference)
{
    try {
        Trace({"QueueTappingDP", "TN:" + std::to_string(invokeId), IPA(client), IPP(client), "OR:" + reference,
               std::string("Interest:") + YN(interest)});
        if (reference.empty()) {
            Trace({"QueueTappingDP", "Failed(ICDEC_INVALIDREFERENCE)"});
            Fail(client, invokeId, common::ICDEC_INVALIDREFERENCE);
            return;
        }
        // Ending a tap needs the queue as well, because its tapper list is one of the two places
        // to clear.
        TICDQueueDetails* queue = thread_.StaticDetails->QueueList->FindQueue(reference);
        if (queue == nullptr) {
            Trace({"QueueTappingDP", "Failed(ICDEC_INVALIDQUEUEREFERENCE)"});
            Fail(client, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
            return;
        }
        TGenericObjectList<void>& tapped = client->TappedObjects;
        if (!interest) {
            EndTap(client, invokeId, reference, queue->TappingConnections, "QueueTappingDP", "Disabled(ICDRC_SUCCESS)");
            return;
        }
        // Both records are tested before either is written, so a refused start leaves them as they
        // were.
        if (tapped.IndexOfKey(reference) >= 0 || queue->TappingConnections.IndexOfPointer(client) >= 0) {
            Trace({"QueueTappingDP", "Enabled.Error(ICDEC_INVALIDREQUEST_NOCHANGE)"});
            Fail(client, invokeId, common::ICDEC_INVALIDREQUEST_NOCHANGE);
            return;
        }
        queue->TappingConnections.AddPointer(client);
        tapped.AddOrReplaceObject(reference, queue);
        Trace({"QueueTappingDP", "Enabled(ICDRC_SUCCESS)"});
        // Both records are in place before the reply. The client then receives the confirmation,
        // the queue's details and the waiting calls, in that order.
        Confirm(client, invokeId);
        server_.SendQueueDetails(client, queue, 1, 2);
        EnumerateQueueCalls(client, reference);
    } catch (...) {
        Trace({"QueueTappingDP", "OR:" + reference, "Exception", common::CurrentExceptionText()});
    }
}

void TDeviceBroadcasts::EnumerateQueueCalls(TICDClientConn* client, const std::string& reference)
{
    // This is the router's queue, which holds the live calls, and not the TICDQueueDetails that
    // QueueTappingDP found. A queue unknown to the router has no calls to list.
    TBaseQueue* queue = router_.QueueList().FindQueue(reference);
    if (queue == nullptr) return;
    // The lock is released by hand at the end. The handler swallows every exception so that the
    // unlock is reached; a return added inside the loop would skip it.
    queue->Lock();
    try {
        for (TICDCallItem* call : queue->Calls) {
            if (call == nullptr || call->Purge) continue;
            // The value is copied once, so that the comparisons below all judge the same state.
            const TRouteProcess p = call->RouteProcess;
            // A call in rpSystemAllocation counts as waiting in a qtApplication queue alone; in a
            // queue of another type it is passed over, while the other four states count
            // everywhere.
            const bool waiting = p == rpAwaitingAllocation || p == rpRedirectionAllocation ||
                                 p == rpRedirectionCompletion || p == rpCallRouteOffline ||
                                 (p == rpSystemAllocation && queue->QueueType == qtApplication);
            if (!waiting || !call->InboundInfo) continue;
            std::string record;
            // A call whose record cannot be built is left out and the loop goes on with the next
            // one.
            if (!server_.BuildAgentCallInfo(record, reference, 8, 1, 1, call->InboundInfo.get(), 0, -1, 0)) continue;
            Trace({"QueueTappingDP.EnumerateCalls", "C:" + std::to_string(call->CallID),
                   "CI:" + std::to_string(call->CallIndex()), "QUEUED", "QN:" + queue->QueueName});
            common::FireEvent(Sends.ToClient, client, record);
        }
    } catch (...) {
        // The calls after the failing one are not listed; those already sent stay sent.
        Trace({"QueueTappingDP.EnumerateCalls(Aborted)", common::CurrentExceptionText()});
    }
    queue->Unlock();
}

void TDeviceBroadcasts::DeviceTappingDP(TICDClientConn* client, int32_t invokeId, bool interest,
                                        const std::string& reference)
{
    try {
        Trace({"DeviceTappingDP", IPA(client), IPP(client), "OR:" + reference,
               std::string("Interest:") + YN(interest)});
        TGenericObjectList<void>& tapped = client->TappedObjects;
        // An empty reference and CTLinkTapKey both mean the tap on the link as a whole. It is
        // stored under CTLinkTapKey in either case, so a tap started with one form can be ended
        // with the other.
        if (reference.empty() || reference == CTLinkTapKey) {
            if (interest) {
                // The key is tested first because AddPointer changes the list: a client that
                // already holds the key is refused without being added.
                if (tapped.IndexOfKey(CTLinkTapKey) >= 0 || !CTLinkTappingClients.AddPointer(client)) {
                    Trace({"DeviceTappingDP", "Enabled.Error(ICDEC_INVALIDREQUEST_NOCHANGE)"});
                    Fail(client, invokeId, common::ICDEC_INVALIDREQUEST_NOCHANGE);
                    return;
                }
                // The link has no device of its own, so the router stands in as the stored object.
                // Ending the tap goes by the key.
                tapped.AddOrReplaceObject(CTLinkTapKey, &router_);
                Trace({"DeviceTappingDP", "ICDRC_SUCCESS", "TN:" + std::to_string(invokeId)});
                Confirm(client, invokeId);
                ITTSAPI* api = router_.TTSAPI();
                // A missing interface is reported to the client as a link that is off, just like
                // one that is not logged in.
                const bool up = api != nullptr && api->IsLoggedIn();
                CTEnvironmentStreaming(true, "", 0, up ? EEVT_ON : EEVT_OFF, 0, SEVT_LOGIN, nullptr, client);
                // The driver's list is walked with a position kept inside the interface. A device
                // that the driver lists but the router does not know is passed over.
                if (api != nullptr && api->SetFirstDeviceInList()) {
                    do {
                        const std::string number = api->GetCurrentDeviceInList();
                        TDeviceQueueItem* device = router_.DeviceList().FindDevice(number.c_str());
                        if (device != nullptr)
                            CTEnvironmentStreaming(true, "", device->DeviceClass, EEVT_CREATED, 0, SEVT_DEVICE, device,
                                                   client);
                    } while (api->SetNextDeviceInList());
                }
                return;
            }
            if (tapped.IndexOfKey(CTLinkTapKey) >= 0 && CTLinkTappingClients.RemovePointer(client)) {
                // The link's key is deleted before the client's device taps are cleared, so that
                // step no longer meets the link's own entry.
                tapped.DeleteObject(CTLinkTapKey);
                RemoveAllTappedDeviceLinksFromClient(client);
                Trace({"DeviceTappingDP", "ICDRC_SUCCESS"});
                Confirm(client, invokeId);
            } else {
                Trace({"DeviceTappingDP", "Disabled.Error(ICDEC_INVALIDREQUEST_NOCHANGE)"});
                Fail(client, invokeId, common::ICDEC_INVALIDREQUEST_NOCHANGE);
            }
            return;
        }

        ITTSAPI* api = router_.TTSAPI();
        // The device must be known to the driver first and then to the router, and each miss has
        // its own error code. A missing interface counts as an unregistered device. Ending a tap
        // passes the same two checks.
        if (api == nullptr || !api->DeviceRegistered(reference)) {
            Trace({"DeviceTappingDP", "Failed(ICDEC_INVALIDDEVICENUMBER)"});
            Fail(client, invokeId, common::ICDEC_INVALIDDEVICENUMBER);
            return;
        }
        TDeviceQueueItem* device = router_.DeviceList().FindDevice(reference.c_str());
        if (device == nullptr) {
            Trace({"DeviceTappingDP", "Failed(ICDEC_INVALIDREFERENCE)"});
            Fail(client, invokeId, common::ICDEC_INVALIDREFERENCE);
            return;
        }
        if (!interest) {
            EndTap(client, invokeId, reference, device->TappingClients, "DeviceTappingDP", "ICDRC_SUCCESS");
            return;
        }
        // AddTapper comes second because it changes the device's list; it does not run for a
        // client that already holds the key.
        if (tapped.IndexOfKey(reference) >= 0 || !broadcasts::AddTapper(device->TappingClients, client)) {
            Trace({"DeviceTappingDP", "Enabled.Error(ICDEC_INVALIDREQUEST_NOCHANGE)"});
            Fail(client, invokeId, common::ICDEC_INVALIDREQUEST_NOCHANGE);
            return;
        }
        tapped.AddOrReplaceObject(reference, device);
        Trace({"DeviceTappingDP", "ICDRC_SUCCESS", "QR:" + reference});
        // The reply goes out before the routing lock is taken, so the lock covers the picture
        // alone.
        Confirm(client, invokeId);
        // The device's calls and connections are the routing thread's: the
        // picture reads them under its routing lock.
        TRouterLock routing(router_);
        DeviceStartPicture(client, device);
    } catch (...) {
        Trace({"DeviceTappingDecisionProcess", "OR:" + reference, "Exception", common::CurrentExceptionText()});
    }
}

void TDeviceBroadcasts::EndTap(TICDClientConn* client, int32_t invokeId, const std::string& key,
                               TGenericPointerList<TICDClientConn>& tappers, const char* tag, const char* success)
{
    TGenericObjectList<void>& tapped = client->TappedObjects;
    // The client leaves the tapper list only if it holds the key, and the key is deleted only
    // after that removal succeeded. If either is missing, the request is refused as no change.
    if (tapped.IndexOfKey(key) >= 0 && broadcasts::RemoveTapper(tappers, client)) {
        tapped.DeleteObject(key);
        Trace({tag, success});
        Confirm(client, invokeId);
        return;
    }
    Trace({tag, "Disabled.Error(ICDEC_INVALIDREQUEST_NOCHANGE)"});
    Fail(client, invokeId, common::ICDEC_INVALIDREQUEST_NOCHANGE);
}

// The caller must hold the routing lock. The picture runs from monitoring to service, then
// features, then calls, and stops early at a device that is not monitored or not in service.
void TDeviceBroadcasts::DeviceStartPicture(TICDClientConn* client, TDeviceQueueItem* device)
{
    // The order of the parameters here differs from that of CTEnvironmentStreaming, which takes
    // the destination first and the state before the event. Mixing up the numbers would still
    // compile.
    auto env = [&](int32_t state, int32_t event, int32_t subType, int32_t type, const std::string& destination) {
        CTEnvironmentStreaming(false, destination, state, event, subType, type, device, client);
    };
    // A device the driver does not know was refused before; the router
    // keeps no separate existence flag, so the "deleted" picture is never
    // the answer here.
    if (!device->MonitorInd) {
        env(0, EEVT_OFF, 0, SEVT_MONITOR, "");
        return;
    }
    env(0, EEVT_ON, 0, SEVT_MONITOR, "");
    if (!device->ServiceInd) {
        env(0, EEVT_OUTOFSERVICE, 0, SEVT_DEVICE, "");
        return;
    }
    env(0, EEVT_INSERVICE, 0, SEVT_DEVICE, "");
    // From here on only what is set is sent. A feature that is off produces no event.
    if (device->DND) env(1, 0, 30, SEVT_DEVICE, "");
    if (device->MessageWaitingInd) env(1, 12, 28, SEVT_DEVICE, "");
    // A forwarding is set when it has a destination.
    if (!device->FwdImmediate.str().empty()) env(1, 6, 32, SEVT_DEVICE, device->FwdImmediate.str());
    // The three forwardings are independent of each other, so one device can send up to three
    // events, told apart by the codes 6, 7 and 8.
    if (!device->FwdOnBusy.str().empty()) env(1, 7, 32, SEVT_DEVICE, device->FwdOnBusy.str());
    if (!device->FwdNoAnswer.str().empty()) env(1, 8, 32, SEVT_DEVICE, device->FwdNoAnswer.str());
    // One call event per call at the device, with caller and callee as the
    // device sees them.
    TICDConnectionList& connections = *device->Connections;
    for (int i = 0; i < connections.Count(); ++i) {
        TICDConnectionItem* c = connections.Item(i);
        TICDCallItem* call = c != nullptr ? c->Call : nullptr;
        if (call == nullptr || call->Purge) continue;
        const bool own = call->Device == device;
        // The outbound details are used for the device's own call when it has them; otherwise the
        // inbound ones are taken. Either way the pointer can be null, which is why caller and
        // callee test it.
        TICDCallInformation* info = own && call->OutboundInfo ? call->OutboundInfo.get() : call->InboundInfo.get();
        // The device's own call: it calls the number dialled; otherwise it is
        // called by the call's caller.
        const std::string caller = own ? device->Number() : (info != nullptr ? info->CallCLI : std::string());
        // If device 201 dials 305, the picture of 201 has caller 201 and the callee from CallDDI.
        // The picture of 305 for the same call has the caller from CallCLI and callee 305.
        const std::string callee = own ? (info != nullptr ? info->CallDDI : std::string()) : device->Number();
        // The state comes from this device's connection and not from the call, since the parties
        // of one call can be in different states.
        CTCallStreaming(device, "", c->State, 0, call->IFCID, call->CallReference, callee, caller, info,
                        call->CallMedia, 102, 0, client);
    }
}

// --- request 604 ---------------------------------------------------------------------

void TDeviceBroadcasts::ICDEnableEvent(TICDClientConn* client, int32_t invokeId, std::string_view record)
{
    if (client == nullptr) return;
    Trace({"ICDEnableEvent", "Enable Request", IPA(client), IPP(client), "AR:"});
    // The flag that is read is byte 8, and the length is tested before that read.
    if (record.size() < 12) {
        Fail(client, invokeId, common::ICDEC_UNKNOWN);
        return;
    }
    const bool enable = record[8] != 0;
    // Held until the method returns, so the check of the login state and the switch that follows
    // form one step for whoever takes the same lock.
    std::lock_guard guard(thread_.LogonLogoutLock);
    try {
        // Only a connection with an identity (a logon or a service
        // registration) may switch its events: an enable would otherwise log
        // an anonymous connection in, and every request that checks only the
        // login state would then pass.
        TLockHold clientHold(*client);
        const bool identified = client->LoginState == clfLoggedIn;
        // Released before the reply and the logout steps below, so that none of them runs with the
        // client's lock held.
        clientHold.Release();
        if (!identified) {
            Trace({"ICDEnableEvent", "Refused", IPA(client), IPP(client), "Not Logged In"});
            Fail(client, invokeId, common::ICDEC_NOTLOGGEDIN);
            return;
        }
        // The administration library and the directory service register
        // first, then enable. The switch belongs to registered services
        // alone, and it changes neither the client type nor the identity
        // that the registration gave: a logged-on agent, console or
        // wallboard is refused and stays what its logon made it.
        if (!client->ServiceRegistered) {
            Trace({"ICDEnableEvent", "Refused", IPA(client), IPP(client), "Not Registered"});
            Fail(client, invokeId, common::ICDEC_NOPRIVILEGE);
            return;
        }
        if (enable) {
            // Enabling is finished with this call; the rest of the method switches the events off.
            server_.SendLogonEvent(client, 2);
            return;
        }
        // Held in use while its logout runs: that logout may otherwise free it.
        const TClientConnUse linkedUse = client->PartnerUse();
        TICDClientConn* linked = linkedUse.get();
        // A partner of another client type is not logged out here and keeps its link to this
        // client.
        if (linked != nullptr && (linked->ClientType == ctSupervisor || linked->ClientType == ctWallboard)) {
            // Fetched before the logout runs, so that the logon record below can still name the
            // agent if the logout takes it off the connection.
            TICDAgentDetails* linkedAgent = linked->AgentUnderLock();
            common::FireEvent(LogoutLinkedClient, linked, 3);
            SetLoginState(linked, clfLoggedOut);
            if (linkedAgent != nullptr) server_.SendAgentLogonRecord(client, linkedAgent, 4, 3, false);
            // The link is cut on both sides, so neither connection goes on pointing at the other.
            linked->PartnerConnection = nullptr;
            client->PartnerConnection = nullptr;
        }
        // The taps are taken down before the client is marked as logged out and before its logout
        // event is sent.
        RemoveAllTappedDeviceLinksFromClient(client);
        RemoveAllTappedAgentLinksFromClient(client);
        RemoveAllTappedQueueLinksFromClient(client);
        SetLoginState(client, clfLoggedOut);
        server_.SendLogoutEvent(client, 2);
    } catch (...) {
        Trace({"ICDEnableEvent", "Exception", common::CurrentExceptionText()});
    }
}

}  // namespace server
