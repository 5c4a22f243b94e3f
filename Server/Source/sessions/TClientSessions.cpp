/*
 * Opens and closes client sessions, logs on the non-IP agents and supplies the answer, trace,
 * error and agent row helpers used along the way. A connect puts a new session in the realtime
 * connection list. A disconnect takes the logon/logout lock and then, by login state, logs the
 * session out, deletes it or only marks it disconnected. The automatic logon uses the same
 * ClientLogonEvent as a client's logon, but with a session that has no link and joins the list
 * only on success. Attach has to run once the thread's static and realtime details exist, since it
 * hands out plain pointers to them.
 */
#include "Server/Source/sessions/TClientSessions.h"

#include <algorithm>
#include <cctype>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/model/TLockHold.h"
#include "common/protocol/AgentRecords.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

// The dispatcher posts deferred logons with its own copy of the event type.
static_assert(TRuntimeLoginEvent::LoginEventType == rteLogin);

using common::QuotedFields;
using namespace sessions;

TClientSessions::TClientSessions(TICDMainServiceThread& thread, TICDServer& server, ISessionRouter& router)
    : thread_(thread), server_(server), router_(router)
{
}

TClientSessions::~TClientSessions() = default;

void TClientSessions::Attach()
{
    server_.Configuration = thread_.StaticDetails.get();
    server_.RealtimeDetails = thread_.RealtimeDetails.get();
    thread_.RealtimeDetails->ClientConnections->AllocateHandle();
    // The list's reports go to the main trace while it is switched on.
    thread_.RealtimeDetails->ClientConnections->OnLog = [&thread = thread_](TICDClientConnList&, const std::string& text) {
        // The callback captures the thread and not this object, so it depends only on the thread's
        // lifetime.
        thread.TraceMain(text);
    };
    InstallHooks(thread_.Hooks);
}

TLogonLogoutMutex& TClientSessions::LogonLock() { return thread_.LogonLogoutLock; }

// The timer item carries the logon in three untyped roles: EventObject is the login, EventData the
// connection and EventValue the invoke id. The rteLogin handler has to read them back in the same
// roles, so a change here needs the matching change there.
void TClientSessions::AddDeferredLogon(void* login, TICDClientConn* connection, int32_t invokeId,
                                       common::TDateTime due)
{
    auto item = std::make_unique<TRuntimeTimerEventItem>(rteLogin);
    item->DueTime = due;
    item->EventObject = login;
    item->EventData = connection;
    item->EventValue = invokeId;
    thread_.RuntimeEvents().Add(std::move(item));
}

// --- small helpers ---------------------------------------------------------

common::TDateTime TClientSessions::Now() const { return Clock != nullptr ? Clock->Now() : common::Now(); }

// A bound OnTrace counts as tracing even while the thread's main trace is switched off.
bool TClientSessions::Tracing() const { return static_cast<bool>(OnTrace) || thread_.MainTrace.load(); }

void TClientSessions::Trace(std::initializer_list<std::string_view> fields)
{
    // Leaves before the quoted line is built. The field strings themselves were already made by
    // the caller, so a costly field still needs its own check of Tracing.
    if (!Tracing()) return;
    const std::string text = QuotedFields(fields);
    if (OnTrace) common::FireEvent(OnTrace, text);
    else thread_.TraceMain(text);
}

void TClientSessions::RunError(const std::string& code, const std::string& subCode, const std::string& description,
                               const std::string& information)
{
    if (OnRunError) common::FireEvent(OnRunError, code, subCode, description, information);
    else WriteRunErrorLog(code, subCode, description, information);
}

std::string TClientSessions::Information(TICDClientConn* connection)
{
    if (connection == nullptr) return std::string();
    return connection->HostName.str() + "," + connection->IPAddress.str() + "," + std::to_string(connection->Port);
}

