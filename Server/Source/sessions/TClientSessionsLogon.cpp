// The logon of every client type and the takeover of a session.
#include "Server/Source/sessions/TClientSessions.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/model/TRealtimeMonitorList.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/sessions/ISessionRouter.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include "common/ExceptionText.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace sessions;

namespace {

// The agent's "AUR:", "CLT:", "CLN:", "CLF:" fields.
struct TAgentFields {
    // With a null agent all four stay empty, so a trace can be written without checking the agent
    // first. The takeover relies on this, as a session's agent may be null there.
    std::string AUR, CLT, CLN, CLF;
    explicit TAgentFields(const TICDAgentDetails* agent)
    {
        if (agent == nullptr) return;
        AUR = "AUR:" + agent->Agent_Unique_Ref.str();
        CLT = "CLT:" + agent->Login_Type.str();
        CLN = "CLN:" + agent->Login_Name.str();
        CLF = "CLF:" + agent->Full_Name.str();
    }
};

// The login type that a client type needs, with its refusal's trace word and
// step; nullptr for a client type that no login type fits.
struct TTypeRule {
    const char* LoginType;
    const char* Trace;
    int32_t Step;
};

// An unlisted client type gets a null LoginType. ClientLogonEvent tests for that before it
// compares, and refuses the logon.
TTypeRule RuleOf(uint16_t clientType)
{
    switch (clientType) {
    case ctAgent: return {"AGT", "Error(ICDEC_NOPRIVILEGE)", 2300};
    case ctOperator: return {"CNSLA", "Error(ICDEC_NOPRIVILEGE)", 2300};
    case ctSupervisor: return {"SUP", "Supervisor.Error(ICDEC_NOPRIVILEGE)", 3900};
    case ctWallboard: return {"WAL", "Wallboard.Error(ICDEC_NOPRIVILEGE)", 4100};
    case ctApplication: return {"APP", "Application.Error(ICDEC_NOPRIVILEGE)", 4500};
    case ctGatewayModule: return {"GMOD", "Gateway.Error(ICDEC_NOPRIVILEGE)", 4700};
    default: return {nullptr, "Unknown.Error(ICDEC_NOPRIVILEGE)", 5100};
    }
}

// Phone type 1 handset, 2 headset, 3 user's choice against the agent's
// device connection type (1 headset only, 2 handset only, 3 user's choice).
bool PhoneTypeRefused(int32_t phoneType, int32_t connectionType)
{
    // Phone type 1 passes with connection type 2 or 3, phone type 2 with 1 or 3, and phone type 3
    // with 3 alone. Connection type 0 refuses whatever phone type is asked for.
    return connectionType == 0 || (phoneType == 1 && connectionType == 1) || (phoneType == 2 && connectionType == 2) ||
           (phoneType == 3 && connectionType != 3);
}

bool IsHotDesk(const TICDAgentDetails* agent) { return agent->Options.Hotdesking_Active_Ind == "Y"; }

}  // namespace

// The code is stored before the refusal is sent: if the sending throws, ClientLogonEvent's handler
// still returns this code and not a success.
int32_t TClientSessions::RefuseLogon(TLogonAttempt& a, int32_t code)
{
    a.result = code;
    Refuse(a.connection, a.invokeId, code, a.answered);
    return code;
}

