// The call and agent history as the databases object journals it.
#include <gtest/gtest.h>

#include <filesystem>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TDatabaseOfflineUpdateItem.h"
#include "Server/Source/database/TUpdateJournalReader.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server {
namespace {

using common::EncodeDate;
using common::EncodeTime;
using common::TDateTime;
using testing::TDatabasesFixture;

// Adds the day count and the time of day into one TDateTime. The date is always 2026-04-07, so the
// tests compare times within a single day and can spell out the date they expect in the SQL.
TDateTime At(int h, int n, int s, int ms) { return TDateTime(EncodeDate(2026, 4, 7).Value + EncodeTime(h, n, s, ms).Value); }

class HistoryJournalingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The databases object keeps a pointer to the fixture's own config, so a test can change a
        // setting later, even after the journal has started.
        f.Db->StaticDetails = &config;
        f.StartJournal();
    }

    // The statements of every journal transaction written so far.
    std::vector<std::vector<std::string>> Journal()
    {
        // Opens the file the writer is using at this moment and reads it from its start. Repeated
        // calls return earlier transactions again, but once the writer has moved on to a new file,
        // those in the old one no longer appear.
        TUpdateJournalReader reader;
        std::string error;
        // An EXPECT rather than an ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(reader.Open((f.Updates() / f.Db->UpdateWriter.FileName()).string(), error));
        std::vector<std::vector<std::string>> out;
        TJournalTransaction t;
        while (reader.Next(t)) out.push_back(t.Statements);
        return out;
    }

    // Builds a call event with no agent event, agent record number or connection; tests that want
    // an agent row add those themselves. The record number also serves as ItemNo, which is why 11
    // appears twice in the expected row. The apostrophe in the CLI exercises the SQL quoting.
    std::unique_ptr<TICDCallItemLog> CallEvent(int32_t recordNo, TDateTime time, const char* event = "ALERT")
    {
        auto log = std::make_unique<TICDCallItemLog>();
        log->CallRecordNo = recordNo;
        log->CallIdentifier = "2026040712000001";
        log->ItemNo = recordNo;
        log->CallEvent = event;
        log->EventTime = time;
        log->DeviceKind = "EXTN";
        log->Device = "2001";
        log->Agent_Unique_Ref = "AGT000001";
        log->DDI = "0800";
        log->CLI = "O'Neil";
        return log;
    }

    // The connection is passed as a plain pointer and may be null. Events given the same
    // connection share its event slots, and through these a later event finds the row whose
    // duration it must close.
    std::unique_ptr<TICDCallItemLog> AgentEvent(int32_t recordNo, const char* event, TDateTime time,
                                                TICDClientConn* connection)
    {
        auto log = std::make_unique<TICDCallItemLog>();
        log->AgentRecordNo = recordNo;
        log->Agent_Unique_Ref = "AGT000001";
        log->AgentEvent = event;
        log->EventTime = time;
        log->Connection = connection;
        log->Session_ID = "2026040700001";
        return log;
    }

    // Declared before f because members are destroyed in reverse order: the databases object
    // points at config, so config has to outlive it.
    TICDStaticDetails config;
    TDatabasesFixture f;
    TICDClientConn connection{nullptr};
};

TEST_F(HistoryJournalingTest, ACallEventIsOneRowWithItsTextsQuotedSafely)
{
    TICDCallHeaderLog header;
    // A new header already has a column pending. Clearing it leaves the event's row as the only
    // thing to write.
    header.Columns.Clear();
    f.Db->PCILUpdate(CallEvent(11, At(12, 0, 0, 0)), header);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], std::vector<std::string>{
                              "insert into Call_Details_002 values(11,'2026040712000001',11,'ALERT','2026-04-07 12:00:00',"
                              "'EXTN','2001','AGT000001','0800','O''Neil','','', 0)"});
}

