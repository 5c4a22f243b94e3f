// TClientRequests: call control on a device (record 223) and the kind names
// of the router's queues that a recording's data attachment carries.
#include <algorithm>
#include <memory>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/telephony/recording/TDataAttachment.h"
#include "Server/Source/model/RunErrorLog.h"
#include "common/ExceptionText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// The size follows from the last field: the digits start at offset 76 and take up to MaxDigits,
// and 76 + 44 = 120. Changing one of the two constants means changing the other.
constexpr size_t CallControlSize = 120;
constexpr int32_t MaxDigits = 44;
// Compared with a connection item's State before a recording starts.
constexpr int32_t DeviceConnected = 5;

// The fields of record 223.
struct TCallControlRecord {
    // Reads the fields from their fixed offsets. A record shorter than 120 bytes leaves the
    // defaults and Valid false, so callers must test Valid before using a field; a longer one is
    // accepted and the rest ignored.
    explicit TCallControlRecord(std::string_view record)
    {
        if (record.size() < CallControlSize) return;
        Device = common::GetFixedText(record, 8, 44);
        Kind = static_cast<int32_t>(common::GetUInt32(record, 52));
        CRD = static_cast<int32_t>(common::GetUInt32(record, 56));
        ActiveCall = static_cast<int32_t>(common::GetUInt32(record, 60));
        HeldCall = static_cast<int32_t>(common::GetUInt32(record, 64));
        // The flag alone says whether digits were sent. Digits is filled either way, so a caller
        // has to look at HasDigits first.
        HasDigits = record[68] != 0;
        // Kept as received, so that the trace shows what the client sent. A count of 60 stays 60
        // here while Digits gets 44 characters; whoever passes the count on has to limit it again.
        DigitCount = static_cast<int32_t>(common::GetUInt32(record, 72));
        // Never more characters than the field holds, never a negative count.
        const int32_t count = std::clamp(DigitCount, 0, MaxDigits);
        Digits.assign(record.substr(76, static_cast<size_t>(count)));
        Valid = true;
    }
    bool Valid = false;
    std::string Device;
    int32_t Kind = 0;
    int32_t CRD = 0;
    int32_t ActiveCall = 0;
    int32_t HeldCall = 0;
    bool HasDigits = false;
    int32_t DigitCount = 0;
    std::string Digits;
};

}  // namespace

// Gives the kind name that goes into a recording's data attachment. A queue that is not found, a
// type without a name and an exception all give an empty text, so a failed lookup leaves a blank
// in the attachment and does not stop the recording.
std::string TClientRequests::GetQueueKindName(const std::string& queueName)
{
    try {
        TBaseQueue* queue = router_.QueueList().FindQueue(queueName);
        if (queue == nullptr) return {};
        switch (queue->QueueType) {
        // The lowest bit of MediaSet decides: 1 and 3 give ACD, 2 gives WEB.
        case qtICD: return (queue->MediaSet & 1) != 0 ? "ACD" : "WEB";
        case qtAgent: return "HOTDESK";
        case qtScript: return "AA";
        case qtApplication: return "APP";
        case qtConsole: return "CONSOLE";
        case qtService: return "SERVICE";
        default: return {};
        }
    } catch (...) {
        return {};
    }
}

