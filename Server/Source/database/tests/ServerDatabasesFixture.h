// Test support: a databases object with its configuration and logging
// databases created empty from the schema, on SQLite (two files in a fresh
// program folder) or on the test PostgreSQL server (one fresh database
// holding both), connected, with the key counter row in place.
#pragma once

#include <gtest/gtest.h>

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
        Db = Make();
        if (Db->ConnectStaticDatabase() != 0 || Db->ConnectDynamicDatabase() != 0) {
            ADD_FAILURE() << "cannot connect the test databases";
            return;
        }
        EXPECT_EQ(CreateEmptyDatabase(*Db->StaticConnection.load(), TSchemaDatabase::Configuration), 0);
        EXPECT_EQ(CreateEmptyDatabase(*Db->DynamicConnection.load(), TSchemaDatabase::Logging), 0);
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