// Finds and claims the device for an agent's or operator's logon. A returned code means that the
// client has been refused and the logon must stop; nullopt means go on. All checks come first, and
// device and connection are written only after the last one has passed. The references below alias
// the attempt, so changes to the extension, step and answered flag are seen by the caller.
std::optional<int32_t> TClientSessions::ClaimLogonDevice(TLogonAttempt& a, TICDAgentDetails* agent,
                                                         uint8_t remoteProcessing, const std::string& macAddress,
                                                         int32_t phoneType, bool deferred)
{
    TICDClientConn* connection = a.connection;
    const int32_t invokeId = a.invokeId;
    int32_t& result = a.result;
    int32_t& step = a.step;
    bool& answered = a.answered;
    std::string& extension = a.extension;
    const std::string& TN = a.TN;
    auto refuse = [&](int32_t code) { return RefuseLogon(a, code); };
    const TAgentFields f(agent);
    step = 2400;
    // Tested on the number as the client sent it, before the remote fallback below can replace an
    // empty one.
    if (ExtensionInUse(extension)) {
        Trace({"ClientLogonEvent", "Error(ICDEC_EXTENSIONINUSE)", TN, IPA(connection), IPP(connection), f.AUR,
               f.CLT, f.CLT, f.CLN, f.CLF, extension});
        return refuse(common::ICDEC_EXTENSIONINUSE);
    }
    bool macMark = false;
    if (remoteProcessing == 1) {
        step = 2500;
        // A remote logon without a number uses the one configured for the agent. This writes
        // through to the attempt, so the checks below and the connection get the replaced number.
        if (extension.empty()) extension = agent->Remote_Number.str();
        step = 2600;
        // A remote agent must be reached at an outside number, so one that counts as internal is
        // refused.
        if (IsInternalNumber(extension)) {
            Trace({"ClientLogonEvent", "Remote.Error(ICDEC_INVALIDEXTENSION)", TN, IPA(connection),
                   IPP(connection), f.AUR, f.CLT, f.CLT, f.CLN, f.CLF, extension});
            return refuse(common::ICDEC_INVALIDEXTENSION);
        }
    } else {
        step = 2700;
        // A device the router does not know is normally refused. A deferred logon with a device
        // name goes on, because ProcessDeferredLogin has matched that name with the PBX's lines
        // for the number; the device is then marked through AcqInd below.
        if (!router_.DeviceRegistered(extension)) {
            step = 2800;
            if (deferred && !macAddress.empty()) {
                macMark = true;
            } else {
                Trace({"ClientLogonEvent",
                       deferred ? "Local.Error(ICDEC_INVALIDEXTENSION){2}" : "Local.Error(ICDEC_INVALIDEXTENSION)",
                       TN, IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLT, f.CLN, f.CLF, extension});
                return refuse(common::ICDEC_INVALIDEXTENSION);
            }
        }
        step = 2850;
        // Reached by non-remote logons only. When headsets count as handsets, the phone type has
        // no bearing and the check is skipped.
        if (!HeadsetAsHandset() && PhoneTypeRefused(phoneType, agent->DeviceOptionCode)) {
            Trace({"ClientLogonEvent", "Device Options Access Privileges.Error(ICDEC_PHONETYPENOPRIVILEGE)",
                   TN, IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLN, f.CLF, extension,
                   "DevOptions:" + agent->Device_Options.str(),
                   "DevConnType:" + std::to_string(agent->DeviceOptionCode),
                   "PType:" + std::to_string(phoneType)});
            // Sent whatever the invoke identifier and connection.
            result = common::ICDEC_PHONETYPENOPRIVILEGE;
            // Set before the sending, so that an exception there does not make ClientLogonEvent's
            // handler answer a second time.
            answered = true;
            server_.ClearPendingRequest(connection);
            server_.FailRequest(connection, invokeId, common::ICDEC_PHONETYPENOPRIVILEGE);
            return result;
        }
    }
    step = 2900;
    TDeviceQueueItem* device = router_.GetDevice(extension);
    bool free = false;
    // A missing device leaves free false and ends in the same refusal as a taken one. The class is
    // read under the device lock; dcUnknown is the unclaimed state, and SetUpSession changes it to
    // dcAgent.
    if (device != nullptr) {
        router_.LockDevices();
        free = device->DeviceClass == dcUnknown;
        router_.UnlockDevices();
    }
    if (!free) {
        step = 3000;
        Trace({"ClientLogonEvent", "Router.Error(ICDEC_INVALIDEXTENSION)", TN, IPA(connection),
               IPP(connection), f.AUR, f.CLT, f.CLT, f.CLN, f.CLF, extension});
        return refuse(common::ICDEC_INVALIDEXTENSION);
    }
    step = 3500;
    // Both device fields change under one hold of the device lock, and the lock is given back
    // before the router is asked to monitor the device.
    router_.LockDevices();
    // Cut to 15 characters, the same as the connection's copy below, so that the two stay equal.
    device->DeviceMAC = macAddress.substr(0, 15);
    device->AcqInd = macMark;
    router_.UnlockDevices();
    connection->MACAddress = macAddress.substr(0, 15);
    router_.RuntimeMonitorDevice(device);
    {
        // Another logon's extension check reads it under this lock.
        TLockHold connectionHold(*connection);
        connection->Extension = extension.substr(0, 40);
    }
    // SetUpSession and a later takeover find the device, phone type and mode here. Mode 1 is a
    // remote logon and mode 2 asks for the extended events; see how SetUpSession sets
    // RemoteSupport and ExtendedCTEvents.
    connection->DeviceItem = device;
    connection->DeviceOptionCode = phoneType;
    connection->LogonMode = remoteProcessing;
    return std::nullopt;
}

