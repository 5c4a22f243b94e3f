// A source reading the PBX's own directory over LDAP (kind 4): the test
// slapd as the directory and soapsimd as the PBX. Its PBX client starts
// after the login; a run checks the partition, takes the PBX user's devices,
// validates and imports the directory's entries and replaces the user's
// device list with the collected one.
#include <algorithm>
#include <chrono>

#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/Security.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/tests/ComparisonCases.h"
#include "dirsync/engine/sources/DeviceAssociation.h"
#include "dirsync/engine/sources/TLDAPSource.h"
#include "dirsync/engine/sources/pbx/tests/PbxModel.h"
#include "dirsync/engine/sources/tests/SourceRunRecorders.h"
#include "tools/soapsim/client/TSoapSimDaemon.h"

#include "BrenvoTestPaths.h"

namespace dirsync {
namespace {

using namespace std::chrono_literals;
using testing::kModel;
using testing::kPassword;
using testing::kUser;

// Runs an LDAP directory source of type DVNH from login to finished import, with a real LDAP
// server as the directory and a simulated PBX beside it. SetUp starts both servers and fills the
// configuration and the contacts to compare with, and MakeSource binds a source to them. A test
// queues a timer event and calls RunUntil, which dispatches due events and answers sent requests
// until the test's condition holds. Results are read from the recorder vectors, the source's state
// and the PBX itself. Rules, hunt devices and the PBX password have to be changed before
// MakeSource, which reads or compiles them.
const char* kDirectory =
    "dn: uid=u1,{root}\nobjectClass: inetOrgPerson\nuid: u1\ncn: One\nsn: Smith\nemployeeType: staff\n"
    "telephoneNumber: 2001\n\n"
    "dn: uid=u2,{root}\nobjectClass: inetOrgPerson\nuid: u2\ncn: Two\nsn: Young\nemployeeType: staff\n"
    "telephoneNumber: 2002\n\n"
    "dn: uid=uNew1,{root}\nobjectClass: inetOrgPerson\nuid: uNew1\ncn: New\nsn: Able\nemployeeType: staff\n"
    "telephoneNumber: 2003\n\n"
    "dn: uid=uNoPhone,{root}\nobjectClass: inetOrgPerson\nuid: uNoPhone\ncn: No\nsn: Phone\nemployeeType: staff\n\n"
    "dn: uid=uOther,{root}\nobjectClass: inetOrgPerson\nuid: uOther\ncn: Other\nsn: Other\nemployeeType: guest\n"
    "telephoneNumber: 2004\n";

// Supplies the two PBX settings the source asks its owner for. CAFile stays empty until SetUp has
// started the simulator, which tells where its certificate file is.
class TPbxOwner : public testing::TTestOwner {
public:
    std::string CAFile;
    std::string PbxCAFile() override { return CAFile; }
    std::string PbxPlatform() override { return "LINUX"; }
};

// Member order matters here: db_ takes clock_ and owner_ points to db_, so each is declared after
// what it uses and destroyed before it. The source is a local of the test body and so goes before
// the owner and the vectors it records into.
class DirectoryPbxRun : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so the tests
    // can use directory_, pbx_ and header_ without checking them.
    void SetUp() override
    {
        server_ = common::testing::TLdapTestServer::FromEnvironment();
        ASSERT_TRUE(server_.Valid()) << server_.Error;
        directory_ = std::make_unique<common::testing::TLdifSubtree>(server_, kDirectory);
        pbx_ = std::make_unique<soapsim::TSoapSimDaemon>(SOAPSIMD_PATH, SOAPSIM_CERTS_SCRIPT);
        pbx_->SetModel(kModel);
        std::string error;
        // The simulator is started with kPassword itself, not pbxPassword_, so a test can give the
        // source a wrong password while the PBX keeps the right one.
        ASSERT_TRUE(pbx_->Start(error, "", kUser, kPassword)) << error;

        demo_ = std::make_unique<testing::TDemoDatabases>(folder_.Path(), OBRANTIS_DEMO_SETUP);
        ASSERT_TRUE(demo_->Made());
        demo_->Fill(db_);
        ASSERT_EQ(db_.ConnectStaticDatabase(), 0);
        testing::FillComparisonContacts(db_);
        owner_.DB = &db_;
        owner_.CAFile = pbx_->CaFile();
        testing::FillComparisonConfig(owner_.Config, header_);
        // The type selects the source kind (skDVNH in the first test) and has to be set before
        // MakeSource builds the source from this header.
        header_->Source_Type = "DVNH";
        for (auto [ref, property, table, destination] :
             {std::tuple{"MAP000001", "SN", "CONTACT_ITEMS", "SURNAME"},
              {"MAP000002", "telephoneNumber", "CONTACT_NUMBERS", "INTNL"}}) {
            auto m = std::make_unique<TSourceMapping>();
            m->Source_Property = property;
            m->Destination_Table = table;
            m->Destination_Property = destination;
            header_->Mappings.AddOrReplaceObject(ref, std::move(m));
        }
        // Only RUL000001 can match: its "staff" fits u1, u2, uNew1 and uNoPhone, while uOther is a
        // "guest" and no entry is "nobody". The three rule headers must already be in the
        // configuration, as FindObject's result is used directly.
        for (auto [rule, value] : {std::pair{"RUL000001", "staff"}, {"RUL000002", "nobody"}, {"RUL000003", "nobody"}}) {
            auto item = std::make_unique<TSourceRuleItem>();
            item->Source_Rule_Unique_Ref = rule;
            item->Property_Name = "employeeType";
            item->Rule_Operator = "=";
            item->Property_Value = value;
            header_->RuleHeaders.FindObject(rule)->RuleItems.AddOrReplaceObject("ITEM1", std::move(item));
        }
        // The hunt device by its PBX id, as the server announces it.
        THuntDeviceDetails hunt;
        hunt.DeviceUniqueRef = "HDV000001";
        hunt.DeviceIdentifier = "2500";
        hunt.SyncID = "{D4}";
        owner_.Config.HuntDevices.AddOrAmendDevice(hunt);
    }

