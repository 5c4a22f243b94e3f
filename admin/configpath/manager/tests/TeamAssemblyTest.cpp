// The team views assembled from the online client's fetches (a stand-in
// that answers each CfgType with the records the test gives it).
#include "admin/configpath/manager/TDbConfigMgr.h"
#include "admin/configpath/manager/tests/FakeOnlineClient.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace admin::tests {
namespace {

using com::ComPtr;
using TManager = TProbe<TDbConfigMgr>;
using ICT = ICDConfigurationType;
using K = DataSourceTypes;

// The login name comes back in no view here; the login type decides whether the manager lists the
// agent, because only the Console ones appear in the expected views.
ComPtr<IAgentDetails> Agent(const std::string& ref, const std::string& login, ICDClientType type)
{
    // The object starts without a password or full name, which these tests do not look at.
    auto a = CoAgentDetails::Create();
    a->Set_AgentUniqueRef(ref);
    a->Set_LoginName(login);
    a->Set_LoginType(type);
    return a;
}
// Two references are easy to mix up here: AllocationUniqueRef is the allocation's own key, while
// AllocationRef holds the agent it belongs to. Swapping the arguments would leave every agent
// without groups.
ComPtr<IDirectoryGroupAllocation> Allocation(const std::string& ref, const std::string& group, const std::string& agent)
{
    auto a = CoDirectoryGroupAllocation::Create();
    a->Set_AllocationUniqueRef(ref);
    a->Set_GroupUniqueRef(group);
    a->Set_AllocationRef(agent);
    return a;
}
// The name is what the views compare, so a test shows that the manager joined the right group and
// did not merely copy a reference.
ComPtr<IDirectoryGroupDetails> Group(const std::string& ref, const std::string& name)
{
    auto g = CoDirectoryGroupDetails::Create();
    g->Set_GroupUniqueRef(ref);
    g->Set_GroupName(name);
    return g;
}
// The type decides whether the source reaches the view: DVN and dvnh do, LDAP does not.
ComPtr<IExtSourceDetails> Source(const std::string& ref, const std::string& type)
{
    auto s = CoExtSourceDetails::Create();
    s->Set_SourceUniqueRef(ref);
    s->Set_SourceDescription("Source " + ref);
    s->Set_SourceType(type);
    return s;
}
// A header is tied to its source by the source reference. The rule reference alone is not enough,
// since SetUp uses R1 for all three sources.
ComPtr<IExtSourceRuleHeader> Header(const std::string& source, const std::string& rule)
{
    auto h = CoExtSourceRuleHeader::Create();
    h->Set_SourceUniqueRef(source);
    h->Set_SourceRuleUniqueRef(rule);
    h->Set_RuleName("Rule " + rule);
    return h;
}
// The directory group is fixed at GRP1 because the source views only count rule groups and never
// read them.
ComPtr<IExtSourceRuleGroup> RuleGroup(const std::string& source, const std::string& rule)
{
    auto g = CoExtSourceRuleGroup::Create();
    g->Set_SourceUniqueRef(source);
    g->Set_SourceRuleUniqueRef(rule);
    g->Set_DirectoryGroupUniqueRef("GRP1");
    return g;
}
// The value is the part that differs between two items of one rule, so it gives them an order.
ComPtr<IExtSourceRuleItem> RuleItem(const std::string& source, const std::string& rule, const std::string& value)
{
    auto i = CoExtSourceRuleItem::Create();
    i->Set_SourceUniqueRef(source);
    i->Set_SourceRuleUniqueRef(rule);
    i->Set_PropertyValue(value);
    return i;
}

// The -1 stays when the object offers no ICollection. A loop up to it then runs zero times, and a
// view holding it cannot equal an expected count such as 0.
int32_t Count(IUnknown* collection)
{
    int32_t n = -1;
    if (auto c = ComPtr<IUnknown>(collection).As<ICollection>()) c->Get_Count(&n);
    return n;
}
// Gives an empty pointer when GetItem hands out nothing; the return code is not looked at. The
// callers use the result at once, so they must keep the index below Count.
template <class Itf>
ComPtr<Itf> At(IUnknown* collection, int32_t i)
{
    ComPtr<IUnknown> item;
    ReturnCodes rc = FAILURE;
    ComPtr<IUnknown>(collection).As<ICollection>()->GetItem(i, item.Put(), &rc);
    return item ? item.As<Itf>() : ComPtr<Itf>();
}

// An operator's item: each allocation with the group that came with it
// (among equal keys the index keeps its own order, so the pairs are sorted).
struct TAgentView {
    // The agent's own reference, then its (allocation reference, group name) pairs, for instance
    // {"AL2", "Support"}.
    std::string Ref;
    std::vector<std::pair<std::string, std::string>> Allocations;
    bool operator==(const TAgentView&) const = default;
};
// GoogleTest prints the views through this when a comparison fails, for instance as AGT1
// [AL1:Sales AL2:Support ].
std::ostream& operator<<(std::ostream& os, const TAgentView& v)
{
    os << v.Ref << " [";
    for (const auto& [a, g] : v.Allocations) os << a << ":" << g << " ";
    return os << "]";
}

// Flattens an answered request into plain values that can be compared in one step. The order of
// the agents is kept as answered, so a test also checks that; only the allocations inside an agent
// are sorted.
std::vector<TAgentView> AgentViews(IUnknown* q)
{
    std::vector<TAgentView> out;
    for (int32_t i = 0; i < Count(q); ++i) {
        auto team = At<IAgentTeamConfiguration>(q, i);
        TAgentView v;
        ComPtr<IAgentDetails> agent;
        team->Get_AgentDetails(agent.Put());
        agent->Get_AgentUniqueRef(&v.Ref);
        ComPtr<IInfoObject> allocations, groups;
        team->Get_DirectoryGroupAllocation(allocations.Put());
        team->Get_DirectoryGroupDetails(groups.Put());
        // The two lists run in parallel: entry a of the groups is the group of allocation a.
        // Unequal lengths would therefore break the pairing.
        EXPECT_EQ(Count(allocations.Get()), Count(groups.Get()));
        // The loop stops at the shorter list, because a mismatch reported just above does not end
        // the function and At would otherwise give an empty pointer.
        for (int32_t a = 0; a < Count(allocations.Get()) && a < Count(groups.Get()); ++a) {
            std::string ref, name;
            At<IDirectoryGroupAllocation>(allocations.Get(), a)->Get_AllocationUniqueRef(&ref);
            At<IDirectoryGroupDetails>(groups.Get(), a)->Get_GroupName(&name);
            v.Allocations.emplace_back(ref, name);
        }
        // Pairs sort by allocation reference first, which is why the expected lists run AL1, AL2,
        // AL4.
        std::sort(v.Allocations.begin(), v.Allocations.end());
        out.push_back(v);
    }
    return out;
}

// The rule lists of a source are reduced to their lengths, which is enough to show whether records
// of another source or rule slipped in.
struct TSourceView {
    std::string Ref;
    int32_t Headers = 0, Groups = 0, Items = 0;
    bool operator==(const TSourceView&) const = default;
};
// Prints headers, groups and items in that order, so SRC1 of SetUp reads SRC1 1/1/2.
std::ostream& operator<<(std::ostream& os, const TSourceView& v)
{
    return os << v.Ref << " " << v.Headers << "/" << v.Groups << "/" << v.Items;
}

// Works as AgentViews does, but keeps counts in place of contents; a list that is no collection
// shows up as -1.
std::vector<TSourceView> SourceViews(IUnknown* q)
{
    std::vector<TSourceView> out;
    for (int32_t i = 0; i < Count(q); ++i) {
        auto team = At<IExtSourceTeamConfig>(q, i);
        TSourceView v;
        ComPtr<IExtSourceDetails> source;
        team->Get_ExtSourceDetails(source.Put());
        source->Get_SourceUniqueRef(&v.Ref);
        ComPtr<IInfoObject> h, g, it;
        team->Get_ExtSourceRuleHeader(h.Put());
        team->Get_ExtSourceRuleGroup(g.Put());
        team->Get_ExtSourceRuleItem(it.Put());
        v.Headers = Count(h.Get());
        v.Groups = Count(g.Get());
        v.Items = Count(it.Get());
        out.push_back(v);
    }
    return out;
}

// Each test gets its own system initializer, fake client and manager, filled with the same
// records. The expected values of all tests rest on these records, so a record added in SetUp can
// change several of them.
class TeamAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The system initializer comes first and is finalized last, so the client and the manager
        // live entirely within its span.
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        // A fatal assertion only leaves SetUp. FailuresAndEdges calls SetUp directly, so there it
        // would not end the test by itself.
        ASSERT_EQ(rc, SUCCESS);
        online_ = TBaseInterfacedObject::Create<TFakeOnlineClient>();
        // Without the flag the manager's fetches would not be taken and no view could be
        // assembled.
        online_->APIInitialized = true;
        mgr_ = TBaseInterfacedObject::Create<TManager>();
        mgr_->MSIClient = online_.Get();
        // Takes away what was logged while the objects were made, so that the tests meet only
        // lines of their own calls.
        TLogRecorder::Instance().Take();

