/*
 * Carries record requests to the recorder over TCP and brings each outcome back as an interface
 * event. StartRecording numbers and sends a command, and ArmSentItem then files it as pending
 * beside a timer token with the same sequence number. OnReceive, ProcessResponseExpiry and FailAll
 * compete for that pending entry, and the one that takes it out gives the answer. CreateClient
 * must come before Init or Poll, which do nothing without a client. Handlers are copied under
 * their lock and called after it is released.
 */
#include "Server/Source/telephony/recording/TEyretelNode.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/telephony/recording/RecordingCodec.h"
#include "Server/Source/telephony/recording/TRecordThread.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/TRecordingIPClient.h"
#include "common/platform/TRegistry.h"

namespace server::recording {

TEyretelNode::TEyretelNode(std::string key, std::string registryFile, bool startThread)
    : key_(std::move(key)), registryFile_(std::move(registryFile)), thread_(std::make_unique<TRecordThread>(*this))
{
    // Started in the constructor body, when all members exist, because the thread works on this
    // node's lists.
    if (startThread) thread_->Start();
}

TEyretelNode::~TEyretelNode()
{
    // The thread has to end before anything is freed, since it uses the lists and the client.
    // FailAll then runs on the destroying thread and answers the record requests that are left.
    Queue(std::make_unique<TEventItem>(eitShutdown));
    thread_->Join();
    // Requests that arrived after the shutdown item are still answered.
    FailAll();
    // The thread object was given this node when it was made, so it goes while the lists still
    // exist.
    thread_.reset();
    offline_.Clear();
    timers_.Clear();
    pending_.Clear();
}

void TEyretelNode::SetDebugEvent(common::TDebugEvent handler)
{
    std::scoped_lock guard(eventLock_);
    // Read before the move below, which leaves the handler in an unspecified state. The flag lets
    // Debug skip the lock and the formatting when nobody listens.
    debugging_ = static_cast<bool>(handler);
    debugEvent_ = std::move(handler);
}

void TEyretelNode::SetInterfaceEvent(TInterfaceEvent handler)
{
    std::scoped_lock guard(eventLock_);
    interfaceEvent_ = std::move(handler);
}

void TEyretelNode::Debug(std::initializer_list<std::string_view> fields)
{
    if (!debugging_) return;
    common::TDebugEvent handler;
    {
        std::scoped_lock guard(eventLock_);
        handler = debugEvent_;
    }
    common::FireEvent(handler, common::QuotedFields(fields));
}

// The handler is called on a copy, without eventLock_, so it may itself call SetInterfaceEvent
// without a deadlock. For the same reason a replaced handler can still receive an event that was
// already under way.
void TEyretelNode::RaiseInterfaceEvent(TICDClientConn* connection, int32_t code, const TDataAttachment* attachment,
                                       const TEventData& data, int32_t invokeId, int32_t status)
{
    TInterfaceEvent handler;
    {
        std::scoped_lock guard(eventLock_);
        handler = interfaceEvent_;
    }
    common::FireEvent(handler, connection, code, attachment, data, invokeId, status);
}

// The attachment goes out as a plain pointer into the item, so the item must outlive the call and
// a handler must not keep the pointer.
void TEyretelNode::Answer(const TEventItem& item, int32_t status, const TEventData& data)
{
    RaiseInterfaceEvent(item.Connection, IE_CALLRECORD, item.Attachment.get(), data, item.InvokeId, status);
}

std::string TEyretelNode::ServerAddress() const
{
    std::scoped_lock guard(settingsLock_);
    return serverAddress_;
}

// Each value that can't be read falls back by itself: an empty address, port 6666, 30000 ms and
// 5000 ms. The results are stored only after all the reads, so an exception while reading leaves
// the former settings in force.
void TEyretelNode::Configuration()
{
    const char* tag = "Eyretel.Configuration";
    try {
        common::TRegistry registry = registryFile_.empty() ? common::TRegistry() : common::TRegistry(registryFile_);
        // Without the key no fallback is applied either: the settings keep what they had, which
        // for a new node means port 0 and an empty address.
        if (!registry.OpenKey(key_, true)) {
            Debug({tag, "OpenKey", "Failure", key_});
            return;
        }
        std::string address;
        if (!registry.ReadString("Server Address", address)) address.clear();
        int32_t number = 0;
        const uint16_t port =
            registry.ReadInteger("Server Port No.", number) ? static_cast<uint16_t>(number) : kDefaultPort;
        const uint32_t retry = registry.ReadInteger("Connection Retry Delay", number)
                                   ? static_cast<uint32_t>(number) : kDefaultRetryDelay;
        const uint32_t timeout = registry.ReadInteger("Response Timeout", number)
                                     ? static_cast<uint32_t>(number) : kDefaultResponseTimeout;
        {
            // Only the address text needs the lock; the port and both delays are atomics.
            std::scoped_lock guard(settingsLock_);
            serverAddress_ = address;
        }
        serverPort_ = port;
        // A negative or short delay would make every pass fail all and reconnect.
        retryDelay_ = (static_cast<int32_t>(retry) < static_cast<int32_t>(kMinimumRetryDelay)) ? kMinimumRetryDelay
                                                                                               : retry;
        // Compared as signed numbers, since the registry value may be negative: a timeout of -1
        // becomes 0 here, and a retry delay of -1 or 500 became 1000 above.
        responseTimeout_ = static_cast<int32_t>(timeout) < 0 ? 0 : timeout;
        Debug({tag, "Property", "Server Address", address});
        Debug({tag, "Property", "Server Port No.", std::to_string(port)});
        Debug({tag, "Property", "Connection Retry Delay", std::to_string(retryDelay_.load())});
        Debug({tag, "Property", "Response Timeout", std::to_string(responseTimeout_.load())});
        Debug({tag, "Complete"});
    } catch (...) {
        Debug({tag, "Exception", "DC:1", "E:" + common::CurrentExceptionText()});
    }
}

// The callbacks capture this node, so the client must not outlive it; ReleaseClient detaches them
// before it frees the client.
void TEyretelNode::CreateClient()
{
    client_ = std::make_unique<common::TRecordingIPClient>();
    client_->SetReadMessageFormatType(common::mftCHAR);
    client_->SetReadMessageFormatSize(4);
    client_->SetWriteMessageFormatType(common::mftCHAR);
    client_->SetWriteMessageFormatSize(4);
    client_->OnReceiveEvent = [this](common::TGenericIPClient*, const void* buffer, uint32_t size) {
        OnReceive(buffer, size);
    };
    client_->OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo status) { OnConnInfo(status); };
    client_->OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) { OnError(kind); };
    // The client's own text is passed on as it is, without the field quoting that Debug applies.
    client_->OnDebugEvent = [this](common::TGenericIPClient*, const std::string& text) {
        if (!debugging_) return;
        common::TDebugEvent handler;
        {
            std::scoped_lock guard(eventLock_);
            handler = debugEvent_;
        }
        common::FireEvent(handler, text);
    };
}

