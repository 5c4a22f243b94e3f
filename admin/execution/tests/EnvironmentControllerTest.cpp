// The environment controller over fake slot objects and a fake clock:
// start-up order, wiring and a start-up wait for each client, routing by request
// type, the follow-up of configuration requests, the event dispatcher, and
// the order of finalisation; then the executor on the registered controller.
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/TSystemInitializer.h"
#include "admin/framework/tests/TestProbes.h"
#include "common/platform/TDateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace admin::tests {
namespace {

using com::ComPtr;
using Slot = TControllerSlot;
using S = RequestSubTypes;
using T = RequestTypes;

// The order matters. TFakePart::Wire names the filled slots in this order, so moving an entry
// changes the "wire" lines the start-up test compares word for word. It is also the order in which
// the expected start-up creates the parts.
constexpr Slot kAll[] = {Slot::DbServerClient, Slot::QuarnServerClient, Slot::QuarnUlmetraClient, Slot::ZelkClient,
                         Slot::MSIClient, Slot::QuarnLDAPDriverClient, Slot::DbConfigMgr, Slot::ServerMgr,
                         Slot::SyncMgr, Slot::DbServerConfigMgr};

// Tells the clients that are resumed, waited for and stopped from the parts that are only created
// and freed. The LDAP driver counts as unthreaded although its slot is called a client, so five of
// the ten slots answer true.
bool IsThreaded(Slot slot)
{
    return slot == Slot::DbServerClient || slot == Slot::QuarnServerClient || slot == Slot::QuarnUlmetraClient ||
           slot == Slot::ZelkClient || slot == Slot::MSIClient;
}

// The state the test and its fake parts share. Each part holds a reference to it, so it has to
// outlive the controllers; the fixture owns it and the tests keep their controllers in local
// variables.
struct TWorld {
    // One list for all slots, in call order. That lets a test compare steps of different parts
    // with each other, which a list per part could not show.
    std::vector<std::string> journal;
    std::map<Slot, IUnknown*> owners;  // the owner each part was given
    // Slots that signal their wait as soon as they are resumed. A slot missing here stays silent,
    // and start-up then uses up the whole wait for it.
    std::set<Slot> signalOnResume;
    // Non-owning. A part enters itself when constructed and leaves when destroyed, so an empty map
    // means every part has been freed. There is one entry per slot: with two controllers alive,
    // the part made last is the one found.
    std::map<Slot, class TFakePart*> parts;
    // Kept apart from managerResult so that a test can tell which of the two the controller acts
    // on. In the online login case the request carries ONLINE_LOGIN_SUCCESS while the manager
    // itself returns NOT_IMPLEMENTED.
    ReturnCodes managerAnswer = SUCCESS;  // the LastError a manager puts on a request
    ReturnCodes managerResult = NOT_IMPLEMENTED;
    ReturnCodes copyResult = SUCCESS;
};

class TFakePart : public TControlledPart {
public:
    TFakePart(TWorld& world, Slot slot) : world_(world), slot_(slot)
    {
        world_.parts[slot] = this;
        Note("create");
    }
    ~TFakePart() override
    {
        // Written through world_ while slot_ is still valid. The journal line remains after the
        // part is gone, which is how tests see the order of freeing.
        Note("free");
        world_.parts.erase(slot_);
    }
    bool Threaded() const override { return IsThreaded(slot_); }
    // Keeps the pointer without owning it. Resume and SetInternalEvent use it, and both allow for
    // no wait having been given.
    void SetAPIInitWait(TWaitEvent* wait) override { wait_ = wait; }
    void SetOwner(IUnknown* owner) override { world_.owners[slot_] = owner; }
    // The journal line comes first, so a resume is recorded for silent clients too. Dropping wait_
    // afterwards means one wait serves one start: before event 3 can be answered later, the
    // controller has to hand over a wait again through SetAPIInitWait.
    void Resume() override
    {
        Note("resume");
        if (world_.signalOnResume.count(slot_) && wait_) wait_->Signal();
        wait_ = nullptr;
    }
    void Stop() override { Note("stop"); }
    void SetInternalEvent(int32_t number) override
    {
        Note("event " + std::to_string(number));
        // The online client stores the PBX version, then signals.
        if (slot_ == Slot::MSIClient && number == 3 && wait_) wait_->Signal();
    }
    void Wire(TEnvironmentController& controller) override
    {
        // Every client a manager refers to exists before it is wired: the
        // line names the slots filled so far, the manager's own last.
        std::string wired = "wire";
        for (Slot s : kAll)
            if (s != slot_ && controller.Part(s)) wired += " " + std::string(SlotName(s));
        Note(wired);
    }
    ReturnCodes InitializeManager() override
    {
        Note("initialize");
        return SUCCESS;
    }
    // Puts the prepared answer on the request and returns the prepared result. The controller
    // reads the first to choose a follow-up and passes on the second when there is none.
    ReturnCodes ExecuteRequest(IRequest* request) override
    {
        Note("execute");
        com::ComPtr<IUnknown>(request).As<IBaseAutoObject>()->Set_LastError(world_.managerAnswer);
        return world_.managerResult;
    }
    void SetOnClientEvent(TExecutionController::TSystemEvent handler) override { onClientEvent = std::move(handler); }
    ReturnCodes CopyToReLoginRequest(IRequest*) override
    {
        Note("copy");
        return world_.copyResult;
    }

