// The external server as the manager's component: its sources get their
// statistics blocks, their warnings reach the warnings log, and a removed
// source's block forgets it at the end.
#include "dirsync/service/ExternalServerComponent.h"

#include "common/platform/TDateTime.h"
#include "dirsync/engine/server/tests/ServerTestSupport.h"
#include "dirsync/service/AdminReports.h"

#include "common/model/FormatHelpers.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace dirsync {
namespace {

using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;

// A directory kind that only warns when it is bound.
class TWarningKind : public TExternalSource {
public:
    TWarningKind(ISourceOwner& owner, uint8_t kind, TSourceHeader& header) : TExternalSource(&owner, kind, &header) {}
    void InitializeSource() override
    {
        // The assertions in the first test look for this text with its spelling as it stands,
        // followed by what ReturnSourceLog gives, so the three strings have to change together.
        RaiseSourceWarning("MEDIUM", {"No Modify Contact Privilages"});
    }
    std::string ReturnSourceLog() override { return "Warning kind"; }
    void ProcessSynchMode(TTimerEventItem&) override {}
};

// Follows one directory source from Start to ShutDown. The configuration holds only SRC000001, yet
// a statistics block for ADMSOURCE is expected as well, so the administration source comes without
// a header being added for it.
TEST(ExternalServerComponent, SourcesGetStatisticsAndTheirWarningsReachTheLog)
{
    // Declared first so that it is destroyed last: the component below it, which writes its log
    // into this folder, is gone by then.
    TTempProgramFolder home;
    TStaticConfigDetails config;
    auto h = std::make_unique<TSourceHeader>();
    h->Source_Unique_Ref = "SRC000001";
    h->Source_Type = "LDAP";
    h->Source_Active = "Y";
    auto p = std::make_unique<TSourceProperty>();
    p->Property_Name = "PLATFORM";
    p->Property_Data = "AD";
    // The key is the source reference followed directly by the property name, SRC000001 and
    // PLATFORM here; the password property in the report test is keyed the same way.
    h->Properties.AddOrReplaceObject("SRC000001PLATFORM", std::move(p));
    config.SourceHeaders.AddOrReplaceObject("SRC000001", std::move(h));
    TRealtimeDetails realtime;

    auto component = MakeExternalServerComponent([](ISourceOwner& owner, uint8_t kind, TSourceHeader& header) {
        return std::make_unique<TWarningKind>(owner, kind, header);
    });
    std::vector<std::string> errors;
    // Only the first two arguments are kept, so a failure of the final errors check tells where
    // errors were raised but not their message.
    component->Events.OnError = [&](const std::string& c, const std::string& s, const std::string&, const std::string&) {
        errors.push_back(c + "|" + s);
    };
    // The context has to be in place before Start, which builds the sources from it. This test
    // gives no databases and no link, as nothing it does needs them.
    component->SetContext(&config, &realtime, nullptr, nullptr);
    component->Start();
    // These pointers are read again after ShutDown. That works because the blocks belong to
    // realtime, which outlives the component, and ShutDown clears only their Source field.
    TRealtimeSourceStats* directory = realtime.SourceStats.FindObject("SRC000001");
    TRealtimeSourceStats* admin = realtime.SourceStats.FindObject("ADMSOURCE");
    ASSERT_NE(directory, nullptr);
    ASSERT_NE(admin, nullptr);
    EXPECT_NE(directory->Source, nullptr);
    EXPECT_NE(admin->Source, nullptr);
    // Read while the component is still running, so the warning has to be on disk by the time
    // Start returns and not only after the shutdown.
    const std::string warnings = ReadFile(home.Path() / "Log" / "LDAPWarnings.log");
    EXPECT_NE(warnings.find("\"No Modify Contact Privilages\",\"Warning kind\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("MEDIUM"), std::string::npos) << warnings;

    // The blocks stay in the realtime details after this; what ends is their link to the source,
    // so a reader of the statistics never follows a pointer to a freed source.
    component->ShutDown();
    EXPECT_EQ(directory->Source, nullptr);
    EXPECT_EQ(admin->Source, nullptr);
    EXPECT_TRUE(errors.empty());
}


// A directory kind steered through changes of its header, run on the
// server's thread: an insert hands record 7 to the manager and leaves
// transaction 8 without a record in flight, both expiring a second later; a
// delete removes the source. It notes the answers it gets.
struct TLinkWriteLog {
    // Guards Answers, which the server's thread appends to while the test's thread polls it
    // through Has.
    std::mutex Mutex;
    std::vector<std::pair<int32_t, int32_t>> Answers;  // number, reason
    bool Has(int32_t number)
    {
        // Held for the whole search, since an append in the middle of it could move the vector's
        // elements.
        std::scoped_lock lock(Mutex);
        return std::any_of(Answers.begin(), Answers.end(), [&](const auto& a) { return a.first == number; });
    }
};

class TLinkWriteKind : public TExternalSource, public IOnlineAmendment {
public:
    // The log is kept by reference and written to for as long as the source lives, so it must be
    // declared before the component that owns the source.
    TLinkWriteKind(ISourceOwner& owner, uint8_t kind, TSourceHeader& header, TLinkWriteLog& log)
        : TExternalSource(&owner, kind, &header), log_(log)
    {
        CreateConfigDetails();
    }
    void InitializeSource() override {}
    std::string ReturnSourceLog() override { return "Link write kind"; }
    void ProcessSynchMode(TTimerEventItem&) override {}
    void ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response) override
    {
        // The response is freed when this method returns; only its number and reason are copied
        // out for the test.
        std::scoped_lock lock(log_.Mutex);
        log_.Answers.emplace_back(response->IID, response->Reason);
    }
    void OnlineAmendSourceHeader(TSourceHeader&, TUpdateType type) override
    {
        // The removal is queued as an event due at once, so the source is not destroyed inside one
        // of its own methods. Any type other than utDelete takes the path below.
        if (type == utDelete) {
            AddTimerEvent(mteDestroySource, nullptr, Now());
            return;
        }
        // Both transactions are built alike, with the same expiry and a record each. Number 8
        // differs only in that its record is never handed on, which makes it the comparison for
        // number 7.
        for (int32_t number : {7, 8}) {
            auto node = std::make_unique<TTransactionNode>(number, mteSynchMode, Now());
            node->TranTDS = common::IncMilliSeconds(Now(), 1000);
            node->SynchRecord = std::make_unique<TSynchRecord>(this, srtSourceToDest);
            node->SynchRecord->SynchMode = srmNew;
            // Taken before the move below, which leaves node empty. The transaction goes on owning
            // the record; the manager and the link get only this plain pointer.
            TSynchRecord* record = node->SynchRecord.get();
            // The transaction is registered before its record is handed on, so there is already an
            // owner and a number for an answer to refer to.
            AddTransaction(number, mteSynchMode, std::move(node));
            if (number == 7) OnSynchRecord(this, record, number, Now());
        }
    }
    void OnlineAmendSourceMapping(TSourceMapping&, TUpdateType) override {}
    void OnlineAmendSourceProperty(TSourceProperty&, TUpdateType) override {}
    void OnlineAmendSourceRuleHeader(TSourceRuleHeader&, TUpdateType) override {}
    void OnlineAmendSourceRuleGroup(TSourceRuleGroup&, TUpdateType) override {}
    void OnlineAmendSourceRuleItem(TSourceRuleItem&, TUpdateType) override {}
    void OnlineAmendSourceAll(TSourceHeader&, TUpdateType) override {}
    void OnlineAmendDirectoryGroupDetails(TDirectoryGroupDetails&, TUpdateType) override {}

private:
    TLinkWriteLog& log_;
};

// A server link that holds the records it is given until the test answers
// for it, reading the record first as the link does when the server confirms
// a record's last statement.
class THoldingLink final : public IQuarnMSIServer {
public:
    void SetStaticConfig(TStaticConfigDetails*) override {}
    void QueueStartRequest() override {}
    void QueueStopRequest() override {}
    // Reports a running link from the outset, as the start and stop requests above do nothing.
    TLinkState State() const override { return lsRunning; }
    void QueueCTPropertyChange(TLDAPClientConn*, int32_t) override {}
    void PSynchReq(std::unique_ptr<TSynchRecordRequest> request) override
    {
        // Requests arrive and are counted on different threads, so each access to held_ takes this
        // lock.
        std::scoped_lock lock(mutex_);
        held_.push_back(std::move(request));
    }
    size_t Held()
    {
        std::scoped_lock lock(mutex_);
        return held_.size();
    }
    // The mode of the held record, then its end with `code`.
    TSynchRecordMode Answer(int32_t code)
    {
        // Declared outside the inner block so that the request outlives the lock. At least one
        // request must be held, since front() on an empty vector is undefined; the test waits for
        // Held() to be 1 first.
        std::unique_ptr<TSynchRecordRequest> request;
        {
            std::scoped_lock lock(mutex_);
            request = std::move(held_.front());
            held_.erase(held_.begin());
        }
        // Read before the result is delivered, because the delivery may free the transaction and
        // the record with it. This is also the read that would touch freed memory if the time-out
        // or the removal had released the record.
        const TSynchRecordMode mode = request->SynchRecord->SynchMode;
        // Sent with the mutex released, so whatever the delivery sets off can call back into this
        // link without deadlock. The source pointer is only passed along and not followed here, as
        // the source may be gone by now.
        DeliverSynchResult({request->Source, request->SynchRecord, code, request->CTNo});
        return mode;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<TSynchRecordRequest>> held_;
};

// A record in flight through the server link keeps its transaction: the
// transaction outlasts its time-out and its source's removal, and the link's
// late answer still finds the record (the time-out or the removal freeing
// it would leave the link reading freed memory).
TEST(ExternalServerComponent, ARecordInFlightThroughTheLinkOutlastsItsTimeOutAndItsSource)
{
    TTempProgramFolder home;
    common::TFakeClock clock{common::EncodeDate(2026, 4, 15)};
    // Installed before the component is made, so the due times and the expiry of both transactions
    // are measured on this clock and pass when the test advances it.
    common::SetClock(&clock);
    TStaticConfigDetails config;
    testing::AddHeader(config, "SRC000001", "LDAP");
    TRealtimeDetails realtime;
    TLinkWriteLog log;
    THoldingLink link;
    auto component = MakeExternalServerComponent([&](ISourceOwner& owner, uint8_t kind, TSourceHeader& header) {
        return std::make_unique<TLinkWriteKind>(owner, kind, header, log);
    });
    component->SetContext(&config, &realtime, nullptr, &link);
    component->Start();
    // Ends each report line with a bar. A search can then pin two neighbouring lines at once, and
    // "Trans No: 7|" cannot match a longer number such as 77.
    const auto pending = [&] {
        std::string text;
        std::vector<std::string> lines;
        component->ExtServerInfo(lines, [](const char*, const std::string&) {});
        for (const auto& line : lines) text += line + "|";
        return text;
    };
    // The block and its Source are read under the lock because the server's thread changes them.
    // The source counts as gone only when its block is still there with an empty Source; a missing
    // block does not pass.
    const auto sourceGone = [&] {
        realtime.SourceStats.Lock();
        TRealtimeSourceStats* stats = realtime.SourceStats.FindObject("SRC000001");
        const bool gone = stats != nullptr && stats->Source == nullptr;
        realtime.SourceStats.Unlock();
        return gone;
    };

    // The change is worked through on the server's thread, so the test waits for its effect. One
    // held request shows that record 7 has gone from the source through the manager to the link.
    component->ConfigChanged(40, 40, "SRC000001", "", "", utInsert);
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return link.Held() == 1; }));
    // Both expire; only the transaction without a record in flight ends.
    clock.AdvanceMs(120000);
    // The clock moved 120000 ms and both transactions were due after 1000 ms. The answer for 8 is
    // the sign that the expiry has run, so the check on 7 after it is not made too early.
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return log.Has(8); }));
    EXPECT_FALSE(log.Has(7));
    // Transaction 7 is still listed under its source, although its time has run out.
    EXPECT_NE(pending().find("Trans Parent Name: SRC000001|Trans No: 7|"), std::string::npos) << pending();
    EXPECT_EQ(pending().find("Trans No: 8|"), std::string::npos) << pending();

    // Removed, the source leaves the transaction orphaned (the report names
    // no source for it: the source is freed).
    component->ConfigChanged(40, 40, "SRC000001", "", "", utDelete);
    // The block's Source is the signal to wait for, since the delete only queues the event that
    // destroys the source.
    ASSERT_TRUE(common::testsupport::WaitUntil(sourceGone));
    // The bar straight after the label means an empty parent name, while the number shows that it
    // is the same transaction.
    EXPECT_NE(pending().find("Trans Parent Name: |Trans No: 7|"), std::string::npos) << pending();

    // The late answer reads a live record, and frees its transaction.
    EXPECT_EQ(link.Answer(0), srmNew);
    // Polled, because the transaction need not be released yet when Answer returns. The srmNew
    // checked above is the mode the source gave the record, so the record was still intact.
    EXPECT_TRUE(common::testsupport::WaitUntil([&] { return pending().find("Pending Transactions: 0|") != std::string::npos; }))
        << pending();
    // The late result reaches no source: the one that sent record 7 was removed before the answer
    // came.
    EXPECT_FALSE(log.Has(7));
    component->ShutDown();
    // Done after ShutDown, so the component stops on the same clock it ran on, and before the
    // local clock goes out of scope.
    common::SetClock(nullptr);
}