// With the callbacks cleared first, closing the client can't call back into the node. No
// IE_CONNECTION event is raised for this disconnect either, so connected_ is reset by hand.
void TEyretelNode::ReleaseClient()
{
    if (!client_) return;
    client_->OnConnInfoEvent = nullptr;
    client_->OnReceiveEvent = nullptr;
    client_->OnSocketErrorEvent = nullptr;
    client_->OnDebugEvent = nullptr;
    client_.reset();
    connected_ = false;
}

// Requests a connection unless one is up. The result is only logged; connected_ becomes true when
// OnConnInfo reports the link.
void TEyretelNode::Connect(const char* tag)
{
    if (connected_ || !client_) return;
    const std::string address = ServerAddress();
    const uint16_t port = ServerPort();
    // Blanks are trimmed from a dotted address only; a host name is passed on exactly as
    // configured.
    const bool dotted = IsDottedQuad(address);
    const std::string trimmed = dotted ? std::string(TrimBlanks(address)) : address;
    Debug({tag, "Connect(Request)",
           std::string(dotted ? "Connect(IPCT_ADDRESS," : "Connect(IPCT_NAME,") + trimmed + "," +
               std::to_string(port) + ")"});
    const int32_t result =
        client_->Connect(dotted ? common::TGenericIPClient::AddressTypeDotted : 1, trimmed, port);
    Debug({tag, "Connect(Response)=" + std::to_string(result)});
}

