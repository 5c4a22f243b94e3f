// TJournalReplayer: replays the transactions of one journal file into a
// target database, exactly once and in file order.
//
// Where to begin: the target's replay position. When it names this file the
// replay resumes after the transaction it names; when it names a later file
// this one was replayed whole before; otherwise nothing of this file has
// reached the database and the replay starts at its first transaction. A
// target that cannot keep a position (its table cannot be made or read)
// resumes after the transactions whose marks the control file already holds.
//
// How: complete transactions are applied in groups, each group in one
// database transaction together with the new position, so one commit covers
// many journal transactions. When a group fails for any reason but a lost
// connection, it is rolled back and applied again one journal transaction
// per database transaction. A transaction whose statement or commit fails
// for a reason of its own is tried once more, its statements as their texts
// (IReplayTarget::RunAsText); failing again, it is handed
// whole to OnDeadLetter (kept beside the journal) and only then left (marked
// "F", logged), and the others commit. A transaction without its "#C" is
// never applied (marked "F"). A lost connection, and a passing error (busy,
// deadlock, time-out), stop the replay at once: the open transaction is
// rolled back, no mark is written for it, and a later replay resumes from the
// position the database holds, so a commit lost on the way back is neither
// repeated nor missed.
//
// Marks go to OnMarks ("C": the commit was reached, "F": dropped) in
// transaction order; log lines to OnLog, in the fields the update thread
// writes. Used by the update thread alone, under the connection's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Server/Source/database/IReplayTarget.h"
#include "Server/Source/database/TUpdateJournalReader.h"

namespace server {

enum class TReplayOutcome : uint8_t {
    Finished,        // every transaction of the file has been applied or dropped
    ConnectionLost,  // stopped on a lost connection, or on a replay position that another session moved
                     // meanwhile; the file is to be replayed again
};

class TJournalReplayer {
public:
    explicit TJournalReplayer(IReplayTarget& target) : target_(target) {}

    std::function<void(std::string_view marks)> OnMarks;
    // A log line from its fields (the database field is added here).
    std::function<void(const std::string& event, const std::string& statement)> OnLog;
    // Per-statement success lines only when this answers true.
    std::function<bool()> OnLogEnabled;
    // A statement or commit failed with that group (the owner handles a lost
    // connection).
    std::function<void(common::TDBErrorGroup group)> OnFailure;

    // A transaction that failed twice, with the failure's text: kept whole
    // before it is left; false when it could not be kept (the replay then
    // stops and keeps it). Unset: left with its log line only.
    std::function<bool(const std::string& fileName, const TJournalTransaction& t, const std::string& error)>
        OnDeadLetter;

    // Transactions and statements of one group at the most.
    size_t MaxGroupTransactions = 1000;
    size_t MaxGroupStatements = 5000;

    // Replays the file's transactions from where the database says, or
    // after marksRecorded transactions when the database keeps no position.
    TReplayOutcome ReplayFile(TUpdateJournalReader& reader, const std::string& fileName, int32_t marksRecorded);

    // The group of the last failure (dbegNoError when none).
    common::TDBErrorGroup LastGroup() const { return lastGroup_; }
    // Transactions applied (committed) by the last ReplayFile.
    int64_t Committed() const { return committed_; }
    // Transactions handed to OnDeadLetter since this replayer was made.
    int64_t DeadLetters() const { return deadLetters_; }

private:
    bool ApplyGroup(std::span<const TJournalTransaction> group);
    bool ApplyOneByOne(std::span<const TJournalTransaction> group);
    // How one journal transaction in a database transaction of its own ended.
    enum class TOne { Committed, Stop, Failed };
    TOne ApplyOne(const TJournalTransaction& t, TReplayResult& failure);
    bool DeadLetter(const TJournalTransaction& t, const TReplayResult& failure);
    bool WritePositionAlone(int32_t ordinal);
    bool Lost(const TReplayResult& r);
    enum class TCheck { Lost, Committed, NotCommitted };
    TCheck CheckAfterFailure(int32_t ordinal);
    void Failure(const TReplayResult& r);
    void Log(const std::string& event, const std::string& statement = std::string());
    bool LogEnabled() const { return OnLogEnabled && OnLogEnabled(); }
    void LogIncomplete(const TJournalTransaction& t);
    void Mark(char mark);
    void FlushMarks();

    IReplayTarget& target_;
    std::string fileName_;
    bool tracking_ = true;
    common::TDBErrorGroup lastGroup_ = common::dbegNoError;
    int64_t committed_ = 0;
    int64_t deadLetters_ = 0;
    std::set<std::pair<std::string, int32_t>> deadLettered_;  // file and ordinal
    std::string marks_;
    // The transactions of the last group read, kept for the next.
    std::vector<TJournalTransaction> read_;
};

}  // namespace server
