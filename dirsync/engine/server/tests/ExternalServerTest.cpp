/*
 * Exercises TExternalServer from outside: which sources it creates, how it dispatches timer
 * events, how records and their answers travel, and how it reacts to configuration changes, lost
 * links, shutdown and wrong lock order. A typical case puts headers into Config, calls Make, and
 * then creates sources either one by one with CreateSourceObject or together with
 * InitExternalServer. Work is queued as timer events, and the case steps the queue itself:
 * ExecuteREvent runs one due event, Drain goes on until nothing is due. Time comes from the
 * fixture's Clock, so an event or a time-out becomes due when the case advances it. The scripted
 * sources write down the operations called on them, and Calls, Responses, Errors and Traces are
 * what the cases compare. The threaded case stands apart, with a real clock and a running event
 * thread.
 */
#include <thread>

#include "dirsync/engine/server/tests/ServerTestSupport.h"

namespace dirsync::testing {
namespace {

using ServerTest = TServerFixture;

// Two headers give three sources, because the start adds ADMSOURCE without a header in the
// configuration being set up here. The same three appear in the statistics and in the count of
// connected sources.
TEST_F(ServerTest, StartCreatesEachSourceOnceWithItsStatisticsAndConnectsThem)
{
    AddHeader(Config, "S1", "LDAP", "AD");
    AddHeader(Config, "S2", "DVN", "");
    Make();
    Server->InitExternalServer();
    EXPECT_EQ(Server->Status(), exsRunning);
    ASSERT_NE(Source("S1"), nullptr);
    ASSERT_NE(Source("S2"), nullptr);
    ASSERT_NE(Source("ADMSOURCE"), nullptr);
    EXPECT_EQ(Source("S1")->SourceKind, skLDAP);
    EXPECT_EQ(Source("S2")->SourceKind, skZelk);
    EXPECT_EQ(Source("ADMSOURCE")->SourceKind, skAdmin);
    EXPECT_EQ(Context.Stats.size(), 3u);
    // The source holds the address of the Runs counter inside its statistics block, not a copy of
    // it. A block therefore has to stay where it is for as long as its source may still count.
    EXPECT_EQ(Source("S1")->RunsStarted, &Context.Stats["S1"]->Runs);

    // Initialize and login of each of the three sources, one event per pass.
    EXPECT_EQ(Drain(), 6);
    EXPECT_EQ(Server->ConnectedSources(), 3);

    // A second start while running does nothing.
    Server->InitExternalServer();
    // InitializeSource comes first and exactly once, so the second start neither bound the source
    // again nor replaced it. The empty queue below shows that it did not queue another initialize
    // either.
    EXPECT_EQ(Source("S1")->Calls.front(), "InitializeSource");
    EXPECT_EQ(std::count(Source("S1")->Calls.begin(), Source("S1")->Calls.end(), "InitializeSource"), 1);
    EXPECT_EQ(Server->TimerEvents().Count(), 0);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ServerTest, CreateSourceObjectByTypeAndPlatform)
{
    // The type is compared with case, so "ldap" gives no source. LDAP and DVNH also need a
    // platform they know, while DVN gives skZelk with an empty one.
    struct Case {
        std::string Type, Platform;
        int Kind;  // 0: no source
    } cases[] = {
        {"LDAP", "", 0},  {"LDAP", "XYZ", 0}, {"LDAP", "AD", skLDAP}, {"LDAP", "IP", skLDAP}, {"LDAP", "DCD", skLDAP},
        {"DVNH", "IP", skDVNH}, {"DVNH", "", 0}, {"DVN", "", skZelk}, {"ldap", "AD", 0}, {"XYZ", "AD", 0},
    };
    Make();
    int n = 0;
    for (const auto& c : cases) {
        // The counter is raised before use, so the rows become R1 to R10 in table order and none
        // finds the source of an earlier row. R3 is the LDAP/AD row, which the end of the test
        // relies on.
        const std::string ref = "R" + std::to_string(++n);
        TSourceHeader* h = AddHeader(Config, ref, c.Type, c.Platform);
        TExternalSource* s = Server->CreateSourceObject(h);
        SCOPED_TRACE(c.Type + "/" + c.Platform);
        if (c.Kind == 0) {
            EXPECT_EQ(s, nullptr);
            // A refused header must leave nothing half made: no entry in the source list and no
            // statistics block under its reference.
            EXPECT_EQ(Server->FindSource(ref), nullptr);
            EXPECT_EQ(Context.Stats.count(ref), 0u);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->SourceKind, c.Kind);
            // The header is given a pointer to its running source, which has to agree with what
            // the server returned.
            EXPECT_EQ(h->Source, s);
            // A second creation returns the running source, not bound again.
            EXPECT_EQ(Server->CreateSourceObject(h), s);
            EXPECT_EQ(std::count(Source(ref)->Calls.begin(), Source(ref)->Calls.end(), "InitializeSource"), 1);
        }
    }
    EXPECT_TRUE(HasTrace("CreateSourceObject.Failed(Invalid Source Type)"));
    EXPECT_TRUE(Errors.empty());

