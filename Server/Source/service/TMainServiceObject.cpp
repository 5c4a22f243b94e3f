/*
 * Joins the service port, the client list, the event queue and the server's main thread. The
 * port's callbacks turn an accepted connection into a listed client and its bytes into whole
 * records, which QueueRequest puts in the queue; HandleEvent then dispatches each event by its
 * type. Status reports from the main thread come back through SystemStatusEvent, which tells the
 * listed clients and schedules a restart when the server stopped by itself. The configuration and
 * the access rules are shared under configLock_. Where the event thread's lock and the client
 * list's are both needed, the event thread's comes first.
 */
#include "Server/Source/service/TMainServiceObject.h"

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/service/reports/TProcThreadInformation.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/service/ServiceLog.h"
#include "common/platform/FireEvent.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace server {

namespace {

// A missing connection gives the same three fields with empty values, so callers need no null
// check before logging.
std::string ConnectionText(const TServiceConnection* c)
{
    if (!c) return "CN=,CA=,CP=0";
    return "CN=" + c->ConnName + ",CA=" + c->ConnAddress + ",CP=" + std::to_string(c->ConnPort);
}

const char* StatusName(int32_t status)
{
    switch (status) {
    case ssStarting: return "initialising";
    case ssRunning: return "active";
    case ssStopping: return "shutting down";
    case ssStopped: return "inactive";
    default: return "unknown";
    }
}

}  // namespace

// The callbacks are installed before anything listens, since the port is opened only in
// InitialiseServiceObject. They capture this, so the port has to be closed before the members they
// use are destroyed.
TMainServiceObject::TMainServiceObject(TMainServiceThreadFactory Factory, bool StartEventThread)
    : factory_(std::move(Factory))
{
    port_.OnReceiveEvent = [this](common::TGenericIPCommsServer*, TServiceConnection* c, const void* b, uint32_t n) {
        CommsReceiveEvent(c, b, n);
    };
    port_.OnClientConnInfoEvent = [this](common::TGenericIPCommsServer*, TServiceConnection* c, common::TConnInfo i) {
        CommsClientInfoEvent(c, i);
    };
    port_.OnSocketErrorEvent = [this](int32_t origin, common::TErrorEvent kind, int32_t code, TServiceConnection* c) {
        CommsErrorEvent(origin, kind, code, c);
    };
    port_.OnServerConnInfoEvent = [this](common::TGenericIPCommsServer*, common::TConnInfo i) {
        CommsServerInfoEvent(i);
    };
    // The port passes the text before the information, while CommsRuntimeErrorEvent takes the
    // information first as its context, hence the swapped arguments.
    port_.OnExceptionEvent = [this](common::TGenericIPCommsServer*, int32_t code, const std::string& text,
                                    const std::string& info) { CommsRuntimeErrorEvent(code, info, text); };
    port_.OnLogEvent = [this](const std::string& text) { CommsDebugEvent(text); };
    // Until InitialiseServiceObject or SetServicePortAccess supplies rules, the access settings
    // carry only the effective user of this process.
    access_.ServiceUser = ::geteuid();
    PeerCheck = [this](TServiceConnection& connection) {
        TServicePortAccess access;
        {
            std::scoped_lock lock(configLock_);
            // Works on a copy, so the judgement runs without configLock_ and a change of the rules
            // meanwhile does not affect it.
            access = access_;
        }
        return JudgeServicePortSocket(access, connection.Socket);
    };
    threadInformation_ = std::make_unique<TProcThreadInformation>();
    // The thread object is created even when it is not started, because the port's handlers take
    // its lock and check its terminated flag.
    thread_ = std::make_unique<TServiceThread>(*this);
    if (StartEventThread) thread_->Start();
}