// A negative code confirms the request and any other code fails it: -1 sends a confirmation, 5 a
// failure with code 5. Nothing is sent for invoke id 0, which the automatic logon and the logout
// after a disconnect pass because no client request is behind them, nor to a session that is no
// longer connected.
void TClientSessions::Answer(TICDClientConn* connection, int32_t invokeId, int32_t code, bool& answered)
{
    if (answered || invokeId == 0 || !IsConnected(connection)) return;
    // Set before sending, so that if the send raises, a later error path using the same flag does
    // not answer a second time.
    answered = true;
    if (code < 0) server_.ConfirmRequest(connection, invokeId);
    else server_.FailRequest(connection, invokeId, static_cast<uint16_t>(code));
}

void TClientSessions::Refuse(TICDClientConn* connection, int32_t invokeId, int32_t code, bool& answered)
{
    // The request stops being pending before its answer leaves: a client
    // that sends its next logon on the answer (a deferred logon decided off
    // the read thread) would otherwise find this one still under way.
    server_.ClearPendingRequest(connection);
    // The pending request has been cleared by now even where this sends nothing, as with invoke id
    // 0 or a lost connection.
    Answer(connection, invokeId, code, answered);
}

bool TClientSessions::DatabaseUpdatesOn() const { return thread_.DatabaseUpdates.load(); }

bool TClientSessions::HeadsetAsHandset() const
{
    // Without static details or configuration details the option reads as off; ClearCallsOnLogin
    // does the same.
    const auto* cfg = thread_.StaticDetails ? thread_.StaticDetails->CfgDetails.get() : nullptr;
    return cfg != nullptr && cfg->DefaultHeadsetOperationAsHandset;
}

bool TClientSessions::ClearCallsOnLogin() const
{
    const auto* cfg = thread_.StaticDetails ? thread_.StaticDetails->CfgDetails.get() : nullptr;
    return cfg != nullptr && cfg->ClearCallsOnClientLogin;
}

int32_t TClientSessions::SecurityLevel() const
{
    return thread_.StaticDetails ? thread_.StaticDetails->Security_Level : 0;
}

// Any letter makes the number internal at once; otherwise its digits are counted and other
// characters ignored. With a limit of 4, "4001" and "40-01" are internal and "01632960021", with
// 11 digits, is not. An empty number has 0 digits and passes any limit from 0 up. Without static
// details the limit is 0, so a number without letters that has a digit is external.
bool TClientSessions::IsInternalNumber(const std::string& number) const
{
    int32_t digits = 0;
    for (const char c : number) {
        if (std::isalpha(static_cast<unsigned char>(c))) return true;
        if (std::isdigit(static_cast<unsigned char>(c))) ++digits;
    }
    const int32_t count = thread_.StaticDetails ? thread_.StaticDetails->Max_Int_Device_Digit_Size : 0;
    return digits <= count;
}

bool TClientSessions::ExtensionInUse(const std::string& extension)
{
    try {
        return thread_.RealtimeDetails->ClientConnections->IsExtensionInUse(extension);
    } catch (...) {
        return true;  // a failed search keeps the extension for the session that may have it
    }
}

void TClientSessions::AgentRow(TICDClientConn* connection, const char* event, common::TDateTime time,
                               bool withExtension, const char* queueStatus, const char* reason)
{
    // A row needs somewhere to go: the hook, which is used even with database updates off, or the
    // databases with updates on. Leaving here also means that a row nobody takes uses up no record
    // number.
    if (!WriteAgentEvent && !(DatabaseUpdatesOn() && thread_.Databases)) return;
    auto log = std::make_unique<TICDCallItemLog>();
    if (thread_.StaticDetails && thread_.StaticDetails->TransactionIndexes)
        log->AgentRecordNo = thread_.StaticDetails->TransactionIndexes->NextAgentDetails001Index();
    log->Agent_Unique_Ref = AgentRef(connection);
    log->AgentEvent = event;
    log->EventTime = time;
    if (withExtension) log->Extension = connection->Extension.str();
    log->ReasonType = queueStatus;
    log->ReasonUniqueRef = reason;
    log->IPAddress = connection->IPAddress.str();
    log->Session_ID = connection->SessionID.str();
    log->AgentCategory = connection->AgentCategory.str();
    log->Connection = connection;
    if (WriteAgentEvent) common::FireEvent(WriteAgentEvent, std::move(log));
    else thread_.Databases->PAILUpdate(std::move(log));
}

