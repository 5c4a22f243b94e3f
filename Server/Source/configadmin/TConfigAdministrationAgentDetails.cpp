// The agent details handlers (TAgentAdministration): create, change and
// delete a user with everything that hangs on it.
#include <algorithm>
#include <cctype>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationAgents.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"
#include "common/model/ClientTypes.h"

namespace server {

namespace {

constexpr size_t AgentDetailsSize = 496;
constexpr size_t DeleteAgentDetailsSize = 20;
constexpr int32_t SupervisorLoginType = 1;
constexpr int32_t ConsoleLoginType = 4;
constexpr const char* LocalNonIPAgent = "LOCALNONIPAGENT";
// The permission group of the system's own service connections; never
// given to a user by a requester without full access.
// The family: users, checked against their "USR" rights and announced as the
// system's. A new user's key is of the agents' kind (which is kind 0).
const TRecordFamily AgentFamily{"Agents", "USR", 0, ICDCTE_AGENT, ICDIT_SYSTEM};

std::string Upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The request's fields, read once from the fixed copy.
struct TAgentFields {
    std::string Reference, PermissionGroup, LoginName, Password, FullName, ExternalPrefix, RemoteNumber;
    std::string Branch, Department, WindowsLogin, Extension;
    int32_t LoginType = 0, Delay = 0, DeviceOption = 0;
};

// Whether a requester of permission group own may hand out group: without
// full access only its own community's ordinary groups.
bool MayHandOutGroup(const TICDStaticDetails& configuration, const std::string& own, const std::string& group)
{
    const TPermissionGroup* ownGroup =
        configuration.PermissionGroupList ? configuration.PermissionGroupList->FindGroup(own) : nullptr;
    const TCommunityDetail* ownCommunity =
        ownGroup && configuration.CommunityDetailList
            ? configuration.CommunityDetailList->FindCommunity(ownGroup->Community_Unique)
            : nullptr;
    if (ownCommunity == nullptr || ownCommunity->Full_Access != 'Y') {
        const TPermissionGroup* target = configuration.PermissionGroupList
                                             ? configuration.PermissionGroupList->FindGroup(group)
                                             : nullptr;
        if (group == common::kServicePermissionGroup || target == nullptr ||
            ownCommunity == nullptr || target->Community_Unique != ownCommunity->Community_Unique)
            return false;
    }
    return true;
}

// The statements of the change: the user's row, and a new user's options.
void AddAgentStatements(TICDDatabaseUpdateList& list, const std::string& key, const TAgentFields& f,
                        const TICDAgentDetails* agent)
{
    const auto row = [&](TICDAgentDetailsUpdates& d) {
        d.Agent_Unique_Ref = key;
        d.Permission_Unique = f.PermissionGroup;
        d.Login_Name = f.LoginName;
        d.Password = f.Password;
        d.Full_Name = f.FullName;
        d.FWD_NA_Delay = f.Delay;
        d.External_Prefix = f.ExternalPrefix;
        d.Remote_Number = f.RemoteNumber;
        d.WebDir_Default_Branch = f.Branch;
        d.WebDir_Default_Dept = f.Department;
        d.WebDir_WindowsLogin = f.WindowsLogin;
        d.WebDir_Extension = f.Extension;
        d.Device_Options = DeviceOptionToCode(f.DeviceOption);
        if (agent != nullptr) return;
        d.Login_Type = ClientTypeToCode(f.LoginType);
        d.DDI = "";
        d.Agent_Location = "";
        d.Mailbox_Number = "";
        d.Mailbox_PIN = "";
        d.Information_Level = 1;
        d.Security_Level = 3;
    };
    list.AddUpdate(ChangeStatement<TICDAgentDetailsUpdates>(agent == nullptr ? dbInsert : dbUpdate, row));
    if (agent == nullptr) {
        // A new user's options: every one off.
        const auto off = [&](TICDAgentOptionsUpdates& o) {
            o.Agent_Unique_Ref = key;
            for (TFixedText<1>* flag : {&o.ICD_Ind, &o.Hotdesking_Ind, &o.Hotdesking_Active_Ind, &o.WEB_Ind,
                                        &o.Console_Ind, &o.Campaign_Ind, &o.Mail_Ind, &o.Voice_Ind, &o.Script_Ind,
                                        &o.Bespoke_App_Ind})
                *flag = "N";
        };
        list.AddUpdate(ChangeStatement<TICDAgentOptionsUpdates>(dbInsert, off));
    }
}

// The request's fields into the user in memory.
void StoreAgentFields(TICDAgentDetails* target, const TAgentFields& f)
{
    target->Login_Name = f.LoginName;
    target->Permission_Unique = f.PermissionGroup;
    target->Password = f.Password;
    target->Full_Name = f.FullName;
    target->FWD_NA_Delay = f.Delay;
    target->External_Prefix = f.ExternalPrefix;
    target->Remote_Number = f.RemoteNumber;
    target->WebDir_Default_Branch = f.Branch;
    target->WebDir_Default_Dept = f.Department;
    target->WebDir_WindowsLogin = f.WindowsLogin;
    target->WebDir_Extension = f.Extension;
    target->Device_Options = DeviceOptionToCode(f.DeviceOption);
    target->DeviceOptionCode = CodeToDeviceOption(target->Device_Options.str());
}

}  // namespace

void TAgentAdministration::AmendAgentDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendAgentDetails", connection, invokeId, AgentFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1024", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, AgentDetailsSize);
        TAgentFields f;
        f.Reference = Text(local, 8, 10);
        f.PermissionGroup = Text(local, 18, 10);
        f.LoginName = Upper(Text(local, 28, 41));
        f.LoginType = Int32(local, 72);
        f.Password = Text(local, 76, 21);
        f.FullName = Text(local, 97, 51);
        f.Delay = Int32(local, 232);
        f.ExternalPrefix = Text(local, 236, 41);
        f.RemoteNumber = Text(local, 277, 41);
        f.Branch = Text(local, 400, 10);
        f.Department = Text(local, 410, 10);
        f.WindowsLogin = Text(local, 420, 31);
        f.Extension = Text(local, 451, 41);
        f.DeviceOption = Int32(local, 492);
        TraceRequest(tag, connection, {"AUR:" + f.Reference});

        TICDAgentDetails* agent = nullptr;
        if (!f.Reference.empty()) {
            agent = configuration_.AgentList ? configuration_.AgentList->FindAgent(f.Reference) : nullptr;
            if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            if (!MayWrite(call, f.Reference)) return;
        } else {
            if (f.LoginType < 0 || f.LoginType > 6) return Fail(connection, invokeId, common::ICDEC_INVALIDCLIENTTYPE);
            if (!MayAmend(call, true, f.Reference)) return;
        }
        const bool nameChanged = agent == nullptr || f.LoginName != agent->Login_Name.str();
        if (nameChanged) {
            if (f.LoginName.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDLOGIN);
            const TICDAgentDetails* holder = configuration_.AgentList->FindAgentByLoginName(f.LoginName);
            if (holder != nullptr && holder != agent) return Fail(connection, invokeId, common::ICDEC_INVALIDLOGIN);
        }
        if (f.FullName.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDFULLNAME);
        if (!f.ExternalPrefix.empty() && f.ExternalPrefix != LocalNonIPAgent && !IsDialString(f.ExternalPrefix))
            return Fail(connection, invokeId, common::ICDEC_INVALIDEXTPREFIX);
        if (!f.RemoteNumber.empty()) {
            const bool internal = IsInternalNumber(f.RemoteNumber, 0, configuration_.Max_Int_Device_Digit_Size);
            if (!IsDialString(f.RemoteNumber) || internal != (f.ExternalPrefix == LocalNonIPAgent))
                return Fail(connection, invokeId, common::ICDEC_INVALIDREMOTENO);
        }
        // An existing user keeps its login type: its delay is judged by it.
        const int32_t loginType = agent != nullptr ? CodeToClientType(agent->Login_Type.str()) : f.LoginType;
        if (loginType == SupervisorLoginType ? f.Delay > 1 : f.Delay < 1)
            return Fail(connection, invokeId, common::ICDEC_INVALIDFWDNOANSWERDELAY);
        // The console's logon dialog turns what the operator types into
        // capitals: a new operator password with a small letter could never
        // be typed there. A stored one is left as it is.
        if (loginType == ConsoleLoginType && (agent == nullptr || f.Password != agent->Password.str()) &&
            !common::ConsoleCanTypePassword(f.Password))
            return Fail(connection, invokeId, common::ICDEC_INVALIDPASSWORD);
        // Without full access a requester may hand out only its own
        // community's ordinary groups (or none); an unchanged group passes.
        if (!(agent != nullptr && agent->Permission_Unique.str() == f.PermissionGroup) && !f.PermissionGroup.empty() &&
            !MayHandOutGroup(configuration_, server_.GetClientPermissionGroup(connection), f.PermissionGroup))
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);

        std::string key = f.Reference;
        if (agent == nullptr && !DrawWholeKey(call, key, false)) return;
        TICDDatabaseUpdateList list;
        AddAgentStatements(list, key, f, agent);
        // Prepared before the write, so that nothing after it can stop halfway.
        std::unique_ptr<TICDAgentDetails> created;
        std::unique_ptr<TRealtimeHandlingItem> handling;
        if (agent == nullptr) {
            created = std::make_unique<TICDAgentDetails>();
            created->Agent_Unique_Ref = key;
            created->Login_Type = ClientTypeToCode(f.LoginType);
            created->Information_Level = 1;
            created->Security_Level = 3;
            const std::string type = created->Login_Type.str();
            if ((type == "AGT" || type == "CNSLA") && Realtime != nullptr && Realtime->HandlingList) {
                handling = std::make_unique<TRealtimeHandlingItem>();
                handling->Object_Type = type == "AGT" ? rchAgent : rchOperator;
                handling->Reference = key;
                handling->Name = f.FullName;
                handling->Agent = created.get();
            }
        }
        if (!WriteConfigurationOrFail(call, list)) return;

        TICDAgentDetails* target = agent != nullptr ? agent : created.get();
        if (agent != nullptr && nameChanged) configuration_.AgentList->ChangeLoginName(agent, f.LoginName);
        StoreAgentFields(target, f);
        if (created) {
            configuration_.AgentList->AddAgent(std::move(created));
            if (handling) {
                TLockHold realtimeHold(*Realtime);
                target->HandlingItem = Realtime->HandlingList->Add(std::move(handling));
            }
        } else if (auto* queue = dynamic_cast<TAgentQueue*>(agent->PersonalQueue)) {
            queue->Lock();
            queue->ForwardNoAnswerDelay = f.Delay * 1000;
            queue->Unlock();
        }
        AnswerChange(call, key, key, "", agent == nullptr ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TAgentAdministration::DeleteAgentDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteAgentDetails", connection, invokeId, AgentFamily};
    const char* const tag = call.Tag;
    RunHandler("ICDSupervisedDeleteAgentDetails", "1023", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, DeleteAgentDetailsSize);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"AUR:" + reference});
        TICDAgentDetails* agent =
            reference.empty() || !configuration_.AgentList ? nullptr : configuration_.AgentList->FindAgent(reference);
        if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayDelete(call, reference)) return;
        if (agent->Login_Type.str() == "DEF") return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        // A session still using the agent (logged in, or logged out and
        // waiting for its device) keeps it.
        if (ConnectionOf(agent)) return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);

        // The user's row, its options, its skill links and its forwards.
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TICDAgentDetailsUpdates>(
            dbDelete, [&](TICDAgentDetailsUpdates& s) { s.Agent_Unique_Ref = reference; }));
        list.AddUpdate(ChangeStatement<TICDAgentOptionsUpdates>(
            dbDelete, [&](TICDAgentOptionsUpdates& s) { s.Agent_Unique_Ref = reference; }));
        for (const auto& link : agent->Skills)
            list.AddUpdate(ChangeStatement<TICDAgentSkillsUpdates>(dbDelete, [&](TICDAgentSkillsUpdates& s) {
                s.Agent_Unique_Ref = reference;
                s.Skill_Unique_Ref = link->Skill_Unique_Ref;
            }));
        for (const TICDAgentForwarding* forward : agent->Forwardings)
            list.AddUpdate(ChangeStatement<TICDAgentForwardingUpdates>(
                dbDelete, [&](TICDAgentForwardingUpdates& s) { s.Forward_Unique_Ref = forward->Forward_Unique_Ref; }));
        // Removed records stay in the journal's mirror for the history that names them.
        if (!WriteConfigurationOrFail(call, list, false, nullptr)) return;

        // The agent's router queue stays until the next start, detached from
        // the records freed here: its forwarding items go, its agent link too.
        if (auto* queue = dynamic_cast<TAgentQueue*>(agent->PersonalQueue)) {
            TLockHold queueHold(*queue);
            for (TAgentForwardingList* items :
                 {&queue->ForwardNoAgent, &queue->ForwardImmediate, &queue->ForwardOnBusy, &queue->ForwardNoAnswer})
                items->Clear();
            queue->Agent = nullptr;
        }
        const std::vector<TICDAgentForwarding*> forwards = agent->Forwardings;
        for (TICDAgentForwarding* forward : forwards)
            if (configuration_.AgentForwardingList) configuration_.AgentForwardingList->DeleteForwarding(forward);
        if (agent->HandlingItem != nullptr && Realtime != nullptr && Realtime->HandlingList) {
            {
                TLockHold realtimeHold(*Realtime);
                const int index = Realtime->HandlingList->IndexOf(agent->HandlingItem);
                if (index >= 0) Realtime->HandlingList->DeleteAt(index);
            }
            agent->HandlingItem = nullptr;
        }
        // A logged-out session may still name the agent: it lets go of it.
        {
            TLockHold connectionsHold(connections_);
            for (int i = 0; i < connections_.Count(); ++i)
                if (TICDClientConn* c = connections_.Items(i); c != nullptr && c->Agent == agent) c->Agent = nullptr;
        }
        // Freeing the agent frees its skill links (each leaves its skill's list).
        configuration_.AgentList->DeleteAgent(agent);
        AnswerChange(call, reference, reference, "", ICDDS_DELETE);
    });
}

void TAgentAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 34, this, &TAgentAdministration::AmendAgentDetails);
    Bind(dispatcher, 35, this, &TAgentAdministration::DeleteAgentDetails);
    Bind(dispatcher, 36, this, &TAgentAdministration::AmendAgentOptions);
    Bind(dispatcher, 37, this, &TAgentAdministration::AmendAgentSkill);
    Bind(dispatcher, 38, this, &TAgentAdministration::DeleteAgentSkill);
}

}  // namespace server