    // Without a factory for the directory kinds there is no source at all.
    Server = std::make_unique<TExternalServer>(&Config, Context, Clock, ScriptedAdmin(), nullptr, false);
    // R3 did get a source in the loop above, so its type and platform are good and the nullptr can
    // only come from the missing factory.
    EXPECT_EQ(Server->CreateSourceObject(Config.SourceHeaders.FindObject("R3")), nullptr);
}

TEST_F(ServerTest, DispatchesEachEventTypeToItsOperation)
{
    // No platform is passed, so AddHeader supplies one that LDAP accepts; with an empty platform
    // CreateSourceObject would return nullptr, as the previous test shows.
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    Make();
    auto* s = static_cast<TScriptedKind*>(Server->CreateSourceObject(h));
    ASSERT_NE(s, nullptr);
    // Initialize and login have to be over before the table starts, or a row's single pass could
    // run one of them in place of the row's own event.
    Drain();
    ASSERT_EQ(s->SS, ssConnected);
    struct Case {
        TTimerEventType Type;
        TTimerEventSubType Sub;
        std::string Call;
    } cases[] = {
        {mteSynchMode, tesDetectDeleted, "DetectDeletedRecords"},
        {mteSynchMode, tesDeleteRecord, "DeleteRecord"},
        {mteLDAPChangeEvent, tesProcessNotification, "ProcessNotification"},
        {mteSynchMode, tesSynchRecordRetries, "ProcessSynchFailureRetry"},
        {mteSynchMode, tesApplyRule, "ProcessSynchMode:tesApplyRule"},
        {mteExtNoEvent, tesFetchQuarnContacts, "ProcessSynchMode:tesFetchQuarnContacts"},
        {mteLogout, tesExtNoEvent, "Logout"},
        {mteInitialize, tesExtNoEvent, "Initialize"},
    };
    // For mteSynchMode the sub type picks the operation, and one without an operation of its own
    // goes to ProcessSynchMode. Logout and Initialize are picked by the main type alone. The rows
    // share one source, so each starts from the state the row before it left.
    for (const auto& c : cases) {
        auto e = std::make_unique<TTimerEventItem>(c.Type, Clock.Now());
        e->REventSubType = c.Sub;
        // Cleared before the event is queued, so the first entry afterwards belongs to this row.
        s->Calls.clear();
        Server->GenerateTimerEvent(s, c.Type, e->REventTDS, std::move(e));
        Server->ExecuteREvent();
        ASSERT_FALSE(s->Calls.empty()) << c.Call;
        EXPECT_EQ(s->Calls.front(), c.Call);
    }
    // The last rows may have queued follow-up events. They must be gone first, since the counts
    // below take the queue as empty.
    Drain();
    // One event per pass: two due events need two passes.
    Server->GenerateTimerEvent(s, mteSynchMode, Clock.Now(), nullptr);
    Server->GenerateTimerEvent(s, mteSynchMode, Clock.Now(), nullptr);
    Server->ExecuteREvent();
    EXPECT_EQ(Server->TimerEvents().Count(), 2 - 1);
    // An event not yet due waits.
    Server->ExecuteREvent();
    // The pass just above used up the second due event, so the count of 1 that follows is this
    // event alone, still waiting 5000 ms ahead.
    Server->GenerateTimerEvent(s, mteSynchMode, common::IncMilliSeconds(Clock.Now(), 5000), nullptr);
    Server->ExecuteREvent();
    EXPECT_EQ(Server->TimerEvents().Count(), 1);
    // Advancing by exactly 5000 ms is enough: an event is due as soon as its time equals the
    // present.
    Clock.AdvanceMs(5000);
    Server->ExecuteREvent();
    EXPECT_EQ(Server->TimerEvents().Count(), 0);

    // The pending notifications of every source are asked for on each pass.
    Server->ProcessPendingNotifications();
    EXPECT_EQ(s->PendingPasses, 1);
}

TEST_F(ServerTest, ARaisingHandlerIsReportedAndTheNextEventRunsInTheNextPass)
{
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    Make();
    auto* s = static_cast<TScriptedKind*>(Server->CreateSourceObject(h));
    Drain();
    // Set only after the source has initialized and logged in, so the failure hits the two synch
    // events and not the connection.
    s->Raise = true;
    Server->GenerateTimerEvent(s, mteSynchMode, Clock.Now(), nullptr);
    Server->GenerateTimerEvent(s, mteSynchMode, Clock.Now(), nullptr);
    s->Calls.clear();
    Server->ExecuteREvent();
    // An ASSERT, because the next check reads Errors[0].
    ASSERT_EQ(Errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the message may go on after the event type.
    EXPECT_EQ(Errors[0].rfind("ExtServer.Execute REvents|50|scripted failure|\"REventType:mteSynchMode\"", 0), 0u)
        << Errors[0];
    EXPECT_TRUE(HasTrace("\"ExtServer.Execute Trigger REvents\",\"Exception\",\"Error\""));
    // The raising event is used up and not queued again. Of the two events one is left, and the
    // failure did not carry the pass on to it.
    EXPECT_EQ(Server->TimerEvents().Count(), 1);
    Server->ExecuteREvent();
    // Two calls for two events: a call is recorded even when the handler then raises.
    EXPECT_EQ(s->Calls.size(), 2u);
    EXPECT_EQ(Server->TimerEvents().Count(), 0);
}

TEST_F(ServerTest, RecordsGoToTheManagerAndTheirAnswersBackToTheSource)
{
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    Make();
    auto* s = static_cast<TScriptedKind*>(Server->CreateSourceObject(h));
    Drain();

    // A source sends a record: its transaction is listed, the request reaches the manager.
    auto node = std::make_unique<TTransactionNode>(7, mteSynchMode, Clock.Now());
    // Gives the transaction 30 s to be answered. Left unset, it would keep the creation time and
    // expire at once, as the time-out test uses it.
    node->TranTDS = common::IncMilliSeconds(Clock.Now(), 30000);
    node->SynchRecord = std::make_unique<TSynchRecord>(s, srtSourceToDest);
    node->SynchRecord->SynchMode = srmUpdate;
    // The pointer is taken before the node moves away. The node owns the record, so the pointer is
    // good only while the transaction keeps it.
    TSynchRecord* record = node->SynchRecord.get();
    // The transaction is handed over before the request goes out, so that an answer, however
    // quick, finds its number 7 in the list.
    s->OnTransaction(s, std::move(node));
    s->OnSynchRecord(s, record, 7, Clock.Now());
    Server->ExecuteREvent();
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_EQ(Requests[0]->CTNo, 7);
    // The manager gets the very same record and not a copy; ownership stays with the listed
    // transaction.
    EXPECT_EQ(Requests[0]->SynchRecord, record);
    EXPECT_TRUE(HasTrace("\"SSynchRecordEvtHand\",\"SynchMode:srmUpdate\",\"CTNo:7\""));

    // The answer from another thread finds its transaction.
    std::thread writer([&] {
        auto r = std::make_unique<TSynchRecordResponse>();
        // The answer names only the source and the number and carries no record. These two are
        // enough to find the transaction, and the srmUpdate in the trace checked below comes from
        // the listed record.
        r->Source = s;
        r->IID = 7;
        r->Reason = 1;
        Server->ProcessSynchRecordResp(std::move(r));
    });
    writer.join();
    // The transaction leaves the list while the answer is being taken in, before the source has
    // heard of it. The source gets the answer in the next pass, on the thread that runs the
    // events. The join above makes reading the list here well ordered.
    EXPECT_EQ(Server->Transactions().Count(), 0);
    Server->ExecuteREvent();
    ASSERT_EQ(s->Responses.size(), 1u);
    EXPECT_EQ(s->Responses[0].Reason, 1);
    EXPECT_TRUE(HasTrace("\"PSynchResponse\",\"SynchMode:srmUpdate\",\"CTNo:7\",\"Reason:1\""));
    Drain();
}

TEST_F(ServerTest, AnUnansweredTransactionTimesOutWithReasonFiveAndTheLateAnswerIsDropped)
{
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    Make();
    auto* s = static_cast<TScriptedKind*>(Server->CreateSourceObject(h));
    Drain();
    auto node = std::make_unique<TTransactionNode>(9, mteSynchMode, Clock.Now());
    node->SynchRecord = std::make_unique<TSynchRecord>(s, srtSourceToDest);
    // Without its own node the server makes one expiring in 30 s.
    Server->QueueTransaction(s, 8, nullptr, mteSynchMode);
    s->OnTransaction(s, std::move(node));  // expires now
    // Transaction 9 expires at its creation time, so 1 ms later it is overdue, while transaction 8
    // still has 29999 ms left.
    Clock.AdvanceMs(1);

    // One time-out per pass.
    Server->TransactionTimeOut();
    EXPECT_EQ(Server->Transactions().Count(), 1);
    Server->ExecuteREvent();
    ASSERT_EQ(s->Responses.size(), 1u);
    // The server makes this answer itself, with reason 5. It reaches the source the same way as a
    // real one, as an event run by the next pass.
    EXPECT_EQ(s->Responses[0].Reason, 5);
    EXPECT_EQ(s->Responses[0].IID, 9);
    EXPECT_TRUE(s->Responses[0].Online);

    auto late = std::make_unique<TSynchRecordResponse>();
    late->Source = s;
    late->IID = 9;
    late->Reason = 0;
    // Transaction 9 is no longer listed, so this answer has nothing to match. Passing it on would
    // tell the source about the same record twice, hence the count staying at 1.
    Server->ProcessSynchRecordResp(std::move(late));
    Drain();
    EXPECT_EQ(s->Responses.size(), 1u);

    // Transaction 8 is not yet due and must survive this pass. After another 30000 ms, 30001 ms
    // since it was queued, the next pass takes it.
    Server->TransactionTimeOut();
    EXPECT_EQ(Server->Transactions().Count(), 1);
    Clock.AdvanceMs(30000);
    Server->TransactionTimeOut();
    EXPECT_EQ(Server->Transactions().Count(), 0);
    Drain();
    ASSERT_EQ(s->Responses.size(), 2u);
    EXPECT_EQ(s->Responses[1].IID, 8);
}

// A record the manager handed to the databases' offline thread (marked as
// being written) is not timed out, however long the write takes: its answer
// reaches the source. Its source removed meanwhile, the record lives on
// until the answer, which then only frees it.
TEST_F(ServerTest, ARecordBeingWrittenOutlastsItsTimeOutAndItsSource)
{
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    Make();
    auto* s = static_cast<TScriptedKind*>(Server->CreateSourceObject(h));
    Drain();
    // Does what a source and the manager do up to the write: lists the transaction, sends the
    // request, lets one pass hand it over, then marks it as being written. The returned record
    // still belongs to the transaction and must not be read after the answer.
    const auto send = [&](int32_t no) {
        auto node = std::make_unique<TTransactionNode>(no, mteSynchMode, Clock.Now());
        // Expires after 1000 ms, far less than the 120000 ms the clock advances later, so only the
        // mark can keep the transaction.
        node->TranTDS = common::IncMilliSeconds(Clock.Now(), 1000);
        node->SynchRecord = std::make_unique<TSynchRecord>(s, srtSourceToDest);
        node->SynchRecord->SynchMode = srmNew;
        TSynchRecord* record = node->SynchRecord.get();
        s->OnTransaction(s, std::move(node));
        s->OnSynchRecord(s, record, no, Clock.Now());
        Server->ExecuteREvent();
        // The mark is set by source, number and record together, and it must succeed: without it
        // the later time-out pass would be free to end the transaction.
        EXPECT_TRUE(Server->Transactions().MarkWriting(s, no, record));
        return record;
    };
    // Unlike the answers in the earlier tests, this one carries the record, as the writer was
    // working on it.
    const auto answer = [&](int32_t no, TSynchRecord* record) {
        auto r = std::make_unique<TSynchRecordResponse>();
        r->Source = s;
        r->SynchRecord = record;
        r->IID = no;
        r->Reason = 0;
        Server->ProcessSynchRecordResp(std::move(r));
    };

    TSynchRecord* record = send(7);
    Clock.AdvanceMs(120000);
    Server->TransactionTimeOut();
    Drain();
    EXPECT_TRUE(s->Responses.empty());
    // Reads through the pointer on purpose: a record freed by the time-out would show here, most
    // clearly under a memory checker.
    EXPECT_EQ(record->SynchMode, srmNew);  // still the transaction's
    answer(7, record);
    Drain();
    ASSERT_EQ(s->Responses.size(), 1u);
    EXPECT_EQ(s->Responses[0].IID, 7);
    EXPECT_EQ(s->Responses[0].Reason, 0);
    EXPECT_EQ(Server->Transactions().Count(), 0);

    record = send(8);
    // Returns 0 because the one transaction of this source is being written and is kept. Only the
    // transactions are removed here; the source object itself lives on, so an answer delivered by
    // mistake would show in its Responses.
    EXPECT_EQ(Server->Transactions().RemoveSourceTransactions(s), 0);
    Clock.AdvanceMs(120000);
    Server->TransactionTimeOut();
    EXPECT_EQ(record->SynchMode, srmNew);
    answer(8, record);
    Drain();
    // Still the single response to record 7. The answer for 8 freed its transaction and went no
    // further.
    EXPECT_EQ(s->Responses.size(), 1u);
    EXPECT_EQ(Server->Transactions().Count(), 0);
    EXPECT_TRUE(HasTrace("\"PSynchResponse\",\"CTNo:8\",\"Reason:0\",\"Source Removed\""));
}

TEST_F(ServerTest, ShutdownWaitsForEachLogoutThenOneSecond)
{
    AddHeader(Config, "S1", "LDAP");
    AddHeader(Config, "S2", "DVN", "");
    Make();
    Server->InitExternalServer();
    Drain();
    // The starting point for the wait: the count must go from 3 to 0, one for each logout.
    ASSERT_EQ(Server->ConnectedSources(), 3);
    const uint64_t before = Clock.TickCountMs();
    Server->ShutDownExternalServer();
    EXPECT_EQ(Server->Status(), exsStopped);
    EXPECT_EQ(Server->ConnectedSources(), 0);
    for (const char* key : {"S1", "S2", "ADMSOURCE"})
        EXPECT_EQ(std::count(Source(key)->Calls.begin(), Source(key)->Calls.end(), "Logout"), 1) << key;
    const uint64_t waited = Clock.TickCountMs() - before;
    // The lower bound is the closing second. The upper bound shows that the logouts added less
    // than another second, so the wait ended when the count reached 0 and not at its ten-second
    // limit.
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 2000u);
    EXPECT_TRUE(HasTrace("\"ShutDownExternalServer\",\"Finished\",\"ServerStatus:4\""));

    // Stopped: the entry points queue nothing and a second shut-down does nothing.
    Server->PConfigChangeEvent(std::make_unique<TConfigChangeEvent>());
    Server->ProcessSessionLinkEvent(std::make_unique<TSessionLinkEvent>());
    // Both calls above return without queuing anything. An event accepted now would stay in the
    // queue and run after the next start.
    EXPECT_EQ(Server->TimerEvents().Count(), 0);
    Server->ShutDownExternalServer();
    EXPECT_TRUE(Errors.empty());

    // And it starts again with a new administration source, which logs in
    // (the directory sources keep their objects and stay logged out).
    ASSERT_EQ(Source("ADMSOURCE")->SS, ssDisconnected);
    Server->InitExternalServer();
    EXPECT_EQ(Server->Status(), exsRunning);
    Drain();
    EXPECT_EQ(Source("ADMSOURCE")->SS, ssConnected);
    // Only the administration source counts again. The statistics also stay at three blocks, so
    // the restart reused the existing one for ADMSOURCE.
    EXPECT_EQ(Server->ConnectedSources(), 1);
    EXPECT_EQ(Context.Stats.size(), 3u);
}

TEST_F(ServerTest, ShutdownWithNoConnectedSourceWaitsOnlyTheLastSecond)
{
    // InitExternalServer is not called, so not even the administration source exists and there is
    // no logout to wait for.
    Make();
    Server->ShutDownExternalServer();
    EXPECT_EQ(Server->Status(), exsStopped);
    // The closing second is slept in 1000 short steps, so 1 ms each.
    EXPECT_EQ(Clock.Sleeps().size(), 1000u);
}

TEST_F(ServerTest, ALogoutWithoutLoginDoesNotCountDownAndAMissingLogoutEndsTheWaitAfterTenSeconds)
{
    TSourceHeader* h1 = AddHeader(Config, "S1", "LDAP");
    TSourceHeader* h2 = AddHeader(Config, "S2", "LDAP");
    Make();
    auto* s1 = static_cast<TScriptedKind*>(Server->CreateSourceObject(h1));
    auto* s2 = static_cast<TScriptedKind*>(Server->CreateSourceObject(h2));
    // Events due at the same time run in the order they were queued. S2's initialize was queued
    // before S1's login, so three passes leave S1 connected and S2 only initialized.
    Server->ExecuteREvent();  // S1 initialises
    Server->ExecuteREvent();  // S2 initialises
    Server->ExecuteREvent();  // S1 logs in
    ASSERT_EQ(Server->ConnectedSources(), 1);
    ASSERT_EQ(s2->SS, ssInitializing);
    // S2 is logged out before its login: the count stays.
    Server->GenerateTimerEvent(s2, mteLogout, Clock.Now(), nullptr);
    Drain();
    // Counting down for a source that was never counted up would give 0 here with S1 still
    // connected, and a shutdown would then stop waiting too early.
    EXPECT_EQ(Server->ConnectedSources(), 1);
    EXPECT_EQ(s2->SS, ssDisconnected);

    // S1 never answers its logout: the wait gives up after ten seconds.
    s1->IgnoreLogout = true;
    const uint64_t before = Clock.TickCountMs();
    Server->ShutDownExternalServer();
    const uint64_t waited = Clock.TickCountMs() - before;
    // 10000 ms of waiting for S1 and then the usual 1000 ms. The server still ends as stopped,
    // with one error reported.
    EXPECT_GE(waited, 11000u);
    EXPECT_LT(waited, 12000u);
    EXPECT_EQ(Server->Status(), exsStopped);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("ShutDownExternalServer"), std::string::npos);
}