// The order matters. Closing the port first stops new requests, and waiting for the event thread
// ensures that it starts no further server. Only then is the main thread stopped, while thread_
// still exists, because a last status report reads it; its terminated flag keeps that report from
// scheduling a restart.
TMainServiceObject::~TMainServiceObject()
{
    port_.Close();
    thread_->Terminate();
    thread_->WaitFor();
    FreeMainServiceThread();
    thread_.reset();
    clients_.Clear();
    events_.Clear();
}

bool TMainServiceObject::InitialiseServiceObject()
{
    try {
        std::vector<std::string> warnings;
        // The access settings are read before the lock is taken and moved in together with the
        // fresh configuration, so a peer check never sees half-replaced rules.
        TServicePortAccess access = ReadServicePortAccess(warnings);
        {
            std::scoped_lock lock(configLock_);
            configuration_.ReadRegistryConfiguration();
            access_ = std::move(access);
        }
        for (const std::string& line : warnings) SecurityLine("obrantis: service port: " + line);
        // Listening comes last, so the first connection is already judged by the rules just read.
        // A failure to listen and an exception both reach the caller as false.
        return port_.Listen(configuration_.ServicePortNo, ReadServicePortAddress());
    } catch (...) {
        return false;
    }
}

void TMainServiceObject::SetServicePortAccess(TServicePortAccess Access)
{
    std::scoped_lock lock(configLock_);
    // Applies to connections made from now on; clients already listed are not judged again.
    access_ = std::move(Access);
}

void TMainServiceObject::SecurityLine(const std::string& Line)
{
    WriteServiceLog(Line);
    common::FireEvent(OnSecurityLine, Line);
}

void TMainServiceObject::QueueStartEvent(common::TDateTime Due)
{
    auto item = std::make_unique<TServiceEventItem>();
    item->DueTime = Due;
    item->EventType = common::etStartServer;
    // Recorded as well as queued, because the status records sent to clients carry the next start
    // time.
    nextStart_ = Due.Value;
    events_.AddEvent(std::move(item));
}

// A SubKind of 1 also ends the event thread once the server has stopped; other values stop the
// server only.
void TMainServiceObject::QueueStopEvent(int32_t SubKind)
{
    auto item = std::make_unique<TServiceEventItem>();
    item->DueTime = common::Now();
    item->EventType = common::etStopServer;
    item->SubKind = SubKind;
    events_.AddEvent(std::move(item));
}

bool TMainServiceObject::SendRecord(TServiceConnection* Connection, const common::TServicePortBytes& Bytes)
{
    // Events queued by the service itself have no connection, so a handler may send its reply
    // without checking and nothing goes out.
    if (!Connection) return false;
    // When this hook is set it replaces the port entirely, and its result becomes the result of
    // the send.
    if (OnSendRecord) return OnSendRecord(Connection, Bytes.data(), Bytes.size());
    return port_.Send(Connection, Bytes.data(), static_cast<uint32_t>(Bytes.size()));
}

void TMainServiceObject::BroadcastServerStatus()
{
    try {
        common::TServerStatusRecord status;
        status.Status = serverStatus_;
        status.Reason = static_cast<uint16_t>(reasonCode_.load());
        status.NextStart = nextStart_;
        const auto bytes = common::EncodeServerStatus(status);
        // The record is encoded once and sent to each client under the list's lock. The result of
        // a send is ignored, so one failing client does not keep the others from hearing the
        // status.
        clients_.ForEach([&](TClientConn& client) { SendRecord(client.Connection, bytes); });
    } catch (...) {
        LogServiceException("7310", 0);
    }
}