void TClientSessions::QueueStatusRows(TICDClientConn* connection, common::TDateTime time, bool withExtension,
                                      const char* queueStatus, const char* reason)
{
    TICDClientQueueList& queues = connection->MonitoredQueues;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDClientQueueItem* entry = queues.GetObjectAt(i);
        // Entries with status 0 get no row, so statuses 0, 1 and 2 give two QSTAT rows, both with
        // the caller's time.
        if (entry != nullptr && entry->Status != 0) AgentRow(connection, "QSTAT", time, withExtension, queueStatus, reason);
    }
}

// --- connect and disconnect ------------------------------------------------

void TClientSessions::ClientConnectEvent(common::TConnectionNode* node, TICDClientConn*& connection)
{
    // Cleared first so that the caller gets nullptr, and not an old pointer, if anything below
    // raises.
    connection = nullptr;
    try {
        // The server keeps its own link table; the node is also the
        // connection's, so that a takeover can move it to the session.
        auto created = std::make_unique<TICDClientConn>(node);
        created->Connected = true;
        created->IPAddress = server_.CandidateAddress();
        created->HostName = server_.CandidateHostName();
        created->Port = server_.CandidatePort();
        TICDClientConn* raw = created.get();
        // Built before the session is moved into the list, so the trace after Add does not have to
        // read the connection.
        const std::string address = IPPort(raw);
        connection = thread_.RealtimeDetails->ClientConnections->Add(std::move(created));
        Trace({"ClientConnectEvent.Connect", "IP:" + address, "SID:"});
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"CommsConnectNotifyEvent", "Exception", message});
        // Information() cannot serve here, as the failure may have come before there was a
        // connection; the details are read from the server's candidate again.
        RunError("1056", "0", message,
                 server_.CandidateHostName() + "," + server_.CandidateAddress() + "," +
                     std::to_string(server_.CandidatePort()));
    }
}

void TClientSessions::ClientDisconnectEvent(TICDClientConn* connection)
{
    if (connection == nullptr) return;
    // The last step reached, written to the trace as "DC:" and to the error record as its
    // sub-code. An exception from ClientLogoutEvent, for example, is reported with 1310.
    int32_t step = 1000;
    try {
        Trace({"ClientDisconnectEvent.Disconnect", "IP:" + IPPort(connection), "SID:" + connection->SessionID});
        step = 1200;
        // Taken before the login state is read, so that no logon or logout can change the state
        // between choosing the case and acting on it.
        std::scoped_lock logon(thread_.LogonLogoutLock);
        switch (LoginStateOf(connection)) {
        case clfLoggedIn:
            step = 1300;
            {
                TLockHold connectionHold(*connection);
                // Cleared before the logout so that Answer sees a lost client. The inner block
                // ends the hold first, because the logout takes other locks and a connection's own
                // lock must be the last one taken.
                connection->Connected = false;
            }
            step = 1310;
            ClientLogoutEvent(connection, 0, ICDIT_SYSTEM);
            step = 1315;
            break;
        case clfLoggedOut: {
            step = 1400;
            TLockHold connectionHold2(*connection);
            connection->Connected = false;
            // Asked under the same hold that cleared the flag. A connection still in use, for
            // instance by a filed deferred logon, stays in the list.
            const bool remove = connection->CanRemove();
            // The lock has to be let go before Delete, which takes the connection out of the list
            // and may free the object that the lock belongs to.
            connectionHold2.Release();
            step = 1440;
            if (remove) {
                step = 1450;
                thread_.RealtimeDetails->ClientConnections->Delete(connection);
            }
            step = 1490;
            break;
        }
        case clfLoggedOutTidyUp:
            step = 1500;
            {
                TLockHold connectionHold3(*connection);
                // Only the flag changes in this state: no second logout is started and the
                // connection is not deleted here.
                connection->Connected = false;
            }
            step = 1590;
            break;
        }
        step = 1900;
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"CommsDisconnectNE", "Exception", message, "DC:" + std::to_string(step)});
        RunError("1055", std::to_string(step), message, Information(connection));
    }
}

