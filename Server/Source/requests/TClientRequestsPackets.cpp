// TClientRequests: data packets attached to or taken from a queued call (94,
// 124) or a call at a device (100, 125), and the deletion of a queued data
// call (302).
#include <memory>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Offset at which the data cursor starts. The last field these methods read ahead of it is the
// count, in bytes 64 to 67.
constexpr size_t PacketHeadSize = 72;

// Reads a number from the record, or gives 0 when the record is too short for all four bytes. A
// record of 67 bytes gives 0 for offset 64, so a missing packet count is later refused like a
// count of zero. The cast lets a stored value be negative, which is why callers test for count <=
// 0.
int32_t Int32At(std::string_view record, size_t offset)
{
    return record.size() >= offset + 4 ? static_cast<int32_t>(common::GetUInt32(record, offset)) : 0;
}

}  // namespace

// Reads the packets of a record into a new list owned by the caller. The cursor is state of
// server_, so it must be set before the first read and cleared before this returns or throws. The
// list may hold fewer packets than count announces.
std::unique_ptr<TICDCallDataPacketList> TClientRequests::ReadPackets(
    std::string_view record, int32_t count,
    const std::function<void(int32_t type, const std::string& label, const std::string& data)>& trace)
{
    auto packets = std::make_unique<TICDCallDataPacketList>();
    // The cursor covers this record only and is cleared on every way out.
    server_.SetDataCursor(record, PacketHeadSize, count);
    try {
        int32_t type = 0;
        std::string label;
        std::string data;
        // GetDataPacket returns true to end the loop, and no packet is stored for that call. With
        // a count of 3 and true on the third call, the list keeps the first two. The count is
        // tested first, so no read is tried after the last expected packet.
        for (int32_t read = 0; read < count && !server_.GetDataPacket(type, label, data); ++read) {
            trace(type, label, data);
            packets->SetPacket(type, label, data);
        }
    } catch (...) {
        // The cursor is cleared before the exception goes on to the caller, whose own handler
        // reports it. The unfinished list is freed by its unique_ptr.
        server_.ClearDataCursor();
        throw;
    }
    server_.ClearDataCursor();
    return packets;
}

void TClientRequests::AttachDataPacket(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    QueuePackets(connection, invokeId, record, true);
}

void TClientRequests::DeleteQueueDataPacket(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    QueuePackets(connection, invokeId, record, false);
}

void TClientRequests::AddDataToCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    DevicePackets(connection, invokeId, record, true);
}

void TClientRequests::DeleteDeviceDataPacket(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    DevicePackets(connection, invokeId, record, false);
}

