// The agent handlers of TConfigAdministration: options and skill links.
#include <algorithm>
#include <iterator>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/routing/QueueMembership.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr size_t AgentOptionsSize = 28;
constexpr size_t AgentSkillSize = 32;
constexpr size_t DeleteAgentSkillSize = 28;
constexpr uint16_t SystemInstigator = 1;
constexpr uint16_t AdministratorInstigator = 3;

const char* Flag(char byte) { return byte != 0 ? "Y" : "N"; }

TICDAgentDetails* FindAgent(TICDStaticDetails& configuration, const std::string& reference)
{
    return configuration.AgentList ? configuration.AgentList->FindAgent(reference) : nullptr;
}

TICDSkillDetails* FindSkill(TICDStaticDetails& configuration, const std::string& reference)
{
    return configuration.SkillList ? configuration.SkillList->FindSkill(reference) : nullptr;
}

bool IsSystemSkill(const TICDSkillDetails& skill) { return skill.System_Skill.str() == "Y"; }

TICDAgentSkill* FindLink(TICDAgentDetails& agent, const std::string& skill)
{
    for (const auto& link : agent.Skills)
        if (link->Skill_Unique_Ref.str() == skill) return link.get();
    return nullptr;
}

// Takes the connection's entries of the skill out of its monitored queues
// and its device out of each queue's agent (or operator) list, under the
// queue's lock and then the list's, as the logout does.
void LeaveSkillQueues(TICDClientConn& connection, const TICDAgentSkill* link)
{
    TICDClientQueueList& queues = connection.MonitoredQueues;
    for (int i = queues.Count() - 1; i >= 0; --i) {
        TICDClientQueueItem* entry = queues.GetObjectAt(i);
        if (entry == nullptr || entry->Skill != link) continue;
        if (entry->AgentNode != nullptr) {
            if (void* item = LeaveRoutingQueue(entry->AgentNode))
                static_cast<TRealtimeQueueAgentHandlingItem*>(item)->Queue_Active = false;
            entry->AgentNode = nullptr;
        }
        queues.DeleteAt(i);
    }
}

}  // namespace

void TConfigAdministration::AmendAgentOptions(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendAgentOptions";
    RunHandler(tag, "1022", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, AgentOptionsSize);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"AUR:" + reference});
        TICDAgentDetails* agent = reference.empty() ? nullptr : FindAgent(configuration_, reference);
        if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!CanWrite(connection, "USR", reference)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);

        auto statement = std::make_unique<TICDAgentOptionsUpdates>();
        TICDAgentOptionsUpdates& s = *statement;
        s.UpdateType = dbUpdate;
        s.Agent_Unique_Ref = reference;
        // The ten flags in record order, each a column of the row and a field
        // of the agent's options.
        TFixedText<1> TICDAgentOptionsUpdates::*const columns[] = {
            &TICDAgentOptionsUpdates::ICD_Ind,     &TICDAgentOptionsUpdates::Hotdesking_Ind,
            &TICDAgentOptionsUpdates::Hotdesking_Active_Ind, &TICDAgentOptionsUpdates::WEB_Ind,
            &TICDAgentOptionsUpdates::Console_Ind, &TICDAgentOptionsUpdates::Campaign_Ind,
            &TICDAgentOptionsUpdates::Mail_Ind,    &TICDAgentOptionsUpdates::Voice_Ind,
            &TICDAgentOptionsUpdates::Script_Ind,  &TICDAgentOptionsUpdates::Bespoke_App_Ind};
        TFixedText<1> TICDAgentOptions::*const fields[] = {
            &TICDAgentOptions::ICD_Ind,     &TICDAgentOptions::Hotdesking_Ind, &TICDAgentOptions::Hotdesking_Active_Ind,
            &TICDAgentOptions::WEB_Ind,     &TICDAgentOptions::Console_Ind,    &TICDAgentOptions::Campaign_Ind,
            &TICDAgentOptions::Mail_Ind,    &TICDAgentOptions::Voice_Ind,      &TICDAgentOptions::Script_Ind,
            &TICDAgentOptions::Bespoke_App_Ind};
        for (size_t i = 0; i < std::size(columns); ++i) s.*columns[i] = Flag(local[18 + i]);
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        // Memory takes the values only once the configuration database has.
        for (size_t i = 0; i < std::size(fields); ++i) agent->Options.*fields[i] = Flag(local[18 + i]);

        if (const TClientConnUse use = ConnectionOf(agent); TICDClientConn* own = use.get()) {
            // The accept thread clears Connected under the connection's lock.
            if (own->ConnectedUnderLock() && Seams.SendLogonEvent) Seams.SendLogonEvent(own, AdministratorInstigator);
            if (Seams.UpdateRealtimeSubscriptions) Seams.UpdateRealtimeSubscriptions(own);
        }
        Online(connection, invokeId, reference);
        BroadcastRecordChange(reference, "", ICDCTE_AGENTOPTIONS, SystemInstigator, ICDDS_AMEND);
    });
}

