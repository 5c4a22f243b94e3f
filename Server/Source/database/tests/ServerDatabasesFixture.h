// Test support: a databases object with its configuration and logging
// databases created empty from the schema, on SQLite (two files in a fresh
// program folder) or on the test PostgreSQL server (one fresh database
// holding both), connected, with the key counter row in place.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UniqueNumberKinds.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/tests/DemoSetupCache.h"

namespace server::testing {

class TServerDatabases {
public:
    // On PostgreSQL both databases are one, unless `separateLogging` asks for
    // a logging database of its own (for what copies from one to the other).
    explicit TServerDatabases(TDbKind kind, bool separateLogging = false) : Kind(kind)
    {
        if (kind == TDbKind::PostgreSQL) {
            Pg = std::make_unique<TPgTestDatabase>();
            if (separateLogging) PgLogging = std::make_unique<TPgTestDatabase>();
            for (const TPgTestDatabase* pg : {Pg.get(), PgLogging.get()}) {
                if (pg && !pg->Valid()) {
                    ADD_FAILURE() << "PostgreSQL: " << pg->Error();
                    return;
                }
            }
        }
        std::string error;
        if (!CopyOfEmptySchemas(error)) {
            ADD_FAILURE() << "cannot make the empty databases: " << error;
            return;
        }
        Db = Make();
        if (Db->ConnectStaticDatabase() != 0 || Db->ConnectDynamicDatabase() != 0) {
            ADD_FAILURE() << "cannot connect the test databases";
            return;
        }
        SeedCounters(100000);
        Ready = true;
    }
    ~TServerDatabases()
    {
        if (Db) Db->DisconnectDatabases(false);
        Db.reset();
    }

    // A further databases object on the same databases (another process's
    // view), not connected.
    std::unique_ptr<TICDDatabases> Make()
    {
        auto db = std::make_unique<TICDDatabases>();
        db->OnDebugEvent = [this](const std::string& text) {
            std::scoped_lock lock(logLock_);
            Log.push_back(text);
        };
        FillItem(*db->StaticDatabase, Kind, Pg.get(), "config.db");
        FillItem(*db->DynamicDatabase, Kind, PgLogging ? PgLogging.get() : Pg.get(), "logging.db");
        return db;
    }

    // The empty schemas, made once per run of this test program for each
    // layout (under the sanitizers their statements took a tenth of a
    // second or more for each test) and copied: the two SQLite files into
    // the folder, or the test's PostgreSQL databases made from templates.
    // A rebuilt program makes them anew.
    bool CopyOfEmptySchemas(std::string& error)
    {
        const bool postgres = Kind == TDbKind::PostgreSQL;
        std::vector<std::string> parts = {"empty server schemas", KindName(Kind), PgLogging ? "separate" : "shared"};
        if (!common::testsupport::AppendThisProgram(parts, error)) return false;
        common::testsupport::TSetupInputs inputs;
        if (postgres) {
            inputs.PgDatabases = {Pg->Name()};
            if (PgLogging) inputs.PgDatabases.push_back(PgLogging->Name());
            inputs.PgAdmin = [this](const std::string& sql) { return Pg->Admin(sql); };
        }
        const auto make = [&](const std::string& work, const std::vector<std::string>& databases,
                              std::string& failure) {
            TICDDatabases db;
            if (postgres) {
                common::testing::FillPostgreSQL(*db.StaticDatabase, Pg->Server(), databases.front());
                common::testing::FillPostgreSQL(*db.DynamicDatabase, Pg->Server(), databases.back());
            } else {
                common::testing::FillSQLite(*db.StaticDatabase, work + "/config.db");
                common::testing::FillSQLite(*db.DynamicDatabase, work + "/logging.db");
            }
            db.StaticDatabase->Disabled = false;
            db.DynamicDatabase->Disabled = false;
            const bool made = db.ConnectStaticDatabase() == 0 && db.ConnectDynamicDatabase() == 0 &&
                              CreateEmptyDatabase(*db.StaticConnection.load(), TSchemaDatabase::Configuration) == 0 &&
                              CreateEmptyDatabase(*db.DynamicConnection.load(), TSchemaDatabase::Logging) == 0;
            db.DisconnectDatabases(false);
            if (!made) failure = "the schemas could not be made";
            return made;
        };
        return common::testsupport::CopyOfMade(parts, inputs, Folder.Path(), error, make);
    }

