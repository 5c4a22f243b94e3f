// Key allocation tests, run on SQLite (tests/) and on PostgreSQL
// (postgres/tests/): each file instantiates TKeyAllocation with its kind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/DatabaseSchema.h"

namespace server::testing {

// GoogleTest builds a new instance, and with it a new D, for each test. The helpers read and set
// the counters by plain SQL, so a test sees what the allocator really stored.
class TKeyAllocation : public ::testing::TestWithParam<TDbKind> {
protected:
    TServerDatabases D{GetParam()};

    std::string Next(uint8_t kind)
    {
        // The preset text shows whether the call cleared the key: an empty result cannot come from
        // a string left untouched.
        std::string key = "stale";
        D.Db->NextUniqueReference(kind, key);
        return key;
    }
    std::string Counter(int kind)
    {
        auto rows = D.DynamicRows(std::string("select ") + UniqueNumberKind(kind)->Counter + " from Unique_Numbers");
        return rows.empty() ? "<none>" : rows[0];
    }
    void SetCounter(int kind, int value)
    {
        ASSERT_EQ(D.Dynamic(std::string("update Unique_Numbers set ") + UniqueNumberKind(kind)->Counter + " = " +
                            std::to_string(value)),
                  0);
    }
};

TEST_P(TKeyAllocation, EveryKindTakesItsOwnCounterAndPrefix)
{
    ASSERT_TRUE(D.Ready);
    // The starts lie 1000 apart, so a kind that used another's counter would show at once: kind 3
    // starts at 103000 and must give 103001.
    for (int kind = 0; kind < UniqueNumberKindCount; ++kind) SetCounter(kind, 100000 + kind * 1000);
    SetCounter(0, 123456);
    for (int kind = 0; kind < UniqueNumberKindCount; ++kind) {
        const int expected = kind == 0 ? 123457 : 100000 + kind * 1000 + 1;
        EXPECT_EQ(Next(static_cast<uint8_t>(kind)), TServerDatabases::Prefix(kind) + std::to_string(expected))
            << "kind " << kind;
        // The row holds the number last handed out, not the next one to give.
        EXPECT_EQ(Counter(kind), std::to_string(expected)) << "kind " << kind;
    }
    EXPECT_TRUE(D.HasLog("\"USNA\",\"Commited\""));
    EXPECT_EQ(Next(41), "");
    EXPECT_EQ(Next(255), "");
}

TEST_P(TKeyAllocation, ShortCountersArePaddedOnTheRight)
{
    ASSERT_TRUE(D.Ready);
    // 41 becomes 42 and is filled with zeros to six digits, 420000; the stored counter stays 42.
    SetCounter(3, 41);
    EXPECT_EQ(Next(3), TServerDatabases::Prefix(3) + "420000");
    EXPECT_EQ(Counter(3), "42");
}

TEST_P(TKeyAllocation, WrapsFrom999999To100001)
{
    ASSERT_TRUE(D.Ready);
    SetCounter(1, 999998);
    EXPECT_EQ(Next(1), TServerDatabases::Prefix(1) + "999999");
    EXPECT_EQ(Next(1), TServerDatabases::Prefix(1) + "100001");
    EXPECT_EQ(Counter(1), "100001");
    SetCounter(1, 1234567);  // above the range, set by hand
    EXPECT_EQ(Next(1), TServerDatabases::Prefix(1) + "100001");
}

TEST_P(TKeyAllocation, AfterTheWrapSkipsKeysThatRecordsStillHold)
{
    ASSERT_TRUE(D.Ready);
    const std::string p = TServerDatabases::Prefix(39);
    ASSERT_EQ(D.Static("insert into Permission_Groups (Permission_Unique, Permission_Group_Name) values ('" + p +
                       "100001', 'a')"),
              0);
    ASSERT_EQ(D.Static("insert into Permission_Groups (Permission_Unique, Permission_Group_Name) values ('" + p +
                       "100002', 'b')"),
              0);
    // The next number wraps to 100001. The configuration database holds that key and 100002, so
    // 100003 is the first free one.
    SetCounter(39, 999999);
    EXPECT_EQ(Next(39), p + "100003");
    // The counter moves past the skipped numbers too.
    EXPECT_EQ(Counter(39), "100003");
}

TEST_P(TKeyAllocation, NothingIsHandedOutWithoutTheDatabases)
{
    ASSERT_TRUE(D.Ready);
    // No row: the statements run, commit, and no key comes back.
    ASSERT_EQ(D.Dynamic("delete from Unique_Numbers"), 0);
    EXPECT_EQ(Next(0), "");
    EXPECT_TRUE(D.HasLog("\"USNA\",\"Commited\""));
    // The row is put back so that the next empty key can only come from the lost connection.
    D.SeedCounters(100000);
    // The configuration database down: the key cannot be checked, none is given.
    D.Db->StaticConnection.load()->Disconnect();
    EXPECT_EQ(Next(0), "");
    EXPECT_TRUE(D.HasLog("\"USNA\",\"RolledBack\""));
    // The rollback undid the step to 100001, so no number is used up by the failed call.
    EXPECT_EQ(Counter(0), "100000");
    // The logging database down: nothing runs.
    D.ClearLog();
    D.Db->DynamicConnection.load()->Disconnect();
    EXPECT_EQ(Next(0), "");
    // This holds only because the log was cleared first; the earlier calls left USNA lines in it.
    EXPECT_FALSE(D.HasLog("USNA"));
}

// Two processes allocate 1,000 keys each at the same time from the same row.
TEST_P(TKeyAllocation, TwoProcessesNeverShareAKey)
{
    ASSERT_TRUE(D.Ready);
    constexpr int kPerProcess = 1000;
    const std::filesystem::path out[2] = {D.Folder.Path() / "keys0.txt", D.Folder.Path() / "keys1.txt"};
    const std::filesystem::path go = D.Folder.Path() / "go";
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        // Each child opens its own connections below, because a database connection must not be
        // used across a fork.
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            // Stays 1 unless the child connects and finishes its loop, so a failed connection
            // fails the parent's exit check.
            int status = 1;
            {
                auto db = D.Make();
                db->OnDebugEvent = nullptr;
                if (db->ConnectStaticDatabase() == 0 && db->ConnectDynamicDatabase() == 0) {
                    while (!std::filesystem::exists(go)) usleep(1000);
                    std::ofstream f(out[i]);
                    for (int n = 0; n < kPerProcess; ++n) {
                        std::string key;
                        db->NextUniqueReference(9, key);
                        f << key << "\n";
                    }
                    status = 0;
                }
                db->DisconnectDatabases(false);
            }
            // Ends the child without returning into the test runner or running the parent's exit
            // handlers. It runs no destructors either, so the block above closes the key file and
            // database first.
            _exit(status);
        }
    }
    // Releases both children, which poll for this file once connected, so that their allocations
    // overlap.
    std::ofstream(go) << "go";
    for (pid_t pid : pids) {
        int status = 0;
        // Both children must have ended before their files are read, or lines could be missing.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> keys;
    int lines = 0;
    for (const auto& file : out) {
        std::ifstream f(file);
        for (std::string line; std::getline(f, line); ++lines) {
            // A three-character prefix and six digits; an empty key fails here.
            EXPECT_EQ(line.size(), 9u) << line;
            keys.insert(line);
        }
    }
    EXPECT_EQ(lines, 2 * kPerProcess);
    // The set drops duplicates, so a key given twice makes it smaller than the line count.
    EXPECT_EQ(keys.size(), static_cast<size_t>(2 * kPerProcess));
    // 100000 plus 2000 keys is 102000: no step was lost or taken twice.
    EXPECT_EQ(Counter(9), std::to_string(100000 + 2 * kPerProcess));
}

// Every kind's keyed table and column exist in the schema.
TEST(TUniqueNumberKinds, KeyedTablesAreInTheSchema)
{
    for (int kind = 0; kind < UniqueNumberKindCount; ++kind) {
        const TUniqueNumberKind* k = UniqueNumberKind(kind);
        const common::TSQLTableDef* t = FindSchemaTable(k->Table);
        // Stops the test before a null table is dereferenced below.
        ASSERT_NE(t, nullptr) << k->Table;
        bool found = false;
        for (const auto& c : t->Columns) found = found || c.Name == k->KeyColumn;
        EXPECT_TRUE(found) << k->Table << "." << k->KeyColumn;
    }
}

}  // namespace server::testing
