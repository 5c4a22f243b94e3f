// Contacts imported by the directory service reach the console. On the demo
// folder, scripts/run-dirsync.sh --demo-ldap imports the staff of its slapd
// (alice Archer at 2101, bob Baker at 2102) while the server is stopped; the
// server started afterwards lists them in the operator's directory with their
// extensions and a search by last name finds one; with the contact source
// "DIRECT" the console's database search finds the contact by name and by
// its sound. On PostgreSQL the service, run on its own, writes the same
// contacts and the database search finds them by sound too.
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "dirsync/service/tests/ImportSourceRows.h"

#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TRegistryObject.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

using TRows = std::vector<std::vector<std::string>>;
using TNamedNumbers = std::set<std::pair<std::string, std::string>>;

// The staff as the directory holds them: their unique ID, extension and
// directory group once imported.
const TRows kImported = {{"alice", "2101", "DGP000901"}, {"bob", "2102", "DGP000901"}};

class ConsoleDirectoryImportEndToEndTest : public TConsoleProcessFixture {
protected:
    // The rows of a select on the configuration database that `fill` names;
    // none when it cannot be read (a writer holds it).
    static TRows ConfigurationRows(const std::function<void(common::TSQLDatabaseItem&)>& fill, const std::string& sql)
    {
        TICDDatabases databases;
        fill(*databases.StaticDatabase);
        databases.StaticDatabase->Disabled = false;
        if (databases.ConnectStaticDatabase() != 0) return {};
        TRows rows;
        {
            common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL(sql, code, 1, "test");
            for (; code == 0 && !c.Query.Eof(); c.Query.Next()) {
                rows.emplace_back();
                for (int i = 0; i < c.Query.FieldCount(); ++i) rows.back().push_back(c.Query.Fields(i).AsString());
            }
            c.Query.Close();
        }
        databases.DisconnectDatabases(false);
        return rows;
    }
    static constexpr const char* kImportedSQL =
        "select h.Source_Unique_ID, n.Device_Number, g.Directory_Group_Unique_Ref from Contact_Header h "
        "left join Contact_Numbers n on n.Contact_Unique_Ref = h.Contact_Unique_Ref "
        "left join Directory_Group_Numbers g on g.Contact_Unique_Ref = h.Contact_Unique_Ref "
        "where h.Source_Unique_Ref = '%s' order by h.Source_Unique_ID";
    static std::string ImportedSQL(const std::string& source)
    {
        std::string sql = kImportedSQL;
        sql.replace(sql.find("%s"), 2, source);
        return sql;
    }
    // Waits until the configuration database holds the staff imported.
    static bool WaitForImport(const std::function<void(common::TSQLDatabaseItem&)>& fill, const std::string& source,
                              TRows& rows)
    {
        for (const auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
            rows = ConfigurationRows(fill, ImportedSQL(source));
            if (rows == kImported) return true;
        }
        return false;
    }
    std::function<void(common::TSQLDatabaseItem&)> DemoSQLite() const
    {
        const std::string file = (folder_.Path() / "config.db").string();
        return [file](common::TSQLDatabaseItem& item) { common::testing::FillSQLite(item, file); };
    }

    // The notifications the directory service sent are not the server's.
    void ForgetNotifications()
    {
        Notifications();
        notes_.clear();
    }

