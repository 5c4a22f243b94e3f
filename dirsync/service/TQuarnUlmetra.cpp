/*
 * Runs the administration port: a framed TCP server that admits a limited number of permitted
 * peers and hands their request records to the owner through callbacks. A connection enters at
 * ClientNotice, which judges the peer, takes a place and links the owner's record to the node.
 * ReceiveFrame then walks each frame and HandleRecord passes the requests on; answers return
 * through the SRV methods and SendData. Node and record point at each other until Release or
 * Disconnect parts them and gives the record back. Trace lines first pass NetworkGate, while
 * errors are reported at every logging level.
 */
#include "dirsync/service/TQuarnUlmetra.h"

#include "common/TConnectionNode.h"
#include "common/platform/FireEvent.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace dirsync {

using namespace common;

namespace {

// The first four ask for their own switch in the network logging values as well as for the level;
// kAny asks for the level alone.
enum TIndicator { kCommsDebug, kCommsError, kRequest, kEvent, kAny };

// Rethrows the exception to get at its text, so it must be given a real one: callers pass
// std::current_exception() from inside a catch block.
std::string MessageOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Data is an untyped pointer that ClientNotice fills with a record, which makes the cast valid. It
// is null for a peer that was refused and again after Release, so callers must cope with null.
TLDAPClientConn* RecordOf(TConnectionNode* node)
{
    return node ? static_cast<TLDAPClientConn*>(node->Data) : nullptr;
}

// The kind is what RequestKind holds while a request is being handled; arkNone there means that
// the connection is free.
uint8_t KindOf(uint16_t eventType)
{
    switch (eventType) {
    case TCPIP_REGISTRATION: return arkLogon;
    case TCPIP_PROPERTY: return arkProperty;
    case TCPIP_DEBUGINFO: return arkDebug;
    case TCPIP_REALTIME: return arkRealtime;
    case TCPIP_CONFIGURATION: return arkConfiguration;
    default: return arkNone;
    }
}

// Configuration is the default branch, so an event type not listed above it is traced under that
// name too.
const char* HandlerName(uint16_t eventType)
{
    switch (eventType) {
    case TCPIP_REGISTRATION: return "PRegReq";
    case TCPIP_PROPERTY: return "SRVPSPropReq";
    case TCPIP_DEBUGINFO: return "SRVPDReq";
    case TCPIP_REALTIME: return "SRVPRealTReq";
    default: return "SRVPConfigReq";
    }
}

// The sub code under which a throwing request handler is reported: a property request that fails
// gives "2000" "150".
const char* HandlerSubCode(uint16_t eventType)
{
    switch (eventType) {
    case TCPIP_REGISTRATION: return "130";
    case TCPIP_PROPERTY: return "150";
    case TCPIP_DEBUGINFO: return "160";
    case TCPIP_REALTIME: return "170";
    default: return "180";
    }
}

// Gives three comma-separated fields in either case; a null record yields them empty, so the
// fields after them keep their position in the line.
std::string Describe(const TLDAPClientConn* c)
{
    if (c == nullptr) return ",,";
    return c->ClientHostName + "," + c->ClientAddress + "," + std::to_string(c->ClientPort);
}

}  // namespace

