// The LDAP source against the test slapd: session set-up, a whole run
// (validation of the contacts already imported, then the import through the
// rules' filters) over contact tables that the demo setup made, search
// failures and change notifications. Every record is answered as written.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/Security.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"
#include "dirsync/engine/sources/TLDAPSource.h"
#include "dirsync/engine/sources/tests/SourceRunRecorders.h"
#include "tools/ctisim/client/TSimDaemon.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

using namespace std::chrono_literals;
using testing::TTestOwner;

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

const char* kDirectory =
    "dn: uid=u1,{root}\nobjectClass: inetOrgPerson\nuid: u1\ncn: One\nsn: Smith\nemployeeType: staff\n\n"
    "dn: uid=u2,{root}\nobjectClass: inetOrgPerson\nuid: u2\ncn: Two\nsn: Young\nemployeeType: staff\n\n"
    "dn: uid=uNew1,{root}\nobjectClass: inetOrgPerson\nuid: uNew1\ncn: New\nsn: Able\nemployeeType: staff\n\n"
    "dn: cn=No Identity,{root}\nobjectClass: inetOrgPerson\ncn: No Identity\nsn: Blank\nemployeeType: staff\n\n"
    "dn: uid=uOther,{root}\nobjectClass: inetOrgPerson\nuid: uOther\ncn: Other\nsn: Other\nemployeeType: guest\n";

// The contact tables, the source's configuration and a source bound like
// the external server binds it; the directory is the subclass's.
class TLDAPSourceBase : public ::testing::Test {
protected:
    // On SQLite, or on PostgreSQL databases of the test server.
    void Prepare(bool postgres = false)
    {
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
        // The session's debug texts ("DG->") have a switch of their own.
        owner_.Level |= 0x10000u;
        testing::FillComparisonConfig(owner_.Config, header_);
        auto m = std::make_unique<TSourceMapping>();
        m->Source_Property = "SN";
        m->Destination_Table = "CONTACT_ITEMS";
        m->Destination_Property = "SURNAME";
        header_->Mappings.AddOrReplaceObject("MAP000001", std::move(m));
        header_->Source_Type = "LDAP";
        AddItem(*header_, "RUL000001", "employeeType", "=", "staff");
        AddItem(*header_, "RUL000002", "employeeType", "=", "nobody");
        AddItem(*header_, "RUL000003", "employeeType", "=", "nobody");
    }

    std::unique_ptr<TLDAPSource> MakeSource()
    {
        auto s = std::make_unique<TLDAPSource>(owner_, *header_);
        testing::BindSourceRecorders(*s, owner_, {traces_, exceptions_, sent_, ids_, warnings_, &sessionEvents_});
        TLDAPConfigDetails& d = s->LDAPDetails();
        d.HostName = host_;
        d.HostPort = port_;
        d.Platform = 2;
        d.UserDN = userDN_;
        d.Password = common::EncodeText(password_, common::kPasswordScrambleKey);
        d.ProtocolVersion = 3;
        d.BaseDN = baseDN_;
        d.SearchScope = 2;
        d.ObjectClass = "inetOrgPerson";
        d.UniqueProperty = "uid";
        d.SynchCreate = d.SynchModify = d.SynchDelete = true;
        d.SearchTimeout = 30;
        s->RecompileSourceRules();
        return s;
    }

    void Dispatch(TTimerEventItem& e)
    {
        if (e.REventType == mteLDAPChangeEvent)
            e.Source->ProcessNotification(e);
        else
            testing::Dispatch(*e.Source, e);
    }

