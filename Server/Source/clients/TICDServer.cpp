#include "Server/Source/clients/TICDServer.h"

#include "Server/Source/clients/TRequestRights.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TLockHold.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace server {

using common::QuotedFields;

namespace {

// The request whose answers the dispatcher watches on this thread.
struct TAnswerWatch {
    const TICDClientConn* Connection = nullptr;
    int32_t InvokeId = 0;
    bool Answered = false;
};
thread_local TAnswerWatch answerWatch;

}  // namespace

void TICDServer::SetSettings(const TServerSettings& settings)
{
    std::scoped_lock hold(settingsLock_);
    settings_ = settings;
    settingsFilled_ = true;
}

TServerSettings TICDServer::CurrentSettings() const
{
    std::scoped_lock hold(settingsLock_);
    return settings_;
}

bool TICDServer::SettingsFilled() const
{
    std::scoped_lock hold(settingsLock_);
    return settingsFilled_;
}

TICDServer::TICDServer() : listener_(std::make_unique<common::TGenericIPServer>())
{
    listener_->SetReadMessageFormatType(common::mftDWORD);
    listener_->SetReadMessageFormatSize(4);
    listener_->SetWriteMessageFormatType(common::mftDWORD);
    listener_->SetWriteMessageFormatSize(4);
    listener_->SetSendQueueLimit(DefaultSendQueueLimit);
    listener_->SetMaxConnectionsPerAddress(DefaultMaxConnectionsPerAddress);
    // Before its logon a connection is a stranger: it may send what a logon
    // needs and no more, so that idle strangers cannot make the server hold
    // large frames for them.
    listener_->SetLogonReceiveLimits(LargestMessageWithoutIdentity(), LogonReceiveBudget);
    listener_->OnServerErrorEvent = [this](int32_t number, common::TErrorEvent kind, int32_t code,
                                           common::TConnectionNode* node) { ServerErrorEvent(number, kind, code, node); };
    listener_->OnServerConnInfoEvent = [this](common::TCommunicationServerThread*, common::TConnInfo state) {
        ServerConnInfoEvent(state);
    };
    listener_->OnReadEvent = [this](common::TGenericIPServer*, common::TConnectionNode* node, uint32_t size,
                                    const void* data) { ReceiveMessage(node, data, size); };
    listener_->OnClientConnInfoEvent = [this](common::TGenericIPServer*, common::TConnectionNode* node,
                                              common::TConnInfo info) { ConnectionEvent(node, info); };
    listener_->OnClientDestroyEvent = [this](common::TGenericIPServer*, common::TConnectionNode* node) {
        ClientDestroy(node);
    };
    // A connection without its client object has nothing that could log on.
    listener_->OnLogonCheck = [this](common::TConnectionNode* node) {
        TICDClientConn* connection = ConnectionOf(node);
        if (connection == nullptr) return false;
        TLockHold connectionHold(*connection);
        const bool loggedOn = connection->IsLoggedIn();
        connectionHold.Release();
        return loggedOn;
    };
    // Nor is one whose logon is held by the throttle or waits for its
    // device a stranger, though it has said nothing since.
    listener_->OnLogonUnderWay = [this](common::TConnectionNode* node) {
        TICDClientConn* connection = ConnectionOf(node);
        return connection != nullptr && connection->LogonUnderWay();
    };
    // The received-bytes dump never shows a password or PIN.
    listener_->OnDumpSecrets = [](std::string_view payload, std::vector<std::pair<size_t, size_t>>& secrets) {
        return common::ClientRecordSecrets(payload, secrets);
    };
}

TICDServer::~TICDServer()
{
    listener_->Disconnect();
    DropAllLinks();
}

// --- Listening ---------------------------------------------------------------

uint16_t TICDServer::ConnectionsForDescriptors(uint16_t limit)
{
    // The soft limit goes up to the hard one (what the service unit's
    // LimitNOFILE or the shell allows); what it then leaves beside the
    // server's own files, sockets and threads is the connections' room.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return limit;
    if (files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY) return limit;
    const uint64_t room = files.rlim_cur > DescriptorReserve * 2 ? files.rlim_cur - DescriptorReserve : files.rlim_cur / 2;
    return static_cast<uint16_t>(std::min<uint64_t>(limit, std::max<uint64_t>(room, 1)));
}

