// The upgrade manager tree: small test leaves under test inner nodes, the
// numbering, the walk, retries and skips; the stored state against the
// built server (demo rows on SQLite, reached over loopback by the online
// configuration client).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrenvoTestPaths.h"
#include "admin/configpath/online/TMSIClient.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TEventLogger.h"
#include "admin/framework/TSystemInitializer.h"
#include "admin/framework/testing/EventLogLines.h"
#include "admin/framework/testing/TFrontEnd.h"
#include "admin/items/tests/ItemTestEnvironment.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"
#include "admin/items/SettingsItems.h"
#include "admin/items/SourceItems.h"
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/service/TServiceControlManager.h"
#include "common/platform/TRegistry.h"
#include "admin/upgrade/EnvPropsUpgMgr.h"
#include "admin/upgrade/ExtSourceUpgradeMgr.h"
#include "admin/upgrade/ExtSrcHeaderUpgMgr.h"
#include "admin/upgrade/ExtSrcMappingUpgMgr.h"
#include "admin/upgrade/ExtSrcPropsUpgMgr.h"
#include "admin/upgrade/ExtSrcRuleItemsUpgMgr.h"
#include "admin/upgrade/RootUpgradeMgrs.h"
#include "admin/upgrade/TUpgradeMgr.h"
#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/ProcessFixture.h"

namespace admin {
namespace {

using com::ComPtr;

// Stops a daemon the direct service control started and waits until it is
// gone: until then it writes its logs into the test's folder, which would
// come back after the test removed it.
void StopAndWait(TDirectServiceControl& direct, const char* service)
{
    // In these tests status 1 is the stopped state and 4 the running one. A service already
    // stopped is sent no stop request, so the helper can be called whether or not the test ever
    // got as far as starting the daemon.
    if (direct.ServiceStatus("", service) == 1) return;
    direct.StopService("", service);
    // StopService may return while the process is still going down, hence the poll. A service that
    // does not reach status 1 in time is recorded as a failure, and control still returns to the
    // caller, whose destructor goes on putting the environment back.
    EXPECT_TRUE(common::testsupport::WaitUntil([&] { return direct.ServiceStatus("", service) == 1; }))
        << service << " did not stop";
}

// A new object of one of the library's automation classes, the way its
// class factory makes one.
template <class T>
ComPtr<T> New()
{
    // RunFactoryCreate belongs between the constructor and the first use, because a plain new
    // would leave out that part of the creation. Attach adopts the raw pointer instead of adding a
    // reference of its own, so the returned ComPtr is the owner.
    T* obj = new T();
    obj->RunFactoryCreate();
    return ComPtr<T>::Attach(obj);
}

// What the test leaves did, by leaf name, in order.
struct TJournal {
    // One entry for each run of a test leaf's UpgradeActions, failing runs included. A leaf that
    // is retried therefore appears several times, and a leaf that is skipped or already finished
    // does not appear at all.
    std::vector<std::string> Runs;
};

// A description of a tree: a leaf has a name and no children.
struct TShape {
    TShape() = default;
    // Deliberately usable as an implicit conversion: nested braces such as {"A", {{"L1"}, {"L2"}}}
    // become a tree without naming the type. The children default to none, so {"L1"} alone
    // describes a leaf.
    TShape(std::string name, std::vector<TShape> children = {}) : Name(std::move(name)), Children(std::move(children))
    {
    }
    // The key of TTestMgr::Find and the text a leaf writes into the journal. Names should be
    // unique within one tree, since Find answers the first match of its depth-first search.
    std::string Name;
    std::vector<TShape> Children;
    int Failures = 0;  // how many runs of the leaf's UpgradeActions fail first
    // Copied to the manager's SkipUpgradeAction when its parent creates it. It has no effect on
    // the shape of a root, because a root is made by Build, which does not read this member.
    bool Skip = false;
    // Makes a manager of the library in place of a test node.
    std::function<ComPtr<IUpgradeMgr>()> Make;
};

// A manager that grows its subtree from a TShape and notes its runs in a journal shared by the
// whole tree. The numbering, the walk, the retries and the state handling under test are those of
// TUpgradeMgr; this class overrides just the loading of children, the leaf's action and the step
// after it.
class TTestMgr : public TUpgradeMgr {
public:
    const char* ClassName() const override { return "TTestMgr"; }

    // Turns the direct children of Shape into managers. Each child receives its own part of the
    // shape and repeats this for the next level when it loads its managers in turn, so the whole
    // tree comes out of one description. The first child that cannot be added ends the loop, with
    // its code left in RetVal for the caller.
    HRESULT LoadUpgradeMgrs(ReturnCodes* RetVal) override
    {
        // The inherited call has to come first: the loop below uses UpgradeMgrs without testing
        // it, so it depends on that call having answered SUCCESS with a collection in place.
        TUpgradeMgr::LoadUpgradeMgrs(RetVal);
        if (*RetVal != SUCCESS) return com::S_OK;
        for (const TShape& shape : Shape.Children) {
            if (shape.Make) {
                // A manager made by the library gets no shape, no journal and no failure count,
                // and it is not a TTestMgr. Its work can therefore be seen through its own
                // interface or at the server, but never in Journal, and Find passes over it.
                auto made = shape.Make();
                UpgradeMgrs->AddUpgradeMgr(made.Get(), RetVal);
                if (*RetVal != SUCCESS) return com::S_OK;
                continue;
            }
            auto child = New<TTestMgr>();
            // Shape, journal, skip flag and failure count are all set before AddUpgradeMgr hands
            // the child to the tree. Set later, they could miss the moment at which the child
            // loads its own children from Shape.
            child->Shape = shape;
            // The child's own default journal is replaced by the parent's. Since this happens at
            // each level, all test nodes below one root append to the same list, and that list
            // shows the order of runs across subtrees.
            child->Journal = Journal;
            child->SkipUpgradeAction = shape.Skip;
            child->failuresLeft_ = shape.Failures;
            UpgradeMgrs->AddUpgradeMgr(static_cast<IUpgradeMgr*>(child.Get()), RetVal);
            if (*RetVal != SUCCESS) return com::S_OK;
        }
        return com::S_OK;
    }
    // Notes the run first and decides about failure afterwards, so failing runs are counted too.
    // With Failures = 3 the leaf answers FAILURE three times and the inherited result on the
    // fourth run, which gives four journal entries under its name.
    HRESULT UpgradeActions(ReturnCodes* RetVal) override
    {
        TUpgradeMgr::UpgradeActions(RetVal);
        Journal->Runs.push_back(Shape.Name);
        // The counter belongs to the node and not to its shape, so it runs down across retries no
        // matter whether the leaf or its parent repeats the run. Shape keeps the original number.
        if (failuresLeft_ > 0) {
            --failuresLeft_;
            *RetVal = FAILURE;
        }
        return com::S_OK;
    }
    // Lets a test act at an exact point of the walk, after the inherited step of this one node.
    // The stored-state test cuts off the executor from here at L2 and still finds 2 stored
    // afterwards, so the leaf's number has been saved by the time the hook is called.
    HRESULT PostUpgradeActions(ReturnCodes* RetVal) override
    {
        TUpgradeMgr::PostUpgradeActions(RetVal);
        if (PostUpgradeActionsHook) PostUpgradeActionsHook();
        return com::S_OK;
    }
    // The node named `name` in this subtree.
    TTestMgr* Find(const std::string& name)
    {
        // Depth-first search that starts with the node itself. The pointer returned is not
        // counted: it stays valid as long as the tree holds the node, so callers use it while
        // their root is alive.
        if (Shape.Name == name) return this;
        // A node that has not loaded its managers has no collection. Without this test the search
        // would call through an empty pointer, for example on a tree whose initialisation stopped
        // early.
        if (!UpgradeMgrs) return nullptr;
        int32_t count = 0;
        UpgradeMgrs->Get_Count(&count);
        for (int32_t i = 0; i < count; ++i) {
            ComPtr<IUpgradeMgr> child;
            ReturnCodes rc = FAILURE;
            UpgradeMgrs->GetUpgradeMgr(i, child.Put(), &rc);
            // The cast yields null for a manager of the library, and also when GetUpgradeMgr left
            // the child empty. Both cases are passed over and the search goes on with the next
            // place, so rc needs no check here.
            auto* test = dynamic_cast<TTestMgr*>(child.Get());
            if (auto* found = test ? test->Find(name) : nullptr) return found;
        }
        return nullptr;
    }

    TShape Shape;
    // Empty unless a test sets it after the build. It is set on one node, found by name, and is
    // not handed down to that node's children.
    std::function<void()> PostUpgradeActionsHook;
    // The default serves a root; for any other node LoadUpgradeMgrs puts the parent's journal in
    // its place. Tests read it through the root after the walk.
    std::shared_ptr<TJournal> Journal = std::make_shared<TJournal>();

private:
    int failuresLeft_ = 0;
};

// An executor that refuses every request and counts them: for the trees
// whose state is kept in memory, which must not reach the database.
class TRefusingExecutor : public TAutoObjectImpl<TBaseAutoObject, IRequestExecutor> {
public:
    const char* ClassName() const override { return "TRefusingExecutor"; }
    HRESULT ExecuteRequest(IRequest*, ReturnCodes* RetVal) override
    {
        // The count matters more than the refusal. UpgradeTreeTest::TearDown expects it to be 0,
        // which proves that a tree with PersistedState off neither read nor wrote its state, even
        // in tests that never look at the executor.
        ++Calls;
        *RetVal = FAILURE;
        return com::S_OK;
    }
    int Calls = 0;
};

// The online client as the tree's executor: every request goes to the server.
class TClientExecutor : public TAutoObjectImpl<TBaseAutoObject, IRequestExecutor> {
public:
    const char* ClassName() const override { return "TClientExecutor"; }
    HRESULT ExecuteRequest(IRequest* request, ReturnCodes* RetVal) override
    {
        // Counted before the refusal test, so refused requests are included. The in-memory part of
        // the stored-state test compares this number before and after a walk to show that nothing
        // was asked of the server.
        ++Calls;
        RequestTypes type = RequestTypes::UnknownRequestType;
        request->Get_RequestType(&type);
        // RefuseIf is consulted for every request as long as Refuse is off. A predicate that
        // returns false merely watches, and the directory service test uses it that way to look at
        // the service while the children run.
        if (Refuse || (RefuseIf && RefuseIf(request))) {
            *RetVal = FAILURE;
        } else if (type == RequestTypes::ServerRequest) {
            *RetVal = Controller ? Controller->ExecuteRequest(request) : AnswerServiceControl(request);
        } else {
            *RetVal = Client->ExecuteRequest(request);
        }
        return com::S_OK;
    }
    // Not owned. SetUp sets it as its last step, once the connection answers, and TearDown
    // finalises the roots before it releases the client, so no manager can send a request through
    // a stale pointer.
    TMSIClient* Client = nullptr;
    // When set, the server-control requests go to the real server manager
    // and its clients instead of the stand-in below.
    TEnvironmentController* Controller = nullptr;
    int Calls = 0;
    bool Refuse = false;
    // Singles out particular requests, for example by subtype, while the others still pass. In
    // this way a test can make one leaf's save fail and leave the fetches made during loading
    // alone.
    std::function<bool(IRequest*)> RefuseIf;
    // The directory synchronisation service as the server-control requests
    // see it: a stand-in that only keeps its state and counts the changes.
    ServiceStateType Service = ServiceStateType::ServiceRunning;
    // Stops and Starts count the requests received, not the changes of state: a stop sent to a
    // service already stopped would be counted as well. That is what lets a test prove that the
    // upgrade sent no request at all.
    int Stops = 0;
    int Starts = 0;

private:
    // Plays the service for a server-control request. A stop or start action moves the remembered
    // state and its counter; any other action leaves both alone. The resulting state is then
    // written into the request's item, so a plain status query gets its answer by the same path.
    ReturnCodes AnswerServiceControl(IRequest* request)
    {
        auto control = ComPtr<IRequest>(request).As<IServerControlRequest>();
        // A request typed as a server request that lacks the control interface has no item to
        // answer in, so it is refused rather than acknowledged.
        if (!control) return FAILURE;
        ComPtr<IServerControlData> item;
        control->Get_RequestItem(item.Put());
        ServerControlActionType action = ServerControlActionType::UnknownServerControlAction;
        item->Get_ServerControlAction(&action);
        if (action == ServerControlActionType::StopServiceAction) {
            ++Stops;
            Service = ServiceStateType::ServiceStopped;
        } else if (action == ServerControlActionType::StartServiceAction) {
            ++Starts;
            Service = ServiceStateType::ServiceRunning;
        }
        item->Set_ServiceStatus(Service);
        return SUCCESS;
    }
};

// root { A { L1, L2 }, L3, B { L4 } }
TShape FourLeaves()
{
    // The leaves get the numbers L1 = 1, L2 = 2, L3 = 3 and L4 = 4. Tests reach into the shape by
    // place: Children[0].Children[1] is L2 and Children[1] is L3, so a change of the layout here
    // has to be followed there.
    return {"root", {{"A", {{"L1"}, {"L2"}}}, {"L3"}, {"B", {{"L4"}}}}};
}

// Trees whose state lives in memory. Build switches PersistedState off and hands every root a
// refusing executor, and TearDown checks that this executor was never called, so no server is
// needed for any test of this fixture.
class UpgradeTreeTest : public ::testing::Test {
protected:
    // Makes and initialises a root. `before` runs after the fixture's defaults and ahead of
    // InitializeObject, which is the one moment at which a retry count or a flag on the root can
    // still influence the tree being built. `expected` is the code the initialisation has to give.
    ComPtr<TTestMgr> Build(TShape shape, const std::function<void(TTestMgr&)>& before = {},
                           ReturnCodes expected = SUCCESS)
    {
        auto root = New<TTestMgr>();
        root->Shape = std::move(shape);
        root->PersistedState = false;
        root->Set_RequestExecutor(executor_.Get());
        if (before) before(*root.Get());
        ReturnCodes rc = FAILURE;
        root->InitializeObject(&rc);
        EXPECT_EQ(rc, expected);
        // The root is kept even when its initialisation gave another code, so TearDown finalises
        // it in that case too. The list also keeps nodes found by name alive until the test ends.
        roots_.push_back(root);
        return root;
    }
    // A root the test has finalised itself is finalised once more here; it answers FAILURE, which
    // is not looked at. The check of the executor comes last so that requests sent during
    // finalisation would be caught as well.
    void TearDown() override
    {
        for (auto& root : roots_) {
            ReturnCodes rc = FAILURE;
            root->FinalizeObject(&rc);
        }
        EXPECT_EQ(executor_->Calls, 0);
    }
    static ReturnCodes Start(TTestMgr& mgr)
    {
        // Starting from FAILURE means that a StartUpgrade which never wrote its result would not
        // pass for a success. The other result variables in these tests are preset for the same
        // reason.
        ReturnCodes rc = FAILURE;
        mgr.StartUpgrade(&rc);
        return rc;
    }