    std::unique_ptr<TLDAPSource> MakeSource()
    {
        auto s = std::make_unique<TLDAPSource>(owner_, *header_);
        testing::BindSourceRecorders(*s, owner_, {traces_, exceptions_, sent_, ids_, warnings_});
        TLDAPConfigDetails& d = s->LDAPDetails();
        // The directory's connection (the pass-through settings) ...
        d.HostName = server_.Host;
        d.HostPort = server_.Port;
        d.Platform = 2;
        d.UserDN = server_.AdminDN;
        // Both passwords are stored in encoded form, so the tests can search the trace for the
        // clear text.
        d.Password = common::EncodeText(server_.Password, common::kPasswordScrambleKey);
        d.ProtocolVersion = 3;
        d.BaseDN = directory_->Root();
        d.SearchScope = 2;
        d.ObjectClass = "inetOrgPerson";
        d.UniqueProperty = "uid";
        d.SearchTimeout = 30;
        d.SynchCreate = d.SynchModify = d.SynchDelete = true;
        // No such partition exists in kModel, which has just rp-a. The run has to notice this, and
        // the first test expects the setting to become "<None>".
        d.ImportPartition = "rp-gone";
        // ... and the PBX's.
        d.PbxHost = "127.0.0.1";
        d.PbxPort = pbx_->Port();
        d.PbxUser = kUser;
        d.PbxPassword = common::EncodeText(pbxPassword_, common::kPasswordScrambleKey);
        d.PbxSearchTimeout = 10000;
        s->RecompileSourceRules();
        return s;
    }

    // Device association steps exist only under mteSynchMode, so they are tried first there. A
    // step that DispatchDeviceStep does not know returns false and goes on to the general
    // dispatcher, as do events of other types.
    void Dispatch(TLDAPSource& s, TTimerEventItem& e)
    {
        if (e.REventType == mteSynchMode && testing::DispatchDeviceStep(s, e)) return;
        testing::Dispatch(s, e);
    }

