// TConsoleRoutines: the main window's routines of the agent events that
// TEventRoutines hands on (its `Later`): the connection's life, the version
// check and the logon, the logon and logout reply, the failures that belong
// to the logon, and the server information. Every other routine is left to
// the event processing still to come and does nothing here.
//
// No box runs inside a routine: the version question and the connection
// texts are posted to the main loop, and the answer continues the routine
// there.
// Main thread only.
#pragma once

#include "console/events/CTCallEvents.h"
#include "console/events/CallRecording.h"
#include "console/events/DialKeys.h"
#include "console/events/HeldCallActions.h"
#include "console/events/IPCallEvents.h"
#include "console/events/OperatorEvents.h"
#include "console/events/PhoneRoutines.h"
#include "console/events/RecordChanges.h"
#include "console/events/RequestAnswers.h"
#include "console/mainwindow/TWindowMessages.h"

#include <string>

namespace console {

class TAgentServerLink;
class TConsoleForm;

// The console's module name and version, sent in the version check.
inline constexpr const char* kConsoleModule = "CONSOLE";
inline constexpr const char* kConsoleVersion = "1.1.2.371";

class TConsoleRoutines final : public IEventRoutines {
public:
    TConsoleRoutines(TConsoleForm& form, TAgentServerLink& link, TLogonDownload& download);

    // Sends the version check; logs on at once when it cannot be sent.
    void GP_CheckForAppUpdates();
    // Sends the logon request from the logon dialog's fields.
    void GP_LoginToServer();
    // The question whether to go back to the primary server that came
    // back (asked after the current event).
    void AskReconnect();

    void EVT_Process_Connection() override;
    void EVT_Process_Confirmation() override;
    void EVT_Process_Failure() override;
    void EVT_Process_Login() override;
    // Agent event 5: the server's call event.
    void EVT_Process_Agent_Call(int32_t type) override;
    void EVT_Process_Agent_Queue() override {}
    void EVT_Process_Agent_Status() override {}
    void EVT_Process_ICD_Queue() override {}
    void EVT_Process_ANR_Codes() override {}
    void EVT_Process_Colleague() override {}
    void EVT_ProcessWallboard() override {}
    void EVT_ServerInformation(const void* object) override;
    void EVT_Process_ConfigurationStart() override {}
    void EVT_Process_ConfigurationEnd() override {}
    void EVT_Process_Configuration() override {}
    void EVT_Process_Device_SnapShot() override {}
    void EVT_Process_CallDevice_SnapShot() override {}
    void EVT_Process_Broadcast() override {}
    void EVT_ServiceStatus(const void*) override {}
    // A record change: re-requests the record or removes it (RecordChanges).
    void EVT_ProcessRecordChangeEvent() override;
    void EVT_ClientVersion() override;
    void EVT_Process_MessageDevice_SnapShot() override {}
    void KeepAliveReply() override {}
    void EVT_ProcessNewConnection() override;

    // The folder the updater is started from (the console's own).
    std::string UpgradeFolder;

    // Whether the server information has arrived since the lists were
    // last cleared.
    bool ServerInformationArrived = false;

    // The server's call events and the transfer state they keep.
    TIPCallEvents CallEvents;
    // The handlers of the window messages of call control.
    TWindowMessages Messages;
    // The dial processing: typed digits, new calls and transfers.
    TDialKeys DialKeys;
    // Paging, pickup, data clear-down, busy lamp and contact deletion requests.
    TPhoneRoutines PhoneRoutines;
    // Retrieve of the last transferred call, own camp-ons, page retract.
    THeldCallActions HeldCallActions;
    // The configuration change events.
    TRecordChanges RecordChanges;
    // The answers to the requests no other routine takes.
    TRequestAnswers RequestAnswers;
    // The answers to the record request and the Record action's flashing.
    TCallRecording Recording;
    // The CTI driver's line events of the operator's device (driver mode).
    TCTCallEvents CTCallEvents;

    // One line event of the driver: its call processing, then the dial box
    // it leaves.
    void ProcessCTCallEvent(const TTAPILineEvent& event);

private:
    void Log(const std::string& routine, const std::string& text);
    void Exception(const char* routine, const std::exception& e);
    // The answer to the version question, on the main loop.
    void VersionAnswered(int answer, const std::string& location);
    void PostLoginUser();
    void LoggedOut();
    void LoggedOn();
    void SetParkViewChecks();

    TConsoleForm& form_;
    TAgentServerLink& link_;
    TLogonDownload& download_;
};

}  // namespace console