    // Public so that a test can raise an event just as the client would, by calling the handler
    // the controller installed. It is empty until SetOnClientEvent has run.
    TExecutionController::TSystemEvent onClientEvent;

private:
    void Note(const std::string& what) { world_.journal.push_back(what + " " + SlotName(slot_)); }
    TWorld& world_;
    Slot slot_;
    TWaitEvent* wait_ = nullptr;
};

class EnvironmentControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        common::SetClock(&clock_);
        // SetControllerSlotCreator hands back the creator it replaces, and that is saved per slot.
        // The new creators capture this fixture, so they must not stay registered after it is
        // destroyed.
        for (Slot slot : kAll)
            previous_.emplace_back(slot, SetControllerSlotCreator(slot, [this, slot] {
                                       return std::make_unique<TFakePart>(world_, slot);
                                   }));
    }
    void TearDown() override
    {
        // Puts back what was registered before SetUp, which also undoes creators a test replaced
        // or set to nullptr itself. Without this the next user of the slots would call into a
        // destroyed fixture.
        for (auto& [slot, creator] : previous_) SetControllerSlotCreator(slot, creator);
        // clock_ is a member of the fixture, so the global clock pointer has to be cleared before
        // the fixture goes.
        common::SetClock(nullptr);
    }
    // The same property request object serves for every type. Routing can therefore depend only on
    // the type and subtype set here, not on the class of the request.
    static ComPtr<IRequest> Request(T type, S subType)
    {
        auto request = CoServerPropertyRequest::Create().As<IRequest>();
        request->Set_RequestType(type);
        request->Set_RequestSubType(subType);
        return request;
    }
    std::vector<std::string> Journal(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // rfind with position 0 tests only the start of the line, so the prefix "free" finds "free
        // ZelkClient" but not a line that has the word further on.
        for (const auto& line : world_.journal)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    common::TFakeClock clock_;
    TWorld world_;
    std::vector<std::pair<Slot, TControlledPartCreator>> previous_;
};

