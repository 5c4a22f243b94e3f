// A server's journaling in a process of its own, for the crash tests: it
// prepares the journal in the program folder given, starts the update thread
// (which first recovers what an earlier process left) and journals
// transactions numbered from a first number on, each of three rows of the
// table Crash_Test, until it is killed. After each transaction whose "#C"
// is written it prints the transaction's number on a line of its own.
//
//   journal_crash_writer <program folder> sqlite <database file> <first number>
//   journal_crash_writer <program folder> pg <server> <database> <first number>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Server/Source/database/TICDDatabases.h"
#include "common/SQLText.h"

namespace {

void Fill(common::TSQLDatabaseItem& item, bool pg, const std::string& server, const std::string& database)
{
    item.DriverName = pg ? "PostgreSQL ANSI" : "SQLite3";
    item.ServerName = pg ? server : "";
    item.DatabaseName = database;
    item.UserName = pg ? "postgres" : "";
    item.Disabled = false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: journal_crash_writer <folder> sqlite <file> <first> | <folder> pg <server> <db> <first>\n");
        return 2;
    }
    const bool pg = std::string(argv[2]) == "pg";
    setenv("BRENVO_HOME", argv[1], 1);
    const std::string server = pg ? argv[3] : "";
    const std::string database = pg ? argv[4] : argv[3];
    long long next = std::atoll(argv[pg ? 5 : 4]);

    server::TICDDatabases db;
    Fill(*db.DynamicDatabase, pg, server, database);
    Fill(*db.StaticDatabase, false, "", "crash-config.db");
    if (db.PrepareUpdateJournal([] { return false; }) != 0) return 3;
    if (db.StartUpdateThread() != 0) return 4;

    for (;; ++next) {
        const std::string n = std::to_string(next);
        // Every tenth transaction carries texts that must not cut the journal.
        const std::string text = next % 10 == 0 ? "line\r\n#C\r\n#S\r\nbreak #E" : "plain";
        std::vector<std::string> statements;
        for (int part = 1; part <= 3; ++part)
            statements.push_back("insert into Crash_Test (Txn,Part,Text) values(" + n + "," + std::to_string(part) +
                                 "," + common::SQLQuoted(text) + ")");
        if (!db.UpdateWriter.WriteUpdates(statements)) return 5;
        const std::string line = n + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 6;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
