#include "Server/Source/database/TJournalReplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "Server/Source/database/UpdateJournalFormat.h"

namespace server {
namespace {

using common::dbegConnlost;
using common::dbegNotify;

// A database in memory that applies statements in transactions and keeps a
// replay position, and that loses its connection where the test says: at the
// n-th call of any kind, or at a commit that still reaches the database.
class TFakeTarget : public IReplayTarget {
public:
    enum class TFault { None, Lost, LostAfterCommit };

    std::vector<std::string> Applied;  // committed statements, in order
    TReplayPosition Position;
    bool KeepsPosition = true;
    bool IsConnected = true;
    // Calls until the fault strikes (0: none pending).
    int FaultIn = 0;
    TFault Fault = TFault::None;
    // Statements with "BUSY" fail with a passing error (as SQLite's "database
    // is locked") this many times.
    int BusyLeft = 0;
    // Commits refused (not committed, the connection fine) this many times.
    int CommitRefusals = 0;
    // Statements with "SHAPED" fail unless run as their texts.
    bool AsText = false;

    std::string DatabaseName() const override { return "Fake"; }
    bool Connected() const override { return IsConnected; }

    TReplayResult StartTransaction() override
    {
        if (Strike()) return Lost();
        open_ = true;
        pending_.clear();
        pendingPosition_.reset();
        return {};
    }
    TReplayResult Run(const std::vector<const std::string*>& statements, const TReplayPosition* position) override
    {
        if (!open_) return {-1, common::dbegNoError};
        if (Strike()) return Lost();
        for (const std::string* s : statements) {
            if (s->find("FAIL") != std::string::npos) return {2627, dbegNotify};
            if (s->find("SHAPED") != std::string::npos && !AsText) return {2627, dbegNotify};
            if (s->find("BUSY") != std::string::npos && BusyLeft > 0) {
                --BusyLeft;
                return {5, common::dbegRetry};
            }
            // Fails the first time it is run only.
            if (s->find("ONCE") != std::string::npos && failedOnce_.insert(*s).second) return {2627, dbegNotify};
            pending_.push_back(*s);
        }
        if (position) {
            if (!KeepsPosition) return {208, dbegNotify};
            pendingPosition_ = *position;
        }
        return {};
    }
    TReplayResult Commit() override
    {
        if (!IsConnected) return Lost();
        if (!open_) return {-1, common::dbegNoError};
        const TFault fault = Strike() ? Fault : TFault::None;
        if (fault == TFault::Lost) return Lost();
        if (CommitRefusals > 0) {
            --CommitRefusals;
            open_ = false;
            pending_.clear();
            return {1, dbegNotify};
        }
        Applied.insert(Applied.end(), pending_.begin(), pending_.end());
        if (pendingPosition_) Position = *pendingPosition_;
        open_ = false;
        if (fault == TFault::LostAfterCommit) return Lost();
        return {};
    }
    void Rollback() override
    {
        open_ = false;
        pending_.clear();
    }
    void RunAsText(bool asText) override { AsText = asText; }
    TReplayResult ReadPosition(TReplayPosition& position) override
    {
        if (!IsConnected) return {-1, dbegConnlost};
        if (!KeepsPosition) return {208, dbegNotify};
        position = Position;
        return {};
    }

private:
    // True when the connection is down or the fault strikes at this call.
    bool Strike()
    {
        if (!IsConnected) return true;
        return FaultIn > 0 && --FaultIn == 0;
    }
    TReplayResult Lost()
    {
        IsConnected = false;
        open_ = false;
        pending_.clear();
        return {-1, dbegConnlost};
    }

    bool open_ = false;
    std::set<std::string> failedOnce_;
    std::vector<std::string> pending_;
    std::optional<TReplayPosition> pendingPosition_;
};

// A journal of n transactions: transaction i holds statements "t<i>.<k>";
// those in `failing` end with a statement that the database refuses, those in
// `open` have no "#C".
std::string Journal(int n, const std::set<int>& failing = {}, const std::set<int>& open = {})
{
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += "#S\r\n";
        for (int k = 1; k <= 1 + i % 3; ++k) {
            std::string s = "t" + std::to_string(i) + "." + std::to_string(k);
            if (k == 1 + i % 3 && failing.count(i)) s += " FAIL";
            AppendStatementLine(text, s);
        }
        if (!open.count(i)) text += "#C\r\n";
    }
    return text;
}

std::vector<std::string> Expected(int n, const std::set<int>& failing = {}, const std::set<int>& open = {})
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
        if (failing.count(i) || open.count(i)) continue;
        for (int k = 1; k <= 1 + i % 3; ++k) out.push_back("t" + std::to_string(i) + "." + std::to_string(k));
    }
    return out;
}