// Runs a full start-up and finalisation three times, with all, none and one of the clients
// answering. The journal must be the same each time; only the elapsed time and the wait results
// differ.
TEST_F(EnvironmentControllerTest, StartUpOrderWiringAndAWaitOfItsOwnForEachClient)
{
    struct Case {
        const char* name;
        std::set<Slot> signalling;
        uint64_t minMs, maxMs;  // fake time start-up takes
    };
    // Each silent client costs 25000 ms of fake time, one after another: five give 125000 and four
    // give 100000. The upper bound leaves 10 ms of slack, and a start-up that waited for all
    // clients at once would fall below the lower bound.
    const Case cases[] = {
        {"every client answers", {Slot::QuarnServerClient, Slot::QuarnUlmetraClient, Slot::MSIClient,
                                  Slot::ZelkClient, Slot::DbServerClient}, 0, 0},
        {"no client answers", {}, 5 * 25000, 5 * 25000 + 10},
        {"only the last answers", {Slot::DbServerClient}, 4 * 25000, 4 * 25000 + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round's controller wrote its stop and free lines on leaving its block; they
        // would otherwise stand before this round's first create.
        world_.journal.clear();
        // Has to be set before Make, because the whole start-up with its waits runs inside that
        // call.
        world_.signalOnResume = c.signalling;
        const uint64_t before = common::TickCountMs();
        {
            auto controllerObject = TEnvironmentController::Make();
            TEnvironmentController& controller = *controllerObject.Get();
            const uint64_t took = common::TickCountMs() - before;
            EXPECT_GE(took, c.minMs);
            EXPECT_LE(took, c.maxMs);
            // The clients are started one after another in this order, each
            // answered or timed out, and every one is resumed.
            const std::vector<Slot> order = {Slot::QuarnServerClient, Slot::QuarnUlmetraClient, Slot::MSIClient,
                                             Slot::ZelkClient, Slot::DbServerClient};
            // An assertion, not an expectation, because the loop below indexes StartWaits by
            // position.
            ASSERT_EQ(controller.StartWaits().size(), order.size());
            for (size_t i = 0; i < order.size(); ++i) {
                EXPECT_EQ(controller.StartWaits()[i].first, order[i]);
                const bool answered = c.signalling.count(order[i]) > 0;
                // A silent client costs its whole wait; start-up goes on.
                EXPECT_EQ(controller.StartWaits()[i].second, answered ? 0u : 258u) << SlotName(order[i]);
            }
            EXPECT_EQ(Journal("resume").size(), 5u);
            EXPECT_EQ(controller.InitializeResult(), SUCCESS);
            // The controller owns every part it made.
            IUnknown* self = static_cast<IRequestExecutor*>(&controller);
            for (Slot slot : kAll) EXPECT_EQ(world_.owners[slot], self) << SlotName(slot);
        }
        // Creation and resuming are separate steps for two clients. ZelkClient is created fourth
        // but resumed only once SyncMgr is initialised, and DbServerClient is created first and
        // resumed last. A manager is wired directly after its creation and, where it is
        // initialised, before that.
        const std::vector<std::string> expected = {
            "create DbServerClient",
            "create QuarnServerClient",
            "resume QuarnServerClient",
            "create QuarnUlmetraClient",
            "resume QuarnUlmetraClient",
            "create ZelkClient",
            "create MSIClient",
            "resume MSIClient",
            "create QuarnLDAPDriverClient",
            "create DbConfigMgr",
            "wire DbServerClient QuarnServerClient QuarnUlmetraClient ZelkClient MSIClient "
            "QuarnLDAPDriverClient DbConfigMgr",
            "create ServerMgr",
            "wire DbServerClient QuarnServerClient QuarnUlmetraClient ZelkClient MSIClient "
            "QuarnLDAPDriverClient DbConfigMgr ServerMgr",
            "create SyncMgr",
            "wire DbServerClient QuarnServerClient QuarnUlmetraClient ZelkClient MSIClient "
            "QuarnLDAPDriverClient DbConfigMgr ServerMgr SyncMgr",
            "initialize SyncMgr",
            "resume ZelkClient",
            "create DbServerConfigMgr",
            "wire DbServerClient QuarnServerClient QuarnUlmetraClient ZelkClient MSIClient "
            "QuarnLDAPDriverClient DbConfigMgr ServerMgr SyncMgr DbServerConfigMgr",
            "initialize DbServerConfigMgr",
            "resume DbServerClient",
        };
        // Guards the iterator arithmetic below, which would run past the end of a shorter journal.
        // Only the leading part is compared, since the controller has already been destroyed here
        // and has added its stop and free lines.
        ASSERT_GE(world_.journal.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(world_.journal.begin(), world_.journal.begin() + expected.size()),
                  expected);
    }
}

TEST_F(EnvironmentControllerTest, FinalisingStopsEveryThreadedClientBeforeAnythingIsFreed)
{
    { auto controller = TEnvironmentController::Make(); }
    const auto stops = Journal("stop");
    // The PBX client first: its worker fetches through the other clients.
    EXPECT_EQ(stops, (std::vector<std::string>{"stop ZelkClient", "stop DbServerClient", "stop MSIClient",
                                               "stop QuarnServerClient", "stop QuarnUlmetraClient"}));
    const auto frees = Journal("free");
    EXPECT_EQ(frees.size(), 10u);
    EXPECT_TRUE(world_.parts.empty());
    // No client is freed while another's worker still runs, and the
    // managers go last.
    auto at = [&](const std::string& line) {
        return std::find(world_.journal.begin(), world_.journal.end(), line) - world_.journal.begin();
    };
    for (const auto& stop : stops)
        for (const auto& free : frees) EXPECT_LT(at(stop), at(free)) << stop << " / " << free;
    // ZelkClient is the reference because it is the last threaded client to be freed, as the log
    // expected further down shows. Being freed after it means being freed after all five. The LDAP
    // driver falls under this rule as well.
    for (Slot slot : kAll)
        if (!IsThreaded(slot)) EXPECT_GT(at(std::string("free ") + SlotName(slot)), at("free ZelkClient"));
}

// Compares the whole journal with a single line, which proves both that the right manager ran and
// that no other part was touched. AmendEnvPropRequest has no follow-up, so the manager's
// NOT_IMPLEMENTED comes back unchanged.
TEST_F(EnvironmentControllerTest, RequestsGoToTheManagerOfTheirType)
{
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    const std::pair<T, Slot> routes[] = {{T::DBConfigRequest, Slot::DbConfigMgr},
                                         {T::ServerRequest, Slot::ServerMgr},
                                         {T::SyncRequest, Slot::SyncMgr},
                                         {T::DBServerConfigRequest, Slot::DbServerConfigMgr}};
    for (const auto& [type, slot] : routes) {
        world_.journal.clear();
        EXPECT_EQ(controller.ExecuteRequest(Request(type, S::AmendEnvPropRequest).Get()), NOT_IMPLEMENTED);
        EXPECT_EQ(world_.journal, std::vector<std::string>{std::string("execute ") + SlotName(slot)});
    }
    // Numbers without a route. The controller has to refuse them itself: it returns FAILURE, puts
    // the reason on the request, and calls no manager.
    for (int32_t type : {0, 5, 99}) {
        world_.journal.clear();
        auto request = Request(static_cast<T>(type), S::AmendEnvPropRequest);
        EXPECT_EQ(controller.ExecuteRequest(request.Get()), FAILURE) << type;
        // Both variables start with values other than the expected ones, so a getter that wrote
        // nothing would be noticed.
        ReturnCodes last = SUCCESS;
        int32_t errorCode = 0;
        request.As<IBaseAutoObject>()->Get_LastError(&last);
        request.As<IAPIError>()->Get_ErrorCode(&errorCode);
        EXPECT_EQ(last, REQUEST_TYPE_NOT_SUPPORTED);
        EXPECT_EQ(errorCode, -1);
        EXPECT_TRUE(world_.journal.empty());
    }
}

// The follow-up depends on the subtype together with the LastError the manager left on the
// request. If there is one, its outcome replaces the manager's result: SUCCESS after the events,
// or the copy's own answer after an offline login. Otherwise NOT_IMPLEMENTED passes through.
TEST_F(EnvironmentControllerTest, ConfigurationFollowUps)
{
    struct Case {
        const char* name;
        S subType;
        ReturnCodes answer;
        ReturnCodes result;
        std::vector<std::string> after;  // what follows the manager's execute
    };
    // No other row expects this value, so seeing it as the result shows that it came from
    // CopyToReLoginRequest.
    world_.copyResult = OFFLINE_LOGOUT_FAILURE;  // any value the copy answers
    const Case cases[] = {
        {"online login", S::AgentLoginRequest, ONLINE_LOGIN_SUCCESS, SUCCESS,
         {"event 1 ZelkClient", "event 3 MSIClient"}},
        {"offline login", S::AgentLoginRequest, OFFLINE_LOGIN_SUCCESS, OFFLINE_LOGOUT_FAILURE, {"copy MSIClient"}},
        {"failed login", S::AgentLoginRequest, ONLINE_LOGIN_FAILURE, NOT_IMPLEMENTED, {}},
        {"external-source properties amended", S::AmendExtSourcePropRequest, SUCCESS, SUCCESS,
         {"event 2 ZelkClient"}},
        {"external-source properties refused", S::AmendExtSourcePropRequest, FAILURE, NOT_IMPLEMENTED, {}},
        {"logout", S::AgentLogoutRequest, ONLINE_LOGOUT_SUCCESS, NOT_IMPLEMENTED, {}},
    };
    // One controller serves all rows. No client signals on resume here, so start-up has already
    // used fake time, and each row takes its own starting time below.
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_.journal.clear();
        world_.managerAnswer = c.answer;
        const uint64_t before = common::TickCountMs();
        EXPECT_EQ(controller.ExecuteRequest(Request(T::DBConfigRequest, c.subType).Get()), c.result);
        // The online client answered its event 3 at once: no time passed.
        EXPECT_EQ(common::TickCountMs(), before);
        std::vector<std::string> expected = {"execute DbConfigMgr"};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(world_.journal, expected);
    }
}

