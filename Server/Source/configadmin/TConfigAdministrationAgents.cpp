// The agent handlers (TAgentAdministration): options and skill links.
#include <algorithm>
#include <iterator>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationAgents.h"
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

// Changes an agent's option flags and its links to skills on request of a client connection. Each
// handler runs inside RunHandler and goes the same way: cut the fixed record into fields, find the
// records in memory, check the rights, write the configuration database, change memory, then bring
// the agent's live session in line and answer. A refused request or a failed write returns before
// memory is touched, so the two stay in step. A skill link hangs in two lists: the agent's Skills
// owns it, while the skill's AgentSkills holds a plain pointer to the same object.
constexpr size_t AgentOptionsSize = 28;
// The agent's reference takes bytes 8 to 17, the skill's 18 to 27 and the four-byte level 28 to
// 31, which makes 32. The delete request carries no level and so ends at 28.
constexpr size_t AgentSkillSize = 32;
constexpr size_t DeleteAgentSkillSize = 28;
constexpr uint16_t AdministratorInstigator = 3;
// The families, checked against the agent's "USR" rights and announced as
// the system's: an agent's options, and its skill links (which also need the
// skill's write right, unless it is a system skill).
const TRecordFamily AgentOptionsFamily{"Agent_Options", "USR", 0, ICDCTE_AGENTOPTIONS, ICDIT_SYSTEM};
const TRecordFamily AgentSkillFamily{"Agent_Skills", "USR", 0, ICDCTE_AGENTSKILLS, ICDIT_SYSTEM, "SKL"};

// Any byte but zero counts as on: 1 gives "Y", and so does the letter 'N' (78). The flags are
// binary bytes, not characters.
const char* Flag(char byte) { return byte != 0 ? "Y" : "N"; }

// Without an agent list the result is null, just as for an unknown reference, and the callers
// answer both with ICDEC_INVALIDREFERENCE.
TICDAgentDetails* FindAgent(TICDStaticDetails& configuration, const std::string& reference)
{
    return configuration.AgentList ? configuration.AgentList->FindAgent(reference) : nullptr;
}

TICDSkillDetails* FindSkill(TICDStaticDetails& configuration, const std::string& reference)
{
    return configuration.SkillList ? configuration.SkillList->FindSkill(reference) : nullptr;
}

// Anything but exactly "Y", an empty field included, makes an ordinary skill, for which the
// handlers also ask for the right on the skill itself.
bool IsSystemSkill(const TICDSkillDetails& skill) { return skill.System_Skill.str() == "Y"; }

// The result is borrowed: the agent's Skills keeps ownership, and the pointer dies when the link
// is erased there. Null makes AmendAgentSkill insert a new link and DeleteAgentSkill refuse.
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
    // Runs from the end because DeleteAt moves the later entries down. With entries 0 to 3,
    // deleting 2 puts the old 3 in its place, which was already looked at, and the loop goes on
    // with 1; counting upwards would skip it.
    for (int i = queues.Count() - 1; i >= 0; --i) {
        TICDClientQueueItem* entry = queues.GetObjectAt(i);
        // Entries are matched by the link's address, not by its reference, so this has to run
        // while the link still exists.
        if (entry == nullptr || entry->Skill != link) continue;
        if (entry->AgentNode != nullptr) {
            // The item comes back untyped, so the cast relies on these nodes carrying a
            // TRealtimeQueueAgentHandlingItem. Null means there is nothing to mark inactive.
            if (void* item = LeaveRoutingQueue(entry->AgentNode))
                static_cast<TRealtimeQueueAgentHandlingItem*>(item)->Queue_Active = false;
            entry->AgentNode = nullptr;
        }
        queues.DeleteAt(i);
    }
}

}  // namespace

