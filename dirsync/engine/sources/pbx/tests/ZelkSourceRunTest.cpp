// The PBX source against soapsimd over loopback HTTPS: session set-up, a
// whole run (partition check, the PBX user's devices, validation of the
// contacts already imported, the import paged by key, the device tidy-up)
// over contact tables that the demo setup made, read back from the
// simulator's association table; read time-outs; the empty tidy-up. Every
// record is answered as written.
#include <algorithm>
#include <chrono>

#include "common/protocol/Security.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/sources/pbx/tests/PbxModel.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"
#include "dirsync/engine/sources/TZelkSource.h"
#include "dirsync/engine/sources/tests/SourceRunRecorders.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

using namespace std::chrono_literals;
using testing::kModel;
using testing::kPassword;
using testing::kUser;

// A sanitized simulator on a busy machine can take over half a second to
// answer, so the tests that make the PBX slow give the read time-out room for
// the requests that must succeed and make the delay well past it.
const std::string kShortSearchTimeout = "3000";
const std::string kLongerDelay = "ms=10000";

void AddItem(TSourceHeader& h, const std::string& rule, const std::string& name, const std::string& op,
             const std::string& value)
{
    auto item = std::make_unique<TSourceRuleItem>();
    item->Source_Rule_Unique_Ref = rule;
    item->Property_Name = name;
    item->Rule_Operator = op;
    item->Property_Value = value;
    TSourceRuleHeader* r = h.RuleHeaders.FindObject(rule);
    r->RuleItems.AddOrReplaceObject("ITEM" + std::to_string(r->RuleItems.Count() + 1), std::move(item));
}

class TPbxOwner : public testing::TTestOwner {
public:
    std::string CAFile;
    std::string PbxCAFile() override { return CAFile; }
    std::string Platform = "LINUX";
    std::string PbxPlatform() override { return Platform; }
};

class ZelkSourceRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        daemon_ = new soapsim::TSoapSimDaemon(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        daemon_->SetModel(kModel);
        std::string error;
        ASSERT_TRUE(daemon_->Start(error, "", kUser, kPassword)) << error;
    }
    static void TearDownTestSuite()
    {
        delete daemon_;
        daemon_ = nullptr;
    }

    void SetUp() override { Prepare(false); }

    void Prepare(bool postgres)
    {
        ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
        ASSERT_EQ(0, daemon_->Command({"platform", "name=LINUX"}));
        ASSERT_EQ(0, daemon_->Command({"reload"}));
        if (postgres) {
            configuration_ = std::make_unique<common::testing::TPgTestDatabase>();
            logging_ = std::make_unique<common::testing::TPgTestDatabase>();
            ASSERT_TRUE(configuration_->Valid()) << configuration_->Error();
            ASSERT_TRUE(logging_->Valid()) << logging_->Error();
            demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP,
                                                              configuration_->Server(), configuration_->Name(),
                                                              logging_->Name());
        } else {
            demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP);
        }
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        testing::FillComparisonContacts(db_);
        owner_.DB = &db_;
        owner_.CAFile = daemon_->CaFile();
        testing::FillComparisonConfig(owner_.Config, header_);
        auto m = std::make_unique<TSourceMapping>();
        m->Source_Property = "lastname";
        m->Destination_Table = "CONTACT_ITEMS";
        m->Destination_Property = "SURNAME";
        header_->Mappings.AddOrReplaceObject("MAP000001", std::move(m));
        m = std::make_unique<TSourceMapping>();
        m->Source_Property = "telephonenumber";
        m->Destination_Table = "CONTACT_NUMBERS";
        m->Destination_Property = "INTNL";
        header_->Mappings.AddOrReplaceObject("MAP000002", std::move(m));
        header_->Source_Type = "DVN";
        AddItem(*header_, "RUL000001", "department", "=", "staff");
        AddItem(*header_, "RUL000002", "department", "=", "nobody");
        AddItem(*header_, "RUL000003", "department", "=", "nobody");
        // The system's hunt device, found on the PBX by its number.
        THuntDeviceDetails hunt;
        hunt.DeviceUniqueRef = "HDV000001";
        hunt.DeviceIdentifier = "2500";
        hunt.DeviceType = 1;
        owner_.Config.HuntDevices.AddOrAmendDevice(hunt);
    }

    // A source with its settings as property rows, bound like the external
    // server binds it.
    std::unique_ptr<TZelkSource> MakeSource(const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        std::vector<std::pair<std::string, std::string>> properties{
            {"HOST_NAME", "127.0.0.1"},
            {"HOST_PORT", std::to_string(daemon_->Port())},
            {"USER_DN", kUser},
            {"PASSWORD", common::EncodeText(password_, common::kPasswordScrambleKey)},
            {"SEARCH_TIMEOUT", "10000"},
            {"PAGE_SIZE", "2"},
            {"UNIQUE_PROPERTY", "[NATIVE]"},
            {"DEFAULT_IMPORT_PARTITION", "rp-gone"}};
        properties.insert(properties.end(), extra.begin(), extra.end());
        int n = 0;
        header_->Properties.ClearObjects();
        for (const auto& [name, data] : properties) {
            auto p = std::make_unique<TSourceProperty>();
            p->Property_Name = name;
            p->Property_Data = data;
            header_->Properties.AddOrReplaceObject("PRP" + std::to_string(100000 + ++n), std::move(p));
        }
        header_->Source_Active = "Y";  // InitializeSource queues the session's start
        auto s = std::make_unique<TZelkSource>(owner_, *header_);
        testing::BindSourceRecorders(*s, owner_, {traces_, exceptions_, sent_, ids_, warnings_, &sessionEvents_});
        s->InitializeSource();
        return s;
    }

    // The external server's dispatch of the steps this kind takes.
    void Dispatch(TZelkSource& s, TTimerEventItem& e)
    {
        if ((e.REventType == mteSynchMode || e.REventType == mteExtNoEvent) && testing::DispatchDeviceStep(s, e))
            return;
        testing::Dispatch(s, e);
    }

    bool RunUntil(TZelkSource& s, const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            bool ran = false;
            while (auto e = owner_.Timers.PopDue(owner_.FakeClock.Now())) {
                ran = true;
                if (e->Source != nullptr) Dispatch(s, *e);
            }
            for (; answered_ < ids_.size(); ++answered_) testing::Answer(owner_, s, ids_[answered_], 0);
            if (done()) return true;
            // Retries and repeats wait on the fake clock.
            if (!ran) owner_.FakeClock.AdvanceMs(100);
        }
        return false;
    }

    bool Connect(TZelkSource& s)
    {
        return RunUntil(s, [&] { return s.SS == ssConnected; });
    }

    bool RunOnce(TZelkSource& s)
    {
        s.AddTimerEvent(mteStartSynch, nullptr, owner_.FakeClock.Now());
        bool started = false;
        return RunUntil(s, [&] {
            started = started || s.ESSt == essSynchState;
            return started && s.ESSt == essNormal && owner_.Transactions.Count() == 0;
        });
    }

    bool HasTrace(const std::string& text) const { return testing::HasTrace(traces_, text); }

    // The PBX user's devices as the simulator holds them.
    std::vector<std::string> Associated() { return testing::AssociatedDevices(daemon_->CaFile(), daemon_->Port()); }

    std::string Tail() const { return testing::TraceTail(traces_); }

    static soapsim::TSoapSimDaemon* daemon_;
    std::string password_ = kPassword;
    std::unique_ptr<common::testing::TPgTestDatabase> configuration_, logging_;
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
    TPbxOwner owner_;
    TSourceHeader* header_ = nullptr;
    std::vector<std::string> traces_, exceptions_, warnings_, sent_;
    std::vector<int32_t> ids_;
    size_t answered_ = 0;
    int sessionEvents_ = 0;
};

soapsim::TSoapSimDaemon* ZelkSourceRun::daemon_ = nullptr;

class ZelkSourceRunPostgres : public ZelkSourceRun {
protected:
    void SetUp() override { Prepare(true); }
};