    // scripts/run-dirsync.sh --demo-ldap on the demo folder, with the
    // programs of this build, until its source has imported the staff; then
    // stopped as SIGTERM stops it.
    void ImportWithTheDemoScript()
    {
        // The service's administration port: one of the test's own.
        SetScriptPort("LDAP Synchronize Server\\Defaults", common::testsupport::FreeLoopbackPort());
        const std::filesystem::path runner = folder_.Path() / "import.sh";
        WriteText(runner, std::string("exec bash '") + BRENVO_SOURCE_DIR + "/scripts/run-dirsync.sh' --demo-ldap\n");
        const size_t environment = extraEnv_.size();
        extraEnv_.push_back("BRENVO_RUN_PREBUILT=1");
        extraEnv_.push_back(std::string("BRENVO_RUN_BUILD=") + BRENVO_BUILD_DIR);
        stderrFile_ = (folder_.Path() / "run-dirsync.err").string();
        pid_t script = -1;
        ASSERT_EQ(Spawn("/bin/bash", script, runner.c_str()), 0);
        extraEnv_.resize(environment);
        TRows rows;
        const bool imported = WaitForImport(DemoSQLite(), "SRC000905", rows);
        ::kill(script, SIGTERM);
        int status = 0;
        bool ended = false;
        for (const auto until = Clock::now() + std::chrono::seconds(120); !ended && Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            ended = ::waitpid(script, &status, WNOHANG) == script;
        EXPECT_TRUE(ended && WIFEXITED(status)) << Stderr();
        ASSERT_TRUE(imported) << ::testing::PrintToString(rows) << Stderr()
                              << ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log").substr(0, 20000);
        UseProgramsStderr();
        ForgetNotifications();
    }

    // Every entry of the internal directory as the operator reads it: name
    // and number.
    TNamedNumbers Entries()
    {
        console::TDirectoryListModel& internal = *form_->DirectoryPanels()->Internal().Model;
        TNamedNumbers entries;
        for (int row = 0; row < internal.rowCount(); ++row)
            if (internal.Row(row)) entries.insert({internal.Row(row)->GetFullName(), internal.Row(row)->Number});
        return entries;
    }

    // The names the database search lists for `text` in the last name's
    // field, once they are `expected` (or what it lists when they do not
    // come).
    std::set<std::string> DatabaseSearch(const std::string& text, const std::set<std::string>& expected)
    {
        console::TDirectoryPanels* panels = form_->DirectoryPanels();
        int field = -1;
        console::TFilterAlignEdit* edit = InternalSearchField(form_->Context().Texts.strLAST_NAME_TEXT, field);
        EXPECT_NE(edit, nullptr);
        if (!edit) return {};
        EXPECT_TRUE(Pump([&] { return edit->isEnabled(); }));
        edit->setText(QString::fromStdString(text));
        panels->PerformSearch(field + 1);
        console::TDirectoryListModel& internal = *panels->Internal().Model;
        std::set<std::string> names;
        Pump([&] {
            names.clear();
            for (int row = 0; row < internal.rowCount(); ++row)
                if (internal.Row(row)) names.insert(internal.Row(row)->GetFullName());
            return internal.Shown().Filter && names == expected;
        }, 30);
        return names;
    }
};

TEST_F(ConsoleDirectoryImportEndToEndTest, TheDemoImportIsListedAndFoundInTheDirectoryAndInTheDatabase)
{
    uint16_t clientPort = 0;
    const std::string password = PrepareScriptDemo(clientPort);
    ASSERT_FALSE(password.empty());
    ASSERT_NO_FATAL_FAILURE(ImportWithTheDemoScript());

    // The server started after the import loads the contacts; the operator
    // logs on afresh.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(RunAsTheScriptStartsIt());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(""));
    console::TConsoleForm* form = form_.get();
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    ASSERT_NO_FATAL_FAILURE(LogOn("2003", password));
    ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
    console::TDirectoryListModel& internal = *panels->Internal().Model;
    const TNamedNumbers listed = {{"Agent One", "2001"}, {"Agent Two", "2002"}, {"Operator", "2003"},
                                  {"Archer", "2101"},    {"Baker", "2102"}};
    EXPECT_TRUE(Pump([&] { return Entries() == listed && panels->SearchThread(); }, 30))
        << ::testing::PrintToString(Entries());

    // The last name typed into its search field finds the one contact.
    int field = -1;
    console::TFilterAlignEdit* edit = InternalSearchField(form->Context().Texts.strLAST_NAME_TEXT, field);
    ASSERT_NE(edit, nullptr);
    edit->setText("Archer");
    emit edit->textEdited(edit->text());
    if (form->Context().G_Operator_Registry->EnterKeyBeginsSearching) {
        edit->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(edit, &enter);
    }
    EXPECT_TRUE(Pump([&] { return internal.Shown().Filter && Entries() == TNamedNumbers{{"Archer", "2101"}}; }))
        << ::testing::PrintToString(Entries());

    // Logged on again with the contact source "DIRECT": the database search
    // finds the contact by its name and by its sound.
    form->FileLogoutAction->trigger();
    ASSERT_TRUE(Pump([&] { return !link_->Connected() && form->FileLoginAction->isEnabled(); }));
    form->Context().G_Operator_Registry->ContactSourceType = "DIRECT";
    form->Context().G_Operator_Registry->UsePhoneticSearching = true;
    ASSERT_NO_FATAL_FAILURE(LogOn("2003", password));
    ASSERT_NO_FATAL_FAILURE(ConnectTheDatabaseSearch());
    const std::set<std::string> archer{"Archer"}, baker{"Baker"};
    EXPECT_EQ(DatabaseSearch("Archer", archer), archer);
    EXPECT_EQ(DatabaseSearch("Arsher", archer), archer);
    EXPECT_EQ(DatabaseSearch("Bakker", baker), baker);

    StopServerProcess();
}

TEST_F(ConsoleDirectoryImportEndToEndTest, AnImportOnPostgreSQLIsFoundByTheDatabaseSearchBySound)
{
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    const common::testing::TLdapTestServer ldap = common::testing::TLdapTestServer::FromEnvironment();
    ASSERT_TRUE(ldap.Valid()) << ldap.Error;
    common::testing::TLdifSubtree people(
        ldap,
        "dn: uid=alice,{root}\nobjectClass: inetOrgPerson\nuid: alice\ncn: Alice Archer\nsn: Archer\n"
        "telephoneNumber: 2101\nemployeeType: staff\n\n"
        "dn: uid=bob,{root}\nobjectClass: inetOrgPerson\nuid: bob\ncn: Bob Baker\nsn: Baker\n"
        "telephoneNumber: 2102\nemployeeType: staff\n\n"
        "dn: uid=carol,{root}\nobjectClass: inetOrgPerson\nuid: carol\ncn: Carol Cooper\nsn: Cooper\n"
        "telephoneNumber: 2103\nemployeeType: guest\n");
    const auto entry = [](const common::testing::TPgTestDatabase& database) {
        return "\"Status\"=\"Open\"\n\"Driver\"=\"" + std::string(common::testing::kPostgreSQLDriver) +
               "\"\n\"Server\"=\"" + database.Server().ServerName() + "\"\n\"Database\"=\"" + database.Name() +
               "\"\n\"Login\"=\"postgres\"\n\"Password\"=\"\"\n";
    };
    // Both programs on the two databases; the service writes them itself
    // ("OFFLINE") and has no server link.
    const std::string key = "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\";
    WriteText(folder_.Path() / "registry.reg",
              ReadText(folder_.Path() / "registry.reg") + key + "Configuration Database]\n" + entry(configuration) +
                  key + "Logging Database]\n" + entry(logging) + key + "LDAP Synchronize Server\\Defaults]\n" +
                  "\"Server Port No.\"=dword:" + Hex(common::testsupport::FreeLoopbackPort()) +
                  "\n\"Synchronization Mode\"=\"OFFLINE\"\n" + key + "LDAP Synchronize Server\\Runtime Logging]\n" +
                  "\"Logging File Name\"=\"" + (folder_.Path() / "Trace").string() +
                  "\\\\ulmetra.log\"\n\"Management Level\"=dword:00000001\n");
    const uint16_t clientPort = PrepareDemo(kDemoTelephones);
    ASSERT_NE(clientPort, 0);
    const auto fill = [&](common::TSQLDatabaseItem& item) {
        common::testing::FillPostgreSQL(item, configuration.Server(), configuration.Name());
    };
    {
        TICDDatabases databases;
        fill(*databases.StaticDatabase);
        databases.StaticDatabase->Disabled = false;
        ASSERT_EQ(databases.ConnectStaticDatabase(), 0);
        common::TSQLDatabaseConnectionItem& c = *databases.ConnectionOf(icddtStatic);
        std::scoped_lock lock(c);
        for (const std::string& sql :
             dirsync::testing::ImportSourceRows("LDAP", "Imported staff",
                                                dirsync::testing::LdapSourceProperties(ldap, people.Root()), "sn",
                                                "telephoneNumber", "employeeType")) {
            int32_t code = 0;
            c.ExecSQL(sql, code, 0, "test");
            ASSERT_EQ(code, 0) << sql;
        }
    }
    stderrFile_ = (folder_.Path() / "ulmetra.err").string();
    ASSERT_EQ(Spawn(ULMETRA_EXECUTABLE, pid_), 0);
    TRows rows;
    const bool imported = WaitForImport(fill, "SRC000904", rows);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0) << Stderr();
    ASSERT_TRUE(imported) << ::testing::PrintToString(rows) << Stderr()
                          << ReadText(folder_.Path() / "Trace" / "ulmetra_0001.log").substr(0, 20000);
    UseProgramsStderr();
    ForgetNotifications();

    ASSERT_NO_FATAL_FAILURE(StartServer());
    SetEnvironment("BRENVO_HOME", folder_.Path().string());
    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
    form_->Context().G_Operator_Registry->ContactSourceType = "DIRECT";
    form_->Context().G_Operator_Registry->UsePhoneticSearching = true;
    ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
    ASSERT_NO_FATAL_FAILURE(ConnectTheDatabaseSearch());
    EXPECT_EQ(form_->LocalEnvironment()->DatabaseDetails.Text("Database"), configuration.Name());
    const std::set<std::string> archer{"Archer"}, baker{"Baker"};
    EXPECT_EQ(DatabaseSearch("Arsher", archer), archer);
    EXPECT_EQ(DatabaseSearch("Bakker", baker), baker);

    StopServerProcess();
}

}  // namespace