void TMainServiceObject::SystemStatusEvent(IMainServiceThread* Thread, int32_t Status, int32_t Reason)
{
    try {
        // The destructor releases thread_ before the rest is cleared; a report arriving after that
        // is dropped.
        if (!thread_) return;
        WriteServiceLog("ICDSystemStatus = " + std::to_string(Status) + " ReasonCode = " + std::to_string(Reason));
        const std::string line = std::string("Server status is ") + StatusName(Status);
        WriteServiceLog(line);
        common::FireEvent(OnStatusLine, line);
        // Cleared before the broadcast, so clients do not see the time of an earlier scheduled
        // start. The restart branch below sets it again.
        nextStart_ = 0.0;
        serverStatus_ = static_cast<uint8_t>(Status);
        reasonCode_ = Reason;
        BroadcastServerStatus();
        // The thread given is the one reporting: it may report before the
        // factory that creates it has returned.
        if (Thread && Status != ssStarting && Status != ssRunning && Status != ssStopping && !thread_->Terminated()) {
            // ProcessStopEvent sets this flag before it ends the main thread, so a requested stop
            // leaves here and is not followed by a restart.
            if (stopRequested_) return;
            // Stopped by itself: restart after the restart delay, whatever
            // "Automatic Server Restart" says.
            int32_t delay = 0;
            {
                std::scoped_lock lock(configLock_);
                delay = configuration_.AutomaticServerRestartDelay;
            }
            // With a delay of 5000 the start is due five seconds from now and a second broadcast
            // tells clients that time. With 0 it is due at once and the second broadcast is left
            // out.
            const common::TDateTime due = AddMilliseconds(static_cast<uint32_t>(delay), common::Now());
            nextStart_ = due.Value;
            if (delay > 0) BroadcastServerStatus();
            WriteServiceLog("Server restarting in " + std::to_string(delay) + " milliseconds");
            QueueStartEvent(due);
        }
    } catch (...) {
        LogServiceException("7300", 0);
    }
}

void TMainServiceObject::CommsReceiveEvent(TServiceConnection* Connection, const void* Buffer, uint32_t Size)
{
    try {
        TClientConn* client = clients_.FindClient(Connection);
        // A refused or already removed connection has no entry, so its bytes go nowhere.
        if (!client) return;
        // Collects the bytes and hands complete records to OnRecord, which leads to QueueRequest;
        // one call may therefore queue nothing or several events.
        client->Requests.Receive(Buffer, Size);
    } catch (...) {
        // Passes false because the next line writes its own log entry, which also names the
        // connection.
        LogServiceException("7360", 30, false);
        WriteServiceLog("Exception: CommsReceiveEvent: Info=30 " + ConnectionText(Connection));
    }
}

void TMainServiceObject::QueueRequest(TServiceConnection* Connection, const uint8_t* Record, size_t Size)
{
    common::TServicePortHeader header;
    // A record whose header cannot be decoded is dropped without a reply, as there is no invoke id
    // to answer with.
    if (!common::DecodeServicePortHeader(Record, Size, header)) return;
    auto item = std::make_unique<TServiceEventItem>();
    item->DueTime = common::Now();
    item->EventType = header.EventType;
    item->SubKind = header.SubKind;
    item->InvokeId = header.InvokeId;
    // Takes a copy, because the event is handled later, when the reassembler's buffer may already
    // hold other bytes.
    item->Data.assign(Record, Record + Size);
    item->Connection = Connection;
    if (header.EventType == common::etStartServer || header.EventType == common::etStopServer) {
        // A client's start or stop cancels a scheduled automatic start.
        std::scoped_lock lock(thread_->Lock());
        // This also removes a start that another client has queued and that has not been taken up
        // yet.
        events_.RemoveEventsOfType(common::etStartServer);
    }
    // Added after the removal above, which would otherwise take out this very start request.
    events_.AddEvent(std::move(item));
}