void TICDServer::SizeConnections(uint16_t limit)
{
    const uint16_t connections = ConnectionsForDescriptors(limit);
    SetConnectionLimit(connections);
    listener_->SetStrangerLimit(std::max<uint32_t>(connections / 2, 1));
}

bool TICDServer::Listen(uint16_t port)
{
    try {
        if (!listener_) return false;
        return listener_->Connect(port);
    } catch (...) {
        Error("2006", std::to_string(port), common::CurrentExceptionText(), "0");
        return false;
    }
}

void TICDServer::StopListening()
{
    try {
        if (listener_) listener_->Disconnect();
    } catch (...) {
        Error("2007", "", common::CurrentExceptionText(), "0");
    }
}

void TICDServer::SetOnDebug(TTraceEvent handler)
{
    {
        std::scoped_lock guard(eventLock_);
        onTrace_ = handler ? std::make_shared<const TTraceEvent>(handler) : nullptr;
    }
    listener_->SetOnDebugEvent(std::move(handler));
}

void TICDServer::SetOnError(TErrorEvent handler)
{
    {
        std::scoped_lock guard(eventLock_);
        onError_ = handler ? std::make_shared<const TErrorEvent>(std::move(handler)) : nullptr;
    }
    listener_->OnExceptionEvent = [this](common::TGenericIPServer*, int32_t code, const std::string& message,
                                         const std::string& information) { ListenerError(code, message, information); };
}

void TICDServer::SetOwnCheck(uint16_t recordType, TOwnCheck check) { ownChecks_[recordType] = std::move(check); }

bool TICDServer::Tracing() const
{
    std::scoped_lock guard(eventLock_);
    return onTrace_ != nullptr;
}

void TICDServer::Trace(const std::string& text)
{
    std::shared_ptr<const TTraceEvent> handler;
    {
        std::scoped_lock guard(eventLock_);
        handler = onTrace_;
    }
    if (handler) common::FireEvent(*handler, text);
}

void TICDServer::Error(const std::string& code, const std::string& information, const std::string& description,
                       const std::string& subCode)
{
    std::shared_ptr<const TErrorEvent> handler;
    {
        std::scoped_lock guard(eventLock_);
        handler = onError_;
    }
    if (handler) common::FireEvent(*handler, *this, code, information, description, subCode);
}

// The host name (always empty), the address and the port, comma-separated.
std::string TICDServer::ConnectionInformation(TICDClientConn* connection)
{
    if (connection == nullptr) return ",,0";
    return connection->HostName.str() + "," + connection->IPAddress.str() + "," + std::to_string(connection->Port);
}

TICDServer::TPeer TICDServer::PeerOf(TICDClientConn* connection)
{
    if (connection == nullptr) return {};
    return {connection->IPAddress.str(), connection->Port};
}

// --- Listener events (accept thread) -----------------------------------------------

void TICDServer::ServerConnInfoEvent(common::TConnInfo state)
{
    try {
        if (state == common::ciConnected) {
            listening_ = 1;
            if (Tracing()) Trace(QuotedFields({"KTICDSRV", "ServerConnInfoEvent", "Listening"}));
            return;
        }
        listening_ = 0;
        connectionCount_ = 0;
        if (state == common::ciDisconnected) {
            // The listener frees every node it still holds once this returns,
            // without a destroy notice for each: no link may outlive it.
            DropAllLinks();
            if (Tracing()) Trace(QuotedFields({"KTICDSRV", "ServerConnInfoEvent", "ciDisconnected", "Not Listening..."}));
        } else {
            if (Tracing())
                Trace(QuotedFields({"KTICDSRV", "ServerConnInfoEvent", "?????[" + std::to_string(state) + "]",
                                    "Not Listening..."}));
        }
    } catch (...) {
        Error("2002", "", common::CurrentExceptionText(), std::to_string(static_cast<int>(state) + 20));
    }
}

void TICDServer::DropAllLinks()
{
    // The uses that the nodes held are not let go here: the client list may
    // have freed its objects already (at shutdown it frees every one).
    std::unique_lock guard(linksLock_);
    held_.clear();
    nodes_.clear();
    links_.clear();
}

TICDClientConn* TICDServer::ConnectionOf(common::TConnectionNode* node)
{
    std::shared_lock guard(linksLock_);
    const auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : it->second;
}

