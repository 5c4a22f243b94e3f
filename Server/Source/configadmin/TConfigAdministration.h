// TConfigAdministration: the amend and delete requests of the configuration
// while the server runs, and the change notice (record 233) that tells the
// logged-on clients of each change. It holds the state every record family
// shares and routes: each family is a handler object of its own header (a
// TConfigAdministrationFrame built on that state), which fills the
// dispatcher's rows of its requests. What is left here is that state, the
// routing (the dispatcher's rows, and the entries the start-up, the main
// service thread and the sessions call, handed to their handler: the
// broadcasts, the service registration's settings and release) and the
// change notice, which is the frame's.
//
// File map (TConfigAdministration*.cpp/.h, the class in brackets, unless
// named otherwise):
//   The frame and the change notice: TConfigAdministrationFrame.h (the
//     state, the frame's pieces), ConfigAdminSeams.h (the routines of the
//     sessions and the router the handlers call), TConfigAdministration.cpp
//     (the routing, the shared helpers, the notice), ChangeFrame (RunGuarded
//     and the frame pieces the record families share: request decoding,
//     refusals, rights, stored row, key, write, answer, notice),
//     RecordFamily.h (a family's description: its rights, key kind, notice,
//     and for a listed family its codec and list; its statement and
//     in-memory copy through the record's binding), ContactChanges (the
//     contacts' notice), RoutingChange.h (the routing lock for a scope),
//     RecordChange.h.
//   Users and their rights: AgentDetails and Agents (TAgentAdministration:
//     users, options, skill links), Password (TPasswordAdministration),
//     Forwards (TAgentForwardAdministration; AgentForwardingLinks.cpp),
//     Communities and Permissions (TCommunityAdministration),
//     TCommunityAccessRights.cpp.
//   Queues and routing: QueueDetails and Queues (TQueueAdministration;
//     QueueAnswerDelay.cpp, LinkRouteProperties.cpp; Queues also has the
//     frame's reason code post), QueueMessages (TQueueMessageAdministration;
//     QueueMessageTimetable.cpp), BusinessHours (TBusinessHoursAdministration),
//     Filters (TFilterItemAdministration; CallFilterActivation.cpp),
//     ResourceGroups (TResourceGroupAdministration), Devices
//     (TSystemDeviceAdministration), Defaults (TDefaultDetailsAdministration),
//     SkillTemplates (TSkillTemplateAdministration).
//   Codes: ReasonCodes (TReasonCodeAdministration), CompletionCodes
//     (TCompletionCodeAdministration; QueueCompletionGroups.cpp),
//     CompletionAssignment (TCompletionAssignmentAdministration).
//   Directory and contacts: Directory (TDirectoryAdministration: regions,
//     branches, departments), ExternalSources (TExternalSourceAdministration),
//     Presence (TPresenceAdministration), Numbers (TNumberListAdministration:
//     CLI/DDI lists, page groups); ContactRules (TContactChangeFrame: what
//     the contacts' handlers share on the frame, the busy-lamp rows and their
//     pairing, the community write check and source rules, the views),
//     DirGroups (TDirGroupAdministration), Contacts (TContactAdministration),
//     SynchRecords (TContactSynchAdministration: the synch record through the
//     other two; the contact batch's frame pieces).
//   Messages and services: MessageGroups (TMessageGroupAdministration),
//     XMLMessages (TXMLMessageAdministration), SpeedDials
//     (TSpeedDialAdministration, with the notes keywords), Environment
//     (TEnvironmentPropertyAdministration); ServiceRegistration
//     (TServiceRegistrationAdministration: record 627, its throttle and the
//     companions); Broadcasts.h, ServiceStatus and Wallboard
//     (TAdministrationBroadcasts: the service status record and the operator
//     wallboard other parts of the server ask for); FetchConfiguration.cpp (the configuration fetches that read the
//     databases).
//
// Every handler follows one frame (the frame's protected helpers): copy the
// record at its fixed size, find the target, check the requester's
// permission, check the fields, write the configuration database (one statement, or a list in
// one transaction), hand the same statements to the update journal, change
// the in-memory configuration, then the live routing, answer, and send the
// change notice. Nothing is written before the last check; memory and
// routing change only after the configuration database accepted the change;
// a journal refusal is logged and changes nothing the client sees (the
// start-up's mirror repairs it). A handler's exceptions are caught by its
// guarded run (RunGuarded): it traces and writes one error-file record and
// answers the failure 0 once, unless the handler had answered already.
//
// Threads: the handlers run on the client protocol server's read thread, one
// request at a time, and change the configuration records without a lock.
// The change notice may run on any thread; it holds the client connection
// list's lock for its whole walk and takes no other lock inside it (the
// queued send takes only the server's link table).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"
#include "Server/Source/configadmin/TConfigAdministrationServiceRegistration.h"
#include "common/platform/TDateTime.h"

