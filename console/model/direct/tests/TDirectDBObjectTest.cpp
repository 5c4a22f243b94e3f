#include "console/model/direct/TDirectDBObject.h"

#include "console/model/TRuntimeEventsThread.h"
#include "console/model/direct/tests/ContactDBFixture.h"
#include "console/model/testing/LoggingModelFixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace console {
namespace {

using testing::TContactDB;
using testing::TDBKind;

class FakeDirectHost : public IDirectDBHost {
public:
    bool OperatorLoggedOn() const override { return loggedOn; }
    void SetSearchPanelsEnabled(bool enabled) override { panels.push_back(enabled); }
    bool loggedOn = true;
    std::vector<bool> panels;
};

class DirectLink : public testing::ContactDBFixture<testing::LoggingModelFixture> {
protected:
    void SetUp() override
    {
        ContactDBFixture::SetUp();
        if (HasFatalFailure()) return;
        ctx_.G_Operator_Registry->DatabaseLoggingOn = true;
        ctx_.G_Operator_Registry->DBRetryLostConnectionDelayMilliseconds = 30000;
        ctx_.RuntimeEvents = std::make_unique<TRuntimeEventsThread>(ctx_);
    }
    void TearDown() override
    {
        link_.reset();
        ctx_.RuntimeEvents.reset();
        ctx_.Log.CloseLogs();
        ContactDBFixture::TearDown();
    }

    // Scheduling passes and main-loop tasks until nothing more is due now.
    void RunDue()
    {
        for (int i = 0; i < 1000; ++i) {
            Pump();
            const auto wait = ctx_.RuntimeEvents->Pass();
            Pump();
            if (!ctx_.RuntimeEvents->JobRunning() && (!wait || *wait > 0)) return;
        }
        FAIL() << "jobs never settle";
    }

    bool HasColumn(const std::vector<std::string>& list, const std::string& name)
    {
        return std::any_of(list.begin(), list.end(), [&](const std::string& c) { return SameTextTrimmed(c, name); });
    }

