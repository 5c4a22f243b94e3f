// TClientSessions: the client sessions of the main service thread: a
// connection's session from the connect event to its removal, the logon of
// every client type with its takeover of a session whose client lost its
// connection, the queue membership of the agent's skills, the picture posted
// to a client that has just logged on, the colleague posts, the two halves of
// the logout, the automatic logon of non-IP agents and the device line
// records of a directory number logon.
//
// It fills the request dispatcher's logon and logout rows and its seams
// (Bind), the client protocol server's connect and disconnect events
// (Bind), and the main service thread's logout completion, automatic logon
// and deferred logon hooks (InstallHooks). Routines of other components are
// reached through Seams, which the start-up binds and checks (an empty seam
// does nothing).
//
// Threads: connect and disconnect on the listener's accept thread; logons
// and logouts on the listener's read thread; deferred logons, logout
// completions and the automatic logon on the main service thread.
//
// Lock order, outermost first: the main service thread's logon/logout lock
// (every logon, logout and completion runs under it, the automatic logon
// included), the routing lock (queue joins and leaves, device logon fields),
// the realtime details' lock, one queue's own lock and then its agent or
// operator list lock, the monitored device list's lock; the client
// connection list's lock only inside its own searches and the colleague
// walks; a connection's own lock last and alone. Nothing takes the
// logon/logout lock under the routing lock.
//
// Each logon and logout is answered at most once; a logon or logout that
// raises answers ICDEC_UNKNOWN when it had not answered yet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TRankedMutex.h"
#include "common/SeamMembers.h"
#include "common/model/ClientTypes.h"
#include "common/platform/TDateTime.h"

namespace common {
class IClock;
class TConnectionNode;
}  // namespace common

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class ISessionRouter;
class TDeviceQueueItem;
class TGatewayTransactionObject;
class TICDAgentDetails;
class TICDAgentSkill;
class TICDClientConn;
class TICDMainServiceThread;
class TICDServer;
class TRequestDispatcher;
struct TICDCallItemLog;
struct TLogin;
struct TMainServiceHooks;
struct TRuntimeLoginEvent;
struct TRealtimeQueueAgentHandlingItem;

// Client types of a session.
using common::TClientType;
using enum common::TClientType;

// One device line of the PBX's answer for a directory number.
struct TDeviceLine {
    std::string DeviceName;  // for an IP phone the name built from its MAC address
    std::string DeviceDesc;
    std::string Extension;
    std::string LineIndex;   // decimal text
    std::string PartitionIdentifier;
    std::string PartitionDesc;
    std::string CSSIdentifier;
    std::string CSSDesc;
};

// What the system status post reports of the server's services.
struct TServiceStatusFacts {
    bool Recording = false;
    bool LoggingDatabase = false;
    bool StaticDatabase = false;
    bool PersonContactDatabase = false;  // the contact database type is the person type
    bool ContactDatabase = false;
    int64_t LogDriveFree = 0;            // as last measured
    bool LogDriveAtLeastOneMB = false;
    bool Voice = false;
    bool Calendar = false;
    bool Presence = false;
};

