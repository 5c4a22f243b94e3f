// The queue status change's history rows into a PostgreSQL logging database.
#include <gtest/gtest.h>

#include "Server/Source/requests/tests/QueueStatusHistory.h"

namespace server {
namespace {

TEST(QueueStatusHistoryPostgres, RowsReachTheLoggingDatabase)
{
    testsupport::CheckQueueStatusHistory(testing::TDbKind::PostgreSQL);
}

}  // namespace
}  // namespace server
