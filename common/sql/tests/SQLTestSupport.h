// Databases for tests: a SQLite file in a fresh program folder, and a fresh
// PostgreSQL database on the server that scripts/test-services.sh starts
// (BRENVO_TEST_PG_HOST / BRENVO_TEST_PG_PORT, user postgres, trust). A test
// that needs PostgreSQL fails, never skips, when the variables are missing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

#include "common/sql/TKTSQLDatabase.h"
#include "common/tests/TempProgramFolder.h"

namespace common::testing {

inline constexpr const char* kSQLiteDriver = "SQLite3";
inline constexpr const char* kPostgreSQLDriver = "PostgreSQL ANSI";

// A fresh program folder (BRENVO_HOME) for SQLite database files; a relative
// database name resolves in it.
using common::testsupport::TTempProgramFolder;

// Where the test PostgreSQL server is; empty host when not configured.
struct TPgServer {
    std::string Host;
    std::string Port;
    std::string ServerName() const { return Host + ":" + Port; }
};

inline TPgServer PgServerFromEnvironment()
{
    TPgServer s;
    if (const char* h = std::getenv("BRENVO_TEST_PG_HOST")) s.Host = h;
    if (const char* p = std::getenv("BRENVO_TEST_PG_PORT")) s.Port = p;
    if (s.Host.empty() || s.Port.empty()) s.Host.clear();
    return s;
}

inline void FillSQLite(TSQLDatabaseItem& item, const std::string& file)
{
    item.DriverName = kSQLiteDriver;
    item.DatabaseName = file;
}

inline void FillPostgreSQL(TSQLDatabaseItem& item, const TPgServer& server, const std::string& database)
{
    item.DriverName = kPostgreSQLDriver;
    item.ServerName = server.ServerName();
    item.DatabaseName = database;
    item.UserName = "postgres";
}

// A fresh database on the test server, dropped with the object. Valid() is
// false (and the reason in Error()) when the server is not configured or the
// database could not be made.
class TPgTestDatabase {
public:
    TPgTestDatabase()
    {
        server_ = PgServerFromEnvironment();
        if (server_.Host.empty()) {
            error_ = "BRENVO_TEST_PG_HOST / BRENVO_TEST_PG_PORT are not set: run the tests through scripts/test.sh";
            return;
        }
        static std::atomic<int> counter{0};
        std::random_device rd;
        name_ = "brenvo_t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
                std::to_string(rd() % 1000000);
        if (!Admin("CREATE DATABASE " + name_)) name_.clear();
    }
    ~TPgTestDatabase()
    {
        if (!name_.empty()) Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }

    bool Valid() const { return !name_.empty(); }
    const std::string& Error() const { return error_; }
    const std::string& Name() const { return name_; }
    const TPgServer& Server() const { return server_; }

    // Runs one statement on the server's "postgres" database.
    bool Admin(const std::string& sql)
    {
        try {
            TODBCConnection c;
            c.DriverName = kPostgreSQLDriver;
            c.Params = {"USER NAME=postgres", "PASSWORD=", "DATABASE NAME=postgres",
                        "SERVER NAME=" + server_.ServerName(), "ODBC DSN="};
            c.Open();
            TSQLQuery q(c);
            q.SQL = sql;
            q.ExecSQL();
            return true;
        } catch (const std::exception& e) {
            error_ = e.what();
            return false;
        }
    }

private:
    TPgServer server_;
    std::string name_;
    std::string error_;
};

// The item on the test server's database when postgres is set (pg valid),
// else on the SQLite file.
inline void FillSQLiteOrPostgreSQL(TSQLDatabaseItem& item, bool postgres, const TPgTestDatabase& pg,
                                   const std::string& file)
{
    if (postgres) FillPostgreSQL(item, pg.Server(), pg.Name());
    else FillSQLite(item, file);
}

// Texts that must reach the database and come back exactly as typed.
inline const std::vector<std::string>& HostileTexts()
{
    static const std::vector<std::string> texts = {
        "O'Neil",
        "'or'1'='1",
        "'; delete from T; --",
        "back\\slash",
        "\\'",
        "ends with a backslash\\",
        "a;b;c",
        "line\nbreak\r\nand tab\tinside",
        "Ærøskøbing – Zürich 東京 🙂",
        "? and {fn user()} and {d '2020-01-01'}",
        "[bracket] \"double\" `back`",
        "/* comment */ -- dashes",
        "100%_like",
        "",
    };
    return texts;
}

}  // namespace common::testing