// Routines of the main service thread and of other components that the
// sessions call; each named after the routine it stands for.
struct TSessionSeams {
    std::function<void(TICDClientConn*, TDeviceQueueItem*)> PostDeviceFeatureInformation;
    std::function<void(TICDClientConn*)> EnumerateParkDevices;
    std::function<void(TICDClientConn*)> SendBLFDeviceObject;
    std::function<void(TICDClientConn*)> UpdateRealtimeSubscriptions;
    std::function<void(TICDClientConn*, int32_t flags)> BroadcastDP;
    std::function<void(TRealtimeQueueAgentHandlingItem*)> SendRealtimeAgentQueueStats;
    std::function<void(TICDClientConn*)> RemoveAllTappedDeviceLinksFromClient;
    std::function<void(TICDClientConn*)> RemoveAllTappedAgentLinksFromClient;
    std::function<void(TICDClientConn*)> RemoveAllTappedQueueLinksFromClient;
    // One service status record to the client (name, status byte, reason).
    std::function<void(TICDClientConn*, const std::string& service, uint8_t status, int64_t reason)>
        BroadcastServiceStatus;
    std::function<void(TICDClientConn*)> SendPendingGatewayTransactions;
    // The gateway transaction store (nullptr: none).
    std::function<TGatewayTransactionObject*()> GatewayTransactions;
    // The service facts of the system status post; unset: the CT link's
    // state, the voice client's state, everything else down.
    std::function<TServiceStatusFacts()> ServiceStatus;
    // The PBX's device lines of a directory number (the deferred logon's
    // look-up); unset: none are found.
    std::function<std::vector<TDeviceLine>(const std::string& directoryNumber)> GetLinesByDN;

    // Every seam, for the start-up check.
    TSeamMembers Members() const
    {
        return {
            BRENVO_SEAM(PostDeviceFeatureInformation),
            BRENVO_SEAM(EnumerateParkDevices),
            BRENVO_SEAM(SendBLFDeviceObject),
            BRENVO_SEAM(UpdateRealtimeSubscriptions),
            BRENVO_SEAM(BroadcastDP),
            BRENVO_SEAM(SendRealtimeAgentQueueStats),
            BRENVO_SEAM(RemoveAllTappedDeviceLinksFromClient),
            BRENVO_SEAM(RemoveAllTappedAgentLinksFromClient),
            BRENVO_SEAM(RemoveAllTappedQueueLinksFromClient),
            BRENVO_SEAM(BroadcastServiceStatus),
            BRENVO_SEAM(SendPendingGatewayTransactions),
            BRENVO_SEAM(GatewayTransactions),
            BRENVO_SEAM(ServiceStatus),
            BRENVO_SEAM(GetLinesByDN),
        };
    }
};

class TClientSessions {
public:
    // None owned; all must outlive this object.
    TClientSessions(TICDMainServiceThread& thread, TICDServer& server, ISessionRouter& router);
    ~TClientSessions();
    TClientSessions(const TClientSessions&) = delete;
    TClientSessions& operator=(const TClientSessions&) = delete;

    // The server's connect and disconnect events, the dispatcher's logon and
    // logout rows and its CT link, runtime event and lock seams.
    void Bind(TRequestDispatcher& dispatcher);
    // The logout completion, automatic logon and deferred logon hooks.
    void InstallHooks(TMainServiceHooks& hooks);
    // The running server's set-up: the client protocol server's links to the
    // thread's configuration and realtime state, the connection list's
    // deferred destroys on the calling thread's loop, the thread's hooks.
    void Attach();

    TSessionSeams Seams;
    // Main-process trace lines; unset: the thread's main trace while it is on.
    std::function<void(const std::string&)> OnTrace;
    // One error file record (code, sub-code, description, information);
    // unset: the run-error log.
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> OnRunError;
    // An agent event row; unset: the databases' journal while "Database
    // Updates" is on.
    std::function<void(std::unique_ptr<TICDCallItemLog>)> WriteAgentEvent;
    // The hooks above, for the start-up check: each has its own fallback.
    TSeamMembers HookMembers() const
    {
        return {
            BRENVO_OPTIONAL_SEAM(OnTrace, "fallback"),
            BRENVO_OPTIONAL_SEAM(OnRunError, "fallback"),
            BRENVO_OPTIONAL_SEAM(WriteAgentEvent, "fallback"),
        };
    }
    // The clock of logon and logout times (nullptr: the process clock).
    common::IClock* Clock = nullptr;

