// The LDAP source against the test slapd: session set-up, a whole run
// (validation of the contacts already imported, then the import through the
// rules' filters) over contact tables that the demo setup made, search
// failures and change notifications. Every record is answered as written.
#include <algorithm>
#include <chrono>

#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/Security.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"
#include "dirsync/engine/sources/TLDAPSource.h"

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

class LDAPSourceRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = common::testing::TLdapTestServer::FromEnvironment();
        ASSERT_TRUE(server_.Valid()) << server_.Error;
        demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP);
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        testing::FillComparisonContacts(db_);
        owner_.DB = &db_;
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
        directory_ = std::make_unique<common::testing::TLdifSubtree>(server_, kDirectory);
    }

    std::unique_ptr<TLDAPSource> MakeSource()
    {
        auto s = std::make_unique<TLDAPSource>(owner_, *header_);
        s->OnSourceTrace = [this](TExternalSource*, const std::string& line) { traces_.push_back(line); };
        s->OnSourceException = [this](TExternalSource*, const std::string& routine, const std::string&,
                                      const std::string& message, const std::string&) {
            exceptions_.push_back(routine + ": " + message);
        };
        s->OnTimerEvent = [this](TExternalSource* src, std::unique_ptr<TTimerEventItem> e) {
            e->Source = src;
            owner_.Timers.Add(std::move(e));
        };
        s->OnTransaction = [this](TExternalSource* src, std::unique_ptr<TTransactionNode> n) {
            n->Source = src;
            owner_.Transactions.Add(std::move(n));
        };
        s->OnSynchRecord = [this](TExternalSource*, TSynchRecord* r, int32_t id, common::TDateTime) {
            sent_.push_back(Name(r->SynchMode) + " " +
                            (r->SourceRecord ? r->SourceRecord->UniqueID : r->Dest->Source_Unique_ID.str()));
            ids_.push_back(id);
        };
        s->OnSourceWarning = [this](TExternalSource*, const std::string& priority, const std::string& text) {
            warnings_.push_back(priority + " " + text);
        };
        s->OnSessionStatus = [this](TExternalSource*) { ++sessionEvents_; };
        TLDAPConfigDetails& d = s->LDAPDetails();
        d.HostName = server_.Host;
        d.HostPort = server_.Port;
        d.Platform = 2;
        d.UserDN = server_.AdminDN;
        d.Password = common::EncodeText(server_.Password, common::kPasswordScrambleKey);
        d.ProtocolVersion = 3;
        d.BaseDN = directory_->Root();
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

    bool HasTrace(const std::string& text) const
    {
        return std::any_of(traces_.begin(), traces_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    common::TMessageLoop loop_;
    common::testing::TLdapTestServer server_;
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
    TTestOwner owner_;
    TSourceHeader* header_ = nullptr;
    std::unique_ptr<common::testing::TLdifSubtree> directory_;
    std::vector<std::string> traces_, exceptions_, warnings_, sent_;
    std::vector<int32_t> ids_;
    size_t answered_ = 0;
    int sessionEvents_ = 0;
};

TEST_F(LDAPSourceRun, ValidatesAndImportsTheDirectory)
{
    auto s = MakeSource();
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
        return w.rfind("MEDIUM FindLDAPRecord.Reject|Blank Source Record Identification", 0) == 0;
    })) << ::testing::PrintToString(warnings_);
    // The validation filter of a contact is its rule's filter with its key.
    EXPECT_TRUE(HasTrace("\"FinalQuery:(&(objectclass=inetOrgPerson)(employeeType=staff)(uid=u2))\""));
    // No password in the traces.
    EXPECT_FALSE(HasTrace(server_.Password));
    EXPECT_TRUE(HasTrace("\"Password:****\""));
}

}  // namespace
}  // namespace dirsync
