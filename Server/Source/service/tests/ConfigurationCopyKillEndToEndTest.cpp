// The built server killed (SIGKILL) while it writes configuration changes,
// on SQLite and on PostgreSQL: the logging database's copy of the
// configuration is the configuration database's again after the next start.
// A registered service adds, amends and deletes speed dials over the client
// port. First the kill falls exactly between the two databases: the logging
// database is held locked by the test, so the server has committed the
// delete in the configuration database and waits to copy it; it is killed
// there, and the deleted speed dial must not stay in the logging copy. Then
// the server is killed at random moments of a stream of changes. After each
// start both databases hold the same speed dials, and the record of the
// changes whose copy was still open ("Copies.db") is empty.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/sql/tests/SQLTestSupport.h"

#include <sqlite3.h>

#include <random>

namespace server::testing {
namespace {

using namespace common;
using common::testing::kPostgreSQLDriver;
using common::testing::TPgTestDatabase;

class ConfigurationCopyKillEndToEndTest : public TServiceProcessFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool Postgres() const { return GetParam(); }

    void SetUp() override
    {
        TServiceProcessFixture::SetUp();
        if (HasFatalFailure()) return;
        if (!Postgres()) return;
        ASSERT_TRUE(config_.Valid()) << config_.Error();
        ASSERT_TRUE(logging_.Valid()) << logging_.Error();
        std::string keys;
        for (const auto& [key, db] : {std::pair<const char*, TPgTestDatabase*>{"Configuration Database", &config_},
                                      {"Logging Database", &logging_}})
            keys += std::string("\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\") + key + "]\n"
                    "\"Status\"=\"Open\"\n\"Driver\"=\"" + kPostgreSQLDriver + "\"\n\"Server\"=\"" +
                    db->Server().ServerName() + "\"\n\"Database\"=\"" + db->Name() + "\"\n\"Login\"=\"postgres\"\n"
                    "\"Password\"=\"" + EncodeText("", kPasswordScrambleKey) + "\"\n\"ODBC Data Source Name\"=\"\"\n";
        WriteText(folder_.Path() / "registry.reg", ReadText(folder_.Path() / "registry.reg") + keys);
    }

    void FillItem(TSQLDatabaseItem& item, bool logging)
    {
        if (Postgres())
            common::testing::FillPostgreSQL(item, (logging ? logging_ : config_).Server(),
                                            (logging ? logging_ : config_).Name());
        else
            common::testing::FillSQLite(item, (folder_.Path() / (logging ? "logging.db" : "config.db")).string());
    }

    // The speed dials of one database, one line each; "<error>" when it
    // cannot be read.
    std::vector<std::string> SpeedDials(bool logging)
    {
        TICDDatabases reader;
        TSQLDatabaseItem& item = logging ? *reader.DynamicDatabase : *reader.StaticDatabase;
        FillItem(item, logging);
        item.Disabled = false;
        if ((logging ? reader.ConnectDynamicDatabase() : reader.ConnectStaticDatabase()) != 0) return {"<error>"};
        std::vector<std::string> rows;
        {
            TSQLDatabaseConnectionItem& c = *reader.ConnectionOf(logging ? icddtDynamic : icddtStatic);
            std::scoped_lock lock(c);
            int32_t code = 0;
            c.FetchSQL("select Speed_Dials_Unique_Ref, Agent_Unique_Ref, Number, Name, Company_Name from Speed_Dials "
                       "order by Speed_Dials_Unique_Ref",
                       code, 1, "Test");
            if (code != 0) rows = {"<error>"};
            for (; code == 0 && !c.Query.Eof(); c.Query.Next()) {
                std::string row;
                for (int f = 0; f < 5; ++f) row += (f ? "|" : "") + c.Query.Fields(f).AsString();
                rows.push_back(row);
            }
            c.Query.Close();
        }
        reader.DisconnectDatabases(false);
        return rows;
    }