    // Runs due events, the loop's deliveries and the writer's answers until
    // `done` holds or the generous deadline passes.
    bool RunUntil(TLDAPSource& s, const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            s.ProcessPendingNotificaitons();
            while (auto e = owner_.Timers.PopDue(owner_.FakeClock.Now())) {
                if (e->Source != nullptr) Dispatch(*e);
                s.ProcessPendingNotificaitons();
            }
            for (; answered_ < ids_.size(); ++answered_) testing::Answer(owner_, s, ids_[answered_], 0);
            if (done()) return true;
            loop_.ProcessPending(20);
        }
        return false;
    }

    bool Connect(TLDAPSource& s)
    {
        s.AddTimerEvent(mteInitialize, nullptr, owner_.FakeClock.Now());
        return RunUntil(s, [&] { return s.SS == ssConnected; });
    }

    bool HasTrace(const std::string& text) const { return testing::HasTrace(traces_, text); }

    bool Sent(const std::vector<std::string>& expected) const { return sent_ == expected; }

    common::TMessageLoop loop_;
    std::string host_ = "127.0.0.1", userDN_, password_, baseDN_;
    int32_t port_ = 0;
    std::unique_ptr<common::testing::TPgTestDatabase> configuration_, logging_;
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
    TTestOwner owner_;
    TSourceHeader* header_ = nullptr;
    std::vector<std::string> traces_, exceptions_, warnings_, sent_;
    std::vector<int32_t> ids_;
    size_t answered_ = 0;
    int sessionEvents_ = 0;
};

class LDAPSourceRun : public TLDAPSourceBase {
protected:
    void SetUp() override { Open(false); }
    void Open(bool postgres)
    {
        server_ = common::testing::TLdapTestServer::FromEnvironment();
        ASSERT_TRUE(server_.Valid()) << server_.Error;
        Prepare(postgres);
        directory_ = std::make_unique<common::testing::TLdifSubtree>(server_, kDirectory);
        host_ = server_.Host;
        port_ = server_.Port;
        userDN_ = server_.AdminDN;
        password_ = server_.Password;
        baseDN_ = directory_->Root();
    }

    void ValidateAndImport(int32_t platform);

    common::testing::TLdapTestServer server_;
    std::unique_ptr<common::testing::TLdifSubtree> directory_;
};

class LDAPSourceRunPostgres : public LDAPSourceRun {
protected:
    void SetUp() override { Open(true); }
};

void LDAPSourceRun::ValidateAndImport(int32_t platform)
{
    auto s = MakeSource();
    // Active Directory's path pages the searches.
    s->LDAPDetails().Platform = platform;
    ASSERT_TRUE(Connect(*s)) << ::testing::PrintToString(traces_);
    EXPECT_EQ(sessionEvents_, 1);
    EXPECT_EQ(s->ConnRetCnt, 0);
    auto start = s->NewEvent(mteStartSynch);
    s->AddTimerEvent(mteStartSynch, std::move(start), owner_.FakeClock.Now());
    bool started = false;
    ASSERT_TRUE(RunUntil(*s, [&] {
        started = started || s->ESSt == essSynchState;
        return started && s->ESSt == essNormal && owner_.Transactions.Count() == 0;
    })) << ::testing::PrintToString(traces_);
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(exceptions_, std::vector<std::string>{});
    // The contacts still in the directory are compared (u1 for its duplicate
    // note, u2 for its new surname), the one gone is removed, the new staff
    // entry is added; the guest entry matches no rule.
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmUpdate u1", "srmUpdate u2", "srmDelete u3 O'Neil", "srmNew uNew1"}));
    // The entry without a uid is skipped with a warning.
    EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(), [](const std::string& w) {
        return w.rfind("MEDIUM \"FindLDAPRecord.Reject\",\"Blank Source Record Identification\",\"SRUR:\",\"DN:", 0) == 0;
    })) << ::testing::PrintToString(warnings_);
    // The validation filter of a contact is its rule's filter with its key.
    EXPECT_TRUE(HasTrace("\"FinalQuery:(&(objectclass=inetOrgPerson)(employeeType=staff)(uid=u2))\""));
    // The search path the platform asks for.
    EXPECT_TRUE(HasTrace("\"DG->"));
    EXPECT_EQ(HasTrace("GetADPage: PageSize="), platform == 1);
    EXPECT_EQ(HasTrace("FindIPRecord"), platform == 2);
    // No password in the traces.
    EXPECT_FALSE(HasTrace(server_.Password));
    EXPECT_TRUE(HasTrace("\"Password:****\""));
}

TEST_F(LDAPSourceRun, ValidatesAndImportsTheDirectory) { ValidateAndImport(2); }

TEST_F(LDAPSourceRun, ValidatesAndImportsTheDirectoryOverPagedSearches) { ValidateAndImport(1); }

TEST_F(LDAPSourceRunPostgres, ValidatesAndImportsTheDirectory) { ValidateAndImport(2); }

