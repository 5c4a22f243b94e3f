// A server's journaling in a process of its own, for the crash tests: it
// prepares the journal in the program folder given, starts the update thread
// (which first recovers what an earlier process left) and journals
// transactions numbered from a first number on, each of three rows of the
// table Crash_Test and a history header (Call_Details_001) and event
// (Call_Details_002), each then updated by its key, whose record numbers come
// from the history counters, restored at the start as the server restores
// them, until it is killed.
// After each transaction whose "#C" is written it prints the transaction's
// number on a line of its own. SIGTERM stops it cleanly (the counters saved,
// the recovery flag off, exit 0), as the server's stop does.
//
//   journal_crash_writer <program folder> sqlite <database file> <first number>
//   journal_crash_writer <program folder> pg <server> <database> <first number>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/platform/TRegistry.h"

namespace {

void Fill(common::TSQLDatabaseItem& item, bool pg, const std::string& server, const std::string& database)
{
    item.DriverName = pg ? "PostgreSQL ANSI" : "SQLite3";
    item.ServerName = pg ? server : "";
    item.DatabaseName = database;
    item.UserName = pg ? "postgres" : "";
    item.Disabled = false;
}

volatile sig_atomic_t stopAsked = 0;

void AskStop(int) { stopAsked = 1; }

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

    struct sigaction action {};
    action.sa_handler = AskStop;
    ::sigaction(SIGTERM, &action, nullptr);

    server::TICDStaticDetails config;
    const std::string registryFile = std::string(argv[1]) + "/registry.reg";
    {
        // "YES", or no value at all, means the last run did not stop cleanly.
        common::TRegistry registry(registryFile);
        std::string flag;
        config.CfgDetails->RecoveryControlFlag =
            !(registry.OpenKey(server::RuntimeIndexesKey, false) && registry.ReadString("Recovery Control Flag", flag)) ||
            flag == "YES";
    }
    server::TICDDatabases db;
    Fill(*db.DynamicDatabase, pg, server, database);
    Fill(*db.StaticDatabase, false, "", "crash-config.db");
    db.StaticDetails = &config;
    db.RuntimeIndexes.RegistryFile = registryFile;
    if (db.PrepareUpdateJournal([] { return false; }) != 0) return 3;
    if (server::CreateEmptyDatabase(*db.DynamicConnection.load(), server::TSchemaDatabase::Logging) != 0) return 7;
    db.FetchRunTimeProperties([] { return stopAsked != 0; });
    if (db.StartUpdateThread() != 0) return 4;
    server::TDBUpdateTransactionIndexes& indexes = *config.TransactionIndexes;

    for (; !stopAsked; ++next) {
        const std::string n = std::to_string(next);
        // Every tenth transaction carries texts that must not cut the journal.
        const std::string text = next % 10 == 0 ? "line\r\n#C\r\n#S\r\nbreak #E" : "plain";
        std::vector<std::string> statements;
        for (int part = 1; part <= 3; ++part)
            statements.push_back("insert into Crash_Test (Txn,Part,Text) values(" + n + "," + std::to_string(part) +
                                 "," + common::SQLQuoted(text) + ")");
        const std::string header = std::to_string(indexes.NextCallDetails001Index());
        const std::string event = std::to_string(indexes.NextCallDetails002Index());
        statements.push_back("insert into Call_Details_001 (RecordNo,Call) values(" + header + ",'" + n + "')");
        statements.push_back("insert into Call_Details_002 (RecordNo,Call,Item_No) values(" + event + ",'" + n + "',1)");
        // Later columns by the row's key, as the history writes them.
        statements.push_back("update Call_Details_001 set Call_Type = 'I' where RecordNo = " + header);
        statements.push_back("update Call_Details_002 set Duration = " + n + " where RecordNo = " + event);
        if (!db.UpdateWriter.WriteUpdates(statements)) return 5;
        const std::string line = n + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 6;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The server's stop: the counters are saved, and only then is the
    // recovery flag turned off.
    if (!db.DisconnectDatabases(true)) return 0;
    common::TRegistry registry(registryFile);
    return registry.OpenKey(server::RuntimeIndexesKey, true) && registry.WriteString("Recovery Control Flag", "NO") ? 0 : 8;
}