// Kind 1 goes to the receiver set with SetOnSystemEvent, kind 0 is turned into internal events for
// the clients, and kind 2 is refused.
TEST_F(EnvironmentControllerTest, TheDispatcher)
{
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    TFakePart* msi = world_.parts.at(Slot::MSIClient);
    // Calling an empty std::function throws, so the test stops here if the controller installed no
    // handler.
    ASSERT_TRUE(msi->onClientEvent);
    // Kind 1 before the executor has set its receiver is dropped.
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 1, 4), FAILURE);
    std::vector<std::tuple<std::string, uint8_t, int32_t>> passed;
    controller.SetOnSystemEvent([&](const char* sender, uint8_t kind, int32_t code) {
        passed.emplace_back(sender, kind, code);
        // An arbitrary number that must come back from the handler, showing that the receiver's
        // answer is passed on as it is.
        return 77;
    });
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 1, 4), 77);
    EXPECT_EQ(passed, (std::vector<std::tuple<std::string, uint8_t, int32_t>>{{"TMSIClient", 1, 4}}));
    EXPECT_EQ(msi->onClientEvent("TZelkClient", 2, 1), FAILURE);
    // The next three calls share one journal. Code 1 produces event 1 for ZelkClient and event 3
    // for MSIClient, code 2 produces event 2 for ZelkClient, and code 3 adds nothing.
    world_.journal.clear();
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 0, 1), SUCCESS);
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 0, 2), SUCCESS);
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 0, 3), FAILURE);
    EXPECT_EQ(world_.journal,
              (std::vector<std::string>{"event 1 ZelkClient", "event 3 MSIClient", "event 2 ZelkClient"}));
    // Still the one entry from the kind 1 call: neither kind 2 nor kind 0 reached the receiver.
    EXPECT_EQ(passed.size(), 1u);
}