// Runs a logon from credentials to finished session and returns -1 for success or the ICDEC code
// sent to the client. An agent who already has a session goes to ClientLogonIdentityValidate,
// which resumes it, hands it over or refuses. Otherwise password, client type, device and
// permissions are checked in turn, the connection becomes logged in, the client is answered, and
// SetUpSession does the rest. The deferred path calls this with the logon lock held. The caller's
// loginName comes back in upper case.
int32_t TClientSessions::ClientLogonEvent(TICDClientConn* connection, int32_t invokeId, uint16_t instigator,
                                          std::string& loginName, const std::string& password,
                                          uint8_t remoteProcessing, const std::string& extensionIn,
                                          const std::string& macAddress, int32_t phoneType, bool deferred)
{
    // Without a connection there is nobody to answer, so the code goes to the caller alone.
    if (connection == nullptr) return common::ICDEC_UNKNOWN;
    // One attempt is shared by this method, ClaimLogonDevice and RefuseLogon. The references below
    // alias its fields, so the exception handler sees how far any of them got and whether the
    // client has its answer.
    TLogonAttempt a;
    a.connection = connection;
    a.invokeId = invokeId;
    a.extension = extensionIn;
    a.TN = "TN:" + std::to_string(invokeId);
    int32_t& result = a.result;
    int32_t& step = a.step;
    bool& answered = a.answered;
    std::string& extension = a.extension;
    const std::string& TN = a.TN;
    auto refuse = [&](int32_t code) { return RefuseLogon(a, code); };
    try {
        // The password never reaches a trace.
        Trace({"ClientLogonEvent.Logon", "IP:" + IPPort(connection), loginName, "****", extension, macAddress,
               "RI:" + std::to_string(remoteProcessing), "CT:" + std::to_string(connection->ClientType),
               "API[M:" + connection->ModuleName, ",V:" + connection->ModuleVersion, "]"});
        // The step numbers do not steer anything; the handler reports the last one as "DC:" to
        // show where a logon failed. Keep them in step with the code when moving lines.
        step = 1000;
        // Only clfLoggedIn is refused. A connection still in clfLoggedOutTidyUp goes on, because
        // its session may be resumed below.
        if (LoginStateOf(connection) == clfLoggedIn) {
            Trace({"ClientLogonEvent", "Error(ICDEC_ALREADY)", TN, "IP:" + IPPort(connection), "LN:" + loginName,
                   extension, "LS:" + connection->LoginStateText()});
            return refuse(common::ICDEC_ALREADY);
        }
        // The agent list is searched with the upper-case name, so "jsmith" and "JSMITH" find the
        // same agent; CredentialsRefused does the same. The unsigned char matters, as toupper is
        // undefined for negative values.
        std::transform(loginName.begin(), loginName.end(), loginName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        step = 1100;
        TICDStaticDetails& config = *thread_.StaticDetails;
        TICDAgentDetails* agent = config.AgentList->FindAgentByLoginName(loginName);
        step = 1200;
        if (agent == nullptr) {
            Trace({"ClientLogonEvent", "NULL.Error(ICDEC_INVALIDLOGIN)", TN, IPA(connection), IPP(connection),
                   "CLN:" + loginName});
            return refuse(common::ICDEC_INVALIDLOGIN);
        }
        const TAgentFields f(agent);
        // With headsets treated as handsets, type 2 becomes 1 here, once, so the stored option
        // code and the delivery type derived from it are those of a handset.
        if (phoneType == 2 && HeadsetAsHandset()) phoneType = 1;
        step = 1300;
        // Held in use: the existing session's logout on another thread may
        // otherwise free it while it is validated.
        const TClientConnUse existingUse = thread_.RealtimeDetails->ClientConnections->FindByAgent(agent);
        // An agent with a session never falls through to a fresh logon: the session is resumed or
        // taken over, or this logon is refused. That keeps a second session from being built for
        // the same agent.
        if (TICDClientConn* existing = existingUse.get()) {
            step = 1400;
            int32_t code = -1;
            // On true the client has been answered and the existing session carries on. In a
            // takeover the new connection object has also left the connection list, so nothing
            // more may be done with it here.
            if (ClientLogonIdentityValidate(connection, existing, invokeId, instigator, phoneType, extension, password,
                                            remoteProcessing, code))
                return -1;
            step = 1500;
            Trace({"ClientLogonEvent", "Error(ICDEC_ALREADYLOGGEDON)", TN, IPA(connection), IPP(connection), f.AUR,
                   f.CLT, f.CLN, f.CLF});
            step = 1600;
            refuse(code);
            step = 1700;
            return code;
        }
        step = 2000;
        // The comparison is exact, including case, and falls away at or above the no-password
        // level. The takeover above makes its own password check, as it does not get this far.
        if (SecurityLevel() < kNoPasswordSecurityLevel && agent->Password.str() != password) {
            Trace({"ClientLogonEvent", "Error(ICDEC_INVALIDPASSWORD)", TN, IPA(connection), IPP(connection), f.AUR,
                   f.CLT, f.CLT, f.CLN, f.CLF});
            return refuse(common::ICDEC_INVALIDPASSWORD);
        }
        step = 2100;
        const uint16_t clientType = connection->ClientType;
        const TTypeRule rule = RuleOf(clientType);
        // The account's login type must fit the client program. An "AGT" account on a supervisor
        // client fails, since the rule asks for "SUP": step becomes 3900 and the client gets
        // ICDEC_NOPRIVILEGE.
        if (rule.LoginType == nullptr || !(agent->Login_Type == rule.LoginType)) {
            step = rule.Step;
            // Only the agent's and operator's refusal names the client type.
            if (IsAgentOrOperator(clientType))
                Trace({"ClientLogonEvent", rule.Trace, TN, IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLT,
                       f.CLN, f.CLF, "CT:" + std::to_string(clientType)});
            else
                Trace({"ClientLogonEvent", rule.Trace, TN, IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLT,
                       f.CLN, f.CLF});
            return refuse(common::ICDEC_NOPRIVILEGE);
        }
        // Only agents and operators work at a device; the other client types log on without
        // claiming one.
        if (IsAgentOrOperator(clientType)) {
            if (const std::optional<int32_t> stop =
                    ClaimLogonDevice(a, agent, remoteProcessing, macAddress, phoneType, deferred))
                return *stop;
        }
        // Both the permission group and the community it belongs to must exist in the loaded
        // configuration, or the logon is refused.
        TPermissionGroup* group = config.PermissionGroupList->FindGroup(agent->Permission_Unique.str());
        if (group == nullptr || config.CommunityDetailList->FindCommunity(group->Community_Unique) == nullptr) {
            Trace({"ClientLogonEvent", "Error(ICDEC_NOPERMISSION)", TN, IPA(connection), IPP(connection), f.AUR,
                   f.CLT, f.CLT, f.CLN, f.CLF, "PUR:" + agent->Permission_Unique.str()});
            return refuse(common::ICDEC_NOPERMISSION);
        }
        step = 5200;
        // One time is taken and used for the last activity, the realtime item and the logon rows,
        // so that they all agree on when the session began.
        const common::TDateTime logonTime = Now();
        step = 5300;
        Trace({"ClientLogonEvent", "clfLoggedIn", IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLN, f.CLF,
               connection->Extension.str()});
        step = 5400;
        {
            TLockHold connectionHold(*connection);
            connection->LoginState = clfLoggedIn;
            connection->LastActivity = logonTime;
        }
        step = 5500;
        // The success answer goes out before the permissions and the logon event. From here on an
        // exception finds answered set and sends no refusal after the success.
        Answer(connection, invokeId, -1, answered);
        step = 5600;
        // Under the connection's lock: the colleague walks read it from the
        // routing thread.
        {
            TLockHold connectionHold2(*connection);
            connection->Agent = agent;
        }
        connection->LoadAgentSlots();
        // Agent and connection now point at each other. This must be in place before SetUpSession,
        // which builds the session from both.
        agent->Connection = connection;
        if (config.TransactionIndexes) connection->SessionID = config.TransactionIndexes->NextClientSessionNo();
        step = 5800;
        connection->AgentCategory = "";
        step = 5900;
        // Tested again before each group of sends, since the client may drop at any moment after
        // its answer.
        if (IsConnected(connection)) {
            server_.ICDSSendPermissionInfo(agent->Agent_Unique_Ref.str(), agent->Permission_Unique.str(), false, true,
                                           connection);
            server_.PostClientPermissions(agent->Permission_Unique.str(), connection);
        }
        if (IsConnected(connection)) server_.SendLogonEvent(connection, instigator);
        step = 6000;
        // Runs also when the client has just gone: the session is then set up with its network
        // marked inactive, and the agent can take it over from a new connection.
        SetUpSession(connection, agent, instigator, logonTime);
        return -1;
    } catch (...) {
        // The text must be fetched inside the handler, while the exception is still current.
        // Nothing is rolled back: a failure after the login state was set leaves the agent logged
        // on.
        const std::string message = common::CurrentExceptionText();
        Trace({"ClientLogonEvent", "Exception", message, "DC:" + std::to_string(step)});
        RunError("1048", "0", message, Information(connection) + ",DC:" + std::to_string(step));
        // Not left waiting with its request kind pending: one answer.
        if (!answered) Refuse(connection, invokeId, common::ICDEC_UNKNOWN, answered);
        // A logon that raised before it was logged on is no success.
        if (LoginStateOf(connection) != clfLoggedIn && result == -1) result = common::ICDEC_UNKNOWN;
        return result;
    }
}

// Fills in the session of a connection that is already logged in and linked to its agent, by
// client type. Agents and operators get realtime state, a claimed device, queues and their calls;
// supervisors and wallboards a monitor item; applications queue information; gateways the
// transaction store and a module item. Progress goes to the service thread's DebugStep, because an
// exception ends up in ClientLogonEvent's handler, whose own step stays at 6000.
void TClientSessions::SetUpSession(TICDClientConn* connection, TICDAgentDetails* agent, uint16_t,
                                   common::TDateTime logonTime)
{
    const TAgentFields f(agent);
    const std::string SID = "SID:" + connection->SessionID;
    TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
    // Read once, so the realtime items written below all carry the same network state.
    const bool connected = IsConnected(connection);
    switch (connection->ClientType) {
    case ctAgent:
    case ctOperator: {
        thread_.DebugStep = 6100;
        Trace({"ClientLogonEvent", "ctAgent.clfLoggedIn", IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLN, f.CLF,
               connection->Extension.str(), SID});
        TDeviceQueueItem* device = connection->DeviceItem;
        // An agent may have no handling item; the rest of the session is set up all the same. The
        // fields change under one hold of the realtime lock, so that readers using it do not see a
        // half-started session.
        if (agent->HandlingItem != nullptr) {
            TLockHold realtimeHold(realtime);
            TRealtimeHandlingItem& item = *agent->HandlingItem;
            item.In_Session = 1;
            item.SessionStart = logonTime;
            item.CurrentICDStatusTime = logonTime;
            item.Device = device;
            item.Network_Active = connected;
            item.Remote_Active = connection->LogonMode == 1;
            item.Current_ICD_Status = 0;
            item.CurrentReasonRef = "RSN000077";
        }
        thread_.DebugStep = 6200;
        if (device != nullptr) {
            // The routing hold comes first and the device lock second, as in the takeover. Keep
            // that order wherever both are needed, since opposite orders can deadlock.
            TRouterHold routerHold(router_);
            router_.LockDevices();
            // This takes the device: ClaimLogonDevice accepts only dcUnknown, so the next logon at
            // this extension is refused while the class stays dcAgent.
            device->DeviceClass = dcAgent;
            device->AgentDDIStatus.store(AG_READY);
            device->RemoteSupport = connection->LogonMode == 1;
            device->ExtendedCTEvents = connection->LogonMode == 2;
            device->SetLogonClient(connection);
            device->DeliveryType = DeliveryTypeForPhoneType(connection->DeviceOptionCode);
            router_.UnlockDevices();
        }
        thread_.DebugStep = 6300;
        common::FireEvent(Seams.PostDeviceFeatureInformation, connection, device);
        common::FireEvent(Seams.EnumerateParkDevices, connection);
        PostSystemStatusInfo(connection);
        thread_.DebugStep = 6400;
        ICDAgentSetupQueuesEvent(connection, agent);
        ICDPostNotReadyReasonCodes(connection);
        ICDPostActiveQueueInfo(connection);
        ICDPostAgentHotDeskingDetails(connection);
        thread_.DebugStep = 6500;
        if (IsHotDesk(agent)) {
            // Calls dialled to the agent reach it at this device.
            SetPersonalQueueDevice(agent, device);
            ICDPostAgentForwardingInfo(connection);
        }
        thread_.DebugStep = 6600;
        ICDPostAgentColleagueInfo(connection);
        thread_.DebugStep = 6700;
        AskForQueuedCalls(connection);
        router_.GetDeviceCalls(device);
        if (ClearCallsOnLogin()) router_.AgentInitialize(device, true);
        thread_.DebugStep = 6800;
        AgentRow(connection, "LOGON", logonTime, true, "", "");
        QueueStatusRows(connection, logonTime, true, "GYES", "RSN000006");
        thread_.DebugStep = 9400;
        common::FireEvent(Seams.UpdateRealtimeSubscriptions, connection);
        if (agent->TappingConnections.Count() > 0) PostTappedAgentLoginInfo(connection);
        break;
    }
    case ctSupervisor:
    case ctWallboard: {
        const bool supervisor = connection->ClientType == ctSupervisor;
        thread_.DebugStep = supervisor ? 9500 : 10400;
        Trace({"ClientLogonEvent", supervisor ? "ctSupervisor.clfLoggedIn" : "ctWallboard.clfLoggedIn",
               IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLN, f.CLF, SID});
        // Fills the item without a lock and holds the realtime lock just while adding it and
        // storing the pointer. The list takes over the item; the agent keeps only a plain pointer
        // to it.
        auto add = [&] {
            auto item = std::make_unique<TRealtimeMonitorItem>();
            item->ObjectType = supervisor ? rcmSupervisor : rcmWallboard;
            item->Reference = agent->Agent_Unique_Ref.str();
            item->Network_Active = connected ? 1 : 0;
            item->Object = agent;
            item->Client = connection;
            TLockHold realtimeHold2(realtime);
            agent->MonitorItem = realtime.MonitorList->Add(std::move(item));
        };
        // A supervisor is in the monitor list before its first information goes out. A wallboard
        // gets its colleague information first and joins the list afterwards, and it gets no
        // system status.
        if (supervisor) {
            add();
            PostSystemStatusInfo(connection);
            ICDPostAgentColleagueInfo(connection);
        } else {
            ICDPostAgentColleagueInfo(connection);
            add();
        }
        AgentRow(connection, "LOGON", logonTime, false, "", "");
        common::FireEvent(Seams.UpdateRealtimeSubscriptions, connection);
        if (agent->TappingConnections.Count() > 0) PostTappedAgentLoginInfo(connection);
        break;
    }
    case ctApplication:
        thread_.DebugStep = 11300;
        Trace({"ClientLogonEvent", "ctApplication.clfLoggedIn", IPA(connection), IPP(connection), f.AUR, f.CLT, f.CLN,
               f.CLF, SID});
        // An application gets queues and queue rows like an agent, but it has no device, so no
        // calls are asked for and no realtime item is written.
        ICDAgentSetupQueuesEvent(connection, agent);
        ICDPostActiveQueueInfo(connection);
        ICDPostAgentHotDeskingDetails(connection);
        ICDPostAgentColleagueInfo(connection);
        AgentRow(connection, "LOGON", logonTime, false, "", "");
        QueueStatusRows(connection, logonTime, false, "GYES", "RSN000006");
        break;
    case ctGatewayModule: {
        thread_.DebugStep = 13000;
        Trace({"ClientLogonEvent", "ctGatewayModule.clfLoggedIn", IPA(connection), IPP(connection), f.AUR, f.CLT,
               f.CLN, f.CLF, SID});
        // The store must know the gateway connection before the pending transactions are sent
        // below. The pointer is changed under the store's own lock, which is free again by then.
        if (TGatewayTransactionObject* store = Seams.GatewayTransactions ? Seams.GatewayTransactions() : nullptr) {
            TLockHold storeHold(*store);
            store->GatewayConnection = connection;
        }
        common::FireEvent(Seams.SendPendingGatewayTransactions, connection);
        // Built outside the lock and moved into the module list, which then owns it; the agent
        // keeps a pointer, as with the monitor item.
        auto item = std::make_unique<TRealtimeModuleItem>();
        item->Reference = agent->Agent_Unique_Ref.str();
        item->Active = connected ? 1 : 0;
        item->Object = agent;
        item->Client = connection;
        {
            TLockHold realtimeHold3(realtime);
            agent->ModuleItem = realtime.ModuleList->Add(std::move(item));
        }
        AgentRow(connection, "LOGON", logonTime, false, "", "");
        break;
    }
    // Not reached from ClientLogonEvent: RuleOf has no login type for other client types, so they
    // are refused before a session is set up.
    default:
        break;
    }
}

// Walks the connection's monitored queues and asks the router for the waiting calls of those that
// are worked by picking. Entries without a queue or a routing queue are skipped.
void TClientSessions::AskForQueuedCalls(TICDClientConn* connection)
{
    TICDClientQueueList& queues = connection->MonitoredQueues;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDClientQueueItem* entry = queues.GetObjectAt(i);
        if (entry == nullptr || entry->Queue == nullptr || entry->Queue->RoutingQueue == nullptr) continue;
        // Queues whose waiting calls an operator picks from.
        const std::string type = entry->Queue->Queue_Type.str();
        // For example, an entry of type "PICKQ" is asked for its calls, while one of a type not
        // named here is passed over.
        if (type == "CNSLQ" || type == "PICKQ" || type == "SRVQ" || type == "CONDQ")
            router_.GetQueuedCalls(connection->DeviceItem, entry->Queue->RoutingQueue);
    }
}

