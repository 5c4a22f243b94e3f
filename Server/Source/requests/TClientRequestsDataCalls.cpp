// TClientRequests: data calls built by a client in a short transaction
// (513, then 514 "DTAP_START", "DTAP_INFO"..., "DTAP_END"), the gateway
// transactions that report their outcome to the gateway module (523), and
// the one-step call from an agent's device (515).
#include <memory>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/SQLText.h"
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// What a pending data call keeps besides its call item.
struct TPendingDataCall {
    // Owned here until CallDataAdd releases it to the router. If that never happens, the item is
    // freed together with this struct.
    std::unique_ptr<TICDCallItem> Call;
    int32_t OriginKind = 0;  // 1 request 513, 2 request 515
    uint16_t DT = 0;
    std::string PD;          // the gateway transaction's identifier
};

// The phases of request 514. Their values do not follow their order in a transaction, which is 1,
// then 4 any number of times, then 2, so they must not be compared by size.
constexpr uint16_t DTAP_START = 1;
constexpr uint16_t DTAP_END = 2;
constexpr uint16_t DTAP_INFO = 4;
// The request kind handed to AgentSystemCallRequest. It shares the value 4 with DTAP_INFO but
// belongs to a different set.
constexpr uint8_t scrCreate = 4;

// The store's lock for one scope.
class TStoreLock {
public:
    // Unlocking in the destructor covers the early returns and exceptions inside the locked scopes
    // below. Copying is deleted because a copy would unlock the store a second time.
    explicit TStoreLock(TGatewayTransactionObject& store) : store_(store) { store_.Lock(); }
    ~TStoreLock() { store_.Unlock(); }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

private:
    TGatewayTransactionObject& store_;
};

// The slot is a shared_ptr<void>, so the cast is unchecked: PendingCall must hold a
// TPendingDataCall or nothing. An empty slot gives null. The deleter was fixed when the shared_ptr
// was made, so the struct and its call are still destroyed properly through the void pointer.
TPendingDataCall* PendingOf(const std::shared_ptr<void>& slot) { return static_cast<TPendingDataCall*>(slot.get()); }

std::string Address(TICDClientConn* connection) { return "IPA:" + connection->IPAddress.str(); }
std::string PortField(TICDClientConn* connection) { return "IPP:" + std::to_string(connection->Port); }

}  // namespace

// Shared by requests 513 and 515. The text is assembled by hand because the last field does not
// follow the quoting of QuotedFields.
void TClientRequests::TraceCallMake(const char* tag, TICDClientConn* connection, const common::TMakeCallRequest& request)
{
    if (!Tracing()) return;
    std::string text = common::QuotedFields({tag, Address(connection), PortField(connection), "URID:" + request.URID,
                                             "DO:" + std::to_string(request.DO), "DT:" + std::to_string(request.DT),
                                             "RT:" + request.RT});
    // The last field as the trace has always had it: no opening quote.
    text += ",PD:" + request.PD + "\"";
    if (OnTrace)
        OnTrace(text);
    else
        thread_.TraceMain(text);
}

// Drops an open data call transaction together with its call item. DataCallState is 0 with none
// open, 1 after request 513 and 2 after DTAP_START. The one-step call in PendingCallEx is not
// touched.
void TClientRequests::ReleasePendingCall(TICDClientConn* connection)
{
    if (connection->DataCallState == 0) return;
    connection->DataCallState = 0;
    connection->PendingCall.reset();
}