    ComPtr<TRefusingExecutor> executor_ = New<TRefusingExecutor>();
    std::vector<ComPtr<TTestMgr>> roots_;
};

TEST_F(UpgradeTreeTest, LeavesAreNumberedDepthFirstAndInnerNodesTakeTheirLastLeaf)
{
    auto root = Build(FourLeaves());
    // An inner node carries the number of its last leaf, which is what allows a whole subtree to
    // be skipped by one comparison. A is finished once the state reaches 2, while B and the root
    // need 4.
    const std::map<std::string, int32_t> expected{{"root", 4}, {"A", 2}, {"L1", 1}, {"L2", 2},
                                                  {"L3", 3},   {"B", 4}, {"L4", 4}};
    for (const auto& [name, number] : expected) {
        ASSERT_NE(root->Find(name), nullptr) << name;
        EXPECT_EQ(root->Find(name)->CompletionState, number) << name;
        // Without a stored state to read, each node starts with -1, the value for no state. It is
        // neither pending (0) nor incomplete, since both of those need a state of at least 0.
        EXPECT_EQ(root->Find(name)->UpgradeState, -1) << name;
    }
    EXPECT_FALSE(root->IsLoading);
    EXPECT_TRUE(root->IsRoot());
    EXPECT_FALSE(root->Find("A")->IsRoot());
    EXPECT_TRUE(root->Find("L1")->IsLeaf());

    // A root without children is its own only leaf.
    auto alone = Build({"alone"});
    EXPECT_EQ(alone->CompletionState, 1);
    EXPECT_EQ(Start(*alone.Get()), SUCCESS);
    EXPECT_EQ(alone->Journal->Runs, (std::vector<std::string>{"alone"}));
    EXPECT_EQ(alone->UpgradeState, 1);
}

TEST_F(UpgradeTreeTest, WalkRunsEveryLeafInOrderAndMovesTheStateAfterEach)
{
    auto root = Build(FourLeaves());
    EXPECT_EQ(Start(*root.Get()), SUCCESS);
    EXPECT_EQ(root->Journal->Runs, (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
    // The state ends at the number of the last leaf. As the root's CompletionState is 4 as well,
    // IsCompleted holds, because it asks for a state above 0 and not below CompletionState.
    EXPECT_EQ(root->UpgradeState, 4);
    EXPECT_TRUE(root->IsCompleted());
    // Completed: a second walk skips the whole tree.
    EXPECT_EQ(Start(*root.Get()), SUCCESS);
    // Still four entries, so the second walk added none and yet answered SUCCESS. Starting a
    // finished upgrade again is therefore harmless to the leaves' work.
    EXPECT_EQ(root->Journal->Runs.size(), 4u);
}

TEST_F(UpgradeTreeTest, ResumeSkipsFinishedLeavesAndSubtrees)
{
    auto root = Build(FourLeaves());
    ReturnCodes rc = FAILURE;
    // Puts the state 2 on the whole tree, as if L1 and L2 had finished in an earlier run. For A
    // that means completed, as 2 >= 2; for L3 it means not yet done, as 2 < 3; for the root it is
    // incomplete, as 0 < 2 < 4.
    root->SetUpgradeStates(2, &rc);
    ASSERT_EQ(rc, SUCCESS);
    root->UpgradeCheck(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_TRUE(root->UpgradeRequired);
    EXPECT_FALSE(root->FreshUpgradeRequired);
    EXPECT_EQ(Start(*root.Get()), SUCCESS);
    EXPECT_EQ(root->Journal->Runs, (std::vector<std::string>{"L3", "L4"}));

    // Without resume an incomplete state starts afresh: every node back to 0.
    auto fresh = Build(FourLeaves(), [](TTestMgr& r) { r.ResumeSupported = false; });
    fresh->SetUpgradeStates(2, &rc);
    fresh->UpgradeCheck(&rc);
    EXPECT_TRUE(fresh->UpgradeRequired);
    EXPECT_TRUE(fresh->FreshUpgradeRequired);
    // L3 stands for the nodes below the root here. The check must reset the children along with
    // the root: a child left at 2 would leave A looking finished, and L1 and L2 would be missing
    // from the fresh run.
    EXPECT_EQ(fresh->Find("L3")->UpgradeState, 0);
    EXPECT_EQ(Start(*fresh.Get()), SUCCESS);
    EXPECT_EQ(fresh->Journal->Runs, (std::vector<std::string>{"L1", "L2", "L3", "L4"}));
}

TEST_F(UpgradeTreeTest, RetriesByLeafOrByParentWithinTheirLimit)
{
    // One row of the retry table. Limit goes to the root's RetryCount and Failures to L2; the
    // remaining fields are what has to come out of the walk.
    struct Case {
        const char* Name;
        bool ByLeaf;
        int32_t Limit;
        int Failures;
        ReturnCodes Result;
        size_t L2Runs;  // runs of the failing leaf
        bool L3Ran;
    };
    // RetryCount counts the repeats after the first run. With a limit of 3, three failures need 1
    // + 3 = 4 runs and succeed, while four failures use up the same 4 runs and fail. A limit of 0
    // allows the single first run, and its failure is still reported as ALL_RETRIES_FAILED.
    const Case cases[] = {
        {"leaf retries suffice", true, 3, 3, SUCCESS, 4, true},
        {"leaf retries run out", true, 3, 4, ALL_RETRIES_FAILED, 4, false},
        {"parent retries suffice", false, 3, 3, SUCCESS, 4, true},
        {"parent retries run out", false, 3, 4, ALL_RETRIES_FAILED, 4, false},
        {"no retries by leaf", true, 0, 1, ALL_RETRIES_FAILED, 1, false},
        {"no retries by parent", false, 0, 1, ALL_RETRIES_FAILED, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TShape shape = FourLeaves();
        shape.Children[0].Children[1].Failures = c.Failures;  // L2
        // Both values are put on the root alone, before the tree is built. The expectation on L2's
        // RetryCount right after the build shows that the root's value has been passed down two
        // levels.
        auto root = Build(shape, [&](TTestMgr& r) {
            r.Set_RetriesByLeaf(c.ByLeaf ? com::VARIANT_TRUE : com::VARIANT_FALSE);
            r.Set_RetryCount(c.Limit);
        });
        EXPECT_EQ(root->Find("L2")->RetryCount, c.Limit);
        EXPECT_EQ(Start(*root.Get()), c.Result);
        const auto& runs = root->Journal->Runs;
        EXPECT_EQ(size_t(std::count(runs.begin(), runs.end(), "L2")), c.L2Runs);
        // The inner comparison turns the count into a bool: L3 either ran exactly once or not at
        // all. When the retries of L2 run out the walk ends there, so no later leaf may show up in
        // the journal.
        EXPECT_EQ(std::count(runs.begin(), runs.end(), "L3") == 1, c.L3Ran);
        EXPECT_EQ(std::count(runs.begin(), runs.end(), "L1"), 1);  // a finished leaf never runs again
        // The failure also has to be left in the root's LastError, where a caller that does not
        // keep the StartUpgrade result would look for it.
        ReturnCodes last = SUCCESS;
        root->Get_LastError(&last);
        EXPECT_EQ(last, c.Result == SUCCESS ? SUCCESS : ALL_RETRIES_FAILED);
        // After the failure the state is 1, because L1 is the last leaf that finished. The retries
        // of L2 do not move it, and a later run would begin with L2 again.
        EXPECT_EQ(root->UpgradeState, c.Result == SUCCESS ? 4 : 1);
    }
}

TEST_F(UpgradeTreeTest, SkippedLeafCountsAsFinished)
{
    TShape shape = FourLeaves();
    shape.Children[1].Skip = true;  // L3
    auto root = Build(shape);
    EXPECT_EQ(Start(*root.Get()), SUCCESS);
    EXPECT_EQ(root->Journal->Runs, (std::vector<std::string>{"L1", "L2", "L4"}));
    // The state passes over the skipped number: L3 never ran, but the end is 4 as in a full run. A
    // skipped leaf thus cannot leave the tree incomplete.
    EXPECT_EQ(root->UpgradeState, 4);
}

TEST_F(UpgradeTreeTest, ChecksAndRefusals)
{
    auto root = Build(FourLeaves());
    ReturnCodes rc = FAILURE;
    // States below -1 are refused and change nothing; -1 is taken.
    root->SetUpgradeStates(-2, &rc);
    EXPECT_EQ(rc, INVALID_PARAMS);
    // The refused value has not been written to the root even in part. The root is what a caller
    // reads the state from, so a bad value must be turned away before the assignment.
    EXPECT_EQ(root->UpgradeState, -1);
    root->SetUpgradeStates(-1, &rc);
    EXPECT_EQ(rc, SUCCESS);
    // A check on a child alone is refused; its walk runs its own subtree.
    TTestMgr* a = root->Find("A");
    // UpgradeCheck weighs the state of the whole tree and is reserved for the root; a node with an
    // event processor above it answers INVALID_OBJECT_TYPE. StartUpgrade has no such limit, as the
    // next line shows.
    a->UpgradeCheck(&rc);
    EXPECT_EQ(rc, INVALID_OBJECT_TYPE);
    EXPECT_EQ(Start(*a), SUCCESS);
    EXPECT_EQ(root->Journal->Runs, (std::vector<std::string>{"L1", "L2"}));
    // A walk started at A still moves the root: finishing L1 and L2 below it takes the root's
    // state to 2. The progress of a subtree is reported upwards and does not stay with the node
    // that was started.
    EXPECT_EQ(root->UpgradeState, 2);
    // A node cannot be added to its own collection.
    int32_t before = 0;
    a->UpgradeMgrs->Get_Count(&before);
    // Accepting a node into its own collection would close a circle, and the recursive steps over
    // the tree would never end. The count is compared before and after because a refusal must not
    // leave the entry behind.
    a->UpgradeMgrs->AddUpgradeMgr(static_cast<IUpgradeMgr*>(a), &rc);
    EXPECT_EQ(rc, INVALID_OBJECT_TYPE);
    int32_t after = 0;
    a->UpgradeMgrs->Get_Count(&after);
    EXPECT_EQ(after, before);
    a->UpgradeMgrs->AddUpgradeMgr(nullptr, &rc);
    EXPECT_EQ(rc, OBJECT_NOT_ASSIGNED);
    // With no executor the tree does not build.
    auto bare = New<TTestMgr>();
    // PersistedState is off, so no request would be sent, and the missing executor is an error all
    // the same. IsLoading stays true, which marks the tree as never having finished its build.
    bare->Shape = FourLeaves();
    bare->PersistedState = false;
    bare->InitializeObject(&rc);
    EXPECT_EQ(rc, INITIALIZATION_ERROR);
    EXPECT_TRUE(bare->IsLoading);
    // This root was made without Build and is not in roots_, so TearDown does not know it and it
    // has to be finalised here.
    bare->FinalizeObject(&rc);
    // A second finalisation answers FAILURE.
    auto once = Build({"once"});
    once->FinalizeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    once->FinalizeObject(&rc);
    EXPECT_EQ(rc, FAILURE);
}

// Every manager class is in the library the front end loads, created by its
// programmatic identifier and reached late-bound by member name.
TEST(UpgradeLibraryTest, EveryManagerIsCreatedByNameThroughTheLoadedLibrary)
{
    // The test works on the built library as a separate module, loaded from its path, so it covers
    // registration and the class factories as well as the classes. The registration it makes is
    // undone at the end of the test.
    testing::TFrontEnd front(IZZARDE_LIBRARY);
    ASSERT_TRUE(front.Loaded()) << front.LoadError();
    ASSERT_EQ(front.RegisterServer(), com::S_OK);
    // Each class is paired with one member of its own default interface. Finding that member by
    // name shows that the object offers its specific interface late-bound, beyond the members it
    // shares with the other managers.
    const std::pair<const char*, const char*> classes[] = {
        {"UpgradeMgr", "StartUpgrade"},
        {"DorvanAutoUpgradeMgr", "CreateExtSrcUpgMgr"},
        {"Dorvan4AutoUpgradeMgr", "DorvanVersion"},
        {"Dorvan5AutoUpgradeMgr", "DorvanVersion"},
        {"Dorvan6AutoUpgradeMgr", "DorvanVersion"},
        {"DorvanExtSourceUpgradeMgr", "StopLDAPPluginService"},
        {"Dorvan4ExtSrcUpgradeMgr", "SourceVersion"},
        {"Dorvan5ExtSrcUpgradeMgr", "SourceVersion"},
        {"Dorvan6ExtSrcUpgradeMgr", "SourceVersion"},
        {"EnvPropsUpgMgr", "LoadEnvironmentProperty"},
        {"DorvanEnvPropsUpgMgr", "SaveDorvanVersion"},
        {"Dorvan4EnvPropsUpgMgr", "SaveDorvanVersion"},
        {"Dorvan5EnvPropsUpgMgr", "SaveDorvanVersion"},
        {"Dorvan6EnvPropsUpgMgr", "SaveDorvanVersion"},
        {"ExtSrcHeaderUpgMgr", "EnableExtSource"},
        {"DorvanExtSrcHeaderUpgMgr", "EnableExtSource"},
        {"Dorvan4ExtSrcHeaderUpgMgr", "EnableExtSource"},
        {"Dorvan5And6ExtSrcHeaderUpgMgr", "EnableExtSource"},
        {"ExtSrcRuleItemsUpgMgr", "LoadExtSrcRuleItems"},
        {"DorvanExtSrcRuleItemsUpgMgr", "UpdateExtSrcRuleItems"},
        {"Dorvan4ExtSrcRuleItemsUpgMgr", "UpdateExtSrcRuleItems"},
        {"Dorvan5And6ExtSrcRuleItemsUpgMgr", "UpdateExtSrcRuleItems"},
        {"DorvanExtSrcMappingUpgMgr", "CreateExtSourceMappings"},
        {"Dorvan4ExtSrcMappingUpgMgr", "CreateExtSourceMappings"},
        {"Dorvan5And6ExtSrcMappingUpgMgr", "CreateExtSourceMappings"},
        {"ExtSrcPropsUpgMgr", "SaveExtSourceProps"},
        {"DorvanExtSrcPropsUpgMgr", "GetPropertyData"},
        {"Dorvan4ExtSrcPropsUpgMgr", "GetPropertyData"},
        {"Dorvan5And6ExtSrcPropsUpgMgr", "GetPropertyData"},
    };
    for (const auto& [name, member] : classes) {
        SCOPED_TRACE(name);
        ComPtr<IDispatch> object;
        ASSERT_EQ(front.CreateByProgID(std::string("Izzarde.") + name, object), com::S_OK);
        com::DISPID id = 0;
        EXPECT_EQ(object->GetIDsOfNames(member, &id), com::S_OK) << member;
        // UpgradeState has to keep one dispatch number in all of these classes, although their
        // interfaces extend each other in different ways. A caller that has bound the number once
        // could otherwise reach another member on a different class.
        EXPECT_EQ(object->GetIDsOfNames("UpgradeState", &id), com::S_OK);
        EXPECT_EQ(id, 0xCD);
        auto mgr = ComPtr<IDispatch>(object).As<IUpgradeMgr>();
        ASSERT_TRUE(mgr);
        // The objects are never initialised here, as that would need an executor and a server.
        // They are finalised nonetheless before the reference goes.
        ReturnCodes rc = FAILURE;
        mgr.As<IBaseAutoObject>()->FinalizeObject(&rc);
    }
    // The classes back to this program's own registration.
    tests::RestoreProgramRegistration();
}

// ---- the stored state at the server

class UpgradeStateServerTest : public common::testsupport::TProcessFixture,
                               public ::testing::WithParamInterface<const char*> {
protected:
    // Prepares everything in the order the parts depend on each other: registry file, demo rows,
    // the test's own rows, server, environment of this process, system initializer and settings,
    // then the online client. Any ASSERT on the way leaves the rest undone, which is why TearDown
    // tests what it releases.
    void SetUp() override
    {
        TProcessFixture::SetUp();
        clientPort_ = common::testsupport::FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        // The server listens for clients on a port picked for this test, so parallel runs do not
        // meet. The section is appended to the fixture's registry file, which has to be complete
        // before the server is spawned.
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n");
        // The demo rows are a copy of one run of the demo setup with the same
        // inputs (on PostgreSQL, a database made from its template).
        common::testsupport::TSetupInputs demo{
            "", {"BRENVO_DEMO_AGENT_PASSWORD_FILE=$FOLDER$/agents.txt"}, {{"agents.txt", "Demo-Pass-7\n"}}, {}, {}};
        if (std::string(GetParam()) == "PostgreSQL") {
            // The configuration on a fresh database of the test server.
            pg_ = std::make_unique<common::testing::TPgTestDatabase>();
            ASSERT_TRUE(pg_->Valid()) << pg_->Error();
            // The section is written once with the placeholder $DATABASE1$. The registry file gets
            // it with this test's database name filled in, whereas the demo setup receives the
            // unfilled text and learns the name through PgDatabases.
            const std::string section =
                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
                "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) + "\"\n"
                "\"Server\"=\"" + pg_->Server().ServerName() + "\"\n"
                "\"Database\"=\"$DATABASE1$\"\n"
                "\"Login\"=\"postgres\"\n\"Password\"=\"\"\n\"ODBC Data Source Name\"=\"\"\n";
            WriteText(registry, ReadText(registry) + common::testsupport::setupcache::Replaced(section, "$DATABASE1$",
                                                                                                pg_->Name()));
            demo.Registry = section;
            demo.PgDatabases = {pg_->Name()};
            // The callback holds a pointer to this fixture and uses pg_, so it must not be called
            // after pg_ is gone. It is used during CopyOfSetup below, well inside that time.
            demo.PgAdmin = [this](const std::string& sql) { return pg_->Admin(sql); };
        }
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        extraEnv_.push_back("BRENVO_DEMO_AGENT_PASSWORD_FILE=" + (folder_.Path() / "agents.txt").string());
        std::string error;
        ASSERT_TRUE(common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, demo, folder_.Path(), error)) << error;
        // A second source besides the demo's PBX source, which the upgrade
        // must leave alone.
        ASSERT_TRUE(ExecConfiguration(
            "insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
            "Source_Active) values ('SRC000977', 'Other directory', 'R', 'LDAP', 'Y')"));
        ASSERT_TRUE(ExecConfiguration(
            "insert into Ext_Source_Mapping (Source_Unique_Ref, Source_Mapping_Unique_Ref, Source_Mapping_Description, "
            "Source_Table, Source_Property, Destination_Table, Destination_Property, Default_Value, Direction_Type) "
            "values ('SRC000977', 'MAP000977', 'Surname', '', 'surname', 'Contact_Items', 'LAST_NAME', '', 'R')"));
        // Rule items of that source and of a third one.
        for (const char* sql :
             {"insert into Ext_Source_Header (Source_Unique_Ref, Source_Description, Source_Data_Access, Source_Type, "
              "Source_Active) values ('SRC000978', 'Third directory', 'R', 'LDAP', 'Y')",
              "insert into Ext_Source_Rule_Header (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Name, Contact_Type, "
              "BLF_Ind) values ('SRC000977', 'RUL000977', 'Staff', 'I', 'N')",
              "insert into Ext_Source_Rule_Header (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Name, Contact_Type, "
              "BLF_Ind) values ('SRC000978', 'RUL000978', 'Staff', 'I', 'N')",
              "insert into Ext_Source_Rule_Items (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, "
              "Property_Value, Rule_Operator) values ('SRC000977', 'RUL000977', 1, 'departmentNumber', '*Sales*', '=')",
              "insert into Ext_Source_Rule_Items (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, "
              "Property_Value, Rule_Operator) values ('SRC000977', 'RUL000977', 2, 'departmentNumber', '', '=')",
              "insert into Ext_Source_Rule_Items (Source_Unique_Ref, Source_Rule_Unique_Ref, Rule_Seq, Property_Name, "
              "Property_Value, Rule_Operator) values ('SRC000978', 'RUL000978', 1, 'departmentNumber', 'Ops*', '=')",
              // A supervisor for the login through the loaded library.
              "insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Password, Full_Name, "
              "Permission_Unique, Device_Options) select 'AGT000901', 'SUP', 'SUPER1', Password, "
              "'Demo Supervisor', Permission_Unique, Device_Options from Agent_Details "
              "where Agent_Unique_Ref = 'AGT000101'"})
            ASSERT_TRUE(ExecConfiguration(sql)) << sql;
        // Two properties for SRC000977: a value that tests expect to survive and a password that
        // must appear in no log line. Several tests count exactly these two rows, so another row
        // added here would change their expectations.
        for (const char* row : {"('SRC000977', 'SEARCH_TIMEOUT', '30000')", "('SRC000977', 'PASSWORD', 'keep-me')"})
            ASSERT_TRUE(ExecConfiguration(
                std::string("insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) values ") +
                row));
        // Derived fixtures add their rows here, after the tables exist and before the server reads
        // them. The wrapper is needed because an ASSERT inside the hook ends only the hook itself;
        // without it SetUp would go on after a failed insert.
        ASSERT_NO_FATAL_FAILURE(BeforeServerStarts());
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();
        // Makes sure the PostgreSQL variant really tests PostgreSQL. A server that had come up on
        // another database would pass many of the tests and prove nothing about this one.
        if (pg_) ASSERT_NE(Stderr().find("configuration database PostgreSQL"), std::string::npos) << Stderr();

        home_ = folder_.Path() / "admin";
        std::filesystem::create_directories(home_);
        // Both variables have to be set before the system initializer is created, since from then
        // on the library in this process works with the folder and registry they name. TearDown
        // removes them again.
        setenv("BRENVO_HOME", home_.c_str(), 1);
        // The library registers with the folder's service client password.
        setenv("BRENVO_REGISTRY", WriteLibraryRegistry().c_str(), 1);
        si_ = CoSystemInitializer::Create();
        ReturnCodes rc = FAILURE;
        si_.As<IBaseAutoObject>()->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS);
        si_->Get_EnvironmentSettingsMgr(settings_.Put());
        ASSERT_TRUE(settings_);
        // The address and port must be known before the client is resumed, as it connects in the
        // background with these settings. They point at the loopback address and the port written
        // into the registry above.
        settings_->AddEnvironmentSetting("CC_DEFS_Server Name", DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting("CC_DEFS_Server Name", "127.0.0.1", &rc);
        settings_->AddEnvironmentSetting("CC_DEFS_Server Port No.", DataTypes::UnsignedIntDataType, &rc);
        settings_->SetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", clientPort_, &rc);
        settings_->SetUnsignedIntEnvSetting(TMSIClient::kServerStatusSetting, TMSIClient::kServerStatusActive, &rc);
        ASSERT_EQ(rc, SUCCESS);
        client_ = TBaseInterfacedObject::Create<TMSIClient>();
        client_->Resume();
        // The connection comes up on the client's own thread, so its state is polled under the
        // write lock, released again between rounds to let that thread work. The loop ends after
        // 60 seconds at the latest, and the assertion below then shows what the server had
        // printed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < until) {
            client_->LockWrite();
            up = client_->CheckAPIInitialized() == SUCCESS;
            client_->UnlockWrite();
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(up) << Stderr();
        executor_->Client = client_.Get();
    }
    // Releases in the reverse order of SetUp. The roots come first, while the executor can still
    // reach the client, then client, settings and initializer, and the server's folder last. The
    // tests for null matter because TearDown also runs when SetUp stopped at an assertion.
    void TearDown() override
    {
        for (auto& root : roots_) {
            ReturnCodes rc = FAILURE;
            root->FinalizeObject(&rc);
        }
        roots_.clear();
        if (client_) {
            ReturnCodes rc = FAILURE;
            client_->FinalizeObject(&rc);
            client_.Reset();
        }
        settings_.Reset();
        if (si_) {
            ReturnCodes rc = FAILURE;
            si_.As<IBaseAutoObject>()->FinalizeObject(&rc);
            si_.Reset();
        }
        unsetenv("BRENVO_HOME");
        unsetenv("BRENVO_REGISTRY");
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        TProcessFixture::TearDown();
        pg_.reset();  // dropped once the server is gone
    }

    // Rows a fixture adds to the configuration before the server loads it.
    virtual void BeforeServerStarts() {}

    // A statement on the configuration database before the server starts.
    bool ExecConfiguration(const std::string& sql)
    {
        // Opens a connection of its own for one statement and drops it on return. Meant for the
        // time before the server is spawned; afterwards the tests change rows through the client,
        // so that the server takes part in the change.
        common::TKTSQLDatabase list;
        common::TSQLDatabaseItem* database = list.Databases.AddDatabase("configuration");
        // pg_ is set for the PostgreSQL variant alone, so it also tells which database the server
        // will read. Writing to the other one would leave the rows invisible to the upgrade.
        if (pg_)
            common::testing::FillPostgreSQL(*database, pg_->Server(), pg_->Name());
        else
            common::testing::FillSQLite(*database, (folder_.Path() / "config.db").string());
        database->Disabled = false;
        common::TSQLDatabaseConnectionItem* connection = database->Connections.AddConnection();
        // A failed connection and a failed statement both come back as false. The callers wrap
        // this in ASSERT_TRUE and print the statement where there are several.
        if (connection->Connect() != 0) return false;
        int32_t code = 0;
        connection->ExecSQL(sql, code, 0, "Test");
        return code == 0;
    }

    // Like the Build of the in-memory fixture, but with PersistedState left on: the initialisation
    // reads the stored state through the executor, and a walk writes it. Tests that run several
    // trees in a row switch it off in `before`, or the second tree would find the first one's
    // finished state.
    ComPtr<TTestMgr> Build(TShape shape, const std::function<void(TTestMgr&)>& before = {},
                           ReturnCodes expected = SUCCESS)
    {
        auto root = New<TTestMgr>();
        root->Shape = std::move(shape);
        root->Set_RequestExecutor(executor_.Get());
        if (before) before(*root.Get());
        ReturnCodes rc = FAILURE;
        root->InitializeObject(&rc);
        std::string error;
        root->Get_ErrorString(&error);
        EXPECT_EQ(rc, expected) << error << Stderr();
        roots_.push_back(root);
        return root;
    }
    // The stored text written through an amend of the property, as another
    // writer would leave it.
    void Store(const std::string& text) { Store("WEBCONFIG", "AUTO_UPGRADE_STATE", text); }
    // Goes straight to the client and past executor_, so neither its counter nor a refusal set by
    // a test touches this write. The new request already holds one item, which is filled in place;
    // nothing has to be added for a single property.
    void Store(const std::string& unique, const std::string& name, const std::string& text)
    {
        auto amend = CoEnvironmentPropertyRequest::Create();
        auto base = amend.As<IRequest>();
        base->Set_RequestType(RequestTypes::DBConfigRequest);
        base->Set_RequestSubType(RequestSubTypes::AmendEnvPropRequest);
        ComPtr<IDataItem> item;
        amend.As<IInfoObject>()->Get_InfoItem(item.Put());
        auto property = item.As<IEnvironmentProperty>();
        property->Set_PropertyUnique(unique);
        property->Set_PropertyName(name);
        property->Set_PropertyData(text);
        ASSERT_EQ(client_->ExecuteRequest(base.Get()), SUCCESS);
    }
    // The stored text as a fresh root reads it back.
    int32_t Loaded()
    {
        // A single-leaf root reads the stored state while it initialises and is never started, so
        // asking changes nothing. The request does pass through executor_: a test that has turned
        // refusals on must turn them off first, and the call counter moves.
        auto probe = Build({"probe"});
        return probe->UpgradeState;
    }
    // The managers log through the library's event log at every level up to
    // 7 once these settings are on (they read them at their initialisation).
    void EnableLogging()
    {
        ReturnCodes rc = FAILURE;
        settings_->AddEnvironmentSetting("CC_WEB_ADM_RT_LOG_Clients Process", DataTypes::StringDataType, &rc);
        settings_->SetStringEnvSetting("CC_WEB_ADM_RT_LOG_Clients Process", "YES", &rc);
        ASSERT_EQ(rc, SUCCESS);
        settings_->AddEnvironmentSetting("CC_WEB_ADM_RT_LOG_Clients Level", DataTypes::UnsignedIntDataType, &rc);
        settings_->SetUnsignedIntEnvSetting("CC_WEB_ADM_RT_LOG_Clients Level", 7, &rc);
        ASSERT_EQ(rc, SUCCESS);
    }
    // The lines of the library's event log so far, oldest file first.
    std::vector<std::string> EventLog() { return admin::testing::EventLogLines(si_.Get()); }
    // How many of the lines from `from` on are of the managers' module at
    // `level` and hold `text`.
    static size_t Count(const std::vector<std::string>& lines, size_t from, int level, const std::string& text)
    {
        // Restricts the count to the module letter "C", under which the managers log. `from` is
        // usually the number of lines noted before the step under test, so that lines of earlier
        // steps with the same text are left out.
        return admin::testing::CountEventLogLines(lines, from, "C", level, text);
    }

    // Empty for SQLite. It must outlive the server, because a database with open connections
    // cannot be dropped; hence TearDown resets it after the base class has ended the process.
    std::unique_ptr<common::testing::TPgTestDatabase> pg_;
    uint16_t clientPort_ = 0;
    std::filesystem::path home_;
    ComPtr<ISystemInitializer> si_;
    ComPtr<IEnvironmentSettingsMgr> settings_;
    ComPtr<TMSIClient> client_;
    ComPtr<TClientExecutor> executor_ = New<TClientExecutor>();
    std::vector<ComPtr<TTestMgr>> roots_;
};

TEST_P(UpgradeStateServerTest, StoredStateIsLoadedSavedAfterEachLeafAndResumed)
{
    // Nothing stored yet: no state.
    EXPECT_EQ(Loaded(), -1);
    // Texts that are no state fall back to none.
    for (const char* text : {"abc", "-5"}) {
        // One text is not a number at all and the other is a number below -1. Either way the tree
        // still builds, which Loaded checks by expecting SUCCESS, and a damaged property cannot
        // block the upgrade.
        SCOPED_TRACE(text);
        Store(text);
        EXPECT_EQ(Loaded(), -1);
    }

    // Stopped after its second leaf: a refusal at the executor ends the walk
    // once the state "2" is stored.
    Store("0");
    TShape shape = FourLeaves();
    // No retries, so that the step refused after the hook ends the walk at once. The refusal
    // stands for a connection lost in the middle of an upgrade.
    auto first = Build(shape, [](TTestMgr& r) { r.Set_RetryCount(0); });
    EXPECT_EQ(first->UpgradeState, 0);
    first->Find("L2")->PostUpgradeActionsHook = [this] { executor_->Refuse = true; };
    ReturnCodes rc = FAILURE;
    first->StartUpgrade(&rc);
    EXPECT_NE(rc, SUCCESS);
    // Lifted before the next line because Loaded reads the state through this same executor. The
    // value 2 there is what the server holds, not what the stopped tree remembers.
    executor_->Refuse = false;
    EXPECT_EQ(Loaded(), 2);

    // A new tree resumes after leaf 2 and never runs 1 or 2 again.
    auto second = Build(shape);
    // The state comes from the property and not from the first tree, which is a separate object.
    // Leaf 3 is therefore the next one, although this tree has a new and empty journal.
    EXPECT_EQ(second->UpgradeState, 2);
    second->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(second->Journal->Runs, (std::vector<std::string>{"L3", "L4"}));
    EXPECT_EQ(Loaded(), 4);

    // The library's setting gives a root its retries unless its creator put
    // a count; the children take the root's.
    ReturnCodes set = FAILURE;
    // The setting applies when a root initialises, so it reaches trees built from here on. The
    // second tree below shows that a count put by the creator wins over it, 5 against 1, and that
    // in both cases L4 ends up with the root's value.
    settings_->SetUnsignedIntEnvSetting(kUpgradeRetryCountSetting, 1, &set);
    ASSERT_EQ(set, SUCCESS);
    auto fromSetting = Build(shape);
    EXPECT_EQ(fromSetting->RetryCount, 1);
    EXPECT_EQ(fromSetting->Find("L4")->RetryCount, 1);
    auto fromCreator = Build(shape, [](TTestMgr& r) { r.Set_RetryCount(5); });
    EXPECT_EQ(fromCreator->RetryCount, 5);
    EXPECT_EQ(fromCreator->Find("L4")->RetryCount, 5);

    // State kept in memory only: nothing read or written.
    const int callsBefore = executor_->Calls;
    // The property still holds 4 from the second tree. Starting at -1 and running to the end with
    // an unchanged call count shows that this tree neither looked at it nor overwrote it.
    auto memory = Build(shape, [](TTestMgr& r) { r.PersistedState = false; });
    EXPECT_EQ(memory->UpgradeState, -1);
    memory->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(executor_->Calls, callsBefore);
    EXPECT_EQ(Loaded(), 4);
}

// What the event log tells of an upgrade: stored states that are none, a
// leaf that fails, its retries that help and those that run out, and the
// resume of the stopped upgrade.
TEST_P(UpgradeStateServerTest, LogTellsOfBadStatesFailedLeavesRetriesAndTheResume)
{
    ASSERT_NO_FATAL_FAILURE(EnableLogging());
    // The log is shared by the whole test, so the number of lines so far is kept and passed to
    // Count as the place to start from. It is taken afresh before each part whose lines are
    // counted exactly.
    size_t mark = EventLog().size();
    Store("abc");
    EXPECT_EQ(Loaded(), -1);
    Store("-5");
    EXPECT_EQ(Loaded(), -1);
    auto lines = EventLog();
    EXPECT_EQ(Count(lines, mark, 2, "\"TUpgradeMgr.LoadUpgradeState\"\"Exception. Setting default.\""), 1u);
    EXPECT_EQ(Count(lines, mark, 2, "\"Invalid value. Setting default. UpgradeState: -5\""), 1u);

    // L2 fails once and its retry succeeds; L3 fails three times, one more
    // than its two retries.
    Store("0");
    // With two retries allowed, L2 needs 2 runs and succeeds. L3 uses its 3 runs, 1 + 2, and
    // fails, which leaves the stored state at 2.
    TShape shape = FourLeaves();
    shape.Children[0].Children[1].Failures = 1;
    shape.Children[1].Failures = 3;
    mark = EventLog().size();
    auto first = Build(shape, [](TTestMgr& r) {
        r.Set_RetriesByLeaf(com::VARIANT_TRUE);
        r.Set_RetryCount(2);
    });
    ReturnCodes rc = FAILURE;
    first->StartUpgrade(&rc);
    EXPECT_EQ(rc, ALL_RETRIES_FAILED);
    EXPECT_EQ(Loaded(), 2);
    lines = EventLog();
    const std::string leaf = "IsRoot: 0, IsLeaf: 1";
    // There are four failing runs, one of L2 and three of L3, but two such lines: the message
    // belongs to the first attempt of each leaf. The repeats are told by the next text, one for L2
    // and two for L3.
    EXPECT_EQ(Count(lines, mark, 2, "\"UpgradeActions failed. " + leaf), 2u);
    EXPECT_EQ(Count(lines, mark, 2, "\"Func failed. Retrying. " + leaf), 1u + 2u);
    EXPECT_EQ(Count(lines, mark, 3, "\"Success on retries. " + leaf), 1u);
    // The number in these messages is what is left and not what was used. L2 succeeds on its first
    // repeat and is logged with 2, while L3 ends with 0.
    EXPECT_EQ(Count(lines, mark, 3, "Retries: 2, RetriesByLeaf: 1, Result: 0\""), 1u);
    EXPECT_EQ(Count(lines, mark, 2, "\"Failed on retries. " + leaf), 1u);
    EXPECT_EQ(Count(lines, mark, 2, "Retries: 0, RetriesByLeaf: 1 ,"), 1u);
    EXPECT_EQ(Count(lines, mark, 3, "\"Saved. UpgradeState: 2, Result: 0\""), 1u);
    // Leaf 3 never finished, so its number must not have been saved even for a moment. A saved 3
    // would make the next run pass over it.
    EXPECT_EQ(Count(lines, mark, 3, "\"Saved. UpgradeState: 3"), 0u);

    // A new tree resumes after leaf 2.
    mark = EventLog().size();
    auto second = Build(FourLeaves());
    second->UpgradeCheck(&rc);
    EXPECT_EQ(rc, SUCCESS);
    second->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    lines = EventLog();
    EXPECT_GE(Count(lines, mark, 3,
                    "\"Upgrade pending or incomplete. Resume. IsPending: 0, IsInComplete: 1, UpgradeRequired: 1, "
                    "FreshUpgradeRequired: 0, ResumeSupported: 1, Result: 0\""),
              1u);
    // The finished subtree A { L1, L2 } is skipped as a whole.
    EXPECT_EQ(Count(lines, mark, 3, "\"Skipping. IsRoot: 0, IsLeaf: 0"), 1u);
    // L1 and L2 have no lines of their own because the walk never enters A. Its state 2 already
    // reaches its CompletionState 2, and the subtree is passed over in one step.
    EXPECT_EQ(Count(lines, mark, 3, "\"Skipping. " + leaf), 0u);
    EXPECT_EQ(Count(lines, mark, 3, "\"Saved. UpgradeState: 4, Result: 0\""), 1u);

    // Without resume, the incomplete state asks for a fresh start.
    Store("2");
    mark = EventLog().size();
    auto fresh = Build(FourLeaves(), [](TTestMgr& r) { r.ResumeSupported = false; });
    fresh->UpgradeCheck(&rc);
    EXPECT_EQ(rc, SUCCESS);
    lines = EventLog();
    EXPECT_EQ(Count(lines, mark, 2, "\"Invalid state. Start fresh upgrade. IsPending: 0, IsInComplete: 1"), 1u);
}

// A root with one library manager as its only child.
TShape Holding(std::function<ComPtr<IUpgradeMgr>()> make)
{
    // The name never shows up anywhere: a child with Make set is replaced by the library's
    // manager. The root around it supplies the executor and the walk, and with a manager that is a
    // leaf the tree has the completion state 1.
    TShape child("made");
    child.Make = std::move(make);
    return {"root", {child}};
}

template <class Co>
ComPtr<IUpgradeMgr> Made(const char* version = nullptr)
{
    auto mgr = Co::Create();
    // The version has to be put before the manager joins a tree, since the version classes check
    // it while the tree loads. With null the class keeps its own target, which is the normal case.
    if (version) mgr->Set_DorvanVersion(version);
    return mgr.template As<IUpgradeMgr>();
}

ComPtr<IDorvanEnvPropsUpgMgr> EnvLeaf(TTestMgr* root)
{
    // Takes the first child, so it fits the trees made by Holding. The reference returned keeps
    // the leaf alive on its own, and it is empty if the child has another interface.
    ComPtr<IUpgradeMgr> child;
    ReturnCodes rc = FAILURE;
    root->UpgradeMgrs->GetUpgradeMgr(0, child.Put(), &rc);
    return child.As<IDorvanEnvPropsUpgMgr>();
}

std::string Text(IDorvanEnvPropsUpgMgr* leaf, HRESULT (IDorvanEnvPropsUpgMgr::*get)(BSTR*))
{
    // Takes the getter as a member pointer, so one helper serves both version texts. The value is
    // copied into a std::string, and the BSTR frees itself on return.
    BSTR value;
    (leaf->*get)(&value);
    return value;
}

// Follows one record through its life: missing, read while the tree loads, written by the walk,
// read back by another tree, then saved and reloaded by direct calls. The tail covers a name that
// does not exist and the two ways in which the target version can be wrong.
TEST_P(UpgradeStateServerTest, VersionRecordIsReadWhileLoadingAndWrittenAsTheLeafsAction)
{
    // Without the record the tree cannot be built.
    Build(Holding([] { return Made<CoDorvan6EnvPropsUpgMgr>(); }), {}, FAILURE);

    // Another property of the group does not hide the record.
    Store("TAVIK", "ANOTHER", "x");
    // The group now has two properties, so the lookup has to pick by name. The log line expected
    // below gives a PropertyCount of 1, the property matched.
    Store("TAVIK", "VERSION", "5");
    ASSERT_NO_FATAL_FAILURE(EnableLogging());
    const size_t mark = EventLog().size();
    auto root = Build(Holding([] { return Made<CoDorvan6EnvPropsUpgMgr>(); }));
    auto leaf = EnvLeaf(root.Get());
    ASSERT_TRUE(leaf);
    // The lookup names what it loaded.
    EXPECT_EQ(Count(EventLog(), mark, 3,
                    "\"TEnvPropsUpgMgr.LoadEnvironmentProperty\"\"Loaded. PropertyUnique: TAVIK, PropertyName: VERSION, "
                    "PropertyCount: 1, PropertyData: 5, PropertyValue: "),
              1u);
    EXPECT_EQ(Text(leaf.Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "5");
    EXPECT_EQ(Text(leaf.Get(), &IDorvanEnvPropsUpgMgr::Get_DorvanVersion), "6");
    ReturnCodes rc = FAILURE;
    root->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Text(leaf.Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "5");  // until loaded again
    // A manager for version 4 is used purely as a reader. Loading fills CurrentDorvanVersion and
    // writes nothing, so its own target has no influence on the record until it is started or told
    // to save.
    auto again = Build(Holding([] { return Made<CoDorvan4EnvPropsUpgMgr>(); }));
    auto reread = EnvLeaf(again.Get());
    EXPECT_EQ(Text(reread.Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "6");

    // Saving twice writes the same one-item record twice.
    for (int i = 0; i < 2; ++i) {
        reread->SaveDorvanVersion(&rc);
        EXPECT_EQ(rc, SUCCESS);
        ComPtr<IEnvironmentPropertyRequest> request;
        reread->Get_EnvironmentPropertyRequest(request.Put());
        int32_t count = 0;
        request.As<ICollection>()->Get_Count(&count);
        // The second save must not add another item to the request of the first. A request that
        // grew would send the same record twice.
        EXPECT_EQ(count, 1);
    }
    ReturnCodes loaded = FAILURE;
    reread->LoadCurrentDorvanVersion(&loaded);
    EXPECT_EQ(loaded, SUCCESS);
    EXPECT_EQ(Text(reread.Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "4");

    // A name the group lacks: the lookup fails, no property, the count.
    ComPtr<IEnvironmentProperty> property;
    int32_t count = -1;
    // The count is preset to -1, so the 0 expected below proves that it was written. Callers can
    // thus tell a group without the name from a call that never got that far.
    reread->LoadEnvironmentProperty("TAVIK", "NO_SUCH_NAME", property.Put(), &count, &rc);
    EXPECT_NE(rc, SUCCESS);
    EXPECT_FALSE(property);
    EXPECT_EQ(count, 0);

    // No target version: valid while loading, not afterwards.
    auto untargeted = Build(Holding([] { return Made<CoDorvanEnvPropsUpgMgr>(); }));
    // The build above succeeded without a target, because the check is lenient as long as the tree
    // is loading. The same check on the loaded tree now fails, so such a manager can be inspected
    // but not used for an upgrade.
    auto plain = EnvLeaf(untargeted.Get());
    plain->ValidateUpgrade(&rc);
    EXPECT_EQ(rc, INITIALIZATION_ERROR);

    // A version class with another version fails even while loading.
    Build(Holding([] { return Made<CoDorvan5EnvPropsUpgMgr>("6"); }), {}, INITIALIZATION_ERROR);
}

// An external-source manager of the test's own: the version-5 record leaf
// of the library first, then four test leaves in place of the source's.
class TTestExtSource : public TUpgradeMgrImpl<TUpgradeMgr, IDorvanExtSourceUpgradeMgr> {
public:
    const char* ClassName() const override { return "TTestExtSource"; }
    // Builds five leaves: the library's version record as number 1, then header, props, rules and
    // mappings as 2 to 5. A state of 2 therefore means that the record and the header are done.
    // The test at the top of the loop catches a failed add of the previous leaf, the record
    // included.
    HRESULT LoadUpgradeMgrs(ReturnCodes* RetVal) override
    {
        TUpgradeMgr::LoadUpgradeMgrs(RetVal);
        if (*RetVal != SUCCESS) return com::S_OK;
        Env = CoDorvan5EnvPropsUpgMgr::Create().As<IUpgradeMgr>();
        UpgradeMgrs->AddUpgradeMgr(Env.Get(), RetVal);
        for (const char* name : {"header", "props", "rules", "mappings"}) {
            if (*RetVal != SUCCESS) return com::S_OK;
            auto leaf = New<TTestMgr>();
            leaf->Shape = TShape(name);
            leaf->Journal = Journal;
            UpgradeMgrs->AddUpgradeMgr(static_cast<IUpgradeMgr*>(leaf.Get()), RetVal);
        }
        return com::S_OK;
    }
    // Hands out a counted reference through Detach, so the caller releases it while Env keeps its
    // own. This is the member the root needs, as the recorded version is read from that leaf.
    HRESULT Get_EnvPropsUpgMgr(IUpgradeMgr** Value) override
    {
        *Value = ComPtr<IUpgradeMgr>(Env).Detach();
        return com::S_OK;
    }
    // Nothing else of the interface is used by the root.
    HRESULT Get_SourceVersion(BSTR*) override { return com::E_NOTIMPL; }
    HRESULT Get_ExtSrcHeaderUpgMgr(IUpgradeMgr**) override { return com::E_NOTIMPL; }
    HRESULT Get_ExtSrcRuleItemsUpgMgr(IUpgradeMgr**) override { return com::E_NOTIMPL; }
    HRESULT Get_ExtSrcPropsUpgMgr(IUpgradeMgr**) override { return com::E_NOTIMPL; }
    HRESULT CreateExtSrcRuleItemsUpgMgr(IUpgradeMgr**, ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT CreateExtSrcMappingUpgMgr(IUpgradeMgr**, ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT CreateExtSrcPropsUpgMgr(IUpgradeMgr**, ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT CreateEnvPropsUpgMgr(IUpgradeMgr**, ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT CreateExtSrcHeaderUpgMgr(IUpgradeMgr**, ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT Get_ExtSrcMappingUpgMgr(IUpgradeMgr**) override { return com::E_NOTIMPL; }
    HRESULT Get_LDAPPluginStatus(ServiceStateType*) override { return com::E_NOTIMPL; }
    HRESULT Get_SourceActive(VARIANT_BOOL*) override { return com::E_NOTIMPL; }
    HRESULT Get_ActivateSource(VARIANT_BOOL*) override { return com::E_NOTIMPL; }
    HRESULT Get_StartLDAPPlugin(VARIANT_BOOL*) override { return com::E_NOTIMPL; }
    HRESULT LoadLDAPPluginStatus(ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT StopLDAPPluginService(ReturnCodes*) override { return com::E_NOTIMPL; }
    HRESULT StartLDAPPluginService(ReturnCodes*) override { return com::E_NOTIMPL; }

    ComPtr<IUpgradeMgr> Env;
    std::shared_ptr<TJournal> Journal = std::make_shared<TJournal>();
};

// A root of the library whose external-source manager is the test's.
template <class Root>
class TTestRoot : public Root {
public:
    // Puts the test's source in place of the real one when the root builds its tree. Version
    // comparison, check and walk remain those of the library class it derives from.
    HRESULT CreateExtSrcUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override
    {
        // Source keeps a second reference so that the test can read the journal afterwards. The
        // cast goes by way of TUpgradeMgr because IUpgradeMgr is also a base of the class's own
        // interface, and a direct conversion would be ambiguous.
        Source = New<TTestExtSource>();
        *Instance = ComPtr<IUpgradeMgr>(static_cast<IUpgradeMgr*>(static_cast<TUpgradeMgr*>(Source.Get()))).Detach();
        *RetVal = SUCCESS;
        return com::S_OK;
    }
    ComPtr<TTestExtSource> Source;
};

TEST_P(UpgradeStateServerTest, RootAsksForAFreshUpgradeWhenTheRecordedVersionDiffers)
{
    struct Case {
        const char* Name;
        const char* Recorded;
        const char* State;
        bool Required;
        bool Fresh;
        std::vector<std::string> Runs;  // the test leaves that run
    };
    const std::vector<std::string> all{"header", "props", "rules", "mappings"};
    // The version is compared first and the state second. A record that differs asks for a fresh
    // run whatever the state says, even a finished 5; with an equal record, state 2 leads to
    // leaves 3 to 5 and state 5 to nothing. "05" against "5" shows that the comparison is by text.
    const Case cases[] = {
        {"version changed, no state", "4", "-1", true, true, all},
        {"same version, completed", "5", "5", false, false, {}},
        {"same version, stopped after leaf 2", "5", "2", true, false, {"props", "rules", "mappings"}},
        {"version changed, stopped after leaf 2", "4", "2", true, true, all},
        {"versions compared as texts", "05", "5", true, true, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Store("TAVIK", "VERSION", c.Recorded);
        Store(c.State);
        // These roots are not made by Build, so each round finalises its own at the end. The
        // recorded version and the stored state are put before the initialisation, which reads
        // both.
        auto root = New<TTestRoot<TDorvan5AutoUpgradeMgr>>();
        root->Set_RequestExecutor(executor_.Get());
        ReturnCodes rc = FAILURE;
        root->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS) << Stderr();
        EXPECT_EQ(root->CurrentDorvanVersion, c.Recorded);
        EXPECT_EQ(root->CompletionState, 5);
        root->UpgradeCheck(&rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(root->UpgradeRequired, c.Required);
        EXPECT_EQ(root->FreshUpgradeRequired, c.Fresh);
        root->StartUpgrade(&rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(root->Source->Journal->Runs, c.Runs);
        EXPECT_EQ(Loaded(), 5);
        // The record names the new version afterwards in every case.
        auto reread = Build(Holding([] { return Made<CoDorvan4EnvPropsUpgMgr>(); }));
        EXPECT_EQ(Text(EnvLeaf(reread.Get()).Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "5");
        root->FinalizeObject(&rc);
    }

    // A root without a target version fails its check once loaded; a version
    // class with another version fails even while loading.
    Store("TAVIK", "VERSION", "5");
    // No target is an error that shows at UpgradeCheck, since the initialisation accepts it. The
    // root of version 6 further down is stricter: given "5" as its target it already fails to
    // initialise.
    auto plain = New<TTestRoot<TDorvanAutoUpgradeMgr>>();
    plain->Set_RequestExecutor(executor_.Get());
    ReturnCodes rc = FAILURE;
    plain->InitializeObject(&rc);
    EXPECT_EQ(rc, SUCCESS);
    plain->UpgradeCheck(&rc);
    EXPECT_EQ(rc, INITIALIZATION_ERROR);
    plain->FinalizeObject(&rc);
    auto wrong = New<TTestRoot<TDorvan6AutoUpgradeMgr>>();
    wrong->DorvanVersion = "5";
    wrong->Set_RequestExecutor(executor_.Get());
    wrong->InitializeObject(&rc);
    EXPECT_EQ(rc, INITIALIZATION_ERROR);
    wrong->FinalizeObject(&rc);
}

// The external-source headers at the server: key -> "type/description/active".
std::map<std::string, std::string> Headers(TMSIClient* client)
{
    // Reads the headers through a fetch of its own, past executor_, so what it shows is the
    // server's state and not a manager's copy. A refused fetch gives an empty map, which the
    // callers notice because they look for rows that must exist.
    auto fetch = CoConfigurationRequest::Create();
    auto request = fetch.As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
    ComPtr<IConfiguration> cfg;
    fetch->Get_RequestItem(cfg.Put());
    cfg->Set_CfgType(ICDConfigurationType::ExtSourceDetailsConfiguration);
    cfg->Set_MaxRecords(100);
    std::map<std::string, std::string> rows;
    if (client->ExecuteRequest(request.Get()) != SUCCESS) return rows;
    ComPtr<IResponse> response;
    request->Get_Response(response.Put());
    auto items = response.As<IEnumerator>();
    if (!items) return rows;
    ReturnCodes moved = FAILURE;
    // Reset puts the walk in front of the first row, so the Next in the loop head fetches that
    // row. The loop ends at the first Next that does not answer SUCCESS, which also covers an
    // empty response.
    items->Reset(&moved);
    for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
        ComPtr<ICollectionItem> current;
        items->Get_CurrentItem(current.Put());
        ComPtr<IUnknown> row;
        if (current) current->Get_Item(row.Put());
        auto header = row.As<IExtSourceDetails>();
        if (!header) continue;
        BSTR ref, type, description, active;
        header->Get_SourceUniqueRef(&ref);
        header->Get_SourceType(&type);
        header->Get_SourceDescription(&description);
        header->Get_SourceActive(&active);
        // The tests take this text apart: the type is what stands before the first slash and the
        // active flag what follows the last one. A changed layout breaks the searches for "DVN/"
        // as well.
        rows[ref] = std::string(type) + "/" + std::string(description) + "/" + std::string(active);
    }
    return rows;
}

ComPtr<IExtSrcHeaderUpgMgr> HeaderLeaf(TTestMgr* root)
{
    ComPtr<IUpgradeMgr> child;
    ReturnCodes rc = FAILURE;
    root->UpgradeMgrs->GetUpgradeMgr(0, child.Put(), &rc);
    return child.As<IExtSrcHeaderUpgMgr>();
}

ComPtr<IExtSourceDetails> HeaderItem(IExtSrcHeaderUpgMgr* leaf)
{
    // Answers the item inside the leaf's own request, not a copy. A later test step changes the
    // type through this pointer and then executes that request, and the change reaches the server
    // because both are the same object.
    ComPtr<IExtSourceDetailsRequest> request;
    leaf->Get_ExtSourceDetailsRequest(request.Put());
    ReturnCodes moved = FAILURE;
    request.As<IEnumerator>()->First(&moved);
    ComPtr<IDataItem> item;
    request.As<IInfoObject>()->Get_InfoItem(item.Put());
    return item.As<IExtSourceDetails>();
}

TEST_P(UpgradeStateServerTest, HeaderOfThePbxSourceIsRewrittenForTheTargetVersion)
{
    // The rows as they were, both to identify the PBX source and to compare the other sources at
    // the end. At least two are required, or the comparison would have nothing to look at.
    const auto before = Headers(client_.Get());
    ASSERT_GE(before.size(), 2u) << ::testing::PrintToString(before);
    auto root = Build(Holding([] { return CoDorvan4ExtSrcHeaderUpgMgr::Create().As<IUpgradeMgr>(); }));
    auto leaf = HeaderLeaf(root.Get());
    ASSERT_TRUE(leaf);
    auto item = HeaderItem(leaf.Get());
    ASSERT_TRUE(item);
    BSTR key;
    item->Get_SourceUniqueRef(&key);
    const std::string ref = key;
    ASSERT_TRUE(before.count(ref)) << ref;
    const std::string type = before.at(ref).substr(0, before.at(ref).find('/'));
    EXPECT_TRUE(type == "DVN" || type == "DVNH") << before.at(ref);

    // Deactivated first, then rewritten: the write keeps the deactivation.
    ReturnCodes rc = FAILURE;
    // Writes the inactive flag at once, before the walk. The header written by the walk has to
    // carry the N along; a write that rebuilt the row with a default flag would switch the source
    // on in the middle of an upgrade.
    leaf->EnableExtSource(com::VARIANT_FALSE, &rc);
    EXPECT_EQ(rc, SUCCESS);
    root->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    auto after = Headers(client_.Get());
    EXPECT_EQ(after[ref], "DVNH/DVNHSource/N");
    leaf->EnableExtSource(com::VARIANT_TRUE, &rc);
    EXPECT_EQ(rc, SUCCESS);
    after = Headers(client_.Get());
    EXPECT_EQ(after[ref], "DVNH/DVNHSource/Y");
    // The other sources are untouched.
    for (const auto& [other, row] : before)
        if (other != ref) EXPECT_EQ(after[other], row) << other;

    // Back to version 5: the same header, now of type DVNH, is accepted.
    auto back = Build(Holding([] { return CoDorvan5And6ExtSrcHeaderUpgMgr::Create().As<IUpgradeMgr>(); }),
                      [](TTestMgr& r) { r.PersistedState = false; });
    // PersistedState is off for this tree because the walk above has stored the state 1. Read
    // back, it would equal this root's CompletionState, and the only leaf would be skipped.
    back->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Headers(client_.Get())[ref], "DVN/DVNSource/Y");

    // A version class told another type refuses to initialise.
    Build(Holding([] {
              auto mgr = CoDorvan4ExtSrcHeaderUpgMgr::Create();
              mgr->Set_SourceType("DVN");
              return mgr.As<IUpgradeMgr>();
          }),
          {}, INITIALIZATION_ERROR);

    // A first header of another type, even one differing only in case, is
    // no PBX source.
    for (const char* other : {"dvn", "LDAP"}) {
        SCOPED_TRACE(other);
        // The leaf's loaded item is reused to give the source a foreign type at the server. The
        // new tree must then answer NO_SYNC_SOURCE, for "dvn" too, as the comparison of types
        // heeds the case.
        item->Set_SourceType(other);
        ComPtr<IExtSourceDetailsRequest> request;
        leaf->Get_ExtSourceDetailsRequest(request.Put());
        request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::AmendExtSourceDetailsRequest);
        ASSERT_EQ(client_->ExecuteRequest(request.As<IRequest>().Get()), SUCCESS);
        Build(Holding([] { return CoDorvan5And6ExtSrcHeaderUpgMgr::Create().As<IUpgradeMgr>(); }), {},
              NO_SYNC_SOURCE);
    }
}

// The stored properties of one source: name -> data.
std::map<std::string, std::string> SourceProperties(TMSIClient* client, const std::string& ref)
{
    // Fetches up to 1000 rows starting at the given source. The page runs on into the sources that
    // follow, so rows of another key are dropped below. A source with more than 1000 properties
    // would come back cut off.
    auto fetch = CoConfigurationRequest::Create();
    auto request = fetch.As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
    ComPtr<IConfiguration> cfg;
    fetch->Get_RequestItem(cfg.Put());
    cfg->Set_CfgType(ICDConfigurationType::ExtSourcePropConfiguration);
    // From the source's first property on (the server pages by source and name).
    cfg->Set_CfgPReference(ref);
    cfg->Set_CfgSReference(" ");
    cfg->Set_MaxRecords(1000);
    std::map<std::string, std::string> rows;
    if (client->ExecuteRequest(request.Get()) != SUCCESS) return rows;
    ComPtr<IResponse> response;
    request->Get_Response(response.Put());
    auto items = response.As<IEnumerator>();
    if (!items) return rows;
    ReturnCodes moved = FAILURE;
    items->Reset(&moved);
    for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
        ComPtr<ICollectionItem> current;
        items->Get_CurrentItem(current.Put());
        ComPtr<IUnknown> row;
        if (current) current->Get_Item(row.Put());
        auto property = row.As<IExtSourceProp>();
        if (!property) continue;
        BSTR key, name, data;
        property->Get_SourceUniqueRef(&key);
        property->Get_PropertyName(&name);
        property->Get_PropertyData(&data);
        if (std::string(key) == ref) rows[name] = data;
    }
    return rows;
}

TEST_P(UpgradeStateServerTest, PropertiesOfThePbxSourceGetDefaultsAndVersionValuesOnly)
{
    // Finds the PBX source by its type, as the demo setup gives its key. The slash in the search
    // text keeps DVNH rows out, and rfind at place 0 means that the text must begin with it.
    std::string pbx;
    for (const auto& [ref, row] : Headers(client_.Get()))
        if (row.rfind("DVN/", 0) == 0) pbx = ref;
    ASSERT_FALSE(pbx.empty());
    ASSERT_NO_FATAL_FAILURE(EnableLogging());
    // Stored values of the PBX source, some invalid.
    {
        auto amend = CoExtSourcePropRequest::Create();
        auto request = amend.As<IRequest>();
        request->Set_RequestType(RequestTypes::DBConfigRequest);
        request->Set_RequestSubType(RequestSubTypes::AmendExtSourcePropRequest);
        auto info = amend.As<IInfoObject>();
        ReturnCodes rc = FAILURE;
        // Three of these values have to be replaced: the empty timeout, "yes" in the wrong case
        // and the page size of 100. Host name and retry number are valid and must stay, and the
        // password must pass through unchanged and unlogged.
        const std::pair<const char*, const char*> stored[] = {{"SEARCH_TIMEOUT", ""},
                                                              {"AUTO_SYNCH_STARTUP", "yes"},
                                                              {"PAGE_SIZE", "100"},
                                                              {"PASSWORD", "pbx-secret"},
                                                              {"HOST_NAME", "pbx.example"},
                                                              {"SEARCH_MAX_RETRIES", "7"}};
        // A new request already holds one item, so one less than the number of rows is added: five
        // for these six. The walk then starts with First, which stands on that initial item.
        info->AddInfoItems(int32_t(std::size(stored)) - 1, &rc);
        auto walk = amend.As<IEnumerator>();
        walk->First(&rc);
        for (const auto& [name, data] : stored) {
            ComPtr<IDataItem> item;
            info->Get_InfoItem(item.Put());
            auto property = item.As<IExtSourceProp>();
            ASSERT_TRUE(property);
            property->Set_SourceUniqueRef(pbx);
            property->Set_PropertyName(name);
            property->Set_PropertyData(data);
            walk->Next(&rc);
        }
        ASSERT_EQ(client_->ExecuteRequest(request.Get()), SUCCESS);
    }
    const auto otherBefore = SourceProperties(client_.Get(), "SRC000977");
    ASSERT_EQ(otherBefore.size(), 2u);

    // A plain properties manager loads but writes nothing.
    const auto pbxBefore = SourceProperties(client_.Get(), pbx);
    // The base class can read the properties but has no action of its own. The snapshot taken
    // above is compared after the walk, so the failure must not have left a half-written set.
    auto plain = Build(Holding([pbx] {
                           auto mgr = CoExtSrcPropsUpgMgr::Create();
                           mgr->Set_SourceUniqueRef(pbx);
                           return mgr.As<IUpgradeMgr>();
                       }),
                       [](TTestMgr& r) { r.PersistedState = false; });
    ReturnCodes rc = FAILURE;
    plain->StartUpgrade(&rc);
    EXPECT_EQ(rc, ALL_RETRIES_FAILED);  // NOT_IMPLEMENTED, retried by the parent
    EXPECT_EQ(SourceProperties(client_.Get(), pbx), pbxBefore);

    auto root = Build(Holding([pbx] {
                          auto mgr = CoDorvan5And6ExtSrcPropsUpgMgr::Create();
                          mgr->Set_SourceUniqueRef(pbx);
                          return mgr.As<IUpgradeMgr>();
                      }),
                      [](TTestMgr& r) { r.PersistedState = false; });
    ComPtr<IUpgradeMgr> child;
    root->UpgradeMgrs->GetUpgradeMgr(0, child.Put(), &rc);
    auto props = child.As<IDorvanExtSrcPropsUpgMgr>();
    ASSERT_TRUE(props);
    BSTR data;
    props->GetPropertyData("HOST_NAME", &data, &rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(std::string(data), "pbx.example");
    // data still holds the host name from the call before. The empty text expected afterwards
    // shows that a failed lookup clears it, so a caller cannot take an old value for the answer.
    props->GetPropertyData("NO_SUCH_PROPERTY", &data, &rc);
    EXPECT_NE(rc, SUCCESS);
    EXPECT_EQ(std::string(data), "");

    // The loaded properties are reached through the request's own index.
    ComPtr<IExtSourcePropRequest> loaded;
    props->Get_ExtSourcePropRequest(loaded.Put());
    ASSERT_TRUE(loaded);
    loaded.As<IMultiIndexInfoObject>()->HasIndex("PropertyName", &rc);
    EXPECT_EQ(rc, SUCCESS);

    const size_t mark = EventLog().size();
    root->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    const auto after = SourceProperties(client_.Get(), pbx);
    // The complete picture after the walk. Stored and valid values are kept, such as the 7 for
    // SEARCH_MAX_RETRIES; invalid ones take the default; missing ones are added, some with an
    // empty text. PAGE_SIZE and UNIQUE_PROPERTY hold the values of versions 5 and 6.
    const std::map<std::string, std::string> expected{
        {"AUTO_SYNCH_RECONNECT", "YES"}, {"AUTO_SYNCH_STARTUP", "YES"},   {"HOST_NAME", "pbx.example"},
        {"HOST_PORT", ""},               {"INTERNAL_SOURCE_NUMBER_FORMAT", ""}, {"PAGE_SIZE", "5000"},
        {"PASSWORD", "pbx-secret"},      {"SCHEDULE_DURATION", ""},       {"SCHEDULE_START", ""},
        {"SCHEDULE_TYPE", ""},           {"SEARCH_MAX_RETRIES", "7"},     {"SEARCH_RETRY_DELAY", "5000"},
        {"SEARCH_TIMEOUT", "15000"},     {"SYNCH_TYPE_CREATE", "YES"},    {"SYNCH_TYPE_DELETE", "YES"},
        {"SYNCH_TYPE_MODIFY", "YES"},    {"UNIQUE_PROPERTY", "pkid"},     {"USER_DN", ""},
        {"DEFAULT_IMPORT_PARTITION", "<None>"}, {"LDAP_SYS_CONFIG", "NO"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(after.count(name) ? after.at(name) : "<missing>", value) << name;
    // The other source keeps its own.
    EXPECT_EQ(SourceProperties(client_.Get(), "SRC000977"), otherBefore);
    // The managers logged each replacement with the value it replaced, but
    // the password is in no line.
    const auto lines = EventLog();
    EXPECT_GE(Count(lines, 0, 3, "\"TDorvan5And6ExtSrcPropsUpgMgr\""), 1u);
    const std::string stored = std::to_string(pbxBefore.size());
    EXPECT_GE(Count(lines, 0, 3,
                    "\"Loaded. ItemCount: " + stored + ", StartIndex: 0, Items added: " + stored +
                        ", SourceUniqueRef: " + pbx + ", Result: 0\""),
              1u);
    EXPECT_EQ(Count(lines, mark, 2,
                    "\"Updating AUTO_SYNCH_STARTUP with default. AUTO_SYNCH_STARTUP: yes, Default: YES\""),
              1u);
    EXPECT_EQ(Count(lines, mark, 2, "\"Updating SEARCH_TIMEOUT with default. SEARCH_TIMEOUT: , Default: 15000\""), 1u);
    // No line at all, because 7 is accepted as it stands. Replacements are logged one by one, so a
    // line here would mean that a customer's valid value had been overwritten.
    EXPECT_EQ(Count(lines, mark, 2, "\"Updating SEARCH_MAX_RETRIES"), 0u);
    for (const auto& line : lines) EXPECT_EQ(line.find("pbx-secret"), std::string::npos) << line;
}

// Stores properties of one source through an amend, as the front end does.
void StoreProperties(TMSIClient* client, const std::string& ref,
                     const std::vector<std::pair<std::string, std::string>>& rows)
{
    auto amend = CoExtSourcePropRequest::Create();
    auto request = amend.As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(RequestSubTypes::AmendExtSourcePropRequest);
    auto info = amend.As<IInfoObject>();
    ReturnCodes rc = FAILURE;
    // As before, the request's first item is already there, so rows must not be empty. The rows
    // are filled in order, with Next moving to the following item after each one.
    info->AddInfoItems(int32_t(rows.size()) - 1, &rc);
    auto walk = amend.As<IEnumerator>();
    walk->First(&rc);
    for (const auto& [name, data] : rows) {
        ComPtr<IDataItem> item;
        info->Get_InfoItem(item.Put());
        auto property = item.As<IExtSourceProp>();
        ASSERT_TRUE(property);
        property->Set_SourceUniqueRef(ref);
        property->Set_PropertyName(name);
        property->Set_PropertyData(data);
        walk->Next(&rc);
    }
    ASSERT_EQ(client->ExecuteRequest(request.Get()), SUCCESS);
}

// A source whose properties lie beyond the first page of the server's
// property records: the upgrade still finds its stored values and keeps
// them, and the source before it keeps all of its own.
class PagedPropertiesTest : public UpgradeStateServerTest {
protected:
    // SRC000977 sorts before SRC000978 and fills a whole page with its two
    // rows of the fixture.
    void BeforeServerStarts() override
    {
        // Names FILLER_1000 to FILLER_1997, 998 rows, which with the two of the fixture make
        // exactly 1000 for SRC000977. The first property of SRC000978 is then record 1001, the
        // first one outside a page of 1000.
        std::string sql = "insert into Ext_Source_Properties (Source_Unique_Ref, Property_Name, Property_Data) values ";
        for (int i = 0; i < 998; ++i)
            sql += std::string(i ? ", " : "") + "('SRC000977', 'FILLER_" + std::to_string(1000 + i) + "', '" +
                   std::to_string(i) + "')";
        ASSERT_TRUE(ExecConfiguration(sql));
    }
};

TEST_P(PagedPropertiesTest, PropertiesBeyondTheFirstPageOfRecordsAreFoundAndKept)
{
    // Written through the server after its start, and kept small so that each value can be
    // followed. A manager that read one page from the beginning would see none of them and would
    // put defaults in their place.
    StoreProperties(client_.Get(), "SRC000978",
                    {{"HOST_NAME", "dir.example"}, {"SEARCH_MAX_RETRIES", "7"}, {"PASSWORD", "dir-secret"}});
    const auto fillerBefore = SourceProperties(client_.Get(), "SRC000977");
    ASSERT_EQ(fillerBefore.size(), 998u + 2u);

    auto root = Build(Holding([] {
                          auto mgr = CoDorvan5And6ExtSrcPropsUpgMgr::Create();
                          mgr->Set_SourceUniqueRef("SRC000978");
                          return mgr.As<IUpgradeMgr>();
                      }),
                      [](TTestMgr& r) { r.PersistedState = false; });
    ReturnCodes rc = FAILURE;
    root->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    const auto after = SourceProperties(client_.Get(), "SRC000978");
    // The first three are stored values that must be kept, the last two come from the upgrade.
    // Seeing both kinds shows that the stored rows were found and the set was completed, not
    // replaced.
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"HOST_NAME", "dir.example"}, {"SEARCH_MAX_RETRIES", "7"}, {"PASSWORD", "dir-secret"},
             {"UNIQUE_PROPERTY", "pkid"}, {"PAGE_SIZE", "5000"}})
        EXPECT_EQ(after.count(name) ? after.at(name) : "<missing>", value) << name;
    EXPECT_EQ(SourceProperties(client_.Get(), "SRC000977"), fillerBefore);
}

// A derived fixture is a test suite of its own and does not inherit the instantiation of its base,
// so without this line its tests would not run on either database.
INSTANTIATE_TEST_SUITE_P(Databases, PagedPropertiesTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

// The stored mappings of one source, "table.property>table.property/direction",
// sorted; every page of the server's mapping records is read (each page
// starts at the key asked for, that record included).
std::vector<std::string> SourceMappings(TMSIClient* client, const std::string& ref)
{
    // Pages through the mappings of all sources and keeps those of one. Each request starts at the
    // last key read, so that record comes again at the head of the next page and is dropped by
    // `seen`.
    std::vector<std::string> rows;
    std::set<std::string> seen;
    std::string from;
    for (bool more = true; more;) {
        more = false;
        auto fetch = CoConfigurationRequest::Create();
        auto request = fetch.As<IRequest>();
        request->Set_RequestType(RequestTypes::DBConfigRequest);
        request->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
        ComPtr<IConfiguration> cfg;
        fetch->Get_RequestItem(cfg.Put());
        cfg->Set_CfgType(ICDConfigurationType::ExtSourceMappingConfiguration);
        cfg->Set_CfgPReference(from);
        cfg->Set_MaxRecords(1000);
        if (client->ExecuteRequest(request.Get()) != SUCCESS) {
            // Records the failure and leaves the loop with what has been read. A fatal assertion
            // is not possible in a function that returns a value.
            ADD_FAILURE() << "mapping fetch from '" << from << "' refused";
            break;
        }
        ComPtr<IResponse> response;
        request->Get_Response(response.Put());
        auto items = response.As<IEnumerator>();
        if (!items) break;
        ReturnCodes moved = FAILURE;
        items->Reset(&moved);
        int count = 0;
        bool fresh = false;
        for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
            ++count;
            ComPtr<ICollectionItem> current;
            items->Get_CurrentItem(current.Put());
            ComPtr<IUnknown> row;
            if (current) current->Get_Item(row.Put());
            auto mapping = row.As<IExtSourceMapping>();
            if (!mapping) continue;
            BSTR unique, key, table, property, destTable, destProperty, direction;
            mapping->Get_SourceMappingUniqueRef(&unique);
            // Moves on with every mapping, also with those of other sources and repeated ones,
            // since the key of the last record is where the next page starts.
            from = unique;
            if (!seen.insert(from).second) continue;
            fresh = true;
            mapping->Get_SourceUniqueRef(&key);
            mapping->Get_SourceTable(&table);
            mapping->Get_SourceProperty(&property);
            mapping->Get_DestinationTable(&destTable);
            mapping->Get_DestinationProperty(&destProperty);
            mapping->Get_DirectionType(&direction);
            if (std::string(key) == ref)
                rows.push_back(std::string(table) + "." + std::string(property) + ">" + std::string(destTable) + "." +
                               std::string(destProperty) + "/" + std::string(direction));
        }
        // Goes on after a full page that brought at least one new key. With 1105 records the first
        // page has 1000 and the second 106, the shared one included, and the second ends the loop.
        // Without `fresh`, a page of known keys would be asked for forever.
        more = count >= 1000 && fresh;
    }
    // The keys are given by the server, so the order of arrival says nothing. Sorted, two
    // snapshots can be compared directly.
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_P(UpgradeStateServerTest, MappingsOfThePbxSourceAreReplacedByTheVersionSet)
{
    std::string pbx;
    for (const auto& [ref, row] : Headers(client_.Get()))
        if (row.rfind("DVN/", 0) == 0) pbx = ref;
    ASSERT_FALSE(pbx.empty());
    const auto other = SourceMappings(client_.Get(), "SRC000977");
    ASSERT_EQ(other.size(), 1u);

    struct Case {
        const char* Name;
        bool Version4;
        const char* Platform;
        const char* External;
        size_t Count;
        const char* OneRow;
    };
    // The rows run one after another on the same source, so each starts from the set the previous
    // one left. Counts of 10, 10, 11, 4 and 7 come out only if the old set is removed each time;
    // the second row would otherwise show 20.
    const Case cases[] = {
        {"5 and 6 with the optional rows", false, "", "YES", 10, "enduser.pager>Contact_Numbers.PAGER/R"},
        {"5 and 6 again: no duplicates", false, "", "YES", 10, "enduser.mailid>Contact_Items.EMAIL/R"},
        {"4 on AD with the optional rows", true, "AD", "YES", 11, ".Mobile>Contact_Numbers.MOBLE/R"},
        {"4 on DCD without them", true, "DCD", "NO", 4, ".Sn>Contact_Items.LAST_NAME/R"},
        {"4 on IP with them", true, "IP", "YES", 7, ".facsimiletelephonenumber>Contact_Numbers.FAX/R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto root = Build(Holding([&] {
                              auto mgr = c.Version4 ? CoDorvan4ExtSrcMappingUpgMgr::Create()
                                                    : CoDorvan5And6ExtSrcMappingUpgMgr::Create();
                              mgr->Set_SourceUniqueRef(pbx);
                              // The platform is put only where the row names one. The manager for
                              // versions 5 and 6 is left with its own value, as an empty text set
                              // here would not be the same as never setting it.
                              if (*c.Platform) mgr->Set_DirectoryPlatform(c.Platform);
                              mgr->Set_ExternalLDAPInt(c.External);
                              return mgr.As<IUpgradeMgr>();
                          }),
                          [](TTestMgr& r) { r.PersistedState = false; });
        ReturnCodes rc = FAILURE;
        root->StartUpgrade(&rc);
        EXPECT_EQ(rc, SUCCESS);
        const auto mappings = SourceMappings(client_.Get(), pbx);
        EXPECT_EQ(mappings.size(), c.Count) << ::testing::PrintToString(mappings);
        EXPECT_NE(std::find(mappings.begin(), mappings.end(), c.OneRow), mappings.end())
            << ::testing::PrintToString(mappings);
        // The other source keeps its mapping.
        EXPECT_EQ(SourceMappings(client_.Get(), "SRC000977"), other);
    }

    // An undefined platform builds no set and writes nothing.
    const auto before = SourceMappings(client_.Get(), pbx);
    // The unknown platform gets through loading, so this build is expected to succeed. It is
    // caught when the set is to be made: the direct call answers INVALID_PARAMS and leaves the
    // request with no items, so there is nothing that could be sent.
    auto root = Build(Holding([pbx] {
                          auto mgr = CoDorvan4ExtSrcMappingUpgMgr::Create();
                          mgr->Set_SourceUniqueRef(pbx);
                          mgr->Set_DirectoryPlatform("XX");
                          return mgr.As<IUpgradeMgr>();
                      }),
                      [](TTestMgr& r) { r.PersistedState = false; });
    ComPtr<IUpgradeMgr> child;
    ReturnCodes rc = FAILURE;
    root->UpgradeMgrs->GetUpgradeMgr(0, child.Put(), &rc);
    auto mapping = child.As<IDorvanExtSrcMappingUpgMgr>();
    mapping->GetExtSourceMappings(&rc);
    EXPECT_EQ(rc, INVALID_PARAMS);
    ComPtr<IExtSourceMappingRequest> request;
    mapping->Get_ExtSourceMapping(request.Put());
    // Preset to -1 so that the 0 below must have come from the request.
    int32_t count = -1;
    request.As<ICollection>()->Get_Count(&count);
    EXPECT_EQ(count, 0);
    root->StartUpgrade(&rc);
    EXPECT_EQ(rc, ALL_RETRIES_FAILED);  // the validation before the action refuses it every time
    EXPECT_EQ(SourceMappings(client_.Get(), pbx), before);

    // Another source table is refused even while loading.
    Build(Holding([pbx] {
              auto mgr = CoDorvan5And6ExtSrcMappingUpgMgr::Create();
              mgr->Set_SourceUniqueRef(pbx);
              mgr->Set_SourceTable("users");
              return mgr.As<IUpgradeMgr>();
          }),
          {}, INITIALIZATION_ERROR);
}

// Mappings of one source stored through an amend, each with a new key the
// server gives it.
void StoreMappings(TMSIClient* client, const std::string& ref, const std::vector<std::string>& properties)
{
    auto amend = CoExtSourceMappingRequest::Create();
    auto request = amend.As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(RequestSubTypes::AmendExtSourceMappingRequest);
    ReturnCodes rc = FAILURE;
    // Clear drops the item a new request starts with, so here the full number is added, unlike in
    // StoreProperties. The walk accordingly begins with Reset, and Next comes before each item is
    // filled.
    amend.As<ICollection>()->Clear(&rc);
    amend.As<IInfoObject>()->AddInfoItems(int32_t(properties.size()), &rc);
    auto walk = amend.As<IEnumerator>();
    walk->Reset(&rc);
    for (const std::string& property : properties) {
        walk->Next(&rc);
        ComPtr<IDataItem> item;
        amend.As<IInfoObject>()->Get_InfoItem(item.Put());
        auto mapping = item.As<IExtSourceMapping>();
        ASSERT_TRUE(mapping);
        // No mapping key is set, which leaves the server to give each row a new one. The other
        // fields are the same for all rows apart from the source property.
        mapping->Set_SourceUniqueRef(ref);
        mapping->Set_SourceTable("enduser");
        mapping->Set_SourceProperty(property);
        mapping->Set_DestinationTable("Contact_Items");
        mapping->Set_DestinationProperty("NOTES");
        mapping->Set_DirectionType("R");
    }
    ASSERT_EQ(client->ExecuteRequest(request.Get()), SUCCESS);
}

// More than a page of the server's mapping records, of another source, sort
// before the PBX source's: the upgrade still finds the PBX source's stored
// mappings beyond the first page and replaces them, and the other source
// keeps every one of its own.
class PagedMappingsTest : public UpgradeStateServerTest {
protected:
    void BeforeServerStarts() override
    {
        // Two statements of 550 rows give 1100 mappings with the keys AAA100000 to AAA101099; the
        // second batch starts at 100000 + 550 = 100550. They sort before the other keys and fill
        // more than one page of 1000.
        for (int batch = 0; batch < 2; ++batch) {
            std::string sql =
                "insert into Ext_Source_Mapping (Source_Unique_Ref, Source_Mapping_Unique_Ref, "
                "Source_Mapping_Description, Source_Table, Source_Property, Destination_Table, Destination_Property, "
                "Default_Value, Direction_Type) values ";
            for (int i = 0; i < 550; ++i) {
                const std::string n = std::to_string(100000 + batch * 550 + i);
                sql += std::string(i ? ", " : "") + "('SRC000977', 'AAA" + n + "', 'Filler', '', 'filler" + n +
                       "', 'Contact_Items', 'NOTES', '', 'R')";
            }
            ASSERT_TRUE(ExecConfiguration(sql));
        }
    }
};

TEST_P(PagedMappingsTest, MappingsBeyondTheFirstPageOfRecordsAreReplaced)
{
    std::string pbx;
    for (const auto& [ref, row] : Headers(client_.Get()))
        if (row.rfind("DVN/", 0) == 0) pbx = ref;
    ASSERT_FALSE(pbx.empty());
    // The names begin with "old", so the check after the upgrade can recognise a row that was left
    // over. They are stored through the server, which adds them behind the 1100 fillers.
    ASSERT_NO_FATAL_FAILURE(StoreMappings(client_.Get(), pbx, {"oldone", "oldtwo", "oldthree"}));
    const auto otherBefore = SourceMappings(client_.Get(), "SRC000977");
    ASSERT_EQ(otherBefore.size(), 1100u + 1u);
    ASSERT_EQ(SourceMappings(client_.Get(), pbx).size(), 3u);

    auto root = Build(Holding([pbx] {
                          auto mgr = CoDorvan5And6ExtSrcMappingUpgMgr::Create();
                          mgr->Set_SourceUniqueRef(pbx);
                          mgr->Set_ExternalLDAPInt("YES");
                          return mgr.As<IUpgradeMgr>();
                      }),
                      [](TTestMgr& r) { r.PersistedState = false; });
    ReturnCodes rc = FAILURE;
    root->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    // Only the version's set: the three stored before are gone.
    const auto after = SourceMappings(client_.Get(), pbx);
    // Ten rows are the set of versions 5 and 6 with the optional ones, as in the mappings test. A
    // manager that had looked at the first page alone would have left the three old rows, making
    // thirteen.
    EXPECT_EQ(after.size(), 10u) << ::testing::PrintToString(after);
    for (const auto& row : after) EXPECT_EQ(row.find("old"), std::string::npos) << row;
    EXPECT_EQ(SourceMappings(client_.Get(), "SRC000977"), otherBefore);
}

INSTANTIATE_TEST_SUITE_P(Databases, PagedMappingsTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

// The stored rule items of one source, "seq:operator property value", sorted.
std::vector<std::string> RuleItems(TMSIClient* client, const std::string& ref)
{
    // Reads the rule items of all sources from the beginning, at most 1000, and picks out one
    // source. The few rows of the fixture fit in one page, so no further page is asked for.
    auto fetch = CoConfigurationRequest::Create();
    auto request = fetch.As<IRequest>();
    request->Set_RequestType(RequestTypes::DBConfigRequest);
    request->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
    ComPtr<IConfiguration> cfg;
    fetch->Get_RequestItem(cfg.Put());
    cfg->Set_CfgType(ICDConfigurationType::ExtSourceRuleItemConfiguration);
    cfg->Set_MaxRecords(1000);
    std::vector<std::string> rows;
    if (client->ExecuteRequest(request.Get()) != SUCCESS) return rows;
    ComPtr<IResponse> response;
    request->Get_Response(response.Put());
    auto items = response.As<IEnumerator>();
    if (!items) return rows;
    ReturnCodes moved = FAILURE;
    items->Reset(&moved);
    for (items->Next(&moved); moved == SUCCESS; items->Next(&moved)) {
        ComPtr<ICollectionItem> current;
        items->Get_CurrentItem(current.Put());
        ComPtr<IUnknown> row;
        if (current) current->Get_Item(row.Put());
        auto rule = row.As<IExtSourceRuleItem>();
        if (!rule) continue;
        BSTR key, name, value, op;
        int32_t seq = 0;
        rule->Get_SourceUniqueRef(&key);
        rule->Get_RuleSeq(&seq);
        rule->Get_PropertyName(&name);
        rule->Get_PropertyValue(&value);
        rule->Get_RuleOperator(&op);
        // The comparison is exact, so a key that differs in case is another source. A rule with an
        // empty value keeps the blank after its name, which is why some expected texts end in one.
        if (std::string(key) == ref)
            rows.push_back(std::to_string(seq) + ":" + std::string(op) + " " + std::string(name) + " " +
                           std::string(value));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_P(UpgradeStateServerTest, RuleItemsTakeTheFormOfTheTargetVersion)
{
    // The third source has a rule of the same property and operator. Compared after each upgrade
    // of SRC000977, it shows that the change is limited to the source asked for.
    const auto third = RuleItems(client_.Get(), "SRC000978");
    ASSERT_EQ(third.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(EnableLogging());
    const size_t mark = EventLog().size();
    struct Case {
        const char* Name;
        bool Version4;
        const char* Platform;
        std::vector<std::string> Items;
    };
    // Each row starts from the result of the one before, so the table also converts there and
    // back. The wildcards change with the operator, *Sales* with = and %Sales% with like; an empty
    // value gets no wildcard. Repeating the first row must not alter anything.
    const Case cases[] = {
        {"to 5 and 6", false, "", {"1:like enduser.department %Sales%", "2:like enduser.department "}},
        {"to 5 and 6 again: the same", false, "", {"1:like enduser.department %Sales%", "2:like enduser.department "}},
        {"to 4 on AD", true, "AD", {"1:= department *Sales*", "2:= department "}},
        {"to 4 on IP", true, "IP", {"1:= departmentNumber *Sales*", "2:= departmentNumber "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto root = Build(Holding([&] {
                              auto mgr = c.Version4 ? CoDorvan4ExtSrcRuleItemsUpgMgr::Create()
                                                    : CoDorvan5And6ExtSrcRuleItemsUpgMgr::Create();
                              mgr->Set_SourceUniqueRef("SRC000977");
                              if (*c.Platform) mgr->Set_DirectoryPlatform(c.Platform);
                              return mgr.As<IUpgradeMgr>();
                          }),
                          [](TTestMgr& r) { r.PersistedState = false; });
        ReturnCodes rc = FAILURE;
        root->StartUpgrade(&rc);
        EXPECT_EQ(rc, SUCCESS);
        EXPECT_EQ(RuleItems(client_.Get(), "SRC000977"), c.Items);
        EXPECT_EQ(RuleItems(client_.Get(), "SRC000978"), third);
    }

    // A source without rule items, or a key differing only in case: the leaf
    // is skipped and writes nothing.
    for (const char* key : {"SRC999999", "src000977"}) {
        SCOPED_TRACE(key);
        auto root = Build(Holding([key] {
                              auto mgr = CoDorvan5And6ExtSrcRuleItemsUpgMgr::Create();
                              mgr->Set_SourceUniqueRef(key);
                              return mgr.As<IUpgradeMgr>();
                          }),
                          [](TTestMgr& r) { r.PersistedState = false; });
        ComPtr<IUpgradeMgr> child;
        ReturnCodes rc = FAILURE;
        root->UpgradeMgrs->GetUpgradeMgr(0, child.Put(), &rc);
        // The flag is already set once the tree has been built, before any walk: loading found no
        // items and marked the leaf. The walk then counts it as finished and succeeds, which suits
        // a source that never had rules.
        VARIANT_BOOL skip = com::VARIANT_FALSE;
        child->Get_SkipUpgradeAction(&skip);
        EXPECT_NE(skip, com::VARIANT_FALSE);
        root->StartUpgrade(&rc);
        EXPECT_EQ(rc, SUCCESS);
    }
    // The loads, the validation and the skip, as the log tells them.
    const auto lines = EventLog();
    // Level and fragment of lines that must have appeared somewhere in the runs above. At least
    // one of each is asked for, as the number depends on how many rounds reached the same message.
    const std::pair<int, const char*> logged[] = {
        {3, "\"Loaded. ItemCount: 2, StartIndex: "},
        {3, ", Items added: 2, Result: 0, SourceUniqueRef: SRC000977\""},
        {3, "\"Validate Rule Operator Succeeded. RuleOperator: like, Result: 0\""},
        {3, "\"Validate Property Name Succeeded. PropertyName: enduser.department, Result: 0\""},
        {3, "\"Validate Property Name Succeeded. PropertyName: department, Result: 0\""},
        {2, "\"No rule items found. ItemCount: 0, StartIndex: -1, SourceUniqueRef: SRC999999 , Result: 19\""},
        {2, "\"No rule items found. Skip rule items upgrade. Result: 19, SkipUpgradeAction: 1\""},
    };
    for (const auto& [level, text] : logged) EXPECT_GE(Count(lines, mark, level, text), 1u) << text;

    // A version 4 manager given another platform does not initialise.
    Build(Holding([] {
              auto mgr = CoDorvan4ExtSrcRuleItemsUpgMgr::Create();
              mgr->Set_SourceUniqueRef("SRC000977");
              mgr->Set_DirectoryPlatform("XX");
              return mgr.As<IUpgradeMgr>();
          }),
          {}, INITIALIZATION_ERROR);
    // The plain class with both texts set fails at the first item with a value.
    auto plain = Build(Holding([] {
                           // The base class accepts any operator and property name while loading,
                           // so the build succeeds, but it cannot convert a value. Comparing with
                           // cases[3] shows that the items still have the form of the last round,
                           // the failed run having saved none of them.
                           auto mgr = CoDorvanExtSrcRuleItemsUpgMgr::Create();
                           mgr->Set_SourceUniqueRef("SRC000977");
                           mgr->Set_RuleOperator("=");
                           mgr->Set_PropertyName("departmentNumber");
                           return mgr.As<IUpgradeMgr>();
                       }),
                       [](TTestMgr& r) {
                           r.PersistedState = false;
                           r.Set_RetryCount(0);
                       });
    ReturnCodes rc = SUCCESS;
    plain->StartUpgrade(&rc);
    EXPECT_EQ(rc, ALL_RETRIES_FAILED);
    EXPECT_EQ(RuleItems(client_.Get(), "SRC000977"), cases[3].Items);  // nothing saved
}

// Runs the real roots with all their leaves: an upgrade to 5 that is cut off and resumed, then 6
// with the service stopped, then back to 4. Each part starts from the rows, the record and the
// state left by the one before, so their order matters.
TEST_P(UpgradeStateServerTest, WholeUpgradeStopsAndRestoresOnlyWhatItChangedAndResumes)
{
    std::string pbx;
    for (const auto& [ref, row] : Headers(client_.Get()))
        if (row.rfind("DVN/", 0) == 0) pbx = ref;
    ASSERT_FALSE(pbx.empty()) << ::testing::PrintToString(Headers(client_.Get()));
    const auto otherProperties = SourceProperties(client_.Get(), "SRC000977");
    {
        // The PBX source active, as the upgrade must find it and leave it.
        auto holder = Build(Holding([] { return CoDorvan5And6ExtSrcHeaderUpgMgr::Create().As<IUpgradeMgr>(); }),
                            [](TTestMgr& r) { r.PersistedState = false; });
        ReturnCodes enabled = FAILURE;
        HeaderLeaf(holder.Get())->EnableExtSource(com::VARIANT_TRUE, &enabled);
        ASSERT_EQ(enabled, SUCCESS);
        ASSERT_EQ(Headers(client_.Get())[pbx], "DVN/DVNSource/Y");
    }
    Store("TAVIK", "VERSION", "4");
    Store("-1");
    ASSERT_NO_FATAL_FAILURE(EnableLogging());
    size_t mark = EventLog().size();
    // Despite its name this only builds and initialises the root; the caller runs the check and
    // the walk. The root is not entered in roots_, so each use is paired with a FinalizeObject of
    // its own.
    const auto start = [&](int32_t retries) {
        auto root = New<TDorvan5AutoUpgradeMgr>();
        root->Set_RequestExecutor(executor_.Get());
        root->Set_RetryCount(retries);
        ReturnCodes rc = FAILURE;
        root->InitializeObject(&rc);
        EXPECT_EQ(rc, SUCCESS) << Stderr();
        return root;
    };

    // Stopped after its second leaf: the properties' amend is refused.
    executor_->RefuseIf = [](IRequest* request) {
        // Only the write of the properties is refused. The fetches made while loading pass, and so
        // do the two leaves before it, so the walk gets exactly to leaf 3.
        RequestSubTypes sub = RequestSubTypes::UnknownRequestSubType;
        request->Get_RequestSubType(&sub);
        return sub == RequestSubTypes::AmendExtSourcePropRequest;
    };
    auto first = start(0);
    EXPECT_EQ(first->CompletionState, 5);
    ReturnCodes rc = FAILURE;
    first->UpgradeCheck(&rc);
    EXPECT_TRUE(first->FreshUpgradeRequired);
    first->StartUpgrade(&rc);
    EXPECT_EQ(rc, ALL_RETRIES_FAILED);
    EXPECT_EQ(Loaded(), 2);
    // The service was stopped once and started again; the source is active again.
    EXPECT_EQ(executor_->Stops, 1);
    // The failure in the middle does not leave the service down or the source switched off. Stop
    // and start are paired even though the walk answered ALL_RETRIES_FAILED.
    EXPECT_EQ(executor_->Starts, 1);
    EXPECT_EQ(Headers(client_.Get())[pbx], "DVN/DVNSource/Y");
    // The log names the refused save, the failed leaf and the retries of its
    // parent that ran out.
    auto lines = EventLog();
    EXPECT_EQ(Count(lines, mark, 2, "\"Failed to save ext source props. "), 1u);
    EXPECT_EQ(Count(lines, mark, 2, "\"UpgradeActions failed. IsRoot: 0, IsLeaf: 1, Mgr string: "
                                    "TDorvan5And6ExtSrcPropsUpgMgr: "),
              1u);
    // The leaf itself does not retry, so this message comes from its parent, an inner node with
    // IsLeaf 0, and names the leaf as the object in error. No retries were allowed, so it follows
    // the first failure directly.
    EXPECT_EQ(Count(lines, mark, 2, "\"Failed on retries. IsRoot: 0, IsLeaf: 0, ErrObj string: "
                                    "TDorvan5And6ExtSrcPropsUpgMgr: "),
              1u);
    first->FinalizeObject(&rc);
    mark = EventLog().size();

    // Resumed: the recorded version is the new one, so only the rest runs.
    executor_->RefuseIf = nullptr;
    auto second = start(3);
    // The version record is the first leaf and had finished before the stop, so the version
    // already reads 5. Because it equals the target, the check finds an interrupted upgrade and
    // not a new one, and the stored 2 stays in use.
    EXPECT_EQ(second->CurrentDorvanVersion, "5");
    second->UpgradeCheck(&rc);
    EXPECT_TRUE(second->UpgradeRequired);
    EXPECT_FALSE(second->FreshUpgradeRequired);
    second->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Loaded(), 5);
    EXPECT_EQ(executor_->Stops, 2);
    EXPECT_EQ(executor_->Starts, 2);
    // The log tells of the resume: the two finished leaves skipped.
    lines = EventLog();
    EXPECT_GE(Count(lines, mark, 3, "\"Upgrade pending or incomplete. Resume. IsPending: 0, IsInComplete: 1"), 1u);
    EXPECT_EQ(Count(lines, mark, 3, "\"Skipping. IsRoot: 0, IsLeaf: 1, ResumeSupported: 1, IsCompleted: 1, "
                                    "UpgradeState: 2"),
              2u);
    EXPECT_EQ(SourceProperties(client_.Get(), pbx)["UNIQUE_PROPERTY"], "pkid");
    // Six mappings, against ten in the mappings test, where the optional ones were asked for. Here
    // the source does not want them, so the set is the smaller one.
    EXPECT_EQ(SourceMappings(client_.Get(), pbx).size(), 6u);
    EXPECT_EQ(SourceProperties(client_.Get(), "SRC000977"), otherProperties);
    second->FinalizeObject(&rc);

    // To version 6 with the service already stopped: it is left alone.
    executor_->Service = ServiceStateType::ServiceStopped;
    auto six = New<TDorvan6AutoUpgradeMgr>();
    six->Set_RequestExecutor(executor_.Get());
    six->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    // UpgradeCheck is not called, and the stored state is still the finished 5 of the run before.
    // That the record says 6 afterwards shows that StartUpgrade notices the changed version by
    // itself.
    six->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    // The counts are unchanged from the run before: a service found stopped is neither stopped nor
    // started. The upgrade restores the state it found and does not simply start the service at
    // the end.
    EXPECT_EQ(executor_->Stops, 2);
    EXPECT_EQ(executor_->Starts, 2);
    EXPECT_EQ(executor_->Service, ServiceStateType::ServiceStopped);
    EXPECT_EQ(Headers(client_.Get())[pbx], "DVN/DVNSource/Y");
    six->FinalizeObject(&rc);
    auto reread = Build(Holding([] { return Made<CoDorvan4EnvPropsUpgMgr>(); }), [](TTestMgr& r) {
        r.PersistedState = false;
    });
    EXPECT_EQ(Text(EnvLeaf(reread.Get()).Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "6");

    // Back to version 4: the source becomes a directory source of the
    // default platform.
    executor_->Service = ServiceStateType::ServiceRunning;
    auto four = New<TDorvan4AutoUpgradeMgr>();
    four->Set_RequestExecutor(executor_.Get());
    four->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS) << Stderr();
    four->StartUpgrade(&rc);
    EXPECT_EQ(rc, SUCCESS);
    EXPECT_EQ(Headers(client_.Get())[pbx], "DVNH/DVNHSource/Y");
    // The platform was never given by the test, so this is the default of version 4. The four
    // mappings below agree with it: they are the set for DCD without the optional rows.
    EXPECT_EQ(SourceProperties(client_.Get(), pbx)["PLATFORM"], "DCD");
    EXPECT_EQ(SourceProperties(client_.Get(), pbx)["UNIQUE_PROPERTY"], "tavikatGUID");
    EXPECT_EQ(SourceMappings(client_.Get(), pbx).size(), 4u);
    EXPECT_EQ(executor_->Stops, 3);
    EXPECT_EQ(executor_->Starts, 3);
    four->FinalizeObject(&rc);
    auto last = Build(Holding([] { return Made<CoDorvan5EnvPropsUpgMgr>(); }), [](TTestMgr& r) {
        r.PersistedState = false;
    });
    EXPECT_EQ(Text(EnvLeaf(last.Get()).Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "4");
}

// The directory synchronisation service behind the real server manager and
// its client: the built service started and stopped by the direct service
// control, as the front end's controller does it. The upgrade stops it
// before its children and starts it again after, as a new process; a
// service that was stopped before is left stopped.
TEST_P(UpgradeStateServerTest, DirectoryServiceIsStoppedAndStartedAgainThroughTheServerManager)
{
    // This process and the service it starts read the server's registry
    // and program folder, where the service keeps its pid file.
    struct TSaved {
        const char* name;
        std::string value;
        bool set;
    };
    // Taken before the variables are changed. `set` keeps an unset variable apart from an empty
    // one, so the restore can remove the first and write back the second.
    std::vector<TSaved> saved;
    for (const char* name : {"BRENVO_HOME", "BRENVO_REGISTRY"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
    }
    ::setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
    ::setenv("BRENVO_REGISTRY", (folder_.Path() / "registry.reg").c_str(), 1);
    const std::string program = std::filesystem::canonical(ULMETRA_EXECUTABLE).string();
    {
        // Written after the environment has been pointed at the server's registry, so the values
        // land in the file that the controller and the service read. They choose direct process
        // control, name the program and give it a free port of its own.
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", true));
        ASSERT_TRUE(registry.WriteString("Service Control", "direct"));
        ASSERT_TRUE(registry.WriteString("LDAP Plug-in Program", program));
        ASSERT_TRUE(
            registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults", true));
        ASSERT_TRUE(registry.WriteInteger("Server Port No.", common::testsupport::FreeLoopbackPort()));
    }
    auto controller = TEnvironmentController::Make();
    // Undoes the setup on every way out, failed assertions included. It is declared after the
    // objects it refers to and is therefore destroyed before them.
    struct TRestore {
        std::vector<TSaved>& saved;
        com::ComPtr<TEnvironmentController>& controller;
        TClientExecutor* executor;
        std::string program;
        ~TRestore()
        {
            // The executor holds a plain pointer to the controller, so it is cleared before the
            // controller goes. The service is stopped next, while the environment still names its
            // folder, and the variables are put back last.
            executor->Controller = nullptr;
            controller.Reset();
            TDirectServiceControl direct({"", program});
            StopAndWait(direct, "ulmetra");
            for (const auto& s : saved) {
                if (s.set) ::setenv(s.name, s.value.c_str(), 1);
                else ::unsetenv(s.name);
            }
        }
    } restore{saved, controller, executor_.Get(), program};
    executor_->Controller = controller.Get();

    // Sends one action for the directory service and answers the result together with the state
    // reported, as a number. It talks to the controller directly and not through executor_, so the
    // test's own questions do not disturb RefuseIf.
    const auto control = [&](ServerControlActionType action) {
        auto request = CoServerControlRequest::Create();
        auto base = request.As<IRequest>();
        base->Set_RequestType(RequestTypes::ServerRequest);
        base->Set_RequestSubType(RequestSubTypes::ControlServerRequest);
        request.As<IServerRequest>()->Set_ServerType(ServerTypes::QuarnUlmetra);
        ComPtr<IServerControlData> item;
        request->Get_RequestItem(item.Put());
        item->Set_ServerControlAction(action);
        const ReturnCodes rc = controller->ExecuteRequest(base.Get());
        ReturnCodes moved = FAILURE;
        request.As<IEnumerator>()->First(&moved);
        // The item is fetched again after the request has run, because the reply may hold another
        // object than the one filled before. If there is none, the state remains the unknown one.
        item.Reset();
        request->Get_RequestItem(item.Put());
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        if (item) item->Get_ServiceStatus(&state);
        return std::make_pair(rc, static_cast<int32_t>(state));
    };
    const auto status = [&] { return control(ServerControlActionType::ServiceStatusAction).second; };
    // The client finds the service's path on its worker's start-up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status() != 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(status(), 1) << Stderr();
    ASSERT_EQ(control(ServerControlActionType::StartServiceAction).first, SUCCESS);
    ASSERT_EQ(status(), 4);
    const auto pidFile = folder_.Path() / "ulmetra.pid";
    // The content of the pid file identifies the running process. Comparing it after the upgrade
    // tells a real restart from a service that was never touched, which the status 4 alone could
    // not.
    const std::string before = ReadText(pidFile);
    ASSERT_FALSE(before.empty());

    Store("TAVIK", "VERSION", "5");
    Store("-1");
    // Generic over the root class, so the same steps serve versions 6 and 5. The assertion inside
    // ends just this lambda; the expectations after the call still run and show the consequences.
    const auto upgrade = [&](auto root) {
        root->Set_RequestExecutor(executor_.Get());
        ReturnCodes rc = FAILURE;
        root->InitializeObject(&rc);
        ASSERT_EQ(rc, SUCCESS) << Stderr();
        root->StartUpgrade(&rc);
        EXPECT_EQ(rc, SUCCESS) << Stderr();
        root->FinalizeObject(&rc);
    };
    {
        SCOPED_TRACE("running: stopped before the children, started again after");
        // A refusal of every configuration request once the service is
        // stopped shows the stop came first.
        bool stoppedSeenByChildren = false;
        executor_->RefuseIf = [&](IRequest* request) {
            // The predicate watches and lets each request through. When a configuration request
            // arrives while the service is at status 1, the flag is set, so it can only become
            // true if the stop came before some work of the children.
            RequestTypes type = RequestTypes::UnknownRequestType;
            request->Get_RequestType(&type);
            if (type == RequestTypes::DBConfigRequest) {
                TDirectServiceControl direct({"", program});
                if (direct.ServiceStatus("", "ulmetra") == 1) stoppedSeenByChildren = true;
            }
            return false;
        };
        upgrade(New<TDorvan6AutoUpgradeMgr>());
        executor_->RefuseIf = nullptr;
        EXPECT_TRUE(stoppedSeenByChildren);
        EXPECT_EQ(executor_->Stops, 0);  // the stand-in saw nothing
        EXPECT_EQ(status(), 4);
        const std::string after = ReadText(pidFile);
        EXPECT_FALSE(after.empty());
        EXPECT_NE(after, before);
    }
    {
        SCOPED_TRACE("stopped before: left stopped");
        // The service is stopped by the test itself this time. Version and state are put back as
        // well, so that there is a full upgrade to run, and the service must still be stopped when
        // it is over.
        ASSERT_EQ(control(ServerControlActionType::StopServiceAction).first, SUCCESS);
        ASSERT_EQ(status(), 1);
        Store("TAVIK", "VERSION", "6");
        Store("-1");
        upgrade(New<TDorvan5AutoUpgradeMgr>());
        EXPECT_EQ(status(), 1);
    }
}

// The upgrade the way the front end runs it, all through the library it
// loads: its own system initializer and request executor made by name, a
// supervisor logged in online, the directory service started through the
// executor, then the root for version 5 made by name, handed the executor,
// initialised, checked and started. At the server: the stored state and the
// recorded version moved, the PBX source's rows migrated, the other source
// untouched; the service runs again as a new process.
TEST_P(UpgradeStateServerTest, FrontEndRunsAWholeUpgradeThroughTheLoadedLibrary)
{
    std::string pbx;
    for (const auto& [ref, row] : Headers(client_.Get()))
        if (row.rfind("DVN/", 0) == 0) pbx = ref;
    ASSERT_FALSE(pbx.empty());
    // Kept because the upgrade rewrites the type and the description but must preserve the active
    // flag. The last part of this text is compared with the new header at the end.
    const std::string headerBefore = Headers(client_.Get())[pbx];
    const auto otherProperties = SourceProperties(client_.Get(), "SRC000977");
    const auto otherMappings = SourceMappings(client_.Get(), "SRC000977");
    const auto otherRules = RuleItems(client_.Get(), "SRC000977");
    Store("TAVIK", "VERSION", "4");
    Store("-1");

    // The library and the service it starts read the server's registry and
    // program folder, where the service keeps its pid file.
    struct TSaved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<TSaved> saved;
    for (const char* name : {"BRENVO_HOME", "BRENVO_REGISTRY"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
    }
    ::setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
    ::setenv("BRENVO_REGISTRY", (folder_.Path() / "registry.reg").c_str(), 1);
    const std::string program = std::filesystem::canonical(ULMETRA_EXECUTABLE).string();
    {
        common::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\Web Admin\\Defaults", true));
        ASSERT_TRUE(registry.WriteString("Service Control", "direct"));
        ASSERT_TRUE(registry.WriteString("LDAP Plug-in Program", program));
        ASSERT_TRUE(
            registry.OpenKey("\\Software\\Quarn Solutions\\Brenvo\\LDAP Synchronize Server\\Defaults", true));
        ASSERT_TRUE(registry.WriteInteger("Server Port No.", common::testsupport::FreeLoopbackPort()));
    }
    testing::TFrontEnd front(IZZARDE_LIBRARY);
    ComPtr<ISystemInitializer> frontSi;
    ComPtr<IRequestExecutor> executor;
    ComPtr<IDispatch> root;
    // Finalises in the order root, executor, system initializer, so that each object still has
    // what it was working with. The service is stopped after them and before the environment is
    // put back, since its pid file lies in the folder named there.
    struct TRestore {
        std::vector<TSaved>& saved;
        ComPtr<ISystemInitializer>& si;
        ComPtr<IRequestExecutor>& executor;
        ComPtr<IDispatch>& root;
        std::string program;
        ~TRestore()
        {
            ReturnCodes rc = FAILURE;
            if (root) root.As<IBaseAutoObject>()->FinalizeObject(&rc);
            root.Reset();
            if (executor) executor.As<IBaseAutoObject>()->FinalizeObject(&rc);
            executor.Reset();
            if (si) si.As<IBaseAutoObject>()->FinalizeObject(&rc);
            si.Reset();
            TDirectServiceControl direct({"", program});
            StopAndWait(direct, "ulmetra");
            for (const auto& s : saved) {
                if (s.set) ::setenv(s.name, s.value.c_str(), 1);
                else ::unsetenv(s.name);
            }
            // The classes back to this program's own registration.
            tests::RestoreProgramRegistration();
        }
    } restore{saved, frontSi, executor, root, program};

    ASSERT_TRUE(front.Loaded()) << front.LoadError();
    ASSERT_EQ(front.RegisterServer(), com::S_OK);
    ComPtr<IDispatch> si;
    ASSERT_EQ(front.CreateByProgID("Izzarde.SystemInitializer", si), com::S_OK);
    frontSi = si.As<ISystemInitializer>();
    ReturnCodes rc = FAILURE;
    frontSi.As<IBaseAutoObject>()->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);
    ComPtr<IEnvironmentSettingsMgr> frontSettings;
    frontSi->Get_EnvironmentSettingsMgr(frontSettings.Put());
    ASSERT_TRUE(frontSettings);
    frontSettings->AddEnvironmentSetting("CC_DEFS_Server Name", DataTypes::StringDataType, &rc);
    frontSettings->SetStringEnvSetting("CC_DEFS_Server Name", "127.0.0.1", &rc);
    frontSettings->AddEnvironmentSetting("CC_DEFS_Server Port No.", DataTypes::UnsignedIntDataType, &rc);
    frontSettings->SetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", clientPort_, &rc);
    frontSettings->SetUnsignedIntEnvSetting(TMSIClient::kServerStatusSetting, TMSIClient::kServerStatusActive, &rc);
    ASSERT_EQ(rc, SUCCESS);
    // The reference is given up as soon as the settings are in, so that it does not keep the
    // settings manager alive when the initializer is finalised by TRestore.
    frontSettings.Reset();
    ComPtr<IDispatch> made;
    ASSERT_EQ(front.CreateByProgID("Izzarde.RequestExecutor", made), com::S_OK);
    executor = made.As<IRequestExecutor>();
    ASSERT_TRUE(executor);
    // Makes a request by name through the library, so its class is the library's and not the one
    // linked into this program. If creation fails the answer is empty, and the failure has been
    // recorded already.
    const auto make = [&](const char* progId, RequestTypes type, RequestSubTypes subType) {
        ComPtr<IDispatch> object;
        EXPECT_EQ(front.CreateByProgID(progId, object), com::S_OK) << progId;
        auto request = object ? object.As<IRequest>() : ComPtr<IRequest>();
        if (request) {
            request->Set_RequestType(type);
            request->Set_RequestSubType(subType);
        }
        return request;
    };
    // Answers the request's own LastError and not the executor's result. The caller wants the
    // outcome at the server, such as the login code, whereas the executor's HRESULT is merely
    // expected to be S_OK.
    const auto execute = [&](IRequest* request) {
        ReturnCodes executed = FAILURE;
        EXPECT_EQ(executor->ExecuteRequest(request, &executed), com::S_OK);
        ReturnCodes last = FAILURE;
        ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&last);
        return last;
    };
    // Asks until the answer is yes (each asking may act: it runs once per round).
    const auto waitFor = [](const std::function<bool()>& done) {
        // Asks before it looks at the clock, so the condition is tried at least once and once more
        // after the last pause. 60 seconds is the limit, with 20 milliseconds between two rounds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };

    auto login = make("Izzarde.AgentDetailsRequest", RequestTypes::DBConfigRequest, RequestSubTypes::AgentLoginRequest);
    ASSERT_TRUE(login);
    ComPtr<IDataItem> who;
    login.As<IInfoObject>()->Get_InfoItem(who.Put());
    auto whoDispatch = who.As<IDispatch>();
    testing::TFrontEnd::Put(whoDispatch.Get(), "LoginName", "SUPER1");
    testing::TFrontEnd::Put(whoDispatch.Get(), "AgentUniqueRef", "AGT000901");
    testing::TFrontEnd::Put(whoDispatch.Get(), "Password", "Demo-Pass-7");
    testing::TFrontEnd::Put(whoDispatch.Get(), "LoginType", 1);
    ReturnCodes loggedIn = FAILURE;
    // The library's client connects in the background, and a login before that answers
    // API_NOT_INITIALIZED. It is repeated until any other code comes back, and that code must then
    // be the success of an online login; a refused login is not repeated.
    ASSERT_TRUE(waitFor([&] { return (loggedIn = execute(login.Get())) != API_NOT_INITIALIZED; })) << Stderr();
    ASSERT_EQ(loggedIn, ONLINE_LOGIN_SUCCESS) << Stderr();

    // The directory service through the executor, as the front end's
    // service page drives it.
    const auto control = [&](ServerControlActionType action) {
        // Makes a new request for each action and reads the state from its first item after the
        // run. The result of execute is not used: the callers compare the state alone, 1 for
        // stopped and 4 for running.
        auto request = make("Izzarde.ServerControlRequest", RequestTypes::ServerRequest,
                            RequestSubTypes::ControlServerRequest);
        request.As<IServerRequest>()->Set_ServerType(ServerTypes::QuarnUlmetra);
        ComPtr<IServerControlData> item;
        request.As<IServerControlRequest>()->Get_RequestItem(item.Put());
        item->Set_ServerControlAction(action);
        execute(request.Get());
        ServiceStateType state = ServiceStateType::UnknownServiceState;
        ReturnCodes moved = FAILURE;
        request.As<IEnumerator>()->First(&moved);
        item.Reset();
        request.As<IServerControlRequest>()->Get_RequestItem(item.Put());
        if (item) item->Get_ServiceStatus(&state);
        return static_cast<int32_t>(state);
    };
    ASSERT_TRUE(waitFor([&] { return control(ServerControlActionType::ServiceStatusAction) == 1; })) << Stderr();
    ASSERT_EQ(control(ServerControlActionType::StartServiceAction), 4);
    const auto pidFile = folder_.Path() / "ulmetra.pid";
    const std::string pidBefore = ReadText(pidFile);
    ASSERT_FALSE(pidBefore.empty());

    // The root, all late-bound but its initialisation.
    ASSERT_EQ(front.CreateByProgID("Izzarde.Dorvan5AutoUpgradeMgr", root), com::S_OK);
    // The executor has to be put before the initialisation, which already fetches the recorded
    // version and the stored state and fails without one. It is passed as a variant, as a
    // late-bound caller would do it.
    ASSERT_TRUE(testing::TFrontEnd::Put(root.Get(), "RequestExecutor",
                                        com::Variant(static_cast<IUnknown*>(executor.Get())))
                    .Ok());
    root.As<IBaseAutoObject>()->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS) << Stderr();
    // Captures root by reference, so it reads whichever object root holds at the time. It is used
    // again at the end on the second root without being redefined.
    const auto get = [&](const char* name) { return testing::TFrontEnd::Get(root.Get(), name).Value; };
    EXPECT_EQ(std::string(get("DorvanVersion").Bstr()), "5");
    EXPECT_EQ(std::string(get("CurrentDorvanVersion").Bstr()), "4");
    EXPECT_EQ(get("CompletionState").I4(), 5);
    std::vector<com::Variant> none;
    auto checked = testing::TFrontEnd::Method(root.Get(), "UpgradeCheck", none);
    ASSERT_TRUE(checked.Ok());
    EXPECT_EQ(checked.Value.I4(), SUCCESS);
    EXPECT_EQ(get("UpgradeRequired").BoolVal(), com::VARIANT_TRUE);
    EXPECT_EQ(get("FreshUpgradeRequired").BoolVal(), com::VARIANT_TRUE);
    EXPECT_EQ(Loaded(), 0);  // the fresh start is stored before the walk
    auto started = testing::TFrontEnd::Method(root.Get(), "StartUpgrade", none);
    ASSERT_TRUE(started.Ok());
    EXPECT_EQ(started.Value.I4(), SUCCESS) << Stderr();
    EXPECT_EQ(get("UpgradeState").I4(), 5);
    EXPECT_EQ(get("IsCompleted").BoolVal(), com::VARIANT_TRUE);

    // At the server.
    EXPECT_EQ(Loaded(), 5);
    auto reread = Build(Holding([] { return Made<CoDorvan4EnvPropsUpgMgr>(); }), [](TTestMgr& r) {
        r.PersistedState = false;
    });
    EXPECT_EQ(Text(EnvLeaf(reread.Get()).Get(), &IDorvanEnvPropsUpgMgr::Get_CurrentDorvanVersion), "5");
    // Type and description are those of version 5, while the flag after the last slash is the one
    // noted before the upgrade. The source was deactivated during the walk and must be back to
    // what it was.
    EXPECT_EQ(Headers(client_.Get())[pbx], "DVN/DVNSource/" + headerBefore.substr(headerBefore.rfind('/') + 1));
    const auto properties = SourceProperties(client_.Get(), pbx);
    EXPECT_EQ(properties.count("UNIQUE_PROPERTY") ? properties.at("UNIQUE_PROPERTY") : "<missing>", "pkid");
    EXPECT_EQ(properties.count("PAGE_SIZE") ? properties.at("PAGE_SIZE") : "<missing>", "5000");
    const auto mappings = SourceMappings(client_.Get(), pbx);
    EXPECT_NE(std::find(mappings.begin(), mappings.end(), "enduser.lastname>Contact_Items.LAST_NAME/R"),
              mappings.end())
        << ::testing::PrintToString(mappings);
    EXPECT_EQ(SourceProperties(client_.Get(), "SRC000977"), otherProperties);
    EXPECT_EQ(SourceMappings(client_.Get(), "SRC000977"), otherMappings);
    EXPECT_EQ(RuleItems(client_.Get(), "SRC000977"), otherRules);
    // The service stopped for the upgrade and started again: a new process.
    EXPECT_EQ(control(ServerControlActionType::ServiceStatusAction), 4);
    const std::string pidAfter = ReadText(pidFile);
    EXPECT_FALSE(pidAfter.empty());
    EXPECT_NE(pidAfter, pidBefore);

    // The next root the front end makes finds the new version recorded and
    // nothing to do.
    root.As<IBaseAutoObject>()->FinalizeObject(&rc);
    // The first root is released before the second is created in the same variable. The new object
    // knows nothing of the first, so the version 5 it reports has been read from the server.
    root.Reset();
    ASSERT_EQ(front.CreateByProgID("Izzarde.Dorvan5AutoUpgradeMgr", root), com::S_OK);
    ASSERT_TRUE(testing::TFrontEnd::Put(root.Get(), "RequestExecutor",
                                        com::Variant(static_cast<IUnknown*>(executor.Get())))
                    .Ok());
    root.As<IBaseAutoObject>()->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS) << Stderr();
    EXPECT_EQ(std::string(get("CurrentDorvanVersion").Bstr()), "5");
    checked = testing::TFrontEnd::Method(root.Get(), "UpgradeCheck", none);
    EXPECT_EQ(checked.Value.I4(), SUCCESS);
    // The recorded version equals the target and the stored state 5 equals the CompletionState, so
    // neither reason for an upgrade is left.
    EXPECT_EQ(get("UpgradeRequired").BoolVal(), com::VARIANT_FALSE);
    EXPECT_EQ(get("IsCompleted").BoolVal(), com::VARIANT_TRUE);
}

TEST_P(UpgradeStateServerTest, DirectoryPropertiesOfVersion4FollowThePlatform)
{
    // Stores properties for SRC000977, the directory source of the fixture. Properties not named
    // in the rows keep the value they have, so what one case leaves behind is part of the next
    // one's starting point.
    const auto store = [&](std::vector<std::pair<const char*, const char*>> rows) {
        auto amend = CoExtSourcePropRequest::Create();
        auto request = amend.As<IRequest>();
        request->Set_RequestType(RequestTypes::DBConfigRequest);
        request->Set_RequestSubType(RequestSubTypes::AmendExtSourcePropRequest);
        auto info = amend.As<IInfoObject>();
        ReturnCodes rc = FAILURE;
        info->AddInfoItems(int32_t(rows.size()) - 1, &rc);
        auto walk = amend.As<IEnumerator>();
        walk->First(&rc);
        for (const auto& [name, data] : rows) {
            ComPtr<IDataItem> item;
            info->Get_InfoItem(item.Put());
            auto property = item.As<IExtSourceProp>();
            property->Set_SourceUniqueRef("SRC000977");
            property->Set_PropertyName(name);
            property->Set_PropertyData(data);
            walk->Next(&rc);
        }
        ASSERT_EQ(client_->ExecuteRequest(request.Get()), SUCCESS);
    };
    // Builds a tree with the version 4 manager alone and runs it. A null page size keeps the
    // class's own; when the build is expected to fail there is nothing to start, and the lambda
    // returns.
    const auto upgrade = [&](const char* pageSize, ReturnCodes expected) {
        auto root = Build(Holding([pageSize] {
                              auto mgr = CoDorvan4ExtSrcPropsUpgMgr::Create();
                              mgr->Set_SourceUniqueRef("SRC000977");
                              if (pageSize) mgr->Set_PageSize(pageSize);
                              return mgr.As<IUpgradeMgr>();
                          }),
                          [](TTestMgr& r) { r.PersistedState = false; }, expected);
        if (expected != SUCCESS) return;
        ReturnCodes rc = FAILURE;
        root->StartUpgrade(&rc);
        EXPECT_EQ(rc, SUCCESS);
    };
    struct Case {
        const char* Name;
        std::vector<std::pair<const char*, const char*>> Stored;
        std::map<std::string, std::string> After;
    };
    // In the first case AD is valid, so values bound to the platform stay, such as the port 1234,
    // and the others are checked one by one: scope 1 becomes 2, protocol 2 is allowed. In the
    // second "dcd" is invalid through its case, so the platform falls back to DCD and takes base,
    // class, port and unique property with it.
    const Case cases[] = {
        {"AD with SSL keeps its own directory values",
         {{"PLATFORM", "AD"}, {"PASSTHROUGH_SSL", "YES"}, {"BASE_DN", "ou=People,dc=example"},
          {"OBJECT_CLASS", "person"}, {"PASSTHROUGH_HOST_PORT", "1234"}, {"SEARCH_SCOPE", "1"},
          {"PROTOCOL_VERSION", "2"}, {"PASSTHROUGH_SEARCH_TIMEOUT", "5000"}, {"REFERRAL_CHASING", "no"}},
         {{"PLATFORM", "AD"}, {"BASE_DN", "ou=People,dc=example"}, {"OBJECT_CLASS", "person"},
          {"PASSTHROUGH_HOST_PORT", "1234"}, {"UNIQUE_PROPERTY", "distinguishedName"}, {"PAGE_SIZE", "100"},
          {"SEARCH_SCOPE", "2"}, {"PROTOCOL_VERSION", "2"}, {"PASSTHROUGH_SEARCH_TIMEOUT", "0"},
          {"REFERRAL_CHASING", "NO"}, {"PASSTHROUGH_SSL", "YES"}, {"MONITOR_NOTIFICATIONS", "NO"},
          {"PASSTHROUGH_USER_DN", "cn=Directory Manager,o=dorvan"}, {"SEARCH_TIMEOUT", "30000"}}},
        {"an invalid platform resets the platform-bound values to DCD",
         {{"PLATFORM", "dcd"}, {"PROTOCOL_VERSION", "4"}},
         {{"PLATFORM", "DCD"}, {"BASE_DN", "ou=Users,o=dorvan"}, {"OBJECT_CLASS", "inetOrgPerson"},
          {"PASSTHROUGH_HOST_PORT", "8405"}, {"UNIQUE_PROPERTY", "tavikatGUID"}, {"PROTOCOL_VERSION", "3"}}},
    };
    ASSERT_NO_FATAL_FAILURE(EnableLogging());
    const size_t mark = EventLog().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        store(c.Stored);
        // Read after the case's rows are stored and before the upgrade. The comparison shows the
        // password unchanged without the test having to repeat its text.
        const auto password = SourceProperties(client_.Get(), "SRC000977")["PASSWORD"];
        upgrade(nullptr, SUCCESS);
        const auto after = SourceProperties(client_.Get(), "SRC000977");
        EXPECT_EQ(after.at("PASSWORD"), password);  // passed through unchanged
        for (const auto& [name, value] : c.After)
            EXPECT_EQ(after.count(name) ? after.at(name) : "<missing>", value) << name;
    }
    // Each replacement names the value it replaced and where the new one
    // came from; the stored password is in no line.
    const auto lines = EventLog();
    // Each line must appear exactly once over both cases. The last ones carry values of the first
    // case as the old ones, for example port 1234 replaced by 8405, because the second case starts
    // from the rows the first one left.
    for (const char* text :
         {"\"Updating SEARCH_SCOPE with default. SEARCH_SCOPE: 1, Default: 2\"",
          "\"Updating REFERRAL_CHASING with default. REFERRAL_CHASING: no, Default: NO\"",
          "\"Updating PASSTHROUGH_SEARCH_TIMEOUT with default. PASSTHROUGH_SEARCH_TIMEOUT: 5000, Default: 0\"",
          "\"Invalid platform property. Updating with default. PLATFORM: dcd, DirectoryPlatform: DCD, "
          "PlatformChanged: 1\"",
          "\"Updating BASE_DN with default. BASE_DN: ou=People,dc=example, BaseDN: ou=Users,o=dorvan, "
          "DirectoryPlatform: DCD, PlatformChanged: 1\"",
          "\"Updating PASSTHROUGH_HOST_PORT with default. PASSTHROUGH_HOST_PORT: 1234, PassthroughHostPort: 8405, "
          "DirectoryPlatform: DCD, PlatformChanged: 1\"",
          "\"Updating PROTOCOL_VERSION with default. PROTOCOL_VERSION: 4, Default: 3\""})
        EXPECT_EQ(Count(lines, mark, 2, text), 1u) << text;
    for (const auto& line : lines) EXPECT_EQ(line.find("keep-me"), std::string::npos) << line;
    // Another page size is refused even while loading.
    upgrade("200", INITIALIZATION_ERROR);
}

// Runs every test of the fixture once on each database, with the name of the database as suffix.
// The parameter is the text that SetUp compares to decide whether to create a PostgreSQL database.
INSTANTIATE_TEST_SUITE_P(Databases, UpgradeStateServerTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace admin