TEST_F(ZelkSourceRun, ValidatesImportsAndKeepsTheUsersDevices)
{
    auto s = MakeSource();
    ASSERT_TRUE(Connect(*s)) << Tail();
    EXPECT_EQ(sessionEvents_, 1);
    // The Linux build limits with FIRST; the unique property is pkid.
    EXPECT_EQ(s->ZelkDetails().DVNExecutable, "dv-ver");
    EXPECT_EQ(s->ZelkDetails().UniqueProperty, "pkid");
    ASSERT_TRUE(RunOnce(*s)) << Tail();
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(exceptions_, std::vector<std::string>{}) << Tail();
    // The missing partition falls back to <None>.
    EXPECT_TRUE(HasTrace("\"Partition does not exist\",\"Set Default:<None>\""));
    EXPECT_EQ(s->ZelkDetails().ImportPartition, "<None>");
    // Users still on the PBX are compared, the one gone is removed, the new
    // staff user is added; the guest matches no rule.
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmUpdate u1", "srmUpdate u2", "srmDelete u3 O'Neil", "srmNew uNew1"}));
    EXPECT_TRUE(HasTrace("\"FinalQuery:SELECT  FIRST 2 pkid , lastname , telephonenumber from enduser where not (telephonenumber = "
                         "'' ) and UPPER(department) = UPPER('staff') and enduser.pkid = 'u2'\""));
    // A full page asks for the next one after its last key; the short page
    // that follows is read to its end and the rule is asked once more.
    EXPECT_TRUE(HasTrace("and enduser.pkid > 'u2' ORDER BY enduser.pkid"));
    EXPECT_TRUE(HasTrace("and enduser.pkid > 'uNew1' ORDER BY enduser.pkid"));
    // u1's line stays, the hunt device stays, uNew1's line is associated; u2
    // (in no busy-lamp group) and the spare line lose theirs.
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP4", "SEP5"}));
    EXPECT_TRUE(HasTrace("\"Match Found in Current List\",\"DevPkId:d1\""));
    EXPECT_TRUE(HasTrace("\"New Device Associated\",\"DevPkId:d5\""));
    EXPECT_TRUE(HasTrace("\"Match Found by DN\",\"DUR:HDV000001\",\"DI:2500\""));
    // Nothing is held once the run ended.
    EXPECT_EQ(s->Devices().Current().Count(), 0u);
    EXPECT_EQ(s->Devices().New().Count(), 0u);
    // No password in the traces.
    EXPECT_FALSE(HasTrace(kPassword));
    EXPECT_TRUE(HasTrace("\"LoginRes\",\"UserDN:tspuser\",\"Password:****"));
}

TEST_F(ZelkSourceRunPostgres, ValidatesImportsAndKeepsTheUsersDevices)
{
    auto s = MakeSource();
    ASSERT_TRUE(Connect(*s)) << Tail();
    ASSERT_TRUE(RunOnce(*s)) << Tail();
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(exceptions_, std::vector<std::string>{}) << Tail();
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmUpdate u1", "srmUpdate u2", "srmDelete u3 O'Neil", "srmNew uNew1"}));
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP4", "SEP5"}));
}

TEST_F(ZelkSourceRun, ATidyUpWithNothingClaimedRemovesNothing)
{
    // Every rule finds nobody: the contacts are removed, no line is claimed
    // and there is no hunt device.
    for (const char* rule : {"RUL000001", "RUL000002", "RUL000003"}) {
        header_->RuleHeaders.FindObject(rule)->RuleItems.ClearObjects();
        AddItem(*header_, rule, "department", "=", "nobody");
    }
    owner_.Config.HuntDevices.ClearDevices();
    auto s = MakeSource({{"DEFAULT_IMPORT_PARTITION", "<None>"}});
    ASSERT_TRUE(Connect(*s)) << Tail();
    ASSERT_TRUE(RunOnce(*s)) << Tail();
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmDelete u1", "srmDelete u2", "srmDelete u3 O'Neil"}));
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP2", "SEP3", "SEP4"}));
    EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(), [](const std::string& w) {
        return w.rfind("MEDIUM \"DVNUPTidyupZod.Reject\",\"New Device List is empty\",\"CurrentListCount:4\"", 0) == 0;
    })) << ::testing::PrintToString(warnings_);
}

TEST_F(ZelkSourceRun, AHostileRuleIsDisabledAndItsContactsKept)
{
    header_->RuleHeaders.FindObject("RUL000001")->RuleItems.ClearObjects();
    AddItem(*header_, "RUL000001", "department = 'staff' or 1", "=", "1");
    auto s = MakeSource({{"DEFAULT_IMPORT_PARTITION", "<None>"}});
    ASSERT_TRUE(Connect(*s)) << Tail();
    ASSERT_TRUE(RunOnce(*s)) << Tail();
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    // The contacts of the disabled rule are neither checked nor removed;
    // only the engine's own check, made before any query, removes the
    // external contact held under an internal rule.
    EXPECT_EQ(sent_, std::vector<std::string>{"srmDelete u3 O'Neil"});
    EXPECT_TRUE(HasTrace("\"ApplyZelkRule\",\"Rule Disabled!\",\"RUR:RUL000001\""));
    EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(), [](const std::string& w) {
        return w.rfind("MEDIUM \"ApplyRule.Reject\",\"Rule is Disabled\",\"Invalid Property_Name:", 0) == 0;
    })) << ::testing::PrintToString(warnings_);
    EXPECT_EQ(daemon_->State().Text("sql").find("or 1"), std::string::npos);
}