// Opens a data call transaction: builds a call item, keeps it on the connection and waits for the
// 514 requests to fill and finish it. Nothing reaches the router yet.
void TClientRequests::CallMakeRequest(TICDClientConn* connection, int32_t invokeId,
                                      const common::TMakeCallRequest* request)
{
    try {
        if (request == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        TraceCallMake("CallMakeRequest", connection, *request);
        // A connection has one open transaction at a time, so a second 513 discards the unfinished
        // first one, including the data already added to it.
        ReleasePendingCall(connection);
        auto pending = std::make_shared<TPendingDataCall>();
        pending->Call = std::make_unique<TICDCallItem>(router_);
        pending->OriginKind = 1;
        pending->DT = request->DT;
        pending->PD = StripNonPrintable(request->PD);
        pending->Call->InboundInfo->CallRoutingTag = StripNonPrintable(request->RT);
        // Slot and state are both set before the confirmation goes out, so a DTAP_START sent in
        // reply to it finds state 1.
        connection->PendingCall = std::move(pending);
        connection->DataCallState = 1;
        server_.ConfirmRequest(connection, invokeId);
    } catch (...) {
        Raised("CallMakeRequest", "10??", connection, invokeId, false);
    }
}

// Steps the transaction opened by 513. DTAP_START takes state 1 to 2, DTAP_INFO stays in 2, and
// DTAP_END creates the gateway transaction and offers the call to the router. A 514 is confirmed
// as soon as its step is accepted; how the call itself fared is reported separately by record 523.
void TClientRequests::CallDataAdd(TICDClientConn* connection, int32_t invokeId,
                                  const common::TAddCallDataRequest* request)
{
    try {
        if (request == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string address = Address(connection);
        const std::string port = PortField(connection);
        TPendingDataCall* pending = PendingOf(connection->PendingCall);
        // A phase out of step ends the whole transaction: after a second DTAP_START, for example,
        // the client must begin again with 513. The release frees what pending points to, so
        // callers have to return at once.
        const auto refuse = [&] {
            ReleasePendingCall(connection);
            server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDSTATE);
        };
        switch (request->Phase) {
        case DTAP_START:
            Trace({"CallDataAdd", "DTAP_START", address, port});
            if (connection->DataCallState != 1 || pending == nullptr) return refuse();
            connection->DataCallState = 2;
            return server_.ConfirmRequest(connection, invokeId);
        case DTAP_INFO:
            Trace({"CallDataAdd", "DTAP_INFO", address, port, "DL:" + request->DL, "DD:" + request->DD});
            if (connection->DataCallState != 2 || pending == nullptr) return refuse();
            // Client data goes into packet 1. Packet 0 is filled at DTAP_END with the transaction
            // identifier.
            pending->Call->InboundInfo->Packets().SetPacket(1, StripNonPrintable(request->DL),
                                                            StripNonPrintable(request->DD));
            return server_.ConfirmRequest(connection, invokeId);
        case DTAP_END:
            Trace({"CallDataAdd", "DTAP_END", address, port});
            if (connection->DataCallState != 2 || pending == nullptr) return refuse();
            break;
        default:
            Trace({"CallDataAdd", "DTAP_???", address, port, "DT:" + std::to_string(request->Phase)});
            // An unknown phase is refused, but the open transaction and its state are kept, unlike
            // with a phase out of step.
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDTYPE);
        }
        // The client has its answer from here on, so a later failure is told through the
        // transaction's outcome and not by a second answer to this request.
        server_.ConfirmRequest(connection, invokeId);
        if (GatewayStore == nullptr) return ReleasePendingCall(connection);
        const std::string id = pending->PD;
        {
            // Find and Add happen under one hold of the lock. Otherwise two connections finishing
            // with the same identifier could both miss it and both make a call. The scope ends
            // before the router is called, so the store is not locked during routing.
            TStoreLock guard(*GatewayStore);
            if (TGatewayTransactionItem* existing = GatewayStore->Transactions.Find(id)) {
                // The same transaction again: its known outcome is repeated,
                // no second call is made.
                if (existing->Status == gtsCompleted) SendGatewayTransaction(connection, existing);
                return;
            }
            auto transaction = std::make_unique<TGatewayTransactionItem>();
            transaction->TransactionId = id;
            GatewayStore->Transactions.Add(std::move(transaction));
        }
        // Taken before release() empties the unique_ptr. Without that release, resetting
        // PendingCall below would delete a call the router is using.
        TICDCallItem* call = pending->Call.get();
        if (router_.DataGatewayRules(call)) {
            call->InboundInfo->Packets().SetPacket(0, "GMOD_PrimaryData", id);
            pending->PD.clear();
            // The call belongs to the router from here on.
            pending->Call.release();
            router_.DataGatewaySend(call);
        } else {
            {
                TStoreLock guard(*GatewayStore);
                // Looked up again because the lock was given up in between and the entry may be
                // gone by now; a pointer kept from the first scope could be stale.
                if (TGatewayTransactionItem* transaction = GatewayStore->Transactions.Find(id)) {
                    // Marking it completed lets a repeated DTAP_END with this identifier, or
                    // SendPendingGatewayTransactions, report the outcome if the send below does
                    // not succeed.
                    transaction->Status = gtsCompleted;
                    transaction->Outcome = 2;
                    SendGatewayTransaction(connection, transaction);
                }
            }
            Trace({"CallDataAdd", "DTAP_END", address, port, "Failed To Send Transaction To Router..."});
        }
        connection->PendingCall.reset();
        connection->DataCallState = 0;
    } catch (...) {
        Raised("CallDataAdd", "10??", connection, invokeId, true);
    }
}

