// The notification sequences with the logging database on PostgreSQL.
#include "Server/Source/notifications/tests/CallSequenceTable.h"

namespace server::testing {
namespace {

TEST(CallSequencesPostgres, EachSequenceLeavesItsRowsStatisticsAndRecords) { PlayCallSequences(TDbKind::PostgreSQL); }

}  // namespace
}  // namespace server::testing