struct TRun {
    TReplayOutcome Outcome;
    std::string Marks;
    common::TDBErrorGroup LastGroup = common::dbegNoError;
};

// Transactions handed to the dead-letter handler (file name, ordinal and
// statements); it refuses them while Refuse is set.
struct TDeadLetters {
    std::vector<std::string> Kept;
    bool Refuse = false;
};

TRun Replay(TFakeTarget& target, const std::string& journal, const std::string& file = "U0000001.db",
            int32_t marksRecorded = 0, size_t groupSize = 1000, TDeadLetters* deadLetters = nullptr)
{
    TUpdateJournalReader reader;
    reader.OpenText(journal);
    TJournalReplayer replayer(target);
    replayer.MaxGroupTransactions = groupSize;
    TRun run;
    replayer.OnMarks = [&](std::string_view m) { run.Marks += m; };
    if (deadLetters)
        replayer.OnDeadLetter = [deadLetters](const std::string& name, const TJournalTransaction& t, const std::string&) {
            if (deadLetters->Refuse) return false;
            std::string kept = name + "#" + std::to_string(t.Ordinal);
            for (const std::string& s : t.Statements) kept += "|" + s;
            deadLetters->Kept.push_back(kept);
            return true;
        };
    run.Outcome = replayer.ReplayFile(reader, file, marksRecorded);
    run.LastGroup = replayer.LastGroup();
    return run;
}

TEST(TJournalReplayer, CommitsGoodTransactionsAndDropsOnlyTheFailingOne)
{
    // One good transaction, then one whose first statement
    // fails and whose second is good: marks C and F, and only the first applied.
    const std::string journal = "#S\r\ngood#E\r\n#C\r\n#S\r\nbad FAIL#E\r\nalso good#E\r\n#C\r\n";
    TFakeTarget target;
    const TRun run = Replay(target, journal);
    EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
    EXPECT_EQ(run.Marks, "CF");
    EXPECT_EQ(target.Applied, std::vector<std::string>{"good"});
    EXPECT_EQ(target.Position.FileName, "U0000001.db");
    EXPECT_EQ(target.Position.Transaction, 2);
}

// A statement that fails only as a prepared shape (its text runs) fails its
// group and its first try alone, and lands on the second try, which runs the
// statements as their texts; the statements after it are back to shapes.
TEST(TJournalReplayer, AStatementThatFailsOnlyAsAShapeLandsAsItsText)
{
    const std::string journal = "#S\r\ngood#E\r\n#C\r\n#S\r\nSHAPED#E\r\nalso good#E\r\n#C\r\n#S\r\nlast#E\r\n#C\r\n";
    TFakeTarget target;
    TDeadLetters deadLetters;
    const TRun run = Replay(target, journal, "U0000001.db", 0, 1000, &deadLetters);
    EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
    EXPECT_EQ(run.Marks, "CCC");
    EXPECT_EQ(target.Applied, (std::vector<std::string>{"good", "SHAPED", "also good", "last"}));
    EXPECT_TRUE(deadLetters.Kept.empty());
    EXPECT_FALSE(target.AsText);
}