TEST_F(HistoryJournalingTest, TheSecondEventOfACallClosesTheDurationOfTheFirst)
{
    TICDCallHeaderLog header;
    header.Columns.Clear();
    f.Db->PCILUpdate(CallEvent(11, At(12, 0, 0, 0)), header);
    // The header carries the previous event's record number from call to call, so both events must
    // go through the same header. From 12:00:00.000 to 12:00:02.500 gives 2500 ms for row 11.
    f.Db->PCILUpdate(CallEvent(12, At(12, 0, 2, 500), "CONN"), header);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].size(), 1u);
    // The new row and the closing of the old one share a transaction, with the insert first.
    ASSERT_EQ(journal[1].size(), 2u);
    EXPECT_EQ(journal[1][1], "update Call_Details_002 set Duration = 2500 where RecordNo = 11");
    EXPECT_EQ(header.LastEventRecordNo, 12);
}

TEST_F(HistoryJournalingTest, AHeaderIsInsertedOnceAndUpdatedAfterwards)
{
    TICDCallHeaderLog header;
    f.Db->PCILUpdate(nullptr, header);  // Redirected_Ind 'D' is pending but the row is not started
    header.Columns.Clear();
    f.Db->PCILUpdate(nullptr, header);  // nothing pending, no event: nothing written
    EXPECT_EQ(Journal().size(), 0u);

    // With dbInsert the row is first inserted with just its key fields, and the pending columns
    // follow as an update in the same transaction.
    header.UpdateType = dbInsert;
    header.CallIdentifier = "C1";
    header.RecordNo = 57;
    header.SetTrunk("12");
    f.Db->PCILUpdate(nullptr, header);
    // The first write used up the Trunk column and turned UpdateType into dbUpdate, so this one
    // writes Call_Type alone, without a second insert.
    header.SetCallType("A");
    f.Db->PCILUpdate(nullptr, header);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0], (std::vector<std::string>{"insert into Call_Details_001 (RecordNo,Call) values(57,'C1')",
                                                    "update Call_Details_001 set Trunk = '12' where Call = 'C1'"}));
    EXPECT_EQ(journal[1], std::vector<std::string>{"update Call_Details_001 set Call_Type = 'A' where Call = 'C1'"});
    EXPECT_EQ(header.UpdateType, dbUpdate);
}

// The journal file refuses writes (a full disk: the file is /dev/full). The
// writer cuts off what it wrote or goes on in a new file; the history is
// written once more, whole; refused twice, the header's insert stays pending
// and the call's next write carries it.
TEST_F(HistoryJournalingTest, ARefusedJournalWriteIsTriedAgainAndTheHeadersInsertStaysPending)
{
    const auto full = [&](const char* name) {
        // Writes to /dev/full fail with "no space left". The link must carry the name the writer
        // will pick next and must exist before the writer gets there.
        std::filesystem::create_symlink("/dev/full", f.Updates() / name);
    };
    full("U0000001.db");
    {
        // The writer is itself the lock. It is held while the file is switched and released at the
        // end of the block, before PCILUpdate writes.
        std::scoped_lock lock(f.Db->UpdateWriter);
        f.Db->UpdateWriter.InitialiseWriter(true);  // now writing into U0000001.db
    }
    TICDCallHeaderLog header;
    header.Columns.Clear();
    header.UpdateType = dbInsert;
    header.CallIdentifier = "C1";
    header.RecordNo = 57;
    header.SetTrunk("12");
    f.Db->PCILUpdate(CallEvent(11, At(12, 0, 0, 0)), header);
    // U0000001.db refused the write, so the whole transaction, header and event alike, went into
    // the next file, which is the one Journal() now reads.
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000002.db");
    const std::vector<std::string> first = {"insert into Call_Details_001 (RecordNo,Call) values(57,'C1')",
                                            "update Call_Details_001 set Trunk = '12' where Call = 'C1'",
                                            "insert into Call_Details_002 values(11,'2026040712000001',11,'ALERT',"
                                            "'2026-04-07 12:00:00','EXTN','2001','AGT000001','0800','O''Neil','','', 0)"};
    EXPECT_EQ(Journal(), std::vector<std::vector<std::string>>{first});

    // Two files in a row refuse it: nothing of it is written, and the
    // header's next write (here its next column) still inserts the row.
    TICDCallHeaderLog second;
    second.Columns.Clear();
    second.UpdateType = dbInsert;
    second.CallIdentifier = "C2";
    second.RecordNo = 58;
    second.SetTrunk("13");
    // The writer stands at U0000002.db, so these are the next two names. The switch below opens
    // the first, the retry meets the second, and the writer ends at U0000005.db.
    full("U0000003.db");
    full("U0000004.db");
    {
        std::scoped_lock lock(f.Db->UpdateWriter);
        f.Db->UpdateWriter.InitialiseWriter(true);
    }
    f.Db->PCILUpdate(nullptr, second);
    EXPECT_EQ(f.Db->UpdateWriter.FileName(), "U0000005.db");
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(second.UpdateType, dbInsert);
    EXPECT_TRUE(f.HasLog("WriteUpdates"));
    second.SetCallType("A");
    f.Db->PCILUpdate(nullptr, second);
    // Trunk was still pending from the refused write, so it goes out together with Call_Type in
    // one update after the insert.
    EXPECT_EQ(Journal(), (std::vector<std::vector<std::string>>{
                             {"insert into Call_Details_001 (RecordNo,Call) values(58,'C2')",
                              "update Call_Details_001 set Trunk = '13', Call_Type = 'A' where Call = 'C2'"}}));
    EXPECT_EQ(second.UpdateType, dbUpdate);
}