namespace {
// What an admitted node's Data says (guarded by the link table's lock):
// admitted with no client object yet, then in the link table once the
// connect event made one (or gave none), or gone before any was made.
char nodeAdmitted, nodeLinked, nodeGone;
}  // namespace

TICDClientConn* TICDServer::ClientOf(common::TConnectionNode* node)
{
    {
        std::shared_lock guard(linksLock_);
        if (const auto it = nodes_.find(node); it != nodes_.end()) return it->second;
        if (node->Data != &nodeAdmitted) return nullptr;
    }
    std::scoped_lock making(makeLock_);
    return MakeClient(node);
}

TICDClientConn* TICDServer::MakeClient(common::TConnectionNode* node)
{
    {
        std::shared_lock guard(linksLock_);
        if (const auto it = nodes_.find(node); it != nodes_.end()) return it->second;
        if (node->Data != &nodeAdmitted) return nullptr;
    }
    // The node cannot go meanwhile: its disconnect, which comes before its
    // destroy, waits for makeLock_.
    TICDClientConn* connection = nullptr;
    try {
        candidateAddress_ = node->RemoteAddress();
        candidatePort_ = node->RemotePort;
        candidateHostName_.clear();
        common::FireEvent(OnConnectEvent, *this, node, connection);
    } catch (...) {
        Error("2003", "," + node->RemoteAddress() + "," + std::to_string(node->RemotePort),
              common::CurrentExceptionText(), "30");
    }
    // Linked also when none was made, so that the next record does not ask
    // again.
    std::unique_lock guard(linksLock_);
    node->Data = &nodeLinked;
    nodes_[node] = connection;
    if (connection != nullptr) links_[connection] = node;
    return connection;
}

void TICDServer::MakeIdleClients()
{
    // Held throughout: no node listed here can be disconnected, and so
    // freed, before it is asked for.
    std::scoped_lock making(makeLock_);
    // The listener's list holds its nodes in the order of their accepts.
    std::vector<common::TConnectionNode*> nodes;
    {
        std::scoped_lock lock(listener_->ListLock);
        for (common::TDLLNode* n = listener_->ActiveConnections.First(); n != nullptr; n = n->Next())
            nodes.push_back(static_cast<common::TConnectionNode*>(n));
    }
    for (common::TConnectionNode* node : nodes) MakeClient(node);
}

void TICDServer::ConnectionEvent(common::TConnectionNode* node, common::TConnInfo info)
{
    const bool connect = info == common::ciConnected;
    try {
        if (connect) {
            const uint16_t limit = connectionLimit_.load();
            // A connection that finds every place taken gets the place of
            // the connection without logon that has been idle longest; only
            // when all have logged on is it refused.
            if (connectionCount_.load() >= limit) listener_->CloseIdlestStranger(node);
            if (connectionCount_.load() >= limit) {
                Error("2099",
                      "IPA:" + node->RemoteAddress() + ", IPP:" + std::to_string(node->RemotePort) +
                          ", IPC:" + std::to_string(limit),
                      "Windows Socket Close, Max Connection Threshold Exceeded.", "0");
                node->CloseConnection();
                return;
            }
            connectionCount_.fetch_add(1);
            // Admitted; its client object is made at its first record.
            std::unique_lock guard(linksLock_);
            node->Data = &nodeAdmitted;
            return;
        }
        // Only an admitted connection gives its place back, also one whose
        // connect event made no client object: otherwise such connections
        // would use up the limit for good.
        TICDClientConn* connection = nullptr;
        bool admitted = false;
        bool hold = false;
        {
            // Waits for a client object being made; none is made after.
            std::scoped_lock making(makeLock_);
            std::unique_lock guard(linksLock_);
            const auto it = nodes_.find(node);
            if (it != nodes_.end()) {
                admitted = true;
                connection = it->second;
                hold = connection != nullptr && held_.insert(node).second;
            } else if (node->Data == &nodeAdmitted) {
                admitted = true;
                node->Data = &nodeGone;
            }
        }
        // The disconnect's handling may free the client object (at once, or
        // after its logout) while the node still links it: the node holds
        // one use of it until its own destroy lets it go.
        if (hold) connection->AddRef();
        if (!admitted) return;
        uint16_t count = connectionCount_.load();
        while (count > 0 && !connectionCount_.compare_exchange_weak(count, static_cast<uint16_t>(count - 1))) {
        }
        if (connection != nullptr) common::FireEvent(OnDisconnectEvent, *this, connection);
    } catch (...) {
        Error("2003", "," + node->RemoteAddress() + "," + std::to_string(node->RemotePort),
              common::CurrentExceptionText(), connect ? "30" : "31");
    }
}