// Only sets limits and callbacks; nothing listens before Connect. The callbacks capture this
// object, which owns the server that calls them.
TQuarnUlmetra::TQuarnUlmetra() : server_(std::make_unique<TGenericIPServer>())
{
    server_->SetReadMessageFormatType(mftDWORD);
    server_->SetReadMessageFormatSize(4);
    server_->SetWriteMessageFormatType(mftDWORD);
    server_->SetWriteMessageFormatSize(4);
    // One client with small requests: a peer cannot make the service hold
    // more than a frame and a little queue for it.
    server_->SetReceiveBudgets(2 * MaxFrame, 4 * MaxFrame);
    server_->SetSendQueueLimit(64u << 20);
    server_->SetOnDebugEvent([this](const std::string& text) {
        if (NetworkGate(kCommsDebug, 1)) Log("CD>" + text);
    });
    server_->OnServerErrorEvent = [this](int32_t origin, common::TErrorEvent kind, int32_t code, TConnectionNode* node) {
        SocketError(origin, kind, code, node);
    };
    server_->OnReadEvent = [this](TGenericIPServer*, TConnectionNode* node, uint32_t size, const void* data) {
        ReceiveFrame(node, static_cast<const uint8_t*>(data), size);
    };
    server_->OnServerConnInfoEvent = [this](TCommunicationServerThread*, TConnInfo info) { ListenNotice(info); };
    server_->OnClientConnInfoEvent = [this](TGenericIPServer*, TConnectionNode* node, TConnInfo info) {
        ClientNotice(node, info);
    };
    server_->OnClientDestroyEvent = [this](TGenericIPServer*, TConnectionNode* node) { Release(node); };
    // A connection has logged on when its record says so (asked on the
    // accept thread, which links records to nodes).
    server_->OnLogonCheck = [](TConnectionNode* node) {
        const TLDAPClientConn* record = RecordOf(node);
        return record != nullptr && record->IsLoggedOn();
    };
    // The TCP server's failures under this service's own codes and texts.
    server_->OnFaultEvent = [this](const TIPServerFaultReport& report) {
        // Building the report can itself throw. The fault then still leaves a line, under "120",
        // with its untranslated code and information.
        try {
            const TServerFault f = ServiceFault(report, server_->HostName(), server_->HostAddress(), server_->HostPort());
            Error("110", f.Description, std::to_string(f.Code) + "," + f.Details);
        } catch (...) {
            Error("120", MessageOf(std::current_exception()), std::to_string(report.Code) + "," + report.Info);
        }
    };
}

// Translates a fault of the TCP server into this service's number, text and details. A Close fault
// at step 3, for example, becomes 7003 with details that end in ", DC=3". A fault without a node
// is described with an empty address and port 0.
TQuarnUlmetra::TServerFault TQuarnUlmetra::ServiceFault(const TIPServerFaultReport& r, const std::string& hostName,
                                                        const std::string& hostAddress, uint16_t hostPort)
{
    const std::string address = r.Node != nullptr ? r.Node->RemoteAddress() : std::string();
    const std::string port = std::to_string(r.Node != nullptr ? r.Node->RemotePort : 0);
    const std::string peer = "IPA:" + address + ", IPP:" + port;
    const std::string step = ", DC=" + std::to_string(r.Step);
    switch (r.Where) {
    case TIPServerFault::Free: return {7001, r.Message, peer};
    case TIPServerFault::Accept: return {7002, r.Message, peer + step};
    case TIPServerFault::Close: return {7003, r.Message, peer + step};
    case TIPServerFault::Read: return {7004, r.Message, peer};
    case TIPServerFault::Listen:
        return {7005, r.Message, hostName + "," + hostAddress + "," + std::to_string(hostPort)};
    case TIPServerFault::Connect: return {7006, r.Message, std::to_string(hostPort)};
    case TIPServerFault::Disconnect:
        return {7007, r.Message,
                "ServerMachine=" + hostName + ", ServerAddress=" + hostAddress +
                    ", ServerPort=" + std::to_string(hostPort) + step};
    case TIPServerFault::Send:
    case TIPServerFault::SendD: return {7008, r.Message, ""};
    case TIPServerFault::Write: return {7010, r.Message, peer};
    // The kind of socket error is added to 6000, so kind 2 is reported as 6002.
    case TIPServerFault::ConnectionError: return {6000 + static_cast<int32_t>(r.ErrorEvent), r.Message, peer + step};
    case TIPServerFault::ReadMessage: return {8001, r.Message, peer};
    case TIPServerFault::ReadLoop: return {8002, r.Message, "Count=" + std::to_string(r.QueuedMessages)};
    case TIPServerFault::SendFailure:
        // The message is a fixed text here; the system's error number and its wording go into the
        // details instead.
        return {8012, "Windows Socket (Send) Error.",
                "WSAGetLastError=" + std::to_string(r.SystemError) + ", SysErrorMessage=" + std::strerror(r.SystemError) +
                    ", IPA=" + address + ", IPP=" + port};
    case TIPServerFault::AcceptLoop: return {8019, r.Message, ""};
    case TIPServerFault::Other: break;
    }
    // Reached by a fault that has no number of its own above: code, message and information pass
    // through unchanged.
    return {r.Code, r.Message, r.Info};
}

