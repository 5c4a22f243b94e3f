#include "Server/Source/database/TJournalReplayer.h"

#include <limits>

#include "Server/Source/database/UpdateJournalFormat.h"

namespace server {

using common::dbegConnlost;
using common::dbegNoError;
using common::dbegRetry;

void TJournalReplayer::Log(const std::string& event, const std::string& statement)
{
    if (OnLog) OnLog(event, statement);
}

void TJournalReplayer::LogIncomplete(const TJournalTransaction& t)
{
    // Cut off by the next "#S", or by the end of the file.
    if (t.End == TJournalTransactionEnd::EndOfFile) {
        Log("PUF.Error(NoToken.EOF)");
        Log("PUF.RolledBack");
    } else {
        Log("PUF.Error(NoToken)");
        Log("PUF.STT.RolledBack");
    }
}

void TJournalReplayer::Mark(char mark) { marks_.push_back(mark); }

void TJournalReplayer::FlushMarks()
{
    if (!marks_.empty() && OnMarks) OnMarks(marks_);
    marks_.clear();
}

void TJournalReplayer::Failure(const TReplayResult& r)
{
    lastGroup_ = r.Group;
    // Not a fault of the connection: the replay stops and starts again
    // from the position the database now holds.
    if (r.PositionMoved) {
        Log("PUF.Position(Moved)");
        return;
    }
    if (OnFailure) OnFailure(r.Group);
}

bool TJournalReplayer::Lost(const TReplayResult& r)
{
    return r.PositionMoved || r.Group == dbegConnlost || !target_.Connected();
}

TJournalReplayer::TCheck TJournalReplayer::CheckAfterFailure(int32_t ordinal)
{
    // A failure that does not look like a lost connection may still be one,
    // and a failed commit may have reached the database: ask the database.
    if (!tracking_) return TCheck::NotCommitted;
    TReplayPosition position;
    const TReplayResult r = target_.ReadPosition(position);
    if (!r.Ok()) {
        Failure(r);
        return TCheck::Lost;
    }
    return position.FileName == fileName_ && position.Transaction >= ordinal ? TCheck::Committed : TCheck::NotCommitted;
}

TReplayOutcome TJournalReplayer::ReplayFile(TUpdateJournalReader& reader, const std::string& fileName,
                                            int32_t marksRecorded)
{
    fileName_ = fileName;
    lastGroup_ = dbegNoError;
    committed_ = 0;
    marks_.clear();
    if (!target_.Connected()) {
        lastGroup_ = dbegConnlost;
        return TReplayOutcome::ConnectionLost;
    }

    // Where the database says this file's replay stands.
    int32_t resumeAfter = marksRecorded;
    TReplayPosition position;
    const TReplayResult read = target_.ReadPosition(position);
    tracking_ = read.Ok();
    if (!read.Ok()) {
        Failure(read);
        // A busy database may well keep a position: wait for it rather than
        // replay without one.
        if (Lost(read) || read.Group == dbegRetry) return TReplayOutcome::ConnectionLost;
        Log("PUF.Position(Unavailable)");
    } else if (position.FileName == fileName) {
        resumeAfter = position.Transaction;
    } else if (!position.FileName.empty() && UpdateFileNumber(position.FileName) > UpdateFileNumber(fileName)) {
        resumeAfter = std::numeric_limits<int32_t>::max();
    } else {
        resumeAfter = 0;
    }

    for (;;) {
        // Each group is read into the transactions of the groups before,
        // whose statement texts keep their room.
        size_t count = 0;
        size_t statements = 0;
        while (count < MaxGroupTransactions && statements < MaxGroupStatements) {
            if (count == read_.size()) read_.emplace_back();
            TJournalTransaction& t = read_[count];
            if (!reader.Next(t)) break;
            if (t.Ordinal <= resumeAfter) continue;
            statements += t.Statements.size();
            ++count;
        }
        if (count == 0) return TReplayOutcome::Finished;
        const bool ok = ApplyGroup(std::span<const TJournalTransaction>(read_.data(), count));
        FlushMarks();
        if (!ok) return TReplayOutcome::ConnectionLost;
    }
}

bool TJournalReplayer::WritePositionAlone(int32_t ordinal)
{
    if (!tracking_) return true;
    const TReplayPosition position{fileName_, ordinal};
    TReplayResult r = target_.StartTransaction();
    if (r.Ok()) r = target_.Run({}, &position);
    if (r.Ok()) r = target_.Commit();
    if (r.Ok()) return true;
    target_.Rollback();
    Failure(r);
    return !Lost(r);
}

bool TJournalReplayer::ApplyGroup(std::span<const TJournalTransaction> group)
{
    std::vector<const std::string*> statements;
    size_t complete = 0;
    for (const TJournalTransaction& t : group) {
        if (t.End != TJournalTransactionEnd::Complete) continue;
        ++complete;
        for (const std::string& s : t.Statements) statements.push_back(&s);
    }
    if (complete == 0) return ApplyOneByOne(group);

    const TReplayPosition position{fileName_, group.back().Ordinal};
    TReplayResult r = target_.StartTransaction();
    if (r.Ok()) {
        Log("PUF.STT.StartTrans");
        r = target_.Run(statements, tracking_ ? &position : nullptr);
    }
    if (r.Ok()) r = target_.Commit();
    if (!r.Ok()) {
        target_.Rollback();
        Failure(r);
        if (Lost(r)) return false;
        switch (CheckAfterFailure(group.back().Ordinal)) {
        case TCheck::Lost: return false;
        case TCheck::Committed: break;
        case TCheck::NotCommitted:
            // A passing error (busy, deadlock, time-out): the group waits
            // for a later replay.
            if (r.Group == dbegRetry) return false;
            // One statement of the group failed: find it, one transaction at a time.
            return ApplyOneByOne(group);
        }
    }
    for (const TJournalTransaction& t : group) {
        if (t.End != TJournalTransactionEnd::Complete) {
            LogIncomplete(t);
            Mark('F');
            continue;
        }
        if (LogEnabled())
            for (size_t i = 0; i < t.Statements.size(); ++i)
                Log(t.IsMultiLine(i) ? "PUF.UST.Update(Success)" : "PUF.Update(Success)", t.Statements[i]);
        Mark('C');
        ++committed_;
    }
    Log("PUF.CTT.Committed");
    return true;
}

TJournalReplayer::TOne TJournalReplayer::ApplyOne(const TJournalTransaction& t, TReplayResult& failure)
{
    const TReplayPosition position{fileName_, t.Ordinal};
    TReplayResult r = target_.StartTransaction();
    if (!r.Ok()) {
        target_.Rollback();
        Failure(r);
        return TOne::Stop;
    }
    Log("PUF.STT.StartTrans");
    for (size_t i = 0; i < t.Statements.size(); ++i) {
        const std::string& s = t.Statements[i];
        // A statement gathered between "#U" and "#F" lines has log names of its own.
        const bool multiLine = t.IsMultiLine(i);
        r = target_.Run({&s}, nullptr);
        if (r.Ok()) {
            if (LogEnabled()) Log(multiLine ? "PUF.UST.Update(Success)" : "PUF.Update(Success)", s);
            continue;
        }
        Log(multiLine ? "PUF.UST.Update(Failed)" : "PUF.Update(Failed)", s);
        target_.Rollback();
        Log(multiLine ? "PUF.UST.RolledBack" : "PUF.RolledBack");
        Failure(r);
        if (Lost(r) || CheckAfterFailure(t.Ordinal) == TCheck::Lost) return TOne::Stop;
        // A passing error (busy, deadlock, time-out): the transaction waits
        // for a later replay, as after a lost connection.
        if (r.Group == dbegRetry) return TOne::Stop;
        failure = r;
        return TOne::Failed;
    }
    if (tracking_) r = target_.Run({}, &position);
    if (r.Ok()) r = target_.Commit();
    if (r.Ok()) {
        Log("PUF.CTT.Committed");
        return TOne::Committed;
    }
    target_.Rollback();
    Failure(r);
    if (Lost(r)) return TOne::Stop;
    const TCheck check = CheckAfterFailure(t.Ordinal);
    if (check == TCheck::Lost) return TOne::Stop;
    if (check == TCheck::Committed) {
        Log("PUF.CTT.Committed");
        return TOne::Committed;
    }
    Log("PUF.CTT.RolledBack");
    if (r.Group == dbegRetry) return TOne::Stop;
    failure = r;
    return TOne::Failed;
}

bool TJournalReplayer::ApplyOneByOne(std::span<const TJournalTransaction> group)
{
    bool positionBehind = false;  // a left transaction is not yet covered by a position
    int32_t lastLeft = 0;
    for (const TJournalTransaction& t : group) {
        if (t.End != TJournalTransactionEnd::Complete) {
            LogIncomplete(t);
            Mark('F');
            positionBehind = true;
            lastLeft = t.Ordinal;
            continue;
        }
        TReplayResult failure;
        TOne result = ApplyOne(t, failure);
        // A statement or commit that failed for a reason of its own gets one
        // more try, each statement as its text, before the transaction is left.
        if (result == TOne::Failed) {
            target_.RunAsText(true);
            result = ApplyOne(t, failure);
            target_.RunAsText(false);
        }
        if (result == TOne::Committed) {
            Mark('C');
            ++committed_;
            positionBehind = false;
            continue;
        }
        if (result == TOne::Stop) {
            // What was left before stays left: its position is written when
            // the database takes it; else the next replay leaves it again.
            if (positionBehind) WritePositionAlone(lastLeft);
            return false;
        }
        // Failed twice: kept whole beside the journal before it is left, so
        // that no history is lost without a trace.
        if (!DeadLetter(t, failure)) {
            if (positionBehind) WritePositionAlone(lastLeft);
            return false;
        }
        Mark('F');
        positionBehind = true;
        lastLeft = t.Ordinal;
    }
    if (positionBehind) return WritePositionAlone(group.back().Ordinal);
    return true;
}

bool TJournalReplayer::DeadLetter(const TJournalTransaction& t, const TReplayResult& failure)
{
    const std::string error = "Error:" + std::to_string(failure.ErrorCode) + " " + common::DBErrorGroupText(failure.Group);
    // A transaction left in an earlier replay of this file that stopped
    // before its position was written is kept once.
    if (!deadLettered_.insert({fileName_, t.Ordinal}).second) {
        Log("PUF.DeadLetter(Kept)");
        return true;
    }
    if (OnDeadLetter && !OnDeadLetter(fileName_, t, error)) {
        deadLettered_.erase({fileName_, t.Ordinal});
        Log("PUF.DeadLetter(Failed)");
        return false;
    }
    Log("PUF.DeadLetter", error);
    ++deadLetters_;
    return true;
}

}  // namespace server