TEST_F(ZelkSourceRun, ReadTimeOutsAreRepeatedUpToTheLimit)
{
    auto s = MakeSource({{"SEARCH_TIMEOUT", kShortSearchTimeout},
                         {"SEARCH_MAX_RETRIES", "2"},
                         {"SEARCH_RETRY_DELAY", "5000"},
                         {"DEFAULT_IMPORT_PARTITION", "<None>"}});
    ASSERT_TRUE(Connect(*s)) << Tail();
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=delay", kLongerDelay}));
    s->AddTimerEvent(mteStartSynch, nullptr, owner_.FakeClock.Now());
    ASSERT_TRUE(RunUntil(*s, [&] { return s->SS != ssConnected; })) << Tail();
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
    // The user's devices are asked for three times: two repeats, then the
    // run ends and the session is rebuilt.
    const std::vector<std::string> expected{
        "FetchDVNProfileDevices.Error: ErrorDesc:Read Timeout",
        "FetchDVNProfileDevices.Error: Search Retry:0",
        "FetchDVNProfileDevices.Error: ErrorDesc:Read Timeout",
        "FetchDVNProfileDevices.Error: Search Retry:1",
        "FetchDVNProfileDevices.Error: ErrorDesc:Read Timeout",
        "FetchDVNProfileDevices.Error: The Limit of Search Max Retries is exceded, QuarnUlmetra is going to rebuild "
        "the session with Directory Server."};
    EXPECT_EQ(exceptions_, expected);
    EXPECT_EQ(s->SynchCompletionStatus, scsSourceFailure);
    EXPECT_EQ(sent_, std::vector<std::string>{});
}

TEST_F(ZelkSourceRun, WithoutTheUsersPbxIdNoAssociationIsWritten)
{
    // The Windows build's login does not learn the user's PBX id.
    ASSERT_EQ(0, daemon_->Command({"platform", "name=WINDOWS"}));
    owner_.Platform = "WINDOWS";
    auto s = MakeSource({{"DEFAULT_IMPORT_PARTITION", "<None>"}});
    ASSERT_TRUE(Connect(*s)) << Tail();
    ASSERT_TRUE(s->Client().DVNProfileId().empty());
    ASSERT_TRUE(RunOnce(*s)) << Tail();
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmUpdate u1", "srmUpdate u2", "srmDelete u3 O'Neil", "srmNew uNew1"}));
    EXPECT_EQ(daemon_->State().Text("received").find("executeSQLUpdate"), std::string::npos);
    EXPECT_TRUE(HasTrace("\"PBX User Profile is not known\",\"DevPkId:d5\""));
    EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(), [](const std::string& w) {
        return w.rfind("MEDIUM \"DVNUPTidyupZod.Reject\",\"PBX User Profile is not known\"", 0) == 0;
    })) << ::testing::PrintToString(warnings_);
    ASSERT_EQ(0, daemon_->Command({"platform", "name=LINUX"}));
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP2", "SEP3", "SEP4"}));
}

// A rule's query that times out, called as the dispatcher calls it.
TEST_F(ZelkSourceRun, ATimedOutQueryIsRepeatedThenEndsTheRun)
{
    auto s = MakeSource(
        {{"SEARCH_TIMEOUT", kShortSearchTimeout}, {"SEARCH_MAX_RETRIES", "1"}, {"SEARCH_RETRY_DELAY", "5000"}});
    ASSERT_TRUE(Connect(*s)) << Tail();
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=delay", kLongerDelay}));
    s->ESP = espImportExternalDirectory;
    auto e = s->NewEvent(mteSynchMode);
    e->REventSubType = tesApplyRule;
    e->EventData1 = s->UserRules.First();
    s->ProcessSynchMode(*e);
    auto retry = owner_.Timers.PopDue(common::IncMilliSeconds(owner_.FakeClock.Now(), 60000));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(owner_.Timers.Count(), 0);
    EXPECT_EQ(retry->REventSubType, tesApplyRule);
    EXPECT_EQ(retry->EventData1, s->UserRules.First());
    EXPECT_EQ(retry->Tag, 1);
    EXPECT_EQ(retry->Reason, 9600);
    EXPECT_GE(retry->REventTDS, common::IncMilliSeconds(owner_.FakeClock.Now(), 5000));
    s->ProcessSynchMode(*retry);
    auto end = owner_.Timers.PopDue(common::IncMilliSeconds(owner_.FakeClock.Now(), 60000));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->REventType, mteEndSynch);
    EXPECT_EQ(end->REventSubType, tesServerDown);
    EXPECT_EQ(end->SynchCompletionStatus, scsSourceFailure);
    const std::vector<std::string> expected{
        "ProcessSynchMode.Error: ErrorDesc:Read Timeout", "ProcessSynchMode.Error: Search Retry:0",
        "ProcessSynchMode.Error: ErrorDesc:Read Timeout",
        "ProcessSynchMode.Error: The Limit of Search Max Retries is exceded, QuarnUlmetra is going to rebuild the "
        "session with Directory Server."};
    EXPECT_EQ(exceptions_, expected);
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
}