        using C = ICDClientType;
        // Two Console operators with one of type Agent fed between them: the views must skip AGT3
        // and still reach AGT2 behind it.
        online_->Add(ICT::AgentConfiguration, K::AgentDetailsData, Agent("AGT1", "one", C::Console));
        online_->Add(ICT::AgentConfiguration, K::AgentDetailsData, Agent("AGT3", "three", C::Agent));
        online_->Add(ICT::AgentConfiguration, K::AgentDetailsData, Agent("AGT2", "two", C::Console));
        // AGT1 twice in GRP1 (no de-duplication) and once in GRP2; an
        // allocation of the non-console AGT3; a case variant of AGT2 that
        // does not follow its exact match in the index.
        for (auto [ref, group, agent] : {std::tuple{"AL1", "GRP1", "AGT1"}, std::tuple{"AL2", "GRP2", "AGT1"},
                                         std::tuple{"AL3", "GRP1", "AGT3"}, std::tuple{"AL4", "GRP1", "AGT1"},
                                         std::tuple{"AL5", "GRP2", "agt2"}})
            online_->Add(ICT::DirGroupAllocationsConfiguration, K::DirectoryGroupAllocationData,
                         Allocation(ref, group, agent));
        // Only these two groups exist, so an allocation naming another one, such as GRP9 in
        // FailuresAndEdges, has nothing to join with.
        online_->Add(ICT::DirectoryGroupDetailsConfiguration, K::DirectoryGroupDetailsData, Group("GRP1", "Sales"));
        online_->Add(ICT::DirectoryGroupDetailsConfiguration, K::DirectoryGroupDetailsData, Group("GRP2", "Support"));