// The validation compares each contact with the rule its search runs, so a
// contact that lost its directory-group row (a write cut short) gets it
// back: u2 holds none, its rule RUL000001 names DGR000001 (no limit) and
// DGR000002 (whose quota the configuration has filled).
TEST_F(LDAPSourceRun, TheValidationRestoresTheDirectoryGroupRowsOfItsRule)
{
    auto s = MakeSource();
    ASSERT_TRUE(Connect(*s)) << ::testing::PrintToString(traces_);
    std::map<std::string, std::vector<std::string>> groups;  // by source unique ID: "<update> <group> <contact>"
    auto sent = s->OnSynchRecord;
    s->OnSynchRecord = [&, sent](TExternalSource* source, TSynchRecord* record, int32_t id, common::TDateTime at) {
        const std::string suid =
            record->SourceRecord ? record->SourceRecord->UniqueID : record->Dest->Source_Unique_ID.str();
        for (int i = 0; i < record->PendActns.Count(); ++i)
            if (const auto* g = dynamic_cast<const TDirGroupNumberUpdates*>(record->PendActns.Items(i)))
                groups[suid].push_back(Name(g->UpdateType) + " " + g->Directory_Group_Unique_Ref.str() + " " +
                                       g->Contact_Unique_Ref.str());
        sent(source, record, id, at);
    };
    s->AddTimerEvent(mteStartSynch, s->NewEvent(mteStartSynch), owner_.FakeClock.Now());
    bool started = false;
    ASSERT_TRUE(RunUntil(*s, [&] {
        started = started || s->ESSt == essSynchState;
        return started && s->ESSt == essNormal && owner_.Transactions.Count() == 0;
    })) << ::testing::PrintToString(traces_);
    EXPECT_EQ(groups["u2"], (std::vector<std::string>{"utInsert DGR000001 CON000002"}));
    // u1's rows follow the rule as well: the BLF its rule gives, and no
    // group the rule does not name.
    EXPECT_EQ(groups["u1"], (std::vector<std::string>{"utUpdate DGR000001 CON000001", "utDelete DGR000009 CON000001"}));
}

TEST_F(LDAPSourceRun, AFailedBindIsRetriedTenSecondsLater)
{
    password_ = "not the password";
    auto s = MakeSource();
    s->AddTimerEvent(mteInitialize, nullptr, owner_.FakeClock.Now());
    ASSERT_TRUE(RunUntil(*s, [&] { return s->ConnRetCnt == 1; }));
    EXPECT_NE(s->SS, ssConnected);
    EXPECT_EQ(exceptions_, std::vector<std::string>{"ProcessLDAPResult.Error: Login Authentication Failure"});
    // The logout comes 10 s later and raises no session event (there was no
    // login to count down); the next attempt 10 s after that.
    ASSERT_EQ(owner_.Timers.Count(), 1);
    RunUntil(*s, [] { return true; });
    EXPECT_EQ(s->ConnRetCnt, 1);
    owner_.FakeClock.AdvanceMs(10000);
    ASSERT_TRUE(RunUntil(*s, [&] { return s->SS == ssDisconnected && owner_.Timers.Count() == 1; }));
    EXPECT_EQ(sessionEvents_, 0);
    owner_.FakeClock.AdvanceMs(10000);
    ASSERT_TRUE(RunUntil(*s, [&] { return s->ConnRetCnt == 2; }));
    EXPECT_FALSE(HasTrace(password_));
    EXPECT_FALSE(HasTrace(common::EncodeText(password_, common::kPasswordScrambleKey)));
}

