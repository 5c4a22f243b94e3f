#include "Server/Source/model/TICDAgentList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDSkillDetails.h"

namespace server {
namespace {

TICDAgentDetails* AddAgent(TICDAgentList& list, const std::string& ref, const std::string& login,
                           const std::string& location = "", const std::string& type = "AGT")
{
    auto agent = std::make_unique<TICDAgentDetails>();
    agent->Agent_Unique_Ref = ref;
    agent->Login_Name = login;
    agent->Agent_Location = location;
    agent->Login_Type = type;
    TICDAgentDetails* raw = agent.get();
    list.AddAgent(std::move(agent));
    return raw;
}

TEST(TICDAgentList, FindsByEachKeyAndLeavesBlankNamesOutOfTheIndexes)
{
    TICDAgentList list;
    TICDAgentDetails* a = AddAgent(list, "AGT000002", "bob", "2001");
    TICDAgentDetails* blank = AddAgent(list, "AGT000001", "   ", "");
    list.AddAgent(nullptr);

    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FindAgent("agt000002"), a);  // reference keys ignore case
    EXPECT_EQ(list.FindAgent("AGT000001"), blank);
    EXPECT_EQ(list.FindAgentByLoginName("BOB"), a);
    EXPECT_EQ(list.FindAgentByLocation("2001"), a);
    EXPECT_EQ(list.FindAgentByLoginName(""), nullptr);
    EXPECT_EQ(list.FindAgentByLoginName("   "), nullptr);
    EXPECT_EQ(list.LoginNameIndex.Count(), 1);
    EXPECT_EQ(list.LocationIndex.Count(), 1);
}

// Agents listed at once are found, indexed and removed exactly as agents
// added one by one: equal names and locations in the order given, blanks left
// out of the indexes, nils ignored.
TEST(TICDAgentList, AgentsListedAtOnceAreIndexedAsAddedOneByOne)
{
    struct TRow {
        const char* Ref;
        const char* Login;
        const char* Location;
    };
    const TRow rows[] = {{"AGT000003", "sam", "200"}, {"AGT000001", "zoe", ""},  {"AGT000002", "Sam", "100"},
                         {"AGT000005", "  ", "200"},  {"AGT000004", "al", "100"}, {"AGT000003", "bea", "300"}};
    TICDAgentList oneByOne;
    TICDAgentList atOnce;
    std::vector<std::unique_ptr<TICDAgentDetails>> batch;
    for (const TRow& row : rows) {
        AddAgent(oneByOne, row.Ref, row.Login, row.Location);
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = row.Ref;
        agent->Login_Name = row.Login;
        agent->Agent_Location = row.Location;
        batch.push_back(std::move(agent));
    }
    batch.push_back(nullptr);
    atOnce.AddAgents(std::move(batch));

    // The same records in the same places of the list and of each index.
    const auto refs = [](const auto& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.Key + "/" + e.Object()->Agent_Unique_Ref.str());
        return out;
    };
    EXPECT_EQ(refs(atOnce), refs(oneByOne));
    EXPECT_EQ(refs(atOnce.LoginNameIndex), refs(oneByOne.LoginNameIndex));
    EXPECT_EQ(refs(atOnce.LocationIndex), refs(oneByOne.LocationIndex));
    EXPECT_EQ(atOnce.Count(), 6);
    EXPECT_EQ(atOnce.LoginNameIndex.Count(), 5);
    EXPECT_EQ(atOnce.LocationIndex.Count(), 5);

    // Each of two agents that share a name keeps its own entry.
    TICDAgentDetails* first = atOnce.FindAgentByLoginName("SAM");
    ASSERT_NE(first, nullptr);
    std::unique_ptr<TICDAgentDetails> removed = atOnce.DeleteAgent(first);
    ASSERT_NE(atOnce.FindAgentByLoginName("sam"), nullptr);
    EXPECT_NE(atOnce.FindAgentByLoginName("sam"), first);
    EXPECT_EQ(atOnce.LoginNameIndex.Count(), 4);
}

TEST(TICDAgentList, DeletingOrRenamingKeepsTheOtherAgentsIndexEntries)
{
    TICDAgentList list;
    TICDAgentDetails* first = AddAgent(list, "AGT000001", "aaron", "100");
    TICDAgentDetails* shared1 = AddAgent(list, "AGT000002", "sam", "200");
    TICDAgentDetails* shared2 = AddAgent(list, "AGT000003", "Sam", "200");

    // The name that sorts first in the index.
    list.ChangeLoginName(first, "zoe");
    EXPECT_EQ(list.FindAgentByLoginName("aaron"), nullptr);
    EXPECT_EQ(list.FindAgentByLoginName("zoe"), first);

    // Two agents with one log-on name and one location: each keeps its own.
    std::unique_ptr<TICDAgentDetails> removed = list.DeleteAgent(shared2);
    EXPECT_EQ(removed.get(), shared2);
    EXPECT_EQ(list.FindAgentByLoginName("sam"), shared1);
    EXPECT_EQ(list.FindAgentByLocation("200"), shared1);
    EXPECT_EQ(list.FindAgent("AGT000003"), nullptr);

    removed = list.DeleteAgent(first);
    EXPECT_EQ(list.FindAgentByLoginName("zoe"), nullptr);
    EXPECT_EQ(list.FindAgentByLocation("100"), nullptr);
    EXPECT_EQ(list.DeleteAgent(first), nullptr);  // no longer listed

    list.ChangeLoginName(shared1, "   ");
    EXPECT_EQ(list.LoginNameIndex.Count(), 0);
    EXPECT_EQ(list.Count(), 1);
}