        // The lower case dvnh shows that the type is matched without regard to case, and LDAP is
        // the type that must be left out.
        online_->Add(ICT::ExtSourceDetailsConfiguration, K::ExtSourceDetailsData, Source("SRC1", "DVN"));
        online_->Add(ICT::ExtSourceDetailsConfiguration, K::ExtSourceDetailsData, Source("SRC2", "dvnh"));
        online_->Add(ICT::ExtSourceDetailsConfiguration, K::ExtSourceDetailsData, Source("SRC3", "LDAP"));
        // Every source gets a rule of the same reference R1, so matching on the rule without the
        // source would give SRC1 three headers where one is expected.
        for (const char* source : {"SRC1", "SRC2", "SRC3"})
            online_->Add(ICT::ExtSourceRuleHeaderConfiguration, K::ExtSourceRuleHeaderData, Header(source, "R1"));
        online_->Add(ICT::ExtSourceRuleGroupConfiguration, K::ExtSourceRuleGroupData, RuleGroup("SRC1", "R1"));
        // Fed as b, then a, against the order the assembled list is kept in.
        online_->Add(ICT::ExtSourceRuleItemConfiguration, K::ExtSourceRuleItemData, RuleItem("SRC1", "R1", "b"));
        online_->Add(ICT::ExtSourceRuleItemConfiguration, K::ExtSourceRuleItemData, RuleItem("SRC1", "R1", "a"));
        // This item shares R1 with those of SRC1 and belongs to a source that is left out: it must
        // appear nowhere, and the count of SRC1 stays at 2.
        online_->Add(ICT::ExtSourceRuleItemConfiguration, K::ExtSourceRuleItemData, RuleItem("SRC3", "R1", "c"));
    }
    // The manager goes before the client it points to. FailuresAndEdges also calls this by hand,
    // each time followed by SetUp, so the framework's own call at the end still finds a complete
    // fixture.
    void TearDown() override
    {
        mgr_.Reset();
        online_.Reset();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
        TLogRecorder::Instance().Take();
    }
    // Picks the request class that fits the subtype: source teams have their own, and both agent
    // subtypes share the other. A mismatch is refused, as ARequestOfAnotherClassIsRefused shows.
    ComPtr<IRequest> Team(RequestSubTypes subType)
    {
        ComPtr<IRequest> q = subType == RequestSubTypes::GetExtSourceTeamConfigRequest
                                 ? CoExtSourceTeamConfigRequest::Create().As<IRequest>()
                                 : CoAgentTeamConfigurationRequest::Create().As<IRequest>();
        q->Set_RequestType(RequestTypes::DBConfigRequest);
        q->Set_RequestSubType(subType);
        return q;
    }
    // Reads the error kept on the request, which can differ from what ExecuteRequest returned: one
    // case in FailuresAndEdges returns SUCCESS with CONNECTION_ERROR here.
    static int32_t LastErrorOf(IUnknown* q)
    {
        ReturnCodes last = SUCCESS;
        ComPtr<IUnknown>(q).As<IBaseAutoObject>()->Get_LastError(&last);
        return last;
    }
    // A true VARIANT_BOOL is -1 and not 1, so the test is against 0.
    static bool ProcessedOf(IRequest* q)
    {
        VARIANT_BOOL p = 0;
        q->Get_Processed(&p);
        return p != 0;
    }

    ComPtr<ISystemInitializer> si_;
    ComPtr<TFakeOnlineClient> online_;
    ComPtr<TManager> mgr_;
};