// Closing may still call OnClientDisconnect and OnClientRelease, so whatever those callbacks use
// must outlive this object.
TQuarnUlmetra::~TQuarnUlmetra()
{
    Disconnect();
}

// Reads the settings afresh on each call, so changed values take effect with the next Connect;
// without a configuration the default values serve. No exception leaves: a failure is reported
// under "10" and answered with false.
bool TQuarnUlmetra::Connect(const std::string& address, uint16_t port)
{
    try {
        const TConfigurationValues settings = config_ != nullptr ? config_->Configuration.Snapshot() : TConfigurationValues{};
        std::vector<std::string> rejected;
        // Must be in place before the port opens, because PeerAllowed judges the very first client
        // by it.
        access_ = {::geteuid(), settings.ServerPortAdminGroup, ParseAllowedHosts(settings.ServerPortAllowedHosts, rejected)};
        // An entry that cannot be parsed is reported and left out; the port still opens with the
        // entries that remain.
        for (const std::string& entry : rejected)
            Error("15", RejectedHostWarning("Server Port Allowed Hosts", entry), std::to_string(port));
        // A time-out of 0 or less would close every client at once: the default instead.
        const int32_t logonTimeOut = settings.ServerPortLogonTimeoutDelay > 0 ? settings.ServerPortLogonTimeoutDelay : 30000;
        server_->SetLogonTimeOut(static_cast<uint64_t>(logonTimeOut));
        // A client that logged on and went quiet gives the one place up
        // after the same time.
        server_->SetIdleTimeOut(static_cast<uint64_t>(logonTimeOut));
        // Never every interface by accident: an empty address is loopback.
        server_->SetListenAddress(address.empty() ? "127.0.0.1" : address);
        return server_->Connect(port);
    } catch (...) {
        Error("10", MessageOf(std::current_exception()), std::to_string(port));
        return false;
    }
}

// A failing close is reported under "50" and the clean-up below still runs. Calling this again, as
// the destructor does after an explicit call, finds the list empty, so no record is released
// twice.
void TQuarnUlmetra::Disconnect()
{
    try {
        server_->Disconnect();
    } catch (...) {
        Error("50", MessageOf(std::current_exception()), "");
    }
    // The nodes still listed were freed without their events: release
    // their records here.
    std::vector<TLDAPClientConn*> left;
    {
        // The list is swapped out under the lock and worked through after it is freed, so the
        // owner's callbacks do not run while linkedLock_ is held.
        std::scoped_lock lock(linkedLock_);
        left.swap(linked_);
    }
    admitted_.clear();
    connectionCount_ = 0;
    for (TLDAPClientConn* c : left) {
        // Cleared before the callbacks: a send attempted from one of them then fails cleanly
        // instead of using a freed node.
        c->Connection = nullptr;
        if (OnClientDisconnect) OnClientDisconnect(c);
        if (OnClientRelease) OnClientRelease(c);
    }
}

// Answers whether a line is wanted before its text is built. At level 2, lines with a minimum of 1
// or 2 pass if their indicator is on, while those with a minimum of 5 do not. Without a
// configuration or a log callback the answer is false.
bool TQuarnUlmetra::NetworkGate(int indicator, uint16_t minimum) const
{
    if (config_ == nullptr || !OnLog) return false;
    const TLogNetworkLevel level = config_->Configuration.NetworkLevel();
    if (level.Level < minimum) return false;
    switch (indicator) {
    case kCommsDebug: return level.CommsDebugInd;
    case kCommsError: return level.CommsErrorInd;
    case kRequest: return level.TCPIPRequestInd;
    case kEvent: return level.TCPIPEventInd;
    default: return true;
    }
}