// The association step of one compared record, called as the dispatcher
// calls it, with the record the event carries.
TEST_F(ZelkSourceRun, AssociatesEachNeededDeviceOnceAndHandsTheRecordOn)
{
    auto s = MakeSource({{"SEARCH_TIMEOUT", kShortSearchTimeout},
                         {"SEARCH_MAX_RETRIES", "1"},
                         {"SEARCH_RETRY_DELAY", "5000"},
                         {"DEFAULT_IMPORT_PARTITION", "<None>"}});
    ASSERT_TRUE(Connect(*s)) << Tail();
    auto step = [&](const std::string& extension) {
        auto e = s->NewEvent(mteSynchMode);
        e->REventSubType = tesExtensionAssociationtoUserProfile;
        e->REventPSubType = tesFindRecord;
        auto record = std::make_unique<TSynchRecord>(s.get(), srtSourceToDest);
        record->SynchMode = srmNew;
        record->NewExtension = extension;
        e->Carry(std::move(record));
        s->ExtAssToDVNProfileDP(*e);
        auto next = owner_.Timers.PopDue(common::IncMilliSeconds(owner_.FakeClock.Now(), 60000));
        EXPECT_EQ(owner_.Timers.Count(), 0);
        // The record travels on: the step's own event gives it up.
        EXPECT_EQ(e->SynchRecord, nullptr);
        EXPECT_EQ(e->HeldRecord, nullptr);
        return next;
    };
    // Two contacts on one line: the first associates it, the second finds it
    // in the new list.
    auto next = step("2003");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->REventSubType, tesDestroySynchRecord);
    EXPECT_EQ(next->REventPSubType, tesFindRecord);
    ASSERT_NE(next->HeldRecord, nullptr);
    EXPECT_EQ(next->SynchRecord, next->HeldRecord.get());
    next = step("2003");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(HasTrace("\"Match Found in New List\",\"DevPkId:d5\""));
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP2", "SEP3", "SEP4", "SEP5"}));

    // A read time-out repeats the step with its record; past the limit the
    // record is closed and the run ends with it.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=delay", kLongerDelay}));
    next = step("2002");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->REventSubType, tesExtensionAssociationtoUserProfile);
    EXPECT_EQ(next->Tag, 1);
    EXPECT_EQ(next->Reason, 9600);
    EXPECT_GE(next->REventTDS, common::IncMilliSeconds(owner_.FakeClock.Now(), 5000));
    ASSERT_NE(next->HeldRecord, nullptr);
    exceptions_.clear();
    s->ExtAssToDVNProfileDP(*next);
    auto last = owner_.Timers.PopDue(common::IncMilliSeconds(owner_.FakeClock.Now(), 60000));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->REventSubType, tesDestroySynchRecord);
    EXPECT_EQ(last->REventPType, mteEndSynch);
    EXPECT_EQ(last->REventPSubType, tesServerDown);
    EXPECT_EQ(last->SynchCompletionStatus, scsSourceFailure);
    EXPECT_NE(last->HeldRecord, nullptr);
    EXPECT_EQ(exceptions_, (std::vector<std::string>{
                               "ExtAssToDVNProfileDP.Error: The Limit of Search Max Retries is exceded, QuarnUlmetra "
                               "is going to rebuild the session with Directory Server."}));
    // Any other error ends the same way.
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=soapfault", "code=5007", "message=busy", "status=200"}));
    next = step("2002");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->REventPType, mteEndSynch);
    EXPECT_EQ(next->Reason, 9400);
    ASSERT_EQ(0, daemon_->Command({"fault", "kind=none"}));
}

TEST_F(ZelkSourceRun, AFailedLoginIsRetriedWithoutAnErrorLine)
{
    password_ = "not the password";
    auto s = MakeSource();
    ASSERT_TRUE(RunUntil(*s, [&] { return s->ConnRetCnt >= 1; })) << Tail();
    EXPECT_NE(s->SS, ssConnected);
    EXPECT_EQ(sessionEvents_, 0);
    EXPECT_FALSE(HasTrace(password_));
    EXPECT_FALSE(HasTrace(common::EncodeText(password_, common::kPasswordScrambleKey)));
}

}  // namespace
}  // namespace dirsync