void TMainServiceObject::CommsClientInfoEvent(TServiceConnection* Connection, common::TConnInfo Info)
{
    try {
        WriteServiceLog("CommsClientInfoEvent: Info=" + std::to_string(Info) + " " + ConnectionText(Connection));
        if (Info == common::ciConnected) {
            // Without a peer check the connection is refused, so an unset rule never admits
            // anyone.
            const TPeerVerdict verdict =
                PeerCheck ? PeerCheck(*Connection) : TPeerVerdict{false, "no access rules are set"};
            if (!verdict.Allowed) {
                // Not listed as a client: it hears no status and its bytes are
                // dropped; the shut socket reads as closed and the port frees
                // the connection as for any peer that leaves.
                SecurityLine("obrantis: service port: refused " + Connection->ConnAddress + ":" +
                             std::to_string(Connection->ConnPort) + ": " + verdict.Reason);
                // The socket is shut down but not closed, because the descriptor still belongs to
                // the port, which releases it on its usual path.
                if (Connection->Socket >= 0) ::shutdown(Connection->Socket, SHUT_RDWR);
                return;
            }
            auto client = std::make_unique<TClientConn>(Connection);
            client->Address = Connection->ConnAddress.substr(0, 32);
            client->HostName = Connection->ConnName.substr(0, 256);
            client->Port = Connection->ConnPort;
            // The callback keeps the plain connection pointer. That holds because the client, and
            // the callback with it, is removed below before the port frees the connection.
            client->Requests.OnRecord = [this, Connection](const uint8_t* record, size_t size) {
                QueueRequest(Connection, record, size);
            };
            client->Requests.OnDropped = [Connection](int32_t length, size_t dropped) {
                WriteServiceLog("CommsReceiveEvent: Error(InvalidLength), Length=" + std::to_string(length) +
                                ", Dropped=" + std::to_string(dropped) + " " + ConnectionText(Connection));
            };
            // Listed before the broadcast, so the new client receives the current status at once;
            // the clients already connected get it again.
            clients_.AddClient(std::move(client));
            BroadcastServerStatus();
        } else {
            // The port frees the connection when this returns: no event of it
            // may be in hand or stay queued.
            std::scoped_lock lock(thread_->Lock());
            // Reached for any Info other than ciConnected. A refused connection comes through here
            // too, and both removals then find nothing.
            events_.RemoveEventsOfConnection(Connection);
            clients_.RemoveClient(Connection);
        }
    } catch (...) {
        LogServiceException("7350", 0);
    }
}

void TMainServiceObject::CommsErrorEvent(int32_t Origin, common::TErrorEvent Kind, int32_t ErrorCode,
                                         TServiceConnection* Connection)
{
    try {
        // Socket errors are only logged here; the client stays listed until CommsClientInfoEvent
        // reports the end of its connection.
        WriteServiceLog("CommsErrorEvent: " + std::to_string(Origin) + ", Windows Socket Error (" +
                        std::to_string(ErrorCode) + ")." + "," + ConnectionText(Connection));
        std::string kind;
        switch (Kind) {
        case common::eeGeneral: kind = "\"eeGeneral\","; break;
        case common::eeSend: kind = "\"eeSend\""; break;
        case common::eeReceive: kind = "\"eeReceive\""; break;
        case common::eeConnect: kind = "\"eeConnect\""; break;
        case common::eeDisconnect: kind = "\"eeDisconnect\""; break;
        case common::eeAccept: kind = "\"eeAccept\""; break;
        default: kind = "\"eeInvalid(" + std::to_string(Kind) + ")\""; break;
        }
        WriteServiceLog("CommsErrorEvent: \"KTSRVBSU\",\"ServerErrorEvent\"," + kind);
    } catch (...) {
        LogServiceException("7340", 0);
    }
}

void TMainServiceObject::CommsServerInfoEvent(common::TConnInfo Info)
{
    try {
        WriteServiceLog("CommsServerInfoEvent: Info=" + std::to_string(Info) +
                        (Info == 1 ? " Server not listening..." : " Server listening..."));
    } catch (...) {
        LogServiceException("7330", 0);
    }
}

void TMainServiceObject::CommsRuntimeErrorEvent(int32_t Code, const std::string& Context,
                                                const std::string& ExceptionText)
{
    try {
        WriteServiceLog("CommsRuntimeErrorEvent: ErrorCode=" + std::to_string(Code) + "," + Context + "," +
                        ExceptionText);
    } catch (...) {
        LogServiceException("7320", 0);
    }
}