    // The prefix of a kind in the seeded row: "K" and two letters.
    static std::string Prefix(int kind)
    {
        return std::string("K") + static_cast<char>('A' + kind / 26) + static_cast<char>('A' + kind % 26);
    }

    // Replaces the counter row: every kind at `counter`.
    void SeedCounters(int counter)
    {
        Dynamic("delete from Unique_Numbers");
        std::string cols, values;
        for (int k = 0; k < UniqueNumberKindCount; ++k) {
            const TUniqueNumberKind* u = UniqueNumberKind(k);
            cols += std::string(k ? "," : "") + u->Counter + "," + u->Prefix;
            values += std::string(k ? "," : "") + std::to_string(counter) + ",'" + Prefix(k) + "'";
        }
        EXPECT_EQ(Dynamic("insert into Unique_Numbers (" + cols + ") values (" + values + ")"), 0);
    }

    // Opens the update journal in the program folder, as the server's start
    // does: the configuration changes that the logging database mirrors go
    // there.
    bool OpenJournal() { return Db->PrepareUpdateJournal([] { return true; }) == 0; }
    int32_t Static(const std::string& sql) { return Exec(*Db->StaticConnection.load(), sql); }
    int32_t Dynamic(const std::string& sql) { return Exec(*Db->DynamicConnection.load(), sql); }
    std::vector<std::string> StaticRows(const std::string& sql) { return Rows(*Db->StaticConnection.load(), sql); }
    std::vector<std::string> DynamicRows(const std::string& sql) { return Rows(*Db->DynamicConnection.load(), sql); }

    bool HasLog(const std::string& part)
    {
        std::scoped_lock lock(logLock_);
        for (const auto& l : Log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void ClearLog()
    {
        std::scoped_lock lock(logLock_);
        Log.clear();
    }

    static int32_t Exec(common::TSQLDatabaseConnectionItem& c, const std::string& sql)
    {
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.ExecSQL(sql, code, 3, "test");
        return code;
    }
    // The rows of a select as texts "a|b|c".
    static std::vector<std::string> Rows(common::TSQLDatabaseConnectionItem& c, const std::string& sql)
    {
        std::scoped_lock lock(c);
        int32_t code = 0;
        c.FetchSQL(sql, code, 3, "test");
        std::vector<std::string> out;
        if (code != 0) return {"<error " + std::to_string(code) + ">"};
        for (; !c.Query.Eof(); c.Query.Next()) {
            std::string row;
            for (int i = 0; i < c.Query.FieldCount(); ++i) row += (i ? "|" : "") + c.Query.Fields(i).AsString();
            out.push_back(row);
        }
        c.Query.Close();
        return out;
    }

    TDbKind Kind;
    TTempProgramFolder Folder;
    std::unique_ptr<TPgTestDatabase> Pg;
    std::unique_ptr<TPgTestDatabase> PgLogging;
    std::unique_ptr<TICDDatabases> Db;
    bool Ready = false;
    std::mutex logLock_;
    std::vector<std::string> Log;
};

// Permission groups for the directory group filter: PRM000001 in the
// community COM000001 (its reads are Community_Items rows), PRM000002 in
// the full-access community COM000002.
inline void AddDirectoryPermissionGroups(TICDStaticDetails& config)
{
    for (const auto& [group, community] : {std::pair{"PRM000001", "COM000001"}, {"PRM000002", "COM000002"}}) {
        auto g = std::make_unique<TPermissionGroup>();
        g->Permission_Unique = group;
        g->Community_Unique = community;
        config.PermissionGroupList->AddGroup(std::move(g));
    }
    auto limited = std::make_unique<TCommunityDetail>();
    limited->Community_Unique = "COM000001";
    config.CommunityDetailList->AddCommunity(std::move(limited));
    auto full = std::make_unique<TCommunityDetail>();
    full->Community_Unique = "COM000002";
    full->Full_Access = 'Y';
    config.CommunityDetailList->AddCommunity(std::move(full));
}

}  // namespace server::testing