void TEyretelNode::Init()
{
    try {
        Connect("Eyretel.Init");
    } catch (...) {
        Debug({"Eyretel.Init", "Exception", "DC:1", "E:" + common::CurrentExceptionText()});
    }
}

// Same attempt as Init under another log tag, so calling it repeatedly restores a lost link and
// costs nothing while connected.
void TEyretelNode::Poll()
{
    try {
        Connect("Eyretel.Poll");
    } catch (...) {
        Debug({"Eyretel.Poll", "Exception", "DC:1", "E:" + common::CurrentExceptionText()});
    }
}

// On false the client has already been answered with IES_COMMSFAIL, so the caller must drop the
// item and not arm it. On true no answer has been given yet and the item belongs in ArmSentItem.
bool TEyretelNode::StartRecording(TEventItem& item)
{
    const char* tag = "Eyretel.StartRecording";
    bool sent = false;
    try {
        Debug({tag, "Start", "Device=" + item.Device});
        uint32_t sequence;
        {
            std::scoped_lock guard(Lock);
            // Incremented before use, so the first command gets 1 and differs from the 0 of an
            // item that was never sent. A command that turns out too long uses up its number as
            // well.
            sequence = ++nextSequence_;
        }
        std::string command;
        const TDataAttachment empty;
        if (BuildRecordCommand(sequence, item.Device, item.Attachment ? *item.Attachment : empty, command)) {
            Debug({tag, "SendMessage(" + command + "\"," + std::to_string(command.size()) + ")"});
            item.Sequence = sequence;
            // Without a client this is false, which leads to the same failure answer as a refused
            // send.
            sent = client_ && client_->Send(command.data(), static_cast<uint32_t>(command.size()));
        } else {
            Debug({tag, "SendMessage()", "Too long"});
        }
        if (sent) item.Sent = 1;
        Debug({tag, sent ? "SendMessage()=True" : "SendMessage()=False"});
        Debug({tag, "Complete", item.Device});
    } catch (...) {
        Debug({tag, "Exception", "DC:1", "E:" + common::CurrentExceptionText()});
        // Also covers an exception after a successful send: the request then counts as failed, and
        // a later reply finds no pending entry.
        sent = false;
    }
    if (!sent) Answer(item, IES_COMMSFAIL);
    return sent;
}

// The time limit runs from the item's creation, not from the send. With a timeout of 5000 ms, a
// request that waited 2000 ms in the queue has 3000 ms left for its reply.
void TEyretelNode::ArmSentItem(std::unique_ptr<TEventItem> item)
{
    auto token = std::make_unique<TEventItem>(eitCallRecord);
    token->Sequence = item->Sequence;
    token->InvokeId = item->InvokeId;
    token->DueTime = common::IncMilliSeconds(item->CreationTime, ResponseTimeout());
    item->DueTime = token->DueTime;
    // The fields of the item are read above because this move gives it away. The command is filed
    // before its token, so a token in the timer list has a command to find.
    pending_.Add(std::move(item));
    timers_.Insert(std::move(token));
}

void TEyretelNode::StopRecording(TEventItem&)
{
    Debug({"Eyretel.StopRecording", "Start"});
    Debug({"Eyretel.StopRecording", "Complete"});
}

void TEyretelNode::StartCallIntrude(TEventItem&)
{
    Debug({"Eyretel.StartCallIntrude", "Start"});
    Debug({"Eyretel.StartCallIntrude", "Complete"});
}

void TEyretelNode::StopCallIntrude(TEventItem&) {}

// Receives only the token; the command itself is looked up by sequence number.
void TEyretelNode::ProcessResponseExpiry(TEventItem& token)
{
    try {
        auto item = pending_.TakeSequence(token.Sequence);
        // The status depends on the link at the moment of expiry, not at the time of sending.
        if (!item) return;  // answered by its reply
        // A request whose link failed before its reply still gets an answer.
        Answer(*item, IsConnected() ? IES_TIMEOUT : IES_COMMSFAIL);
    } catch (...) {
        Debug({"Eyretel.PRE", "Exception", "DC:1", "E:" + common::CurrentExceptionText()});
    }
}