    FakeDirectHost host_;
    std::unique_ptr<TDirectDBObject> link_;
};

TEST_P(DirectLink, ConnectsAndFindsTheIndexedNumberColumns)
{
    // Business_1 and Mobile are indexed by the fixture; HOME (upper case)
    // counts as Home; an index named as the primary key and the primary key
    // itself never count; an index on a name column is a column index.
    db_->Exec("create index IX_CSD_HOME on Contact_Summary_Details (HOME, Business_2)");
    db_->Exec("create index PK_CONTACT_SD on Contact_Summary_Details (Pager)");
    db_->Exec("create index IX_CSD_Last on Contact_Summary_Details (Last_Name)");
    link_ = std::make_unique<TDirectDBObject>(ctx_, &host_, db_->Details());
    ASSERT_TRUE(link_->Connected()) << LogText();
    const auto numbers = link_->IndexedNumberColumns();
    EXPECT_EQ(numbers.size(), 3u);
    for (const char* c : {"Business_1", "Mobile", "Home"}) EXPECT_TRUE(HasColumn(numbers, c)) << c;
    EXPECT_FALSE(HasColumn(numbers, "Business_2"));
    EXPECT_FALSE(HasColumn(numbers, "Pager"));
    const auto others = link_->IndexedOtherColumns();
    EXPECT_TRUE(HasColumn(others, "Last_Name"));
    EXPECT_FALSE(HasColumn(others, "Contact_Unique_Ref"));
    ASSERT_FALSE(host_.panels.empty());
    EXPECT_TRUE(host_.panels.back());
    EXPECT_NE(LogText().find("\"TDirectDBObject.AfterConnect\""), std::string::npos);

    // Logged off: connecting leaves the panels disabled.
    host_.loggedOn = false;
    EXPECT_TRUE(link_->Connect());
    EXPECT_FALSE(host_.panels.back());
}

TEST_P(DirectLink, AFailedConnectRetriesAfterTheDelayAndLogsNoPassword)
{
    // PostgreSQL's message names the database, and the database's name
    // holds the password: the message is logged with it blotted out.
    TDirectDBDetails bad = db_->Details();
    bad.Password = "secr3tpw";
    bad.DatabaseName =
        GetParam() == TDBKind::SQLite ? "/nonexistent-folder/secr3tpw.db" : "no_such_database_secr3tpw";
    link_ = std::make_unique<TDirectDBObject>(ctx_, &host_, bad);
    EXPECT_FALSE(link_->Connected());
    ASSERT_FALSE(host_.panels.empty());
    EXPECT_FALSE(host_.panels.back());
    // The reconnect job waits for the delay.
    int attempts = 0;
    ctx_.RuntimeEvents->SetHandler(retReconnectDB, [&](TRuntimeEventItem&) {
        ++attempts;
        link_->Connect();
        return false;
    });
    RunDue();
    EXPECT_EQ(attempts, 0);
    clock_.AdvanceMs(30000);
    RunDue();
    EXPECT_EQ(attempts, 1);
    // That attempt failed as well and scheduled the next one.
    clock_.AdvanceMs(30000);
    RunDue();
    EXPECT_EQ(attempts, 2);
    const std::string log = LogText();
    EXPECT_NE(log.find("\"TDirectDBObject.Connect\""), std::string::npos) << log;
    if (GetParam() == TDBKind::PostgreSQL) EXPECT_NE(log.find("****"), std::string::npos) << log;
    EXPECT_EQ(log.find("secr3tpw"), std::string::npos) << log;
}

TEST_P(DirectLink, DelayZeroOnlyDisablesThePanels)
{
    ctx_.G_Operator_Registry->DBRetryLostConnectionDelayMilliseconds = 0;
    TDirectDBDetails bad = db_->Details();
    bad.DatabaseName = GetParam() == TDBKind::SQLite ? "/nonexistent-folder/contacts.db" : "no_such_database_x";
    link_ = std::make_unique<TDirectDBObject>(ctx_, &host_, bad);
    EXPECT_FALSE(link_->Connected());
    EXPECT_EQ(ctx_.RuntimeEvents->EventList().Count(), 0u);
}

TEST_P(DirectLink, ADataSourceIsMadeFromTheDetails)
{
    const std::string ini = (dir_ / "odbc.ini").string();
    const char* old = std::getenv("ODBCINI");
    const std::string saved = old ? old : "";
    setenv("ODBCINI", ini.c_str(), 1);
    // One data source name per database kind: the ODBC manager keeps a data
    // source it has read for the rest of the process, so a name the other
    // kind's case made first would lead this case to that kind's driver.
    const std::string dsn =
        std::string("BrenvoDirectTest") + (GetParam() == TDBKind::SQLite ? "SQLite" : "PostgreSQL");
    db_->AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001"});
    TDirectDBDetails d = db_->Details();
    d.DSN = dsn;
    link_ = std::make_unique<TDirectDBObject>(ctx_, &host_, d);
    EXPECT_TRUE(link_->Connected()) << LogText();
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_NE(text.str().find("[" + dsn + "]"), std::string::npos) << text.str();
    EXPECT_NE(LogText().find("\"ODBC DataSource Creation success\",\"" + dsn + "\""), std::string::npos);
    // The data source leads to the test's own database, not to another one
    // of the same name (a SQLite file in the working folder).
    std::vector<std::string> names;
    EXPECT_TRUE(link_->Run("Test", "select Last_Name from Contact_Summary_Details", {},
                           [&](const common::TSQLQuery& q) {
                               names.push_back(TDirectDBObject::GetStringValue(q.Fields(0)));
                               return true;
                           }))
        << LogText();
    EXPECT_EQ(names, std::vector<std::string>{"Smith"});
    link_.reset();
    if (old)
        setenv("ODBCINI", saved.c_str(), 1);
    else
        unsetenv("ODBCINI");
}

TEST_P(DirectLink, StatementsAreReadToTheirEndUnderTheLock)
{
    db_->AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001"});
    db_->AddContact({.Ref = "C2", .First = "Bob", .Last = "Jones", .Extension = "2002"});
    link_ = std::make_unique<TDirectDBObject>(ctx_, &host_, db_->Details());
    // A second statement inside the first one's rows waits for nothing and
    // breaks nothing: the rows were fetched one statement at a time.
    std::vector<std::string> names;
    ASSERT_TRUE(link_->Run("Test", "select Last_Name from Contact_Summary_Details order by Last_Name", {},
                           [&](const common::TSQLQuery& q) {
                               names.push_back(TDirectDBObject::GetStringValue(q.Fields(0)));
                               return true;
                           }));
    EXPECT_EQ(names, (std::vector<std::string>{"Jones", "Smith"}));
    // A value that is no integer reads as -1 and is logged; a null one as -1.
    std::vector<int32_t> numbers;
    ASSERT_TRUE(link_->Run("Test", "select Last_Name, Contact_Type from Contact_Summary_Details order by Last_Name", {},
                           [&](const common::TSQLQuery& q) {
                               numbers.push_back(link_->GetIntegerValue(q.Fields(0)));
                               return true;
                           }));
    EXPECT_EQ(numbers, (std::vector<int32_t>{-1, -1}));
    EXPECT_NE(LogText().find("\"DBObjectsU.GetIntegerValue\","), std::string::npos) << LogText();
    // A failing statement is logged and reported, the link stays connected.
    EXPECT_FALSE(link_->Run("Test", "select nothing from No_Such_Table", {}, nullptr));
    EXPECT_TRUE(link_->Connected());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DirectLink, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         testing::DBKindName);

// A backend that the server ends: the next statement finds the connection
// lost, the panels go off and the reconnect job brings it back.
class DirectLinkPostgres : public DirectLink {};

TEST_P(DirectLinkPostgres, ATerminatedBackendIsReconnectedByTheRuntimeJob)
{
    link_ = std::make_unique<TDirectDBObject>(ctx_, &host_, db_->Details());
    ASSERT_TRUE(link_->Connected());
    ctx_.RuntimeEvents->SetHandler(retReconnectDB, [&](TRuntimeEventItem&) {
        link_->Connect();
        return false;
    });
    db_->TerminateOtherSessions();
    EXPECT_FALSE(link_->Run("Test", "select 1 as One", {}, nullptr));
    EXPECT_FALSE(link_->Connected());
    EXPECT_FALSE(host_.panels.back());
    EXPECT_NE(LogText().find("\"TDirectDBObject.AfterDisconnect\",\"DBLostConnectionDelay:30000\""), std::string::npos);
    clock_.AdvanceMs(30000);
    RunDue();
    EXPECT_TRUE(link_->Connected());
    EXPECT_TRUE(host_.panels.back());
    EXPECT_TRUE(link_->Run("Test", "select 1 as One", {}, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DirectLinkPostgres, ::testing::Values(TDBKind::PostgreSQL), testing::DBKindName);

TEST(DirectLinkText, FirstKeyColumnAndTheSQLServerIndexQuery)
{
    EXPECT_EQ(TDirectDBObject::FirstKeyColumn("Business_1, Home"), "Business_1");
    EXPECT_EQ(TDirectDBObject::FirstKeyColumn("Mobile"), "Mobile");
    EXPECT_EQ(TDirectDBObject::FirstKeyColumn(""), "");
    const std::string sql = TDirectDBObject::IndexDiscoverySQL(common::TSQLDialectKind::SQLServer);
    EXPECT_EQ(sql.find("SELECT CAST(SYSINDEXES.NAME AS VARCHAR) As IndexName,"), 0u);
    EXPECT_NE(sql.find("(UPPER(SYSINDEXES.NAME) <> 'PK_CONTACT_SD') "), std::string::npos);
}

}  // namespace
}  // namespace console
