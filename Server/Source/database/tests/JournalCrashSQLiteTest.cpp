/*
 * Runs 25 crash rounds on SQLite, then requires over 100 reported transactions so the check has
 * enough to judge.
 */
#include <gtest/gtest.h>

#include "Server/Source/database/tests/JournalCrashTest.h"

namespace server {
namespace {

TEST(JournalCrash, EachCommittedTransactionReachesSQLiteExactlyOnceThroughKills)
{
    testing::TDatabasesFixture f(testing::TDbKind::SQLite);
    testing::TJournalCrashTest test(f);
    test.Run(25, 101);
    EXPECT_GT(test.Reported(), 100);
}

}  // namespace
}  // namespace server
