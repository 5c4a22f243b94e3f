// The logging database's server itself crashes (an immediate stop, as after
// a power failure of its machine) in the middle of the replay, and comes
// back: a PostgreSQL instance of the test's own, in a temporary folder.
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TiedChild.h"

namespace server {
namespace {

using testing::WaitFor;

// A PostgreSQL server of its own on loopback (run as the user postgres when
// the test runs as root).
class TPrivatePostgres {
public:
    TPrivatePostgres()
    {
        glob_t g{};
        if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
            bin_ = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
        globfree(&g);
        // Under TMPDIR like the other tests' folders. The folder goes into
        // shell command lines unquoted (also inside the server's own option
        // string), so a TMPDIR with other characters is refused.
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-pg-XXXXXX").string();
        if (tmpl.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-") !=
            std::string::npos) {
            error_ = "TMPDIR " + tmpl + " holds characters a shell command line would read otherwise";
            return;
        }
        if (!mkdtemp(tmpl.data())) {
            error_ = "cannot make " + tmpl;
            return;
        }
        dir_ = tmpl;
        runAs_ = getuid() == 0 ? "runuser -u postgres -- " : "";
        if (getuid() == 0 && Shell("chown postgres " + dir_ + " && chmod 755 " + dir_) != 0) return;
        port_ = std::to_string(common::testsupport::FreeLoopbackPort());
        ok_ = !bin_.empty() &&
              Shell(runAs_ + bin_ + "/initdb -D " + dir_ + "/data -U postgres -A trust -E UTF8 --locale=C.UTF-8 >" +
                    dir_ + "/initdb.log 2>&1") == 0 &&
              Start();
    }
    ~TPrivatePostgres()
    {
        if (!dir_.empty()) {
            Shell(runAs_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >/dev/null 2>&1");
            Forget();
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    bool Ok() const { return ok_; }
    // Why the server could not be started before it was tried, if so.
    const std::string& Error() const { return error_; }
    std::string ServerName() const { return "127.0.0.1:" + port_; }

    bool Start()
    {
        const bool started = Shell(runAs_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/pg.log -w -o \"-p " +
                                   port_ + " -k " + dir_ + " -c listen_addresses=127.0.0.1\" start >/dev/null") == 0;
        // pg_ctl leaves the server detached: it is stopped at once (SIGQUIT,
        // which ends its children too) if the test's process ends first.
        if (std::ifstream pidFile(dir_ + "/data/postmaster.pid"); pidFile >> postmaster_ && postmaster_ > 0)
            common::testsupport::KillWithThisProcess(postmaster_, SIGQUIT);
        return started;
    }
    bool CrashStop()
    {
        const bool stopped = Shell(runAs_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >/dev/null") == 0;
        if (stopped) Forget();
        return stopped;
    }

private:
    static int Shell(const std::string& command) { return std::system(command.c_str()); }
    void Forget()
    {
        if (postmaster_ > 0) common::testsupport::ForgetAtExit(postmaster_);
        postmaster_ = -1;
    }

    pid_t postmaster_ = -1;

    std::string bin_, dir_, runAs_, port_, error_;
    bool ok_ = false;
};

TEST(JournalServerCrash, ReplayAcrossImmediateStopsOfTheDatabaseServerAppliesEachTransactionOnce)
{
    TPrivatePostgres server;
    ASSERT_TRUE(server.Ok()) << "could not start a PostgreSQL server of the test's own " << server.Error();
    testing::TTempProgramFolder folder;
    TICDDatabases db;
    common::TSQLDatabaseItem& item = *db.DynamicDatabase;
    item.DriverName = "PostgreSQL ANSI";
    item.ServerName = server.ServerName();
    item.DatabaseName = "postgres";
    item.UserName = "postgres";
    item.Disabled = false;
    db.StaticDatabase->DriverName = "SQLite3";
    db.StaticDatabase->DatabaseName = "config.db";
    db.PrepareUpdatesFolder();
    ASSERT_EQ(db.PrepareUpdateJournal([] { return true; }), 0);

    // A side connection to look at the rows, made again when the server
    // has gone.
    common::TKTSQLDatabase side;
    common::TSQLDatabaseItem* sideItem = side.Databases.AddDatabase("side");
    sideItem->DriverName = item.DriverName;
    sideItem->ServerName = item.ServerName;
    sideItem->DatabaseName = item.DatabaseName;
    sideItem->UserName = item.UserName;
    common::TSQLDatabaseConnectionItem* c = sideItem->Connections.AddConnection();
    auto run = [&](const std::string& sql, bool fetch) {
        int32_t code = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!c->IsConnected()) c->Connect();
            const common::TDBErrorGroup group = fetch ? c->FetchSQL(sql, code, 0, "test") : c->ExecSQL(sql, code, 0, "test");
            if (group != common::dbegConnlost) break;
            c->Disconnect();
        }
        return code;
    };
    auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        if (run(sql, true) != 0) return out;
        for (; !c->Query.Eof(); c->Query.Next()) out.push_back(c->Query.Fields(0).AsString() + "|" + c->Query.Fields(1).AsString());
        c->Query.Close();
        return out;
    };
    ASSERT_EQ(run("create table Replay_Test (Seq bigserial primary key, Txn integer, Part integer)", false), 0);

    constexpr int n = 15000;
    for (int t = 1; t <= n; ++t)
        ASSERT_TRUE(db.UpdateWriter.WriteUpdates(
            {"insert into Replay_Test (Txn,Part) values(" + std::to_string(t) + ",1)",
             "insert into Replay_Test (Txn,Part) values(" + std::to_string(t) + ",2)"}));
    {
        std::scoped_lock lock(db.UpdateWriter);
        db.UpdateWriter.InitialiseWriter(true);
    }
    ASSERT_EQ(db.StartUpdateThread(), 0);
    db.UpdateThread->Replayer().MaxGroupTransactions = 50;
    auto count = [&] {
        const auto r = rows("select count(*), 0 from Replay_Test");
        return r.empty() ? -1 : std::stoi(r[0].substr(0, r[0].find('|')));
    };
    for (int crash = 0; crash < 2; ++crash) {
        const int before = std::max(count(), 0);
        ASSERT_TRUE(WaitFor([&] { return count() > before; }, 60000));
        ASSERT_TRUE(server.CrashStop());
        ASSERT_TRUE(server.Start());
    }
    EXPECT_TRUE(WaitFor([&] { return count() == 2 * n; }, 90000)) << count();
    db.DisconnectDatabases(false);
    const auto applied = rows("select Txn, Part from Replay_Test order by Seq");
    ASSERT_EQ(applied.size(), static_cast<size_t>(2 * n));
    size_t i = 0;
    for (int t = 1; t <= n; ++t)
        for (int p = 1; p <= 2; ++p, ++i) ASSERT_EQ(applied[i], std::to_string(t) + "|" + std::to_string(p));
}

}  // namespace
}  // namespace server