TEST_F(LDAPSourceRun, WithoutAnObjectClassTheRunEndsWithoutSearching)
{
    auto s = MakeSource();
    s->LDAPDetails().ObjectClass.clear();
    s->RecompileSourceRules();
    ASSERT_TRUE(Connect(*s));
    s->AddTimerEvent(mteStartSynch, nullptr, owner_.FakeClock.Now());
    bool started = false;
    ASSERT_TRUE(RunUntil(*s, [&] {
        started = started || s->ESSt == essSynchState;
        return started && s->ESSt == essNormal && owner_.Transactions.Count() == 0;
    }));
    // Every contact's check in the directory is skipped (its rule is
    // disabled), every rule finds nothing, and the run ends normally. Only
    // the engine's own check, made before any search, removes the external
    // contact held under an internal rule.
    EXPECT_EQ(sent_, std::vector<std::string>{"srmDelete u3 O'Neil"});
    EXPECT_TRUE(HasTrace("\"FetchContactDetails\",\"Rejected\",\"CUR:CON000003\""));
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_TRUE(HasTrace("\"ProcessSynchMode\",\"No Record Found\",\"Trying next rule\""));
    EXPECT_FALSE(HasTrace("\"ApplyLDAPRule\",\"RuleQuery:(") );
}

// Against ldapsimd, for what slapd does not offer: change notifications and
// searches that time out.
const char* kSimEntries =
    "user dn=cn=admin,dc=sim password=simsecret\n"
    "entry dn=dc=sim objectClass=domain dc=sim\n"
    "entry dn=uid=u1,dc=sim objectClass=inetOrgPerson uid=u1 cn=One sn=Smith employeeType=staff\n"
    "entry dn=uid=u2,dc=sim objectClass=inetOrgPerson uid=u2 cn=Two sn=Young employeeType=staff\n";

class LDAPSourceSim : public TLDAPSourceBase {
protected:
    void SetUp() override
    {
        Prepare();
        char name[] = "/tmp/ldapsim-entries.XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        entryFile_ = name;
        std::ofstream(entryFile_) << kSimEntries;
        daemon_ = std::make_unique<ctisim::TSimDaemon>(LDAPSIMD_PATH, "ldapsim",
                                                        std::vector<std::string>{"--entries", entryFile_});
        std::string error;
        ASSERT_TRUE(daemon_->Start(error)) << error;
        port_ = daemon_->Port();
        userDN_ = "cn=admin,dc=sim";
        password_ = "simsecret";
        baseDN_ = "dc=sim";
    }
    void TearDown() override
    {
        source_.reset();
        daemon_.reset();
        std::filesystem::remove(entryFile_);
    }
    int32_t Push(const std::vector<std::string>& words) { return daemon_->Command(words).Rc; }
    int ChangeSearches() { return std::stoi(daemon_->Command({"state"}).Line.Text("changesearches", "-1")); }

    std::string entryFile_;
    std::unique_ptr<ctisim::TSimDaemon> daemon_;
    std::unique_ptr<TLDAPSource> source_;
};

