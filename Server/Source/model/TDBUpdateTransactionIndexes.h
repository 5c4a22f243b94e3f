// TDBUpdateTransactionIndexes: hands out, under one lock, the numbers that the
// server's history needs: the next record number of each history table
// (Agent_Details_001, Call_Details_001 to Call_Details_004), the next call
// identifier and the next client session number. Owned by the in-memory
// configuration; drawn from on several threads (history and agent event
// handlers, client logon).
//
// Call identifier: "yyyymmddhhnn" of the call's local time and the count of
// that minute in four digits (16 characters). Client session number:
// "yyyymmdd" of today and the count of that day in five digits (13
// characters).
//
// The texts are keys of the history rows and must never repeat. So a minute
// (day) whose counter is used up lends the next minute's (day's) numbers, and
// a time earlier than the minute (day) last used - a clock set back, the hour
// repeated when summer time ends, or a lent minute not yet reached - goes on
// counting in that last minute (day) instead of starting it again.
//
// Fires no events; any thread may use it. While it keeps limits ahead
// (ReserveAhead) it runs one thread of its own, the keeper, that stores them;
// the keeper calls only the `keep` it was given and takes no lock but this
// object's.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/platform/TDateTime.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TDBUpdateTransactionIndexes {
public:
    TDBUpdateTransactionIndexes() = default;
    ~TDBUpdateTransactionIndexes() { StopKeepingAhead(); }
    TDBUpdateTransactionIndexes(const TDBUpdateTransactionIndexes&) = delete;
    TDBUpdateTransactionIndexes& operator=(const TDBUpdateTransactionIndexes&) = delete;

    // Store n as the last record number handed out; a negative n is ignored.
    void SetAgentDetails001Index(int32_t n) { Set(AgentDetails001, n); }
    void SetCallDetails001Index(int32_t n) { Set(CallDetails001, n); }
    void SetCallDetails002Index(int32_t n) { Set(CallDetails002, n); }
    void SetCallDetails003Index(int32_t n) { Set(CallDetails003, n); }
    void SetCallDetails004Index(int32_t n) { Set(CallDetails004, n); }

    // Raise the last record number handed out to n when it is lower.
    void RaiseAgentDetails001Index(int32_t n) { Raise(AgentDetails001, n); }
    // Call_Details_00k, k = 1 to 4.
    void RaiseCallDetailsIndex(int k, int32_t n) { Raise(static_cast<TTable>(CallDetails001 + (k - 1)), n); }

    // One more than the last record number handed out, now handed out.
    int32_t NextAgentDetails001Index() { return Next(AgentDetails001); }
    int32_t NextCallDetails001Index() { return Next(CallDetails001); }
    int32_t NextCallDetails002Index() { return Next(CallDetails002); }
    int32_t NextCallDetails003Index() { return Next(CallDetails003); }
    int32_t NextCallDetails004Index() { return Next(CallDetails004); }

    // The next call identifier for a call at `time` (local time).
    std::string NextCallIdentifier(common::TDateTime time);
    // The next client session number of today.
    std::string NextClientSessionNo();

    // Continue after a call identifier saved at the last stop, when the
    // current time is still within its minute. Anything that is not a
    // 16-character identifier of a real minute is ignored.
    void RestoreCallIdentifier(const std::string& text);
    // Continue after a client session number saved at the last stop, when its
    // day is today. Anything that is not a 13-character number of a real day
    // is ignored.
    void RestoreClientSessionNo(const std::string& text);

    // Limits kept outside the process, so that a start that cannot ask the
    // logging database after a crash still knows numbers above every one
    // handed out: the record numbers (Agent_Details_001, Call_Details_001 to
    // Call_Details_004), and the call identifier and client session number
    // (each a stamp and a count; empty while none was kept).
    struct TLimits {
        std::array<int32_t, 5> Records{};
        std::string CallIdentifier;
        std::string ClientSessionNo;
        bool operator==(const TLimits&) const = default;
    };
    // From now on nothing is handed out above a limit that `keep` has not
    // stored yet. The first limits, `step` above the numbers now (a text's
    // count at most its largest), are stored on the caller's thread before
    // this returns. Later ones are stored by the keeper thread ahead of need,
    // while the numbers below the stored limits go on being handed out: a
    // record number's limit moves a step further once half a step is left
    // below it, and the first text of a minute (day) has the next minute's
    // (day's) texts, up to `step`, stored. A table's step starts at `step`
    // and doubles (up to LargestRecordStep) each time its range was used up
    // in less than QuickRangeMs, so that at any rate the next limit is asked
    // for some seconds before it is needed, however slow the disk is for a
    // moment. A draw waits only for a limit that a whole range used up
    // before it was stored. `keep` stores one set
    // of limits at a time, each at least the last (stored limits never go
    // back); it is called without this object's lock.
    void ReserveAhead(int32_t step, std::function<void(const TLimits&)> keep);
    // Ends the keeper: a set of limits asked for is stored first. From then
    // on a draw past its limit stores the limits itself, on its own thread
    // (as the last draws at a stop do).
    void StopKeepingAhead();
    // The limits stored last (all empty before ReserveAhead).
    TLimits KeptLimits() const;

    static constexpr int CallIdentifierDigits = 4;
    static constexpr int ClientSessionDigits = 5;
    // A range used up faster than this asks for the next one twice as long.
    static constexpr uint64_t QuickRangeMs = 4000;
    // The largest step a table grows to: the numbers a start after a crash
    // may skip.
    static constexpr int32_t LargestRecordStep = 1 << 20;