void TICDServer::ClientDestroy(common::TConnectionNode* node)
{
    const std::string where = "IP:" + node->RemoteAddress() + ":" + std::to_string(node->RemotePort);
    try {
        TICDClientConn* connection = nullptr;
        bool held = false;
        {
            // Taken exclusively: a send in progress on this node finishes
            // first, and none starts after.
            std::unique_lock guard(linksLock_);
            held = held_.erase(node) > 0;
            const auto it = nodes_.find(node);
            if (it == nodes_.end()) return;
            connection = it->second;
            nodes_.erase(it);
            if (connection != nullptr) links_.erase(connection);
        }
        if (connection == nullptr) return;
        connection->Lock();
        if (connection->LoginState == clfLoggedIn) {
            // The session stays for its logout; only its way to the freed
            // node is gone, so its sends fail from now on.
            connection->Unlock();
            if (Tracing()) Trace("ClientDestroy.Ignore(clfLoggedIn), " + where);
            if (held) connection->Release();
            return;
        }
        connection->Connected = false;
        connection->Unlock();
        // Letting the node's use go frees the object when nothing else holds it.
        if (held) connection->Release();
        else connection->FreeDP();
    } catch (...) {
        Error("2025", where, common::CurrentExceptionText(), "");
    }
}

void TICDServer::ServerErrorEvent(int32_t number, common::TErrorEvent kind, int32_t socketError,
                                  common::TConnectionNode* node)
{
    bool errorBound = false;
    {
        std::scoped_lock guard(eventLock_);
        errorBound = onError_ != nullptr;
    }
    if (errorBound || Tracing()) {
        std::string kindField;
        switch (kind) {
        case common::eeGeneral: kindField = "\"eeGeneral\","; break;
        case common::eeSend: kindField = "\"eeSend\""; break;
        case common::eeReceive: kindField = "\"eeReceive\""; break;
        case common::eeConnect: kindField = "\"eeConnect\""; break;
        case common::eeDisconnect: kindField = "\"eeDisconnect\""; break;
        case common::eeAccept: kindField = "\"eeAccept\""; break;
        default: kindField = "\"eeInvalid(" + std::to_string(static_cast<int>(kind)) + ")\""; break;
        }
        Trace(QuotedFields({"KTICDSRV", "ServerErrorEvent"}) + "," + kindField);
    }
    const std::string where =
        node != nullptr ? "IP:" + node->RemoteAddress() + ":" + std::to_string(node->RemotePort) : "DefaultSocket";
    Error("2001", where, "Windows Socket Error (" + std::to_string(socketError) + ").", std::to_string(number));
}

void TICDServer::ListenerError(int32_t number, const std::string& text, const std::string& information)
{
    try {
        Error("2000", information, text, std::to_string(number));
    } catch (...) {
        Error("2005", "", common::CurrentExceptionText(), std::to_string(number));
    }
}

void TICDServer::ReceiveMessage(common::TConnectionNode* node, const void* data, uint32_t size)
{
    TICDClientConn* connection = ClientOf(node);
    TPeer peer = connection != nullptr ? PeerOf(connection) : TPeer{node->RemoteAddress(), node->RemotePort};
    peer.Node = node;
    Walk(connection, peer, std::string_view(static_cast<const char*>(data), size));
}

void TICDServer::WalkMessage(TICDClientConn* connection, std::string_view message)
{
    Walk(connection, PeerOf(connection), message);
}

// --- Sending and answering -------------------------------------------------------

bool TICDServer::Send(TICDClientConn* connection, const void* buffer, uint32_t length, bool disposable)
{
    if (connection == nullptr) return false;
    std::shared_lock guard(linksLock_);
    const auto it = links_.find(connection);
    if (it == links_.end()) return false;
    return disposable ? listener_->SendD(it->second, buffer, length) : listener_->SendM(it->second, buffer, length);
}