TEST_F(TeamAssemblyTest, AgentViews)
{
    // AL1 and AL4 both put AGT1 in Sales and both stay. AL3 goes with its left-out agent AGT3. AL5
    // names agt2, which is not taken for AGT2, so that operator is listed with no allocations.
    const std::vector<TAgentView> withGroups = {
        {"AGT1", {{"AL1", "Sales"}, {"AL2", "Support"}, {"AL4", "Sales"}}}, {"AGT2", {}}};
    // The plain view lists the same operators but joins nothing, so the lists are empty and a
    // single fetch is enough.
    const std::vector<TAgentView> plain = {{"AGT1", {}}, {"AGT2", {}}};
    for (auto [subType, expected, fetches] :
         {std::tuple{RequestSubTypes::GetAgentTeamConfigRequest, withGroups, std::vector<int32_t>{1, 18, 16}},
          std::tuple{RequestSubTypes::GetAgentConfigurationRequest, plain, std::vector<int32_t>{1}}}) {
        SCOPED_TRACE(static_cast<int32_t>(subType));
        // Both subtypes run against one client, whose list of fetches would otherwise still hold
        // those of the first.
        online_->Fetched.clear();
        auto q = Team(subType);
        EXPECT_EQ(mgr_->ExecuteRequest(q.Get()), SUCCESS);
        EXPECT_TRUE(ProcessedOf(q.Get()));
        EXPECT_EQ(LastErrorOf(q.Get()), SUCCESS);
        EXPECT_EQ(AgentViews(q.Get()), expected);
        // Compared before the repeated call below, which adds its own fetches to the same list.
        EXPECT_EQ(online_->Fetched, fetches);
        // A repeated call starts from an empty request.
        EXPECT_EQ(mgr_->ExecuteRequest(q.Get()), SUCCESS);
        EXPECT_EQ(AgentViews(q.Get()), expected);
    }
    // AGT2 is logged as not found, with start index -1 and count 0, although AL5 carries its name
    // in another case.
    EXPECT_FALSE(TLogRecorder::Instance().Starting("Finding dir allocation for agent. AgentUniqueRef: AGT2, StartIndex: -1, ItemCount: 0").empty());
}