TEST_F(EnvironmentControllerTest, EmptySlotsAreAbsentNotFatal)
{
    // A null creator leaves its slot empty. Two of the three are threaded clients, so five
    // start-up waits become three; SyncMgr has no wait to lose.
    for (Slot slot : {Slot::ZelkClient, Slot::MSIClient, Slot::SyncMgr}) SetControllerSlotCreator(slot, nullptr);
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    EXPECT_EQ(controller.StartWaits().size(), 3u);
    EXPECT_EQ(controller.OnlineClient(), nullptr);
    // The type has a route but its manager is absent, which answers EXCEPTION_ERROR, unlike the
    // FAILURE given for a type without a route.
    EXPECT_EQ(controller.ExecuteRequest(Request(T::SyncRequest, S::AmendEnvPropRequest).Get()), EXCEPTION_ERROR);
    EXPECT_EQ(controller.DispatchEvent("x", 0, 1), EXCEPTION_ERROR);
}

TEST_F(EnvironmentControllerTest, WithoutThePbxClientTheOnlineClientStillGetsItsEvent)
{
    SetControllerSlotCreator(Slot::ZelkClient, nullptr);
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    world_.journal.clear();
    world_.managerAnswer = ONLINE_LOGIN_SUCCESS;
    // Taken after Make, because the silent clients have used up fake time during start-up.
    const uint64_t before = common::TickCountMs();
    EXPECT_EQ(controller.ExecuteRequest(Request(T::DBConfigRequest, S::AgentLoginRequest).Get()), SUCCESS);
    EXPECT_EQ(common::TickCountMs(), before);  // answered at once, no wait for the PBX version
    EXPECT_EQ(world_.journal, (std::vector<std::string>{"execute DbConfigMgr", "event 3 MSIClient"}));
    world_.journal.clear();
    // Event 2 is meant for ZelkClient alone. With that slot empty there is nothing to send, and
    // this still counts as success, whereas a missing online client makes kind 0, code 1 answer
    // EXCEPTION_ERROR.
    EXPECT_EQ(controller.DispatchEvent("x", 0, 2), SUCCESS);
    EXPECT_TRUE(world_.journal.empty());
}