void TConfigAdministration::SkillFailure(const char* tag, const char* error, uint16_t code, TICDClientConn* connection,
                                         int32_t invokeId, const std::string& agent, const std::string& skill,
                                         const std::string* level)
{
    if (Tracing()) {
        const std::string invoke = "TN:" + std::to_string(invokeId);
        if (level != nullptr)
            Trace({tag, error, invoke, "AUR:" + agent, "SUR:" + skill, "PTY:" + *level});
        else
            Trace({tag, error, invoke, "AUR:" + agent, "SUR:" + skill});
    }
    Fail(connection, invokeId, code);
}

bool TConfigAdministration::FindSkillLink(const char* tag, TICDClientConn* connection, int32_t invokeId,
                                          const std::string& agentRef, const std::string& skillRef,
                                          TICDAgentDetails*& agent, TICDSkillDetails*& skill)
{
    const auto fail = [&](const char* error, uint16_t code) {
        SkillFailure(tag, error, code, connection, invokeId, agentRef, skillRef);
        return false;
    };
    if (agentRef.empty()) return fail("NULL.Error(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
    if (skillRef.empty()) return fail("NULL.Error(ICDEC_INVALIDSKILLREFERENCE)", common::ICDEC_INVALIDSKILLREFERENCE);
    agent = FindAgent(configuration_, agentRef);
    if (agent == nullptr) return fail("Lookup.Error(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
    skill = FindSkill(configuration_, skillRef);
    if (skill == nullptr) return fail("Lookup.Error(ICDEC_INVALIDSKILLREFERENCE)", common::ICDEC_INVALIDSKILLREFERENCE);
    return true;
}

void TConfigAdministration::AmendAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendAgentSkill";
    RunHandler(tag, "1021", connection, invokeId, [&] {
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(invokeId)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        const std::string local = FixedRecord(record, AgentSkillSize);
        const std::string agentRef = Text(local, 8, 10);
        const std::string skillRef = Text(local, 18, 10);
        const int32_t level = Int32(local, 28);
        const std::string levelText = std::to_string(level);
        TraceRequest(tag, connection, {"AUR:" + agentRef, "SUR:" + skillRef, "PTY:" + levelText});
        const auto fail = [&](const char* error, uint16_t code, bool withLevel = false) {
            SkillFailure(tag, error, code, connection, invokeId, agentRef, skillRef, withLevel ? &levelText : nullptr);
        };
        TICDAgentDetails* agent = nullptr;
        TICDSkillDetails* skill = nullptr;
        if (!FindSkillLink(tag, connection, invokeId, agentRef, skillRef, agent, skill)) return;
        if (level < 0 || level > 9) return fail("Lookup.Error(ICDEC_INVALIDPARAM)", common::ICDEC_INVALIDPARAM, true);

        TICDAgentSkill* link = FindLink(*agent, skillRef);
        // Write on the agent, and on the skill unless it is a system skill.
        if (!CanWrite(connection, "USR", agentRef) || (!IsSystemSkill(*skill) && !CanWrite(connection, "SKL", skillRef)))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (link != nullptr && link->Skill_Level == level) {
            Trace({tag, "SUCCESS(Proprity.Match)", "TN:" + std::to_string(invokeId), "AUR:" + agentRef,
                   "SUR:" + skillRef, "PTY:" + levelText});
            return Online(connection, invokeId, skillRef);
        }

        auto statement = std::make_unique<TICDAgentSkillsUpdates>();
        statement->UpdateType = link == nullptr ? dbInsert : dbUpdate;
        statement->Agent_Unique_Ref = agentRef;
        statement->Skill_Unique_Ref = skillRef;
        statement->Skill_Level = level;
        // Prepared before the write, so that nothing after it can stop halfway.
        std::unique_ptr<TICDAgentSkill> created;
        if (link == nullptr) {
            created = std::make_unique<TICDAgentSkill>();
            created->Agent_Unique_Ref = agentRef;
            created->Skill_Unique_Ref = skillRef;
            agent->Skills.reserve(agent->Skills.size() + 1);
            skill->AgentSkills.reserve(skill->AgentSkills.size() + 1);
        }
        if (!WriteConfiguration(tag, std::move(statement)))
            return fail("Update.Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);

        const bool added = created != nullptr;
        if (added) {
            created->Agent = agent;
            created->Skill = skill;
            link = created.get();
            agent->Skills.push_back(std::move(created));
            skill->AgentSkills.push_back(link);
        }
        link->Skill_Level = level;

        if (const TClientConnUse use = ConnectionOf(agent); TICDClientConn* own = use.get()) {
            try {
                if (added && Seams.SetupClientSkill) Seams.SetupClientSkill(own, link, AdministratorInstigator, true);
                if (!added && Seams.ChangeClientSkillLevel) Seams.ChangeClientSkillLevel(own, link);
            } catch (...) {
                // The stored change stands; the live routing catches up at the next logon.
            }
        }
        Online(connection, invokeId, skillRef);
        BroadcastRecordChange(agentRef, "", ICDCTE_AGENTSKILLS, SystemInstigator, added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteAgentSkill";
    RunHandler(tag, "1020", connection, invokeId, [&] {
        if (record.empty()) {
            Trace({tag, "Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(invokeId)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        const std::string local = FixedRecord(record, DeleteAgentSkillSize);
        const std::string agentRef = Text(local, 8, 10);
        const std::string skillRef = Text(local, 18, 10);
        TraceRequest(tag, connection, {"AUR:" + agentRef, "SUR:" + skillRef});
        const auto fail = [&](const char* error, uint16_t code) {
            SkillFailure(tag, error, code, connection, invokeId, agentRef, skillRef);
        };
        TICDAgentDetails* agent = nullptr;
        TICDSkillDetails* skill = nullptr;
        if (!FindSkillLink(tag, connection, invokeId, agentRef, skillRef, agent, skill)) return;
        // Write on the agent, and on the skill unless it is a system skill.
        if (!CanWrite(connection, "USR", agentRef) || (!IsSystemSkill(*skill) && !CanWrite(connection, "SKL", skillRef)))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        TICDAgentSkill* link = FindLink(*agent, skillRef);
        if (link == nullptr)
            return fail("Object.Error(ICDEC_INVALIDSKILLREFERENCE)", common::ICDEC_INVALIDSKILLREFERENCE);

        auto statement = std::make_unique<TICDAgentSkillsUpdates>();
        statement->UpdateType = dbDelete;
        statement->Agent_Unique_Ref = agentRef;
        statement->Skill_Unique_Ref = skillRef;
        if (!WriteConfiguration(tag, std::move(statement)))
            return fail("Update.Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR);

        if (const TClientConnUse use = ConnectionOf(agent); TICDClientConn* own = use.get()) {
            try {
                if (Seams.RemoveClientSkill) Seams.RemoveClientSkill(own, link);
            } catch (...) {
                // The stored change stands; the links below are cleared all the same.
            }
            // The agent leaves the skill's queues at once: no further call
            // of them is offered to it, and no entry keeps the link freed below.
            try {
                TRoutingChange hold(Router);
                LeaveSkillQueues(*own, link);
            } catch (...) {
                // The stored change stands.
            }
        }
        // Freeing the link takes it out of the skill's list too.
        auto& skills = agent->Skills;
        skills.erase(std::remove_if(skills.begin(), skills.end(), [link](const auto& held) { return held.get() == link; }),
                     skills.end());
        Online(connection, invokeId, skillRef);
        BroadcastRecordChange(agentRef, "", ICDCTE_AGENTSKILLS, SystemInstigator, ICDDS_DELETE);
    });
}

}  // namespace server