// The request carries the whole set of flags: there is no value for "leave as it is", so a zero
// byte switches an option off even if the requester did not mean to touch it.
void TAgentAdministration::AmendAgentOptions(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendAgentOptions", connection, invokeId, AgentOptionsFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1022", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // The flags are read by index up to byte 27 without a further length check, so this relies
        // on the copy holding all AgentOptionsSize bytes.
        const std::string local = FixedRecord(record, AgentOptionsSize);
        const std::string reference = Text(local, 8, 10);
        TraceRequest(tag, connection, {"AUR:" + reference});
        TICDAgentDetails* agent = reference.empty() ? nullptr : FindAgent(configuration_, reference);
        if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayWrite(call, reference)) return;

        // The ten flags in record order, each a column of the row and a field
        // of the agent's options.
        TFixedText<1> TICDAgentOptionsUpdates::*const columns[] = {
            &TICDAgentOptionsUpdates::ICD_Ind,     &TICDAgentOptionsUpdates::Hotdesking_Ind,
            &TICDAgentOptionsUpdates::Hotdesking_Active_Ind, &TICDAgentOptionsUpdates::WEB_Ind,
            &TICDAgentOptionsUpdates::Console_Ind, &TICDAgentOptionsUpdates::Campaign_Ind,
            &TICDAgentOptionsUpdates::Mail_Ind,    &TICDAgentOptionsUpdates::Voice_Ind,
            &TICDAgentOptionsUpdates::Script_Ind,  &TICDAgentOptionsUpdates::Bespoke_App_Ind};
        // Must keep the order of columns: entry i of both arrays belongs to byte 18 + i, so byte
        // 22 is Console_Ind in the row and in memory alike. A flag moved in one array alone would
        // make memory differ from the database.
        TFixedText<1> TICDAgentOptions::*const fields[] = {
            &TICDAgentOptions::ICD_Ind,     &TICDAgentOptions::Hotdesking_Ind, &TICDAgentOptions::Hotdesking_Active_Ind,
            &TICDAgentOptions::WEB_Ind,     &TICDAgentOptions::Console_Ind,    &TICDAgentOptions::Campaign_Ind,
            &TICDAgentOptions::Mail_Ind,    &TICDAgentOptions::Voice_Ind,      &TICDAgentOptions::Script_Ind,
            &TICDAgentOptions::Bespoke_App_Ind};
        const auto row = [&](TICDAgentOptionsUpdates& s) {
            s.Agent_Unique_Ref = reference;
            for (size_t i = 0; i < std::size(columns); ++i) s.*columns[i] = Flag(local[18 + i]);
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDAgentOptionsUpdates>(dbUpdate, row))) return;
        // Memory takes the values only once the configuration database has.
        for (size_t i = 0; i < std::size(fields); ++i) agent->Options.*fields[i] = Flag(local[18 + i]);

        // The use object lives to the end of the if body, and own is valid on the strength of it;
        // do not keep the pointer beyond this block. Null means that the agent has no session to
        // update.
        if (const TClientConnUse use = ConnectionOf(agent); TICDClientConn* own = use.get()) {
            // The accept thread clears Connected under the connection's lock.
            if (own->ConnectedUnderLock() && Seams.SendLogonEvent) Seams.SendLogonEvent(own, AdministratorInstigator);
            // Done for a session that is no longer connected too, unlike the logon event.
            if (Seams.UpdateRealtimeSubscriptions) Seams.UpdateRealtimeSubscriptions(own);
        }
        AnswerChange(call, reference, reference, "", ICDDS_AMEND);
    });
}

// The level is a pointer so that it can be left out: only the range check in AmendAgentSkill
// passes one, and the other failures are traced without "PTY:".
void TAgentAdministration::SkillFailure(const TChangeCall& call, const char* error, uint16_t code,
                                         const std::string& agent, const std::string& skill, const std::string* level)
{
    const std::string invoke = "TN:" + std::to_string(call.InvokeId);
    if (level != nullptr)
        RefuseTraced(call, code, error, {invoke, "AUR:" + agent, "SUR:" + skill, "PTY:" + *level});
    else
        RefuseTraced(call, code, error, {invoke, "AUR:" + agent, "SUR:" + skill});
}