TEST_F(EnvironmentControllerTest, AFailingCreationEndsTheStartUpAndKeepsWhatWasMade)
{
    // The exception does not leave Make. The controller stays usable as an object and reports the
    // failure through InitializeResult.
    SetControllerSlotCreator(Slot::MSIClient, []() -> std::unique_ptr<TControlledPart> {
        throw std::runtime_error("no session");
    });
    {
        auto controllerObject = TEnvironmentController::Make();
        TEnvironmentController& controller = *controllerObject.Get();
        EXPECT_EQ(controller.InitializeResult(), EXCEPTION_ERROR);
        for (Slot slot : kAll) {
            // The four slots created before MSIClient in the start-up order. Everything after it,
            // including all the managers, stays empty, so the DBConfigRequest below finds no
            // manager.
            const bool before = slot == Slot::DbServerClient || slot == Slot::QuarnServerClient ||
                                slot == Slot::QuarnUlmetraClient || slot == Slot::ZelkClient;
            EXPECT_EQ(controller.Part(slot) != nullptr, before) << SlotName(slot);
        }
        EXPECT_EQ(controller.ExecuteRequest(Request(T::DBConfigRequest, S::AmendEnvPropRequest).Get()),
                  EXCEPTION_ERROR);
    }
    // ZelkClient and DbServerClient are stopped although start-up ended before either was resumed,
    // so Stop has to work on a client that was created but not started.
    EXPECT_EQ(Journal("stop"), (std::vector<std::string>{"stop ZelkClient", "stop DbServerClient",
                                                          "stop QuarnServerClient", "stop QuarnUlmetraClient"}));
    EXPECT_TRUE(world_.parts.empty());
}

// The controller is a framework object of the management module: it logs
// each step of its life, and an exception record names the step reached.
TEST_F(EnvironmentControllerTest, LogsItsLifeAndRecordsTheStepAnExceptionReached)
{
    // All clients answer, so the wait lines in the expected log read 0.
    world_.signalOnResume = {Slot::QuarnServerClient, Slot::QuarnUlmetraClient, Slot::MSIClient, Slot::ZelkClient,
                             Slot::DbServerClient};
    world_.managerAnswer = ONLINE_LOGIN_SUCCESS;
    // Lines and records left by earlier tests are discarded, since the whole log and the exact
    // number of records are compared at the end.
    TLogRecorder::Instance().Take();
    ClearExceptionRecords();
    {
        // Created through TProbe because this is the controller whose log is checked. The one made
        // with Make further down adds no lines to the expected list, which describes a single
        // life.
        auto controller = TBaseInterfacedObject::Create<TProbe<TEnvironmentController>>();
        EXPECT_EQ(controller->ModuleID, "M");
        EXPECT_EQ(controller->ProcessSettingName, "Management Process");
        EXPECT_EQ(controller->LevelSettingName, "Management Level");
        EXPECT_EQ(controller->ExecuteRequest(Request(static_cast<T>(7), S::AmendEnvPropRequest).Get()), FAILURE);
        EXPECT_EQ(controller->ExecuteRequest(Request(T::DBConfigRequest, S::AgentLoginRequest).Get()), SUCCESS);
        // The external-source follow-up requires SUCCESS as LastError; the login answer set
        // earlier would leave the request without one.
        world_.managerAnswer = SUCCESS;
        EXPECT_EQ(controller->ExecuteRequest(Request(T::DBConfigRequest, S::AmendExtSourcePropRequest).Get()),
                  SUCCESS);
        // The online client's slot goes: the online login follow-up fails
        // where it needs it.
        world_.managerAnswer = ONLINE_LOGIN_SUCCESS;
        SetControllerSlotCreator(Slot::MSIClient, nullptr);
        // A second controller is needed because creators are consulted only during start-up; the
        // first one keeps the MSIClient it already has.
        auto bare = TEnvironmentController::Make();
        EXPECT_EQ(bare->ExecuteRequest(Request(T::DBConfigRequest, S::AgentLoginRequest).Get()), EXCEPTION_ERROR);
    }
    std::vector<std::string> lines;
    // Keeps only the controller's own methods and flattens each line to level, debug code and
    // text, for example "3 530 Environment initialized".
    for (const TLogLine& l : TLogRecorder::Instance().Take())
        if (l.Function.rfind("TEnvironmentController.", 0) == 0)
            lines.push_back(std::to_string(static_cast<int32_t>(l.Level)) + " " + std::to_string(l.DebugCode) + " " +
                            l.Text);
    // A debug code identifies a step only within its method: 140 stands both for DbServerClient
    // being created and for QuarnServerClient being destroyed. The requests appear between the
    // initialised line and the first destroyed line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "3 110 APIInitWait created, WaitRet: 0",
                         "3 140 DbServerClient created",
                         "3 160 QuarnServerClient created",
                         "3 200 QuarnServerClient wait ret: 0",
                         "3 210 QuarnUlmetraClient created",
                         "3 250 QuarnUlmetraClient wait ret: 0",
                         "3 260 ZelkClient created",
                         "3 280 MSIClient created",
                         "3 320 MSIClient wait ret: 0",
                         "3 341 QuarnLDAPDriverClient created",
                         "3 350 DbConfigMgr created",
                         "3 370 ServerMgr created",
                         "3 390 SyncMgr created, Result: 0",
                         "3 440 ZelkClient wait ret: 0",
                         "3 450 DbServerConfigMgr created, Result: 0",
                         "3 500 DbServerClient wait ret: 0",
                         "3 530 Environment initialized",
                         "2 110 UNSUPPORTED REQUEST TYPE: 7, RequestSubType: 4, Processed: 0, Result: -1, "
                         "RequestObj.LastError: 13",
                         "5 181 InternalEvent generated. INT_EVT_ONLINE_LOGIN_SUCCESS. Waiting for API init., "
                         "RequestType 1, RequestSubType 1, Result: 0",
                         "3 182 MSIClient wait ret: 0",
                         "5 150 InternalEvent generated. INT_EVT_AMEND_EXT_SOURCE_PROPS. , RequestType 1, "
                         "RequestSubType 7, Result: 0",
                         "3 101 DbServerClient destroyed",
                         "3 120 MSIClient destroyed",
                         "3 140 QuarnServerClient destroyed",
                         "3 160 QuarnUlmetraClient destroyed",
                         "3 180 ZelkClient destroyed",
                         "3 210 DbConfigMgr destroyed",
                         "3 220 ServerMgr destroyed",
                         "3 230 SyncMgr destroyed",
                         "3 250 APIInitWait destroyed",
                         "3 260 Environment finalized",
                     }));
    const auto records = RecentExceptionRecords();
    // The refused type 7 leaves only a log line. The single record comes from the controller
    // without an online client; its step, 180, lies just before codes 181 and 182, which the
    // successful login logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ErrorNumber, 10200);
    EXPECT_EQ(records[0].Step, 180);
    EXPECT_EQ(records[0].ModuleID, "M");
    EXPECT_EQ(records[0].Text, "TEnvironmentController.ProcessDbConfigRequest");
}