    // Two clocks are at work: events fall due by the owner's fake clock, which moves only when a
    // test advances it, while the 60 s limit is real time. The condition is checked after the due
    // events and open answers are handled, so it sees the state they leave behind.
    bool RunUntil(TLDAPSource& s, const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < limit) {
            while (auto e = owner_.Timers.PopDue(owner_.FakeClock.Now()))
                if (e->Source != nullptr) Dispatch(s, *e);
            // Answers each recorded request once, with code 0. The position is kept between calls:
            // after four requests answered_ is 4, and a later call begins with the fifth.
            for (; answered_ < ids_.size(); ++answered_) testing::Answer(owner_, s, ids_[answered_], 0);
            if (done()) return true;
            loop_.ProcessPending(20);
        }
        return false;
    }

    bool HasTrace(const std::string& text) const { return testing::HasTrace(traces_, text); }

    // Asks the simulator through a separate client with the correct password, so the result shows
    // what the PBX holds and not what the source believes it sent.
    std::vector<std::string> Associated() { return testing::AssociatedDevices(pbx_->CaFile(), pbx_->Port()); }

    std::string Tail() const { return testing::TraceTail(traces_); }

    common::TMessageLoop loop_;
    common::testing::TLdapTestServer server_;
    std::unique_ptr<common::testing::TLdifSubtree> directory_;
    std::unique_ptr<soapsim::TSoapSimDaemon> pbx_;
    std::string pbxPassword_ = kPassword;
    common::testing::TTempProgramFolder folder_;
    std::unique_ptr<testing::TDemoDatabases> demo_;
    common::TFakeClock clock_;
    TICDDatabases db_{clock_, false};
    TPbxOwner owner_;
    TSourceHeader* header_ = nullptr;
    std::vector<std::string> traces_, exceptions_, warnings_, sent_;
    std::vector<int32_t> ids_;
    size_t answered_ = 0;
};

TEST_F(DirectoryPbxRun, ImportsTheDirectoryAndReplacesTheUsersDevices)
{
    auto s = MakeSource();
    ASSERT_EQ(s->SourceKind, skDVNH);
    s->AddTimerEvent(mteInitialize, nullptr, owner_.FakeClock.Now());
    // Being connected is not enough, because the PBX client starts after the directory login; the
    // trace line shows that this second step was reached too.
    ASSERT_TRUE(RunUntil(*s, [&] { return s->SS == ssConnected && HasTrace("\"InitializeZelkSource\""); })) << Tail();
    EXPECT_TRUE(std::any_of(traces_.begin(), traces_.end(), [](const std::string& l) {
        return l.rfind("\"ZelkDriverResponse\",\"RType:mteLogin\"", 0) == 0 &&
               l.find("\"ZelkErrorCode:0\",\"ZelkErrorDesc:SUCCESS\"") != std::string::npos;
    })) << Tail();
    s->AddTimerEvent(mteStartSynch, nullptr, owner_.FakeClock.Now());
    bool started = false;
    ASSERT_TRUE(RunUntil(*s, [&] {
        // The state is essNormal before a run as well as after it. Remembering that essSynchState
        // was seen keeps the wait from ending before the run has begun.
        started = started || s->ESSt == essSynchState;
        return started && s->ESSt == essNormal && owner_.Transactions.Count() == 0;
    })) << Tail();
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    EXPECT_EQ(exceptions_, std::vector<std::string>{}) << Tail();
    EXPECT_EQ(s->LDAPDetails().ImportPartition, "<None>");
    // Entries without a number are not read.
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmUpdate u1", "srmUpdate u2", "srmDelete u3 O'Neil", "srmNew uNew1"}));
    // The list sent at the end: u1's line (already associated), the hunt
    // device (by its PBX id) and uNew1's line; u2 is in no busy-lamp group.
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP4", "SEP5"}));
    EXPECT_TRUE(HasTrace("\"Device Added in New List\",\"DevPkId:d5\""));
    EXPECT_TRUE(HasTrace("\"Match Found by ID\",\"DUR:HDV000001\""));
    // The list changed although no executeSQLUpdate arrived, so the devices were not replaced by
    // direct SQL.
    EXPECT_EQ(pbx_->State().Text("received").find("executeSQLUpdate"), std::string::npos);
    EXPECT_FALSE(HasTrace(kPassword));
    EXPECT_FALSE(HasTrace(server_.Password));
}