    // --- connect, disconnect, logon ---
    void ClientConnectEvent(common::TConnectionNode* node, TICDClientConn*& connection);
    void ClientDisconnectEvent(TICDClientConn* connection);
    // -1 when logged on, else the refusal's error code. The login name is
    // upper-cased in place.
    int32_t ClientLogonEvent(TICDClientConn* connection, int32_t invokeId, uint16_t instigator,
                             std::string& loginName, const std::string& password, uint8_t remoteProcessing,
                             const std::string& extension, const std::string& macAddress, int32_t phoneType,
                             bool deferred);
    // Takeover of the agent's existing session E by the logon on N.
    bool ClientLogonIdentityValidate(TICDClientConn* N, TICDClientConn* E, int32_t invokeId, uint16_t instigator,
                                     int32_t phoneType, const std::string& extension, const std::string& password,
                                     uint8_t remoteProcessing, int32_t& errorCode);

    // --- queue membership ---
    void ICDAgentSetupQueuesEvent(TICDClientConn* connection, TICDAgentDetails* agent);
    void SetupClientSkill(TICDClientConn* connection, TICDAgentSkill* skill, uint16_t instigator, bool broadcast);
    // A logged-on agent's level in a skill changed: its place in each queue
    // of the skill, a realtime item for the new level, record 7 (amended).
    void ChangeClientSkillLevel(TICDClientConn* connection, TICDAgentSkill* skill);
    // A logged-on agent loses a skill: its entries of the skill leave its
    // monitored queues and the routing queues, with the realtime items
    // closed, the queue history rows and record 7 (deleted).
    void RemoveClientSkill(TICDClientConn* connection, TICDAgentSkill* skill);

    // --- information posted to a client ---
    void ICDPostNotReadyReasonCodes(TICDClientConn* connection);
    void ICDPostAgentQueueInfo(TICDClientConn* connection, uint16_t instigator);
    void ICDPostActiveQueueInfo(TICDClientConn* connection);
    void ICDPostAgentHotDeskingDetails(TICDClientConn* connection);
    void ICDPostAgentColleagueInfo(TICDClientConn* connection);
    void ICDPostAgentForwardingInfo(TICDClientConn* connection);
    void PostSystemStatusInfo(TICDClientConn* connection);
    // Record 93 of the device, its header left for the sender.
    static void FillDeviceStatus(std::string& record, TDeviceQueueItem* device);

    // --- colleague posts ---
    void ICDPostAgentColleagueLogoutInfo(TICDClientConn* subject);
    void ICDPostAgentColleagueAvailableInfo(TICDClientConn* subject, bool available);

    // --- logout ---
    void ClientLogoutEvent(TICDClientConn* connection, int32_t invokeId, uint16_t instigator);
    void ClientLogoutCompletion(TICDClientConn* connection, uint16_t instigator, common::TDateTime time);
    void SendAgentLogoutToTappingClients(TICDClientConn* connection);
    // The logout of a ctOther connection: the supervisor or wallboard
    // connection it is linked to goes with it. Holds the logon and logout
    // lock throughout (re-entered by the linked connection's logout).
    void LogoutOthers(TICDClientConn* connection, int32_t invokeId, uint16_t instigator);
    // The clients tapping the agent that logged on hear of it: the logon
    // record each, then one block of its device, state and queues.
    void PostTappedAgentLoginInfo(TICDClientConn* connection);

    // --- automatic and deferred logon ---
    void AutomaticAgentLogon();
    // The deferred logon of a local agent or operator (the main service
    // thread's rteLogin event); frees the copy.
    void ProcessDeferredLogin(TLogin* login, TICDClientConn* connection, int32_t invokeId);