// Common path for attaching packets to a queued call and taking them away; attach selects the
// request kind and the trace texts. After the checks, the work is handed to the router as a
// TCallEventRequest, and the success answer is not sent from here. The call index is passed on
// unchecked by this method.
void TClientRequests::QueuePackets(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool attach)
{
    const char* tag = attach ? "AttachDataPacket" : "DeleteQueueDataPacket";
    // Tells Raised whether the connection's use had already been counted for the router when the
    // exception came.
    bool handedOn = false;
    try {
        const std::string queueReference = common::GetFixedText(record, 8, 10);
        const int32_t callIndex = Int32At(record, 60);
        const int32_t count = Int32At(record, 64);
        Trace({tag, "Request", "IPA:" + connection->IPAddress.str(), "IPP:" + std::to_string(connection->Port),
               "QUR:" + queueReference, "CI:" + std::to_string(callIndex)});
        // The queue is looked up among those this connection monitors, so a queue that exists but
        // is not monitored by it is refused as an invalid reference. DeleteQueuedDataCall, by
        // contrast, searches the whole configuration.
        TBaseQueue* queue = RouterQueueOf(connection->MonitoredQueues.FindItem(queueReference));
        if (queue == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Tested before the request is built. It also catches a record that ends before the count,
        // because Int32At then gives 0.
        if (count <= 0) return server_.FailRequest(connection, invokeId, common::ICDEC_NODATAPACKETS);
        auto request = std::make_unique<TCallEventRequest>(callIndex);
        request->RequestKind = attach ? crtAttachDataPkt : crtDetachDataPkt;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        const char* packetTag = attach ? "ICDAttachDataPacket" : "ICDDeleteQueueDataPacket";
        // The lambda refers to local variables. That holds because ReadPackets calls it only while
        // it runs, once for each packet and before storing it.
        request->Packets = ReadPackets(record, count, [&](int32_t type, const std::string& label, const std::string& data) {
            Trace({packetTag, "Information", "QN:" + queueReference, "CI:" + std::to_string(callIndex),
                   "Type:" + std::to_string(type), "Label:" + label, "Data:" + data});
        });
        // The order of these three steps matters. The use is counted first, since the router may
        // answer and release it during the call. The flag follows, so a failure in CountUse is
        // reported with false and a failure in the router with true.
        CountUse(connection);
        handedOn = true;
        router_.ProcessCallRequest(queue, std::move(request));
    } catch (...) {
        Raised(attach ? "ICDAttachDataPacket" : "ICDDeleteQueueDataPacket", attach ? "1072" : "????", connection,
               invokeId, handedOn);
    }
}

// The counterpart of QueuePackets for a call at a device. The device is named by its number and
// must be found, be monitored and be open to this requester, in that order, before the packet
// count is looked at. A requester without permission who sends a count of 0 is thus told
// ICDEC_NOPERMISSION, not ICDEC_NODATAPACKETS.
void TClientRequests::DevicePackets(TICDClientConn* connection, int32_t invokeId, std::string_view record, bool attach)
{
    const char* tag = attach ? "AddDataToCall" : "DeleteDeviceDataPacket";
    bool handedOn = false;
    try {
        const std::string number = common::GetFixedText(record, 18, 41);
        const int32_t callIndex = Int32At(record, 60);
        const int32_t count = Int32At(record, 64);
        const std::string address = "IPA:" + connection->IPAddress.str();
        const std::string port = "IPP:" + std::to_string(connection->Port);
        Trace({tag, "Request", address, port, number, "CI:" + std::to_string(callIndex)});
        TDeviceQueueItem* device = FindMonitoredDevice(number);
        if (device == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // A device that was found but has MonitorInd off gets ICDEC_INVALIDSTATE, so the client
        // can tell it from an unknown number.
        if (!device->MonitorInd) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        // The call of a device at which another agent works is that agent's.
        if (!MayActOnDevice(connection, device))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (count <= 0) return server_.FailRequest(connection, invokeId, common::ICDEC_NODATAPACKETS);
        auto request = std::make_unique<TDeviceEventRequest>(callIndex);
        request->RequestKind = attach ? drtAttachDataPkt : drtDetachDataPkt;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        // The device travels inside the request as well as being the first argument of
        // ProcessDeviceRequest, so both have to name the same one.
        request->AgentDevice = device;
        request->Packets = ReadPackets(record, count, [&](int32_t type, const std::string& label, const std::string& data) {
            Trace({tag, "Request", address, port, number, "CI:" + std::to_string(callIndex),
                   "Type:" + std::to_string(type), "Label:" + label, "Data:" + data});
        });
        // Counted before the hand-over and flagged right after it, for the same reasons as in
        // QueuePackets. The request is moved away in the call and must not be touched afterwards.
        CountUse(connection);
        handedOn = true;
        router_.ProcessDeviceRequest(device, std::move(request));
    } catch (...) {
        Raised(attach ? "ICDAddDataToCall" : "ICDDeleteDeviceDataPacket", attach ? "1085" : "????", connection,
               invokeId, handedOn);
    }
}

// Asks the router to delete a data call waiting in a queue. The queue may be any in the
// configuration, so a right is checked when the connection does not monitor it. The record carries
// no packets, and its call index is at offset 20 instead of 60.
void TClientRequests::DeleteQueuedDataCall(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    bool handedOn = false;
    try {
        const std::string queueReference = common::GetFixedText(record, 8, 10);
        const int32_t callIndex = Int32At(record, 20);
        const std::string invoke = "TN:" + std::to_string(invokeId);
        const std::string address = "IP:" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
        Trace({"DeleteQueuedDataCall.Request", invoke, address, "QUR:" + queueReference,
               "CI:" + std::to_string(callIndex)});
        TICDStaticDetails* config = thread_.StaticDetails.get();
        TICDQueueDetails* details =
            (config != nullptr && config->QueueList) ? config->QueueList->FindQueue(queueReference) : nullptr;
        // An unknown queue and a known queue without a routing object get different error codes
        // here: ICDEC_INVALIDQUEUEREFERENCE for the first, ICDEC_INVALIDREFERENCE for the second.
        if (details == nullptr) {
            Trace({"DeleteQueuedDataCall.Request", "Error(ICDEC_INVALIDQUEUEREFERENCE)", address,
                   "QUR:" + queueReference, "CI:" + std::to_string(callIndex)});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        if (details->RoutingQueue == nullptr) {
            Trace({"DeleteQueuedDataCall.Request", "Error(ICDEC_INVALIDREFERENCE)", address, "QUR:" + queueReference,
                   "CI:" + std::to_string(callIndex)});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // Any queue of the configuration is named here, not only the
        // sender's: it must monitor the queue or have the read right on it.
        if (connection->MonitoredQueues.FindItem(queueReference) == nullptr) {
            // Both rights start as false, so access has to be granted by the call. Only the read
            // right decides; write is filled in because the call needs somewhere to put it.
            bool read = false, write = false;
            server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(connection), "QUE",
                                                    queueReference, read, write);
            if (!read) return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        }
        auto request = std::make_unique<TCallEventRequest>(callIndex);
        request->RequestKind = crtDQDC;
        request->Client = connection;
        request->TransactionNumber = invokeId;
        // The router answers this request too; its answer releases the use.
        CountUse(connection);
        handedOn = true;
        router_.ProcessCallRequest(details->RoutingQueue, std::move(request));
        // The router may have answered already by now, so this line uses nothing from the request.
        // Should the trace throw, handedOn is true and Raised is told so.
        Trace({"DeleteQueuedDataCall.Request", "4"});
    } catch (...) {
        Raised("DeleteQueuedDataCall", "1073", connection, invokeId, handedOn);
    }
}

}  // namespace server