TEST_F(DirectoryPbxRun, AnEmptyCollectedListIsNotSent)
{
    // Every rule finds nobody and there is no hunt device: sending the empty
    // list would leave the PBX user without devices.
    for (const char* rule : {"RUL000001", "RUL000002", "RUL000003"})
        header_->RuleHeaders.FindObject(rule)->RuleItems.GetObjectAt(0)->Property_Value = "nobody";
    // With the hunt device left in, SEP4 would still be collected and the list would not be empty.
    owner_.Config.HuntDevices.ClearDevices();
    auto s = MakeSource();
    s->AddTimerEvent(mteInitialize, nullptr, owner_.FakeClock.Now());
    ASSERT_TRUE(RunUntil(*s, [&] { return s->SS == ssConnected && HasTrace("\"InitializeZelkSource\""); })) << Tail();
    s->AddTimerEvent(mteStartSynch, nullptr, owner_.FakeClock.Now());
    bool started = false;
    ASSERT_TRUE(RunUntil(*s, [&] {
        started = started || s->ESSt == essSynchState;
        return started && s->ESSt == essNormal && owner_.Transactions.Count() == 0;
    })) << Tail();
    EXPECT_EQ(s->SynchCompletionStatus, scsSuccess);
    // The three existing contacts are deleted, as no entry passes the rules. uNew1 was never
    // imported, so there is nothing to delete for it.
    EXPECT_EQ(sent_, (std::vector<std::string>{"srmDelete u1", "srmDelete u2", "srmDelete u3 O'Neil"}));
    EXPECT_EQ(pbx_->State().Text("received").find("updateUser"), std::string::npos);
    // These are the four devices kModel gives the user at the start.
    EXPECT_EQ(Associated(), (std::vector<std::string>{"SEP1", "SEP2", "SEP3", "SEP4"}));
    EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(), [](const std::string& w) {
        return w.rfind("MEDIUM \"DVNUPTidyupZod.Reject\",\"New Device List is empty\"", 0) == 0;
    })) << ::testing::PrintToString(warnings_);
}

TEST_F(DirectoryPbxRun, APbxClientThatCannotStartLogsTheSourceOut)
{
    pbxPassword_ = "not the password";
    auto s = MakeSource();
    s->AddTimerEvent(mteInitialize, nullptr, owner_.FakeClock.Now());
    // The source still reaches ssConnected, since that state follows the directory login and not
    // the PBX login. The one timer event left is the pending logout.
    ASSERT_TRUE(RunUntil(*s, [&] { return s->SS == ssConnected && owner_.Timers.Count() == 1; })) << Tail();
    EXPECT_TRUE(HasTrace("\"ZelkDriverResponse\",\"RType:mteLogin\"")) << Tail();
    EXPECT_FALSE(HasTrace("\"ZelkErrorCode:0\""));
    // No run is scheduled; the logout comes 10 s later.
    owner_.FakeClock.AdvanceMs(10000);
    ASSERT_TRUE(RunUntil(*s, [&] { return s->SS == ssDisconnected; })) << Tail();
    EXPECT_TRUE(HasTrace("\"UninitializeZelkSource\""));
    // Even a rejected password must stay out of the trace.
    EXPECT_FALSE(HasTrace(pbxPassword_));
}

}  // namespace
}  // namespace dirsync
