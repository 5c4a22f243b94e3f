// The two databases on a real PostgreSQL server: a backend that the server
// ends is connection loss, and the offline thread brings the link back.
#include "dirsync/engine/db/TICDDatabases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/sql/tests/SQLTestSupport.h"

namespace dirsync {
namespace {

// Ends a PostgreSQL backend on the server side and checks that the next statement counts as
// connection loss, that the link is reported down, and that the offline thread brings it back.
// SetUp points both database entries at the same test database and records every status report;
// the test then connects, ends the backend, reports the loss and waits for the record to grow. The
// offline thread can add to that record while the test reads it, so both go through the mutex.
class TICDDatabasesPostgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pg_.Valid()) << pg_.Error();
        // A disabled entry makes the connect return -1, so the mark is cleared along with filling
        // the values, before any connect.
        for (common::TSQLDatabaseItem* item : {&db_.StaticDatabase(), &db_.DynamicDatabase()}) {
            common::testing::FillPostgreSQL(*item, pg_.Server(), pg_.Name());
            item->Disabled = false;
        }
        db_.OnDatabaseStatus = [this](uint8_t type, bool connected) {
            std::scoped_lock lock(mutex_);
            status_.emplace_back(type, connected);
        };
    }
    std::vector<std::pair<uint8_t, bool>> Status()
    {
        std::scoped_lock lock(mutex_);
        return status_;
    }
    int BackendPid(common::TSQLDatabaseConnectionItem& c)
    {
        std::scoped_lock lock(c);
        int32_t code = 0;
        if (c.FetchSQL("select pg_backend_pid() as Pid", code, 0, "Pid") != common::dbegNoError) return -1;
        const int pid = c.Query.FieldByName("Pid").AsInteger();
        c.Query.Close();
        return pid;
    }

    // Declared before the databases object, so it is destroyed after it and outlives the
    // connections.
    common::testing::TPgTestDatabase pg_;
    TICDDatabases db_;  // system clock, offline thread running
    std::mutex mutex_;
    std::vector<std::pair<uint8_t, bool>> status_;
};

TEST_F(TICDDatabasesPostgres, AnEndedBackendIsResultTwoAndTheLinkComesBack)
{
    for (const uint8_t type : {icddtStatic, icddtDynamic}) {
        SCOPED_TRACE(ICDDatabaseTypeName(type));
        ASSERT_EQ(type == icddtStatic ? db_.ConnectStaticDatabase() : db_.ConnectDynamicDatabase(), 0);
        common::TSQLDatabaseConnectionItem& c = *db_.ConnectionOf(type);
        const int pid = BackendPid(c);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(pg_.Admin("select pg_terminate_backend(" + std::to_string(pid) + ")")) << pg_.Error();
        {
            // As a statement path does: the failed statement's group goes to
            // the link's reaction with the lock held.
            std::scoped_lock lock(c);
            int32_t code = 0;
            const common::TDBErrorGroup group = c.ExecSQL("select 1", code, 0, "Test");
            EXPECT_EQ(TICDDatabases::ErrorGroupToResult(group, code), 2);
            EXPECT_EQ(TICDDatabases::ErrorGroupToLinkType(group, type == icddtStatic ? 1 : 2),
                      type == icddtStatic ? 2 : 3);
            db_.DBConnectionLostDP(type, group);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Three reports are due per type: up from the connect, down from the loss, up from the
        // reconnect. The limit of 60 seconds leaves room for several tries 10 seconds apart.
        while (Status().size() < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Status(), (std::vector<std::pair<uint8_t, bool>>{{type, true}, {type, false}, {type, true}}));
        const int again = BackendPid(c);
        EXPECT_GT(again, 0);
        EXPECT_NE(again, pid);
        std::scoped_lock lock(mutex_);
        // The wait counts reports from zero, so the second type needs an empty record.
        status_.clear();
    }
    db_.DisconnectAll();
}

}  // namespace
}  // namespace dirsync