// --- takeover -----------------------------------------------------------------

bool TClientSessions::ClientLogonIdentityValidate(TICDClientConn* N, TICDClientConn* E, int32_t invokeId,
                                                  uint16_t instigator, int32_t phoneType, const std::string& extension,
                                                  const std::string& password, uint8_t remoteProcessing,
                                                  int32_t& errorCode)
{
    // N is the connection logging on and E the agent's existing session. If both are the same
    // object, a session in logout tidy-up is resumed; otherwise E is kept and takes over N's
    // client. True means that E is logged in and the client answered. False means that the caller
    // must refuse with errorCode. The checks down to the password change nothing in either
    // connection.
    int32_t step = 2000;
    bool answered = false;
    try {
        TICDAgentDetails* agent = E->Agent;
        const TAgentFields f(agent);
        const std::string CIP = "CIP:" + IPPort(N);
        const std::string AIP = "AIP:" + IPPort(E);
        Trace({"ClientLogonIdentity.Validate", CIP, AIP, extension});
        step = 2100;
        // The refusal code for the returns below, unless a check sets a more precise one.
        errorCode = common::ICDEC_ALREADYLOGGEDIN;
        // Only an agent's or operator's session can be taken over, and the mode must match. Mode 2
        // fits any session: a request with 2 passes against a session in mode 0, while a request
        // with 0 against a session in mode 1 is refused.
        if (!IsAgentOrOperator(E->ClientType) || !(remoteProcessing == E->LogonMode || remoteProcessing == 2)) {
            Trace({"ClientLogonIdentity.Error(ClientType)", CIP, AIP, extension});
            return false;
        }
        step = 2300;
        if (remoteProcessing == 1) {
            step = 2350;
            // A remote request must name both the session's current number and the agent's
            // configured one. With the session at 200 and Remote_Number 201, neither number
            // passes.
            if (E->Extension.str() != extension || (agent != nullptr && agent->Remote_Number.str() != extension)) {
                Trace({"ClientLogonIdentity.Error(RemoteExtension)", CIP, AIP, extension});
                return false;
            }
        } else if (E->Extension.str() != extension) {
            Trace({"ClientLogonIdentity.Error(Extension)", CIP, AIP, extension});
            return false;
        }
        step = 2400;
        // The phone type may not change along with the takeover; it must equal the session's
        // stored code unless headsets count as handsets.
        if (!HeadsetAsHandset() && phoneType != E->DeviceOptionCode) {
            Trace({"ClientLogonIdentity", "Device Options Access Privileges.Error(ICDEC_PHONETYPENOPRIVILEGE)",
                   "TN:" + std::to_string(invokeId), IPA(E), IPP(E), f.AUR, f.CLT, f.CLN, f.CLF, extension,
                   "DevOptions:" + (agent ? agent->Device_Options.str() : std::string()),
                   "DevConnType:" + std::to_string(agent ? agent->DeviceOptionCode : 0),
                   "ActivePType:" + std::to_string(E->DeviceOptionCode), "PType:" + std::to_string(phoneType)});
            errorCode = common::ICDEC_PHONETYPENOPRIVILEGE;
            return false;
        }
        const bool resume = N == E;
        // The same connection may log on again only while its own logout is still being tidied up.
        if (resume) {
            step = 2480;
            if (LoginStateOf(E) != clfLoggedOutTidyUp) return false;
        } else {
            step = 2450;
            // A session whose client is still connected cannot be displaced, and a new client that
            // has already gone has nothing to take over. Both end as already logged on.
            if (IsConnected(E) || !IsConnected(N)) return false;
            step = 2475;
        }
        step = 2600;
        Trace({"ClientLogonIdentity", "Passed", IPA(E), IPP(E), f.AUR, f.CLT, f.CLN, f.CLF, extension});
        step = 2700;
        // The last check before anything changes. Without an agent there is no password to
        // compare, so the request fails unless the security level waives passwords.
        if (SecurityLevel() < kNoPasswordSecurityLevel && (agent == nullptr || agent->Password.str() != password)) {
            errorCode = common::ICDEC_INVALIDPASSWORD;
            return false;
        }
        if (!resume) {
            step = 2950;
            // The client must be moved to E before N is deleted from the list. The steps that
            // follow send to E, which keeps its agent, device and queues.
            server_.MoveConnection(E, N);
            step = 3000;
            thread_.RealtimeDetails->ClientConnections->Delete(N);
        }
        step = 3100;
        // Read before SetLoginState overwrites it, because the steps below still depend on it. A
        // session in tidy-up is answered, announced and given its queues at once; any other is
        // answered and announced further down. Either way the client gets one answer and at most
        // one logon event.
        const bool T = LoginStateOf(E) == clfLoggedOutTidyUp;
        if (T) {
            step = 3200;
            Trace({"ClientLogonIdentity", "clfLoggedOutTidyUp", IPA(E), IPP(E), f.AUR, f.CLT, f.CLN, f.CLF, extension});
            SetLoginState(E, clfLoggedIn);
            Answer(E, invokeId, -1, answered);
            if (IsConnected(E)) server_.SendLogonEvent(E, instigator);
            ICDAgentSetupQueuesEvent(E, agent);
            step = 3500;
        } else {
            step = 3700;
            SetLoginState(E, clfLoggedIn);
        }
        errorCode = -1;
        step = 3900;
        Trace({"ClientLogonIdentity", "clfLoggedIn", IPA(E), IPP(E), f.AUR, f.CLT, f.CLN, f.CLF, extension});
        step = 4000;
        if (!T) Answer(E, invokeId, -1, answered);
        step = 4100;
        // Read after the move, so it tells whether the client now attached to E is still there.
        const bool connected = IsConnected(E);
        TICDRealtimeDetails& realtime = *thread_.RealtimeDetails;
        // Either item may be missing, so each is checked again inside; the realtime lock is not
        // taken when both are.
        if (agent != nullptr && (agent->HandlingItem != nullptr || agent->DeliveryItem != nullptr)) {
            TLockHold realtimeHold(realtime);
            if (agent->HandlingItem != nullptr) agent->HandlingItem->Network_Active = connected;
            // The session takes calls again: its delivery is active.
            if (agent->DeliveryItem != nullptr) agent->DeliveryItem->Service_Ind = 1;
        }
        E->DeviceOptionCode = phoneType;
        if (TDeviceQueueItem* device = E->DeviceItem; device != nullptr) {
            // The routing thread reads it under the routing lock.
            TRouterHold routerHold(router_);
            router_.LockDevices();
            device->DeliveryType = DeliveryTypeForPhoneType(phoneType);
            router_.UnlockDevices();
        }
        step = 4400;
        // Skipped for a session from tidy-up, whose logon event has already gone out above.
        if (connected && !T) server_.SendLogonEvent(E, instigator);
        step = 4500;
        common::FireEvent(Seams.PostDeviceFeatureInformation, E, E->DeviceItem);
        common::FireEvent(Seams.EnumerateParkDevices, E);
        PostSystemStatusInfo(E);
        step = 4700;
        // A different client program knows nothing of this session, so the queue, forwarding and
        // colleague information is sent again and waiting calls are asked for. A resumed client
        // gets only the colleague information, and its logged-off state is undone.
        if (!resume) {
            Trace({"ClientLogonIdentity", "Map", IPA(E), IPP(E), f.AUR, f.CLT, f.CLN, f.CLF, extension});
            ICDPostAgentQueueInfo(E, instigator);
            if (!T) ICDPostNotReadyReasonCodes(E);
            ICDPostActiveQueueInfo(E);
            ICDPostAgentHotDeskingDetails(E);
            if (agent != nullptr && IsHotDesk(agent)) ICDPostAgentForwardingInfo(E);
            ICDPostAgentColleagueInfo(E);
            AskForQueuedCalls(E);
            if (E->ClientType == ctOperator) common::FireEvent(Seams.SendBLFDeviceObject, E);
        } else {
            Trace({"ClientLogonIdentity", "Resume", IPA(E), IPP(E), f.AUR, f.CLT, f.CLN, f.CLF, extension});
            // The logout took the hot-desk agent's calls off the device:
            // calls dialled to the agent reach it here again.
            if (agent != nullptr && IsHotDesk(agent)) SetPersonalQueueDevice(agent, E->DeviceItem);
            ICDPostAgentColleagueInfo(E);
            if (agent != nullptr && agent->HandlingItem != nullptr) {
                TLockHold realtimeHold2(realtime);
                // Puts the resumed agent in the same status and reason as SetUpSession gives a
                // fresh logon, timed from now. A takeover leaves the status untouched, as that
                // session was carried over.
                agent->HandlingItem->Current_ICD_Status = 0;
                agent->HandlingItem->CurrentICDStatusTime = Now();
                agent->HandlingItem->CurrentReasonRef = "RSN000077";
            }
        }
        step = 6700;
        if (T) common::FireEvent(Seams.UpdateRealtimeSubscriptions, E);
        step = 6900;
        if (IsAgentOrOperator(E->ClientType) && connected && E->DeviceItem != nullptr) {
            // Loaded once, so both comparisons see the same value. Ready is sent as 2 and not
            // ready as 0; any other status sends nothing.
            const int32_t status = E->DeviceItem->AgentICDStatus.load();
            if (status == AG_READY) server_.SendAgentStatus(E, 2, ICDIT_SYSTEM);
            else if (status == AG_NOT_READY) server_.SendAgentStatus(E, 0, ICDIT_SYSTEM);
        }
        step = 7100;
        router_.GetDeviceCalls(E->DeviceItem);
        return true;
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        Trace({"ICDProcessClientIdentity", "Exception", message, ", DC=" + std::to_string(step)});
        RunError("10??", "0", message, "DC=" + std::to_string(step) + ",IP:" + IPPort(N));
        if (answered) errorCode = -1;  // confirmed already: the logon is not refused a second time
        // The answer decides the result. If GetDeviceCalls throws, the client has already been
        // told of its success, so the logon stands with -1; if something throws before the answer,
        // false lets the caller refuse.
        return answered;
    }
}

}  // namespace server