// Does not look at the logging level; callers ask NetworkGate first.
void TQuarnUlmetra::Log(const std::string& text)
{
    if (OnLog) OnLog(text);
}

void TQuarnUlmetra::Error(const std::string& subCode, const std::string& description, const std::string& information)
{
    if (OnError) OnError("2000", subCode, description, information);
}

// A notice other than ciConnected counts as not listening, including values not known here, which
// are traced by number. The owner is told last, when the flag already holds the new state.
void TQuarnUlmetra::ListenNotice(TConnInfo info)
{
    try {
        if (info == ciConnected) {
            listening_ = true;
            if (NetworkGate(kAny, 1)) Log(TraceFields({"SSInfoEvent", "Listening"}));
        } else if (info == ciDisconnected) {
            listening_ = false;
            connectionCount_ = 0;
            if (NetworkGate(kAny, 1)) Log(TraceFields({"SSInfoEvent", "ciDisconnected", "Not Listening..."}));
        } else {
            listening_ = false;
            if (NetworkGate(kAny, 1))
                Log(TraceFields({"SSInfoEvent", "?????[" + std::to_string(info) + "]", "Not Listening..."}));
        }
        if (OnListenState) OnListenState(listening_.load());
    } catch (...) {
        Error("90", MessageOf(std::current_exception()), "ErrorCode:" + std::to_string(info + 20));
    }
}

// Handles both the arrival and the loss of a connection. admitted_ tells which nodes hold a place,
// and connectionCount_ goes down only when a node is really removed from it, so a loss noticed
// twice frees one place.
void TQuarnUlmetra::ClientNotice(TConnectionNode* node, TConnInfo info)
{
    const std::string address = node->RemoteAddress();
    const uint16_t port = node->RemotePort;
    try {
        if (info == ciConnected) {
            // Judged before the limit is looked at, so a refused peer neither takes a place nor
            // pushes out another client.
            if (!PeerAllowed(node)) return;
            // A connection this side closed (logon or idle time-out) gives
            // its place up at once, not when its peer has answered the close.
            for (auto it = admitted_.begin(); it != admitted_.end();) {
                if ((*it)->Connected.load()) {
                    ++it;
                    continue;
                }
                // erase gives the next position, so the loop must not advance as well. When this
                // node's own disconnect arrives later, it is no longer in the set and is not
                // counted down again.
                it = admitted_.erase(it);
                --connectionCount_;
            }
            if (connectionCount_.load() >= ConnectionLimit) {
                std::string leftOut;
                // The cap applies to the error line alone; a connection over the limit is closed
                // whether or not it is reported.
                if (thresholdLines_.Take(std::chrono::steady_clock::now(), leftOut))
                    Error("60", "Windows Socket Close, Max Connection Threshold Exceeded.",
                          "IPA:" + address + ", IPP:" + std::to_string(port) +
                              ", IPC:" + std::to_string(ConnectionLimit) + leftOut);
                node->CloseConnection();
                return;
            }
            // The place is taken before the owner is asked for a record. If the owner gives none
            // or throws, the connection still counts and frees its place when it goes.
            admitted_.insert(node);
            ++connectionCount_;
            if (NetworkGate(kEvent, 1))
                Log(TraceFields({"SSCInfoEvent", "Info:0", "CN:", "CA:" + address, "CP:" + std::to_string(port)}));
            TLDAPClientConn* record = OnClientConnect ? OnClientConnect(address, port) : nullptr;
            if (record != nullptr) {
                // Linked both ways, since a received frame starts from the node and an answer from
                // the record. The entry in linked_ lets Disconnect find the record if the node
                // never raises its destroy event.
                record->Connection = node;
                node->Data = record;
                std::scoped_lock lock(linkedLock_);
                linked_.push_back(record);
            }
            return;
        }
        // Every admitted connection that goes frees its place, with or
        // without a record, so that one failed record cannot lock the port.
        if (admitted_.erase(node) > 0) --connectionCount_;
        TLDAPClientConn* record = RecordOf(node);
        // A refused peer, or a connection for which no record was made, was never announced to the
        // owner, so there is nothing to take back.
        if (record == nullptr) return;
        if (NetworkGate(kEvent, 1))
            Log(TraceFields({"SSCInfoEvent", "Info:1", "CN:", "CA:" + address, "CP:" + std::to_string(port)}));
        // Only once: a lost connection may be noticed again as it closes.
        if (record->Connected.load() && OnClientDisconnect) OnClientDisconnect(record);
    } catch (...) {
        Error("70", MessageOf(std::current_exception()),
              "," + address + "," + std::to_string(port) + ",ErrCode:" + std::to_string(info + 30));
    }
}