TEST_F(HistoryJournalingTest, ReadyAndNotReadyCloseEachOther)
{
    f.Db->PAILUpdate(AgentEvent(1, "ANRDY", At(9, 0, 0, 0), &connection));
    f.Db->PAILUpdate(AgentEvent(2, "ARDY", At(9, 0, 30, 0), &connection));
    // The ARDY before it already closed and emptied the not-ready slot, so this one finds nothing
    // to close and merely takes over the ready slot. A slot holding -1 is empty.
    f.Db->PAILUpdate(AgentEvent(3, "ARDY", At(9, 1, 0, 0), &connection));
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].size(), 1u);
    ASSERT_EQ(journal[1].size(), 2u);
    EXPECT_EQ(journal[1][1], "update Agent_Details_001 set Duration = 30000 where RecordNo = 1");
    EXPECT_EQ(journal[2].size(), 1u);  // the second ARDY closes nothing
    EXPECT_EQ(connection.ReadyEventSlot.RecordNo, 3);
    EXPECT_EQ(connection.NotReadyEventSlot.RecordNo, -1);
}

TEST_F(HistoryJournalingTest, ALogoffAtMidnightIsWrittenOneSecondLater)
{
    connection.AgentReady = true;
    f.Db->PAILUpdate(AgentEvent(1, "LOGOF", At(0, 0, 0, 250), &connection));
    // At 00:00:01.500 the logoff is past midnight's first second and is not shifted; only its
    // milliseconds are dropped. The null connection shows that a logoff without one still gets its
    // row.
    f.Db->PAILUpdate(AgentEvent(2, "LOGOF", At(0, 0, 1, 500), nullptr));
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_NE(journal[0][0].find("'2026-04-07 00:00:01'"), std::string::npos) << journal[0][0];
    EXPECT_NE(journal[1][0].find("'2026-04-07 00:00:01'"), std::string::npos) << journal[1][0];
}

TEST_F(HistoryJournalingTest, ALogoffOfAnAgentNotReadyClosesTheNotReadyRow)
{
    f.Db->PAILUpdate(AgentEvent(1, "LOGON", At(9, 0, 0, 0), &connection));
    f.Db->PAILUpdate(AgentEvent(2, "ANRDY", At(9, 0, 10, 0), &connection));
    f.Db->PAILUpdate(AgentEvent(3, "LOGOF", At(9, 1, 0, 0), &connection));
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    // The first element is compared with itself, so this checks the count and the two updates; the
    // insert is checked below. The durations run to 09:01:00, from 09:00:10 for the not-ready row
    // and from 09:00:00 for the logon row.
    EXPECT_EQ(journal[2], (std::vector<std::string>{
                              journal[2][0], "update Agent_Details_001 set Duration = 50000 where RecordNo = 2",
                              "update Agent_Details_001 set Duration = 60000 where RecordNo = 1"}));
    EXPECT_NE(journal[2][0].find("'LOGOF'"), std::string::npos);
    EXPECT_EQ(connection.NotReadyEventSlot.RecordNo, -1);
    // Unlike the not-ready slot, the logon slot is not emptied: it now holds the logoff's own
    // record.
    EXPECT_EQ(connection.LogonEventSlot.RecordNo, 3);
}