// --- automatic and deferred logon -------------------------------------------

void TClientSessions::AutomaticAgentLogon()
{
    try {
        TICDAgentList& agents = *thread_.StaticDetails->AgentList;
        for (int i = 0; i < agents.Count(); ++i) {
            TICDAgentDetails* agent = agents.Items(i);
            // Both fields must match; other agents log on through their own clients.
            if (agent == nullptr || !(agent->Login_Type == "AGT") || !(agent->External_Prefix == "LOCALNONIPAGENT"))
                continue;
            const std::string reference = agent->Agent_Unique_Ref.str();
            const std::string name = agent->Login_Name.str();
            const std::string number = agent->Remote_Number.str();
            Trace({"AutomaticAgentLogon", "Request", "AR:" + reference, "AN:" + name, "Ext:" + number});
            // There is no client link behind this session, hence the null node and Connected
            // false; nothing is ever sent to it as an answer.
            auto session = std::make_unique<TICDClientConn>(nullptr);
            session->Connected = false;
            session->ClientType = ctAgent;
            // A separate copy, because ClientLogonEvent upper-cases the login name in place while
            // the traces below keep the name as configured.
            std::string loginName = name;
            int32_t result = 0;
            {
                // Taken around each logon so that it cannot interleave with a
                // client's logon or logout of the same agent.
                std::scoped_lock logon(thread_.LogonLogoutLock);
                // The agent's remote number stands in as the extension, with no MAC address and
                // invoke id 0.
                result = ClientLogonEvent(session.get(), 0, ICDIT_SYSTEM, loginName, agent->Password.str(), 0,
                                          number, std::string(), 1, false);
                // Only a logged-on session is handed to the list. After a refusal the unique_ptr
                // still owns it and frees it at the end of this pass of the loop.
                if (result == -1) {
                    TICDClientConn* added = thread_.RealtimeDetails->ClientConnections->Add(std::move(session));
                    // Uses the pointer the list returned, since the session was moved from. The
                    // logon/logout lock is still held, so no logout can come between the logon and
                    // the ready request.
                    if (added != nullptr) router_.AgentReady(added->DeviceItem);
                }
            }
            if (result != -1)
                Trace({"AutomaticAgentLogon", "Rejected", "AR:" + reference, "AN:" + name, "Ext:" + number,
                       "ErrorCode:" + std::to_string(result)});
        }
    } catch (...) {
        // The try block surrounds the whole loop, so an exception ends the run and the agents
        // after it are not tried. A refusal is only traced, and the loop goes on.
        const std::string message = common::CurrentExceptionText();
        Trace({"AutomaticAgentLogon", "Exception", message});
        RunError("5093", "0", message, std::string());
    }
}

// --- tapping clients --------------------------------------------------------

void TClientSessions::SendAgentLogoutToTappingClients(TICDClientConn* connection)
{
    // Works from the agent on the connection, so in a logout it has to run before the agent is
    // detached; without one, nobody is told.
    TICDAgentDetails* agent = connection != nullptr ? connection->Agent : nullptr;
    if (agent == nullptr) return;
    auto& tappers = agent->TappingConnections;
    {
        // Held over the whole walk, sends included, so that the count and the indexes stay valid
        // while the records go out.
        TLockHold tappersHold(tappers);
        for (int i = 0; i < tappers.Count(); ++i) {
            TICDClientConn* tapper = tappers.GetPointerAt(i);
            if (tapper != nullptr)
                server_.SendAgentLogonRecord(tapper, agent, common::artAgentLogoff, ICDIT_SYSTEM, false);
        }
    }
}

}  // namespace server
