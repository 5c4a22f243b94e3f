/*
 * Packs the service's calls into event items and queues them on the node, so a caller never waits
 * for the recorder. Handlers and state queries go straight through to the node.
 */
#include "Server/Source/telephony/recording/TRecordEnvironment.h"

#include "Server/Source/telephony/recording/TEyretelNode.h"

namespace server::recording {

namespace {

// Longest device text a request carries.
constexpr size_t kMaxDeviceLength = 64;

}  // namespace

TRecordEnvironment::TRecordEnvironment(TCallRecordSystemType kind, const std::string& key,
                                       const std::string& registryFile, bool startThread)
    : kind_(kind), node_(std::make_unique<TEyretelNode>(key, registryFile, startThread))
{
}

// Defined here because the header only declares TEyretelNode, and the unique_ptr needs the full
// type to delete it.
TRecordEnvironment::~TRecordEnvironment() = default;

void TRecordEnvironment::SetDebugEvent(common::TDebugEvent handler) { node_->SetDebugEvent(std::move(handler)); }

void TRecordEnvironment::SetInterfaceEvent(TInterfaceEvent handler)
{
    node_->SetInterfaceEvent(std::move(handler));
}

// Returning doesn't mean that the link is up; that is reported later by an IE_CONNECTION event.
void TRecordEnvironment::Connect()
{
    node_->Debug({"CallRecord.Connect", "Generate(eitInitialise)"});
    node_->Queue(std::make_unique<TEventItem>(eitInitialise));
}

void TRecordEnvironment::StartRecord(int32_t invokeId, TICDClientConn* connection,
                                     std::unique_ptr<TDataAttachment> attachment, int32_t appCallId,
                                     int32_t callId, const std::string& device, std::shared_ptr<void> connectionUse)
{
    auto item = std::make_unique<TEventItem>(eitCallRecord);
    item->InvokeId = invokeId;
    item->Connection = connection;
    item->ConnectionUse = std::move(connectionUse);
    // A null attachment is replaced by one with seven empty texts, so a handler gets a valid
    // pointer with the answer.
    item->Attachment = attachment ? std::move(attachment) : std::make_unique<TDataAttachment>();
    item->AppCallId = appCallId;
    item->CallId = callId;
    // Longer device texts are cut without notice: of 70 characters the first 64 are kept, and the
    // debug line shows the shortened text.
    item->Device = device.substr(0, kMaxDeviceLength);
    node_->Debug({"CallRecord.StartRecord", "Generate(eitCallRecord)", "TransNo:" + std::to_string(invokeId),
                  "Device:" + item->Device, "CallID:" + std::to_string(callId),
                  "AppCallID:" + std::to_string(appCallId)});
    // Comes last, because the recording thread may take and free the item as soon as it is queued.
    node_->Queue(std::move(item));
}

bool TRecordEnvironment::IsConnected() const { return node_->IsConnected(); }

TRecordThread* TRecordEnvironment::GetThread() { return node_->GetThread(); }

}  // namespace server::recording