private:
    using TLock = TRankedMutex<TLockRank::SharedOnly>;
    using THeld = std::unique_lock<TLock>;
    // The history tables whose record numbers are handed out.
    enum TTable { AgentDetails001, CallDetails001, CallDetails002, CallDetails003, CallDetails004, TableCount };

    void Set(TTable table, int32_t n);
    void Raise(TTable table, int32_t n);
    int32_t Next(TTable table);
    // The limit of a text: its stamp with the count `reserveStep_` ahead
    // (at most `largest`); empty without a stamp. Under lock_.
    std::string TextLimit(const std::string& stamp, int32_t count, int digits, int32_t largest) const;
    // A record number just handed out (or raised to): asks for the next
    // range once half a step is left, and waits until `last` is covered.
    void CoverRecord(TTable table, int32_t last, THeld& held);
    // A text just handed out in `stamp` (of `format`, `stepMs` long): asks
    // for the next stamp's limit at the stamp's first text, and waits until
    // `handedOut` is covered. `limit` is the text's member of the limits.
    void CoverText(std::string TLimits::*limit, std::string& aheadFor, const std::string& handedOut,
                   const std::string& stamp, int32_t count, const char* format, int64_t stepMs, int digits,
                   int32_t largest, THeld& held);
    // Until `covered` answers true of the limits kept: the keeper is woken
    // (or, without one, the limits asked for are stored here).
    template <class TCovered>
    void WaitUntilKept(TCovered covered, THeld& held);
    // The keeper's loop: stores what is asked for, one set at a time.
    void KeepLoop();

    mutable TLock lock_;  // the registry file is written under it only without a keeper
    int32_t recordIndexes_[TableCount] = {};  // the last number handed out per table
    TLimits kept_;    // stored: nothing is handed out above these
    TLimits wanted_;  // asked for (never below kept_)
    int32_t reserveStep_ = 0;
    // Per table: the step it asks for the next range with, and when (tick
    // count) it last asked.
    int32_t recordSteps_[TableCount] = {};
    uint64_t recordAskedAt_[TableCount] = {};
    std::function<void(const TLimits&)> keepLimits_;
    std::thread keeper_;
    bool keeperRunning_ = false;  // under lock_
    bool stopKeeper_ = false;     // under lock_
    std::condition_variable_any wantedChanged_;  // for the keeper
    std::condition_variable_any keptChanged_;    // for a draw that waits
    // The stamp whose next stamp was last asked for, per text.
    std::string callIdentifierAheadFor_;
    std::string clientSessionAheadFor_;
    std::string CallIdentifierMinute;
    int32_t CallIdentifierCount = 1;
    std::string ClientSessionDay;
    int32_t ClientSessionCount = 1;
};

}  // namespace server
