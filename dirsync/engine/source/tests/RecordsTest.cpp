// The engine's vocabulary: the timed lists, the rule lists, the record's
// ownership and the small operations of a source.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "dirsync/engine/source/tests/SourceTestSupport.h"

namespace dirsync {
namespace {

using testing::TScriptedSource;
using testing::TTestOwner;

// Due times are written as milliseconds from a fixed midnight, so the tests do not depend on the
// real clock.
common::TDateTime At(int ms) { return common::IncMilliSeconds(common::EncodeDate(2026, 4, 15), ms); }

// The event is created at time 0 and its due time is set afterwards. The tag has no meaning for
// the list and serves to recognise the event when it comes out.
std::unique_ptr<TTimerEventItem> Event(int dueMs, int tag, TExternalSource* source = nullptr)
{
    auto e = std::make_unique<TTimerEventItem>(mteSynchMode, At(0));
    e->REventTDS = At(dueMs);
    e->Tag = tag;
    e->Source = source;
    return e;
}

TEST(SynchRecords, TimerListKeepsDueOrderAndArrivalOrderForEqualTimes)
{
    TTimerEventList list;
    list.Add(nullptr);  // ignored
    // Later first, then three at the same millisecond, then an earlier one.
    for (auto [due, tag] : {std::pair{20, 1}, {10, 2}, {10, 3}, {10, 4}, {5, 5}}) list.Add(Event(due, tag));
    ASSERT_EQ(list.Count(), 5);

    // An event comes out once the given time has reached its due time. The earliest here is due at
    // 5, so 4 gives null and must leave the list as it was.
    EXPECT_EQ(list.PopDue(At(4)), nullptr);  // the first is due one millisecond later
    EXPECT_EQ(list.Count(), 5);
    std::vector<int> order;
    while (auto e = list.PopDue(At(100))) order.push_back(e->Tag);
    EXPECT_EQ(order, (std::vector<int>{5, 2, 3, 4, 1}));
    EXPECT_EQ(list.PopDue(At(100)), nullptr);  // empty
}

TEST(SynchRecords, RemoveAndRemoveSourceEventsFreeOnlyTheirEvents)
{
    TTestOwner owner;
    TScriptedSource a(owner, skLDAP, nullptr), b(owner, skLDAP, nullptr);
    TTimerEventList list;
    TTimerEventItem* first = nullptr;
    for (int i = 0; i < 6; ++i) {
        // Odd numbers belong to a and even ones to b, so a has 1, 3 and 5, and b has 0, 2 and 4.
        auto e = Event(i, i, i % 2 ? &a : &b);
        if (i == 0) first = e.get();
        list.Add(std::move(e));
    }
    EXPECT_TRUE(list.Remove(first));
    // The event was freed by the first call, so the list may only compare this pointer and must
    // not look at what it points to.
    EXPECT_FALSE(list.Remove(first));  // gone
    EXPECT_EQ(list.RemoveSourceEvents(&a), 3);
    // Event 0 was removed by pointer and a's three by source, which leaves 2 and 4 still in due
    // order.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.PopDue(At(100))->Tag, 2);
    EXPECT_EQ(list.PopDue(At(100))->Tag, 4);
}

TEST(SynchRecords, TransactionListExpiresAndExtractsBySourceAndNumber)
{
    TTestOwner owner;
    TScriptedSource a(owner, skLDAP, nullptr), b(owner, skLDAP, nullptr);
    TTransactionList list;
    EXPECT_EQ(list.PopExpired(At(0)), nullptr);  // empty
    // Number 1 is used by both sources, so a search needs the source as well as the number. The
    // due times are out of order on purpose.
    for (auto [no, src, due] : {std::tuple{1, &a, 30}, {2, &b, 10}, {1, &b, 20}}) {
        auto n = std::make_unique<TTransactionNode>(no, mteSynchMode, At(0));
        n->Source = src;
        n->TranTDS = At(due);
        list.Add(std::move(n));
    }
    EXPECT_EQ(list.ExtractTransaction(&a, 2), nullptr);  // number 2 is b's
    auto n = list.ExtractTransaction(&b, 1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->TranTDS, At(20));
    // With b's number 1 taken out, the due times 30 and 10 remain. Nothing has expired at 9, and
    // at exactly 10 the transaction counts as expired.
    EXPECT_EQ(list.PopExpired(At(9)), nullptr);
    EXPECT_EQ(list.PopExpired(At(10))->TranNo, 2);
    EXPECT_EQ(list.Count(), 1);
}

// A record handed to the databases' offline thread stays its transaction's
// until the write answers: the transaction does not expire however long the
// write takes, and a source removed meanwhile leaves it, orphaned, for the
// answer to take out (and only the answer that names its record).
TEST(SynchRecords, ATransactionBeingWrittenWaitsForItsWrite)
{
    TTestOwner owner;
    TScriptedSource a(owner, skLDAP, nullptr), b(owner, skLDAP, nullptr);
    TTransactionList list;
    // These pointers serve to name a record. They are compared by the list and stay valid only
    // while the transaction that owns the record exists.
    std::map<int, TSynchRecord*> records;
    const auto add = [&](TExternalSource* source, int no, int due) {
        auto n = std::make_unique<TTransactionNode>(no, mteSynchMode, At(0));
        n->Source = source;
        n->TranTDS = At(due);
        n->SynchRecord = std::make_unique<TSynchRecord>(source, srtSourceToDest);
        records[no] = n->SynchRecord.get();
        list.Add(std::move(n));
    };
    add(&a, 1, 10);
    add(&a, 2, 20);
    add(&b, 3, 5);
    // Source, number and record must all match before a transaction is marked. Each of these three
    // calls gets one of them wrong.
    EXPECT_FALSE(list.MarkWriting(&a, 1, records[2]));  // not its record
    EXPECT_FALSE(list.MarkWriting(&a, 9, records[1]));  // no such transaction
    EXPECT_FALSE(list.MarkWriting(&b, 1, records[1]));  // another source's number
    ASSERT_TRUE(list.MarkWriting(&a, 1, records[1]));

    // Long past every time-out: only those not being written expire.
    EXPECT_EQ(list.PopExpired(At(100'000))->TranNo, 3);
    // Number 1 was due at 10 and number 2 at 20, yet 2 comes out first, because 1 is being written
    // and is passed over.
    EXPECT_EQ(list.PopExpired(At(100'000))->TranNo, 2);
    EXPECT_EQ(list.PopExpired(At(100'000)), nullptr);
    auto answered = list.ExtractTransaction(&a, 1, records[1]);
    ASSERT_NE(answered, nullptr);
    // Taking the transaction out clears the mark. Without that, adding it again for a retry would
    // leave it in the list for good.
    EXPECT_FALSE(answered->Writing);
    EXPECT_EQ(answered->SynchRecord.get(), records[1]);
    // Listed again (a retry): it expires like any other.
    list.Add(std::move(answered));
    EXPECT_EQ(list.PopExpired(At(100'000))->TranNo, 1);

    // The source removed while one of its records is written.
    add(&a, 4, 10);
    add(&a, 5, 10);
    ASSERT_TRUE(list.MarkWriting(&a, 4, records[4]));
    // Only number 5 is freed and counted. Number 4 is being written, so its record must stay alive
    // for the writer, and it remains in the list.
    EXPECT_EQ(list.RemoveSourceTransactions(&a), 1);
    ASSERT_EQ(list.Count(), 1);
    // An orphaned transaction cannot be marked again, although its source, number and record are
    // the ones it was added with.
    EXPECT_FALSE(list.MarkWriting(&a, 4, records[4]));
    EXPECT_EQ(list.PopExpired(At(100'000)), nullptr);
    // The orphan is no longer counted as one of the source's transactions, so a second removal
    // finds nothing.
    EXPECT_EQ(list.RemoveSourceTransactions(&a), 0);
    EXPECT_EQ(list.ExtractTransaction(&a, 4), nullptr);  // a new source at the old address
    // Naming the record is what sets the answer to the old write apart from a search with the same
    // source address and number.
    auto orphan = list.ExtractTransaction(&a, 4, records[4]);
    ASSERT_NE(orphan, nullptr);
    EXPECT_TRUE(orphan->Orphaned);
    EXPECT_EQ(list.Count(), 0);
}

TEST(SynchRecords, ATransactionFreesItsRecordButARecordLeavesItsTransaction)
{
    // AddressSanitizer reports a leak or a second free if either is wrong.
    auto node = std::make_unique<TTransactionNode>(7, mteSynchMode, At(0));
    node->SynchRecord = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    node->SynchRecord->TranNode = node.get();
    node->SynchRecord->PendActns.Add(std::make_unique<TContactHeaderUpdates>());
    // One reset frees the node, its record and the record's pending update. The record's pointer
    // back to the node must not count as ownership, or the node would be freed twice.
    node.reset();

    auto keep = std::make_unique<TTransactionNode>(8, mteSynchMode, At(0));
    keep->SynchRecord = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    keep->SynchRecord->TranNode = keep.get();
    // Detaching also clears the back pointer, so the record can be freed or live on without
    // reaching into a transaction it no longer belongs to.
    auto record = keep->DetachRecord();
    EXPECT_EQ(record->TranNode, nullptr);
    record.reset();
    EXPECT_EQ(keep->TranNo, 8);

    // An event owns what it carries.
    auto e = Event(0, 0);
    auto carried = std::make_unique<TTransactionNode>(9, mteSynchMode, At(0));
    carried->SynchRecord = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    e->Carry(std::move(carried));
    // Carry was given only the node, and the event's record pointer is set from the record inside
    // it. The reset below then frees both.
    EXPECT_NE(e->SynchRecord, nullptr);
    e.reset();
}

TEST(SynchRecords, RuleListsBySourceKind)
{
    TTestOwner owner;
    TSourceHeader* h = testing::AddSource(owner.Config, "SRC000001", {});
    TSourceRuleHeader* r1 = testing::AddRuleHeader(*h, "RUL000001", "I", "Y", {});
    TSourceRuleHeader* r2 = testing::AddRuleHeader(*h, "RUL000002", "E", "N", {});

    TScriptedSource admin(owner, skAdmin, nullptr);
    // The rule list of an skAdmin source takes no rules, and the refusal must leave the header
    // without a link to one.
    EXPECT_EQ(admin.UserRules.AddRule(r1, 1), nullptr);
    EXPECT_EQ(admin.UserRules.Count(), 0);
    EXPECT_EQ(r1->Rule, nullptr);

    TScriptedSource s(owner, skLDAP, h);
    // The new rule is entered in its header as well. That link is checked further down and has to
    // be cleared again on removal.
    TSourceRule* a = s.UserRules.AddRule(r1, 1);
    TSourceRule* b = s.UserRules.AddRule(r2, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(s.UserRules.AddRule(r1, 1), a);  // the header's rule again
    EXPECT_EQ(s.UserRules.Count(), 2);
    EXPECT_EQ(s.UserRules.First(), a);
    EXPECT_EQ(s.UserRules.Last(), b);
    EXPECT_EQ(r1->Rule, a);
    EXPECT_EQ(s.UserRules.FindRule(""), nullptr);
    EXPECT_EQ(s.UserRules.FindRule("rul000002"), nullptr);  // exact
    EXPECT_EQ(s.UserRules.FindRule("RUL000002"), b);
    // The rule that is about to be removed is made the current one. Removal frees it, so
    // CurrentRule and the header's link must both become null or they would point to freed memory.
    s.CurrentRule = b;
    EXPECT_TRUE(s.UserRules.RemoveRule("RUL000002"));
    EXPECT_EQ(s.CurrentRule, nullptr);
    EXPECT_EQ(r2->Rule, nullptr);
    EXPECT_FALSE(s.UserRules.RemoveRule("RUL000002"));
    TSourceRule* def = s.DefaultRules.AddRule(nullptr, 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->RuleClass, 0);
    EXPECT_NE(s.DefaultRules.AddRule(nullptr, 0), def);  // no header: always a new one
}

TEST(SynchRecords, SmallOperationsAndNames)
{
    TTestOwner owner;
    TScriptedSource s(owner, skLDAP, nullptr);
    // Each source counts its own transaction numbers, and the first one handed out is 0x70000001.
    EXPECT_EQ(s.NextTransactionID(), 0x70000001);
    EXPECT_EQ(s.NextTransactionID(), 0x70000002);

    s.AddTransaction(5, mteSynchMode, nullptr);
    ASSERT_EQ(owner.Transactions.Count(), 1);
    owner.Transactions.Lock();
    // A transaction added without a record expires 30000 ms after the present time.
    EXPECT_EQ(owner.Transactions.Items(0)->TranTDS, common::IncMilliSeconds(owner.FakeClock.Now(), 30000));
    EXPECT_EQ(owner.Transactions.Items(0)->Source, &s);
    owner.Transactions.Unlock();

    TSynchRecord r(&s, srtSourceToDest);
    // A blank entry is dropped and takes no index, so the next text becomes Exp0.
    r.AddSynchException("");
    r.AddSynchException("one");
    r.AddSynchException("two");
    EXPECT_EQ(r.SynchExceptionsText(), "[Exp0:one,Exp1:two,]");
    // Clearing the updates also empties the exceptions, so a record used again starts without old
    // messages.
    r.ClearUpdates();
    EXPECT_EQ(r.SynchExceptionsText(), "[]");

    // The text is not simply the enumerator's name: tesExtNoEvent is written as tesNoEvent. A
    // value outside the enumeration, such as 42 below, is written as its number.
    EXPECT_EQ(Name(tesExtNoEvent), "tesNoEvent");
    EXPECT_EQ(Name(tesDestToSourceResponse), "tesDestToSourceResponse");
    EXPECT_EQ(Name(mteSynchResponse), "mteSynchResponse");
    EXPECT_EQ(Name(scsTerminated), "scsTerminated");
    EXPECT_EQ(Name(static_cast<TSessionStatus>(42)), "42");
    EXPECT_EQ(TraceDateTime(common::EncodeDateTime({2026, 4, 5, 9, 7, 3, 0})), "04/05/26 09:07:03");
}

TEST(SynchRecords, ThreeThreadsQueueWhileOneTakes)
{
    TTimerEventList events;
    TTransactionList transactions;
    constexpr int kPerThread = 500;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        int seen = 0;
        // The target is two lists times three threads times 500 items, 3000 in all.
        while (seen < 2 * 3 * kPerThread) {
            // The due times used below are under 500 ms, so at this time anything in either list
            // can be taken.
            if (auto e = events.PopDue(At(1'000'000))) ++seen;
            if (auto n = transactions.PopExpired(At(1'000'000))) ++seen;
            // The way out when an item was lost: without it a count that stays short of 3000 would
            // keep this thread, and the join below, waiting forever.
            if (done && events.Count() == 0 && transactions.Count() == 0) break;
        }
        taken = seen;
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The factor spreads the due times over 0 to 499, so the threads insert in the
                // middle of the list and not just at its end. For i = 100 and t = 1 the time is
                // 701 % 500 = 201.
                events.Add(Event((i * 7 + t) % 500, i));
                auto n = std::make_unique<TTransactionNode>(i, mteSynchMode, At(0));
                n->TranTDS = At((i * 13 + t) % 500);
                transactions.Add(std::move(n));
            }
        });
    // The producers must be finished before done is set, because the consumer takes done together
    // with two empty lists as the end of all work.
    for (auto& p : producers) p.join();
    done = true;
    consumer.join();
    // What was taken plus what is left must make 3000, so an item that was lost or handed out
    // twice shows up in the sum.
    EXPECT_EQ(taken.load() + events.Count() + transactions.Count(), 2 * 3 * kPerThread);
}

}  // namespace
}  // namespace dirsync
