// The directory service's databases for tests, made the way a real host
// gets them: the server's demo setup creates both schemas in a temporary
// program folder and registry, on SQLite files or on a fresh PostgreSQL
// database; the test then points TICDDatabases at the same databases.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/DemoSetupCache.h"
#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync::testing {

class TDemoDatabases {
public:
    // SQLite files in `folder`.
    TDemoDatabases(const std::filesystem::path& folder, const char* demoSetup) : folder_(folder)
    {
        // Every test's SQLite files are a copy of one run of the setup.
        const std::string registry =
            "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n" +
            Entry(common::testing::kSQLiteDriver, "", "$FOLDER$/config.db") +
            "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n" +
            Entry(common::testing::kSQLiteDriver, "", "$FOLDER$/logging.db");
        std::string error;
        made_ = common::testsupport::ReplaceFileText(
                    folder_ / "registry.reg",
                    "Windows Registry Editor Version 5.00\n\n" +
                        common::testsupport::setupcache::Replaced(registry, "$FOLDER$", folder_.string())) &&
                common::testsupport::CopyOfSetup(demoSetup, {registry, {}, {}, {}, {}}, folder_, error);
        if (!made_) ADD_FAILURE() << "the demo setup failed: " << error;
        common::testing::FillSQLite(static_, (folder / "config.db").string());
        common::testing::FillSQLite(dynamic_, (folder / "logging.db").string());
    }
    // Two fresh databases on the PostgreSQL test server.
    TDemoDatabases(const std::filesystem::path& folder, const char* demoSetup, const common::testing::TPgServer& server,
                   const std::string& configuration, const std::string& logging)
        : folder_(folder)
    {
        Make(demoSetup, Entry(common::testing::kPostgreSQLDriver, server.ServerName(), configuration, "postgres"),
             Entry(common::testing::kPostgreSQLDriver, server.ServerName(), logging, "postgres"));
        common::testing::FillPostgreSQL(static_, server, configuration);
        common::testing::FillPostgreSQL(dynamic_, server, logging);
    }

    bool Made() const { return made_; }
    // Copies the connection values into the databases' two entries, enabled.
    void Fill(TICDDatabases& db) const
    {
        for (auto [from, to] : {std::pair{&static_, &db.StaticDatabase()}, std::pair{&dynamic_, &db.DynamicDatabase()}}) {
            to->DriverName = from->DriverName;
            to->ServerName = from->ServerName;
            to->DatabaseName = from->DatabaseName;
            to->UserName = from->UserName;
            to->Disabled = false;
        }
    }

private:
    static std::string Entry(const std::string& driver, const std::string& server, const std::string& database,
                             const std::string& login = "")
    {
        return "\"Status\"=\"Open\"\n\"Driver\"=\"" + driver + "\"\n\"Server\"=\"" + server + "\"\n\"Database\"=\"" +
               database + "\"\n\"Login\"=\"" + login + "\"\n";
    }
    void Make(const char* demoSetup, const std::string& configuration, const std::string& logging)
    {
        const std::filesystem::path registry = folder_ / "registry.reg";
        std::ofstream(registry, std::ios::binary)
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
            << configuration
            << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
            << logging;
        // The paths are the test's own temporary folder and the build's program.
        const std::string command = "BRENVO_HOME='" + folder_.string() + "' BRENVO_REGISTRY='" + registry.string() +
                                    "' '" + demoSetup + "' > '" + (folder_ / "setup.txt").string() + "' 2>&1";
        made_ = std::system(command.c_str()) == 0;
        if (!made_) {
            std::ifstream in(folder_ / "setup.txt");
            ADD_FAILURE() << "the demo setup failed: " << std::string(std::istreambuf_iterator<char>(in), {});
        }
    }

    std::filesystem::path folder_;
    bool made_ = false;
    common::TKTSQLDatabase list_;
    common::TSQLDatabaseItem& static_ = *list_.Databases.AddDatabase("s");
    common::TSQLDatabaseItem& dynamic_ = *list_.Databases.AddDatabase("d");
};

using TDatabaseCases = std::function<void(TICDDatabases&)>;

// Points a TICDDatabases at the demo databases and runs the cases on it.
inline void RunOnDemo(const TDemoDatabases& demo, const TDatabaseCases& cases)
{
    ASSERT_TRUE(demo.Made());
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    demo.Fill(db);
    cases(db);
}

// The cases on demo databases in SQLite files of a temporary folder.
inline void RunOnDemoSQLite(const char* demoSetup, const TDatabaseCases& cases)
{
    common::testing::TTempProgramFolder folder;
    RunOnDemo(TDemoDatabases(folder.Path(), demoSetup), cases);
}

// The cases on two fresh demo databases on the PostgreSQL test server.
inline void RunOnDemoPostgreSQL(const char* demoSetup, const TDatabaseCases& cases)
{
    common::testing::TPgTestDatabase configuration, logging;
    ASSERT_TRUE(configuration.Valid()) << configuration.Error();
    ASSERT_TRUE(logging.Valid()) << logging.Error();
    common::testing::TTempProgramFolder folder;
    RunOnDemo(TDemoDatabases(folder.Path(), demoSetup, configuration.Server(), configuration.Name(), logging.Name()),
              cases);
}

}  // namespace dirsync::testing
