// The queue status change's history row: through the update journal into the
// logging database (SQLite here), "GYES"/"RSN000006" when joining and
// "GNO"/"RSN000007" when leaving.
#include <gtest/gtest.h>

#include "Server/Source/requests/tests/QueueStatusHistory.h"

namespace server {
namespace {

TEST(QueueStatusHistory, RowsReachTheLoggingDatabase) { testsupport::CheckQueueStatusHistory(testing::TDbKind::SQLite); }

}  // namespace
}  // namespace server