// Judges the connected socket by the rules that Connect stored. On false the node has already been
// told to close and the caller must leave it alone.
bool TQuarnUlmetra::PeerAllowed(TConnectionNode* node)
{
    static const TPeerAccessNames names{"Server Port Admin Group", "Server Port Allowed Hosts"};
    const TPeerVerdict verdict = JudgePeerSocket(access_, names, node->SocketObject.Socket);
    if (verdict.Allowed) return true;
    std::string leftOut;
    if (refusalLines_.Take(std::chrono::steady_clock::now(), leftOut))
        Error("65", "Administration client refused: " + verdict.Reason,
              "IPA:" + node->RemoteAddress() + ", IPP:" + std::to_string(node->RemotePort) + leftOut);
    node->CloseConnection();
    return false;
}

// Allows RefusalLinesPerMinute lines in a window of one minute, which starts with the first call
// after the previous one has run out. Suppressed lines are counted and named by the next line let
// through: after three of them it ends in ", Refused since:3" and the count restarts at 0. leftOut
// is not set when the answer is false.
bool TQuarnUlmetra::TLineCap::Take(std::chrono::steady_clock::time_point now, std::string& leftOut)
{
    if (now - Window >= std::chrono::minutes(1)) {
        Window = now;
        Lines = 0;
    }
    if (Lines >= RefusalLinesPerMinute) {
        ++LeftOut;
        return false;
    }
    ++Lines;
    leftOut = LeftOut > 0 ? ", Refused since:" + std::to_string(LeftOut) : std::string();
    LeftOut = 0;
    return true;
}

// The last event of a node. ClientNotice has often freed the place and reported the disconnect by
// now, so each of those steps is tested before it is done here.
void TQuarnUlmetra::Release(TConnectionNode* node)
{
    TLDAPClientConn* record = RecordOf(node);
    if (admitted_.erase(node) > 0) --connectionCount_;
    if (record == nullptr) return;
    node->Data = nullptr;
    {
        std::scoped_lock lock(linkedLock_);
        // Taken out of the list before the record goes back to the owner; otherwise Disconnect
        // would release it a second time.
        linked_.erase(std::remove(linked_.begin(), linked_.end(), record), linked_.end());
    }
    record->Connection = nullptr;
    if (record->Connected.load() && OnClientDisconnect) OnClientDisconnect(record);
    // Must come last: the owner takes the record back here, and it is not touched afterwards.
    if (OnClientRelease) OnClientRelease(record);
}

// Only traces the socket error; closing the connection is not done here.
void TQuarnUlmetra::SocketError(int32_t origin, common::TErrorEvent kind, int32_t code, TConnectionNode* node)
{
    try {
        if (!NetworkGate(kCommsError, 1)) return;
        static const char* names[] = {"eeGeneral", "eeSend", "eeReceive", "eeConnect", "eeDisconnect", "eeAccept"};
        // The kind is checked before it is used as an index: 2 gives "eeReceive", while 6 gives
        // "eeInvalid(6)".
        const std::string name = kind >= 0 && kind <= 5 ? names[kind] : "eeInvalid(" + std::to_string(kind) + ")";
        const std::string address = node ? node->RemoteAddress() : "";
        const std::string port = node ? std::to_string(node->RemotePort) : "0";
        std::string line = "CE>\"SSErrEvent\",\"" + name + "\",";
        if (kind == eeGeneral) line += ",";
        // This service numbers the sources of a socket error 1235 for the
        // listener and 1234 for a connection's own socket.
        const int32_t type = origin == TGenericIPServer::ListenerErrorSource ? 1235 : 1234;
        line += "\"ErrType:" + std::to_string(type) + "\",\"Windows Socket Error\",ErrCode:" + std::to_string(code) +
                "\",\"ErrInfo:CN=, CA=" + address + ", CP=" + port + "\"";
        Log(line);
    } catch (...) {
        Error("80", MessageOf(std::current_exception()), Describe(RecordOf(node)));
    }
}