TEST_F(LDAPSourceSim, ChangesOfKnownContactsAreSynchronised)
{
    source_ = MakeSource();
    TLDAPSource& s = *source_;
    s.LDAPDetails().MonitorNotifications = true;
    ASSERT_TRUE(Connect(s));
    ASSERT_TRUE(RunUntil(s, [&] { return ChangeSearches() == 1; }));

    // While a run is in progress changes wait.
    s.ESSt = essSynchState;
    ASSERT_EQ(Push({"change", "op=modify", "dn=uid=u2,dc=sim", "sn=Zed"}), 0);
    ASSERT_TRUE(RunUntil(s, [&] { return s.PendingNotifications() == 1; }));
    RunUntil(s, [] { return true; });
    EXPECT_EQ(sent_, std::vector<std::string>{});
    s.ESSt = essNormal;
    ASSERT_TRUE(RunUntil(s, [&] { return sent_.size() == 1 && s.ESP == espIdle; }));

    // An entry new to the contact tables is left to the next run; a deleted
    // one removes its contact.
    ASSERT_EQ(Push({"change", "op=add", "dn=uid=u9,dc=sim", "objectClass=inetOrgPerson", "uid=u9", "sn=Nine"}), 0);
    ASSERT_EQ(Push({"change", "op=delete", "dn=uid=u1,dc=sim"}), 0);
    ASSERT_TRUE(RunUntil(s, [&] { return sent_.size() == 2 && s.ESP == espIdle && s.PendingNotifications() == 0; }));
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmUpdate u2", "srmDelete u1"}));
    EXPECT_TRUE(HasTrace("\"ProcessNotification\",\"No Contact\",\"SUID:u9\""));

    // A write-only source ignores the directory's changes (the handler
    // called here as the notification thread calls it).
    common::TQDLRecord change;
    change.FDN = "uid=u2,dc=sim";
    change.FFields = {{"uid", {"u2"}}};
    s.ESSt = essSynchState;  // keeps what is taken in the list
    header_->Source_Data_Access = "W";
    s.LDAPNotifyEvent(common::ET_Modified, 0, change);
    EXPECT_EQ(s.PendingNotifications(), 0u);
    header_->Source_Data_Access = "R";
    s.LDAPNotifyEvent(common::ET_Modified, 0, change);
    EXPECT_EQ(s.PendingNotifications(), 1u);

    // Changes that arrive while the links the mode needs are down are dropped.
    struct LinkCase {
        TSynchronizationMode Mode;
        bool CT, Offline;
        const char* Why;
    };
    for (const LinkCase& c : {LinkCase{smOnline, false, true, "CT Link is Not Active"},
                              LinkCase{smOffline, true, false, "Offline Link is Not Active"},
                              LinkCase{smBoth, false, false, "Offline and CT both Links are Not Active"}}) {
        owner_.Mode = c.Mode;
        owner_.CTLink = c.CT;
        owner_.StaticLink = owner_.DynamicLink = c.Offline;
        s.LDAPNotifyEvent(common::ET_Modified, 0, change);
        s.ProcessPendingNotificaitons();  // writes the handler's lines
        EXPECT_EQ(s.PendingNotifications(), 1u) << c.Why;
        EXPECT_TRUE(HasTrace(std::string("\"LDAPNotifyEvent.Failed\",\"") + c.Why + "\"")) << c.Why;
    }
    owner_.Mode = smOnline;
    owner_.CTLink = owner_.StaticLink = owner_.DynamicLink = true;

    // A run that opens after the notification was queued keeps it from
    // being processed.
    s.ESSt = essNormal;
    s.ProcessPendingNotificaitons();
    ASSERT_EQ(owner_.Timers.Count(), 1);
    s.ESSt = essSynchState;
    s.ESP = espQuarnDirectoryValidation;
    auto queued = owner_.Timers.PopDue(owner_.FakeClock.Now());
    ASSERT_NE(queued, nullptr);
    Dispatch(*queued);
    EXPECT_EQ(s.ESP, espQuarnDirectoryValidation);
    EXPECT_EQ(sent_.size(), 2u);
    s.ESSt = essNormal;
    s.ESP = espIdle;
    EXPECT_EQ(exceptions_, std::vector<std::string>{});
}

TEST_F(LDAPSourceSim, TimedOutSearchesAreRetriedUpToTheLimit)
{
    for (int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        exceptions_.clear();
        source_ = MakeSource();
        TLDAPSource& s = *source_;
        // Active Directory's paged searches time out on the client (ms).
        s.LDAPDetails().Platform = 1;
        s.LDAPDetails().SearchTimeout = 500;
        s.LDAPDetails().SearchMaxRetries = retries;
        s.LDAPDetails().SearchRetryDelay = 500;
        ASSERT_TRUE(Connect(s));
        ASSERT_EQ(Push({"fault", "kind=delay", "ms=3000"}), 0);
        s.AddTimerEvent(mteStartSynch, nullptr, owner_.FakeClock.Now());
        ASSERT_TRUE(RunUntil(s, [&] {
            owner_.FakeClock.AdvanceMs(100);  // the retry delay passes
            return s.SS != ssConnected;
        })) << testing::TraceTail(traces_, 15);
        ASSERT_EQ(Push({"fault", "kind=none"}), 0);
        std::vector<std::string> expected;
        for (int n = 1; n <= retries; ++n)
            expected.push_back("ProcessSynchMode.Error: SearchRetry: " + std::to_string(n) +
                               ", The search was aborted due to exceeding the limit of the client side timeout "
                               "parameter.");
        expected.push_back("ProcessSynchMode.Error: The Limit of Search Max Retries is exceded, QuarnUlmetra is going "
                           "to rebuild the session with Directory Server.");
        EXPECT_EQ(exceptions_, expected);
        EXPECT_EQ(s.SynchCompletionStatus, scsSourceFailure);
        EXPECT_EQ(sent_, std::vector<std::string>{});
        source_.reset();
    }
}

}  // namespace
}  // namespace dirsync