// Finds the two ends, not the link itself, which the handlers look up with FindLink. The first
// failure wins: with both references empty the agent's is reported. An unknown skill returns false
// with agent already set, so use the two results only after true.
bool TAgentAdministration::FindSkillLink(const TChangeCall& call, const std::string& agentRef,
                                          const std::string& skillRef, TICDAgentDetails*& agent,
                                          TICDSkillDetails*& skill)
{
    const auto fail = [&](const char* error, uint16_t code) {
        SkillFailure(call, error, code, agentRef, skillRef);
        return false;
    };
    if (agentRef.empty()) return fail("NULL.Error(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
    if (skillRef.empty()) return fail("NULL.Error(ICDEC_INVALIDSKILLREFERENCE)", common::ICDEC_INVALIDSKILLREFERENCE);
    agent = FindAgent(configuration_, agentRef);
    // The code is the same as for an empty reference; the trace tells them apart by "Lookup."
    // against "NULL.".
    if (agent == nullptr) return fail("Lookup.Error(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE);
    skill = FindSkill(configuration_, skillRef);
    if (skill == nullptr) return fail("Lookup.Error(ICDEC_INVALIDSKILLREFERENCE)", common::ICDEC_INVALIDSKILLREFERENCE);
    return true;
}

// One request both adds and changes. Asked for level 5, an agent without the link gets an insert,
// a link at 3 gets an update, and a link already at 5 is answered without a write.
void TAgentAdministration::AmendAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendAgentSkill", connection, invokeId, AgentSkillFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1021", connection, invokeId, [&] {
        const std::string TN = "TN:" + std::to_string(invokeId);
        if (record.empty()) return RefuseTraced(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {TN});
        const std::string local = FixedRecord(record, AgentSkillSize);
        const std::string agentRef = Text(local, 8, 10);
        const std::string skillRef = Text(local, 18, 10);
        const int32_t level = Int32(local, 28);
        const std::string levelText = std::to_string(level);
        TraceRequest(tag, connection, {"AUR:" + agentRef, "SUR:" + skillRef, "PTY:" + levelText});
        TICDAgentDetails* agent = nullptr;
        TICDSkillDetails* skill = nullptr;
        if (!FindSkillLink(call, agentRef, skillRef, agent, skill)) return;
        // Both ends are allowed: 0 and 9 pass, -1 and 10 are refused.
        if (level < 0 || level > 9)
            return SkillFailure(call, "Lookup.Error(ICDEC_INVALIDPARAM)", common::ICDEC_INVALIDPARAM, agentRef,
                                skillRef, &levelText);

        TICDAgentSkill* link = FindLink(*agent, skillRef);
        // Write on the agent, and on the skill unless it is a system skill.
        if (!(IsSystemSkill(*skill) ? MayWrite(call, agentRef) : MayWriteUnder(call, agentRef, skillRef))) return;
        // Comes after the rights check, so that a requester without the rights gets no success
        // even when nothing would change.
        if (link != nullptr && link->Skill_Level == level) {
            Trace({tag, "SUCCESS(Proprity.Match)", TN, "AUR:" + agentRef, "SUR:" + skillRef, "PTY:" + levelText});
            return Online(connection, invokeId, skillRef);
        }

        const auto row = [&](TICDAgentSkillsUpdates& s) {
            s.Agent_Unique_Ref = agentRef;
            s.Skill_Unique_Ref = skillRef;
            s.Skill_Level = level;
        };
        auto statement = ChangeStatement<TICDAgentSkillsUpdates>(link == nullptr ? dbInsert : dbUpdate, row);
        // Prepared before the write, so that nothing after it can stop halfway.
        std::unique_ptr<TICDAgentSkill> created;
        if (link == nullptr) {
            created = std::make_unique<TICDAgentSkill>();
            created->Agent_Unique_Ref = agentRef;
            created->Skill_Unique_Ref = skillRef;
            // With room for one more in both lists, the push_back calls after the write need no
            // allocation and so cannot throw once the database has the row.
            agent->Skills.reserve(agent->Skills.size() + 1);
            skill->AgentSkills.reserve(skill->AgentSkills.size() + 1);
        }
        // If the write fails, created is freed on return and neither list has changed.
        if (!WriteConfigurationChange(call, std::move(statement), true, {TN, "AUR:" + agentRef, "SUR:" + skillRef}))
            return;

        // Must be read before the move below, which leaves created empty; the live update and the
        // answer still need to know which case it was.
        const bool added = created != nullptr;
        if (added) {
            created->Agent = agent;
            created->Skill = skill;
            // Taken before the ownership moves into the agent's list; the object itself stays
            // where it is, so the pointer remains good for the skill's list and the session.
            link = created.get();
            agent->Skills.push_back(std::move(created));
            skill->AgentSkills.push_back(link);
        }
        // Set for a new and an existing link alike, and before the session's calls, which are
        // handed the link.
        link->Skill_Level = level;

        if (const TClientConnUse use = ConnectionOf(agent); TICDClientConn* own = use.get()) {
            try {
                if (added && Seams.SetupClientSkill) Seams.SetupClientSkill(own, link, AdministratorInstigator, true);
                if (!added && Seams.ChangeClientSkillLevel) Seams.ChangeClientSkillLevel(own, link);
            } catch (...) {
                // The stored change stands; the live routing catches up at the next logon.
            }
        }
        AnswerChange(call, skillRef, agentRef, "", added ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// The link is freed last: the session's removal call and the queue sweep both still work with its
// pointer after the database row is gone.
void TAgentAdministration::DeleteAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteAgentSkill", connection, invokeId, AgentSkillFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1020", connection, invokeId, [&] {
        const std::string TN = "TN:" + std::to_string(invokeId);
        if (record.empty()) return RefuseTraced(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {TN});
        const std::string local = FixedRecord(record, DeleteAgentSkillSize);
        const std::string agentRef = Text(local, 8, 10);
        const std::string skillRef = Text(local, 18, 10);
        TraceRequest(tag, connection, {"AUR:" + agentRef, "SUR:" + skillRef});
        TICDAgentDetails* agent = nullptr;
        TICDSkillDetails* skill = nullptr;
        if (!FindSkillLink(call, agentRef, skillRef, agent, skill)) return;
        // Write on the agent, and on the skill unless it is a system skill.
        if (!(IsSystemSkill(*skill) ? MayWrite(call, agentRef) : MayWriteUnder(call, agentRef, skillRef))) return;
        TICDAgentSkill* link = FindLink(*agent, skillRef);
        // Agent and skill both exist here but are not linked. The code equals that of an unknown
        // skill, and "Object." in the trace marks the difference.
        if (link == nullptr)
            return SkillFailure(call, "Object.Error(ICDEC_INVALIDSKILLREFERENCE)", common::ICDEC_INVALIDSKILLREFERENCE,
                                agentRef, skillRef);

        const auto key = [&](TICDAgentSkillsUpdates& s) {
            s.Agent_Unique_Ref = agentRef;
            s.Skill_Unique_Ref = skillRef;
        };
        if (!WriteConfigurationChange(call, ChangeStatement<TICDAgentSkillsUpdates>(dbDelete, key), true,
                                      {TN, "AUR:" + agentRef, "SUR:" + skillRef}))
            return;

        if (const TClientConnUse use = ConnectionOf(agent); TICDClientConn* own = use.get()) {
            try {
                if (Seams.RemoveClientSkill) Seams.RemoveClientSkill(own, link);
            } catch (...) {
                // The stored change stands; the links below are cleared all the same.
            }
            // The agent leaves the skill's queues at once: no further call
            // of them is offered to it, and no entry keeps the link freed below.
            try {
                // Has its own try, so that a failure in RemoveClientSkill does not skip the sweep.
                // The hold covers the whole sweep and ends with this block, before the link is
                // freed.
                TRoutingChange hold(Router);
                LeaveSkillQueues(*own, link);
            } catch (...) {
                // The stored change stands.
            }
        }
        // Freeing the link takes it out of the skill's list too.
        auto& skills = agent->Skills;
        // Erasing the owning pointer destroys the link, so link dangles from here on; the answer
        // below uses the reference strings cut from the request.
        skills.erase(std::remove_if(skills.begin(), skills.end(), [link](const auto& held) { return held.get() == link; }),
                     skills.end());
        AnswerChange(call, skillRef, agentRef, "", ICDDS_DELETE);
    });
}

}  // namespace server