namespace server {

// The administration's state, built before the frame that names it.
struct TConfigAdministrationStateHolder {
    TConfigAdministrationState State;
};

class TConfigAdministration : private TConfigAdministrationStateHolder, public TConfigAdministrationFrame {
    // Built before the settings below that name its members, and gone after
    // the other handlers: its throttle's thread may still be running a held
    // registration, which reaches only the state and this handler.
    std::unique_ptr<TServiceRegistrationAdministration> serviceRegistration_;

public:
    // None owned.
    TConfigAdministration(TICDServer& server, TICDStaticDetails& configuration, TDatabasesSource databases,
                          TICDClientConnList& connections);
    ~TConfigAdministration();

    // Fills the dispatcher's rows of the requests handled here.
    void Install(TRequestDispatcher& dispatcher);
    // The users' handlers, for a caller that runs one without the dispatcher.
    class TAgentAdministration& Agents() { return *agents_; }
    // Whether the external source a contact comes from lets its field change
    // (see the external sources' handlers).
    bool IsExtSourceFieldWritable(std::string_view contactHeader, std::string_view field) const;

    // The directory groups' handlers, for a caller that runs one without the dispatcher.
    class TDirGroupAdministration& DirGroups() { return *dirGroups_; }

    // --- the service registration's settings and release, as the start-up binds them ---
    using TServiceClientAccount = TServiceRegistrationAdministration::TServiceClientAccount;
    static TServiceClientAccount DefaultServiceClientAccount()
    {
        return TServiceRegistrationAdministration::DefaultServiceClientAccount();
    }
    // The registration handler's own settings (see there).
    std::function<TServiceClientAccount()>& ServiceClientAccount;
    common::IClock*& RegistrationClock;
    // The connection is going: its service companion is unlinked and freed.
    void ReleaseServiceCompanion(TICDClientConn* connection);

    // --- broadcasts other programs ask for (see TAdministrationBroadcasts) ---
    void BroadcastOperatorWallboard();
    void BroadcastServiceStatus(TICDClientConn* connection, const std::string& service, bool status, int32_t reason,
                                const std::string& instance);

private:
    // The record families cut out of this class, each a handler object of
    // its own header on the state above.
    std::unique_ptr<class TSpeedDialAdministration> speedDials_;
    std::unique_ptr<class TSkillTemplateAdministration> skillTemplates_;
    std::unique_ptr<class TMessageGroupAdministration> messageGroups_;
    std::unique_ptr<class TEnvironmentPropertyAdministration> environmentProperties_;
    std::unique_ptr<class TBusinessHoursAdministration> businessHours_;
    std::unique_ptr<class TQueueMessageAdministration> queueMessages_;
    std::unique_ptr<class TDirectoryAdministration> directory_;
    std::unique_ptr<class TResourceGroupAdministration> resourceGroups_;
    std::unique_ptr<class TSystemDeviceAdministration> systemDevices_;
    std::unique_ptr<class TFilterItemAdministration> filterItems_;
    std::unique_ptr<class TQueueAdministration> queues_;
    std::unique_ptr<class TReasonCodeAdministration> reasonCodes_;
    std::unique_ptr<class TNumberListAdministration> numberLists_;
    std::unique_ptr<class TDefaultDetailsAdministration> defaultDetails_;
    std::unique_ptr<class TCompletionCodeAdministration> completionCodes_;
    std::unique_ptr<class TXMLMessageAdministration> xmlMessages_;
    std::unique_ptr<class TPresenceAdministration> presence_;
    std::unique_ptr<class TCompletionAssignmentAdministration> completionAssignment_;
    std::unique_ptr<class TPasswordAdministration> password_;
    std::unique_ptr<class TAgentAdministration> agents_;
    std::unique_ptr<class TAgentForwardAdministration> agentForwards_;
    std::unique_ptr<class TExternalSourceAdministration> externalSources_;
    std::unique_ptr<class TCommunityAdministration> communities_;
    // The contacts' cluster, on the external sources' handlers above.
    std::unique_ptr<class TDirGroupAdministration> dirGroups_;
    std::unique_ptr<class TContactAdministration> contacts_;
    std::unique_ptr<class TContactSynchAdministration> contactSynch_;
    // The records sent for other parts of the server, no request's answer.
    std::unique_ptr<class TAdministrationBroadcasts> broadcasts_;
};

}  // namespace server