// The executor gets the registered controller: the online client's events
// reach the executor's login state.
TEST_F(EnvironmentControllerTest, TheExecutorWorksThroughTheController)
{
    // This test runs without the fake clock, so every threaded client is made to signal on resume;
    // a silent one would hold start-up for its full wait.
    common::SetClock(nullptr);
    world_.signalOnResume = {Slot::QuarnServerClient, Slot::QuarnUlmetraClient, Slot::MSIClient, Slot::ZelkClient,
                             Slot::DbServerClient};
    auto executor = CoRequestExecutor::Create();
    // Non-owning view of the concrete class, needed for Get_OnlineLogin. The executor variable
    // keeps the object alive.
    auto* exec = static_cast<TRequestExecutor*>(executor.Get());
    TFakePart* msi = world_.parts.at(Slot::MSIClient);
    world_.managerAnswer = ONLINE_LOGIN_SUCCESS;
    ReturnCodes rc = FAILURE;
    exec->ExecuteRequest(Request(T::DBConfigRequest, S::AgentLoginRequest).Get(), &rc);
    EXPECT_EQ(rc, SUCCESS);
    VARIANT_BOOL online = 0;
    exec->Get_OnlineLogin(&online);
    // A true VARIANT_BOOL is -1, not 1. The state was set through the controller's event path, as
    // the fake manager only writes LastError on the request.
    EXPECT_EQ(online, -1);
    // An unknown event code through the dispatcher answers FAILURE; a
    // failure event without an online view changes nothing (the fake
    // offers none).
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 1, 2), FAILURE);
    EXPECT_EQ(msi->onClientEvent("TMSIClient", 1, 3), FAILURE);
    exec->Get_OnlineLogin(&online);
    EXPECT_EQ(online, -1);
    // Finalising frees the controller's parts while the executor object itself still exists, so
    // msi must not be used from here on.
    executor.As<IBaseAutoObject>()->FinalizeObject(&rc);
    EXPECT_TRUE(world_.parts.empty());
}

}  // namespace
}  // namespace admin::tests