TEST_F(HistoryJournalingTest, WithoutCallEventRowsAnAgentsCallEventStillWritesItsAgentRow)
{
    // Setting this flag to true switches the call event rows off, not on.
    config.CfgDetails->Call_Details_002 = true;
    TICDCallHeaderLog header;
    header.Columns.Clear();
    auto first = CallEvent(11, At(10, 0, 0, 0));
    first->AgentRecordNo = 5;
    first->AgentEvent = "ACALL";
    first->Connection = &connection;
    f.Db->PACLUpdate(std::move(first), header);
    auto second = CallEvent(12, At(10, 0, 5, 0));
    second->AgentRecordNo = 6;
    second->AgentEvent = "ACALL";
    second->Connection = &connection;
    f.Db->PACLUpdate(std::move(second), header);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    ASSERT_EQ(journal[1].size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(journal[1][0].rfind("insert into Agent_Details_001 Values(6,", 0), 0u);
    EXPECT_EQ(journal[1][1], "update Agent_Details_001 set Duration = 5000 where RecordNo = 5");
}

TEST_F(HistoryJournalingTest, TheRowsFitTheLoggingSchemaWhenReplayed)
{
    ASSERT_EQ(CreateEmptyDatabase(*f.Db->DynamicConnection.load(), TSchemaDatabase::Logging), 0);
    // The default pending column is deliberately kept here, so it too is replayed against the real
    // schema.
    TICDCallHeaderLog header;
    header.UpdateType = dbInsert;
    header.CallIdentifier = "2026040712000001";
    header.RecordNo = 1;
    header.SetTrunk("12");
    auto event = CallEvent(1, At(12, 0, 0, 0));
    event->AgentRecordNo = 1;
    event->AgentEvent = "ACALL";
    event->Connection = &connection;
    f.Db->PACLUpdate(std::move(event), header);
    event = CallEvent(2, At(12, 0, 3, 0));
    event->AgentRecordNo = 2;
    event->AgentEvent = "ACALL";
    event->Connection = &connection;
    f.Db->PACLUpdate(std::move(event), header);
    TUpdateThread thread(*f.Db, false, false);
    // Pass is called directly, so the journal has been replayed into the database before the
    // queries below run.
    thread.Pass();
    EXPECT_EQ(f.Rows("select RecordNo, Call, Trunk from Call_Details_001"),
              std::vector<std::string>{"1|2026040712000001|12"});
    // Only a following event closes a duration, so the last row keeps 0. The doubled quote is a
    // single one again once stored.
    EXPECT_EQ(f.Rows("select RecordNo, CLI, Duration from Call_Details_002 order by RecordNo"),
              (std::vector<std::string>{"1|O'Neil|3000", "2|O'Neil|0"}));
    EXPECT_EQ(f.Rows("select RecordNo, Agent_Event, Duration from Agent_Details_001 order by RecordNo"),
              (std::vector<std::string>{"1|ACALL|3000", "2|ACALL|0"}));
}

TEST(HistoryDurationMs, IsMillisecondsHeldWithin32Bits)
{
    // The later time comes first; swapped arguments give a negative duration, not zero.
    EXPECT_EQ(HistoryDurationMs(At(12, 0, 1, 0), At(12, 0, 0, 0)), 1000);
    EXPECT_EQ(HistoryDurationMs(At(12, 0, 0, 0), At(12, 0, 1, 0)), -1000);
    // 100000 days are 8,640,000,000,000 ms, far beyond 32 bits, so the result stops at the largest
    // signed value instead of wrapping.
    EXPECT_EQ(HistoryDurationMs(TDateTime(100000.0), TDateTime(0.0)), 2147483647);
}

}  // namespace
}  // namespace server