TEST_F(TeamAssemblyTest, SourceViews)
{
    auto q = Team(RequestSubTypes::GetExtSourceTeamConfigRequest);
    EXPECT_EQ(mgr_->ExecuteRequest(q.Get()), SUCCESS);
    EXPECT_TRUE(ProcessedOf(q.Get()));
    // SRC1 has one header, one group and the items a and b. SRC2 has its header only and is still
    // listed, while SRC3 is missing because of its type.
    EXPECT_EQ(SourceViews(q.Get()), (std::vector<TSourceView>{{"SRC1", 1, 1, 2}, {"SRC2", 1, 0, 0}}));
    // The order matters as well as the set: sources are fetched first, then the three kinds of
    // rule records.
    EXPECT_EQ(online_->Fetched, (std::vector<int32_t>{40, 73, 74, 75}));
    // The rule items of a source are kept in rule, then value order.
    auto team = At<IExtSourceTeamConfig>(q.Get(), 0);
    ComPtr<IInfoObject> items;
    team->Get_ExtSourceRuleItem(items.Put());
    ReturnCodes rc = FAILURE;
    ComPtr<IUnknown>(items.Get()).As<IMultiIndexInfoObject>()->HasIndex("PropertyValue", &rc);
    EXPECT_EQ(rc, SUCCESS);
    // A source without rule items gets no indices on that list.
    auto second = At<IExtSourceTeamConfig>(q.Get(), 1);
    ComPtr<IInfoObject> none;
    second->Get_ExtSourceRuleItem(none.Put());
    // rc still holds SUCCESS from the check above, so the expectation below passes only if this
    // call writes something else.
    ComPtr<IUnknown>(none.Get()).As<IMultiIndexInfoObject>()->HasIndex("SourceRuleUniqueRef", &rc);
    EXPECT_NE(rc, SUCCESS);
}