void TMainServiceObject::CommsDebugEvent(const std::string& Text)
{
    try {
        WriteServiceLog("IP: " + Text);
    } catch (...) {
        LogServiceException("7321", 0);
    }
}

// The three replies carry the InvokeId of the request, by which a client can match an answer to
// its question when several are outstanding.
void TMainServiceObject::PostTransactionConfirmation(TServiceConnection* Connection, uint32_t InvokeId)
{
    SendRecord(Connection, common::EncodeConfirmation(InvokeId));
}

void TMainServiceObject::PostTransactionFailure(TServiceConnection* Connection, uint32_t InvokeId, uint16_t Code)
{
    SendRecord(Connection, common::EncodeFailure(InvokeId, Code));
}

void TMainServiceObject::PostTransactionConfirmation2(TServiceConnection* Connection, uint32_t InvokeId,
                                                      const common::TRegistryValue& Value)
{
    SendRecord(Connection, common::EncodeConfirmationValue(InvokeId, Value));
}

void TMainServiceObject::HandleEvent(TServiceEventItem& Event)
{
    // step_ records how far the handling has come. If a handler throws, it keeps its last value:
    // 1040 means ProcessRegistryEvent had not returned, 1041 that it had.
    step_ = 1025;
    const int32_t type = Event.EventType;
    if (type == common::etRegistry) {
        step_ = 1040;
        ProcessRegistryEvent(Event);
        step_ = 1041;
    } else if (type == common::etStartServer) {
        step_ = 1030;
        ProcessStartEvent();
    } else if (type == common::etStopServer) {
        ProcessStopEvent(Event);
    } else if (type == common::etStatistics) {
        step_ = 1046;
        ProcessStatistics(Event);
        step_ = 1047;
    } else if (type == common::etCustomStatistics) {
        step_ = 1048;
        ProcessCustomStatistics(Event);
        step_ = 1049;
    } else if (type == common::etVersionInfo) {
        step_ = 1042;
        ProcessVersionInfo(Event);
        step_ = 1043;
    } else if (type >= common::etFirstReport && type <= common::etLastReport) {
        step_ = 1050;
        ProcessReportEvent(Event);
        step_ = 1051;
    } else if (Event.Connection) {
        // An unknown type is answered with a failure only when a client sent it; without a
        // connection the event is ignored.
        step_ = 1072;
        WriteServiceLog("TServiceThread.Execute, Error(efcInvalidEventType), ET:" + std::to_string(type) +
                        ", EST:" + std::to_string(Event.SubKind));
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidEventType);
    }
}

void TMainServiceObject::ProcessStartEvent()
{
    WriteServiceLog("TServiceThread.Execute, Execute, Event:etStartServer");
    // Only a stopped server is started, so a repeated start request while one is pending or
    // running does nothing.
    if (serverStatus_ != ssStopped) return;
    try {
        // A server that stopped by itself leaves its thread object behind, and it is released here
        // before a new one is made. A failure in this is logged and the start goes on.
        FreeMainServiceThread();
    } catch (...) {
        WriteServiceLog("TServiceThread.Execute, Exception, Event:etStartServer");
    }
    // Clears the mark of an earlier requested stop; left set, it would keep this server from being
    // restarted if it later stops by itself.
    stopRequested_ = false;
    // Set before the factory runs, because the new thread may report its status before the factory
    // returns and a later assignment would overwrite that report.
    serverStatus_ = ssStartPending;
    try {
        mainThread_ = factory_([this](IMainServiceThread* t, int32_t s, int32_t r) { SystemStatusEvent(t, s, r); });
    } catch (...) {
        // Nothing was started: stopped again, so that the next start acts.
        serverStatus_ = ssStopped;
        throw;
    }
    // A factory that returns no thread has started nothing, so the status goes back to stopped and
    // the next start can act.
    if (!mainThread_) serverStatus_ = ssStopped;
}

