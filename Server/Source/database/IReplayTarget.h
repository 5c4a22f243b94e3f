// IReplayTarget: the database into which the update thread replays the
// journal, as the replay sees it: transactions, statements, and the replay
// position that the database keeps beside the replayed rows. The real one
// runs on the logging connection (TConnectionReplayTarget); tests put in a
// target of their own to lose the connection or a commit at a chosen point.
//
// The replay position names the journal file and the number of its last
// transaction whose replay has ended (its ordinal: the k-th "#S" of the file
// starts transaction k). It is written in the same database transaction as
// the statements it covers, so the database itself tells, after any loss or
// crash, which journal transactions it holds. It is written only over the
// position the target last read or wrote: a server killed just after sending
// its commit may see that commit land after its successor read the position,
// and the successor must then not apply those transactions a second time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/sql/TSQLError.h"

namespace server {

struct TReplayResult {
    int32_t ErrorCode = 0;  // 0: success
    common::TDBErrorGroup Group = common::dbegNoError;
    // The database's position is no longer the one the target last read or
    // wrote: another session replayed meanwhile (the connection is fine).
    bool PositionMoved = false;
    bool Ok() const { return ErrorCode == 0; }
};

struct TReplayPosition {
    std::string FileName;     // journal file name without folder; empty: none yet
    int32_t Transaction = 0;  // ordinal of its last transaction replayed or dropped
};

class IReplayTarget {
public:
    virtual ~IReplayTarget() = default;

    // The registered name of the database, for log lines.
    virtual std::string DatabaseName() const = 0;
    virtual bool Connected() const = 0;

    virtual TReplayResult StartTransaction() = 0;
    // Runs the statements inside the open transaction, leaving what running
    // them in order leaves (a target may fold some into others), and then,
    // when given, writes the replay position over the one last read or
    // written (PositionMoved when the database holds another); stops at the
    // first failure.
    virtual TReplayResult Run(const std::vector<const std::string*>& statements, const TReplayPosition* position) = 0;
    virtual TReplayResult Commit() = 0;
    // Rolls the open transaction back; failures are ignored.
    virtual void Rollback() = 0;

    // Outside a transaction: makes sure the position is kept (creating its
    // table when missing) and reads it.
    virtual TReplayResult ReadPosition(TReplayPosition& position) = 0;

    // While set, statements run as their own texts, neither as prepared
    // shapes nor joined: a transaction that failed once is tried so again,
    // so that a statement the server cannot prepare as a shape (a marker
    // whose type it cannot infer) still lands as it reads.
    virtual void RunAsText(bool /*asText*/) {}
};

}  // namespace server