// One frame may hold several records, which are handled in order. An exception from the walk is
// reported here and does not reach the server's read thread.
void TQuarnUlmetra::ReceiveFrame(TConnectionNode* node, const uint8_t* data, size_t size)
{
    TLDAPClientConn* record = RecordOf(node);
    TAdminEventHeader last;
    bool reached = false;
    size_t offset = 0;
    // Where the record being handled begins and its step: a failure's line
    // names them.
    size_t at = 0;
    size_t step = 0;
    try {
        const TAdminWalkEnd end = WalkAdminRequestFrame(
            data, size,
            [&](const TAdminEventHeader& h, const uint8_t* p, size_t n) {
                last = h;
                reached = true;
                at = static_cast<size_t>(p - data);
                step = n;
                return HandleRecord(node, h, p, n);
            },
            &offset);
        // The walk ended before the end of the frame, at offset. The header found there is decoded
        // for this trace line alone.
        if (end != TAdminWalkEnd::Complete && NetworkGate(kRequest, 5)) {
            TAdminEventHeader h;
            DecodeAdminHeader(data + offset, size - offset, h);
            Log(TraceFields({"SSRecEvent", "ET:" + std::to_string(h.EventType), "ESize:" + std::to_string(h.EventSize),
                             "CN:", "CA:" + node->RemoteAddress(), "CP:" + std::to_string(node->RemotePort)}));
        }
    } catch (...) {
        // The numbers are frame size, bytes from the failing record to the end, its start and its
        // length: a record of 20 bytes at 40 in a frame of 100 gives 100,60,40,20. ErrCode is the
        // event type plus 40, or -1 when no record was reached.
        Error("100", MessageOf(std::current_exception()),
              Describe(record) + "," + std::to_string(size) + "," + std::to_string(size - at) + "," +
                  std::to_string(at) + "," + std::to_string(step) +
                  ",ErrCode:" + std::to_string(reached ? last.EventType + 40 : -1));
    }
}

