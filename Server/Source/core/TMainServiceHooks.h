// TMainServiceHooks: the main service thread's calls into components that
// live in other folders of the server (router, client protocol server, voice,
// calendar and presence clients, recording, PBX SOAP, realtime broadcasts,
// client sessions). Each hook is named after the routine it stands for; an
// empty hook does nothing (a routine that answers gives the neutral answer
// noted beside it). The component's code fills its hooks when it creates
// itself; tests fill them with recorders.
//
// Each hook runs on the thread that the comment names, with no lock of the
// main service thread held except where the runtime event says so (the
// main-loop lock always; the realtime lock for broadcasts; the logon/logout
// lock for logout completion).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TPresenceEventRequest.h"
#include "common/SeamMembers.h"
#include "common/platform/TDateTime.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TICDClientConn;
class TICDMainServiceThread;

// The categories whose output belongs to another component; ApplyLogSwitches
// connects (true) or disconnects (false) each through SwitchComponentLog.
enum class TLogCategory { Router, CTIFeed, Messaging, Recording, Communications, Calendar, Presence };

struct TMainServiceHooks {
    using TStep = std::function<void(TICDMainServiceThread&)>;

    // --- start-up steps ---
    TStep CreateRouter;                 // step 1030, main service thread
    TStep CreateClientProtocolServer;   // step 1040, application thread
    // Step 1045, application thread; empty: InitialiseRecordingInterface.
    TStep InitialiseCallRecording;
    TStep InitialiseVoiceErrorLog;      // step 1060, application thread
    // Step 1070, main service thread: everything of the system
    // initialisation after the log switches have been applied.
    TStep InitializeSystem;
    TStep StartVoiceServerClient;       // step 1080, application thread
    TStep StartCalendarClient;          // step 1090, application thread
    TStep StartPresenceManager;         // step 1095, main service thread

    // --- shutdown steps ---
    TStep ShutdownVoiceServerClient;    // application thread
    TStep StopCalendarClient;           // application thread
    TStep StopZelk;                     // step 1589, main service thread
    TStep ShutdownPresenceManager;      // step 1590, main service thread
    // Main service thread, before the databases object is freed: router,
    // client protocol server, call and agent history.
    TStep ShutdownComponents;
    // Main service thread, after the databases object and the recording
    // environment are freed. Optional: the component shutdown already saves
    // the gateway transactions.
    TStep ShutdownRemainingComponents;
    TStep WriteRecoveryControlFlag;     // application thread
    TStep ReleaseVoiceServerClient;     // application thread
    TStep CloseVoiceErrorLog;           // application thread

    // --- log switches (main service or application thread) ---
    std::function<void(TLogCategory category, bool connect)> SwitchComponentLog;

    // Sends the service status record to every logged-on client (service
    // name, status); any thread.
    std::function<void(const std::string& service, int32_t status)> BroadcastServiceStatus;
    // The same with the record's reason value (the free space of the
    // logging database's drive); unset: the one above, without a reason.
    std::function<void(const std::string& service, int32_t status, int64_t reason)> BroadcastServiceStatusReason;
    // The clients that tap the whole CT link (the list has its own lock);
    // empty or nullptr while the device broadcasts do not exist. Filled and
    // cleared on the main service thread while no report runs.
    std::function<TGenericPointerList<TICDClientConn>*()> CTLinkTappers;
    // The client protocol server's socket server writes its own connection
    // report to its debug output (the connection report's first step); unset
    // while there is no client protocol server. Any thread.
    std::function<void()> ClientServerOutput;
    // The client protocol server makes the client objects of the connections
    // that have sent nothing yet (TICDServer::MakeIdleClients), for the
    // connection report; unset while there is no client protocol server. Any
    // thread, not with the client list's lock held.
    std::function<void()> MakeIdleClients;
    // The status text of one client connection for the connection report
    // (the client protocol server's connection status text); unset while
    // there is no client protocol server. Called under the connection's
    // lock.
    std::function<std::string(TICDClientConn* connection)> CommsStatusText;

    // --- answers to a client's request (client protocol server; called on
    // the recording thread) ---
    // True while the connection is connected and logged on.
    std::function<bool(TICDClientConn* connection)> ClientLoggedOn;
    std::function<void(TICDClientConn* connection, int32_t invokeId)> ConfirmRequest;
    std::function<void(TICDClientConn* connection, int32_t invokeId, int32_t errorCode)> FailRequest;

    // Starts a stopped voice server client again (the service port's
    // registry commit after a change of the voice server's name or port, a
    // client's voice server notification request); any thread. The flag
    // starts a client that has not started yet as well.
    std::function<void(bool notStartedToo)> RestartVoiceServerClient;