// The external-server report on a server without its thread (a fake clock):
// one directory source with a password property, a mapping and a rule, the
// administration source left out of the blocks, the pending lists.
TEST(ExternalServerReport, ShowsEachSourceButTheAdministrationSourceAndThePendingLists)
{
    testing::TTestContext context;
    TSourceConfiguration config;
    // The configuration owns the header; h is only used to fill it. The PLATFORM property in the
    // expected text is not added below but comes with this helper's header.
    TSourceHeader* h = testing::AddHeader(config, "SRC000001", "LDAP");
    auto secret = std::make_unique<TSourceProperty>();
    secret->Source_Unique_Ref = "SRC000001";
    secret->Property_Name = "PASSTHROUGH_PASSWORD";
    // The expected text has **** in place of this value. The property is also listed ahead of
    // PLATFORM, although it is added after it.
    secret->Property_Data = "clear-text";
    h->Properties.AddOrReplaceObject("SRC000001PASSTHROUGH_PASSWORD", std::move(secret));
    auto mapping = std::make_unique<TSourceMapping>();
    mapping->Source_Table = "USER";
    mapping->Source_Property = "MAIL";
    mapping->Destination_Table = "CONTACT";
    mapping->Destination_Property = "EMAIL";
    h->Mappings.AddOrReplaceObject("MAP000001", std::move(mapping));
    auto rule = std::make_unique<TSourceRuleHeader>();
    rule->Source_Rule_Unique_Ref = "RUL000001";
    rule->Contact_Type = "I";
    rule->BLF_Ind = "N";
    auto item = std::make_unique<TSourceRuleItem>();
    item->Property_Name = "DEPARTMENT";
    item->Property_Value = "Sales";
    item->Rule_Operator = "=";
    rule->RuleItems.AddOrReplaceObject("1", std::move(item));
    auto group = std::make_unique<TSourceRuleGroup>();
    group->Source_Rule_Unique_Ref = "RUL000001";
    group->Directory_Group_Unique_Ref = "GRP000001";
    rule->RuleGroups.AddOrReplaceObject("GRP000001", std::move(group));
    h->RuleHeaders.AddOrReplaceObject("RUL000001", std::move(rule));

    common::TFakeClock clock{common::EncodeDate(2026, 4, 15)};
    // With no thread at work, nothing is processed between the calls below. Triggers and
    // transactions stay pending, and the text can be compared exactly.
    TExternalServer server(&config, context, clock, testing::ScriptedAdmin(), testing::ScriptedKinds(), false);
    std::vector<std::string> errors;
    const TReportErrorSink sink = [&](const char* sub, const std::string& m) { errors.push_back(std::string(sub) + m); };
    // Each call builds a fresh list from the server's present state, so the same lambda serves
    // before and after the initialisation.
    const auto report = [&] {
        std::vector<std::string> lines;
        BuildExtServerInfo(lines, &server, sink);
        std::string text;
        for (const auto& line : lines) text += line + "|";
        return text;
    };
    // Before InitExternalServer the status is exsNone, no source block is printed and both pending
    // lists are empty, though the configuration already has a source.
    std::string text = report();
    EXPECT_EQ(text, "....Ext Server General Informaiton....|{| |External Server Status:exsNone| |}|"
                    "....Ext Server Pending Transactions....|{| |Pending Transactions: 0| |}|"
                    "....External Server Pending Triggers....|{| |Pending Triggers: 0| |}|");
    // Needed before the two FindSource calls. It also leaves one mteInitialize trigger for each of
    // the two sources, which the second report lists as pending.
    server.InitExternalServer();
    // The report shows these due at 00:00:30 and created at 00:00:00, a time-out of 30 seconds on
    // the fake clock.
    server.QueueTransaction(server.FindSource("SRC000001"), 77, nullptr, mteSynchRequest);
    // The administration source has no block of its own in the report, but its transaction and its
    // trigger still appear in the pending lists.
    server.QueueTransaction(server.FindSource("ADMSOURCE"), 78, nullptr, mteConfigChange);
    text = report();
    // Both triggers were queued at the same fake time, so they share this tail and differ only in
    // the line that names the parent.
    const std::string pending = "Trigger Type: mteInitialize|Trigger Sub Type: tesNoEvent|"
                                "Trigger TDS: 15/04/2026 00:00:00|Trigger Create TDS: 15/04/2026 00:00:00| |";
    // The whole text is compared, so a change in order, spacing or spelling anywhere in the report
    // fails here.
    EXPECT_EQ(text,
              "....Ext Server General Informaiton....|{| |External Server Status:exsRunning| |}|"
              " |External Source Information ..................| |{|"
              "  SUR: SRC000001|  Name: Source SRC000001|  Data Access: R|  Status: Y|"
              "Source Properties Information ..................|{|"
              "  Name: PASSTHROUGH_PASSWORD, Value: ****|  Name: PLATFORM, Value: AD|}| |"
              "Source Field Mapping Information ..................|{|"
              " Source Table: USER, Source Property: MAIL, Dest Table: CONTACT, Dest Property: EMAIL|}| |"
              "Source Rule Header Information ..................|{|"
              "  SRUR: RUL000001|  Contact Type: I|  BLF: N| |Source Rule Items Information ..................|{|"
              "  Name: DEPARTMENT, Value: Sales, Operator: =|}| |Source Rule Groups Information ..................|{|"
              "  SRUR: RUL000001|  DGUR: GRP000001|}|}|"
              "Source Runtime Header Information ..................|{|"
              "  Session Status:ssUnknown|  Last Status:ssUnknown|  Connection Retries: 0|  Total Rules: 0|"
              "  Source State:essNormal|  Synch Contacts: 0|  Delete Detected: 0|}| |}| |"
              "....Ext Server Pending Transactions....|{| |"
              "Trans Parent Name: SRC000001|Trans No: 77|Trans Type: mteSynchRequest|Trans Sub Type: tesNoEvent|"
              "Trans TDS: 15/04/2026 00:00:30|Trans Create TDS: 15/04/2026 00:00:00| |"
              "Trans Parent Name: ADMSOURCE|Trans No: 78|Trans Type: mteConfigChange|Trans Sub Type: tesNoEvent|"
              "Trans TDS: 15/04/2026 00:00:30|Trans Create TDS: 15/04/2026 00:00:00| | |}|"
              "....External Server Pending Triggers....|{| |"
              "Trigger Parent Name: SRC000001|" + pending + "Trans Parent Name: ADMSOURCE|" + pending + " |}|");
    EXPECT_TRUE(errors.empty());
    server.ShutDownExternalServer();
}

}  // namespace
}  // namespace dirsync