void TEyretelNode::OnReceive(const void* buffer, uint32_t size)
{
    try {
        // Built from pointer and size, so the buffer needs no terminating zero.
        const std::string text(static_cast<const char*>(buffer), size);
        Debug({"Eyretel.Recv", "Sz=" + std::to_string(size)});
        Debug({"Eyretel.Recv", "Str=" + text});
        TRecordReply reply;
        // An unreadable reply can't be matched to a command, so the request stays pending until
        // its expiry answers it.
        if (!ParseResponse(text, reply)) {
            Debug({"Eyretel.PER", "Invalid Response Format"});
            return;
        }
        Debug({"Eyretel.Recv", "ER:" + std::string(reply.Success ? "1" : "0"),
               "ET:" + std::to_string(reply.Sequence), "ED:" + reply.Message});
        // Taking the command out claims the right to answer. A duplicate reply, or one that comes
        // after the expiry, finds nothing and is ignored.
        auto item = pending_.TakeSequence(reply.Sequence);
        if (!item) return;
        // Removes the token too, so that no expiry is left waiting for a command already answered.
        timers_.TakeSequence(eitCallRecord, reply.Sequence);
        if (item->Type != eitCallRecord) {
            Debug({"Eyretel.Recv", "Unknown ET:" + std::to_string(item->Type)});
            return;
        }
        // A success carries the recorder's message to the client as text. A failure is told apart
        // by exact comparison of the message, and any other text counts as a general IES_FAILURE.
        if (reply.Success) {
            TEventData data;
            data.Kind = EDT_TEXT;
            data.Text = reply.Message;
            Answer(*item, IES_SUCCESS, data);
        } else if (reply.Message == "EERR_CALL") {
            Answer(*item, IES_CALLERROR);
        } else if (reply.Message == "EERR_DEVICE") {
            Answer(*item, IES_DEVICEERROR);
        } else {
            Answer(*item, IES_FAILURE);
        }
    } catch (...) {
        Debug({"Eyretel.Recv", "Exception", "DC:1", "E:" + common::CurrentExceptionText()});
    }
}

// Any status but ciConnected counts as down. Pending commands are not touched here; they stay
// until a reply, their expiry or FailAll.
void TEyretelNode::OnConnInfo(int32_t status)
{
    const bool up = status == common::ciConnected;
    // Stored before the event is raised, so a handler that asks IsConnected gets the new state.
    connected_ = up;
    RaiseInterfaceEvent(nullptr, IE_CONNECTION, nullptr, {}, 0, up ? IES_SUCCESS : IES_FAILURE);
}

// Errors are only logged; the connection state changes through OnConnInfo.
void TEyretelNode::OnError(int32_t kind)
{
    switch (kind) {
    case common::eeGeneral: Debug({"Eyretel.Error", "E=eeGeneral"}); break;
    case common::eeSend: Debug({"Eyretel.Error", "E=eeSend"}); break;
    case common::eeReceive: Debug({"Eyretel.Error", "E=eeReceive"}); break;
    case common::eeConnect: Debug({"Eyretel.Error", "E=eeConnect", "I=Connection Failure"}); break;
    case common::eeDisconnect: Debug({"Eyretel.Error", "E=eeDisconnect", "I=Disconnection Failure"}); break;
    case common::eeAccept: Debug({"Eyretel.Error", "E=eeAccept"}); break;
    default: Debug({"Eyretel.Error", "E=" + std::to_string(kind)}); break;
    }
}

void TEyretelNode::FailAll()
{
    std::deque<std::unique_ptr<TEventItem>> failed;
    {
        // Both lists are emptied under the node's lock, queued requests first and sent commands
        // after them, and the answers keep that order.
        std::scoped_lock guard(Lock);
        while (auto item = offline_.TakeFirstRecord()) failed.push_back(std::move(item));
        for (auto& item : pending_.TakeAll()) {
            // The token goes with its command; otherwise it would still come due and look for a
            // command that is gone.
            timers_.TakeSequence(eitCallRecord, item->Sequence);
            failed.push_back(std::move(item));
        }
    }
    // Answered outside the lock.
    for (const auto& item : failed) Answer(*item, IES_COMMSFAIL);
}

}  // namespace server::recording