TEST_F(ServerTest, DestroySourceRemovesItsEventsTransactionsAndHeaderAndAsksTheAdministrationSourceToClean)
{
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    AddHeader(Config, "S2", "LDAP");
    Make();
    Server->InitExternalServer();
    Drain();
    TScriptedKind* s = Source("S1");
    TScriptedKind* admin = Source("ADMSOURCE");
    // The admin source's own first run starts after its login; let it end.
    Clock.AdvanceMs(1000);
    Drain();
    // An administration source that is already in a run is not asked again, as the end of this
    // test shows. Setting it to normal with nothing scheduled lets the removal of S1 ask it.
    admin->ESSt = essNormal;
    admin->ScheduledEvent = nullptr;
    Server->TimerEvents().RemoveSourceEvents(admin);

    auto node = std::make_unique<TTransactionNode>(3, mteSynchMode, Clock.Now());
    node->TranTDS = common::IncMilliSeconds(Clock.Now(), 30000);
    node->SynchRecord = std::make_unique<TSynchRecord>(s, srtSourceToDest);
    // This transaction and the event 60 s ahead both name S1 and are far from due, so nothing but
    // the removal can clear them away.
    s->OnTransaction(s, std::move(node));
    Server->GenerateTimerEvent(s, mteSynchMode, common::IncMilliSeconds(Clock.Now(), 60000), nullptr);
    // The counter is shared by all scripted sources and is never assumed to be 0, so the test
    // compares the difference.
    const int destroyed = TScriptedKind::Destroyed;

    h->SetMarked(true);
    auto change = std::make_unique<TConfigChangeEvent>();
    change->CfgRequest = 40;
    change->PUR = "S1";
    change->ChangeType = utDelete;
    // A running source amends itself; its removal is the source's own event.
    Server->PConfigChangeEvent(std::move(change));
    // The amendment has its own pass. Its record is read next, while the source still exists; the
    // last figure is 2 for utDelete, where an update gives 1.
    Server->ExecuteREvent();
    EXPECT_EQ(s->Calls.back(), "AmendHeader:S1:2");
    auto e = std::make_unique<TTimerEventItem>(mteDestroySource, Clock.Now());
    Server->GenerateTimerEvent(s, mteDestroySource, Clock.Now(), std::move(e));
    // Frees the source. From here on s is only an address and must not be followed.
    Server->ExecuteREvent();

    EXPECT_EQ(TScriptedKind::Destroyed, destroyed + 1);
    EXPECT_EQ(Server->FindSource("S1"), nullptr);
    EXPECT_EQ(Config.SourceHeaders.FindObject("S1"), nullptr);
    EXPECT_EQ(Server->Transactions().Count(), 0);
    // S1 was connected when it was removed, so the count drops from 3 to 2, leaving S2 and the
    // administration source. Otherwise a later shutdown would wait for a logout that cannot come.
    EXPECT_EQ(Server->ConnectedSources(), 2);
    EXPECT_EQ(admin->Calls.back(), "ScheduleSynch");
    EXPECT_NE(admin->ScheduledEvent, nullptr);
    // The statistics block stays, no longer linked to the freed source.
    ASSERT_EQ(Context.Stats.count("S1"), 1u);
    // The block is kept under its key, but its pointer back to the source has to be cleared, or it
    // would point to freed memory.
    EXPECT_EQ(Context.Stats["S1"]->Source, nullptr);
    EXPECT_EQ(Context.Stats["S2"]->Source, Source("S2"));
    // A late answer naming the removed source is dropped.
    auto late = std::make_unique<TSynchRecordResponse>();
    // The answer holds the address of a freed source. The server may compare it with what it knows
    // but must not follow it.
    late->Source = s;
    late->IID = 3;
    Server->ProcessSynchRecordResp(std::move(late));
    EXPECT_EQ(std::count_if(Traces.begin(), Traces.end(),
                            [](const std::string& t) { return t.find("\"Dropped\"") != std::string::npos; }),
              1);

    // A header without a running source, marked deleted: only the header goes,
    // and an administration source already in a run is not asked again.
    admin->ESSt = essSynchState;
    admin->Calls.clear();
    // The type XYZ gives no source, so this header stands alone in the configuration.
    TSourceHeader* h3 = AddHeader(Config, "S3", "XYZ");
    h3->SetMarked(true);
    change = std::make_unique<TConfigChangeEvent>();
    change->CfgRequest = 40;
    change->PUR = "S3";
    Server->PConfigChangeEvent(std::move(change));
    Drain();
    EXPECT_EQ(Config.SourceHeaders.FindObject("S3"), nullptr);
    EXPECT_TRUE(admin->Calls.empty());
    EXPECT_TRUE(HasTrace("\"DestroySource\",\"RTSource=nil\""));
    // The message part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(ServerTest, ConfigurationChangesReachTheRowsTheyName)
{
    TSourceHeader* h = AddHeader(Config, "S1", "LDAP");
    {
        auto m = std::make_unique<TSourceMapping>();
        m->Source_Mapping_Unique_Ref = "M1";
        h->Mappings.AddOrReplaceObject("M1", std::move(m));
        auto r = std::make_unique<TSourceRuleHeader>();
        r->Source_Rule_Unique_Ref = "R1";
        auto g = std::make_unique<TSourceRuleGroup>();
        g->Directory_Group_Unique_Ref = "G1";
        // The key joins the source, rule and group references, each filled with blanks to nine
        // characters. The rule item's key below ends with its sequence number without filling.
        r->RuleGroups.AddOrReplaceObject("S1       R1       G1       ", std::move(g));
        auto i = std::make_unique<TSourceRuleItem>();
        i->Rule_Seq = 3;
        r->RuleItems.AddOrReplaceObject("S1       R1       3", std::move(i));
        h->RuleHeaders.AddOrReplaceObject("R1", std::move(r));
    }
    AddHeader(Config, "S2", "DVN", "");
    Make();
    auto* s = static_cast<TScriptedKind*>(Server->CreateSourceObject(h));
    Drain();
    // PUR names the source, SUR the mapping, property or rule inside it, and TUR the group or item
    // inside the rule. Each kind of row is tried with names that exist and with at least one that
    // does not; an unknown name must be passed over without an error.
    struct Case {
        int Request;
        std::string PUR, SUR, TUR, Expected;  // empty: nothing happens
    } cases[] = {
        {41, "S1", "M1", "", "AmendMapping:M1:1"},
        {41, "S1", "M9", "", ""},
        {41, "S9", "M1", "", ""},
        {72, "S1", "PLATFORM", "", "AmendProperty:PLATFORM:1"},
        {72, "S1", "HOST", "", ""},
        {73, "S1", "R1", "", "AmendRuleHeader:R1:1"},
        {73, "S1", "R9", "", ""},
        {74, "S1", "R1", "G1", "AmendRuleGroup:G1:1"},
        {74, "S1", "R1", "G9", ""},
        {75, "S1", "R1", "3", "AmendRuleItem:3:1"},
        {75, "S1", "R1", "4", ""},
        {40, "S1", "", "", "AmendHeader:S1:1"},
        {40, "S9", "", "", ""},
        {77, "S1", "", "", ""},
    };
    for (const auto& c : cases) {
        auto change = std::make_unique<TConfigChangeEvent>();
        change->CfgRequest = c.Request;
        change->PUR = c.PUR;
        change->SUR = c.SUR;
        change->TUR = c.TUR;
        change->ChangeType = utUpdate;
        s->Calls.clear();
        // The change is only queued here. It reaches the source in the pass that follows, so one
        // pass for each change is enough.
        Server->PConfigChangeEvent(std::move(change));
        Server->ExecuteREvent();
        SCOPED_TRACE(std::to_string(c.Request) + " " + c.PUR + " " + c.SUR + " " + c.TUR);
        // The whole list is compared, not just its first entry, so a change that reached the
        // source twice or by a second route would fail too.
        if (c.Expected.empty())
            EXPECT_TRUE(s->Calls.empty());
        else
            EXPECT_EQ(s->Calls, std::vector<std::string>{c.Expected});
    }
    // 40 for a header without a running source creates it; 76 amends the
    // running ones and creates the rest.
    auto change = std::make_unique<TConfigChangeEvent>();
    // S2's header was there from the start, but only S1 was given a source, so this request has
    // something to create.
    change->CfgRequest = 40;
    change->PUR = "S2";
    Server->PConfigChangeEvent(std::move(change));
    Server->ExecuteREvent();
    ASSERT_NE(Source("S2"), nullptr);
    AddHeader(Config, "S3", "DVN", "");
    change = std::make_unique<TConfigChangeEvent>();
    change->CfgRequest = 76;
    change->ChangeType = utUpdate;
    s->Calls.clear();
    Server->PConfigChangeEvent(std::move(change));
    Drain();
    // S1 is amended as a whole with a single call, while S3, whose header was added a moment ago,
    // gets its source from the same request.
    EXPECT_EQ(s->Calls, std::vector<std::string>{"AmendAll:S1:1"});
    EXPECT_NE(Source("S3"), nullptr);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(ServerTest, ADeletedDirectoryGroupLeavesEveryRuleAndIsAmendedOncePerSource)
{
    auto group = [](const std::string& ref) {
        auto g = std::make_unique<TDirectoryGroupDetails>();
        g->Directory_Group_Unique_Ref = ref;
        return g;
    };
    Config.DirectoryGroups.AddGroup(group("G1"));
    Config.DirectoryGroups.AddGroup(group("G2"));
    // Numbers the rows within the rule, so the same group can stand in one rule several times: R1
    // gets the keys R11 to R14.
    auto addRule = [](TSourceHeader& h, const std::string& rule, const std::vector<std::string>& groups) {
        auto r = std::make_unique<TSourceRuleHeader>();
        r->Source_Rule_Unique_Ref = rule;
        int n = 0;
        for (const auto& g : groups) {
            auto row = std::make_unique<TSourceRuleGroup>();
            row->Directory_Group_Unique_Ref = g;
            r->RuleGroups.AddOrReplaceObject(rule + std::to_string(++n), std::move(row));
        }
        h.RuleHeaders.AddOrReplaceObject(rule, std::move(r));
    };
    TSourceHeader* h1 = AddHeader(Config, "S1", "LDAP");
    // G1 stands in the first, second and fourth row. Two in a row matter: a loop that removes a
    // row and then steps on would skip the second one.
    addRule(*h1, "R1", {"G1", "G1", "G2", "G1"});
    addRule(*h1, "R2", {"G1"});
    TSourceHeader* h2 = AddHeader(Config, "S2", "LDAP");
    addRule(*h2, "R3", {"G2"});
    Make();
    Server->InitExternalServer();
    Drain();
    auto change = std::make_unique<TConfigChangeEvent>();
    change->CfgRequest = 16;
    change->PUR = "G1";
    change->ChangeType = utDelete;
    Source("S1")->Calls.clear();
    Source("S2")->Calls.clear();
    Server->PConfigChangeEvent(std::move(change));
    Server->ExecuteREvent();
    EXPECT_EQ(h1->RuleHeaders.FindObject("R1")->RuleGroups.Count(), 1);
    EXPECT_EQ(h1->RuleHeaders.FindObject("R1")->RuleGroups.GetObjectAt(0)->Directory_Group_Unique_Ref.str(), "G2");
    EXPECT_EQ(h1->RuleHeaders.FindObject("R2")->RuleGroups.Count(), 0);
    EXPECT_EQ(h2->RuleHeaders.FindObject("R3")->RuleGroups.Count(), 1);
    // Four rows in two rules were removed, yet S1 is told once. S2 had no row with G1 and is not
    // told at all.
    EXPECT_EQ(Source("S1")->Calls, std::vector<std::string>{"AmendDirectoryGroup:G1:2"});
    EXPECT_TRUE(Source("S2")->Calls.empty());
    // The group itself goes as well, not only the rows that name it, and the other group stays.
    EXPECT_EQ(Config.DirectoryGroups.FindGroup("G1"), nullptr);
    EXPECT_NE(Config.DirectoryGroups.FindGroup("G2"), nullptr);
}

TEST_F(ServerTest, ALinkChangeReachesTheActiveSourcesAndTheAdministrationSource)
{
    TSourceHeader* h1 = AddHeader(Config, "S1", "LDAP");
    TSourceHeader* h2 = AddHeader(Config, "S2", "LDAP");
    Make();
    Server->InitExternalServer();
    Drain();
    h2->Source_Active = "N";
    (void)h1;
    // Each source has a start queued after its login; a lost CT link in
    // online mode removes it from the sources that get the event.
    for (const char* key : {"S1", "S2", "ADMSOURCE"}) Source(key)->ScheduledEvent = nullptr;
    // Clearing frees the queued items, so the sources' ScheduledEvent pointers to them were reset
    // first.
    Server->TimerEvents().Clear();
    // The pointer returned is kept in ScheduledEvent while the queue owns the item. Whoever
    // removes the event must also reset the pointer, which is what the checks at the end look at.
    Source("S1")->ScheduledEvent = Source("S1")->AddTimerEvent(mteStartSynch, nullptr, common::IncMilliSeconds(Clock.Now(), 1000));
    Source("S2")->ScheduledEvent = Source("S2")->AddTimerEvent(mteStartSynch, nullptr, common::IncMilliSeconds(Clock.Now(), 1000));
    ASSERT_NE(Source("S1")->ScheduledEvent, nullptr);
    auto link = std::make_unique<TSessionLinkEvent>();
    link->SessionLinkType = sltCTLink;
    link->Status = false;
    Server->ProcessSessionLinkEvent(std::move(link));
    Server->ExecuteREvent();
    // S1 is active, so the lost link cancels its start. S2 was set to "N" and is passed over, so
    // its start stays queued.
    EXPECT_EQ(Source("S1")->ScheduledEvent, nullptr);
    EXPECT_NE(Source("S2")->ScheduledEvent, nullptr);
}

// The event thread runs while other threads call the three entry points and
// the manager's thread starts and stops the server (ThreadSanitizer).
TEST(ExternalServerThreadTest, EntryPointsFromOtherThreadsWhileTheEventThreadRuns)
{
    // The context and the configuration are declared before the server that uses them, so they are
    // destroyed after it.
    TTestContext context;
    TSourceConfiguration config;
    AddHeader(config, "S1", "LDAP");
    TExternalServer server(&config, context, common::Clock(), ScriptedAdmin(), ScriptedKinds(), true);
    // Atomic because the handler may run on the event thread and not on the test's own.
    std::atomic<int> requests{0};
    server.OnSynchRequest = [&](std::unique_ptr<TSynchRecordRequest>) { ++requests; };
    server.InitExternalServer();
    // The deadline only limits how long a failing run can hang. The loop normally ends as soon as
    // S1 and the administration source are connected.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.ConnectedSources() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.ConnectedSources(), 2);
    EXPECT_TRUE(server.ThreadRunning());

    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto change = std::make_unique<TConfigChangeEvent>();
                change->CfgRequest = 72;
                // No header is called S9, so the change goes through the queue and the lookup
                // without altering a row.
                change->PUR = "S9";
                server.PConfigChangeEvent(std::move(change));
                auto link = std::make_unique<TSessionLinkEvent>();
                link->SessionLinkType = sltDBDynamicLink;
                link->Status = true;
                server.ProcessSessionLinkEvent(std::move(link));
                auto r = std::make_unique<TSynchRecordResponse>();
                // The numbers differ between the threads, 0 to 19, 100 to 119 and 200 to 219, and
                // belong to no transaction. Each answer takes the path of one that finds nothing.
                r->IID = t * 100 + i;
                server.ProcessSynchRecordResp(std::move(r));
            }
        });
    // The callers hold the server by reference, so they must end before it goes away. It also
    // means that the shutdown below runs against the event thread alone.
    for (auto& c : callers) c.join();
    server.ShutDownExternalServer();
    EXPECT_EQ(server.Status(), exsStopped);
    EXPECT_EQ(server.ConnectedSources(), 0);
}