// Makes a call from an agent's device in one request, without the 513 and 514 steps. The call item
// stays on the connection, and the router is given its index, not the item itself.
void TClientRequests::CallMakeRequestEx(TICDClientConn* connection, int32_t invokeId,
                                        const common::TMakeCallRequest* request)
{
    bool handedOn = false;
    try {
        if (request == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        TraceCallMake("CallMakeRequestEx", connection, *request);
        TDeviceQueueItem* device = nullptr;
        // A named device wins. Without one, an agent or operator uses their own; for other client
        // types device stays null and the request fails with the same error as an unknown device.
        if (!request->Device.empty())
            device = FindMonitoredDevice(request->Device);
        else if (common::IsAgentOrOperator(connection->ClientType))
            device = connection->DeviceItem;
        if (device == nullptr) return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDDEVICENUMBER);
        TBaseQueue* queue = nullptr;
        if (!request->Queue.empty()) {
            TICDStaticDetails* config = thread_.StaticDetails.get();
            TICDQueueDetails* details =
                (config != nullptr && config->QueueList) ? config->QueueList->FindQueue(request->Queue) : nullptr;
            // A named queue must exist in the configuration and have a routing queue; either gap
            // gives the same error. With no queue named, the router receives null.
            queue = details != nullptr ? details->RoutingQueue : nullptr;
            if (queue == nullptr)
                return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        }
        if (!MayActOnDevice(connection, device))
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto pending = std::make_shared<TPendingDataCall>();
        pending->Call = std::make_unique<TICDCallItem>(router_);
        pending->OriginKind = 2;
        pending->DT = request->DT;
        pending->PD = StripNonPrintable(request->PD);
        TICDCallInformation& info = *pending->Call->InboundInfo;
        info.CallRoutingTag = StripNonPrintable(request->RT);
        info.CallSourceData = request->CallText1;
        info.CallDestinationData = request->CallText2;
        // Read now because pending is null after the move into PendingCallEx.
        const int32_t callIndex = pending->Call->CallIndex();
        // A slot of its own: an open data call transaction keeps its item,
        // and the previous one-step call's item is freed here.
        connection->PendingCallEx = std::move(pending);
        CountUse(connection);
        handedOn = true;
        router_.AgentSystemCallRequest(scrCreate, device, 0, callIndex, invokeId, queue, connection);
    } catch (...) {
        Raised("CallMakeRequestEx", "10??", connection, invokeId, handedOn);
    }
}

