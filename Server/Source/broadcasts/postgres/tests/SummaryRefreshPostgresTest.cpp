// The summary refresh with the logging database on PostgreSQL.
#include "Server/Source/broadcasts/tests/SummaryRefreshScenario.h"

namespace server::testing {
namespace {

TEST(SummaryRefreshPostgres, QueueAgentsAndVoiceRequestRowsReachTheLoggingDatabase)
{
    PlaySummaryRefresh(TDbKind::PostgreSQL);
}

}  // namespace
}  // namespace server::testing