// Returns true on every path, so the walk goes on to the next record even after one that was
// skipped or failed.
bool TQuarnUlmetra::HandleRecord(TConnectionNode* node, const TAdminEventHeader& h, const uint8_t* record, size_t size)
{
    // Answered before the record is looked up, so a connection without one still gets its
    // keep-alive reply.
    if (h.EventType == TCPIP_KEEPALIVE) {
        KeepAlive(node, h);
        return true;
    }
    TLDAPClientConn* c = RecordOf(node);
    if (c == nullptr) return true;
    const char* name = HandlerName(h.EventType);
    auto tail = [&] {
        return std::vector<std::string>{"ET:" + std::to_string(h.EventType), "EST:" + std::to_string(h.EventSubType),
                                        "ETN:" + std::to_string(h.EventNumber), "ETS:" + std::to_string(h.EventSize),
                                        "IPA:" + c->ClientAddress, "IPP:" + std::to_string(c->ClientPort),
                                        "IPA:" + c->ClientHostName};
    };
    auto line = [&](std::vector<std::string> head) {
        for (auto& f : tail()) head.push_back(std::move(f));
        std::string text;
        for (const auto& f : head) text += (text.empty() ? "" : ",") + TraceFields({f});
        return text;
    };
    if (NetworkGate(kRequest, 1)) Log(line({name}));
    const bool variable = h.EventType == TCPIP_REGISTRATION || h.EventType == TCPIP_DEBUGINFO ||
                          h.EventType == TCPIP_PROPERTY;
    // These three kinds carry data behind the header. One that has none is passed over after its
    // trace line, before the connection is marked as busy.
    if (variable && static_cast<uint32_t>(h.EventSize) <= AdminHeaderSize) return true;
    try {
        c->LastRequestNumber = h.EventNumber;
        currentRequestNumber_ = h.EventNumber;
        const uint8_t kind = KindOf(h.EventType);
        // A request of the kind already marked is answered with afcInProgress and not passed on;
        // one of another kind goes ahead and replaces the mark.
        if (c->RequestKind.load() == kind) {
            SRVSTFlr(c, h.EventNumber, afcInProgress);
            return true;
        }
        c->RequestKind = kind;
        // Decoded for the trace only, which spares the work at lower levels; OnRequest below
        // receives the raw bytes.
        if (NetworkGate(kRequest, 2)) {
            if (h.EventType == TCPIP_REGISTRATION) {
                TRegisterRequest r;
                DecodeRegisterRequest(record, size, r);
                Log(line({name, "AppN:" + r.AppName}));
            } else if (h.EventType == TCPIP_DEBUGINFO) {
                TDebugInfoRequest r;
                DecodeDebugInfoRequest(record, size, r);
                Log(line({name, "DST:" + std::to_string(r.DebugSubType), "DD:" + r.DebugData}));
            } else if (h.EventType == TCPIP_PROPERTY) {
                TSystemPropertyRequest r;
                DecodePropertyRequest(record, size, r);
                // A password value never reaches the trace.
                std::string upper = r.PropertyName;
                // Upper case makes the search independent of spelling: "DbPassword" is caught as
                // "DBPASSWORD". The cast is needed because toupper is undefined for negative char
                // values.
                for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                // An empty value is shown as empty, so the trace still tells a cleared password
                // from one that was set.
                const bool secret = upper.find("PASSWORD") != std::string::npos && !r.PropertyValue.empty();
                Log(line({name, "PT:" + r.PropertyType, "PST:" + r.PropertySubType, "PN:" + r.PropertyName,
                          "PV:" + (secret ? std::string("****") : r.PropertyValue)}));
            }
        }
        if (OnRequest) OnRequest(h.EventType, c, h.EventNumber, record, size);
        c->RequestKind = arkNone;
    } catch (...) {
        Error(HandlerSubCode(h.EventType), MessageOf(std::current_exception()), Describe(c));
    }
    return true;
}