TEST_F(TeamAssemblyTest, FailuresAndEdges)
{
    using C = ICDClientType;
    // One row per case: Arrange changes the fresh client, and the remaining fields are what the
    // call must return, leave on the request, fetch and log. Logged is the beginning of a line,
    // not the whole of it.
    struct TCase {
        const char* Name;
        std::function<void(TFakeOnlineClient&)> Arrange;
        RequestSubTypes SubType;
        ReturnCodes Result;
        int32_t LastError;
        std::vector<int32_t> Fetches;
        const char* Logged;
    } cases[] = {
        {"the agents fetch fails", [](TFakeOnlineClient& o) { o.Answers[1] = {FAILURE, CONNECTION_ERROR}; },
         RequestSubTypes::GetAgentTeamConfigRequest, FAILURE, CONNECTION_ERROR, {1},
         "Failed to get agent config. Result: -1, LastError: 10"},
        {"a fetch answered 0 with an error", [](TFakeOnlineClient& o) { o.Answers[1] = {SUCCESS, CONNECTION_ERROR}; },
         RequestSubTypes::GetAgentTeamConfigRequest, SUCCESS, CONNECTION_ERROR, {1, 18, 16},
         "Failed to get agent config. Result: 0, LastError: 10"},
        {"an allocation of a missing group",
         [](TFakeOnlineClient& o) {
             // The reference matches AGT2 exactly, so the allocation is found and the lookup of
             // GRP9 is reached. Its failure ends the whole call, after all three fetches.
             o.Add(ICT::DirGroupAllocationsConfiguration, K::DirectoryGroupAllocationData,
                   Allocation("AL9", "GRP9", "AGT2"));
         },
         RequestSubTypes::GetAgentTeamConfigRequest, FAILURE, FAILURE, {1, 18, 16},
         "Failed to get the group details. AgentUniqueRef: AGT2, GroupUniqueRef: GRP9"},
        {"an answer without the index the fetch was given",
         [](TFakeOnlineClient& o) { o.DroppedIndex[18] = "AllocationRef"; },
         RequestSubTypes::GetAgentTeamConfigRequest, FAILURE, FAILURE, {1, 18, 16},
         "Failed. Result: -1, LastError: -1"},
        {"no console operators",
         [](TFakeOnlineClient& o) {
             // Arrange runs after SetUp has fed its agents, so they are cleared first. The one
             // Supervisor left is no Console operator: the view is empty, yet the call succeeds
             // and still makes all its fetches.
             o.Records[1].clear();
             o.Add(ICT::AgentConfiguration, K::AgentDetailsData, Agent("AGT5", "five", C::Supervisor));
         },
         RequestSubTypes::GetAgentTeamConfigRequest, SUCCESS, SUCCESS, {1, 18, 16},
         "Agents added: 0, Result: 0, LastError: 0"},
        {"the rule items fetch fails", [](TFakeOnlineClient& o) { o.Answers[75] = {FAILURE, CONNECTION_ERROR}; },
         RequestSubTypes::GetExtSourceTeamConfigRequest, FAILURE, CONNECTION_ERROR, {40, 73, 74, 75},
         "Failed to get ext source rule item config. Result: -1"},
    };
    // The first two rows show the rule for fetch errors: a FAILURE result stops after the first
    // fetch, while a SUCCESS result with an error set goes on through all three and keeps the
    // error on the request.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case needs a new fixture, because Arrange leaves its answers and records in the
        // client and the log lines are counted.
        TearDown();
        SetUp();
        // Has to follow SetUp, which replaces online_; anything arranged earlier would be lost
        // with the old client.
        c.Arrange(*online_.Get());
        auto q = Team(c.SubType);
        EXPECT_EQ(mgr_->ExecuteRequest(q.Get()), c.Result);
        EXPECT_TRUE(ProcessedOf(q.Get()));
        EXPECT_EQ(LastErrorOf(q.Get()), c.LastError);
        EXPECT_EQ(online_->Fetched, c.Fetches);
        // Exactly one line may begin this way, so a message logged twice fails as well as one left
        // out.
        EXPECT_EQ(TLogRecorder::Instance().Starting(c.Logged).size(), 1u) << c.Logged;
    }
}

TEST_F(TeamAssemblyTest, ARequestOfAnotherClassIsRefused)
{
    // Three subtypes with two wrong classes each make six refusals.
    for (auto subType : {RequestSubTypes::GetAgentTeamConfigRequest, RequestSubTypes::GetAgentConfigurationRequest,
                         RequestSubTypes::GetExtSourceTeamConfigRequest}) {
        SCOPED_TRACE(static_cast<int32_t>(subType));
        // The agent views on a source team request and the other way round,
        // and a plain agent request.
        for (ComPtr<IRequest> q : {CoAgentDetailsRequest::Create().As<IRequest>(),
                                   subType == RequestSubTypes::GetExtSourceTeamConfigRequest
                                       ? CoAgentTeamConfigurationRequest::Create().As<IRequest>()
                                       : CoExtSourceTeamConfigRequest::Create().As<IRequest>()}) {
            q->Set_RequestType(RequestTypes::DBConfigRequest);
            q->Set_RequestSubType(subType);
            // Emptied for each request, so that the last check shows the class is looked at before
            // anything is fetched.
            online_->Fetched.clear();
            EXPECT_EQ(mgr_->ExecuteRequest(q.Get()), INVALID_OBJECT_TYPE);
            EXPECT_TRUE(ProcessedOf(q.Get()));
            EXPECT_EQ(LastErrorOf(q.Get()), INVALID_OBJECT_TYPE);
            EXPECT_TRUE(online_->Fetched.empty());
        }
    }
}

}  // namespace
}  // namespace admin::tests