TEST(TICDAgentList, LongNamesAreCutToTheFieldCapacity)
{
    TICDAgentList list;
    TICDAgentDetails* a = AddAgent(list, "AGT000001", "x");
    const std::string longName(45, 'n');
    list.ChangeLoginName(a, longName);
    EXPECT_EQ(a->Login_Name.str(), std::string(40, 'n'));
    EXPECT_EQ(list.FindAgentByLoginName(std::string(40, 'n')), a);
}

TEST(TICDAgentList, CountsByExactLoginType)
{
    TICDAgentList list;
    AddAgent(list, "AGT000001", "a", "", "AGT");
    AddAgent(list, "AGT000002", "b", "", "SUP");
    AddAgent(list, "AGT000003", "c", "", "AGT");
    AddAgent(list, "AGT000004", "d", "", "agt");
    EXPECT_EQ(list.CountByLoginType("AGT"), 2);
    EXPECT_EQ(list.CountByLoginType("SUP"), 1);
    EXPECT_EQ(list.CountByLoginType("WAL"), 0);
}

TEST(TICDAgentDetails, StartsWithClosedEventSlotsAndOptionsOff)
{
    TICDAgentDetails agent;
    EXPECT_EQ(agent.LogonEventSlot.RecordNo, -1);
    EXPECT_EQ(agent.OtherEventSlot.Time.Value, 0.0);
    EXPECT_EQ(agent.Options.Agent, &agent);
    EXPECT_EQ(agent.Options.ICD_Ind, "N");
    EXPECT_EQ(agent.Options.Bespoke_App_Ind, "N");
}

// Freeing either side of the agent, forwarding and skill links leaves no
// pointer to the freed record on the other side.
TEST(TICDAgentDetails, FreeingAnAgentOrItsPartnersLeavesNoDanglingLink)
{
    TICDSkillList skills;
    auto skill = std::make_unique<TICDSkillDetails>();
    skill->Skill_Unique_Ref = "SKL000001";
    TICDSkillDetails* s = skill.get();
    skills.AddSkill(std::move(skill));
    TICDAgentForwardingList forwardings;

    TICDAgentList agents;
    TICDAgentDetails* a = AddAgent(agents, "AGT000001", "ann");
    auto link = std::make_unique<TICDAgentSkill>();
    link->Agent = a;
    link->Skill = s;
    s->AgentSkills.push_back(link.get());
    a->Skills.push_back(std::move(link));
    for (const char* ref : {"FWD000001", "FWD000002"}) {
        auto f = std::make_unique<TICDAgentForwarding>();
        f->Forward_Unique_Ref = ref;
        f->Agent = a;
        a->Forwardings.push_back(f.get());
        forwardings.AddForwarding(std::move(f));
    }

    // A forwarding deleted and freed leaves the agent's list.
    TICDAgentForwarding* f1 = forwardings.FindForwarding("FWD000001");
    std::unique_ptr<TICDAgentForwarding> held = forwardings.DeleteForwarding(f1);
    ASSERT_EQ(held.get(), f1);
    held.reset();
    ASSERT_EQ(a->Forwardings.size(), 1u);

    // The agent freed: its skill link leaves the skill, its forwarding
    // forgets it.
    TICDAgentForwarding* f2 = forwardings.FindForwarding("FWD000002");
    agents.DeleteAgent(a).reset();
    EXPECT_TRUE(s->AgentSkills.empty());
    EXPECT_EQ(f2->Agent, nullptr);
}

TEST(TICDSkillDetails, FreeingASkillFirstClearsItsLinksSkill)
{
    TICDAgentDetails agent;
    auto skill = std::make_unique<TICDSkillDetails>();
    auto link = std::make_unique<TICDAgentSkill>();
    link->Agent = &agent;
    link->Skill = skill.get();
    skill->AgentSkills.push_back(link.get());
    TICDAgentSkill* raw = link.get();
    agent.Skills.push_back(std::move(link));
    skill.reset();
    EXPECT_EQ(raw->Skill, nullptr);
}  // the agent then frees its link without touching the freed skill

}  // namespace
}  // namespace server