bool TICDServer::Reply(TICDClientConn* connection, const TPeer& peer, const std::string& record)
{
    if (connection != nullptr) return Send(connection, record, false);
    if (peer.Node == nullptr) return false;
    std::shared_lock guard(linksLock_);
    if (nodes_.find(peer.Node) == nodes_.end()) return false;
    return listener_->SendM(peer.Node, record.data(), static_cast<uint32_t>(record.size()));
}

bool TICDServer::Send(TICDClientConn* connection, const std::string& record, bool disposable)
{
    return Send(connection, record.data(), static_cast<uint32_t>(record.size()), disposable);
}

bool TICDServer::SendToClient(TICDClientConn* connection, const void* buffer, uint32_t length)
{
    return Send(connection, buffer, length, false);
}

bool TICDServer::SendDisposableToClient(TICDClientConn* connection, const void* buffer, uint32_t length)
{
    return Send(connection, buffer, length, true);
}

common::TSharedMessage TICDServer::ShareRecord(const void* buffer, uint32_t length) const
{
    return listener_->Share(buffer, length);
}

bool TICDServer::SendDisposableToClient(TICDClientConn* connection, const common::TSharedMessage& record)
{
    if (connection == nullptr) return false;
    std::shared_lock guard(linksLock_);
    const auto it = links_.find(connection);
    if (it == links_.end()) return false;
    return listener_->SendShared(it->second, record, true);
}

void TICDServer::WatchAnswers(const TICDClientConn* connection, int32_t invokeId)
{
    answerWatch = TAnswerWatch{connection, invokeId, false};
}

void TICDServer::MarkHandedOn() { answerWatch.Answered = true; }

bool TICDServer::AnsweredOrHandedOn() { return answerWatch.Answered; }

void TICDServer::NoteAnswer(const TICDClientConn* connection, int32_t invokeId)
{
    if (answerWatch.Connection == connection && answerWatch.InvokeId == invokeId) answerWatch.Answered = true;
}

void TICDServer::ClearPendingRequest(TICDClientConn* connection)
{
    if (connection == nullptr) return;
    TLockHold connectionHold(*connection);
    connection->PendingRequestKind = 0;
}

void TICDServer::Answer(TICDClientConn* connection, int32_t invokeId, const std::string& record,
                        const char* errorCode, const std::string& informationTail)
{
    try {
        currentInvoke_ = invokeId;
        NoteAnswer(connection, invokeId);
        // Cleared before the answer leaves, as a refusal is: an answer sent
        // off the read thread reaches a client that may send its next
        // request at once.
        ClearPendingRequest(connection);
        Send(connection, record, false);
    } catch (...) {
        ClearPendingRequest(connection);
        Error(errorCode, ConnectionInformation(connection) + informationTail, common::CurrentExceptionText(), "0");
    }
}

void TICDServer::ConfirmRequest(TICDClientConn* connection, int32_t invokeId)
{
    std::string record;
    common::AppendConfirmation(record, invokeId);
    Answer(connection, invokeId, record, "2008", "");
}

void TICDServer::FailRequest(TICDClientConn* connection, int32_t invokeId, uint16_t errorCode)
{
    std::string record;
    common::AppendFailure(record, invokeId, errorCode);
    std::string tail(1, ',');
    tail += std::to_string(errorCode);
    Answer(connection, invokeId, record, "2009", tail);
}

void TICDServer::ConfirmRequestText(TICDClientConn* connection, int32_t invokeId, std::string_view text)
{
    std::string record;
    common::AppendTextConfirmation(record, invokeId, text);
    Answer(connection, invokeId, record, "2008c", "");
}

void TICDServer::SendOnlineConfirmation(TICDClientConn* connection, int32_t invokeId, std::string_view reference)
{
    std::string record;
    common::AppendOnlineConfirmation(record, invokeId, reference);
    Answer(connection, invokeId, record, "2022", "");
}

int TICDServer::FailCurrent(TICDClientConn* connection, uint16_t errorCode)
{
    const int32_t invokeId = currentInvoke_.load();
    std::string record;
    common::AppendFailure(record, invokeId, errorCode);
    NoteAnswer(connection, invokeId);
    return Send(connection, record, false) ? 0 : 1;
}

int TICDServer::ConfirmCurrent(TICDClientConn* connection)
{
    const int32_t invokeId = currentInvoke_.load();
    std::string record;
    common::AppendConfirmation(record, invokeId);
    NoteAnswer(connection, invokeId);
    return Send(connection, record, false) ? 0 : 1;
}

}  // namespace server
