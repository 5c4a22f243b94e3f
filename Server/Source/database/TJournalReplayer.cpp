#include "Server/Source/database/TJournalReplayer.h"

#include <limits>

#include "Server/Source/database/UpdateJournalFormat.h"

namespace server {

using common::dbegConnlost;
using common::dbegNoError;

void TJournalReplayer::Log(const std::string& event, const std::string& statement)
{
    if (OnLog) OnLog(event, statement);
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
        if (Lost(read)) return TReplayOutcome::ConnectionLost;
        Log("PUF.Position(Unavailable)");
    } else if (position.FileName == fileName) {
        resumeAfter = position.Transaction;
    } else if (!position.FileName.empty() && UpdateFileNumber(position.FileName) > UpdateFileNumber(fileName)) {
        resumeAfter = std::numeric_limits<int32_t>::max();
    } else {
        resumeAfter = 0;
    }

    std::vector<TJournalTransaction> group;
    TJournalTransaction t;
    for (;;) {
        group.clear();
        size_t statements = 0;
        while (group.size() < MaxGroupTransactions && statements < MaxGroupStatements && reader.Next(t)) {
            if (t.Ordinal <= resumeAfter) continue;
            statements += t.Statements.size();
            group.push_back(std::move(t));
            t = TJournalTransaction();
        }
        if (group.empty()) return TReplayOutcome::Finished;
        const bool ok = ApplyGroup(group);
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

bool TJournalReplayer::ApplyGroup(std::vector<TJournalTransaction>& group)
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
            // One statement of the group failed: find it, one transaction at a time.
            return ApplyOneByOne(group);
        }
    }
    for (const TJournalTransaction& t : group) {
        if (t.End != TJournalTransactionEnd::Complete) {
            Log(t.End == TJournalTransactionEnd::EndOfFile ? "PUF.Error(NoToken.EOF)" : "PUF.Error(NoToken)");
            Log("PUF.RolledBack");
            Mark('F');
            continue;
        }
        if (LogEnabled())
            for (const std::string& s : t.Statements) Log("PUF.Update(Success)", s);
        Mark('C');
        ++committed_;
    }
    Log("PUF.CTT.Committed");
    return true;
}

bool TJournalReplayer::ApplyOneByOne(std::vector<TJournalTransaction>& group)
{
    bool positionBehind = false;  // a dropped transaction is not yet covered by a position
    for (const TJournalTransaction& t : group) {
        if (t.End != TJournalTransactionEnd::Complete) {
            Log(t.End == TJournalTransactionEnd::EndOfFile ? "PUF.Error(NoToken.EOF)" : "PUF.Error(NoToken)");
            Log("PUF.RolledBack");
            Mark('F');
            positionBehind = true;
            continue;
        }
        const TReplayPosition position{fileName_, t.Ordinal};
        TReplayResult r = target_.StartTransaction();
        if (!r.Ok()) {
            target_.Rollback();
            Failure(r);
            return false;
        }
        Log("PUF.STT.StartTrans");
        bool failed = false;
        for (const std::string& s : t.Statements) {
            r = target_.Run({&s}, nullptr);
            if (r.Ok()) {
                if (LogEnabled()) Log("PUF.Update(Success)", s);
                continue;
            }
            Log("PUF.Update(Failed)", s);
            target_.Rollback();
            Log("PUF.RolledBack");
            Failure(r);
            if (Lost(r) || CheckAfterFailure(t.Ordinal) == TCheck::Lost) return false;
            failed = true;
            break;
        }
        if (failed) {
            Mark('F');
            positionBehind = true;
            continue;
        }
        if (tracking_) r = target_.Run({}, &position);
        if (r.Ok()) r = target_.Commit();
        if (r.Ok()) {
            Log("PUF.CTT.Committed");
            Mark('C');
            ++committed_;
            positionBehind = false;
            continue;
        }
        target_.Rollback();
        Failure(r);
        if (Lost(r)) return false;
        const TCheck check = CheckAfterFailure(t.Ordinal);
        if (check == TCheck::Lost) return false;
        Mark('C');
        if (check == TCheck::Committed) {
            Log("PUF.CTT.Committed");
            ++committed_;
            positionBehind = false;
        } else {
            Log("PUF.CTT.RolledBack");
            positionBehind = true;
        }
    }
    if (positionBehind) return WritePositionAlone(group.back().Ordinal);
    return true;
}

}  // namespace server