    // The server started, a service registered on its client port.
    void Start(uint16_t clientPort)
    {
        Launch();
        ASSERT_NO_FATAL_FAILURE(StartOverServicePort());
        client_ = std::make_unique<TTestClient>();
        ASSERT_TRUE(client_->Connect(clientPort));
        std::string registration;
        AppendServiceRegistrationRequest(registration, {{627, rscRequest, 1}, "System", kServiceClientPassword, 1});
        ASSERT_TRUE(client_->Send(registration));
        ASSERT_EQ(client_->AnswerTo(1), std::vector<int32_t>{-1});
    }
    void Kill()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        client_.reset();
        Notifications(std::chrono::milliseconds(200));
        notes_.clear();
    }

    // Sends a change; the reference its online answer (33) names, empty for
    // a refusal, nothing when no answer came.
    std::optional<std::string> Change(const std::string& request, int32_t invoke,
                                      std::chrono::milliseconds wait = 60s)
    {
        if (!client_ || !client_->Send(request)) return std::nullopt;
        for (const auto until = Clock::now() + wait;;) {
            // A killed server's connection is given up at once.
            const std::optional<std::string> m = client_->NextMessage(100ms);
            if (!m && (killing_ || Clock::now() > until)) return std::nullopt;
            if (!m) continue;
            TAnswerRecord a;
            size_t consumed = 0;
            if (!DecodeAnswerRecord(*m, a, consumed) || static_cast<int32_t>(a.Header.InvokeId) != invoke) continue;
            if (a.Header.RecordType == 33) return a.Reference;
            if (a.Header.RecordType == 2) return std::string();
        }
    }
    // A speed dial added (no reference) or amended, with the number.
    std::optional<std::string> SpeedDial(const std::string& ref, const std::string& number,
                                         std::chrono::milliseconds wait = 60s)
    {
        const int32_t invoke = ++invoke_;
        return Change(EncodeSpeedDialRequest({static_cast<uint32_t>(invoke), ref, "", number, "Name " + number, "Firm"}),
                      invoke, wait);
    }
    std::string Deletion(const std::string& ref)
    {
        std::string r;
        AppendRecordHeader(r, {191, rscRequest, static_cast<uint32_t>(++invoke_)});
        r.resize(FindClientRecord(191)->Size, '\0');
        r.replace(8, ref.size(), ref);
        return r;
    }
    std::optional<std::string> Delete(const std::string& ref, std::chrono::milliseconds wait = 60s)
    {
        const std::string request = Deletion(ref);
        return Change(request, invoke_, wait);
    }
    int32_t invoke_ = 10;
    std::atomic<bool> killing_{false};

    // The bytes of the record of open changes, -1 when it is missing.
    long long OpenChanges() const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder_.Path() / "Updates" / "Copies.db", error);
        return error ? -1 : static_cast<long long>(size);
    }
    // After a start: the copy is the configuration's again and no change is
    // left open.
    void ExpectTheSameSpeedDials(const char* when)
    {
        SCOPED_TRACE(when);
        std::vector<std::string> fixed, copy;
        for (const auto until = Clock::now() + 120s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
            fixed = SpeedDials(false);
            copy = SpeedDials(true);
            if (fixed == copy && OpenChanges() == 0) break;
        }
        EXPECT_EQ(copy, fixed);
        EXPECT_EQ(OpenChanges(), 0);
    }

    TPgTestDatabase config_, logging_;
    std::unique_ptr<TTestClient> client_;
};