// Takes the gateway module's answer to a 523 and deletes the transaction it settles. The invoke
// identifier links the two: SendGatewayTransaction filed the item under it. The result code is
// traced and has no other effect.
void TClientRequests::WebCallOutcome(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    try {
        // Must come before the result is read at byte 8 of the record.
        if (record.size() < common::WebCallOutcomeAnswerSize)
            return server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        const uint16_t result = common::GetUInt16(record, 8);
        Trace({"WebCallOutcome", Address(connection), PortField(connection), "TN:" + std::to_string(invokeId),
               "RS:" + std::to_string(result)});
        TICDServer::MarkHandedOn();  // nothing is answered
        if (GatewayStore == nullptr) return;
        TStoreLock guard(*GatewayStore);
        // Invokes holds plain pointers to items that Transactions owns, so the item is taken out
        // of Invokes first and removed from its owner last. An identifier that is not found
        // changes nothing.
        if (TGatewayTransactionItem* transaction = GatewayStore->Invokes.Take(invokeId))
            GatewayStore->Transactions.Remove(transaction->TransactionId);
    } catch (...) {
        Raised("WebCallOutcomeResponse", "10??", connection, invokeId, true);
    }
}

// Reports a transaction's outcome as record 523. The caller must hold the store's lock, as this
// method changes the item and Invokes without taking it. Exceptions end here, so callers cannot
// tell whether anything was sent.
void TClientRequests::SendGatewayTransaction(TICDClientConn* connection, TGatewayTransactionItem* transaction)
{
    try {
        if (connection == nullptr || transaction == nullptr || GatewayStore == nullptr) return;
        // Held just long enough to read the three fields as one consistent state, and released
        // before the record is built and sent.
        TLockHold connectionHold(*connection);
        const bool eligible = connection->LoginState == clfLoggedIn && connection->Connected &&
                              connection->ClientType == common::ctGatewayModule;
        connectionHold.Release();
        if (!eligible) return;
        common::TWebCallOutcome outcome;
        outcome.Header = {523, common::rscRequest, static_cast<uint32_t>(server_.NextInvokeId())};
        outcome.TransactionId = transaction->TransactionId;
        outcome.Outcome = transaction->Outcome;
        std::string record;
        common::AppendWebCallOutcome(record, outcome);
        // An ineligible connection or a failed send leaves InvokeId as it was. An item never sent
        // before thus still has 0 and can be picked up by SendPendingGatewayTransactions.
        if (!server_.SendToClient(connection, record.data(), static_cast<uint32_t>(record.size()))) return;
        transaction->InvokeId = static_cast<int32_t>(outcome.Header.InvokeId);
        // An answer that arrives at once has to wait for the store's lock in WebCallOutcome, which
        // the caller of this method still holds, so it finds the entry.
        GatewayStore->Invokes.Add(transaction);
    } catch (...) {
    }
}

// Sends the connection the outcomes not yet delivered to any gateway module. Eligibility is left
// to SendGatewayTransaction, so for an unsuitable connection the loop changes nothing.
void TClientRequests::SendPendingGatewayTransactions(TICDClientConn* connection)
{
    try {
        if (GatewayStore == nullptr) return;
        TStoreLock guard(*GatewayStore);
        // Walking by index is sound because sending adds to Invokes and leaves Transactions
        // unchanged.
        for (size_t index = 0; index < GatewayStore->Transactions.Count(); ++index) {
            TGatewayTransactionItem* transaction = GatewayStore->Transactions.Items(index);
            // InvokeId 0 means not sent yet; once a send succeeds the item is skipped here while
            // it waits for its answer. Identifiers of any other length than TransactionIdSize are
            // passed over.
            if (transaction->Status == gtsCompleted && transaction->InvokeId == 0 &&
                transaction->TransactionId.size() == common::TransactionIdSize)
                SendGatewayTransaction(connection, transaction);
        }
    } catch (...) {
    }
}

}  // namespace server
