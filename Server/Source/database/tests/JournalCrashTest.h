// The crash test of the journal: a writer process (journal_crash_writer)
// journals numbered transactions of three rows and a history header and
// event (numbered by the history counters that each start restores) while
// its update thread replays them, and is killed with SIGKILL at a random
// moment, or now and then stopped cleanly, again and again, each new process
// recovering what the last one left. At the end the
// journal is replayed whole, and the database must hold every transaction
// whose "#C" the writer reported, exactly once, whole, and in order; the one
// transaction a kill may catch between its "#C" and its report may be there
// too, whole and once; nothing else. Each applied transaction has exactly one
// history header and one event, each with the update that its transaction
// made of it: a counter that started again below the rows already there
// would make the transaction collide with them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "common/tests/TiedChild.h"
#include "BrenvoTestPaths.h"

extern char** environ;

namespace server::testing {

class TJournalCrashTest {
public:
    explicit TJournalCrashTest(TDatabasesFixture& fixture) : f_(fixture) {}

    // Runs the rounds, then checks the database.
    void Run(int rounds, uint32_t seed)
    {
        const bool pg = f_.Kind == TDbKind::PostgreSQL;
        ASSERT_EQ(f_.Exec(pg ? "create table Crash_Test (Seq bigserial primary key, Txn integer, Part integer, Text varchar(100))"
                             : "create table Crash_Test (Seq integer primary key autoincrement, Txn integer, Part integer, "
                               "Text varchar(100))"),
                  0);
        f_.Db.reset();  // the writers use the folder from now on
        std::mt19937 random(seed);
        for (int round = 0; round < rounds; ++round) {
            const long long first = (round + 1) * 1000000LL;
            // Mostly a kill while the writer journals and its thread replays;
            // now and then one during its start and recovery.
            const bool early = random() % 5 == 0;
            const int killAfterMs = static_cast<int>(random() % (early ? 700 : 300));
            // A clean stop, as the server's, now and then; only once the
            // writer has reported, so that its stop handler is in place.
            const bool clean = random() % 4 == 0 && !early;
            ASSERT_NO_FATAL_FAILURE(RunWriter(first, early, killAfterMs, clean));
        }
        // A last start replays what the last writer left.
        f_.Make();
        f_.StartJournal();
        TUpdateThread thread(*f_.Db, true, false);
        thread.RecoveryProcessing((f_.Updates() / ControlFileName).string());
        thread.Pass();
        thread.Pass();
        thread.CloseControlFile();
        EXPECT_EQ(f_.JournalFiles(), std::vector<std::string>{f_.Db->UpdateWriter.FileName()});
        Check();
    }

    int64_t Reported() const
    {
        size_t n = 0;
        for (const auto& [round, ids] : reported_) n += ids.size();
        return static_cast<int64_t>(n);
    }

private:
    // Kills (or with clean, stops) the writer killAfterMs after its start
    // (early) or after its first report.
    void RunWriter(long long first, bool early, int killAfterMs, bool clean)
    {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        common::testsupport::TChildFiles files;
        files.Dup(out[1], 1);
        std::vector<std::string> args = {JOURNAL_CRASH_WRITER, f_.Folder.Path().string()};
        if (f_.Kind == TDbKind::PostgreSQL) {
            args.insert(args.end(), {"pg", f_.Pg->Server().ServerName(), f_.Pg->Name()});
        } else {
            args.insert(args.end(), {"sqlite", "logging.db"});
        }
        args.push_back(std::to_string(first));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = common::testsupport::SpawnTiedChild(pid, argv[0], argv.data(), environ, files);
        ::close(out[1]);
        ASSERT_EQ(spawned, 0);

        std::string text;
        auto deadline = std::chrono::steady_clock::now() +
                        (early ? std::chrono::milliseconds(killAfterMs) : std::chrono::milliseconds(30000));
        bool waiting = !early;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n <= 0) break;
                text.append(buffer, static_cast<size_t>(n));
                if (waiting) {
                    waiting = false;
                    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs);
                }
            }
        }
        ::kill(pid, clean ? SIGTERM : SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        if (clean) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's clean stop ended with " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the writer ended by itself with status " << status;
        }

        std::set<long long>& ids = reported_[first];
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (lines.eof()) break;  // a line cut by the kill
            ids.insert(std::stoll(line));
        }
    }

    void Check()
    {
        const std::vector<std::string> rows = f_.Rows("select Txn, Part, Text from Crash_Test order by Seq");
        ASSERT_FALSE(!rows.empty() && rows[0].rfind("<error", 0) == 0) << rows[0];
        std::vector<long long> order;  // transactions in the order their rows were applied
        std::map<long long, std::vector<std::string>> parts;
        for (const std::string& row : rows) {
            const size_t a = row.find('|');
            const long long txn = std::stoll(row.substr(0, a));
            if (order.empty() || order.back() != txn) order.push_back(txn);
            parts[txn].push_back(row.substr(a + 1));
        }
        for (size_t i = 1; i < order.size(); ++i)
            ASSERT_LT(order[i - 1], order[i]) << "transaction applied twice or out of order at " << order[i];
        for (const auto& [txn, p] : parts) {
            const std::string text = txn % 10 == 0 ? "line\r\n#C\r\n#S\r\nbreak #E" : "plain";
            ASSERT_EQ(p, (std::vector<std::string>{"1|" + text, "2|" + text, "3|" + text})) << "transaction " << txn;
        }
        // One history header and one event per applied transaction, none
        // doubled, none of a transaction that is not there.
        for (const char* table : {"Call_Details_001", "Call_Details_002"}) {
            std::map<long long, int> history;
            for (const std::string& row : f_.Rows(std::string("select Call, count(*) from ") + table + " group by Call")) {
                ASSERT_NE(row.rfind("<error", 0), 0u) << row;
                const size_t a = row.find('|');
                history[std::stoll(row.substr(0, a))] = std::stoi(row.substr(a + 1));
            }
            EXPECT_EQ(history.size(), parts.size()) << table;
            const std::string unset = std::string(table) == "Call_Details_001"
                                          ? "Call_Type is null or Call_Type <> 'I'"
                                          : "Duration is null or Duration <> cast(Call as integer)";
            EXPECT_EQ(f_.Rows(std::string("select count(*) from ") + table + " where " + unset),
                      std::vector<std::string>{"0"})
                << table << ": a row without its update";
            for (const auto& [txn, p] : parts) EXPECT_EQ(history[txn], 1) << table << " of transaction " << txn;
        }
        for (const auto& [first, ids] : reported_) {
            for (long long id : ids) ASSERT_TRUE(parts.count(id)) << "reported transaction " << id << " is lost";
            // At most the transaction after the last reported one can be
            // there without a report.
            const long long inFlight = ids.empty() ? first : *ids.rbegin() + 1;
            for (auto it = parts.lower_bound(first); it != parts.end() && it->first < first + 1000000; ++it) {
                if (!ids.count(it->first)) {
                    ASSERT_EQ(it->first, inFlight) << "transaction never written is there";
                }
            }
        }
    }

    TDatabasesFixture& f_;
    std::map<long long, std::set<long long>> reported_;
};

}  // namespace server::testing