// A request is answered with a copy of its own header in which only the sub type changes, so the
// peer gets its number back. A response goes to the owner with a record that may be null. Other
// sub types are ignored.
void TQuarnUlmetra::KeepAlive(TConnectionNode* node, const TAdminEventHeader& h)
{
    auto line = [&](const char* what, int e) {
        return TraceFields({what, "IPA:" + node->RemoteAddress(), "IPP:" + std::to_string(node->RemotePort),
                            "KID:" + std::to_string(h.EventNumber), "E:" + std::to_string(e)});
    };
    if (h.EventSubType == TCPIP_REQUEST) {
        if (NetworkGate(kRequest, 5)) Log(line("KA(Req)", 1));
        TAdminEventHeader reply = h;
        reply.EventSubType = TCPIP_RESPONSE;
        const TDirSyncBytes bytes = EncodeAdminHeader(reply);
        server_->SendM(node, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (NetworkGate(kEvent, 5)) Log(line("KA(Res)", 2));
    } else if (h.EventSubType == TCPIP_RESPONSE) {
        if (NetworkGate(kEvent, 5)) Log(line("KA(Res)", 2));
        if (OnKeepAlive) OnKeepAlive(RecordOf(node), h.EventNumber);
    }
}

// Answers 0 when the server took the record and 1 when it did not, the reverse of a bool. A record
// whose node is gone has a null Connection and gives 1.
int32_t TQuarnUlmetra::SendHeader(TLDAPClientConn* connection, const TDirSyncBytes& record)
{
    TConnectionNode* node = connection->Connection;
    if (node == nullptr) return 1;
    return server_->SendM(node, record.data(), static_cast<uint32_t>(record.size())) ? 0 : 1;
}

int32_t TQuarnUlmetra::SRVSLInfo(TLDAPClientConn* connection, uint16_t subType)
{
    int32_t result = 1;
    try {
        // This event answers no particular request, so it takes its number from a counter of its
        // own, unlike the confirmation and failure below, which carry the number they are given.
        const int32_t counter = ++eventCounter_;
        const bool loggedOn = connection->IsLoggedOn();
        const uint16_t clientType = connection->ClientType.load();
        if (NetworkGate(kEvent, 2))
            Log(TraceFields({"SRVSLInfo", "ET:4", "EST:" + std::to_string(subType), "ETN:" + std::to_string(counter),
                             "ETS:12", std::string("Login:") + (loggedOn ? "1" : "0"),
                             "CType:" + std::to_string(clientType), "IPA:" + connection->ClientAddress,
                             "IPP:" + std::to_string(connection->ClientPort), "IPA:" + connection->ClientHostName}));
        result = SendHeader(connection, EncodeAdminLogonInfo({subType, counter, loggedOn, clientType}));
    } catch (...) {
        Error("20", MessageOf(std::current_exception()), Describe(connection));
    }
    // Cleared even when the send failed, or the client's next request of the same kind would be
    // taken for one still in progress.
    connection->RequestKind = arkNone;
    return result;
}

// eventNumber goes out unchanged as the number of the confirmation. The result starts at 1, so an
// exception, reported under "30", also counts as not sent.
int32_t TQuarnUlmetra::SRVSTCnfrm(TLDAPClientConn* connection, int32_t eventNumber)
{
    int32_t result = 1;
    try {
        currentRequestNumber_ = eventNumber;
        if (NetworkGate(kEvent, 4))
            Log(TraceFields({"SRVSTCnfrm", "ET:1", "EST:0", "ETN:" + std::to_string(eventNumber), "ETS:0",
                             "IPA:" + connection->ClientAddress, "IPP:" + std::to_string(connection->ClientPort),
                             "IPA:" + connection->ClientHostName}));
        result = SendHeader(connection, EncodeAdminConfirmation(eventNumber));
    } catch (...) {
        Error("30", MessageOf(std::current_exception()), Describe(connection));
    }
    connection->RequestKind = arkNone;
    return result;
}

// The failure code travels in the sub type of the header, so the answer needs no data behind it.
// HandleRecord uses this as well, to turn away a repeated request.
int32_t TQuarnUlmetra::SRVSTFlr(TLDAPClientConn* connection, int32_t eventNumber, uint16_t failureCode)
{
    int32_t result = 1;
    try {
        currentRequestNumber_ = eventNumber;
        if (NetworkGate(kEvent, 4))
            Log(TraceFields({"SRVSTFlr", "ET:2", "EST:" + std::to_string(failureCode),
                             "ETN:" + std::to_string(eventNumber), "ETS:0", "IPA:" + connection->ClientAddress,
                             "IPP:" + std::to_string(connection->ClientPort), "IPA:" + connection->ClientHostName}));
        result = SendHeader(connection, EncodeAdminFailure(eventNumber, failureCode));
    } catch (...) {
        Error("40", MessageOf(std::current_exception()), Describe(connection));
    }
    connection->RequestKind = arkNone;
    return result;
}

// Sends through SendD where the short answers use SendM. True means success here, RequestKind is
// left as it is, and an exception goes on to the caller.
bool TQuarnUlmetra::SendData(TLDAPClientConn* connection, const TDirSyncBytes& stream)
{
    TConnectionNode* node = connection->Connection;
    if (node == nullptr) return false;
    return server_->SendD(node, stream.data(), static_cast<uint32_t>(stream.size()));
}

}  // namespace dirsync
