// The two SQL databases of a test, made the way a real host gets them: the
// server's demo setup creates both schemas in a temporary program folder and
// registry, on SQLite files or on fresh databases of the PostgreSQL test
// server. The library's settings for them ("CC_CNF_DB_..." and
// "CC_LOG_DB_...") go into the process's settings manager, and a connection
// of the test's own reads and writes rows beside the client.
#pragma once

#include "admin/framework/Coclasses.h"
#include "common/SQLText.h"
#include "common/protocol/Security.h"
#include "common/sql/tests/SQLTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace admin::tests {

enum class TDatabaseKind { SQLite, PostgreSQL };

inline std::string KindName(const ::testing::TestParamInfo<TDatabaseKind>& info)
{
    return info.param == TDatabaseKind::SQLite ? "SQLite" : "PostgreSQL";
}

// The values of one database's registry key.
struct TDatabaseSettings {
    std::string Driver, Server, Database, Login, Password, DataSource;
};

class TOfflineDatabases {
public:
    TOfflineDatabases(TDatabaseKind kind, const std::filesystem::path& folder, const char* demoSetup)
        : folder_(folder)
    {
        if (kind == TDatabaseKind::SQLite) {
            Configuration = {common::testing::kSQLiteDriver, "", (folder / "config.db").string(), "", "", ""};
            Logging = {common::testing::kSQLiteDriver, "", (folder / "logging.db").string(), "", "", ""};
        } else {
            pgConfiguration_ = std::make_unique<common::testing::TPgTestDatabase>();
            pgLogging_ = std::make_unique<common::testing::TPgTestDatabase>();
            if (!pgConfiguration_->Valid() || !pgLogging_->Valid()) {
                ADD_FAILURE() << "no PostgreSQL test database: " << pgConfiguration_->Error();
                return;
            }
            const std::string server = pgConfiguration_->Server().ServerName();
            Configuration = {common::testing::kPostgreSQLDriver, server, pgConfiguration_->Name(), "postgres", "", ""};
            Logging = {common::testing::kPostgreSQLDriver, server, pgLogging_->Name(), "postgres", "", ""};
        }
        made_ = Make(demoSetup);
        if (!made_) return;
        Fill(*static_, Configuration);
        Fill(*dynamic_, Logging);
        made_ = staticConnection_->Connect() == 0;
        if (!made_) ADD_FAILURE() << "the test cannot connect: " << staticConnection_->LastConnectError();
    }

    bool Made() const { return made_; }
    TDatabaseSettings Configuration, Logging;
    common::testing::TPgTestDatabase* PgConfiguration() const { return pgConfiguration_.get(); }

    // A statement on the configuration database; true when it ran.
    bool Exec(const std::string& sql)
    {
        int32_t code = 0;
        staticConnection_->ExecSQL(sql, code, 0, "Test");
        return code == 0;
    }
    // The first column of every row of a select on the configuration database.
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> out;
        int32_t code = 0;
        staticConnection_->FetchSQL(sql, code, 0, "Test");
        if (code != 0) return {"<failed>"};
        for (auto& q = staticConnection_->Query; !q.Eof(); q.Next()) out.push_back(q.Fields(0).AsString());
        staticConnection_->Query.Close();
        return out;
    }
    // An operator row with its password stored scrambled, as the system keeps it.
    bool AddAgent(const std::string& ref, const std::string& type, const std::string& login,
                  const std::string& password, const std::string& fullName)
    {
        return Exec("insert into Agent_Details (Agent_Unique_Ref, Login_Type, Login_Name, Password, Full_Name, "
                    "Permission_Unique, Device_Options) values (" +
                    common::SQLQuoted(ref) + ", " + common::SQLQuoted(type) + ", " + common::SQLQuoted(login) + ", " +
                    common::SQLQuoted(common::EncodeText(password, common::kPasswordScrambleKey)) + ", " +
                    common::SQLQuoted(fullName) + ", 'PGR000101', 'DCUSR')");
    }

    // The library's settings of both databases, the passwords scrambled as
    // the registry holds them.
    static void Apply(IEnvironmentSettingsMgr* settings, const TDatabaseSettings& configuration,
                      const TDatabaseSettings& logging)
    {
        for (auto [prefix, s] : {std::pair{"CC_CNF_DB_", &configuration}, std::pair{"CC_LOG_DB_", &logging}}) {
            const std::pair<const char*, std::string> values[] = {
                {"Status", "Open"},
                {"Driver", s->Driver},
                {"Server", s->Server},
                {"Database", s->Database},
                {"Login", s->Login},
                {"Password", common::EncodeText(s->Password, common::kPasswordScrambleKey)},
                {"ODBC Data Source Name", s->DataSource}};
            for (const auto& [name, value] : values) {
                ReturnCodes rc = FAILURE;
                const std::string key = std::string(prefix) + name;
                settings->AddEnvironmentSetting(key, DataTypes::StringDataType, &rc);
                settings->SetStringEnvSetting(key, value, &rc);
                ASSERT_EQ(rc, SUCCESS) << key;
            }
        }
    }

private:
    static void Fill(common::TSQLDatabaseItem& item, const TDatabaseSettings& s)
    {
        item.DriverName = s.Driver;
        item.ServerName = s.Server;
        item.DatabaseName = s.Database;
        item.UserName = s.Login;
        item.Disabled = false;
    }
    static std::string Entry(const TDatabaseSettings& s)
    {
        return "\"Status\"=\"Open\"\n\"Driver\"=\"" + s.Driver + "\"\n\"Server\"=\"" + s.Server +
               "\"\n\"Database\"=\"" + s.Database + "\"\n\"Login\"=\"" + s.Login + "\"\n";
    }
    bool Make(const char* demoSetup)
    {
        const std::filesystem::path registry = folder_ / "demo-registry.reg";
        std::ofstream(registry, std::ios::binary)
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Configuration Database]\n"
            << Entry(Configuration)
            << "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Logging Database]\n"
            << Entry(Logging);
        // The demo setup gets the test's own folder and registry.
        const std::string command = "BRENVO_HOME='" + folder_.string() + "' BRENVO_REGISTRY='" + registry.string() +
                                    "' '" + demoSetup + "' > '" + (folder_ / "setup.txt").string() + "' 2>&1";
        if (std::system(command.c_str()) == 0) return true;
        std::ifstream in(folder_ / "setup.txt");
        ADD_FAILURE() << "the demo setup failed: " << std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }

    std::filesystem::path folder_;
    bool made_ = false;
    std::unique_ptr<common::testing::TPgTestDatabase> pgConfiguration_, pgLogging_;
    common::TKTSQLDatabase list_;
    common::TSQLDatabaseItem* static_ = list_.Databases.AddDatabase("s");
    common::TSQLDatabaseItem* dynamic_ = list_.Databases.AddDatabase("d");
    common::TSQLDatabaseConnectionItem* staticConnection_ = static_->Connections.AddConnection();
};

}  // namespace admin::tests