    // --- device lines of a directory number logon ---
    void SendMacAddressesInfo(const std::string& directoryNumber, const std::vector<TDeviceLine>& lines,
                              TICDClientConn* connection);
    void SetDVNDirNoInfo(const std::string& directoryNumber, const std::string& deviceName,
                         TICDClientConn* connection, const std::vector<TDeviceLine>* lines);

private:
    common::TDateTime Now() const;
    // The main service thread's logon/logout lock.
    TLogonLogoutMutex& LogonLock();
    // Files a deferred logon (a TLogin, freed by the event) with the runtime events.
    void AddDeferredLogon(void* login, TICDClientConn* connection, int32_t invokeId, common::TDateTime due);
    // A logon the dispatcher defers: refused at once when its login name or
    // password is wrong; otherwise filed, holding one use of the connection
    // (ProcessDeferredLogin lets it go) so that a disconnect meanwhile cannot
    // free it.
    void DeferLogon(TRuntimeLoginEvent event);
    bool Tracing() const;
    // True when the logon would be refused before its device is looked at
    // (already on, no such login, wrong password).
    bool CredentialsRefused(TICDClientConn* connection, const std::string& loginName, const std::string& password);
    void Trace(std::initializer_list<std::string_view> fields);
    void RunError(const std::string& code, const std::string& subCode, const std::string& description,
                  const std::string& information);
    static std::string Information(TICDClientConn* connection);
    void Answer(TICDClientConn* connection, int32_t invokeId, int32_t code, bool& answered);
    void Refuse(TICDClientConn* connection, int32_t invokeId, int32_t code, bool& answered);
    void AgentRow(TICDClientConn* connection, const char* event, common::TDateTime time, bool withExtension,
                  const char* queueStatus, const char* reason);
    void QueueStatusRows(TICDClientConn* connection, common::TDateTime time, bool withExtension,
                         const char* queueStatus, const char* reason);
    bool DatabaseUpdatesOn() const;
    bool HeadsetAsHandset() const;
    bool ClearCallsOnLogin() const;
    int32_t SecurityLevel() const;
    bool IsInternalNumber(const std::string& number) const;
    bool ExtensionInUse(const std::string& extension);
    // One logon in progress: where it got to and what it answered.
    struct TLogonAttempt {
        TICDClientConn* connection = nullptr;
        int32_t invokeId = 0;
        int32_t result = -1;
        int32_t step = 0;
        bool answered = false;
        std::string extension, TN;
    };
    // Refuses the logon with code once; the code.
    int32_t RefuseLogon(TLogonAttempt& a, int32_t code);
    // The logon's device for an agent or operator: checked, claimed and
    // put on the connection. Empty when the logon goes on; else what
    // ClientLogonEvent returns.
    std::optional<int32_t> ClaimLogonDevice(TLogonAttempt& a, TICDAgentDetails* agent, uint8_t remoteProcessing,
                                            const std::string& macAddress, int32_t phoneType, bool deferred);
    // The logon's set-up by client type (step 14).
    void SetUpSession(TICDClientConn* connection, TICDAgentDetails* agent, uint16_t instigator,
                      common::TDateTime logonTime);
    void AskForQueuedCalls(TICDClientConn* connection);
    // The monitored queue entries leave their routing queues; the device is
    // released. Under the realtime lock.
    void LeaveQueues(TICDClientConn* connection);
    // A hot-desk agent's personal queue delivers to `device` (nullptr: to
    // nobody, at the logout) and its realtime delivery item is active while
    // it does.
    void SetPersonalQueueDevice(TICDAgentDetails* agent, TDeviceQueueItem* device);
    void FinishLogout(TICDClientConn* connection, bool clearAgent);
    void TappedLinks(TICDClientConn* connection);
    void Post(const char* name, const char* code, TICDClientConn* connection, const std::function<void()>& body);
    void ColleagueWalk(TICDClientConn* subject, const std::string& record, const char* tag, const char* subCode);

    TICDMainServiceThread& thread_;
    TICDServer& server_;
    ISessionRouter& router_;
    // The dispatcher's count of a deferred logon's outcome (bound by Bind):
    // -1 logged on, else the refusal's code.
    std::function<void(TICDClientConn* connection, const std::string& loginName, int32_t code)> deferredOutcome_;
};

}  // namespace server