// Holds the logging database's speed dials locked from another connection:
// an exclusive SQLite transaction on the file, or a PostgreSQL table lock.
class TLoggingLock {
public:
    TLoggingLock(bool postgres, const std::filesystem::path& file, const TPgTestDatabase& pg)
    {
        if (!postgres) {
            if (sqlite3_open(file.c_str(), &sqlite_) != SQLITE_OK ||
                sqlite3_exec(sqlite_, "begin exclusive", nullptr, nullptr, nullptr) != SQLITE_OK)
                error_ = sqlite3_errmsg(sqlite_);
            return;
        }
        try {
            pg_.DriverName = kPostgreSQLDriver;
            pg_.Params = {"USER NAME=postgres", "PASSWORD=", "DATABASE NAME=" + pg.Name(),
                          "SERVER NAME=" + pg.Server().ServerName(), "ODBC DSN="};
            pg_.Open();
            pg_.StartTransaction();
            TSQLQuery q(pg_);
            q.SQL = "lock table Speed_Dials in access exclusive mode";
            q.ExecSQL();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    ~TLoggingLock() { Release(); }
    void Release()
    {
        if (sqlite_) {
            sqlite3_exec(sqlite_, "rollback", nullptr, nullptr, nullptr);
            sqlite3_close(sqlite_);
            sqlite_ = nullptr;
        }
        if (pg_.Connected()) {
            try {
                pg_.Rollback();
                pg_.Close();
            } catch (const std::exception&) {
            }
        }
    }
    const std::string& Error() const { return error_; }

private:
    sqlite3* sqlite_ = nullptr;
    TODBCConnection pg_;
    std::string error_;
};

TEST_P(ConfigurationCopyKillEndToEndTest, TheLoggingCopyIsTheConfigurationsAgainAfterEachKill)
{
    const uint16_t clientPort = PrepareDemo("device number=2001 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    ASSERT_NO_FATAL_FAILURE(Start(clientPort));
    const std::optional<std::string> kept = SpeedDial("", "0100");
    const std::optional<std::string> doomed = SpeedDial("", "0101");
    ASSERT_TRUE(kept && !kept->empty() && doomed && !doomed->empty());
    ASSERT_NO_FATAL_FAILURE(ExpectTheSameSpeedDials("before the kills"));

    // Killed between the two databases: the delete is in the configuration
    // database, its copy waits for the locked logging database.
    {
        TLoggingLock lock(Postgres(), folder_.Path() / "logging.db", logging_);
        ASSERT_EQ(lock.Error(), "");
        ASSERT_TRUE(client_->Send(Deletion(*doomed)));
        bool committed = false;
        for (const auto until = Clock::now() + 120s; !committed && Clock::now() < until;) {
            const std::vector<std::string> rows = SpeedDials(false);
            committed = rows.size() == 1 && rows[0].rfind(*kept, 0) == 0;
            if (!committed) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(committed) << "the delete did not reach the configuration database";
        Kill();
    }
    EXPECT_EQ(SpeedDials(true).size(), 2u) << "the copy was not cut off";
    ASSERT_NO_FATAL_FAILURE(Start(clientPort));
    ASSERT_NO_FATAL_FAILURE(ExpectTheSameSpeedDials("after the kill between the databases"));

    // Killed at random moments of a stream of additions, amendments and
    // deletions.
    std::mt19937 random(20261219);
    std::vector<std::string> refs = {*kept};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            std::mt19937 choice(round);
            while (!stop) {
                const int what = static_cast<int>(choice() % 3);
                std::optional<std::string> answer;
                if (what == 0 || refs.size() < 2) {
                    answer = SpeedDial("", std::to_string(1000 + invoke_), 10s);
                    if (answer && !answer->empty()) refs.push_back(*answer);
                } else if (what == 1) {
                    answer = SpeedDial(refs.back(), std::to_string(2000 + invoke_), 10s);
                } else {
                    answer = Delete(refs.back(), 10s);
                    if (answer && !answer->empty()) refs.pop_back();
                }
                if (!answer) break;  // killed
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 800));
        stop = true;
        killing_ = true;
        ::kill(pid_, SIGKILL);
        writer.join();
        Kill();
        killing_ = false;
        ASSERT_NO_FATAL_FAILURE(Start(clientPort));
        ASSERT_NO_FATAL_FAILURE(ExpectTheSameSpeedDials("after a random kill"));
        // The next round's writer knows only what the configuration holds.
        refs.clear();
        for (const std::string& row : SpeedDials(false)) refs.push_back(row.substr(0, row.find('|')));
    }
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, ConfigurationCopyKillEndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PostgreSQL" : "SQLite";
                         });

}  // namespace
}  // namespace server::testing
