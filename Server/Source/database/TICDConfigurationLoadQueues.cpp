// Loaders of queues, skills, agents with their options, forwardings and skill
// levels, queue skill levels and skill templates.
#include <memory>
#include <vector>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

// Queues have to be in QueueList before FetchQueueSkills runs, because that loader finds its queue
// there and skips the row otherwise.
void TICDConfigurationLoad::FetchQueueDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Details", "Queue_Details", [&](const TConfigRow& r) {
        auto q = std::make_unique<TICDQueueDetails>();
        TICDQueueDetailsUpdates::Binding().Load(r, *q);
        // Translates the loaded type text into its code once, so it must follow Load; before it,
        // Queue_Type would not yet hold the row's value.
        q->QueueTypeCode = CodeToQueueType(q->Queue_Type);
        q->GOS1_AGR_Percent_Calls = 100;  // fixed; the column is not read
        cfg->QueueList->AddQueue(std::move(q));
    });
}

// Fills SkillList, which both FetchAgentSkills and FetchQueueSkills search, so it has to run
// before either of them.
void TICDConfigurationLoad::FetchSkillDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Skill_Details", "Skill_Details", [&](const TConfigRow& r) {
        auto s = std::make_unique<TICDSkillDetails>();
        TICDSkillDetailsUpdates::Binding().Load(r, *s);
        cfg->SkillList->AddSkill(std::move(s));
    });
}

// Agents are gathered in a local vector and reach AgentList only at the end, so none of this run's
// agents can be found there while rows are still being read. Options, forwardings and agent skills
// all look agents up by reference and must be loaded afterwards.
void TICDConfigurationLoad::FetchAgentDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // Listed together after the walk (those read before a failure too): one
    // sort of each index instead of an insert into its middle per agent.
    std::vector<std::unique_ptr<TICDAgentDetails>> agents;
    RunTableLoader(c, failed, "select * from Agent_Details Order By Agent_Unique_Ref", "Agent_Details",
                   [&](const TConfigRow& r) {
                       auto a = std::make_unique<TICDAgentDetails>();
                       TICDAgentDetailsUpdates::Binding().Load(r, *a);
                       // Derived from the text that Load has just filled in, in the same way as a
                       // queue's type code.
                       a->DeviceOptionCode = CodeToDeviceOption(a->Device_Options);
                       agents.push_back(std::move(a));
                   });
    // Called without looking at failed, which is how the agents read before a failure are still
    // listed. With no rows it passes an empty vector.
    cfg->AgentList->AddAgents(std::move(agents));
}

// Creates no record of its own: the columns are loaded straight into the Options of an agent that
// already exists. If an agent has several rows, they are loaded one after another into that same
// object.
void TICDConfigurationLoad::FetchAgentOptions(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Options", "Agent_Options", [&](const TConfigRow& r) {
        TICDAgentDetails* a = cfg->AgentList->FindAgent(r.Text("Agent_Unique_Ref"));
        if (a == nullptr) return;
        TICDAgentOptionsUpdates::Binding().Load(r, a->Options);
    });
}

// The agent's Forwardings holds plain pointers, while AgentForwardingList owns the records.
void TICDConfigurationLoad::FetchAgentForwarding(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                 uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Forwarding", "Agent_Forwarding", [&](const TConfigRow& r) {
        TICDAgentDetails* a = cfg->AgentList->FindAgent(r.Text("Agent_Unique_Ref"));
        if (a == nullptr) return;
        auto f = std::make_unique<TICDAgentForwarding>();
        f->Agent = a;
        TICDAgentForwardingUpdates::Binding().Load(r, *f);
        // Has to come before the move in the next step, after which f.get() would return null.
        a->Forwardings.push_back(f.get());
        cfg->AgentForwardingList->AddForwarding(std::move(f));
    });
}

// Joins an agent and a skill through a link record. The agent owns the link in its Skills and the
// skill keeps only a plain pointer in AgentSkills, so removing a link from the agent means taking
// it out of the skill's list too.
void TICDConfigurationLoad::FetchAgentSkills(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Agent_Skills", "Agent_Skills", [&](const TConfigRow& r) {
        TICDAgentDetails* a = cfg->AgentList->FindAgent(r.Text("Agent_Unique_Ref"));
        TICDSkillDetails* s = cfg->SkillList->FindSkill(r.Text("Skill_Unique_Ref"));
        // Both ends are required; a row with just one of them loaded would leave a link with a
        // null Agent or Skill.
        if (a == nullptr || s == nullptr) return;
        auto link = std::make_unique<TICDAgentSkill>();
        link->Agent = a;
        link->Skill = s;
        TICDAgentSkillsUpdates::Binding().Load(r, *link);
        // The skill's pointer is stored first, while link still holds the record; the move into
        // the agent's vector empties it. Both lists simply append, so each accepted row gives one
        // entry on either side.
        s->AgentSkills.push_back(link.get());
        a->Skills.push_back(std::move(link));
    });
}

// Mirrors FetchAgentSkills with the queue as the owner: q->Skills holds the link and
// s->QueueSkills points at it.
void TICDConfigurationLoad::FetchQueueSkills(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Skills", "Queue_Skills", [&](const TConfigRow& r) {
        TICDQueueDetails* q = cfg->QueueList->FindQueue(r.Text("Queue_Unique_Ref"));
        TICDSkillDetails* s = cfg->SkillList->FindSkill(r.Text("Skill_Unique_Ref"));
        if (q == nullptr || s == nullptr) return;
        auto link = std::make_unique<TICDQueueSkill>();
        link->Queue = q;
        link->Skill = s;
        TICDQueueSkillsUpdates::Binding().Load(r, *link);
        s->QueueSkills.push_back(link.get());
        q->Skills.push_back(std::move(link));
    });
}

// Unlike the keyed loaders that replace, this one keeps the record already present. The query has
// no order clause, so which of two equal references comes first is up to the database.
void TICDConfigurationLoad::FetchSkillTemplates(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Skill_Templates", "Skill_Templates", [&](const TConfigRow& r) {
        const std::string& ref = r.Text("Skill_Template_Ref");
        // Checked before anything is allocated, so AddOrReplaceObject below only ever adds here.
        if (cfg->SkillTemplateList->FindObject(ref) != nullptr) return;  // the first row of a reference wins
        auto t = std::make_unique<TICDSkillTemplate>();
        TICDSkillTemplateUpdates::Binding().Load(r, *t);
        cfg->SkillTemplateList->AddOrReplaceObject(ref, std::move(t));
    });
}

// Items go into one flat list and are not checked against the loaded templates or skills, so this
// loader does not depend on theirs.
void TICDConfigurationLoad::FetchSkillTemplateItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                    uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Skill_Templates_Items", "Skill_Templates_Items",
                   [&](const TConfigRow& r) {
                       auto i = std::make_unique<TICDSkillTemplateItem>();
                       TICDSkillTemplateItemUpdates::Binding().Load(r, *i);
                       // Template and skill references are each padded to nine characters, which
                       // keeps template 1 with skill 23 apart from template 12 with skill 3. A
                       // skill therefore appears once per template, and a repeated pair replaces
                       // the earlier item.
                       const std::string key =
                           PadRight(i->Skill_Template_Ref.str(), 9, ' ') + PadRight(i->Skill_Unique_Ref.str(), 9, ' ');
                       cfg->SkillTemplateItemList->AddOrReplaceObject(key, std::move(i));
                   });
}

}  // namespace server
