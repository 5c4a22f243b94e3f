// The configuration fetch answered from memory, through the receive walk
// (the reply is built in full; the connection has no socket, so the send
// itself is left out): kind 1, a full page of 2,000 agents with 5 skills and
// 2 call forwards each, filtered by a community of 2,000 items; kind 63 over
// 500 communities with their elements, items and permission groups. Under
// the brief pass (scripts/bench.sh --smoke) each runs once, on 20 agents and
// 5 communities.
#include "bench/BenchIterations.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ConfigFetchRecords.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace server {
namespace {

// Pads the number with zeros to six digits: ("AGT", 42) gives "AGT000042". The number must not be
// negative or longer than six digits, or the count of zeros wraps around.
std::string Reference(const char* prefix, int n)
{
    std::string digits = std::to_string(n);
    return prefix + std::string(6 - digits.size(), '0') + digits;
}

// Builds the request by hand: the string is first brought to 19 bytes, so that the kind at offset
// 8 and the number at offset 12 are written inside it.
std::string Fetch(int32_t kind, int32_t number)
{
    std::string out;
    common::AppendRecordHeader(out, {60, 0, 1});
    out.resize(19, '\0');
    common::PutUInt32(out, 8, static_cast<uint32_t>(kind));
    common::PutUInt32(out, 12, static_cast<uint32_t>(number));
    return out;
}

// The pointer is taken before the move, which empties the local one. It stays usable while the
// configuration keeps the community, and the callers need it to attach items and groups.
TCommunityDetail* AddCommunity(TICDStaticDetails& config, const std::string& reference, char fullAccess)
{
    auto community = std::make_unique<TCommunityDetail>();
    community->Community_Unique = reference;
    community->Full_Access = fullAccess;
    TCommunityDetail* raw = community.get();
    config.CommunityDetailList->AddCommunity(std::move(community));
    return raw;
}

// An item is entered twice: the community gets a plain pointer, the configuration's list takes the
// ownership. The pointer has to be handed out first, because the move leaves nothing to take it
// from.
void AddItem(TICDStaticDetails& config, TCommunityDetail* community, const std::string& reference, const char* type,
             const std::string& instance)
{
    auto item = std::make_unique<TCommunityItem>();
    item->Community_Item_Unique = reference;
    item->Community_Unique = community->Community_Unique;
    item->Element_Type = type;
    item->Instance_Unique = instance;
    item->Permission_Read = 'Y';
    community->Items.AddCommunityItem(item.get());
    config.CommunityItemList->AddCommunityItem(std::move(item));
}

// Entered twice as an item is. The reference given here is what ties the requesting agent in Run
// to this community.
void AddGroup(TICDStaticDetails& config, TCommunityDetail* community, const std::string& reference)
{
    auto group = std::make_unique<TPermissionGroup>();
    group->Permission_Unique = reference;
    group->Community_Unique = community->Community_Unique;
    community->PermissionGroups.AddGroup(group.get());
    config.PermissionGroupList->AddGroup(std::move(group));
}

// Walks the record once as a check and then repeatedly for the measurement, as an agent of the
// given permission group. That group must have been added to the configuration, which is borrowed
// and must outlive the call.
void Run(benchmark::State& state, TICDStaticDetails& config, const std::string& group, const std::string& record)
{
    TICDServer server;
    server.Configuration = &config;
    TICDAgentDetails agent;
    agent.Permission_Unique = group;
    TICDClientConn connection(nullptr);
    // The logged-in state and the agent are set directly, since no logon is walked on this
    // connection.
    connection.LoginState = clfLoggedIn;
    connection.Agent = &agent;
    // Once with the trace on: the fetch must reach its page, not a failure.
    bool paged = false;
    server.SetOnDebug([&](const std::string& line) {
        if (line.find("\"Fetch.") != std::string::npos || line.find("IsCommunityItem\",\"Success") != std::string::npos)
            paged = true;
    });
    server.WalkMessage(&connection, record);
    // The trace is taken off before the timed loop, so that building and searching its lines is
    // not measured.
    server.SetOnDebug(nullptr);
    if (!paged) {
        state.SkipWithError("the fetch did not page");
        return;
    }
    for (auto _ : state) server.WalkMessage(&connection, record);
}

void BM_FetchAgentsPage(benchmark::State& state)
{
    TICDStaticDetails config;
    // Without full access, so what the agent may see rests on the items added below, one for each
    // agent.
    TCommunityDetail* community = AddCommunity(config, "CDU000001", 'N');
    AddGroup(config, community, "PGU000001");
    const int agents = bench::SmokeSize(2000, 20);
    for (int a = 0; a < agents; ++a) {
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = Reference("AGT", a);
        agent->Login_Name = "agent" + std::to_string(a);
        agent->Full_Name = "Agent " + std::to_string(a);
        for (int s = 0; s < 5; ++s) {
            auto skill = std::make_unique<TICDAgentSkill>();
            skill->Skill_Unique_Ref = Reference("SKL", s);
            skill->Skill_Level = s;
            agent->Skills.push_back(std::move(skill));
        }
        for (int f = 0; f < 2; ++f) {
            auto forward = std::make_unique<TICDAgentForwarding>();
            // Two numbers are set aside for each agent so that no reference repeats: agent 3 gets
            // FWD000006 and FWD000007.
            forward->Forward_Unique_Ref = Reference("FWD", a * 2 + f);
            forward->Agent_Unique_Ref = agent->Agent_Unique_Ref;
            forward->Forward_Dest_Type = "RDEV";
            agent->Forwardings.push_back(forward.get());
            config.AgentForwardingList->AddForwarding(std::move(forward));
        }
        // Must come before the agent is moved into the list, as its reference is still read here.
        AddItem(config, community, Reference("CIT", a), "USR", agent->Agent_Unique_Ref);
        config.AgentList->AddAgent(std::move(agent));
    }
    Run(state, config, "PGU000001", Fetch(1, agents));
}
BENCHMARK(BM_FetchAgentsPage)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_FetchAllCommunities(benchmark::State& state)
{
    TICDStaticDetails config;
    const int communities = bench::SmokeSize(500, 5);
    for (int c = 0; c < communities; ++c) {
        // The first community is CDU000001 with full access, and its group PGU000001 is the one
        // the requesting agent has.
        TCommunityDetail* community = AddCommunity(config, Reference("CDU", c + 1), c == 0 ? 'Y' : 'N');
        // Item references run on across communities (the third gets CIT000008 to CIT000011), while
        // the four instances, QUE000000 to QUE000003, are the same in each.
        for (int i = 0; i < 4; ++i) AddItem(config, community, Reference("CIT", c * 4 + i), "QUE", Reference("QUE", i));
        AddGroup(config, community, Reference("PGU", c + 1));
    }
    Run(state, config, "PGU000001", Fetch(63, communities));
}
BENCHMARK(BM_FetchAllCommunities)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace server

BENCHMARK_MAIN();