void TMainServiceObject::ProcessStopEvent(const TServiceEventItem& Event)
{
    WriteServiceLog("TServiceThread.Execute, Execute, Event:etStopServer");
    step_ = 1035;
    WriteServiceLog("DC:1035");
    // A requested stop leaves no start scheduled, so later status records carry 0 as the next
    // start time.
    nextStart_ = 0.0;
    if (mainThread_ && serverStatus_ != ssStopped) {
        step_ = 1036;
        WriteServiceLog("DC:1036");
        // Must be set before Terminate: the main thread reports its stop while it winds down, and
        // SystemStatusEvent would otherwise queue a restart.
        stopRequested_ = true;
        mainThread_->Terminate();
        // Waiting first ensures that the thread has finished before its object is destroyed below.
        mainThread_->WaitFor();
        step_ = 1037;
        WriteServiceLog("DC:1037");
        mainThread_.reset();
        step_ = 1038;
        WriteServiceLog("DC:1038");
    }
    if (Event.SubKind == 1) {
        step_ = 1039;
        WriteServiceLog("DC:1039");
        WriteServiceLog("TServiceThread.Execute, Terminate, Event:etStopServer");
        // Ends the event thread as well, after the server is down; from then on SystemStatusEvent
        // schedules no restart.
        thread_->Terminate();
    }
    // The next server reports its initialisation again, also when none ran.
    SetInitialisationReportFlag(true);
}

// Does not set stopRequested_, so it suits a server that has already stopped, or the destructor,
// where the terminated event thread prevents a restart. Calling it with no thread is harmless.
void TMainServiceObject::FreeMainServiceThread()
{
    if (!mainThread_) return;
    mainThread_->Terminate();
    mainThread_->WaitFor();
    mainThread_.reset();
}

// Splits the key at backslashes and requires its first three parts to equal the product root in
// any letter case. The root itself gives an index of 3 and is accepted, its first two parts alone
// give 2 and are not. Any key below the root is accepted as long as its parts are well formed.
bool IsProductRegistryKey(std::string_view Key)
{
    if (!Key.empty() && Key.front() == '\\') Key.remove_prefix(1);
    // The loop splits at backslashes only, so a slash would remain hidden inside one part.
    if (Key.find('/') != std::string_view::npos) return false;
    static constexpr std::string_view root[] = {"software", "quarn solutions", "brenvo"};
    size_t index = 0;
    while (true) {
        const size_t sep = Key.find('\\');
        const std::string_view part = Key.substr(0, sep);
        // Applies at every depth, so a doubled or trailing backslash is refused, and so is a ".."
        // that would lead back out of the root.
        if (part.empty() || part == "." || part == "..") return false;
        if (index < 3) {
            // Comparing lengths first rejects a part that merely begins like the root's and keeps
            // the index below in range.
            if (part.size() != root[index].size()) return false;
            for (size_t i = 0; i < part.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(part[i])) != root[index][i]) return false;
        }
        ++index;
        if (sep == std::string_view::npos) break;
        Key.remove_prefix(sep + 1);
    }
    return index >= 3;
}

// Looks for the word at every position in any letter case. In "CT User Password", 16 characters
// long, the last position tried is 8, and that is where it matches; a name such as "PasswordHint"
// matches at 0.
bool IsSecretValueName(std::string_view Name)
{
    static constexpr std::string_view secret = "password";
    if (Name.size() < secret.size()) return false;
    for (size_t at = 0; at + secret.size() <= Name.size(); ++at) {
        bool match = true;
        for (size_t i = 0; i < secret.size() && match; ++i)
            match = std::tolower(static_cast<unsigned char>(Name[at + i])) == secret[i];
        if (match) return true;
    }
    return false;
}

}  // namespace server