// The trace names of each way a transaction ends: cut off by the next "#S"
// or by the end of the file, a failing statement, and a statement gathered
// between "#U" and "#F" lines.
TEST(TJournalReplayer, TraceNamesTellHowEachTransactionEnded)
{
    struct TCase {
        const char* Name;
        std::string Journal;
        std::vector<std::string> Lines;  // event|statement, in order
    } cases[] = {
        {"CutByTheNextStart", "#S\r\na#E\r\n#S\r\nb#E\r\n#C\r\n",
         {"PUF.STT.StartTrans|", "PUF.Error(NoToken)|", "PUF.STT.RolledBack|", "PUF.Update(Success)|b",
          "PUF.CTT.Committed|"}},
        {"CutByTheEndOfTheFile", "#S\r\na#E\r\n#C\r\n#S\r\nb#E\r\n",
         {"PUF.STT.StartTrans|", "PUF.Update(Success)|a", "PUF.Error(NoToken.EOF)|", "PUF.RolledBack|",
          "PUF.CTT.Committed|"}},
        {"AFailingStatement", "#S\r\nbad FAIL#E\r\n#C\r\n",
         {"PUF.STT.StartTrans|", "PUF.Update(Failed)|bad FAIL", "PUF.RolledBack|"}},
        {"AMultiLineStatement", "#U\r\n#S\r\nmulti\r\nline#E\r\n#F\r\n#C\r\n",
         {"PUF.STT.StartTrans|", "PUF.UST.Update(Success)|multi line ", "PUF.CTT.Committed|"}},
        {"AFailingMultiLineStatement", "#U\r\n#S\r\nmulti FAIL#E\r\n#F\r\n#C\r\n",
         {"PUF.STT.StartTrans|", "PUF.UST.Update(Failed)|multi FAIL ", "PUF.UST.RolledBack|"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeTarget target;
        TUpdateJournalReader reader;
        reader.OpenText(c.Journal);
        TJournalReplayer replayer(target);
        std::vector<std::string> lines;
        replayer.OnLog = [&](const std::string& event, const std::string& statement) {
            lines.push_back(event + "|" + statement);
        };
        replayer.OnLogEnabled = [] { return true; };
        replayer.ReplayFile(reader, "U0000001.db", 0);
        // Only the lines the case names, in their order (a failing statement
        // is tried again before it is left).
        std::vector<std::string> seen;
        for (const std::string& line : lines)
            if (std::find(c.Lines.begin(), c.Lines.end(), line) != c.Lines.end() &&
                std::find(seen.begin(), seen.end(), line) == seen.end())
                seen.push_back(line);
        EXPECT_EQ(seen, c.Lines);
    }
}

TEST(TJournalReplayer, IncompleteTransactionsAreNeverAppliedInPart)
{
    TFakeTarget target;
    const TRun run = Replay(target, Journal(6, {}, {2, 6}));
    EXPECT_EQ(run.Marks, "CFCCCF");
    EXPECT_EQ(target.Applied, Expected(6, {}, {2, 6}));
    EXPECT_EQ(target.Position.Transaction, 6);
}

// One replayer reads every group into the transactions of the groups
// before: a group or file with fewer (or shorter) transactions than the last
// applies its own alone, nothing left over from before.
TEST(TJournalReplayer, AGroupShorterThanTheOneBeforeAppliesOnlyItsOwn)
{
    TFakeTarget target;
    TJournalReplayer replayer(target);
    replayer.MaxGroupTransactions = 4;
    std::string marks;
    replayer.OnMarks = [&](std::string_view m) { marks += m; };
    TUpdateJournalReader first;
    first.OpenText(Journal(7));
    EXPECT_EQ(replayer.ReplayFile(first, "U0000001.db", 0), TReplayOutcome::Finished);
    TUpdateJournalReader second;
    second.OpenText("#S\r\nu1#E\r\n#C\r\n#S\r\nu2.a#E\r\nu2.b#E\r\n");
    EXPECT_EQ(replayer.ReplayFile(second, "U0000002.db", 0), TReplayOutcome::Finished);
    std::vector<std::string> expected = Expected(7);
    expected.push_back("u1");
    EXPECT_EQ(target.Applied, expected);
    EXPECT_EQ(marks, "CCCCCCCCF");
    EXPECT_EQ(target.Position.FileName, "U0000002.db");
    EXPECT_EQ(target.Position.Transaction, 2);
}

TEST(TJournalReplayer, ResumesAfterThePositionTheDatabaseHolds)
{
    TFakeTarget target;
    target.Position = {"U0000001.db", 4};
    Replay(target, Journal(6));
    std::vector<std::string> expected = Expected(6);
    const std::vector<std::string> before = Expected(4);
    expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(before.size()));
    EXPECT_EQ(target.Applied, expected);
}

TEST(TJournalReplayer, APositionInALaterFileMeansThisFileIsDone)
{
    TFakeTarget target;
    target.Position = {"U0000002.db", 1};
    const TRun run = Replay(target, Journal(3), "U0000001.db");
    EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
    EXPECT_TRUE(target.Applied.empty());

    // A position in an earlier file: nothing of this file is in the database.
    target.Position = {"U0000000.db", 7};
    Replay(target, Journal(3), "U0000001.db");
    EXPECT_EQ(target.Applied, Expected(3));
}

TEST(TJournalReplayer, WithoutAPositionTheMarksTellWhereToResume)
{
    // "CCF": the third transaction had no "#C", so the fourth is the next
    // one, although only two "#C" lines lie before it.
    const std::string journal = Journal(5, {}, {3});
    TFakeTarget target;
    target.KeepsPosition = false;
    const TRun run = Replay(target, journal, "U0000004.db", 3);
    EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
    EXPECT_EQ(run.Marks, "CC");
    std::vector<std::string> expected;
    for (const std::string& s : Expected(5))
        if (s[1] == '4' || s[1] == '5') expected.push_back(s);
    EXPECT_EQ(target.Applied, expected);
}

TEST(TJournalReplayer, ALostCommitThatReachedTheDatabaseIsNotAppliedAgain)
{
    for (const auto fault : {TFakeTarget::TFault::Lost, TFakeTarget::TFault::LostAfterCommit}) {
        for (size_t groupSize : {size_t{1}, size_t{1000}}) {
            TFakeTarget target;
            // Each group is a start, a run and a commit: strike at the second
            // commit, or at the one commit of the whole file.
            target.FaultIn = groupSize == 1 ? 6 : 3;
            target.Fault = fault;
            const std::string journal = Journal(5);
            TRun run = Replay(target, journal, "U0000001.db", 0, groupSize);
            EXPECT_EQ(run.Outcome, TReplayOutcome::ConnectionLost);
            target.IsConnected = true;
            run = Replay(target, journal, "U0000001.db", 0, groupSize);
            EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
            EXPECT_EQ(target.Applied, Expected(5)) << static_cast<int>(fault) << " " << groupSize;
        }
    }
}

// A passing error (busy, deadlock, time-out) is not the transaction's fault:
// the replay stops as on a lost connection and a later one applies it; a
// statement or commit that fails once for a reason of its own gets a second
// try; only one that fails again is left, and only once it is kept whole.
TEST(TJournalReplayer, PassingErrorsStopTheReplayAndOnlyATransactionThatFailsTwiceIsLeftAndKept)
{
    for (size_t groupSize : {size_t{1}, size_t{1000}}) {
        SCOPED_TRACE(groupSize);
        // Transaction 3 meets a busy database twice.
        std::string journal = "#S\r\nt1#E\r\n#C\r\n#S\r\nt2#E\r\n#C\r\n#S\r\nt3 BUSY#E\r\nt3b#E\r\n#C\r\n";
        TFakeTarget target;
        target.BusyLeft = 2;
        TDeadLetters kept;
        TRun run;
        int stops = 0;
        while ((run = Replay(target, journal, "U0000001.db", 0, groupSize, &kept)).Outcome != TReplayOutcome::Finished) {
            ASSERT_LT(++stops, 5);
            EXPECT_EQ(run.LastGroup, common::dbegRetry);
            EXPECT_TRUE(target.IsConnected);
        }
        EXPECT_EQ(stops, 2);
        EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
        EXPECT_EQ(target.Applied, (std::vector<std::string>{"t1", "t2", "t3 BUSY", "t3b"}));
        EXPECT_TRUE(kept.Kept.empty());

        // A statement that fails once, a commit refused once: both applied on
        // the second try. A statement that always fails: kept, then left.
        journal = "#S\r\na ONCE#E\r\n#C\r\n#S\r\nb#E\r\n#C\r\n#S\r\nc#E\r\nc FAIL#E\r\n#C\r\n#S\r\nd#E\r\n#C\r\n";
        TFakeTarget other;
        other.CommitRefusals = 1;  // the first commit
        kept.Refuse = true;  // the dead-letter file cannot be written: nothing is left
        run = Replay(other, journal, "U0000002.db", 0, groupSize, &kept);
        EXPECT_EQ(run.Outcome, TReplayOutcome::ConnectionLost);
        EXPECT_EQ(other.Applied, (std::vector<std::string>{"a ONCE", "b"}));
        EXPECT_EQ(other.Position.Transaction, 2);
        kept.Refuse = false;
        other.CommitRefusals = 1;  // transaction 4's first commit
        run = Replay(other, journal, "U0000002.db", 0, groupSize, &kept);
        EXPECT_EQ(run.Outcome, TReplayOutcome::Finished);
        EXPECT_EQ(run.Marks, "FC");
        EXPECT_EQ(other.Applied, (std::vector<std::string>{"a ONCE", "b", "d"}));
        EXPECT_EQ(kept.Kept, std::vector<std::string>{"U0000002.db#3|c|c FAIL"});
        EXPECT_EQ(other.Position.Transaction, 4);
    }
}

// The journal's promise under random faults: whatever is lost and whenever,
// every complete transaction that the database accepts reaches it exactly
// once and in order, and nothing else does.
TEST(TJournalReplayer, EachTransactionIsAppliedExactlyOnceWhateverIsLost)
{
    std::mt19937 random(20260105);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + static_cast<int>(random() % 40);
        std::set<int> failing, open;
        for (int i = 1; i <= n; ++i) {
            if (random() % 7 == 0) failing.insert(i);
            if (random() % 11 == 0) open.insert(i);
        }
        const std::string journal = Journal(n, failing, open);
        const size_t groupSize = 1 + random() % 8;
        TFakeTarget target;
        target.KeepsPosition = true;
        int attempts = 0;
        for (;; ++attempts) {
            ASSERT_LT(attempts, 1000);
            target.IsConnected = true;
            target.FaultIn = static_cast<int>(random() % 30);
            target.Fault = random() % 2 ? TFakeTarget::TFault::Lost : TFakeTarget::TFault::LostAfterCommit;
            if (Replay(target, journal, "U0000001.db", 0, groupSize).Outcome == TReplayOutcome::Finished) break;
        }
        ASSERT_EQ(target.Applied, Expected(n, failing, open)) << "round " << round;
    }
}

}  // namespace
}  // namespace server
