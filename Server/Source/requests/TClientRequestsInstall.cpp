// TClientRequests: the dispatcher's rows and the call-control event. Kept
// apart from the handlers: the dispatcher's header and the main service
// thread's each name the deferred logon's runtime event type.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/requests/TClientRequests.h"
#include "common/protocol/ClientRecords.h"

namespace server {

// Connects record types to handlers, one row per type. The lambdas keep the plain this pointer, so
// this object must outlive both the dispatcher's rows and the server's call-control event.
void TClientRequests::Install(TRequestDispatcher& dispatcher)
{
    // The agent state records hand on their 10-byte field (record from byte 8).
    auto field = [](const TRequestData& data) { return common::GetFixedText(data.Record, 0, 10); };
    // Rows registered singly, like this one, need something other than the raw record: an item
    // from TRequestData, the 10-byte field, or no data at all.
    dispatcher.SetHandler(6, [this](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        ICDClientQueueStatusChange(c, invoke, data.QueueItem, ICDIT_USER);
    });
    dispatcher.SetHandler(12, [this](TICDClientConn* c, int32_t invoke, const TRequestData&) {
        ICDAgentReadyRequest(c, invoke);
    });
    // field is captured by copy because the local lambda is gone once Install returns, long before
    // a request arrives.
    dispatcher.SetHandler(13, [this, field](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        ICDAgentNotReadyRequest(c, invoke, field(data));
    });
    dispatcher.SetHandler(15, [this, field](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        ICDAgentWorkReadyRequest(c, invoke, field(data));
    });
    dispatcher.SetHandler(16, [this, field](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        AgentCompleteCall(c, invoke, field(data));
    });
    using TCallHandler = void (TClientRequests::*)(TICDClientConn*, int32_t, std::string_view);
    // Handlers that take the whole record and share one signature. A new type of this form needs
    // just a row here, with a number not registered elsewhere in this method. TCallRequestRecord
    // reads its first field at byte 8, so for its types Record must include the leading 8 bytes,
    // while field above starts at 0.
    const std::pair<uint16_t, TCallHandler> calls[] = {
        {95, &TClientRequests::RouteCall},        {98, &TClientRequests::AcceptCall},
        {99, &TClientRequests::PickupCall},       {120, &TClientRequests::DeallocateCall},
        {121, &TClientRequests::RequestMoveCall}, {123, &TClientRequests::CallCompletion},
        {126, &TClientRequests::RequestParkCall},  {94, &TClientRequests::AttachDataPacket},
        {124, &TClientRequests::DeleteQueueDataPacket}, {100, &TClientRequests::AddDataToCall},
        {125, &TClientRequests::DeleteDeviceDataPacket}, {302, &TClientRequests::DeleteQueuedDataCall},
        {26, &TClientRequests::UserMessageEvent},       {105, &TClientRequests::ICDSystemStatusRequest},
        {106, &TClientRequests::ICDGetAgentLocationInfo}, {135, &TClientRequests::AssignCallState},
        {27, &TClientRequests::ClientRemoteLogonEvent},   {28, &TClientRequests::ClientRemoteLogoutEvent},
        {29, &TClientRequests::ClientRemoteAgentReadyEvent}, {30, &TClientRequests::ClientRemoteAgentNotReadyEvent},
        {31, &TClientRequests::ClientRemoteAgentQueueStatusChange},
    };
    // The notification takes no invoke identifier, so the one supplied is dropped.
    dispatcher.SetHandler(0, [this](TICDClientConn* c, int32_t, const TRequestData&) { VoiceServerNotification(c); });
    dispatcher.SetHandler(20, [this](TICDClientConn* c, int32_t invoke, const TRequestData&) {
        ServerInformationNotification(c, invoke);
    });
    // Requests 513 and 515 share the MakeCall pointer, and 514 has AddCallData. These are passed
    // on unchecked; the handlers themselves refuse a null with ICDEC_UNKNOWN.
    dispatcher.SetHandler(513, [this](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        CallMakeRequest(c, invoke, data.MakeCall);
    });
    dispatcher.SetHandler(514, [this](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        CallDataAdd(c, invoke, data.AddCallData);
    });
    dispatcher.SetHandler(515, [this](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        CallMakeRequestEx(c, invoke, data.MakeCall);
    });
    // Here 523 is incoming: the gateway module's answer to the 523 that SendGatewayTransaction
    // sent, not a new request.
    dispatcher.SetHandler(523, [this](TICDClientConn* c, int32_t invoke, const TRequestData& data) {
        WebCallOutcome(c, invoke, data.Record);
    });
    // The init capture copies the member pointer: a structured binding could not be captured by
    // name before C++20, and a reference would dangle when calls goes out of scope. For type 95
    // the row ends up calling RouteCall(c, invoke, data.Record).
    for (const auto& [type, handler] : calls)
        dispatcher.SetHandler(type, [this, handler = handler](TICDClientConn* c, int32_t invoke,
                                                             const TRequestData& data) {
            (this->*handler)(c, invoke, data.Record);
        });
    // Call-control events arrive through this server callback and not through a dispatcher row, so
    // they have no record type in the table.
    server_.OnCallControlEvent = [this](TICDClientConn* c, int32_t invoke, std::string_view record) {
        DeviceCT(c, invoke, record);
    };
}

}  // namespace server
