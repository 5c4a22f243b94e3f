// Test support of the server databases: a databases object in a fresh
// program folder with its journal folder, its logging database on SQLite (a
// file in the program folder) or on the test PostgreSQL server, and small
// helpers to look into the journal and the database.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/database/UpdateJournalFormat.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::testing {

using common::testing::TPgTestDatabase;
using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;
using common::testsupport::WriteFile;

enum class TDbKind { SQLite, PostgreSQL };

// A journal file's text: the transactions given as lists of statements,
// each closed by its "#C".
inline std::string JournalOf(const std::vector<std::vector<std::string>>& transactions)
{
    std::string text;
    for (const auto& t : transactions) {
        text += "#S\r\n";
        for (const std::string& s : t) AppendStatementLine(text, s);
        text += "#C\r\n";
    }
    return text;
}

inline const char* KindName(TDbKind kind) { return kind == TDbKind::SQLite ? "SQLite" : "PostgreSQL"; }

// Waits until the condition holds, up to a generous deadline.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Fills a database item for SQLite or for the PostgreSQL test database.
inline void FillItem(common::TSQLDatabaseItem& item, TDbKind kind, const TPgTestDatabase* pg, const std::string& file)
{
    if (kind == TDbKind::SQLite) {
        common::testing::FillSQLite(item, file);
    } else {
        common::testing::FillPostgreSQL(item, pg->Server(), pg->Name());
    }
    item.Disabled = false;
}

// A databases object whose journal folder is ready; the logging database is
// configured (not connected) and the first journal file not yet opened.
class TDatabasesFixture {
public:
    explicit TDatabasesFixture(TDbKind kind = TDbKind::SQLite) : Kind(kind)
    {
        if (kind == TDbKind::PostgreSQL) {
            Pg = std::make_unique<TPgTestDatabase>();
            if (!Pg->Valid()) ADD_FAILURE() << "PostgreSQL: " << Pg->Error();
        }
        Make();
    }

    // A new databases object on the same folder and database (a restart).
    void Make()
    {
        Db.reset();
        Db = std::make_unique<TICDDatabases>();
        Db->OnDebugEvent = [this](const std::string& text) {
            std::scoped_lock lock(logLock_);
            Log.push_back(text);
        };
        FillItem(*Db->DynamicDatabase, Kind, Pg.get(), "logging.db");
        Db->PrepareUpdatesFolder();
    }

    std::filesystem::path Updates() const { return Folder.Path() / "Updates"; }

    // Connects the logging database and opens the first journal file.
    void StartJournal()
    {
        ASSERT_EQ(Db->PrepareUpdateJournal([] { return true; }), 0);
    }

    // Names of the journal files in the folder, sorted.
    std::vector<std::string> JournalFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(Updates()))
            if (IsUpdateFileName(e.path().filename().string())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    bool HasLog(const std::string& part)
    {
        std::scoped_lock lock(logLock_);
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // Runs a statement on a connection of its own to the logging database.
    int32_t Exec(const std::string& sql)
    {
        int32_t code = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (Side().ExecSQL(sql, code, 3, "test") != common::dbegConnlost) break;
            side_->Disconnect();  // killed by the test itself: once more on a new connection
        }
        return code;
    }

    // The rows of a select as texts "a|b|c", in the order given.
    std::vector<std::string> Rows(const std::string& sql)
    {
        common::TSQLDatabaseConnectionItem& c = Side();
        int32_t code = 0;
        if (c.FetchSQL(sql, code, 3, "test") == common::dbegConnlost) {
            c.Disconnect();
            Side().FetchSQL(sql, code, 3, "test");
        }
        std::vector<std::string> out;
        if (code != 0) {
            out.push_back("<error " + std::to_string(code) + ">");
            return out;
        }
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
    std::mutex logLock_;
    std::vector<std::string> Log;
    std::unique_ptr<TICDDatabases> Db;

private:
    common::TSQLDatabaseConnectionItem& Side()
    {
        if (!sideDb_) {
            sideDb_ = std::make_unique<common::TKTSQLDatabase>();
            common::TSQLDatabaseItem* item = sideDb_->Databases.AddDatabase("side");
            FillItem(*item, Kind, Pg.get(), "logging.db");
            side_ = item->Connections.AddConnection();
        }
        if (!side_->IsConnected()) side_->Connect();
        return *side_;
    }

    std::unique_ptr<common::TKTSQLDatabase> sideDb_;
    common::TSQLDatabaseConnectionItem* side_ = nullptr;
};

}  // namespace server::testing