// Checks the record, finds the device and tests monitoring and permission, in that order, before
// looking at the kind of request. Recording is then dealt with completely in here, intrusion is
// refused, and every other kind is packed into a request for the router.
void TClientRequests::DeviceCT(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    bool handedOn = false;
    try {
        const TCallControlRecord r(record);
        const std::string address = "IPA:" + connection->IPAddress.str();
        const std::string port = "IPP:" + std::to_string(connection->Port);
        const std::string invoke = "TN:" + std::to_string(invokeId);
        if (!r.Valid) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDPARAM);
        Trace({"Comms.DeviceCT", invoke, address, port, r.Device, "CRT:" + std::to_string(r.Kind),
               "CRD:" + std::to_string(r.CRD), "ACI:" + std::to_string(r.ActiveCall),
               "HCI:" + std::to_string(r.HeldCall), "DDS:" + std::to_string(r.DigitCount),
               r.HasDigits ? "DDA:" + r.Digits : std::string("DDA:Not Assigned")});
        TDeviceQueueItem* device = nullptr;
        // A named device that is not found fails; there is no fallback to the client's own device.
        // Only an empty name selects that device, and only for an agent or operator client.
        if (!r.Device.empty())
            device = FindMonitoredDevice(r.Device);
        else if (common::IsAgentOrOperator(connection->ClientType))
            device = connection->DeviceItem;
        if (device == nullptr) {
            Trace({"Comms.DeviceCT", "Error(ICDEC_INVALIDREFERENCE)", invoke, address, port, r.Device});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // An unmonitored device accepts no request but ccrTMonitorDevice, which has to be let
        // through or monitoring could not be asked for on such a device.
        if (!device->MonitorInd && r.Kind != ccrTMonitorDevice) {
            Trace({"Comms.DeviceCT", "Monitor.Error(ICDEC_INVALIDSTATE)", invoke, address, port, r.Device});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        }
        // A device at which another agent works is acted on for that agent.
        if (!MayActOnDevice(connection, device))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (r.Kind == ccrTRecord) {
            // Without a recording interface there is nothing to record with.
            if (thread_.RecordingThread() == nullptr) {
                Trace({"Comms.DeviceCT", "ccrTRecord.Error(ICDEC_NORESOURCE)", invoke, address, port, device->Number()});
                return server_.FailRequest(connection, invokeId, common::ICDEC_NORESOURCE);
            }
            // The client's index is looked up among this device's own connections, so an index
            // that belongs to another device is not found and ends as ICDEC_INVALIDCALLID.
            TICDConnectionItem* item = device->Connections->FindConnectionByIndex(r.ActiveCall);
            TICDCallItem* call = item != nullptr ? item->Call : nullptr;
            // A call that a client's make-call request started still has its
            // requesting client.
            if (call == nullptr || call->Purge || call->RequestClient != nullptr) {
                Trace({"Comms.DeviceCT", "ccrTRecord.Error(ICDEC_INVALIDCALLID)", invoke, address, port,
                       device->Number(), "CI:" + std::to_string(r.ActiveCall)});
                return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDCALLID);
            }
            // item needs no null test here, because a null item gives a null call, which was
            // refused above.
            if (item->State != DeviceConnected) {
                Trace({"Comms.DeviceCT", "ccrTRecord.Error(ICDEC_INVALIDSTATE)", invoke, address, port,
                       device->Number(), "DEVT_CONNECTED"});
                return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
            }
            // Separate from the earlier test: that one asks whether there is a recording thread at
            // all, this one whether recording is connected now. Both answer ICDEC_NORESOURCE.
            if (!thread_.RecordingConnected()) {
                Trace({"Comms.DeviceCT", "ccrTRecord.Error(ICDEC_NORESOURCE)", invoke, address, port, device->Number()});
                return server_.FailRequest(connection, invokeId, common::ICDEC_NORESOURCE);
            }
            Trace({"Comms.DeviceCT", "StartRecord(Request)", invoke, address, port, "C:" + std::to_string(call->CallID),
                   "IC:" + std::to_string(call->CallID), "CI:" + std::to_string(call->CallIndex())});
            // The texts carry no labels, so position is their only meaning: the order from 0 to 6
            // has to match what the reader of the attachment expects.
            auto attachment = std::make_unique<recording::TDataAttachment>();
            const TICDCallInformation& info = *call->InboundInfo;
            attachment->Texts[0] = info.CallApplicationID;
            attachment->Texts[1] = info.CallCLI;
            attachment->Texts[2] = GetQueueKindName(info.CallDestinationUnique);
            TICDStaticDetails* config = thread_.StaticDetails.get();
            TICDAgentDetails* agent = (config != nullptr && config->AgentList && !info.DestinationAgentRef.empty())
                                          ? config->AgentList->FindAgent(info.DestinationAgentRef)
                                          : nullptr;
            // Left empty when the call has no destination agent or the agent is not in the list;
            // the recording goes ahead without the name.
            attachment->Texts[3] = agent != nullptr ? agent->Full_Name.str() : std::string();
            attachment->Texts[4] = GetQueueKindName(info.CallLastSystemQueue);
            attachment->Texts[5] = info.CallDDI;
            attachment->Texts[6] = info.CallRoutingTag;
            // The attachment is moved away and must not be touched after this call. The device
            // number is cut to 64 characters, so one of 70 loses its last 6. The result says
            // whether the request was taken; if not, it has to be failed here.
            handedOn = thread_.StartRecord(invokeId, connection, std::move(attachment), call->CallIndex(),
                                           call->CallID, device->Number().substr(0, 64));
            if (!handedOn) return server_.FailRequest(connection, invokeId, common::ICDEC_NORESOURCE);
            TICDServer::MarkHandedOn();
            return;
        }
        // Refused only after the device checks, so an intrude request for an unknown or
        // unmonitored device gets that error instead of ICDEC_INVALIDTYPE.
        if (r.Kind == crrTIntrude) {
            Trace({"Comms.DeviceCT", "crrTIntrude.Error(ICDEC_INVALIDTYPE)", invoke, address, port, device->Number()});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDTYPE);
        }
        auto request = std::make_unique<TCallControlDeviceRequest>();
        request->Client = connection;
        request->TransactionNumber = invokeId;
        request->Device = device;
        request->RequestKind = static_cast<uint8_t>(r.Kind);
        request->CRD = r.CRD;
        request->CallIndex = r.ActiveCall;
        request->SecondCallIndex = r.HeldCall;
        request->HasDestination = r.HasDigits;
        // Limited again because the record keeps the raw count: 60 becomes 44 and -1 becomes 0, in
        // step with the length of Digits.
        request->DigitCount = std::clamp(r.DigitCount, 0, MaxDigits);
        // Without digits the router gets one character of code 0.
        request->Destination = r.HasDigits ? r.Digits : std::string(1, '\0');
        CountUse(connection);
        // Set before the call, because ownership of the request moves into the router with it. An
        // exception from the router is then reported as one on a request already handed on.
        handedOn = true;
        router_.ProcessCallControlRequest(std::move(request));
        // Uses the record and the device, since request is empty after the move.
        Trace({"Comms.DeviceCT", "Success", invoke, address, port, device->Number(),
               "CI:" + std::to_string(r.ActiveCall), device->Number()});
    } catch (...) {
        RaisedAs("Comms.DeviceCTRequest", "1005", "CCD", common::CurrentExceptionText(), "", connection, invokeId,
                 handedOn);
    }
}

}  // namespace server