    // --- runtime event work (main service thread) ---
    std::function<void()> SendStatusStatisticsBroadcast;
    std::function<void()> ResetDeviceStatusInformation;
    std::function<void()> BroadcastDeviceStatusChanges;
    std::function<void()> SendAgentWallboardBroadcast;
    std::function<void()> BroadcastOperatorWallboard;
    std::function<void()> SendWallboardBroadcast;
    std::function<void()> SendFullStatisticsBroadcast;
    std::function<void()> PrepareSystemStatusBroadcast;
    std::function<void()> SummaryRefresh;
    // The start of the queue's next business-hours period (the queue also
    // switches between in and out of hours); empty: the event is re-armed a
    // minute later.
    std::function<common::TDateTime(void* queue)> NextBusinessHoursPeriod;
    std::function<void(void* connection, int32_t value, common::TDateTime due)> ClientLogoutCompletion;
    std::function<void()> GetSystemStatus;
    std::function<void()> AutomaticAgentLogon;
    std::function<void(TPresenceEventRequest& request)> ProcessPresenceEvent;
    std::function<void(void* request, void* connection, int32_t invokeId)> ProcessDeferredLogin;
    // The PBX SOAP client takes a changed connection property of an external
    // source (name, data); client protocol read thread.
    std::function<void(const std::string& name, const std::string& data)> SetZelkConnectionProperty;
    // The presence manager's entries for the configuration handlers (any
    // thread): a presence runtime event (kind, reference, deleted); a contact
    // status's automatic redirect worked out again (deleted: taken away);
    // the redirects that pointed at the old voicemail destination.
    std::function<void(uint8_t kind, const std::string& reference, bool deleted)> CreatePresenceEvent;
    std::function<void(const std::string& contactStatusRef, bool deleted)> ProcessPresenceAutoRedirect;
    std::function<void(const std::string& oldDestination)> ReapplyPresenceRedirects;
    // The change notice of a contact status the presence manager changed
    // (reference, contact; 1 add, 2 modify, 3 delete).
    std::function<void(const std::string& contactStatusRef, const std::string& contactRef, uint16_t kind)>
        ContactStatusChanged;
    // Once per main-loop pass (main service thread): the outside presence
    // status manager raises the events it has queued.
    std::function<void()> DispatchPresenceEvents;

    // The calendar client's side of a contact's mailbox address (the
    // configuration handlers; any thread): an address given to a contact
    // (its header record, the address lower-cased and trimmed) joins the
    // mailbox list linked to its calendar profile; an address no contact
    // has any more leaves it. Empty: the handlers change the list directly.
    std::function<void(TICDMainServiceThread& thread, const std::string& contactRecord, const std::string& address)>
        AmendCalendarMailbox;
    std::function<void(TICDMainServiceThread& thread, const std::string& address)> DeleteCalendarMailbox;

    // Ends the start-up: checks every hook and seam of the server (step 1099,
    // main service thread); a needed one left empty stops the start.
    TStep CheckStartup;

    // Every hook, for the start-up check; the optional ones with the reason
    // they may stay empty.
    TSeamMembers Members() const
    {
        return {
            BRENVO_SEAM(CreateRouter),
            BRENVO_SEAM(CreateClientProtocolServer),
            BRENVO_OPTIONAL_SEAM(InitialiseCallRecording, "fallback"),
            BRENVO_SEAM(InitialiseVoiceErrorLog),
            BRENVO_SEAM(InitializeSystem),
            BRENVO_SEAM(StartVoiceServerClient),
            BRENVO_SEAM(StartCalendarClient),
            BRENVO_SEAM(StartPresenceManager),
            BRENVO_SEAM(ShutdownVoiceServerClient),
            BRENVO_SEAM(StopCalendarClient),
            BRENVO_SEAM(StopZelk),
            BRENVO_SEAM(ShutdownPresenceManager),
            BRENVO_SEAM(ShutdownComponents),
            BRENVO_OPTIONAL_SEAM(ShutdownRemainingComponents, "unneeded"),
            BRENVO_SEAM(WriteRecoveryControlFlag),
            BRENVO_SEAM(ReleaseVoiceServerClient),
            BRENVO_SEAM(CloseVoiceErrorLog),
            BRENVO_SEAM(SwitchComponentLog),
            BRENVO_SEAM(BroadcastServiceStatus),
            BRENVO_OPTIONAL_SEAM(BroadcastServiceStatusReason, "fallback"),
            BRENVO_SEAM(CTLinkTappers),
            BRENVO_SEAM(ClientServerOutput),
            BRENVO_SEAM(MakeIdleClients),
            BRENVO_SEAM(CommsStatusText),
            BRENVO_SEAM(ClientLoggedOn),
            BRENVO_SEAM(ConfirmRequest),
            BRENVO_SEAM(FailRequest),
            BRENVO_SEAM(RestartVoiceServerClient),
            BRENVO_SEAM(SendStatusStatisticsBroadcast),
            BRENVO_SEAM(ResetDeviceStatusInformation),
            BRENVO_SEAM(BroadcastDeviceStatusChanges),
            BRENVO_SEAM(SendAgentWallboardBroadcast),
            BRENVO_SEAM(BroadcastOperatorWallboard),
            BRENVO_SEAM(SendWallboardBroadcast),
            BRENVO_SEAM(SendFullStatisticsBroadcast),
            BRENVO_SEAM(PrepareSystemStatusBroadcast),
            BRENVO_SEAM(SummaryRefresh),
            BRENVO_OPTIONAL_SEAM(NextBusinessHoursPeriod, "fallback"),
            BRENVO_SEAM(ClientLogoutCompletion),
            BRENVO_SEAM(GetSystemStatus),
            BRENVO_SEAM(AutomaticAgentLogon),
            BRENVO_SEAM(ProcessPresenceEvent),
            BRENVO_SEAM(ProcessDeferredLogin),
            BRENVO_SEAM(SetZelkConnectionProperty),
            BRENVO_SEAM(CreatePresenceEvent),
            BRENVO_SEAM(ProcessPresenceAutoRedirect),
            BRENVO_SEAM(ReapplyPresenceRedirects),
            BRENVO_SEAM(ContactStatusChanged),
            BRENVO_SEAM(DispatchPresenceEvents),
            BRENVO_OPTIONAL_SEAM(AmendCalendarMailbox, "fallback"),
            BRENVO_OPTIONAL_SEAM(DeleteCalendarMailbox, "fallback"),
            BRENVO_SEAM(CheckStartup),
        };
    }
};

}  // namespace server