#if BRENVO_LOCK_ORDER_CHECKED

// The report's order (the source list, then a source, its configuration's
// lists, the timer events) passes; a source's lock before the list, the list
// before a pass of the event thread, a source's lock under a configuration
// list or a configuration list under the timer events is caught before it
// can block, naming both locks.
TEST_F(ServerTest, ItsLocksTakenAgainstTheOrderAreCaught)
{
    // In this style each death test runs the test program again as a new process, repeating the
    // steps up to that statement, instead of carrying on from a forked copy of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AddHeader(Config, "S1", "LDAP", "AD");
    Make();
    Server->InitExternalServer();
    ASSERT_NE(Source("S1"), nullptr);
    TExternalSource* source = Source("S1");  // found under the list's lock: before the cases
    TSourceHeader& header = *source->FExtSourceHeader;
    Server->Lock();
    Server->Sources().Lock();
    Source("S1")->Lock();
    Source("S1")->Lock();  // a source's lock is re-entrant
    header.Properties.Lock();
    header.RuleHeaders.Lock();  // one configuration list inside another
    // Count takes the lock of the timer events, so this call is the last step of the permitted
    // order, made while the others are held.
    EXPECT_GE(Server->TimerEvents().Count(), 0);
    header.RuleHeaders.Unlock();
    header.Properties.Unlock();
    Source("S1")->Unlock();
    Source("S1")->Unlock();
    Server->Sources().Unlock();
    Server->Unlock();
    // The source's lock was taken twice and so released twice. A lock left over would make the
    // cases below fail for the wrong reason.
    EXPECT_TRUE(common::lockorder::HeldByThisThread<TLockRank>().empty());

    // The statement runs in a child process, so the locks it takes are never held here and the
    // next case starts with none. The text is matched as a pattern anywhere in the child's error
    // output.
    EXPECT_DEATH(
        {
            Source("S1")->Lock();
            Server->Lock();
        },
        "lock order violated: the external server's source list lock taken while this thread holds a source's lock");
    // A pass of the event thread takes the thread lock first, so it must not start while the
    // caller holds the source list.
    EXPECT_DEATH(
        {
            Server->Lock();
            Server->ExecuteREvent();
        },
        "the external server's thread lock taken while this thread holds the external server's source list lock");
    // Uses the pointer found earlier, because looking the source up would take the list's lock
    // itself and blur which step is being caught.
    EXPECT_DEATH(
        {
            source->Lock();
            Server->Sources().Lock();
        },
        "the list of sources' lock taken while this thread holds a source's lock");
    EXPECT_DEATH(
        {
            Config.SourceHeaders.Lock();
            source->Lock();
        },
        "a source's lock taken while this thread holds a source configuration list's lock");
    // The timer events come last in the order, so nothing that needs a configuration list may be
    // done while they are locked.
    EXPECT_DEATH(
        {
            Server->TimerEvents().Lock();
            header.Mappings.Lock();
        },
        "a source configuration list's lock taken while this thread holds a timer event, transaction or statement "
        "list's lock");
}

#endif

}  // namespace
}  // namespace dirsync::testing
